#pragma once

// The request window's own small design system: ten named colours, five fonts, the headers, the
// field outline, the four button looks and the pointing-hand cursor. Every view of the window
// takes its look from here.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace RequestColor {
// Each is the asset colour of its name ("request-primary", ...), else a built-in value for the
// current (light or dark) appearance.
QColor primary();
QColor primaryPressed();
QColor primaryLabel();
QColor windowBackground();
QColor selectedBackground();
QColor border();
QColor textPrimary();
QColor textSecondary();
QColor error();
QColor errorBackground();
} // namespace RequestColor

namespace RequestFont {
QFont title(); // semibold 18
QFont fieldTitle(); // medium 15
QFont body(); // regular 14
QFont detail(); // regular 13
QFont button(); // medium 14
// The system font at a size and weight (the symbols' and small captions' font).
QFont system(int pixelSize, QFont::Weight weight);
} // namespace RequestFont

// Whether movement is to be left out of the window's animations: the desktop turned its
// interface animations off.
bool requestReduceMotion();

enum class RequestButtonStyle { primary, secondary, press, icon };

// A button of the request window. Primary and secondary buttons draw their title (and an
// optional leading symbol or spinner) on a rounded fill; press and icon buttons leave the look to
// their label (here: an optional symbol and title) and only dim it while pressed.
class RequestButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit RequestButton(RequestButtonStyle style, QWidget *parent = nullptr);

    RequestButtonStyle buttonStyle() const { return m_style; }
    // A symbol of the image catalogue before the title (none: empty).
    void setSymbol(const QString &name, int points = 15);
    QString symbol() const { return m_symbol; }
    void setShowsSpinner(bool on);
    bool showsSpinner() const { return m_spinner; }
    void setTextColor(const QColor &color)
    {
        m_textColor = color;
        update();
    }
    void setTextFont(const QFont &font)
    {
        m_font = font;
        updateGeometry();
        update();
    }
    // Centred (buttons) or leading (links) label.
    void setLeading(bool leading)
    {
        m_leading = leading;
        update();
    }

    QSize sizeHint() const override;
    // The opacity the style gives the label in the current state.
    double labelOpacity() const;
    QColor fillColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    RequestButtonStyle m_style;
    QString m_symbol;
    int m_symbolPoints = 15;
    bool m_spinner = false;
    bool m_leading = false;
    QColor m_textColor;
    QFont m_font;
    QTimer m_spin;
    int m_angle = 0;
};

// The shared field outline: window background, a 1-point rounded outline of radius 10 in the
// given colour, everything inside clipped to the rounded shape.
class RequestControlBorder : public QWidget
{
    Q_OBJECT

public:
    explicit RequestControlBorder(QWidget *parent = nullptr);
    void setBorderColor(const QColor &color);
    QColor borderColor() const { return m_color; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
};

// A small spinning progress indicator (a mini or small control).
class RequestSpinner : public QWidget
{
    Q_OBJECT

public:
    explicit RequestSpinner(int side, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer m_timer;
    int m_angle = 0;
};

// Draws a small rotating arc in the rectangle (the spinner's look, also used inside lists).
void paintRequestSpinner(class QPainter &painter, const QRectF &rect, int angle,
                         const QColor &color);

// "Create a Request" style title, with 36 points kept free at the trailing edge.
QWidget *makeRequestHeader(const QString &title, QWidget *parent = nullptr);
// A back button ("requestBackButton", chevron) and a title in a 28-point row; the screen
// that shows it binds Escape to the button.
QWidget *makeRequestBackHeader(const QString &title, std::function<void()> onBack,
                               QWidget *parent = nullptr);
// A field caption of two lines, 5 points apart.
QWidget *makeRequestFieldHeader(const QString &title, QLabel **detail = nullptr,
                                QWidget *parent = nullptr);
