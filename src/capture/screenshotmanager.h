#pragma once

// The screenshot capture controller. On start it freezes the screen under the pointer, covers it
// with one selection overlay and waits for a region, a window, the whole screen or a cancel; it
// then cuts the chosen part out of the frozen image, plays the capture sound when the setting
// asks for it, proposes the path for the file and hands image, path and screen scale to
// `didFinish`. It also watches for a mouse press made before the overlay was up.
//
// It also drives scrolling captures: it opens the scrolling capture window on the screen under
// the pointer, starts the frame recorder when the user starts recording, passes previews, scroll
// speed and messages to the window, stops by itself once automatic scrolling has reached the end
// of the content, and hands the stitched image to `didFinish` like any screenshot.
//
// One instance for the program; all of it runs on the main thread.

#include "capture/earlymousepress.h"
#include "capture/screenoverlay.h"
#include "capture/scrolling/scrollingrecorder.h"
#include "capture/scrolling/scrollingwindow.h"
#include "capture/timedscreenshotview.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>

class QScreen;

namespace qv {
struct PortalScreenshotResult;
}

class ScreenshotManager : public QObject
{
    Q_OBJECT

public:
    static ScreenshotManager &shared();
    ScreenshotManager();
    ~ScreenshotManager() override;

    void start();
    void startWithTimed(bool timed);
    // Runs `work` once the newest overlay has been painted on screen; at once when there is none
    // (under Wayland the overlay waits for the desktop's picture).
    void whenOverlayShown(std::function<void()> work);
    // The timed region capture: a view over the screen under the pointer in which the user drags
    // a rectangle; five seconds later the live screen inside it is the result.
    void startTimedRegion();
    // Opens a scrolling capture (the argument has no effect). Under Wayland the user scrolls by
    // hand: no program may scroll another's window there. When the pages cannot be stitched (the
    // imaging module cannot be opened) no capture opens: a notice says so and the capture ends
    // empty.
    void startWithScrolling(bool scrolling);
    // The title of that notice.
    static QString scrollingUnavailableTitle();
    // The record commands while a scrolling capture is open; any thread.
    void toggleRecording();
    void pauseResume();
    void discardRecording();
    void pause(bool paused);
    void hotkeyDidFire();
    void cancelEarlyPressWatch();

    // (image or null, path or empty, scale); called once for every capture started.
    std::function<void(const QImage &image, const QString &path, qreal scale)> didFinish;
    std::function<void(const QString &error)> onError;
    // Plays the capture sound; the bundled sound unless replaced (tests count the calls).
    std::function<void()> playSound;
    // Runs `proceed` when the permissions of a capture tool (its raw number) are there, else
    // `blocked`; both later on the main thread. Unset, every tool proceeds.
    std::function<void(int tool, std::function<void()> proceed, std::function<void()> blocked)>
        ensurePermissions;

    // The scrolling capture now open.
    const QList<QPointer<ScrollingScreenshotWindow>> &scrollingWindows() const { return m_windows; }
    std::shared_ptr<ScrollingCaptureRecorderFilter> scrollingRecorder() const
    {
        return m_scrollingRecorder;
    }
    int messageReceivedFinishedCount() const { return m_messageReceivedFinishedCount; }
    bool isTimerRunning() const { return m_isTimerRunning; }

    const QList<QPointer<ScreenOverlay>> &overlays() const { return m_overlays; }
    TimedScreenshotView *timedView() const { return m_timedView; }
    ScreenOverlay::SelectionMode selectionMode() const { return m_selectionMode; }
    bool isWatchingEarlyPress() const { return m_earlyPressMonitor.has_value(); }
    std::optional<EarlyMousePress> earlyPress() const { return m_earlyPress; }

private:
    void startCapture(bool timed);
    void startPortalCapture(QScreen *screen, bool timed, qint64 t0);
    // `made`: an overlay made for this capture already (its surface prepared), else one is made.
    void openOverlay(QScreen *screen, bool timed, const QImage &background, qint64 t0,
                     ScreenOverlay *made = nullptr);
    void openTimedView(QScreen *screen, const QImage &background);
    // True when the portal's answer gave a picture; otherwise reports the failure and ends the
    // capture empty.
    bool acceptPortalPicture(const qv::PortalScreenshotResult &result, const QImage &picture,
                             QScreen *screen);
    using PortalPictureHandler
        = std::function<void(QScreen *, const QImage &, const qv::PortalScreenshotResult &)>;
    // Asks the desktop's Screenshot portal for the screen's picture and calls `open` with the
    // screen's part of it once it is here (never after this manager is gone; a failed or
    // cancelled answer ends the capture instead).
    void withPortalPicture(QScreen *screen, PortalPictureHandler open);
    void handleArea(ScreenOverlay *overlay, const ScreenOverlay::Area &area);
    void handleMode(ScreenOverlay *overlay, ScreenOverlay::SelectionMode mode);
    void finish(const QImage &image, const QString &path, qreal scale);
    // The screen a new capture opens on: the one under the pointer, else the primary screen.
    // None while a capture is open (nothing happens then) or when there is no screen (the
    // capture ends empty, so the dispatcher's overlay flag is always cleared).
    QScreen *screenForNewCapture();
    void scheduleEarlyPressPlan(ScreenOverlay *overlay);
    void removeEarlyPressMonitor();
    void setResignObserver(bool on);
    // Goes on with a scrolling capture once registration is known to run (an empty problem).
    void startScrollingIfItCanStitch(const QString &registrationProblem);
    void openScrollingWindow();
    // `background`: the screen's picture to show while choosing; none grabs it here.
    void openScrollingWindow(QScreen *screen, const QImage &background);
    void scrollingRecord(ScrollingScreenshotWindow *window, quint32 displayID, const QRectF &rect,
                         const std::optional<QString> &title, const QVariantMap &options);
    void scrollingFinished(ScrollFinishResponse response);
    void scrollingMessage(AutoScrollMessageType message);
    void finishCheck(AutoScrollMessageType message);
    void scrollingRecorderFinished(ScrollingScreenshotWindow *window, const QString &path,
                                   ScrollFinishResponse response,
                                   const std::optional<QImage> &image);
    void closeOtherScrollingWindows(ScrollingScreenshotWindow *keep);
    void cleanUpScrolling();

    QList<QPointer<ScreenOverlay>> m_overlays;
    QPointer<TimedScreenshotView> m_timedView;
    // A picture was asked of the desktop portal and has not come yet.
    bool m_awaitingPortalPicture = false;
    std::optional<int> m_earlyPressMonitor;
    std::optional<EarlyMousePress> m_earlyPress;
    qint64 m_earlyPressGeneration = 0;
    std::optional<qint64> m_hotkeyTime; // ms since the epoch
    ScreenOverlay::SelectionMode m_selectionMode = ScreenOverlay::SelectionMode::none;
    QMetaObject::Connection m_resignObserver;

    ScrollingScreenshotWindow::SelectionMode m_scrollingMode
        = ScrollingScreenshotWindow::SelectionMode::none;
    QList<QPointer<ScrollingScreenshotWindow>> m_windows;
    std::shared_ptr<ScrollingCaptureRecorderFilter> m_scrollingRecorder;
    int m_messageReceivedFinishedCount = 0;
    QTimer *m_finishTimer = nullptr;
    std::optional<AutoScrollMessageType> m_finishTimerMessage;
    bool m_isTimerRunning = false;
};
