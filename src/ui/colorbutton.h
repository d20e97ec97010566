/*
 * Declares the button with two sets of values: the settings callers change, and the painted ones,
 * read through the shown accessors. Some setters write both and repaint at once, others wait for
 * the fade that updateAppearance starts, so a getter such as background() can differ from
 * shownBackground(). m_state decides which look a fade ends in while the button is enabled.
 */
#pragma once

// ColorButton: a borderless button with a solid background, an optional border, corners cut to
// `roundedRadius`, and three prepared titles (normal, active, disabled), or without a title its
// icon at the icon size, centred. Every change of state or
// enabledness dips the button to 95 % for 0.15 s and then applies the new look. It can spring back
// on release (momentary) or stay flipped, and reports drags and double clicks.

#include "ui/buttonstate.h"

#include <QAbstractButton>
#include <QColor>
#include <QCursor>
#include <QMouseEvent>

#include <functional>
#include <optional>

class QVariantAnimation;

class ColorButton : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(int state READ state WRITE setState)
    Q_PROPERTY(qreal verticalOffset MEMBER verticalOffset)
    Q_PROPERTY(bool animateClick MEMBER animateClick)
    Q_PROPERTY(QColor background READ background WRITE setBackground)
    Q_PROPERTY(qreal roundedRadius READ roundedRadius WRITE setRoundedRadius)
    Q_PROPERTY(qreal borderWidth READ borderWidth WRITE setBorderWidth)
    Q_PROPERTY(bool momentary READ momentary WRITE setMomentary)

public:
    // A prepared title: the text in a colour, or none.
    struct Title
    {
        QString text;
        QColor color;
        bool operator==(const Title &) const = default;
    };

    explicit ColorButton(QWidget *parent = nullptr);
    ~ColorButton() override;

    qreal verticalOffset = 0;
    bool activateDisableEffect = false;
    // True from a left press until its release or cancellation; while it is false a release sends
    // no clicked.
    bool mouseDown = false;
    // The prepared titles hold copies of the text, so they must be rebuilt when text or colour
    // changes. Empty means none was prepared.
    std::optional<Title> activeAttributedTitle;
    std::optional<Title> normalAttributedTitle;
    std::optional<Title> disabledAttributedTitle;
    bool animateClick = true;
    // Called for each move with the left button held; may be empty.
    std::function<void(QMouseEvent *)> didDrag;
    std::function<void()> didDoubleClick;

    int state() const { return m_state; }
    void setState(int state);
    QString title() const { return text(); }
    // Use this rather than the inherited setText, which changes text() but neither the prepared
    // titles nor the one shown.
    void setTitle(const QString &title);
    // Hides QWidget::setEnabled, which is not virtual: a call through a QWidget pointer skips the
    // border change and the fade.
    void setEnabled(bool enabled);

    QColor background() const { return m_background; }
    // Shows at once, even while the state is on; the next fade chooses the background afresh.
    void setBackground(const QColor &c);
    std::optional<QColor> active() const { return m_active; }
    // Only stored: it is seen when a later fade ends in the on state.
    void setActive(const std::optional<QColor> &c) { m_active = c; }
    std::optional<QColor> disabledBackground() const { return m_disabledBackground; }
    // Only stored, and used when a fade ends on a disabled button.
    void setDisabledBackground(const std::optional<QColor> &c) { m_disabledBackground = c; }
    qreal roundedRadius() const { return m_roundedRadius; }
    void setRoundedRadius(qreal v);
    qreal borderWidth() const { return m_borderWidth; }
    void setBorderWidth(qreal v);
    std::optional<QColor> borderColor() const { return m_borderColor; }
    void setBorderColor(const std::optional<QColor> &c);
    bool momentary() const { return m_momentary; }
    void setMomentary(bool v);
    std::optional<QColor> titleColor() const { return m_titleColor; }
    void setTitleColor(const std::optional<QColor> &c);
    std::optional<QColor> activeTitleColor() const { return m_activeTitleColor; }
    void setActiveTitleColor(const std::optional<QColor> &c);
    std::optional<QColor> disabledTitleColor() const { return m_disabledTitleColor; }
    void setDisabledTitleColor(const std::optional<QColor> &c);
    std::optional<QCursor> cursorType() const { return m_cursorType; }
    void setCursorType(const std::optional<QCursor> &c) { m_cursorType = c; }

    // Does nothing without a title colour. It fills the active title only if that is empty; an
    // existing one is left to updateActiveTitle.
    void updateTitle();
    void updateActiveTitle();
    void updateDisabledTitle();
    void updateAppearance(bool on);
    // Marks the corners as cut only once the button has a size; until then the radius is just
    // stored.
    void updateCorners();
    // The effective active colour for the current `active` and `background`.
    std::optional<QColor> effectiveActiveColor() const;

    // Painted state.
    std::optional<QColor> shownBackground() const { return m_layerBackground; }
    qreal shownBorderWidth() const { return m_layerBorderWidth; }
    std::optional<Title> shownTitle() const { return m_shownTitle; }
    qreal shownCornerRadius() const { return m_layerCornerRadius; }
    bool hasMask() const { return m_hasMask; }
    qreal alphaValue() const { return m_alpha; }
    bool isFading() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    Title makeTitle(const QColor &color) const;
    void appearanceUpdate() { updateAppearance(m_state == ControlState::on); }
    void flipState();
    void finishRelease(bool sendAction);

    int m_state = ControlState::off;
    QColor m_background = Qt::transparent;
    std::optional<QColor> m_active;
    std::optional<QColor> m_disabledBackground;
    qreal m_roundedRadius = 2;
    qreal m_borderWidth = 0;
    std::optional<QColor> m_borderColor;
    // True makes the release undo the flip of the press; false keeps it, as a toggle does.
    bool m_momentary = true;
    std::optional<QColor> m_titleColor;
    std::optional<QColor> m_activeTitleColor;
    std::optional<QColor> m_disabledTitleColor;
    std::optional<QCursor> m_cursorType;
    // 2 after the second press of a double click, 1 after any other, so the release can tell them
    // apart.
    int m_clickCount = 0;

    // Empty means no fill at all, which looks the same as the transparent colour it starts with.
    std::optional<QColor> m_layerBackground = QColor(Qt::transparent);
    // Zero while setEnabled(false) is in force, with m_borderWidth keeping the value to restore.
    qreal m_layerBorderWidth = 0;
    qreal m_layerCornerRadius = 0;
    // Once set it is never cleared, and paintEvent then takes the radius from m_roundedRadius
    // instead of m_layerCornerRadius.
    bool m_hasMask = false;
    // Empty until setTitle or the end of a fade fills it; paintEvent uses text() meanwhile.
    std::optional<Title> m_shownTitle;
    qreal m_alpha = 1.0;
    // The running fade, or null. The button is its parent, so an unfinished one is destroyed with
    // it.
    QVariantAnimation *m_fade = nullptr;
};
