#pragma once

// One scrolling capture on one display: the hub between the selection overlay, the control bar,
// the instructions window and the capture driver. It wires the bar's and the overlay's reports
// together, watches the keyboard and the pointer, and reports to the driver through five
// callbacks: the chosen mode, that this capture window was chosen, the request to start
// recording (screen, area, window title, options), pause and resume, and the end of the capture.
//
// Main thread only.

#include "capture/scrolling/scrollingcontrols.h"
#include "capture/scrolling/scrollingoverlay.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>

enum class ScrollFinishResponse;
#include "capture/scrolling/scrollinginfo.h"

class ScrollingScreenshotWindow : public QObject
{
    Q_OBJECT

public:
    enum class SelectionMode { none, partial, window, fullscreen };
    // "None", "Partial", "Window", "Fullscreen"; any other text gives none.
    static std::optional<SelectionMode> selectionMode(const QString &raw);

    explicit ScrollingScreenshotWindow(QScreen *screen);
    ~ScrollingScreenshotWindow() override;

    ScrollingScreenshotOverlay *overlay() const { return m_overlay; }
    ScrollingScreenshotControls *controls() const { return m_controls; }
    ScrollingScreenshotInfoWC *infoWindow() const { return m_info; }

    bool isAutoScrolling = false;
    std::optional<QString> windowTitle;
    SelectionMode mode = SelectionMode::none;
    bool windowSelected = false;
    std::optional<quint32> screenId;
    QImage scrollingImage;
    std::optional<AutoScrollMessageType> autoScrollMessage;
    std::optional<qint64> scrollSpeed;

    // (window, display, area in the overlay's coordinates, window title, options)
    std::function<void(ScrollingScreenshotWindow *, quint32, const QRectF &,
                       const std::optional<QString> &, const QVariantMap &)>
        record;
    std::function<void(ScrollFinishResponse)> finished;
    std::function<void(bool)> pause;
    std::function<void(ScrollingScreenshotWindow *)> didSelectWindow;
    std::function<void(SelectionMode)> didSelectMode;
    // The title of the front-most window meeting a rectangle (global coordinates), made safe
    // for a file name; set by the driver.
    std::function<std::optional<QString>(const QRectF &)> titleLookup;

    void show();
    void setHideImage(bool hide);
    void startRecording();
    // The recorder holds its first frame: the user's scrolling may now reach the page.
    void firstFrameTaken();
    void finishCapture(ScrollFinishResponse response);
    void refreshActiveState();
    void tearDownCapture();
    // Hides everything (the windows stay until torn down).
    void setInvisible();

    // Whether automatic scrolling may run for a selection on a screen.
    static bool autoScrollAllowed(const QSizeF &selection, const QSizeF &screen);
    // The recorded width: made even by dropping one point from an odd whole width.
    static qreal evenWidth(qreal width);

private:
    void bind();
    void startHandler(const QVariantMap &options);
    void pauseHandler(bool paused);
    void finishHandler(ScrollFinishResponse response);
    void autoScrollHandler(bool on);
    void scrollIfPointerInside();
    void infoHandler(bool showing);
    void selectionHandler(const QRectF &rect, bool changing);
    void dragHandler(bool dragging);
    bool keyHandler(QKeyEvent *event);
    void stopOverlayAutoScroll();
    void placeBar(const QRectF &rect);
    void setBarVisible(bool visible);
    // Wayland: the overlay leaves the screen and the bar becomes a window of its own while
    // recording, and the other way round when the rectangle may be chosen again.
    void leaveScreenForRecording();
    void coverScreenForChoosing();

    QPointer<ScrollingScreenshotOverlay> m_overlay;
    QPointer<ScrollingScreenshotControls> m_controls;
    QPointer<ScrollingScreenshotInfoWC> m_info;
    QTimer m_pointerMonitor;
    QPoint m_lastPointer{-1, -1};
    bool m_torn = false;
    bool m_barVisible = false;
};
