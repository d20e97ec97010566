#pragma once

// The small controls of the camera effects panel, drawn in code: the pill switch, the thin
// slider with its round knob, and the pointing-hand cursor of hover-sensitive controls (every
// push on entering is matched by a pop on leaving).

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace qv::camera {

// Pushes the pointing-hand cursor while the pointer is over a widget and pops it when it leaves
// (or when the widget goes away while hovered), so pushes and pops always pair.
class HoverCursor : public QObject
{
    Q_OBJECT

public:
    // Installs itself on the widget (owned by it).
    static HoverCursor *install(QWidget *widget);
    // Cursor pushes not yet popped, over the whole program (tests).
    static int outstandingPushes();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit HoverCursor(QWidget *widget);
    ~HoverCursor() override;
    void push();
    void pop();
    bool m_pushed = false;
};

// A pill switch: track in the on or off colour, a white thumb at the trailing end when on.
class CustomToggle : public QAbstractButton
{
    Q_OBJECT

public:
    explicit CustomToggle(QWidget *parent = nullptr);
    ~CustomToggle() override;
    QColor onColor{47, 118, 255};
    QColor offColor{138, 144, 148};
    QColor thumbColor{Qt::white};
    QColor borderColor{Qt::transparent};
    QSize toggleSize{29, 18};
    double thumbPadding = 2;

    QSize sizeHint() const override { return toggleSize; }

    // Where the knob is drawn, 0 (off) to 1 (on); a change of on/off slides it over 0.2 s.
    double knobPosition() const { return m_knobPosition; }
    bool isSliding() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_knobPosition = 0;
    QVariantAnimation *m_slide = nullptr;
};

// A horizontal slider: an empty track, a filled part up to the knob, and the knob. A drag that
// starts on the knob and moves 10 points follows the pointer; any other press sets the value where
// it is released. Disabled: input changes nothing, the value is still shown.
class HorizontalSlider : public QWidget
{
    Q_OBJECT

public:
    explicit HorizontalSlider(QWidget *parent = nullptr);
    ~HorizontalSlider() override;

    double value() const { return m_value; }
    // Sets the value and shows it at once (a running glide to it ends).
    void setValue(double value);
    // The value the knob is drawn at: the value, or on its way there after a click (0.2 s).
    double shownValue() const { return m_shownValue; }
    bool isGliding() const;
    double lower = 0;
    double upper = 1;
    double knobSize = 10;
    double knobStrokeWidth = 0;
    double barHeight = 2;
    QColor filledTrackColor{47, 118, 255};
    QColor emptyTrackColor{98, 98, 108};
    bool disabled = false;

    // The value for a pointer position measured from the leading edge (as a release there sets it).
    double valueAt(double x) const;
    // The filled track's width and the knob's left edge for the current value.
    double filledWidth() const;
    double knobOffset() const;

    QSize sizeHint() const override { return {120, 10}; }

Q_SIGNALS:
    // A value set by the user.
    void valueEdited(double value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    double travel() const { return width() - knobSize; }
    double fraction() const;
    void edit(double x, bool glide);
    double m_value = 0;
    double m_shownValue = 0;
    QVariantAnimation *m_glide = nullptr;
    bool m_pressOnKnob = false;
    bool m_dragging = false;
    double m_pressX = 0;
};

} // namespace qv::camera
