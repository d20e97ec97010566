#pragma once

// QVPopupButton: a pop-up button whose background changes while pressed, with its own cursor, that
// opens either its normal menu (at its bottom-left corner, 8 points down) or an alternate
// CustomMenu. QVPopupButtonCell's role is played by `titleTextColor`: when set, the title is drawn
// in it with the system font at 14 units (fonts::withSize), of regular weight. A title comes with
// a down arrow; without a title the button shows its icon instead, and with neither (a colour
// swatch) only its background.

#include <QAbstractButton>
#include <QColor>
#include <QCursor>
#include <QPointer>

#include <optional>

class QMenu;
class CustomMenu;

class QVPopupButton : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(QColor background READ background WRITE setBackground)

public:
    explicit QVPopupButton(QWidget *parent = nullptr);
    ~QVPopupButton() override;

    bool showPopup = true;
    QPointer<CustomMenu> alternateMenu;
    QCursor cursor = Qt::ArrowCursor;
    std::optional<QColor> active;
    std::optional<QColor> titleTextColor;

    QMenu *menu() const { return m_menu; }
    void setMenu(QMenu *menu);
    QColor background() const { return m_background; }
    void setBackground(const QColor &c);
    QColor shownBackground() const { return m_layerBackground; }

    // Where a menu opens, in global coordinates: the normal menu at the bottom-left corner 8 points
    // below the button, the alternate one likewise.
    QPoint menuPosition() const;
    virtual void showMenu();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void menuClosed();
    // The title's font: the widget's, or 14 units with titleTextColor.
    QFont titleFont() const;

    QPointer<QMenu> m_menu;
    QColor m_background = Qt::transparent;
    QColor m_layerBackground = Qt::transparent;
};
