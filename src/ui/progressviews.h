#pragma once

// Small drawn views: a capsule progress bar with its own sweep, a progress bar painted in one
// tint that can be clicked, a loading row, a circle, a slider with a mid-point mark, and an
// overlay that swallows the mouse.

#include <QColor>
#include <QCursor>
#include <QPointer>
#include <QProgressBar>
#include <QSlider>
#include <QTimer>
#include <QWidget>

#include <optional>

class QVProgressIndicator : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool indeterminate READ isIndeterminate WRITE setIndeterminate)
    Q_PROPERTY(double minValue READ minValue WRITE setMinValue)
    Q_PROPERTY(double maxValue READ maxValue WRITE setMaxValue)
    Q_PROPERTY(double doubleValue READ doubleValue WRITE setDoubleValue)
public:
    static const QColor trackFill; // 219, 219, 219
    static const QColor trackStroke; // 192, 192, 192
    static const QColor barFill; // 47, 118, 255
    static const QColor barStroke; // 51, 132, 219

    explicit QVProgressIndicator(QWidget *parent = nullptr);

    bool isIndeterminate() const { return m_indeterminate; }
    void setIndeterminate(bool indeterminate);
    double minValue() const { return m_min; }
    void setMinValue(double v);
    double maxValue() const { return m_max; }
    void setMaxValue(double v);
    double doubleValue() const { return m_value; }
    void setDoubleValue(double v);

    // The sweep's right edge, in points.
    double counter() const { return m_counter; }
    bool isAnimating() const { return m_animating; }
    // Width of the determinate fill for the current value; 0 when the range is empty.
    double filledWidth() const;

public Q_SLOTS:
    void startAnimating();
    void stopAnimating();
    // One tick of the sweep: one point to the right, wrapping once it has left the track.
    void updateBounds();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    bool m_indeterminate = false;
    double m_min = 0;
    double m_max = 100;
    double m_value = 0;
    double m_counter = 0;
    bool m_animating = false;
    QTimer *m_animationTimer = nullptr;
};

class ActionableProgress : public QProgressBar
{
    Q_OBJECT
    Q_PROPERTY(QColor tintColor READ tintColor WRITE setTintColor)
public:
    explicit ActionableProgress(QWidget *parent = nullptr);

    QColor tintColor() const { return m_tintColor; }
    // An invalid colour shows the bar untinted.
    void setTintColor(const QColor &colour);
    bool isClickEnabled() const { return m_isEnabled; }
    // Disabled: clicks go to what lies beneath; the cursor still follows the pointer.
    void setClickEnabled(bool enabled) { m_isEnabled = enabled; }
    std::optional<QCursor> cursorOverride() const { return m_cursor; }
    void setCursorOverride(std::optional<QCursor> cursor) { m_cursor = std::move(cursor); }
    bool isMouseDown() const { return m_mouseDown; }

Q_SIGNALS:
    // A press and release inside the bar.
    void triggered(ActionableProgress *sender);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool m_mouseDown = false;
    bool m_isEnabled = true;
    std::optional<QCursor> m_cursor;
    QColor m_tintColor = QColor::fromRgbF(10 / 255.0f, 10 / 255.0f, 10 / 255.0f);
};

class ItemLoaderCell : public QWidget
{
    Q_OBJECT
public:
    explicit ItemLoaderCell(QWidget *parent = nullptr);

    QVProgressIndicator *spinner() const { return m_spinner.data(); }
    // Setting a spinner starts its animation at once.
    void setSpinner(QVProgressIndicator *spinner);

private:
    QPointer<QVProgressIndicator> m_spinner;
};

class CircleView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor)
    Q_PROPERTY(QColor strokeColor READ strokeColor WRITE setStrokeColor)
    Q_PROPERTY(double lineWidth READ lineWidth WRITE setLineWidth)
public:
    explicit CircleView(QWidget *parent = nullptr);

    QColor fillColor() const { return m_fill; }
    void setFillColor(const QColor &c);
    QColor strokeColor() const { return m_stroke; }
    void setStrokeColor(const QColor &c);
    double lineWidth() const { return m_lineWidth; }
    void setLineWidth(double w);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill = QColor(Qt::transparent);
    QColor m_stroke = QColor(Qt::blue);
    double m_lineWidth = 1.0;
};

// A horizontal slider whose track is a thin bar with a mark at its middle and a fill up to the
// value; the knob is the style's.
class MidPointSliderCell : public QSlider
{
    Q_OBJECT
public:
    explicit MidPointSliderCell(QWidget *parent = nullptr);

    std::optional<QColor> trackFillColor;
    std::optional<QColor> trackStrokeColor;

    // The rectangle the bar is drawn in.
    QRectF barRect() const;
    // Width of the fill: (frame width - 8) x the value's fraction; 0 when the range is empty.
    double filledWidth() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Swallows every mouse press, release, move, drag and wheel turn that lands on it.
class QVBlockMouseView : public QWidget
{
    Q_OBJECT
public:
    explicit QVBlockMouseView(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
};
