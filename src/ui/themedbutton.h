#pragma once

// A button whose whole face comes from one style value: fill, title colour and image for the
// normal, hover, pressed and disabled states, the title, where the image sits, paddings, corner
// radius and font. It shows the pointing hand while hovered, shrinks while pressed and animates
// its state changes. The state choice and the per-state resolvers are pure functions.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

#include <functional>
#include <optional>

class QVariantAnimation;

enum class ButtonVisualState { normal, hover, pressed, disabled };
enum class ImageLayout { leading, center, centerTrailing, centerTop, trailing };
enum class TextAlignmentOption { leading, center, trailing };

struct EdgeInsets
{
    double top = 0;
    double leading = 0;
    double bottom = 0;
    double trailing = 0;
    static EdgeInsets all(double length) { return {length, length, length, length}; }
    bool operator==(const EdgeInsets &) const = default;
};

// The look of one state. An icon marked as a mask (QIcon::setIsMask) is a template: it is drawn
// in white whatever its own colours.
struct ButtonStateStyle
{
    std::optional<QColor> fill;
    std::optional<QColor> text;
    std::optional<QIcon> image;
};

struct ButtonStyleContent
{
    std::optional<ButtonStateStyle> normal;
    std::optional<ButtonStateStyle> hover;
    std::optional<ButtonStateStyle> pressed;
    std::optional<ButtonStateStyle> inactive; // carried, never drawn
    std::optional<ButtonStateStyle> disabled;
    std::optional<QString> title;
    bool resizeImageToFit = false;
    double cornerRadius = 0;
    bool animateClicks = false;
    ImageLayout imageLayout = ImageLayout::leading;
    TextAlignmentOption textAlignment = TextAlignmentOption::center;
    EdgeInsets imagePadding;
    EdgeInsets textPadding;
    EdgeInsets contentPadding;
    QFont font = defaultFont();
    QString toolTip; // carried, never shown by the button

    // The system's text font at 13 points.
    static QFont defaultFont();

    // The state's own style, never `inactive`.
    const std::optional<ButtonStateStyle> &ownStyle(ButtonVisualState state) const;
    // Own fill (clear when the own style has none), else normal's, else clear.
    QColor fillColor(ButtonVisualState state) const;
    // Own text colour (the primary colour when the own style has none), else normal's, else the
    // primary colour. primary is the text colour of the platform's palette.
    QColor textColor(ButtonVisualState state, const QColor &primary) const;
    // Own image, else normal's, else none.
    std::optional<QIcon> image(ButtonVisualState state) const;
};

// Disabled beats pressed, pressed beats hover.
ButtonVisualState buttonVisualState(bool isEnabled, bool isPressed, bool isHovering);

class ThemedButton : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(double pressScale READ pressScale)
public:
    ThemedButton(std::function<void()> action, ButtonStyleContent styleContent, bool isDisabled,
                 QWidget *parent = nullptr);
    ~ThemedButton() override;

    const ButtonStyleContent &styleContent() const { return m_style; }
    void setStyleContent(const ButtonStyleContent &style);
    bool isDisabled() const { return m_isDisabled; }
    void setDisabled(bool disabled);

    bool isHovering() const { return m_isHovering; }
    ButtonVisualState visualState() const;
    // What is on screen now (moves towards the state's values while an animation runs).
    QColor displayedFill() const { return m_fill; }
    QColor displayedText() const { return m_text; }
    double pressScale() const { return m_scale; }

    // Tests: state changes jump to their end at once.
    static void setAnimationsEnabled(bool enabled);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Rectangles of the image and the title in the unscaled face (empty when absent).
    QRectF imageRect() const;
    QRectF titleRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    void hoverChanged(bool hovering);
    void refresh();
    void layoutFace(QRectF *image, QRectF *title) const;
    QSizeF imageSize(const QIcon &icon) const;
    QSizeF titleSize() const;

    std::function<void()> m_action;
    ButtonStyleContent m_style;
    bool m_isDisabled = false;
    bool m_isHovering = false;
    bool m_cursorPushed = false;
    ButtonVisualState m_shownState = ButtonVisualState::normal;
    bool m_shownPressed = false;
    QColor m_fill;
    QColor m_text;
    double m_scale = 1.0;
    QVariantAnimation *m_stateAnimation = nullptr;
    QVariantAnimation *m_pressAnimation = nullptr;
};
