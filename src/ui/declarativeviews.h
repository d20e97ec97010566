#pragma once

// Small shared pieces of the panels: accent and panel-font helpers, the check box and its
// sidebar row, a separator that reaches past its container, a section title, a button that
// grows while pressed, the round close glyph, views that hand their window to an owner (one also
// drags the window), and a value that settles after a quiet period.

#include "platform/dispatch/dispatchqueue.h"

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>

class QLabel;

// Makes colour the accent (highlight) colour of the widget and its children.
void applyCustomAccentColor(QWidget *widget, const QColor &colour);
// The system font at 11 points, regular.
void applyGlobalFont(QWidget *widget);
QFont globalPanelFont();

// A check box drawn as a 12-point white rounded box with a tick, followed by its label; a click
// anywhere on it flips it.
class CheckToggle : public QAbstractButton
{
    Q_OBJECT
public:
    explicit CheckToggle(const QString &title, QWidget *parent = nullptr);

    QColor labelColor() const { return m_labelColor; }
    void setLabelColor(const QColor &colour);
    // The box's rectangle within the widget.
    QRectF boxRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void nextCheckState() override;

private:
    QColor m_labelColor;
};

// The sidebar row: a check box with an 11-point grey label, dimmed and inert while disabled.
class SidebarCheckmarkView : public CheckToggle
{
    Q_OBJECT
public:
    explicit SidebarCheckmarkView(const QString &title, QWidget *parent = nullptr);

    bool isDisabled() const { return m_isDisabled; }
    void setDisabled(bool disabled);
    double labelOpacity() const { return m_isDisabled ? 0.7 : 1.0; }

private:
    bool m_isDisabled = false;
};

// A 1-point line top points below its top edge, reaching 7 points beyond its container on each
// side.
class SeperatorView : public QWidget
{
    Q_OBJECT
public:
    SeperatorView(const QColor &colour, double top, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    QColor m_colour;
    double m_top;
    QRect m_applied;
};

// A section title at the leading edge of a full-width row.
class TitleTextView : public QWidget
{
    Q_OBJECT
public:
    TitleTextView(const QColor &titleColor, const QString &text, double topPadding,
                  QWidget *parent = nullptr);
    QLabel *label() const { return m_label; }

private:
    QLabel *m_label;
};

// A button that draws its label clipped to a circle or a 5-point rounded rectangle, grows to 1.1
// (circle) or 1.2 while pressed and shows at 0.8 opacity.
class PressEffectButton : public QAbstractButton
{
    Q_OBJECT
public:
    using LabelPainter = std::function<void(QPainter &, const QRectF &)>;
    PressEffectButton(bool isCircle, LabelPainter label, QWidget *parent = nullptr);

    double pressScale() const;
    double pressOpacity() const { return isDown() ? 0.8 : 1.0; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_isCircle;
    LabelPainter m_label;
};

// The round close glyph: a grey disc with a soft shadow and a cross.
class ExitButtonView : public QWidget
{
    Q_OBJECT
public:
    explicit ExitButtonView(QWidget *parent = nullptr);
    static void paint(QPainter &painter, const QRectF &rect, bool dark);
    // Whether the widget's palette is a dark one.
    bool isDark() const;
    // The glyph as the label of a round press-effect button.
    static PressEffectButton *makeButton(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Calls windowCallback with its window every time it lands in one or leaves it (none then).
class TrackingView : public QWidget
{
    Q_OBJECT
public:
    explicit TrackingView(QWidget *parent = nullptr);
    std::function<void(QWidget *)> windowCallback;
    // The shown window the view is in, or none.
    QWidget *hostWindow() const;

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QPointer<QWidget> m_reported;
    bool m_reportedOnce = false;
};

// Reports its hosting window once, the first time there is one.
class WindowAccessor : public TrackingView
{
    Q_OBJECT
public:
    explicit WindowAccessor(std::function<void(QWidget *)> onWindowAvailable,
                            QWidget *parent = nullptr);
    // Replaces the callback; nothing is reported for it.
    void setOnWindowAvailable(std::function<void(QWidget *)> callback);
    bool didReportWindow() const { return m_didReportWindow; }

private:
    std::function<void(QWidget *)> m_onWindowAvailable;
    bool m_didReportWindow = false;
};

// Reports every window change (none included) and drags its window by the view, keeping the
// grab offset under the pointer.
class DraggableTrackingView : public TrackingView
{
    Q_OBJECT
public:
    DraggableTrackingView(std::function<void(QWidget *)> onWindowAvailable,
                          std::function<void(bool)> dragCallback, QWidget *parent = nullptr);
    std::function<void(bool)> dragCallback;
    QPoint initialLocation() const { return m_initialLocation; }
    // The drag steps with a pointer position on the screen (the mouse handlers call these).
    void dragStarted(const QPoint &globalPointer);
    void dragMoved(const QPoint &globalPointer);
    void dragEnded();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QPoint m_initialLocation;
};

// A value whose settled copy follows it once no change has come for the delay.
class DebouncedState : public QObject
{
    Q_OBJECT
public:
    DebouncedState(const QVariant &initial, double delaySeconds, QObject *parent = nullptr);
    ~DebouncedState() override;

    QVariant currentValue() const { return m_current; }
    void setCurrentValue(const QVariant &value);
    QVariant debouncedValue() const { return m_debounced; }

Q_SIGNALS:
    void currentValueChanged(const QVariant &value);
    void debouncedValueChanged(const QVariant &value);

private:
    QVariant m_current;
    QVariant m_debounced;
    double m_delay;
    qv::DispatchWorkItem m_pending;
};
