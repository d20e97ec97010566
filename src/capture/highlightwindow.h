#pragma once

// Window picking for captures. HighlightWindow is one ordinary on-screen window with the queries
// built on the window list (the window under a point or a rectangle, a title to name a file by,
// a window's rectangle on its screen). HighlightWindowController follows the pointer, shows which
// window a click would pick and reports the click.
//
// Coordinates are Qt's global logical coordinates (origin at the top left of the virtual
// desktop, y down).

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QScreen;
class QTimer;
class QWidget;

struct HighlightWindow
{
    QRectF frame;
    QString applicationName;
    std::optional<QString> windowTitle;
    qint64 ownerPID = 0;
    quint32 windowNumber = 0;
    std::optional<QPointF> forPoint;

    // Ordinary windows, front-most first.
    static std::vector<HighlightWindow> onScreenWindows();
    // The window to highlight under a point, leaving out one window number.
    static std::optional<HighlightWindow> window(const QPointF &at, quint32 excluding);
    // The front-most window whose frame meets the rectangle.
    static std::optional<HighlightWindow> window(const QRectF &intersecting);
    // The file-name title of the front-most window meeting the rectangle: its title made safe
    // for a file name, or "Screen Shot" when that is empty; none over no window.
    static std::optional<QString> title(const QRectF &intersecting);
    // The window's rectangle relative to the top-left corner of the screen; none when no listed
    // window has that number.
    static std::optional<QRectF> frameOfWindow(quint32 windowNumber, const QScreen *on);
};

// A title made safe as a file name: path separators, colons and control characters removed,
// blanks at both ends trimmed.
QString sanitizedFileName(const QString &title);

class HighlightWindowController : public QObject
{
    Q_OBJECT

public:
    // Creates the highlight (its own panel unless a host draws it) and highlights the window
    // under the pointer.
    explicit HighlightWindowController(QObject *parent = nullptr);
    ~HighlightWindowController() override;

    // Follows the pointer from now on; a second call stops the first watch (closing the panel).
    void startMonitoring();
    void stop();
    // The host that already receives the pointer (a grabbing overlay) feeds it here.
    void pointerMoved(const QPointF &global);
    // The click: reports the covered window (none over the bare screen) and the screen under
    // the pointer, once.
    void mouseDown();

    void highlight(const HighlightWindow &window);
    void updateHighlighting();

    std::optional<HighlightWindow> currentWindow;
    bool didFinish = false;
    QPointF mouseLocation;
    std::function<void(const std::optional<HighlightWindow> &, QScreen *)> didSelect;
    // When set, the host draws the highlight (the rectangle, or none) and no panel is shown.
    std::function<void(const std::optional<QRectF> &)> drawHighlight;

private:
    void showRect(const QRectF &rect);

    QPointer<QWidget> m_panel;
    QTimer *m_monitor = nullptr;
};
