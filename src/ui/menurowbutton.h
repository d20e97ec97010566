#pragma once

// Buttons that are one row of a menu: a hover background with a white title, a toggle on press
// that sends clicked() at once (no press tracking), and a disabled look that lets clicks through.
// CustomMenuButton shows a check mark, a title and a count in a lighter grey; CustomPopupMenuButton
// draws its image (the alternate image while on) and its title. CustomMenu resets the hover state
// of its rows whenever it opens or closes.

#include "ui/buttonstate.h"

#include <QAbstractButton>
#include <QColor>
#include <QCursor>
#include <QIcon>
#include <QMenu>

#include <functional>
#include <optional>

class MenuRowButtonBase : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(qreal imagePaddingLeft MEMBER imagePaddingLeft)
    Q_PROPERTY(qreal textPaddingLeft MEMBER textPaddingLeft)
    Q_PROPERTY(qreal widthInset MEMBER widthInset)
    Q_PROPERTY(QColor background READ background WRITE setBackground)
    Q_PROPERTY(QColor hoverBackgroundColor MEMBER hoverBackgroundColor)
    Q_PROPERTY(qreal roundedRadius READ roundedRadius WRITE setRoundedRadius)
    Q_PROPERTY(qreal borderWidth READ borderWidth WRITE setBorderWidth)

public:
    explicit MenuRowButtonBase(QWidget *parent = nullptr);
    ~MenuRowButtonBase() override;

    bool isMouseInside = false;
    qreal imagePaddingLeft = 0;
    qreal textPaddingLeft = 0;
    qreal widthInset = 0;
    QColor hoverBackgroundColor = Qt::transparent;
    std::optional<QColor> disabledBackground;
    QString countString;
    QString titleString;
    std::optional<QCursor> cursorType;
    // Kept for the owners that set them; they change nothing here.
    qreal baselineOffset = 0;
    bool animateClick = true;
    std::optional<QColor> active;
    bool momentary = true;
    std::optional<QColor> disabledTitleColor;

    int state() const { return m_state; }
    void setState(int state);
    // The row's own enabled flag (the widget stays enabled so the pointer still reaches it).
    bool isEnabled() const { return m_rowEnabled; }
    void setEnabled(bool enabled);

    QColor background() const { return m_background; }
    void setBackground(const QColor &c);
    qreal roundedRadius() const { return m_roundedRadius; }
    void setRoundedRadius(qreal v);
    qreal borderWidth() const { return m_borderWidth; }
    void setBorderWidth(qreal v);
    std::optional<QColor> borderColor() const { return m_borderColor; }
    void setBorderColor(const std::optional<QColor> &c);
    std::optional<QColor> titleColor() const { return m_titleColor; }
    void setTitleColor(const std::optional<QColor> &c);
    std::optional<QColor> activeTitleColor() const { return m_activeTitleColor; }
    void setActiveTitleColor(const std::optional<QColor> &c);

    virtual void updateTitle() = 0;
    void resetHoverState();
    void scheduleHoverReset();
    virtual void updateBackground(bool hovered);

    // Painted state.
    std::optional<QColor> shownBackground() const { return m_layerBackground; }
    qreal shownBorderWidth() const { return m_layerBorderWidth; }
    QColor shownTitleColor() const { return m_shownTitleColor; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;
    void paintBackground(QPainter &p) const;
    QFont rowFont() const;

    int m_state = ControlState::off;
    bool m_rowEnabled = true;
    QColor m_shownTitleColor = Qt::black;

private:
    QColor m_background = Qt::transparent;
    qreal m_roundedRadius = 4;
    qreal m_borderWidth = 0;
    std::optional<QColor> m_borderColor;
    std::optional<QColor> m_titleColor;
    std::optional<QColor> m_activeTitleColor;
    std::optional<QColor> m_layerBackground = QColor(Qt::transparent);
    qreal m_layerBorderWidth = 0;
};

class CustomMenuButton : public MenuRowButtonBase
{
    Q_OBJECT

public:
    explicit CustomMenuButton(QWidget *parent = nullptr);

    // The image names the row shows: "menuItemClear" while off, "checkMarkMenuIcon" while on, and
    // "checkMarkMenuIcon_White" while on and hovered.
    QString imageName() const { return m_imageName; }
    QColor shownCountColor() const { return m_countColor; }
    // The title as shown: a blank, the title, then the count.
    QString shownText() const { return QStringLiteral(" ") + titleString + countString; }

    void updateTitle() override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_imageName = QStringLiteral("menuItemClear");
    QColor m_countColor;
};

class CustomPopupMenuButton : public MenuRowButtonBase
{
    Q_OBJECT

public:
    explicit CustomPopupMenuButton(QWidget *parent = nullptr);

    bool activateDisableEffect = false;
    bool mouseDown = false;
    std::function<void(QMouseEvent *)> didDrag;
    std::function<void()> didDoubleClick;

    QIcon alternateImage() const { return m_alternateImage; }
    void setAlternateImage(const QIcon &icon)
    {
        m_alternateImage = icon;
        update();
    }
    // The image drawn now: the alternate image while on, else the image.
    QIcon drawnImage() const;

    void updateTitle() override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QIcon m_alternateImage;
};

// A menu whose rows may be CustomMenuButtons in QWidgetActions; opening and closing it resets the
// rows' hover state on the next turn of the event loop.
class CustomMenu : public QMenu
{
    Q_OBJECT

public:
    explicit CustomMenu(const QString &title = QString(), QWidget *parent = nullptr);

private:
    void resetRows();
};

// The images of the menu rows, drawn in code: a transparent placeholder, a dark check mark and a
// white check mark, 16 points square.
QIcon menuRowImage(const QString &name);
