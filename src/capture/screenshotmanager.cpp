/*
 * Runs screen captures from the request to the finished picture: region, window or full screen
 * shots, timed regions and scrolling captures stitched from many frames. A start picks the screen
 * under the pointer, obtains a frozen picture (direct grab on X11, desktop portal under Wayland)
 * and opens an overlay, view or window whose callbacks lead back here. Results leave through
 * didFinish, with an empty image when nothing was captured. The lists of open overlays and
 * windows, the timed view and the portal flag together allow one capture at a time. Callbacks hold
 * weak pointers, because windows, recorder and manager can go away independently.
 */
#include "capture/screenshotmanager.h"

#include "capture/capturesound.h"
#include "capture/highlightwindow.h"
#include "core/datahelper.h"
#include "core/log.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "platform/imaging/imagingmodule.h"
#include "platform/input/globalmonitor.h"
#include "platform/screen/displaysession.h"
#include "platform/screen/portalscreenshot.h"
#include "platform/screen/screengrabber.h"
#include "platform/screen/windowlist.h"
#include "ui/screenhelpers.h"

#include <QCursor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>

#include <malloc.h>

namespace {

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

void logRecording(const QString &line)
{
    Logger::log(line, LogType::Recording);
}

// One grabber for the program's life: its X connection serves every capture; its shared segment
// (a whole screen's pixels) is given back once a capture's overlays are gone.
qv::ScreenGrabber &grabber()
{
    static qv::ScreenGrabber instance;
    return instance;
}

// "1920x1080": the screen's size in pixels, for the log.
QString screenLabel(const QScreen *screen)
{
    if (!screen)
        return QStringLiteral("no screen");
    // Geometry is in device-independent points, so it is multiplied by the ratio to get pixels:
    // 1536x864 at 1.25 gives 1920x1080. The product is truncated, not rounded.
    const qreal k = screen->devicePixelRatio();
    return QStringLiteral("%1x%2")
        .arg(static_cast<qint64>(screen->geometry().width() * k))
        .arg(static_cast<qint64>(screen->geometry().height() * k));
}

// Window shots get rounded corners; the corners outside are transparent.
// The picture with its corners cut round, `radius` in pixels. The work is done pixel for pixel:
// a picture of the screen at a scale above 1 would otherwise be drawn at its size in points,
// into the top-left part of the result.
QImage roundedCorners(const QImage &image, qreal radius)
{
    QImage pixels = image;
    pixels.setDevicePixelRatio(1.0);
    QImage out(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised memory; without the fill the area outside the clip path would
    // show garbage instead of being transparent.
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(pixels.size())), radius, radius);
    p.setClipPath(clip);
    p.drawImage(0, 0, pixels);
    p.end();
    // The ratio was set to 1.0 for drawing only; putting the original back lets the result keep
    // the same size in points as the input.
    out.setDevicePixelRatio(image.devicePixelRatio());
    return out;
}

} // namespace

ScreenshotManager &ScreenshotManager::shared()
{
    // The static initialiser runs once even when several threads ask at the same moment. The
    // instance is held by pointer and not deleted here, so static destruction at exit does not run
    // its destructor.
    static auto *instance = [] {
        auto *manager = new ScreenshotManager;
        // Commands first ask for it on whichever thread they arrive; its timers and queued calls
        // belong to the main thread. Left on a worker (no event loop there), they never ran and
        // each capture's stayed in memory.
        if (QCoreApplication *app = QCoreApplication::instance())
            manager->moveToThread(app->thread());
        return manager;
    }();
    return *instance;
}

ScreenshotManager::ScreenshotManager()
    : playSound(&CaptureSound::play)
{ }

// The monitor and the observer go first, so no event reaches the manager while its windows are
// being deleted. The lists hold QPointers: a window that is already gone reads as null, and
// deleting null does nothing.
ScreenshotManager::~ScreenshotManager()
{
    removeEarlyPressMonitor();
    setResignObserver(false);
    for (const QPointer<ScreenOverlay> &overlay : std::as_const(m_overlays))
        delete overlay.data();
    delete m_timedView.data();
    m_scrollingRecorder.reset();
    for (const QPointer<ScrollingScreenshotWindow> &window : std::as_const(m_windows))
        delete window.data();
}

// The observer is armed after startCapture. On X11 the overlay is open by then; under Wayland the
// portal picture may still be on its way, and the observer then finds an empty overlay list until
// the overlay opens.
void ScreenshotManager::start()
{
    startCapture(false);
    setResignObserver(true);
}

void ScreenshotManager::startWithTimed(bool timed)
{
    startCapture(timed);
}

// Hands the work to the newest live overlay, to be run through its whenPainted. With no overlay
// open there is nothing to wait for and the work runs at once, inside this call.
void ScreenshotManager::whenOverlayShown(std::function<void()> work)
{
    for (auto it = m_overlays.crbegin(); it != m_overlays.crend(); ++it) {
        if (*it) {
            (*it)->whenPainted(std::move(work));
            return;
        }
    }
    work();
}

// Gate for each new capture, and the choice of its screen. Null means the caller must just return:
// either a capture is already open, which is only logged, or no screen exists, which is reported
// through finish. A start therefore needs no report of its own.
QScreen *ScreenshotManager::screenForNewCapture()
{
    // One selection at a time: a second start while one is up would leave the first one
    // without the pointer and the keyboard.
    if (!m_overlays.isEmpty() || m_timedView || !m_windows.isEmpty() || m_awaitingPortalPicture) {
        logRecording(QStringLiteral("[Screenshot] a capture is already open"));
        return nullptr;
    }
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // The empty result is queued rather than sent from here, so the caller's start call has
    // returned before didFinish runs.
    if (!screen)
        QTimer::singleShot(0, this, [this] { finish({}, {}, 1.0); });
    return screen;
}

// Timed capture of a region: one picture now as the ground for the selection, and another taken by
// the view itself after its countdown. Only the second one reaches finish.
void ScreenshotManager::startTimedRegion()
{
    QScreen *screen = screenForNewCapture();
    if (!screen)
        return;
    if (!qv::runsOnWayland()) {
        // The screen as it is now, under the selection while the user drags.
        openTimedView(screen, grabber().grabScreen(screen));
        return;
    }
    // Under Wayland the picture under the selection comes from the desktop's Screenshot portal;
    // the view opens once it is here, so it never shows in it.
    withPortalPicture(
        screen, [this](QScreen *on, const QImage &background, const qv::PortalScreenshotResult &) {
            openTimedView(on, background);
        });
}

// Shows the view and turns its single answer into a finish. The view owns the callback, so the
// callback refers to the view and to the manager by weak pointers.
void ScreenshotManager::openTimedView(QScreen *screen, const QImage &background)
{
    auto *view = new TimedScreenshotView(screen);
    view->screenId = qv::screen::displayID(screen);
    view->background = background;
    m_timedView = view;
    const qreal scale = screen->devicePixelRatio();
    QPointer<ScreenshotManager> weakSelf(this);
    QPointer<TimedScreenshotView> weakView(view);
    view->finished
        = [weakSelf, weakView, scale](std::optional<quint32>, std::optional<QImage> image) {
              // The failure text is copied out before the view is given up, since it decides below
              // between an error and a plain cancel.
              const QString failure = weakView ? weakView->failure() : QString();
              if (weakView)
                  weakView->deleteLater();
              if (!weakSelf)
                  return;
              // Cleared before finish is called: while it is set, screenForNewCapture refuses a
              // new capture, including one started from inside didFinish.
              weakSelf->m_timedView = nullptr;
              if (!image || image->isNull()) {
                  // The picture after the countdown could not be taken: the user hears why.
                  if (!failure.isEmpty()) {
                      logRecording(QStringLiteral("[Screenshot] timed capture failed: ") + failure);
                      if (weakSelf->onError)
                          weakSelf->onError(failure);
                  }
                  // Reached on failure and on cancel alike. With an empty failure text no error is
                  // raised, but the caller still learns that the capture is over.
                  weakSelf->finish({}, {}, scale);
                  return;
              }
              if (qv::UserDefaults::standard().boolForKey(QStringLiteral("screenshotcapturesound"))
                  && weakSelf->playSound)
                  weakSelf->playSound();
              weakSelf->finish(*image, DataHelper::getScreenshotPath(), scale);
          };
    view->present();
    logRecording(QStringLiteral("[Screenshot] timed region view ready"));
}

// Entry for scrolling captures; the argument is not used. Control hops from the main thread to a
// worker for the module check and back to the main thread, where startScrollingIfItCanStitch goes
// on. The manager is held weakly across each hop.
void ScreenshotManager::startWithScrolling(bool scrolling)
{
    Q_UNUSED(scrolling);
    if (!qv::DispatchQueue::isMainThread()) {
        QPointer<ScreenshotManager> weak(this);
        qv::DispatchQueue::main().async([weak] {
            if (weak)
                weak->startWithScrolling(true);
        });
        return;
    }
    // Stitching needs the imaging module: without it every frame would fail to register and the
    // capture would end with its first screen as if that were the page. It is opened on a worker
    // (it maps OpenCV), and a module that cannot be opened is told before anything is offered.
    QPointer<ScreenshotManager> weak(this);
    qv::DispatchQueue::global(qv::QualityOfService::UserInitiated).async([weak] {
        const QString problem = qv::imaging::registrationProblem();
        qv::DispatchQueue::main().async([weak, problem] {
            if (weak)
                weak->startScrollingIfItCanStitch(problem);
        });
    });
}

// An empty string means the module can be opened. Otherwise the user gets a notification, finish
// reports an empty result and no window is shown.
void ScreenshotManager::startScrollingIfItCanStitch(const QString &registrationProblem)
{
    if (!registrationProblem.isEmpty()) {
        logRecording(QStringLiteral("Scrolling screenshot not started: ") + registrationProblem);
        QVMessageManager::sharedManager().send(
            QStringLiteral("MSG_SHOW_NOTIFICATION"),
            QVariantMap{{QStringLiteral("title"), scrollingUnavailableTitle()},
                        {QStringLiteral("message"),
                         QStringLiteral("%1, which joins the screens of a scrolling screenshot, "
                                        "cannot be opened. Reinstalling Quorvella brings it back.")
                             .arg(QLatin1String(qv::imaging::kImagingModuleFile))}});
        finish({}, {}, 0);
        return;
    }
    QPointer<ScreenshotManager> weak(this);
    const auto proceed = [weak] {
        if (weak)
            weak->openScrollingWindow();
    };
    const auto blocked = [weak] {
        if (weak)
            weak->finish({}, {}, 0);
    };
    // The permission hook decides which of the two callbacks runs, now or later, hence the weak
    // pointers in them. Without a hook the window is opened from the event loop, not inside this
    // call.
    if (ensurePermissions)
        ensurePermissions(2, proceed, blocked);
    else
        QTimer::singleShot(0, this, proceed);
}

QString ScreenshotManager::scrollingUnavailableTitle()
{
    return QStringLiteral("Scrolling screenshots are off");
}

// The check for an open capture is made here, after the module and permission steps, because
// another capture may have started while those were running.
void ScreenshotManager::openScrollingWindow()
{
    QScreen *screen = screenForNewCapture();
    if (!screen)
        return;
    if (!qv::runsOnWayland()) {
        openScrollingWindow(screen, {});
        return;
    }
    // Under Wayland the overlay shows the desktop's picture from the Screenshot portal while the
    // rectangle is chosen; it opens once the picture is here.
    withPortalPicture(
        screen, [this](QScreen *on, const QImage &background, const qv::PortalScreenshotResult &) {
            openScrollingWindow(on, background);
        });
}

// Builds the selection window and connects it to the manager. Choosing a mode, starting, pausing
// and finishing all come back through the callbacks set here, so they must be in place before
// show.
void ScreenshotManager::openScrollingWindow(QScreen *screen, const QImage &background)
{
    logRecording(QStringLiteral("Starting Scrolling screenshot"));
    auto *window = new ScrollingScreenshotWindow(screen);
    window->screenId = qv::screen::displayID(screen);
    // A picture handed in wins. Without one, an overlay that cannot be translucent gets a fresh
    // grab to show as its ground; a translucent one lets the live desktop through and needs none.
    // The grab comes before show, so the window is not in it.
    if (!background.isNull())
        window->overlay()->background = background;
    else if (!window->overlay()->translucent())
        window->overlay()->background = grabber().grabScreen(screen);
    window->titleLookup = [](const QRectF &rect) { return HighlightWindow::title(rect); };
    window->refreshActiveState();
    m_windows.append(window);
    setResignObserver(true);
    QPointer<ScreenshotManager> weak(this);
    window->didSelectWindow = [weak](ScrollingScreenshotWindow *w) {
        if (weak)
            weak->closeOtherScrollingWindows(w);
    };
    window->didSelectMode = [weak](ScrollingScreenshotWindow::SelectionMode mode) {
        if (!weak)
            return;
        weak->m_scrollingMode = mode;
        // From now on the program may lose the front.
        weak->setResignObserver(false);
    };
    window->record = [weak](ScrollingScreenshotWindow *w, quint32 displayID, const QRectF &rect,
                            const std::optional<QString> &title, const QVariantMap &options) {
        if (weak)
            weak->scrollingRecord(w, displayID, rect, title, options);
    };
    window->finished = [weak](ScrollFinishResponse response) {
        if (weak)
            weak->scrollingFinished(response);
    };
    window->pause = [weak](bool paused) {
        if (weak)
            weak->pause(paused);
    };
    window->show();
}

// Leaves one window in the list. Later code addresses m_windows.first() and relies on it being the
// window that is recording.
void ScreenshotManager::closeOtherScrollingWindows(ScrollingScreenshotWindow *keep)
{
    for (const QPointer<ScrollingScreenshotWindow> &other : std::as_const(m_windows)) {
        if (other && other != keep) {
            other->tearDownCapture();
            other->deleteLater();
        }
    }
    m_windows = {keep};
}

// Creates a recorder for the chosen rectangle, wires its callbacks and starts it. The callbacks
// are set before launch and start, so no early frame or error is missed. Finish, preview, speed
// and message callbacks are passed on to the main thread, since they touch windows.
void ScreenshotManager::scrollingRecord(ScrollingScreenshotWindow *window, quint32 displayID,
                                        const QRectF &rect, const std::optional<QString> &title,
                                        const QVariantMap &options)
{
    if (window->controls())
        window->controls()->setState(ScrollingScreenshotControls::State::starting);
    logRecording(QStringLiteral("Scrolling Recorder Starting."));
    // A window title gives a file name built from it, with png as the extension; without a title
    // the general screenshot path is used.
    const QString path = title
        ? DataHelper::getCacheFilePathWithTitle(*title, QStringLiteral("png"))
        : DataHelper::getScreenshotPath();
    logRecording(QStringLiteral("Output File :") + path);
    ScrollingScreenshotOverlay *overlay = window->overlay();
    // The rectangle is relative to the overlay; adding the overlay's top-left corner makes it a
    // desktop position. With the overlay at (1920, 0), a rectangle at (100, 200) becomes (2020,
    // 200). The recorder receives both forms.
    const QRectF converted = overlay ? rect.translated(overlay->geometry().topLeft()) : QRectF();
    const QScreen *screen = overlay ? overlay->screen() : nullptr;
    const QSizeF screenSize = screen ? QSizeF(screen->geometry().size()) : QSizeF();
    auto recorder = std::make_shared<ScrollingCaptureRecorderFilter>(path, displayID, options, rect,
                                                                     converted, screenSize);
    // Kept as the current recorder, replacing an earlier one. The onFinish callback below compares
    // against this member to recognise a late answer from a recorder that has been replaced.
    m_scrollingRecorder = recorder;
    // On X11 the bar says "recording" once the first frame is in (firstFrameTaken).
    if (window->controls() && qv::runsOnWayland())
        window->controls()->setState(ScrollingScreenshotControls::State::recording);
    logRecording(QStringLiteral("Gif recorder setup done"));

    QPointer<ScreenshotManager> weak(this);
    QPointer<ScrollingScreenshotWindow> weakWindow(window);
    // The recorder owns the callback, so a shared pointer inside it would keep the recorder alive
    // for good. The weak one can still be compared with the current recorder.
    std::weak_ptr<ScrollingCaptureRecorderFilter> weakRecorder = recorder;
    const auto onMain
        = [](std::function<void()> work) { qv::DispatchQueue::main().async(std::move(work)); };
    recorder->onFinish = [weak, weakWindow, path, weakRecorder, onMain](
                             ScrollFinishResponse response, const QString &,
                             const std::optional<QImage> &image, const std::optional<QString> &) {
        onMain([weak, weakWindow, path, response, image, weakRecorder] {
            if (!weak)
                return;
            // A finish of an older recorder (restarted since) only lets it go.
            if (weak->m_scrollingRecorder && weak->m_scrollingRecorder != weakRecorder.lock())
                return;
            weak->scrollingRecorderFinished(weakWindow, path, response, image);
        });
    };
    // Each stitched preview goes to the first window and its overlay. The list is looked at again
    // on the main thread, because the window may have closed while the call was queued.
    recorder->onUpdate = [weak, onMain](const QImage &preview) {
        onMain([weak, preview] {
            if (!weak || weak->m_windows.isEmpty() || !weak->m_windows.first())
                return;
            ScrollingScreenshotWindow *w = weak->m_windows.first();
            w->scrollingImage = preview;
            w->setHideImage(false);
            if (w->overlay())
                w->overlay()->setScrollingCapture(preview);
            w->firstFrameTaken();
        });
    };
    recorder->setScrollSpeed = [weak, onMain](int speed) {
        onMain([weak, speed] {
            if (!weak || weak->m_windows.isEmpty() || !weak->m_windows.first())
                return;
            ScrollingScreenshotWindow *w = weak->m_windows.first();
            w->scrollSpeed = speed;
            if (w->overlay())
                w->overlay()->scrollSpeed = speed;
        });
    };
    recorder->sendNewMessage = [weak, onMain](AutoScrollMessageType message) {
        onMain([weak, message] {
            if (weak)
                weak->scrollingMessage(message);
        });
    };
    recorder->onError = [weak](const QString &error) {
        if (!weak)
            return;
        if (weak->onError)
            weak->onError(error);
        weak->m_scrollingRecorder.reset();
        weak->cleanUpScrolling();
        weak->m_isTimerRunning = false;
    };
    recorder->launch();
    recorder->start();
    // finishCheck counts towards an automatic end only while this is set; pause clears it and
    // resume sets it again.
    m_isTimerRunning = true;
    closeOtherScrollingWindows(window);
}

// The window's request to end. A restart stops only the recorder and keeps the windows; save and
// discard stop the recorder and hide the windows, and the rest happens in
// scrollingRecorderFinished once the recorder answers. With no recorder running there is no answer
// to wait for, so cleanup and the empty report happen at once.
void ScreenshotManager::scrollingFinished(ScrollFinishResponse response)
{
    if (response == ScrollFinishResponse::restart) {
        if (m_scrollingRecorder)
            m_scrollingRecorder->stop(ScrollFinishResponse::restart);
        return;
    }
    if (m_scrollingRecorder) {
        m_scrollingRecorder->stop(response);
        // The windows are only hidden here. They stay in the list until the recorder's answer,
        // which still reads the screen's scale from one of them, and meanwhile they keep a new
        // capture from starting.
        for (const QPointer<ScrollingScreenshotWindow> &w : std::as_const(m_windows)) {
            if (w)
                w->setInvisible();
        }
        m_isTimerRunning = true;
        return;
    }
    cleanUpScrolling();
    finish({}, {}, 0);
    m_isTimerRunning = false;
}

// Second half of the ending, on the main thread after the recorder has stopped. Save and discard
// close the windows, release the recorder and report; in both cases the state is cleared before
// finish, so didFinish may start another capture.
void ScreenshotManager::scrollingRecorderFinished(ScrollingScreenshotWindow *window,
                                                  const QString &path,
                                                  ScrollFinishResponse response,
                                                  const std::optional<QImage> &image)
{
    if (response == ScrollFinishResponse::save) {
        // The scale is read before cleanUpScrolling gives the window up. If the window is already
        // gone, 2.0 is used.
        const QScreen *screen = window && window->overlay() ? window->overlay()->screen() : nullptr;
        const qreal scale = screen ? screen->devicePixelRatio() : 2.0;
        for (const QPointer<ScrollingScreenshotWindow> &w : std::as_const(m_windows)) {
            if (w && w->overlay()) {
                w->overlay()->isAutoScrolling = false;
                w->overlay()->updateAutoScrollState();
                w->overlay()->stopAutoScrollTimer();
            }
        }
        cleanUpScrolling();
        m_scrollingRecorder.reset();
        // A save without an image passes an empty path too, so the caller never gets a path with
        // no picture behind it.
        finish(image.value_or(QImage()), image ? path : QString(), scale);
        return;
    }
    if (response == ScrollFinishResponse::discard) {
        cleanUpScrolling();
        m_scrollingRecorder.reset();
        // The caller learns that the capture is over, with nothing to show.
        finish({}, {}, 0);
        return;
    }
    // Restart ends here: only the old recorder is released, while the windows stay open for
    // another recording and nothing is reported.
    m_scrollingRecorder.reset();
}

// Takes the stitcher's verdict on a frame. Every message restarts the 800 ms single-shot timer, so
// the check runs only after a quiet spell: messages at 0, 300 and 600 ms lead to one check at
// about 1400 ms, judging the last of them. Warnings are also shown on the overlay right away.
void ScreenshotManager::scrollingMessage(AutoScrollMessageType message)
{
    if (!m_finishTimer) {
        m_finishTimer = new QTimer(this);
        m_finishTimer->setSingleShot(true);
        m_finishTimer->setInterval(800);
        // The timer is made once and reused, so the message is read from the member when it fires,
        // not captured when it was created.
        connect(m_finishTimer, &QTimer::timeout, this, [this] {
            if (m_finishTimerMessage)
                finishCheck(*m_finishTimerMessage);
        });
    }
    m_finishTimerMessage = message;
    m_finishTimer->start();
    if ((message == AutoScrollMessageType::showWarning
         || message == AutoScrollMessageType::scrollGently)
        && !m_windows.isEmpty() && m_windows.first()) {
        ScrollingScreenshotWindow *w = m_windows.first();
        w->autoScrollMessage = message;
        if (w->overlay()) {
            w->overlay()->messageType = message;
            w->overlay()->showMessage();
        }
    }
}

// Decides whether automatic scrolling has reached the end of the page. It counts only while auto
// scrolling is on, the pointer is inside the recorded rectangle and the recording is not paused.
// Otherwise the timer is armed again, as long as a recorder exists.
void ScreenshotManager::finishCheck(AutoScrollMessageType message)
{
    if (m_windows.isEmpty() || !m_windows.first())
        return;
    ScrollingScreenshotOverlay *o = m_windows.first()->overlay();
    if (!o)
        return;
    if (!o->isAutoScrolling || !o->isMouseInsideRecordRect || !m_isTimerRunning) {
        // Looked at again later: automatic scrolling turned on over a page that then never
        // moves sends no frame that would start the check.
        if (m_scrollingRecorder)
            m_finishTimer->start();
        return;
    }
    if (message == AutoScrollMessageType::scrollingFinished) {
        // Counting from zero, the first two finished checks see c as 0 and 1 and only raise the
        // count; the third sees 2 and stops with save. Another kind of message in between sets the
        // count back to zero, so a short pause in the page's movement does not end the capture.
        const int c = m_messageReceivedFinishedCount;
        m_messageReceivedFinishedCount = c + 1;
        if (c == 2) {
            if (m_scrollingRecorder)
                m_scrollingRecorder->stop(ScrollFinishResponse::save);
            return;
        }
    } else {
        m_messageReceivedFinishedCount = 0;
    }
    // A still page sends no frames: the last one is registered again, and its answer arms the
    // next check.
    if (m_scrollingRecorder) {
        // Together with scrollingMessage this forms a loop: frame, message, 800 ms, check, frame
        // again. It ends when the recorder is stopped or when there is no frame to offer again.
        if (const std::shared_ptr<ScrollingCapture> stitcher
            = m_scrollingRecorder->scrollingCapture()) {
            const QImage floating = stitcher->floatingImage();
            if (!floating.isNull())
                stitcher->addFrame(floating);
        }
    }
}

// Closes the scrolling windows and stops the end-of-page check. It neither releases the recorder
// nor reports a result; both are left to the caller.
void ScreenshotManager::cleanUpScrolling()
{
    // The list is emptied before the windows are torn down, so callbacks that fire during teardown
    // find no window, and screenForNewCapture no longer counts them as open.
    const QList<QPointer<ScrollingScreenshotWindow>> windows = std::exchange(m_windows, {});
    for (const QPointer<ScrollingScreenshotWindow> &w : windows) {
        if (!w)
            continue;
        w->tearDownCapture();
        w->deleteLater();
    }
    if (m_finishTimer)
        m_finishTimer->stop();
    logRecording(QStringLiteral("Clean up Scrolling ScreenShot Capture"));
    setResignObserver(false);
}

// One command for start and stop, carried out on the main thread. It does nothing until a
// selection mode has been chosen and a window is open.
void ScreenshotManager::toggleRecording()
{
    if (!qv::DispatchQueue::isMainThread()) {
        QPointer<ScreenshotManager> weak(this);
        qv::DispatchQueue::main().async([weak] {
            if (weak)
                weak->toggleRecording();
        });
        return;
    }
    if (m_scrollingMode == ScrollingScreenshotWindow::SelectionMode::none || m_windows.isEmpty()
        || !m_windows.first())
        return;
    ScrollingScreenshotWindow *w = m_windows.first();
    ScrollingScreenshotControls *bar = w->controls();
    // A bar in another state than ready means a recording is under way, and the command saves it.
    // While it is still starting, the command is ignored, so a quick double press does not end a
    // capture that has barely begun. With the bar ready, or with no bar, recording starts.
    if (bar && bar->state() != ScrollingScreenshotControls::State::ready) {
        if (!m_scrollingRecorder || bar->state() == ScrollingScreenshotControls::State::starting)
            return;
        w->finishCapture(ScrollFinishResponse::save);
        return;
    }
    w->startRecording();
}

// Goes through the bar's own toggle rather than calling the recorder, so the bar decides whether
// this is a pause or a resume. Without a recorder there is nothing to toggle.
void ScreenshotManager::pauseResume()
{
    if (!qv::DispatchQueue::isMainThread()) {
        QPointer<ScreenshotManager> weak(this);
        qv::DispatchQueue::main().async([weak] {
            if (weak)
                weak->pauseResume();
        });
        return;
    }
    if (!m_scrollingRecorder || m_windows.isEmpty() || !m_windows.first())
        return;
    if (ScrollingScreenshotControls *bar = m_windows.first()->controls())
        bar->togglePause();
}

// Nothing is thrown away here: each open window's bar is told to confirm the discard.
void ScreenshotManager::discardRecording()
{
    if (!qv::DispatchQueue::isMainThread()) {
        QPointer<ScreenshotManager> weak(this);
        qv::DispatchQueue::main().async([weak] {
            if (weak)
                weak->discardRecording();
        });
        return;
    }
    for (const QPointer<ScrollingScreenshotWindow> &w : std::as_const(m_windows)) {
        if (w && w->controls())
            w->controls()->confirmDiscard();
    }
}

// Called by the window with the new state. Clearing the flag makes finishCheck only re-arm its
// timer, so a page standing still during a pause is not taken for a finished one.
void ScreenshotManager::pause(bool paused)
{
    if (paused) {
        if (m_scrollingRecorder)
            m_scrollingRecorder->pause();
        m_isTimerRunning = false;
    } else {
        if (m_scrollingRecorder)
            m_scrollingRecorder->resume();
        m_isTimerRunning = true;
    }
}

// Common path of the plain and timed overlay captures. The start time is taken first, so the
// logged duration includes choosing the screen and grabbing it.
void ScreenshotManager::startCapture(bool timed)
{
    const qint64 t0 = nowMs();
    QScreen *screen = screenForNewCapture();
    if (!screen)
        return;
    if (qv::runsOnWayland()) {
        startPortalCapture(screen, timed, t0);
        return;
    }
    // The screen is frozen before the overlay maps, so the overlay never shows in its own
    // picture (X11 cannot leave a mapped window out of a grab). Its window, not yet mapped, and
    // the memory of its first frame are made while the screen is grabbed.
    auto *overlay = new ScreenOverlay(screen);
    overlay->prepareSurface();
    QElapsedTimer t1;
    t1.start();
    // The first frame's ground is painted as the grab brings the screen in.
    QImage background
        = grabber().grabScreen(screen, [overlay](const QImage &picture, int top, int rows) {
              overlay->paintGroundRows(picture, top, rows);
          });
    logRecording(QStringLiteral("[Screenshot] background capture %1 ms (%2)")
                     .arg(t1.elapsed())
                     .arg(screenLabel(screen)));
    // The overlay made above joins m_overlays only in openOverlay; from then on it blocks further
    // starts.
    openOverlay(screen, timed, background, t0, overlay);
}

// The picture arrives later through a callback, so this returns with nothing open yet. The
// callback may use the manager directly, because withPortalPicture calls it only while the manager
// is alive.
void ScreenshotManager::startPortalCapture(QScreen *screen, bool timed, qint64 t0)
{
    // Under Wayland only the desktop's Screenshot portal hands out other programs' pixels. The
    // overlay opens once the picture is here, so it never shows in it.
    QElapsedTimer t1;
    t1.start();
    withPortalPicture(
        screen,
        [this, timed, t0, t1](QScreen *on, const QImage &background,
                              const qv::PortalScreenshotResult &result) {
            logRecording(QStringLiteral("[Screenshot] background from the desktop portal %1 ms "
                                        "(portal %2 ms, reading its file %3 ms) (%4)")
                             .arg(t1.elapsed())
                             .arg(result.portalMs, 0, 'f', 1)
                             .arg(result.readMs, 0, 'f', 1)
                             .arg(screenLabel(on)));
            openOverlay(on, timed, background, t0);
        });
}

// Asks the portal for the desktop and calls open with the part that belongs to the screen. The
// handler runs only with a picture that is not null, which also means the screen still exists; in
// other cases acceptPortalPicture has already reported the end.
void ScreenshotManager::withPortalPicture(QScreen *screen, PortalPictureHandler open)
{
    // Until the portal answers there is no overlay or window to show that a capture is in
    // progress; this flag makes screenForNewCapture refuse a second one in that time.
    m_awaitingPortalPicture = true;
    QPointer<ScreenshotManager> weak(this);
    QPointer<QScreen> weakScreen(screen);
    qv::takePortalScreenshot(
        [weak, weakScreen, open = std::move(open)](const qv::PortalScreenshotResult &result) {
            if (!weak)
                return;
            // Cleared before anything else is called, so a capture started from the error or
            // finish handler is not refused because of this one.
            weak->m_awaitingPortalPicture = false;
            // The screen's part is cut at the screen's scale, as from an X11 grab.
            const QImage background = weakScreen
                ? qv::desktopPictureArea(result.image, weakScreen->geometry(),
                                         weakScreen->devicePixelRatio())
                : QImage();
            if (weak->acceptPortalPicture(result, background, weakScreen))
                open(weakScreen, background, result);
        });
}

// Returns true when there is a picture to open. Otherwise it ends the capture: the reason is
// logged, onError is called unless the user cancelled, and finish reports an empty result in both
// cases.
bool ScreenshotManager::acceptPortalPicture(const qv::PortalScreenshotResult &result,
                                            const QImage &picture, QScreen *screen)
{
    if (!picture.isNull())
        return true;
    const QString why = result.error.isEmpty()
        ? QStringLiteral("The screen under the pointer went away.")
        : result.error;
    logRecording(QStringLiteral("[Screenshot] no picture from the desktop: ") + why);
    if (!result.cancelled && onError)
        onError(why);
    finish({}, {}, screen ? screen->devicePixelRatio() : 1.0);
    return false;
}

// Registers the overlay, connects its callbacks and shows it. The X11 path passes in an overlay
// prepared during the grab; the portal path passes none and one is made here. The picture and the
// callbacks are set before present, so the first input finds them ready.
void ScreenshotManager::openOverlay(QScreen *screen, bool timed, const QImage &background,
                                    qint64 t0, ScreenOverlay *made)
{
    auto *overlay = made ? made : new ScreenOverlay(screen);
    overlay->timed = timed;
    overlay->background = background;

    m_overlays.append(overlay);
    QPointer<ScreenOverlay> weakOverlay(overlay);
    QPointer<ScreenshotManager> weakSelf(this);
    overlay->didSelectMode = [weakSelf, weakOverlay](ScreenOverlay::SelectionMode mode) {
        if (weakSelf && weakOverlay)
            weakSelf->handleMode(weakOverlay, mode);
    };
    overlay->didSelectArea = [weakSelf, weakOverlay](const ScreenOverlay::Area &area) {
        if (weakSelf && weakOverlay)
            weakSelf->handleArea(weakOverlay, area);
    };
    // Sends the command over the message bus 0.3 seconds later from a global queue, not from
    // within the overlay's click handler. The lambda captures nothing, so it does not depend on
    // the overlay or the manager still being there.
    overlay->scrollingCaptureClicked = [] {
        qv::DispatchQueue::global().asyncAfter(0.3, [] {
            QVMessageManager::sharedManager().send(QStringLiteral("MSG_SCROLLING_SCREENSHOT"),
                                                   QVariant());
        });
    };
    overlay->present();
    scheduleEarlyPressPlan(overlay);

    const QString since = m_hotkeyTime
        ? QStringLiteral("%1 ms after the hotkey").arg(nowMs() - *m_hotkeyTime)
        : QStringLiteral("no hotkey time");
    logRecording(QStringLiteral("[Screenshot] overlay ready: start() took %1 ms, %2")
                     .arg(nowMs() - t0)
                     .arg(since));
    // The time belongs to this capture only; left set, a later start without a hotkey would log a
    // delay counted from the old press.
    m_hotkeyTime.reset();
}

// The mode is remembered because handleArea needs it to tell a window pick from other choices.
// Window and full screen modes lock the free selection, and only window mode starts picking. In
// every mode the other overlays are dismissed, leaving the one the user is working in.
void ScreenshotManager::handleMode(ScreenOverlay *overlay, ScreenOverlay::SelectionMode mode)
{
    m_selectionMode = mode;
    if (mode == ScreenOverlay::SelectionMode::window) {
        overlay->lockSelection();
        overlay->startWindowPicking();
    } else if (mode == ScreenOverlay::SelectionMode::fullscreen) {
        overlay->lockSelection();
    }
    for (const QPointer<ScreenOverlay> &other : std::as_const(m_overlays)) {
        if (other && other != overlay)
            other->dismiss();
    }
}

// Turns the user's choice into the final image: find the source picture and scale, cut, round the
// corners of window shots, report, then close the overlays. The area comes either with its own
// image or with a display number, which is looked up among the open overlays.
void ScreenshotManager::handleArea(ScreenOverlay *overlay, const ScreenOverlay::Area &area)
{
    // The choice came before the frozen picture. The whole call is put off and repeated with the
    // same area once the picture is ready; nothing has been changed at this point, so running it
    // again is harmless.
    if (overlay->isAwaitingBackground) {
        QPointer<ScreenOverlay> weakOverlay(overlay);
        overlay->onBackgroundReady = [this, weakOverlay, area] {
            if (weakOverlay)
                handleArea(weakOverlay, area);
        };
        return;
    }
    const qreal overlayScale
        = overlay->overlayScreen() ? overlay->overlayScreen()->devicePixelRatio() : 1.0;
    std::optional<QImage> source;
    std::optional<qreal> scale;
    std::optional<QRectF> rect = area.rect;
    if (!area.displayNumber) {
        source = area.image;
        scale = area.scale;
    } else {
        for (const QPointer<ScreenOverlay> &candidate : std::as_const(m_overlays)) {
            if (candidate && candidate->overlayScreen()
                && qv::screen::displayID(candidate->overlayScreen()) == *area.displayNumber) {
                // An empty background leaves the source unset, so no image is made and the capture
                // ends with an empty result.
                if (!candidate->background.isNull())
                    source = candidate->background;
                scale = candidate->overlayScreen()->devicePixelRatio();
                break;
            }
        }
        QScreen *screen = qv::screen::screen(*area.displayNumber);
        // For a picked window the frame is asked for again, since the window may have moved after
        // it was highlighted. If no frame comes back, the rectangle from the area stays in use.
        if (m_selectionMode == ScreenOverlay::SelectionMode::window && area.windowNumber
            && screen) {
            if (const std::optional<QRectF> frame
                = HighlightWindow::frameOfWindow(*area.windowNumber, screen))
                rect = frame;
        }
    }
    // Switched off before the overlays close; otherwise a change of the active program could still
    // pull them back to the front.
    setResignObserver(false);
    if (source && qv::UserDefaults::standard().boolForKey(QStringLiteral("screenshotcapturesound"))
        && playSound)
        playSound();

    QImage image;
    bool nothingCut = false;
    if (source && scale) {
        image = *source;
        // A display number without a window number means the full screen, which is taken uncut.
        // Windows and free regions are cut to the rectangle.
        if (!(area.displayNumber && !area.windowNumber) && rect) {
            const QRectF r = *rect;
            // The rectangle is in points and the picture in pixels: (100, 50) with size 200x100 at
            // scale 1.5 becomes (150, 75) with size 300x150. Each value is rounded on its own.
            const QRect pixels(qRound(r.x() * *scale), qRound(r.y() * *scale),
                               qRound(r.width() * *scale), qRound(r.height() * *scale));
            // An empty cut, or one off the picture (a window moved off this screen between the
            // highlight and the click), is no picture: never the whole screen in its place (which
            // is what copying an empty rectangle gives).
            const QRect cut = pixels.intersected(source->rect());
            nothingCut = cut.isEmpty();
            image = nothingCut ? QImage() : source->copy(cut);
        }
        // The radius is 11 points, so it grows with the scale: 22 pixels at 2.0. Only shots of a
        // window are rounded.
        if (!image.isNull() && area.windowNumber)
            image = roundedCorners(image, 11 * *scale);
        if (!image.isNull())
            image.setDevicePixelRatio(*scale);
    }
    // The notification is for a cut that came out empty. A missing source picture ends here too,
    // but without that message. Both report an empty result.
    if (image.isNull()) {
        if (nothingCut) {
            logRecording(QStringLiteral("Screenshot: the chosen area is empty or off the screen; "
                                        "nothing captured"));
            QVMessageManager::sharedManager().send(
                QStringLiteral("MSG_SHOW_NOTIFICATION"),
                QVariantMap{{QStringLiteral("title"), QStringLiteral("Nothing captured")},
                            {QStringLiteral("message"),
                             QStringLiteral("The chosen area is not on the screen.")}});
        }
        finish({}, {}, overlayScale);
    } else {
        QString path;
        if (area.windowTitle) {
            // A stored format value of 2 gives the jpeg extension; any other value gives png.
            const QString ext
                = qv::UserDefaults::standard().integerForKey(QStringLiteral("screenshotformat"))
                    == 2
                ? QStringLiteral("jpeg")
                : QStringLiteral("png");
            path = DataHelper::getCacheFilePathWithTitle(*area.windowTitle, ext);
        } else {
            path = DataHelper::getScreenshotPath();
        }
        finish(image, path, overlayScale);
    }

    // Drops this overlay's hold on the full-screen picture now, instead of when the overlay is
    // deleted later from the event loop.
    overlay->background = QImage();
    // Emptied before the teardown, so callbacks fired while closing no longer find these overlays
    // and a new capture is allowed again.
    const QList<QPointer<ScreenOverlay>> overlays = std::exchange(m_overlays, {});
    for (const QPointer<ScreenOverlay> &o : overlays) {
        if (!o)
            continue;
        o->tearDown();
        o->hide();
        o->deleteLater();
    }
    // The grabber's shared segment (256 KiB, a band of the screen) stays for the next capture.
    // Once the overlays are deleted, their frozen screens and window buffers are free: the pages
    // the allocator keeps in its heaps for later go back to the system.
    QTimer::singleShot(1000, [] { ::malloc_trim(0); });
}

// Single way out for results, empty ones included. The handler is copied before the call, so it
// may replace or clear didFinish while it runs without destroying the function being executed.
void ScreenshotManager::finish(const QImage &image, const QString &path, qreal scale)
{
    if (didFinish) {
        const auto report = didFinish;
        report(image, path, scale);
    }
}

// Watches the mouse between the hotkey and the overlay. A user who starts dragging at once presses
// before the overlay can receive it; the press is recorded here and handed over by
// scheduleEarlyPressPlan after the overlay is shown.
void ScreenshotManager::hotkeyDidFire()
{
    if (!qv::DispatchQueue::isMainThread()) {
        QPointer<ScreenshotManager> weak(this);
        qv::DispatchQueue::main().async([weak] {
            if (weak)
                weak->hotkeyDidFire();
        });
        return;
    }
    // A capture already on screen (another command, or the one a start opened first) has no
    // press to catch before it.
    if (!m_overlays.isEmpty())
        return;
    m_hotkeyTime = nowMs();
    removeEarlyPressMonitor();
    m_earlyPress.reset();
    // Marks this watch, so the timeout of an earlier one can tell that it is out of date. With
    // hotkeys at 0 and 3 seconds, the first timer fires at 4 seconds, sees a newer number and
    // leaves the second watch alone until 7 seconds.
    const qint64 generation = ++m_earlyPressGeneration;
    QPointer<ScreenshotManager> weak(this);
    m_earlyPressMonitor = qv::GlobalEventMonitor::add(
        qv::leftMouseDownMask | qv::leftMouseUpMask, [weak](const qv::GlobalEvent &event) {
            if (!weak)
                return;
            if (event.type == qv::leftMouseDownMask) {
                // A new press replaces the earlier one and has no end yet. The release below fills
                // the end once; a release without a recorded press is ignored.
                weak->m_earlyPress = EarlyMousePress{QCursor::pos(), std::nullopt};
            } else if (event.type == qv::leftMouseUpMask && weak->m_earlyPress
                       && !weak->m_earlyPress->end) {
                weak->m_earlyPress->end = QPointF(QCursor::pos());
            }
        });
    // If no overlay takes the press over within four seconds, the watch ends by itself, so the
    // global monitor does not stay installed after a start that came to nothing.
    QTimer::singleShot(4000, this, [this, generation] {
        if (m_earlyPressGeneration != generation)
            return;
        removeEarlyPressMonitor();
        m_earlyPress.reset();
    });
}

// Ends the watch early and forgets a recorded press. The four-second timer may still fire
// afterwards and then finds nothing left to remove.
void ScreenshotManager::cancelEarlyPressWatch()
{
    if (!qv::DispatchQueue::isMainThread()) {
        QPointer<ScreenshotManager> weak(this);
        qv::DispatchQueue::main().async([weak] {
            if (weak)
                weak->cancelEarlyPressWatch();
        });
        return;
    }
    removeEarlyPressMonitor();
    m_earlyPress.reset();
}

// May be called at any time: with no monitor installed it does nothing, and resetting the handle
// prevents a second removal.
void ScreenshotManager::removeEarlyPressMonitor()
{
    if (m_earlyPressMonitor)
        qv::GlobalEventMonitor::remove(*m_earlyPressMonitor);
    m_earlyPressMonitor.reset();
}

// Waits 60 ms after the overlay is presented before it collects the press, while the monitor goes
// on recording events that still arrive in that time.
void ScreenshotManager::scheduleEarlyPressPlan(ScreenOverlay *overlay)
{
    QPointer<ScreenOverlay> weakOverlay(overlay);
    QTimer::singleShot(60, this, [this, weakOverlay] {
        if (!weakOverlay)
            return;
        // Copied out before the member is cleared. The monitor is removed even when no press was
        // seen, because from here on the overlay receives the mouse itself.
        const std::optional<EarlyMousePress> press = m_earlyPress;
        removeEarlyPressMonitor();
        m_earlyPress.reset();
        if (!press)
            return;
        // The button's present state goes into the plan along with the recorded press, so a drag
        // still being held can be told from one already let go.
        const EarlyMousePress::Plan plan
            = EarlyMousePress::plan(press, qv::isLeftMouseButtonDown());
        logRecording(QStringLiteral("[Screenshot] early press plan=") + plan.description());
        weakOverlay->applyEarlyPress(plan);
    });
}

// Turns on or off the rule that open capture windows come back to the front when the program stops
// being active.
void ScreenshotManager::setResignObserver(bool on)
{
    // The old connection is always dropped first, so repeated calls with true leave a single
    // observer, not one for each call.
    QObject::disconnect(m_resignObserver);
    if (!on)
        return;
    // While the overlay is up the program stays the active one.
    m_resignObserver = connect(
        qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                return;
            for (const QPointer<ScreenOverlay> &o : std::as_const(m_overlays)) {
                if (o)
                    o->activateWindow();
            }
            // Scrolling overlays are activated only while visible, so those hidden after a stop
            // are left alone.
            for (const QPointer<ScrollingScreenshotWindow> &w : std::as_const(m_windows)) {
                if (w && w->overlay() && w->overlay()->isVisible())
                    w->overlay()->activateWindow();
            }
        });
}
