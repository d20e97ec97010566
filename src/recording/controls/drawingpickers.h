#pragma once

// The drawing options of the control panel: the round colour swatch, the colour and hide-delay
// pop-overs shown in the shared pop-over window, and the vertical line-thickness slider with its
// tapered track.

#include <QAbstractButton>
#include <QColor>
#include <QPainterPath>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QVariantAnimation;

namespace RecorderPanel {

// A filled circle of a colour with a ring while it is the chosen colour (full strength) or under
// the pointer (faint).
class ColorSwatchButton : public QAbstractButton
{
public:
    ColorSwatchButton(const QColor &color, bool isSelected, QWidget *parent = nullptr);
    void setColor(const QColor &color, bool isSelected);
    QColor color() const { return m_color; }
    bool isSelected() const { return m_selected; }
    bool isHovered() const { return m_hovered; }
    // The ring's opacity now: 1 selected, 0.3 hovered, 0 otherwise; the pointer's coming and
    // going fades the faint ring in and out over 0.15 s (ease-in-out).
    double ringOpacity() const;
    QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QColor m_color;
    bool m_selected = false;
    bool m_hovered = false;
    double m_hoverRing = 0; // 0 … 1 of the faint ring
    QVariantAnimation *m_ringFade;
};

// "Colors" and a grid of five swatches a row; choosing one reports its hex code.
class ColourPopover : public QWidget
{
public:
    ColourPopover(const std::vector<QColor> &colors, const QStringList &colorsHex,
                  const QColor &selected, const QColor &baseColor,
                  std::function<void(const QString &hex)> onSelectColor,
                  std::function<void()> onClose, QWidget *parent = nullptr);
    // The hex code of the first palette entry equal to the chosen colour, else the first code.
    static QString hexFor(const std::vector<QColor> &colors, const QStringList &colorsHex,
                          const QColor &chosen);
    void choose(const QColor &chosen);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::vector<QColor> m_colors;
    QStringList m_hex;
    QColor m_base;
    std::function<void(const QString &)> m_onSelect;
    std::function<void()> m_onClose;
};

// "Hide drawing after:" and one row per delay; 100 stands for never.
class DurationPopover : public QWidget
{
public:
    DurationPopover(const std::vector<int> &durations, int selected, const QColor &baseColor,
                    std::function<void(int seconds)> onChoose, std::function<void()> onClose,
                    QWidget *parent = nullptr);
    static QString durationText(int seconds);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_base;
};

// A capsule wide at the top and narrow at the bottom, with straight sides.
QPainterPath taperedCapsule(const QRectF &rect, double bottomRadius, double xPadding);

// A vertical slider whose knob rides on a tapered track; dragging anywhere on it sets the value.
class VerticalSlider : public QWidget
{
public:
    struct Colours
    {
        QColor activeTrack;
        QColor inactiveTrack;
        QColor knob;
        QColor knobHover;
    };
    VerticalSlider(double lower, double upper, double minAllowed, double xPadding, Colours colours,
                   QWidget *parent = nullptr);

    double value() const { return m_value; }
    void setValue(double value);
    std::function<void(double)> valueChanged;
    bool isPressed() const { return m_pressed; }
    // How pressed the knob looks (0 … 1): 1 at once on a press, back to 0 over 0.2 s
    // (ease-out) after the release. The knob shrinks to 0.96 and its shadow darkens with it.
    double knobPress() const { return m_knobPress; }

    // The value for a pointer at height y of a slider W wide and H high; the current value when
    // the slider has no travel or an empty range.
    static double valueAt(double y, double width, double height, double lower, double upper,
                          double minAllowed, double current);
    // The knob's top for a value: (1 − f)·(H − W), 0 when there is no travel.
    static double knobTop(double value, double width, double height, double lower, double upper);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void drag(double y);

    double m_lower;
    double m_upper;
    double m_minAllowed;
    double m_xPadding;
    Colours m_colours;
    double m_value;
    bool m_pressed = false;
    bool m_hovering = false;
    double m_knobPress = 0;
    QVariantAnimation *m_release;
};

} // namespace RecorderPanel
