/*
 * Takes a recording from its start to the choice of a window: start passes the permission gate,
 * showRecordingWindows fills m_windows, and the callbacks installed there bring the windows'
 * reports back as controller calls. Choosing an area cuts m_windows down to one window through
 * dismissOtherWindows. Callbacks given to windows and services hold the controller weakly, so it
 * has to be owned by a shared pointer, which create supplies. The steps that put up windows move
 * themselves to the main thread. The chosen camera and the blur boxes are remembered here and
 * passed on to the webcam service and the active recorder.
 */
#include "recording/controller/screencastcontroller.h"

#include "platform/dispatch/dispatchqueue.h"
#include "recording/controller/screencastcontrollershared.h"
#include "recording/engine/qvrecorder.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <mutex>
#include <utility>

using Screencast::FinishResponse;
using Screencast::RecordingType;
using screencastshared::itemMutex;
using screencastshared::logRecording;

std::shared_ptr<ScreencastController> ScreencastController::create(RecordingType type,
                                                                   Services services)
{
    return std::shared_ptr<ScreencastController>(
        new ScreencastController(type, std::move(services)));
}

ScreencastController::ScreencastController(RecordingType type, Services services)
    : m_services(std::move(services))
    , m_recordingType(type)
    , m_taskQueue(qv::DispatchQueue::serial(QStringLiteral("StatusItemManager")))
    , m_recorderStartQueue(
          qv::DispatchQueue::serial(QStringLiteral("com.quorvella.Quorvella.RecorderSetupQueue")))
    , m_clickCapture(std::make_shared<std::atomic<qint64>>(0))
    , m_context(std::make_unique<QObject>())
{
    // The built-in preparation is filled in only together with the built-in setup. A caller who
    // supplies a setup but no preparation gets none, so the two never come from different sources.
    if (!m_services.setupRecorder) {
        m_services.setupRecorder = &setupScreenRecorder;
        if (!m_services.prepareRecorder)
            m_services.prepareRecorder = &prepareScreenRecorder;
    }
    // Screens are watched only under a QGuiApplication; with a plain QCoreApplication or none, the
    // cast gives null.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // A bare `this` is used because the connections belong to m_context and end when that
        // object is destroyed.
        const auto changed = [this] { screenConnections(); };
        QObject::connect(app, &QGuiApplication::screenAdded, m_context.get(), changed);
        QObject::connect(app, &QGuiApplication::screenRemoved, m_context.get(), changed);
    }
}

ScreencastController::~ScreencastController()
{
    logRecording(QStringLiteral("Screencast: Starting deinit"));
    endDoNotDisturb();
    if (const qint64 pid = m_clickCapture->exchange(0); pid > 0)
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    // Queues a copy of the function and not a call through the controller, which no longer exists
    // when the main queue gets to it.
    if (auto deactivate = m_services.deactivateDesktopCover)
        qv::DispatchQueue::main().async(deactivate);
    if (m_microphoneObserver && m_services.removeMicrophoneObserver)
        m_services.removeMicrophoneObserver(m_microphoneObserver);
    // The timer and the screen observers go with their owner, on the thread that owns them.
    m_timer = nullptr;
    // The timer is a child of m_context and goes with it. Off the main thread, release() gives up
    // the ownership and deleteLater leaves the deletion to the event loop of the context's own
    // thread.
    if (qv::DispatchQueue::isMainThread())
        m_context.reset();
    else
        m_context.release()->deleteLater();
    m_activeRecorder.reset();
    {
        std::lock_guard lock(itemMutex());
        m_streamingListItem.reset();
    }
    logRecording(QStringLiteral("Screencast: deinit complete"));
}

// ---- Fields with side effects -------------------------------------------------------------------

void ScreencastController::setIsRecording(bool recording)
{
    // Setting true only stores the flag. Setting false tells the callback and the list item each
    // time, even if the flag was false already, as when a start is blocked before any recording.
    m_isRecording = recording;
    if (recording)
        return;
    if (didStartRecording)
        didStartRecording(false);
    // Locked only after the callback has returned, so code run from didStartRecording can take
    // this mutex without waiting for this method.
    std::lock_guard lock(itemMutex());
    if (m_streamingListItem)
        m_streamingListItem->setIsRecording(false);
}

void ScreencastController::setTimerRunning(bool running)
{
    // An earlier timer goes first in either case, so there are never two, and a restart begins
    // with a full second. Using deleteLater allows the timer to be stopped from within its own
    // timeout.
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    if (!running)
        return;
    m_timer = new QTimer(m_context.get());
    m_timer->setInterval(1000);
    m_timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_timer, &QTimer::timeout, m_context.get(), [this] { recordProgress(); });
    m_timer->start();
}

std::shared_ptr<RecordingWindow> ScreencastController::firstWindow() const
{
    return m_windows.empty() ? nullptr : m_windows.front();
}

std::shared_ptr<RecordingWindow> ScreencastController::windowFor(RecordingWindow *raw) const
{
    // Finds the owning pointer for the raw one a callback carries. A null pointer, or a window
    // that has already left the list, gives null.
    for (const auto &w : m_windows)
        if (w.get() == raw)
            return w;
    return nullptr;
}

// ---- Start
// ----------------------------------------------------------------------------------------

void ScreencastController::start()
{
    if (!qv::DispatchQueue::isMainThread()) {
        // The weak reference lets a queued start lapse if the controller is released before the
        // main thread gets to it.
        qv::DispatchQueue::main().async([weak = weak()] {
            if (auto self = weak.lock())
                self->start();
        });
        return;
    }
    logRecording(QStringLiteral("Screencast started."));
    int tool = 4;
    switch (m_recordingType) {
    case RecordingType::video:
        tool = 4;
        break;
    case RecordingType::gif:
        tool = 3;
        break;
    case RecordingType::webcam:
        tool = 5;
        break;
    case RecordingType::audio:
        tool = 6;
        break;
    }
    auto proceed = [weak = weak()] {
        if (auto self = weak.lock()) {
            logRecording(QStringLiteral("No missing permissions."));
            self->showRecordingWindows();
        }
    };
    auto blocked = [weak = weak()] {
        // The strong pointer lasts to the end of the lambda, so the controller survives even if
        // recordingFinished drops its owner's reference, and setIsRecording can still be called.
        auto self = weak.lock();
        if (!self)
            return;
        logRecording(QStringLiteral("Screencast blocked by missing permissions."));
        if (self->recordingFinished)
            self->recordingFinished(std::nullopt, 0);
        self->setIsRecording(false);
    };
    // Without a gate nothing is asked and the windows come up within this call.
    if (m_services.permissionGate)
        m_services.permissionGate(tool, proceed, blocked);
    else
        proceed();
}

void ScreencastController::showRecordingWindows()
{
    if (!qv::DispatchQueue::isMainThread()) {
        qv::DispatchQueue::main().async([weak = weak()] {
            if (auto self = weak.lock())
                self->showRecordingWindows();
        });
        return;
    }
    logRecording(QStringLiteral("Starting screencast"));
    // An audio recording skips the camera altogether. For video and GIF, a missing camera does not
    // stop the recording; only the webcam type ends below.
    const bool hasCamera = m_recordingType != RecordingType::audio && prepareWebcam();
    if (m_recordingType == RecordingType::webcam && !hasCamera) {
        // A camera recording without a camera is no recording (the user was told why): it must
        // not turn into a recording of the screen.
        logRecording(QStringLiteral("Camera recording ends: no camera"));
        if (recordingFinished)
            recordingFinished(std::nullopt, 0);
        cleanUp();
        return;
    }
    if ((m_recordingType == RecordingType::video || m_recordingType == RecordingType::gif)
        && m_services.activateDesktopCover)
        m_services.activateDesktopCover();
    const auto screens = m_services.screens ? m_services.screens() : std::vector<RecordingScreen>{};
    for (const RecordingScreen &screen : screens) {
        // An audio take has no picture to choose on a screen, so the main screen alone gets a
        // window.
        if (m_recordingType == RecordingType::audio && !screen.isMain)
            continue;
        // No factory ends the loop, since no screen could get a window; a null window skips just
        // that screen.
        if (!m_services.makeWindow)
            break;
        auto window = m_services.makeWindow(screen, static_cast<int>(m_recordingType));
        if (!window)
            continue;
        window->setRecordTime(m_defaultTime);
        // Listed before its callbacks are installed, so that windowFor finds the window as soon as
        // one of them fires.
        m_windows.push_back(window);
        installWindowCallbacks(window);
    }
    if (auto first = firstWindow())
        first->bringToFront();
    // The token guards against a second registration and is what the destructor uses to remove the
    // observer. The notice is passed to the main thread, where the windows are handled.
    if (!m_microphoneObserver && m_services.addMicrophoneObserver) {
        m_microphoneObserver = m_services.addMicrophoneObserver([weakSelf = weak()] {
            qv::DispatchQueue::main().async([weakSelf] {
                if (auto self = weakSelf.lock())
                    self->microphonesChanged();
            });
        });
    }
}

bool ScreencastController::prepareWebcam()
{
    if (m_services.prepareWebcam) {
        m_services.prepareWebcam();
        logRecording(QStringLiteral("WebcamCapture: shared webcam prepared"));
    }
    const auto camera = m_services.chosenCamera
        ? m_services.chosenCamera(static_cast<int>(m_recordingType))
        : std::nullopt;
    // False comes back only when there is a service to ask and it names no camera. Without the
    // service the answer is true, so a webcam recording is not ended for lack of it.
    if (!camera)
        return !m_services.chosenCamera; // without the service there is nothing to ask
    // An unchanged camera is not set again. The source is stored only where it is also handed to
    // the service, so m_webcamSource reflects the last one passed on.
    if (!m_services.setWebcamSource || m_webcamSource == camera)
        return true;
    logRecording(QStringLiteral("WebcamCapture: shared source ") + camera->name
                 + QStringLiteral(" (") + camera->id + QStringLiteral(")"));
    m_webcamSource = camera;
    m_services.setWebcamSource(camera);
    return true;
}

void ScreencastController::installWindowCallbacks(const std::shared_ptr<RecordingWindow> &window)
{
    // The controller owns the windows and the windows own these callbacks. A strong reference here
    // would close a circle, and neither would ever be released.
    const std::weak_ptr<ScreencastController> weakSelf = weak();
    window->didSelectWindow = [weakSelf](RecordingWindow *w) {
        if (auto self = weakSelf.lock())
            self->dismissOtherWindows(w);
    };
    window->record = [weakSelf](RecordingWindow *w, quint32 displayID, QRectF rect,
                                std::optional<AudioDevice> microphone, QVariantMap options) {
        if (auto self = weakSelf.lock())
            self->handleRecordRequest(w, displayID, rect, microphone, options);
    };
    window->pause = [weakSelf](bool paused) {
        if (auto self = weakSelf.lock())
            self->pause(paused);
    };
    window->didSelectPreviousWindow = [weakSelf] {
        if (auto self = weakSelf.lock())
            self->reuseSavedArea();
    };
    window->didSelectMode = [weakSelf](SelectionMode mode) {
        if (auto self = weakSelf.lock())
            self->handleModeSelection(mode);
    };
    window->finished = [weakSelf](FinishResponse response, int64_t askedAt) {
        if (auto self = weakSelf.lock())
            self->handleFinishRequest(response, askedAt);
    };
    window->areaChosen
        = [weakSelf](RecordingWindow *, quint32 displayID, QRectF rect, QVariantMap options) {
              auto self = weakSelf.lock();
              // Made ready for the area the bar shows for; a take already under way needs nothing.
              if (self && !self->m_activeRecorder && !self->m_isStartingRecorder)
                  self->prepareTake(self->setupRequest(displayID, rect, std::nullopt, options));
          };
    window->blurRegionsChanged = [weakSelf](const std::vector<QRectF> &rects) {
        if (auto self = weakSelf.lock())
            self->setBlurRegions(rects);
    };
    window->videoSourceSwitched = [weakSelf](const std::optional<VideoDevice> &camera) {
        if (auto self = weakSelf.lock())
            self->switchWebcamSource(camera);
    };
}

void ScreencastController::switchWebcamSource(const std::optional<VideoDevice> &camera)
{
    // None is compared like any camera, so switching from no camera to no camera does nothing,
    // while switching from a camera to none reaches the service.
    if (m_webcamSource == camera || !m_services.setWebcamSource)
        return;
    logRecording(QStringLiteral("WebcamCapture: switched to ")
                 + (camera ? camera->name + QStringLiteral(" (") + camera->id + QStringLiteral(")")
                           : QStringLiteral("no camera")));
    m_webcamSource = camera;
    m_services.setWebcamSource(camera);
}

void ScreencastController::setBlurRegions(const std::vector<QRectF> &screenRects)
{
    // Kept even when no recorder is active. applyBlurRegions then returns early, and a later call
    // finds the latest boxes here.
    m_blurRegions = screenRects;
    applyBlurRegions();
}

// Maps screen rectangles to pixels of the encoded picture. With a recorded area of 800 × 600 at
// (100, 100) and a picture of 1600 × 1200, both factors are 2. A box of 100 × 50 at (50, 150) is
// clipped to 50 × 50 at (100, 150) and becomes 100 × 100 at (0, 100). Boxes wholly outside the
// area are dropped, so the result can be shorter than the input.
std::vector<QRect> ScreencastController::blurRegionsInPicture(const std::vector<QRectF> &rects,
                                                              const QRectF &recorded,
                                                              const QSize &encoded)
{
    std::vector<QRect> out;
    // Rules out a division by zero below; without a size on either side there is nothing to map.
    if (recorded.width() <= 0 || recorded.height() <= 0 || encoded.isEmpty())
        return out;
    // Each axis has its own factor, because the picture need not keep the exact proportions of the
    // area.
    const qreal sx = encoded.width() / recorded.width();
    const qreal sy = encoded.height() / recorded.height();
    for (const QRectF &r : rects) {
        const QRectF inside = r.intersected(recorded);
        if (inside.isEmpty())
            continue;
        const QRectF scaled((inside.x() - recorded.x()) * sx, (inside.y() - recorded.y()) * sy,
                            inside.width() * sx, inside.height() * sy);
        // Rounds outwards, so a pixel that is only partly covered is blurred as well. Rounding can
        // step past the picture's edge, hence the second clip.
        const QRect pixels = scaled.toAlignedRect().intersected(QRect(QPoint(0, 0), encoded));
        if (!pixels.isEmpty())
            out.push_back(pixels);
    }
    return out;
}

void ScreencastController::applyBlurRegions()
{
    if (!m_activeRecorder)
        return;
    // Only the screen recorder takes blur boxes; with any other kind the cast gives null and the
    // boxes are left alone.
    auto screen
        = std::dynamic_pointer_cast<ScreenStreamCaptureRecorder>(m_activeRecorder->recorder());
    if (!screen)
        return;
    const auto [w, h] = screen->encodedVideoSize();
    // Sends the complete list each time, including an empty one. The boxes and m_recordedRect have
    // to be in the same screen coordinates for the mapping to hold.
    screen->setBlurRegions(blurRegionsInPicture(m_blurRegions, m_recordedRect,
                                                QSize(static_cast<int>(w), static_cast<int>(h))));
}

void ScreencastController::dismissOtherWindows(RecordingWindow *keeping)
{
    // Looked up before the list is cleared, so this shared pointer keeps the window alive through
    // it. If the window is null or not in the list, all windows are put away and the list ends up
    // empty.
    auto kept = windowFor(keeping);
    logRecording(QStringLiteral("WebcamCapture: dismissOther keeping screen=")
                 + QString::number(keeping ? keeping->screenId().value_or(0) : 0)
                 + QStringLiteral(" count=") + QString::number(m_windows.size()));
    for (const auto &w : m_windows) {
        if (w.get() == keeping)
            continue;
        logRecording(QStringLiteral("WebcamCapture: reset dismissed screen=")
                     + QString::number(w->screenId().value_or(0)));
        w->orderOut();
        w->reset(true);
    }
    // Cleared only after the loop, which still walks the list; the kept window is then put back as
    // its sole entry.
    m_windows.clear();
    if (kept) {
        m_windows.push_back(kept);
        kept->startObservingMicrophoneLevel();
    }
}
