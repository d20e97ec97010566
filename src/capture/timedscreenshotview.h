#pragma once

// The timed region capture. The view fills a window over one screen (showing that screen's
// picture as it was when it opened, dimmed, with a panel that says to drag); the user drags a
// rectangle, a five-second countdown runs over it while everything but the countdown lets the
// pointer through to the programs beneath, and then the live screen inside the rectangle is
// captured and reported through `finished`. Escape, or a rectangle of 10 points or less either way,
// cancels.
//
// Coordinates are the view's own (points, origin top left), which are those of its screen.

#include "capture/overlaygrab.h"

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QScreen;
class QTimer;

class TimedScreenshotView : public QWidget
{
    Q_OBJECT

public:
    // Captures a rectangle of the screen (global points) after the view is gone; reports the
    // picture, or none and why (a text for the user; empty when the user cancelled).
    using Done = std::function<void(std::optional<QImage> image, const QString &failure)>;
    using Capture = std::function<void(const QRect &global, QScreen *screen, Done done)>;

    // A window over the screen; none: a plain widget of the given size (tests).
    explicit TimedScreenshotView(QScreen *screen);
    ~TimedScreenshotView() override;

    // Shows the view over its screen and takes the pointer and the keyboard.
    void present();

    // The gesture steps, in view coordinates.
    void press(const QPointF &at);
    void drag(const QPointF &to);
    void release();
    void cancel();

    // The rectangle to capture: the square's origin and size rounded to whole points (halves
    // away from zero), moved by the screen's origin.
    static QRect captureRectangle(const QRectF &square, const QRect &screenGeometry);

    std::optional<quint32> screenId;
    QImage background; // the screen as it was: shown under the selection
    std::function<void(std::optional<quint32>)> started;
    std::function<void(std::optional<quint32>, std::optional<QImage>)> finished;
    Capture capture; // the screen grabber's, unless replaced

    // Until the drag begins the screen is dimmed and a panel in its middle says what to do.
    static QString instructionsText();
    bool instructionsShown() const;
    QRectF instructionsRect() const;

    QRectF square() const { return m_square; }
    int counter() const { return m_counter; }
    bool digitVisible() const { return m_digitVisible; }
    // The pointer's place, or the size dragged, in the screen's pixels ("400\n300").
    QString coordinatesText() const { return m_coordinatesText; }
    bool coordinatesVisible() const { return m_coordinatesVisible; }
    bool isCountingDown() const { return m_timer != nullptr; }
    bool hasGrabs() const { return m_grab.isHeld(); }

    // The default capture: the region of the X screen (under Wayland, of the desktop portal's
    // picture), taken once the view's window is gone and the programs beneath have had a moment
    // to draw.
    static void captureScreenRegion(const QRect &global, QScreen *screen, Done done);
    // Why the capture after the countdown gave no picture (empty: it was not tried, it was
    // cancelled, or it gave one).
    QString failure() const { return m_failure; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void moved(const QPointF &at);
    void showCoordinates(qreal a, qreal b, const QPointF &at);
    void tick();
    void runCapture();
    void report(std::optional<QImage> image, const QString &failure = {});
    void takeGrabs();
    void releaseGrabs();
    void letPointerThrough();
    QRectF timerContainerRect() const;

    QScreen *m_screen = nullptr;
    QRectF m_square;
    QPointF m_start;
    int m_counter = 5;
    QTimer *m_timer = nullptr;
    bool m_pressed = false;
    bool m_released = false;
    bool m_digitVisible = false;
    QString m_coordinatesText;
    QRectF m_coordinatesFrame;
    bool m_coordinatesVisible = false;
    OverlayGrab m_grab{this};
    bool m_reported = false;
    QString m_failure;
};
