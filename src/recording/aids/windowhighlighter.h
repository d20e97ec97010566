#pragma once

// Picking one window to record. While the user chooses, a translucent blue box follows the
// pointer: it sits on the ordinary window under the pointer, or covers the screen under the
// pointer when there is none; a left click anywhere (on the box, in another of our windows, or
// in another application) reports the box's rectangle and the screen that holds most of it,
// once, and the highlighter closes.
//
// HighlighterWindow is one on-screen window with the queries of the pick: the window under a
// point (never one of an application named "capture", and preferably one with at least half its
// area on the pointer's screen) and the screen that holds most of a rectangle.
//
// How the pointer is followed: the pointer position is polled every 30 ms (QCursor::pos(), one
// X round trip). X11 sends pointer motion only to the window under the pointer, and XInput2 raw
// motion carries device deltas, not positions, at the device's full rate, so every raw event
// would need the same query anyway. Clicks in other applications come from the global monitor
// (XInput2 raw button presses); clicks in this application from an application event filter,
// which swallows them. Movement over another application's window activates this application.
//
// Without a compositing manager a see-through window cannot be drawn, so the box is then shaped
// to a 4-point frame (the window under it stays visible; clicks inside the frame reach that
// window and are picked by the global monitor).
//
// Coordinates: Qt's global logical coordinates (origin top left, y down). Main thread only.

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QTimer;
class QWidget;

struct HighlighterWindow
{
    QRectF frame;
    QString applicationName;
    qint64 ownerPID = 0;
    quint32 windowNumber = 0;
    std::optional<QPointF> forPoint;

    // Windows smaller than 50 × 50 points are never picked.
    static constexpr qreal minimumSide = 50;

    // The ordinary on-screen windows big enough to pick, front to back.
    static std::vector<HighlighterWindow> onScreenWindows();
    // The window to highlight under a point among `windows` (front to back) on `screens`: the
    // first one containing the point, not of an application named "capture" (any case), with
    // at least half its area on the first screen containing the point; else the first one
    // containing the point.
    static std::optional<HighlighterWindow> window(const QPointF &at,
                                                   const std::vector<HighlighterWindow> &windows,
                                                   const std::vector<QRectF> &screens);
    // The screen holding most of the rectangle (an earlier screen wins a tie); when none holds
    // any of it, the fallback, else the first screen; none without screens and fallback.
    static std::optional<QRectF> screen(const QRectF &containing,
                                        const std::vector<QRectF> &screens,
                                        const std::optional<QRectF> &fallback);
};

class HighlighterWindowController : public QObject
{
    Q_OBJECT

public:
    // What the highlighter reads of the desktop; every member has a real default.
    struct Environment
    {
        std::function<std::vector<HighlighterWindow>()> windows;
        std::function<std::vector<QRectF>()> screens;
        std::function<QPointF()> pointer;
        // Whether one of this application's windows (the box aside) lies under a point.
        std::function<bool(const QPointF &)> ownWindowAt;
        // Makes this application the active one, when it is not.
        std::function<void()> activate;
        // Whether to install the global click monitor.
        bool globalClicks = true;
    };

    // Builds the box and places it for the pointer at once.
    HighlighterWindowController();
    explicit HighlighterWindowController(Environment environment);
    ~HighlighterWindowController() override;

    // Follows the pointer and takes clicks from now on; shows the box.
    void startMonitoring();
    // Ends everything without a pick.
    void stop();
    // The pick: reports the rectangle (the zero rectangle over a bare screen) and the screen,
    // at most once.
    void selectCurrentWindow();
    // The pointer moved to a point (also fed by the polling).
    void pointerMoved(const QPointF &global);

    void updateHighlight();
    void highlight(const HighlighterWindow &window);

    bool didFinish = false;
    std::optional<HighlighterWindow> currentWindow;
    QPointF mouseLocation;
    std::function<void(const QRectF &rect, const std::optional<QRectF> &screen)> didSelectFrame;

    // The box (none once stopped).
    QWidget *box() const { return m_box; }
    bool isMonitoring() const { return m_poll != nullptr; }
    // How often movement over another application activated this one.
    int activations() const { return m_activations; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scheduleCursorUpdate();
    void closeWindow();
    void place(const QRectF &frame);

    Environment m_env;
    QPointer<QWidget> m_box;
    QTimer *m_poll = nullptr;
    std::optional<int> m_globalMonitor;
    bool m_localMonitor = false;
    int m_activations = 0;
};
