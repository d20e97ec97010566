#include "recording/controller/screencastcontroller.h"

#include "core/datahelper.h"
#include "core/log.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/notificationcenter.h"
#include "platform/foundation/userdefaults.h"
#include "recording/engine/qvrecorder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <csignal>
#include <limits>
#include <mutex>
#include <utility>

using Screencast::FinishResponse;
using Screencast::RecordingType;

namespace {

void logRecording(const QString &text)
{
    Logger::log(text, LogType::Recording);
}

void logUploading(const QString &text)
{
    Logger::log(text, LogType::Uploading);
}

int uploadAction()
{
    return DataHelper::getUploadActionWithSecondary(false);
}

QString rectText(const QRectF &r)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The streaming list item is handed in on the bus thread and read on the segment thread.
std::mutex &itemMutex()
{
    static std::mutex mutex;
    return mutex;
}

bool isValidArea(const QRectF &r)
{
    return !r.isNull() && r.isValid() && r.width() * r.height() >= 1;
}

} // namespace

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
    if (!m_services.setupRecorder) {
        m_services.setupRecorder = &setupScreenRecorder;
        if (!m_services.prepareRecorder)
            m_services.prepareRecorder = &prepareScreenRecorder;
    }
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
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
    if (auto deactivate = m_services.deactivateDesktopCover)
        qv::DispatchQueue::main().async(deactivate);
    if (m_microphoneObserver && m_services.removeMicrophoneObserver)
        m_services.removeMicrophoneObserver(m_microphoneObserver);
    // The timer and the screen observers go with their owner, on the thread that owns them.
    m_timer = nullptr;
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
    m_isRecording = recording;
    if (recording)
        return;
    if (didStartRecording)
        didStartRecording(false);
    std::lock_guard lock(itemMutex());
    if (m_streamingListItem)
        m_streamingListItem->setIsRecording(false);
}

void ScreencastController::setTimerRunning(bool running)
{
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
        auto self = weak.lock();
        if (!self)
            return;
        logRecording(QStringLiteral("Screencast blocked by missing permissions."));
        if (self->recordingFinished)
            self->recordingFinished(std::nullopt, 0);
        self->setIsRecording(false);
    };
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
        if (m_recordingType == RecordingType::audio && !screen.isMain)
            continue;
        if (!m_services.makeWindow)
            break;
        auto window = m_services.makeWindow(screen, static_cast<int>(m_recordingType));
        if (!window)
            continue;
        window->setRecordTime(m_defaultTime);
        m_windows.push_back(window);
        installWindowCallbacks(window);
    }
    if (auto first = firstWindow())
        first->bringToFront();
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
    if (!camera)
        return !m_services.chosenCamera; // without the service there is nothing to ask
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
    m_blurRegions = screenRects;
    applyBlurRegions();
}

std::vector<QRect> ScreencastController::blurRegionsInPicture(const std::vector<QRectF> &rects,
                                                              const QRectF &recorded,
                                                              const QSize &encoded)
{
    std::vector<QRect> out;
    if (recorded.width() <= 0 || recorded.height() <= 0 || encoded.isEmpty())
        return out;
    const qreal sx = encoded.width() / recorded.width();
    const qreal sy = encoded.height() / recorded.height();
    for (const QRectF &r : rects) {
        const QRectF inside = r.intersected(recorded);
        if (inside.isEmpty())
            continue;
        const QRectF scaled((inside.x() - recorded.x()) * sx, (inside.y() - recorded.y()) * sy,
                            inside.width() * sx, inside.height() * sy);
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
    auto screen
        = std::dynamic_pointer_cast<ScreenStreamCaptureRecorder>(m_activeRecorder->recorder());
    if (!screen)
        return;
    const auto [w, h] = screen->encodedVideoSize();
    screen->setBlurRegions(blurRegionsInPicture(m_blurRegions, m_recordedRect,
                                                QSize(static_cast<int>(w), static_cast<int>(h))));
}

void ScreencastController::dismissOtherWindows(RecordingWindow *keeping)
{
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
    m_windows.clear();
    if (kept) {
        m_windows.push_back(kept);
        kept->startObservingMicrophoneLevel();
    }
}

void ScreencastController::handleRecordRequest(RecordingWindow *window, quint32 displayID,
                                               const QRectF &rect,
                                               const std::optional<AudioDevice> &microphone,
                                               const QVariantMap &options)
{
    auto &defaults = qv::UserDefaults::standard();
    if (m_mode == SelectionMode::fullscreen) {
        defaults.removeObject(QStringLiteral("savedRect"));
        defaults.removeObject(QStringLiteral("savedScreenId"));
    } else {
        const QRectF onScreen = window ? window->toScreen(rect) : QRectF();
        defaults.setObject(QStringLiteral("savedRect"),
                           QVariantMap{{QStringLiteral("x"), onScreen.x()},
                                       {QStringLiteral("y"), onScreen.y()},
                                       {QStringLiteral("width"), onScreen.width()},
                                       {QStringLiteral("height"), onScreen.height()}});
        defaults.setInteger(QStringLiteral("savedScreenId"), displayID);
    }
    logRecording(QStringLiteral("Recorder started recording..."));
    m_isRecording = true;
    if (!microphone && m_recordingType != RecordingType::gif && window && window->hasWindow()) {
        logRecording(QStringLiteral("Recorder alert recording..."));
        std::weak_ptr<RecordingWindow> weakWindow = windowFor(window);
        window->showSheet(
            QStringLiteral("Your microphone is muted"),
            QStringLiteral("To have sound in your video, you must unmute your microphone. Do you "
                           "wish to proceed anyway?"),
            {QStringLiteral("Proceed"), QStringLiteral("Cancel")},
            [weakSelf = weak(), weakWindow, displayID, rect, options](int button) {
                if (button != 0) {
                    logRecording(QStringLiteral("Did not Starting recording...without audio"));
                    // No take began: the program is not recording (a click on the icon opens
                    // the window again rather than finishing a take that never was).
                    if (auto self = weakSelf.lock())
                        self->m_isRecording = false;
                    return;
                }
                qv::DispatchQueue::main().async([weakSelf, weakWindow, displayID, rect, options] {
                    auto self = weakSelf.lock();
                    auto w = weakWindow.lock();
                    if (self && w)
                        self->startCountdown(w.get(), displayID, rect, std::nullopt, options, true);
                });
            });
        return;
    }
    startCountdown(window, displayID, rect, microphone, options, false);
}

void ScreencastController::startCountdown(RecordingWindow *window, quint32 displayID,
                                          const QRectF &rect,
                                          const std::optional<AudioDevice> &microphone,
                                          const QVariantMap &options,
                                          bool proceededWithoutMicrophone)
{
    auto shared = windowFor(window);
    if (!shared)
        return;
    shared->setState(ControlsState::starting);
    logRecording(QStringLiteral("Starting Windows..."));
    std::weak_ptr<RecordingWindow> weakWindow = shared;
    // The take is set up from the countdown's end and records from the moment the window has
    // left the recorded area.
    m_takeStartsAt = std::make_shared<std::atomic<int64_t>>(std::numeric_limits<int64_t>::max());
    shared->screenClear = [startsAt = m_takeStartsAt] { startsAt->store(qv::monotonicNanos()); };
    shared->countdownElapsed = [weakSelf = weak(), weakWindow, displayID, rect, microphone, options,
                                proceededWithoutMicrophone](int64_t endedAt) {
        auto self = weakSelf.lock();
        auto w = weakWindow.lock();
        if (!self || !w)
            return;
        // The take's file starts here, its first picture shown from then.
        self->m_takeBeganAt = endedAt;
        logRecording(QStringLiteral("Countdown finished, starting Windows screen: ")
                     + QString::number(displayID) + QStringLiteral(", rect: ") + rectText(rect)
                     + QStringLiteral(", audio: ")
                     + (microphone ? microphone->id : QStringLiteral("nil"))
                     + QStringLiteral(", options: ") + QVariant(options).toString());
        // The capture made ready for the take starts first; the take's record, the click
        // highlights, the sound and the encoder are set up while it grabs.
        self->startPreparedCapture(self->setupRequest(displayID, rect, microphone, options));
        if (!proceededWithoutMicrophone) {
            self->prepareRecording(w.get(), displayID, rect, microphone, options);
            return;
        }
        // The set-up touches the controller's fields, which live on the main thread; it runs
        // there after the answer to the microphone question as well.
        qv::DispatchQueue::main().async([weakSelf, weakWindow, displayID, rect, options] {
            auto self = weakSelf.lock();
            auto w = weakWindow.lock();
            if (self && w)
                self->prepareRecording(w.get(), displayID, rect, std::nullopt, options);
        });
    };
    logRecording(QStringLiteral("Starting Count..."));
    logRecording(QStringLiteral("ScreencastWindow: startCountdown called"));
    // The encoder and the capture are made while the countdown runs, so the take's first frame
    // is the one on screen when it ends.
    prepareTake(setupRequest(displayID, rect, microphone, options));
    shared->startCountdown();
    dismissOtherWindows(shared.get());
    logRecording(microphone ? QStringLiteral("Windows Started, started Count...")
                            : QStringLiteral("Windows Started, started Count... No audio"));
}

void ScreencastController::prepareRecording(RecordingWindow *window, quint32 displayID,
                                            const QRectF &rect,
                                            const std::optional<AudioDevice> &microphone,
                                            const QVariantMap &options)
{
    if (m_activeRecorder && m_isRestarting) {
        // The restarted take's recorder still finishes writing (a Record pressed right after
        // the restart): the new take is set up as soon as it has reported.
        logRecording(QStringLiteral("Recorder start waits for the restarted take to finish."));
        std::weak_ptr<RecordingWindow> weakWindow = windowFor(window);
        m_setUpAfterRestart
            = [weakSelf = weak(), weakWindow, displayID, rect, microphone, options] {
                  auto self = weakSelf.lock();
                  auto w = weakWindow.lock();
                  if (self && w)
                      self->prepareRecording(w.get(), displayID, rect, microphone, options);
              };
        return;
    }
    if (m_activeRecorder || m_isStartingRecorder) {
        logRecording(QStringLiteral("Recorder start ignored: already starting or active."));
        return;
    }
    m_isStartingRecorder = true;
    if (microphone && m_recordingType != RecordingType::gif) {
        m_recordingHasMicrophone = true;
        m_recordingMicrophoneDeviceID = microphone->id;
        m_recordingMicrophoneName = microphone->name;
    } else {
        m_recordingHasMicrophone = false;
        m_recordingMicrophoneDeviceID.reset();
    }
    endSpeechWindowIfOpen();
    m_didShowMutedMicAlert = false;
    m_didShowMicDisconnectedAlert = false;
    m_isMicrophoneAlertShowing = false;
    logRecording(QStringLiteral("Recorder Starting."));
    auto &defaults = qv::UserDefaults::standard();
    // Switched off again by whatever ends this take (the switch puts back only what it
    // changed), whatever the setting says by then.
    if (defaults.boolForKey(QStringLiteral("screencast.dnd")) && m_services.enableDoNotDisturb
        && !m_doNotDisturbOn) {
        m_doNotDisturbOn = true;
        m_services.enableDoNotDisturb();
    }
    qv::DispatchQueue::main().async([] {
        qv::NotificationCenter::defaultCenter().post(QStringLiteral("screencastRecording"), true);
    });

    if (!m_outputPath) {
        m_outputPath = createPendingRecording();
        if (!m_outputPath)
            m_outputPath = DataHelper::getRecordingPath(static_cast<int>(m_recordingType));
    }
    logRecording(QStringLiteral("Output File: ") + *m_outputPath);
    logRecording(QStringLiteral("Recording setup started"));

    // A voice note has no screen whose clicks could be shown; one without a microphone fails
    // in its set-up with a clear error.
    if (m_recordingType != RecordingType::audio)
        startClickTracker(displayID);
    RecorderSetupRequest request = setupRequest(displayID, rect, microphone, options);
    request.seams.startAt = std::exchange(m_takeStartsAt, nullptr);
    request.seams.beganAt = std::exchange(m_takeBeganAt, 0);
    request.outputPath = m_outputPath;
    request.beginStreamingSession = m_services.resetStreamingSession;
    request.onChunk
        = [weakSelf = weak(), recordID = m_pendingRecordID, store = m_services.pendingStore,
           ingest = m_services.ingestStreamingChunk](const ChunkData &chunk) {
              handleStreamingChunk(weakSelf, chunk, recordID, store, ingest);
          };
    // The set-up opens the encoder and waits for the microphone and the computer's sound (up
    // to several seconds): it runs on its own queue, so the bar and its spinner stay alive, and
    // its result comes back here on the main thread. One set-up runs at a time.
    m_endAfterStart = false;
    m_recordedRect = rect;
    m_preparedFor.reset(); // this set-up takes what was made
    m_recorderStartQueue->async([weakSelf = weak(), setup = m_services.setupRecorder, request,
                                 prepared = m_preparedTake]() mutable {
        RecorderSetupResult result;
        std::optional<QString> failure;
        // What was made beforehand goes to this take; what it does not use is freed here.
        request.prepared = std::exchange(*prepared, nullptr);
        try {
            result = setup(request);
            if (!result.recorder) {
                // A capture region of nothing: a take that could never end. It fails as too
                // short.
                failure = videoRecorderErrorMessage(VideoRecorderError::recordingTooShort);
            }
        } catch (const RecordingError &error) {
            failure = error.debugDescription();
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
        qv::DispatchQueue::main().async([weakSelf, result, failure] {
            if (auto self = weakSelf.lock()) {
                self->recorderSetUpDidFinish(result, failure);
                return;
            }
            // Nobody is left to record for: the recorder is stopped, never started.
            if (result.recorder)
                result.recorder->stop(FinishResponse::discard);
        });
    });
}

RecorderSetupRequest
ScreencastController::setupRequest(quint32 displayID, const QRectF &rect,
                                   const std::optional<AudioDevice> &microphone,
                                   const QVariantMap &options) const
{
    QSizeF maxSize(1280, 720);
    const QVariant preset = options.value(QStringLiteral("preset"));
    if (preset.canConvert<QSizeF>() && preset.toSizeF().isValid()
        && (preset.metaType().id() == QMetaType::QSizeF
            || preset.metaType().id() == QMetaType::QSize))
        maxSize = preset.toSizeF();
    RecorderSetupRequest request;
    request.fps = qv::UserDefaults::standard().integerForKey(QStringLiteral("videoframerate"));
    if (request.fps <= 0)
        request.fps = 30;
    request.displayID = displayID;
    if (microphone)
        request.deviceID = microphone->id;
    request.rect = rect;
    request.maxSize = maxSize;
    request.recordingType = m_recordingType;
    return request;
}

void ScreencastController::prepareTake(const RecorderSetupRequest &request)
{
    if (!m_services.prepareRecorder)
        return;
    const PreparedFor wanted{request.displayID, request.rect, request.maxSize, request.fps};
    if (m_preparedFor == wanted)
        return; // made (or being made) for this very area already
    m_preparedFor = wanted;
    const quint64 mine = ++*m_prepareGeneration;
    m_recorderStartQueue->async([prepare = m_services.prepareRecorder, request,
                                 prepared = m_preparedTake, generation = m_prepareGeneration,
                                 mine] {
        // An area chosen since, or the windows closed: the set-up behind does not wait for it.
        if (generation->load() != mine)
            return;
        // The old parts go first: two sets of frame memory are never held at once.
        prepared->reset();
        *prepared = prepare(request);
    });
}

void ScreencastController::startPreparedCapture(const RecorderSetupRequest &request)
{
    const PreparedFor wanted{request.displayID, request.rect, request.maxSize, request.fps};
    if (m_preparedFor != wanted || !m_takeStartsAt || m_activeRecorder || m_isStartingRecorder)
        return;
    m_recorderStartQueue->async([prepared = m_preparedTake, startAt = m_takeStartsAt] {
        if (*prepared)
            (*prepared)->startGrabbing(startAt);
    });
}

void ScreencastController::dropPreparedTake()
{
    m_preparedFor.reset();
    ++*m_prepareGeneration;
    m_recorderStartQueue->async([prepared = m_preparedTake] { prepared->reset(); });
}

void ScreencastController::recorderSetUpDidFinish(const RecorderSetupResult &result,
                                                  const std::optional<QString> &failure)
{
    m_isStartingRecorder = false;
    const bool ended = std::exchange(m_endAfterStart, false);
    if (!failure && ended) {
        // Stopped or cancelled while the recorder was being built: it never records. It is
        // dropped as a discarded take, which removes its files, its record and its upload.
        logRecording(QStringLiteral("The take ended while its recorder was set up: discarded."));
        m_activeRecorder = result.recorder;
        m_isStreaming = result.isStreaming;
        wireRecorderCallbacks();
        m_isStopping = true;
        m_activeRecorder->stop(FinishResponse::discard);
        return;
    }
    if (failure) {
        // The recorder writes its folder beside the output path's name: both go.
        if (m_outputPath) {
            const QFileInfo info(*m_outputPath);
            for (const QString &path : QStringList{
                     *m_outputPath, info.path() + QLatin1Char('/') + info.completeBaseName()})
                if (QFileInfo::exists(path))
                    DataHelper::removeItem(path);
        }
        removePendingRecord();
        // A retry in the same windows makes a record and an output path of its own.
        m_outputPath.reset();
        stopClickTracker();
        if (m_services.deactivateDesktopCover)
            m_services.deactivateDesktopCover();
        if (ended) {
            // The user had already ended the take: the recording ends without a word.
            cleanUp();
            if (recordingFinished)
                recordingFinished(std::nullopt, 0);
            return;
        }
        if (onError)
            onError(*failure);
        return;
    }
    m_activeRecorder = result.recorder;
    m_isStreaming = result.isStreaming;
    applyBlurRegions();
    logRecording(m_recordingType == RecordingType::audio
                     ? QStringLiteral("Audio Recorder is active.")
                     : QStringLiteral("Video Recorder is active."));
    logRecording(QStringLiteral("Recording setup done."));
    wireRecorderCallbacks();
    m_activeRecorder->start();
    if (!result.soundProblem.isEmpty()) {
        logRecording(result.soundProblem);
        if (m_services.showNotice)
            m_services.showNotice(QStringLiteral("Recording without sound"), result.soundProblem);
    }
}

void ScreencastController::wireRecorderCallbacks()
{
    if (!m_activeRecorder)
        return;
    const std::weak_ptr<ScreencastController> weakSelf = weak();
    const auto onMain = [weakSelf](std::function<void(ScreencastController &)> step) {
        qv::DispatchQueue::main().async([weakSelf, step] {
            if (auto self = weakSelf.lock())
                step(*self);
        });
    };
    m_activeRecorder->onStart
        = [onMain] { onMain([](ScreencastController &c) { c.recorderDidStart(); }); };
    m_activeRecorder->onFinish = [onMain](FinishResponse response, const QString &url,
                                          const std::optional<RecorderError> &error) {
        onMain([response, url, error](ScreencastController &c) {
            c.handleRecorderFinish(response, url, error);
        });
    };
    m_activeRecorder->onError = [onMain](const RecorderError &error) {
        onMain([error](ScreencastController &c) { c.handleRecorderError(error); });
    };
    m_activeRecorder->stoppedRecording
        = [onMain] { onMain([](ScreencastController &c) { c.recorderDidStop(); }); };
    m_activeRecorder->onInterrupted = [onMain](const QString &message) {
        onMain([message](ScreencastController &c) { c.handleRecorderInterruption(message); });
    };
    m_activeRecorder->onToggleCamWindow = [onMain](bool close) {
        onMain([close](ScreencastController &c) {
            if (auto w = c.firstWindow())
                w->toggleWebCam(close);
        });
    };
}

// ---- Pending record and segments
// ------------------------------------------------------------------

std::optional<QString> ScreencastController::createPendingRecording()
{
    auto store = m_services.pendingStore;
    if (!store)
        return std::nullopt;
    // Screen takes stream unless "streamingRecorder" chooses the single-file recorder.
    const bool streamed
        = (m_recordingType == RecordingType::video || m_recordingType == RecordingType::webcam)
        && !DataHelper::useLegacyRecorder();
    const QString fileName
        = QFileInfo(DataHelper::getRecordingPath(static_cast<int>(m_recordingType))).fileName();
    PendingRecordingManifest manifest;
    if (m_services.userEmail) {
        if (auto email = m_services.userEmail()) {
            const QString trimmed = email->trimmed();
            if (!trimmed.isEmpty()) {
                manifest.ownerEmail = trimmed.toLower();
                if (m_services.currentWorkspace) {
                    const auto workspace = m_services.currentWorkspace();
                    manifest.workspaceId = workspace.first;
                    manifest.workspaceName = workspace.second;
                }
            }
        }
    }
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString directory = store->rootFolder() + QLatin1Char('/') + id;
    manifest.id = id;
    manifest.recordingName = QFileInfo(fileName).completeBaseName();
    manifest.recordingType = Screencast::recordingTypeName(m_recordingType);
    manifest.uploadAction = uploadAction();
    manifest.createdAt = QDateTime::currentDateTimeUtc();
    if (!streamed) {
        manifest.singleFile = fileName;
        manifest.uploadType = 5;
        manifest.captureComplete = false;
    }
    // The record is known as being recorded before its folder exists: a list rebuilt meanwhile
    // would otherwise find a folder without recording files and remove it.
    store->setRecording(id, true);
    store->setActive(id, true);
    try {
        if (streamed)
            store->createRecord(directory, manifest);
        else
            store->writeManifest(manifest, directory);
    } catch (const std::exception &error) {
        store->setRecording(id, false);
        store->setActive(id, false);
        logRecording(QStringLiteral("[PendingRecording] could not create the recording folder, "
                                    "using TempCache: ")
                     + QString::fromUtf8(error.what()));
        return std::nullopt;
    }
    m_pendingRecordID = id;
    return directory + QLatin1Char('/') + fileName;
}

void ScreencastController::handleStreamingChunk(
    const std::weak_ptr<ScreencastController> &weak, const ChunkData &chunk,
    const std::optional<QString> &recordID, const std::shared_ptr<PendingRecordingStorePort> &store,
    const std::function<void(const ChunkData &)> &ingest)
{
    auto self = weak.lock();
    ListItemPtr item;
    if (self) {
        std::lock_guard lock(itemMutex());
        item = self->m_streamingListItem;
    }
    qint64 bytes = -1;
    if (chunk.videoFileUrl) {
        const QFileInfo info(*chunk.videoFileUrl);
        if (info.exists())
            bytes = info.size();
    }
    logUploading(QStringLiteral("[StreamUpload] screencast chunk index=")
                 + QString::number(chunk.index) + QStringLiteral(" isLast=")
                 + (chunk.isLast.value_or(false) ? QStringLiteral("true") : QStringLiteral("false"))
                 + QStringLiteral(" duration=") + QString::number(chunk.duration)
                 + QStringLiteral(" bytes=") + QString::number(bytes) + QStringLiteral(" path=")
                 + chunk.videoFileUrl.value_or(QStringLiteral("nil"))
                 + QStringLiteral(" hasListItem=")
                 + (item ? QStringLiteral("true") : QStringLiteral("false"))
                 + QStringLiteral(" screencastAlive=")
                 + (self ? QStringLiteral("true") : QStringLiteral("false")));
    if (recordID && store)
        store->appendChunk(chunk, store->rootFolder() + QLatin1Char('/') + *recordID, *recordID);
    if (chunk.index == 0) {
        logUploading(QStringLiteral("[StreamUpload] screencast chunk-0 \u2192 streamUpload"));
        if (self && self->streamUpload)
            self->streamUpload(chunk.videoFileUrl, uploadAction());
        if (self) {
            std::lock_guard lock(itemMutex());
            item = self->m_streamingListItem;
        }
        if (item)
            item->setIsRecording(true);
    }
    if (chunk.isLast.value_or(false)) {
        logUploading(QStringLiteral("[StreamUpload] screencast last chunk \u2014 clearing "
                                    "isRecording"));
        if (item)
            item->setIsRecording(false);
        if (self) {
            qv::DispatchQueue::main().async([weak] {
                auto c = weak.lock();
                if (!c || !c->m_services.showUploadingState)
                    return;
                if (c->m_services.firstStreamingItem) {
                    if (auto listed = c->m_services.firstStreamingItem();
                        listed && listed->isRecording())
                        return;
                }
                c->m_services.showUploadingState();
            });
        }
    }
    if (ingest)
        ingest(chunk);
}

void ScreencastController::completePendingRecord()
{
    auto store = m_services.pendingStore;
    const auto id = m_pendingRecordID;
    m_pendingRecordID.reset();
    if (!store || !id)
        return;
    if (store->markCaptureComplete(*id)) {
        qv::DispatchQueue::main().asyncAfter(10.0, [store, id] {
            if (!store->isInUploadList(*id))
                store->deactivate(*id);
        });
        return;
    }
    store->setRecording(*id, false);
    bool hasItem = false;
    {
        std::lock_guard lock(itemMutex());
        hasItem = static_cast<bool>(m_streamingListItem);
    }
    if (!hasItem)
        store->setActive(*id, false);
    // Told either way: a take whose upload failed while it recorded is listed only now.
    store->notifyChange();
}

void ScreencastController::removePendingRecord()
{
    if (m_pendingRecordID && m_services.pendingStore)
        m_services.pendingStore->removeRecord(*m_pendingRecordID);
    m_pendingRecordID.reset();
}

// ---- Recorder callbacks
// ---------------------------------------------------------------------------

void ScreencastController::recorderDidStart()
{
    logRecording(QStringLiteral("Recorder onStart."));
    if (m_isStopping) {
        // A take already being stopped (one ended while its recorder was set up) is never
        // shown as recording.
        return;
    }
    // A click on the menu-bar icon during the countdown cleared the flag but could not stop a
    // take that had no recorder yet; the take now records, and the next click must stop it.
    m_isRecording = true;
    if (didStartRecording)
        didStartRecording(true);
    m_seconds = 0;
    setTimerRunning(true);
    if (auto w = firstWindow()) {
        w->setState(ControlsState::recording);
        w->setRecordTime(m_defaultTime);
        if (w->startsPaused()) {
            w->clearStartsPaused();
            w->pauseRecording();
        }
    }
    if (m_recordingHasMicrophone && m_services.beginSpeechWindow) {
        endSpeechWindowIfOpen();
        m_services.beginSpeechWindow();
        m_micActivityMonitorActive = true;
    }
}

void ScreencastController::handleRecorderFinish(FinishResponse response, const QString &url,
                                                const std::optional<RecorderError> &error)
{
    static const char *const kinds[] = {"Video", "Gif", "Webacam", "Audio"};
    logRecording(QString::fromLatin1(kinds[static_cast<int>(m_recordingType)])
                 + QStringLiteral(" Recorder onFinish url: ") + url + QStringLiteral("."));
    m_isStopping = false;
    m_isRestarting = false;
    m_isRecording = false;
    if (didStartRecording)
        didStartRecording(false);
    ListItemPtr item;
    {
        std::lock_guard lock(itemMutex());
        item = m_streamingListItem;
    }
    if (item)
        item->setIsRecording(false);
    const bool streamed = !m_activeRecorder || m_isStreaming;
    const QString itemName = item ? item->name() : QStringLiteral("nil");
    switch (response) {
    case FinishResponse::discard:
        if (streamed) {
            logUploading(QStringLiteral("[StreamUpload] discard \u2014 deleting upload item=")
                         + itemName + QStringLiteral(" path=") + url);
            if (item)
                QVMessageManager::sharedManager().send(QStringLiteral("MSG_DELETE_UPLOAD_ITEM"),
                                                       QVariant::fromValue(item));
        }
        m_activeRecorder.reset();
        cleanUp();
        DataHelper::removeItem(url);
        removePendingRecord();
        if (recordingFinished)
            recordingFinished(std::nullopt, 0);
        return;
    case FinishResponse::restart:
        if (streamed) {
            logUploading(QStringLiteral("[StreamUpload] restart \u2014 deleting upload item=")
                         + itemName + QStringLiteral(" path=") + url);
            if (item)
                QVMessageManager::sharedManager().send(QStringLiteral("MSG_DELETE_UPLOAD_ITEM"),
                                                       QVariant::fromValue(item));
            logUploading(QStringLiteral("[StreamUpload] beginStreamingRecordingSession"));
            if (m_services.resetStreamingSession)
                m_services.resetStreamingSession();
        }
        m_activeRecorder.reset();
        DataHelper::removeItem(url);
        removePendingRecord();
        m_outputPath.reset();
        {
            std::lock_guard lock(itemMutex());
            m_streamingListItem.reset();
        }
        // What the user asked for while the recorder finished: the end of the recording, or
        // the next take, whose countdown has already run.
        if (const auto end = std::exchange(m_endAfterRestart, std::nullopt)) {
            m_setUpAfterRestart = nullptr;
            handleFinishRequest(*end);
            return;
        }
        if (const auto setUp = std::exchange(m_setUpAfterRestart, nullptr)) {
            setUp();
            return;
        }
        // A bar still showing the dropped take shows the chosen area ready for the next one
        // (one that counts down to the next take already keeps its phase).
        if (auto w = firstWindow(); w && w->state() == ControlsState::recording)
            w->setState(ControlsState::ready);
        return;
    case FinishResponse::save:
        // A single-file take whose two sounds could not be mixed waits in its record for the
        // next start's mix, rather than going up now with them on two tracks.
        if (!streamed && error && error->videoRecorderError == VideoRecorderError::exportFailed
            && m_pendingRecordID && m_services.pendingStore
            && m_services.pendingStore->keepUnmixedTake(*m_pendingRecordID, error->description)) {
            logRecording(QStringLiteral("The take's sounds were not mixed; it is kept for a later "
                                        "mix: ")
                         + error->description);
            if (m_services.showNotice)
                m_services.showNotice(
                    QStringLiteral("Recording saved with a problem"),
                    error->description
                        + QStringLiteral(" It waits among the failed uploads: Quorvella mixes its "
                                         "sounds when it starts next, or upload it from there as "
                                         "it is."));
            if (m_services.saveRecordingToUserFolder)
                m_services.saveRecordingToUserFolder(url);
            m_pendingRecordID.reset();
            m_activeRecorder.reset();
            cleanUp();
            if (recordingFinished)
                recordingFinished(std::nullopt, 0);
            return;
        }
        if (error) {
            logRecording(QStringLiteral("The take was saved with an error: ") + error->description);
            if (m_services.showNotice)
                m_services.showNotice(QStringLiteral("Recording saved with a problem"),
                                      error->description);
        }
        if (streamed) {
            if (item && item->didUploadFail() && m_services.showFailedUploadAlert)
                m_services.showFailedUploadAlert(item);
        } else if (m_services.saveRecordingToUserFolder) {
            m_services.saveRecordingToUserFolder(url);
        }
        m_activeRecorder.reset();
        cleanUp();
        completePendingRecord();
        if (recordingFinished)
            recordingFinished(url, uploadAction());
        return;
    }
}

void ScreencastController::handleRecorderError(const RecorderError &error)
{
    // A GIF the tool could not make keeps its frames: the user may have it made again.
    if (auto gif = m_activeRecorder ? m_activeRecorder->gifRecorder() : nullptr;
        gif && gif->hasKeptFrames()) {
        logRecording(QStringLiteral("Recorder onError: ") + error.description
                     + QStringLiteral(" (frames kept)."));
        if (m_services.askToRetry) {
            // The take ends only once the user has chosen; nothing else waits meanwhile.
            std::weak_ptr<ScreencastController> weak = weak_from_this();
            m_retryAnswer = [weak, gif, error](bool again) {
                const auto self = weak.lock();
                if (self)
                    self->m_retryAnswer = nullptr;
                if (self && self->m_activeRecorder
                    && self->m_activeRecorder->gifRecorder() == gif) {
                    if (again) {
                        gif->makeAgain();
                        return;
                    }
                    gif->discardKeptFrames();
                    self->endAfterRecorderError(error);
                    return;
                }
                // The take is gone from under the question: nobody would get a new GIF.
                gif->discardKeptFrames();
            };
            m_services.askToRetry(
                error.description,
                QStringLiteral("The GIF\u2019s frames are kept. Try again once the cause is "
                               "solved, or discard them."),
                [weak, gif](bool again) {
                    // Answered already when the program's quit discarded the frames.
                    const auto self = weak.lock();
                    if (self && self->m_retryAnswer) {
                        const auto answer = self->m_retryAnswer;
                        answer(again);
                        return;
                    }
                    if (!self)
                        gif->discardKeptFrames();
                });
            return;
        }
        gif->discardKeptFrames();
    }
    endAfterRecorderError(error);
}

void ScreencastController::discardKeptFramesNow()
{
    if (!m_retryAnswer)
        return;
    if (auto gif = m_activeRecorder ? m_activeRecorder->gifRecorder() : nullptr)
        gif->discardKeptFramesNow();
    logRecording(QStringLiteral("The GIF's kept frames are discarded: the program quits"));
    const auto answer = m_retryAnswer;
    answer(false);
}

void ScreencastController::endAfterRecorderError(const RecorderError &error)
{
    cleanUp();
    logRecording(QStringLiteral("Recorder onError: ") + error.description + QStringLiteral("."));
    if (onError)
        onError(error.description);
    setIsRecording(false);
    m_activeRecorder.reset();
    m_isStopping = false;
    m_isRestarting = false;
    m_setUpAfterRestart = nullptr;
    m_endAfterRestart.reset();
    if (recordingFinished)
        recordingFinished(std::nullopt, 0);
}

void ScreencastController::recorderDidStop()
{
    logRecording(QStringLiteral("Gif recorder stopped recording"));
    cleanUp();
}

void ScreencastController::handleRecorderInterruption(const QString &message)
{
    handleFinishRequest(FinishResponse::save);
    if (m_services.showStoppedAlert)
        m_services.showStoppedAlert(QStringLiteral("Recording Stopped"), message);
}

// ---- Finish and clean-up
// --------------------------------------------------------------------------

void ScreencastController::handleFinishRequest(FinishResponse response,
                                               std::optional<int64_t> askedAt)
{
    const int64_t at = askedAt.value_or(qv::monotonicNanos());
    if (!qv::DispatchQueue::isMainThread()) {
        qv::DispatchQueue::main().async([weak = weak(), response, at] {
            if (auto self = weak.lock())
                self->handleFinishRequest(response, at);
        });
        return;
    }
    if (m_isStopping && m_isRestarting && response != FinishResponse::restart) {
        // Cancel or stop right after a restart, while the dropped take's recorder still
        // finishes writing: the recording ends once it has reported, and a next take that
        // waited for it is not started.
        logRecording(QStringLiteral("Finish request waits for the restarted take to finish."));
        m_setUpAfterRestart = nullptr;
        m_endAfterRestart = response;
        if (didStartRecording)
            didStartRecording(false);
        if (response == FinishResponse::discard && m_services.deactivateDesktopCover)
            m_services.deactivateDesktopCover();
        hideRecordingUI();
        return;
    }
    if (m_isStopping) {
        // The recorder already stops; a second request (a double-pressed stop) would save or
        // discard the same take twice.
        logRecording(QStringLiteral("Finish request ignored: the recording is already stopping."));
        return;
    }
    if (m_isStartingRecorder && !m_activeRecorder) {
        // The recorder is still being built: nothing has been recorded. A stop or a cancel
        // ends the take as soon as the set-up returns (its recorder is then dropped unstarted);
        // the windows leave now.
        if (response == FinishResponse::restart || m_endAfterStart) {
            logRecording(QStringLiteral("Finish request ignored: the recorder is being set up."));
            return;
        }
        logRecording(QStringLiteral("Finish request ends the take once its recorder is set up."));
        m_endAfterStart = true;
        if (didStartRecording)
            didStartRecording(false);
        if (m_services.deactivateDesktopCover)
            m_services.deactivateDesktopCover();
        endSpeechWindowIfOpen();
        hideRecordingUI();
        return;
    }
    if (didStartRecording)
        didStartRecording(false);
    endSpeechWindowIfOpen();
    if (response == FinishResponse::restart) {
        stopClickTracker();
        setTimerRunning(false);
        if (m_activeRecorder) {
            m_isStopping = true;
            m_isRestarting = true;
            m_activeRecorder->stop(FinishResponse::restart);
        }
        m_seconds = 0;
        m_didShowMutedMicAlert = false;
        m_didShowMicDisconnectedAlert = false;
        m_isMicrophoneAlertShowing = false;
        if (auto w = firstWindow())
            w->setRecordTime(m_defaultTime);
        return;
    }
    if (m_activeRecorder) {
        if (response == FinishResponse::discard && m_services.deactivateDesktopCover)
            m_services.deactivateDesktopCover();
        m_isStopping = true;
        m_activeRecorder->stop(response, at);
        hideRecordingUI();
        return;
    }
    cleanUp();
    removePendingRecord();
    if (recordingFinished)
        recordingFinished(std::nullopt, 0);
}

void ScreencastController::hideRecordingUI()
{
    stopClickTracker();
    setTimerRunning(false);
    for (const auto &w : m_windows)
        w->setAlpha(0);
}

void ScreencastController::endSpeechWindowIfOpen()
{
    if (!m_micActivityMonitorActive)
        return;
    m_micActivityMonitorActive = false;
    if (m_services.endSpeechWindow)
        m_services.endSpeechWindow();
}

void ScreencastController::endDoNotDisturb()
{
    if (!m_doNotDisturbOn)
        return;
    m_doNotDisturbOn = false;
    if (m_services.disableDoNotDisturb)
        m_services.disableDoNotDisturb();
}

void ScreencastController::cleanUp()
{
    stopHighlighter();
    if (m_services.deactivateDesktopCover)
        m_services.deactivateDesktopCover();
    endDoNotDisturb();
    endSpeechWindowIfOpen();
    m_recordingHasMicrophone = false;
    m_recordingMicrophoneDeviceID.reset();
    m_didShowMutedMicAlert = false;
    m_didShowMicDisconnectedAlert = false;
    m_isMicrophoneAlertShowing = false;
    const auto windows = std::move(m_windows);
    m_windows.clear();
    for (const auto &w : windows) {
        w->orderOut();
        w->reset(true);
    }
    if (m_services.stopMicrophoneCapture)
        m_services.stopMicrophoneCapture();
    if (m_webcamSource && m_services.setWebcamSource) {
        m_webcamSource.reset();
        m_services.setWebcamSource(std::nullopt);
    }
    m_isCompletingWindowSelection = false;
    dropPreparedTake();
    setIsRecording(false);
    logRecording(QStringLiteral("Clean up screen recorder"));
}

// ---- Control actions
// ------------------------------------------------------------------------------ The dispatcher
// calls these on the bus thread; each check and step runs on the main thread, where the
// controller's fields live.

#define QV_ON_MAIN(call)                                                                           \
    if (!qv::DispatchQueue::isMainThread()) {                                                      \
        qv::DispatchQueue::main().async([weak = weak()] {                                          \
            if (auto self = weak.lock())                                                           \
                self->call;                                                                        \
        });                                                                                        \
        return;                                                                                    \
    }

void ScreencastController::toggleRecording()
{
    QV_ON_MAIN(toggleRecording())
    logRecording(QStringLiteral("toggleRecording recording ScreenCast"));
    if (!m_mode && m_recordingType != RecordingType::audio)
        return;
    auto w = firstWindow();
    if (!w)
        return;
    const ControlsState state = w->state();
    if (state == ControlsState::ready) {
        logRecording(QStringLiteral("ScreencastWindow: startRecording called"));
        w->startRecording();
        return;
    }
    if (!m_activeRecorder || state == ControlsState::starting)
        return;
    w->finishRecording(FinishResponse::save);
}

void ScreencastController::pauseResume()
{
    QV_ON_MAIN(pauseResume())
    auto w = firstWindow();
    if (!m_activeRecorder || !w)
        return;
    logRecording(QStringLiteral("ScreencastWindow: handlePauseResume called"));
    w->exitBlurIfActive();
    w->setPaused(!w->isPaused());
}

void ScreencastController::pause(bool paused)
{
    if (paused) {
        if (m_activeRecorder)
            m_activeRecorder->pause();
        setTimerRunning(false);
        return;
    }
    if (m_activeRecorder)
        m_activeRecorder->resume();
    setTimerRunning(true);
}

void ScreencastController::restartRecording()
{
    QV_ON_MAIN(restartRecording())
    auto w = firstWindow();
    if (!m_activeRecorder || !w)
        return;
    logRecording(QStringLiteral("ScreencastWindow: restart called"));
    w->confirmRestart();
}

void ScreencastController::discardRecording()
{
    QV_ON_MAIN(discardRecording())
    for (const auto &w : std::vector(m_windows)) {
        logRecording(QStringLiteral("ScreencastWindow: discardRecording called"));
        if (!w->blurOn() && w->hasWindow())
            w->requestDiscard();
    }
}

void ScreencastController::finish()
{
    QV_ON_MAIN(finish())
    logRecording(QStringLiteral("Finish recording ScreenCast"));
    // A take whose recorder is still being built ends unrecorded once it is.
    if (m_isStartingRecorder && !m_activeRecorder) {
        handleFinishRequest(FinishResponse::save);
        return;
    }
    // Nothing to save: no take yet, or only the restarted one that is being dropped.
    if (!m_activeRecorder || m_isRestarting)
        return;
    if (auto w = firstWindow()) {
        w->finishRecording(FinishResponse::save);
        return;
    }
    // The recorded screen went away with its window during the take: the take is saved all
    // the same rather than left running with nothing that could stop it.
    handleFinishRequest(FinishResponse::save);
}

void ScreencastController::toggleNotes()
{
    if (m_recordingType != RecordingType::video)
        return;
    QV_ON_MAIN(toggleNotes())
    for (const auto &w : std::vector(m_windows))
        w->toggleNotes();
}

void ScreencastController::toggleBlur()
{
    if (m_recordingType != RecordingType::video)
        return;
    QV_ON_MAIN(toggleBlur())
    for (const auto &w : std::vector(m_windows)) {
        logRecording(QStringLiteral("ScreencastWindow: toggleBlur called"));
        if (w->state() == ControlsState::drawing)
            continue;
        w->setBlur(!w->blurOn());
    }
}

void ScreencastController::playPauseNotes()
{
    if (m_recordingType != RecordingType::video)
        return;
    QV_ON_MAIN(playPauseNotes())
    for (const auto &w : std::vector(m_windows)) {
        if (w->blurOn())
            continue;
        logRecording(QStringLiteral("ScreencastWindow: playNotes called"));
        w->playPauseNotes();
    }
}

void ScreencastController::toggleConfetti()
{
    QV_ON_MAIN(toggleConfetti())
    for (const auto &w : std::vector(m_windows)) {
        if (w->blurOn() || w->isConfettiEnabled())
            continue;
        logRecording(QStringLiteral("ScreencastWindow: confetti called"));
        w->showConfetti();
    }
}

void ScreencastController::toggleAnnotation()
{
    QV_ON_MAIN(toggleAnnotation())
    logRecording(QStringLiteral("Toggle annotation on ScreenCast"));
    auto w = firstWindow();
    if (!w)
        return;
    logRecording(QStringLiteral("ScreencastWindow: toggeleDrawing called"));
    w->toggleDrawing();
}

#undef QV_ON_MAIN

void ScreencastController::setupListItem(const ListItemPtr &item)
{
    if (!item)
        return;
    {
        std::lock_guard lock(itemMutex());
        m_streamingListItem = item;
    }
    item->setFileTypeD(1);
    logUploading(QStringLiteral("[StreamUpload] setupListItem name=") + item->name()
                 + QStringLiteral(" \u2192 attachStreamingListItem"));
    if (m_services.attachStreamingListItem)
        m_services.attachStreamingListItem(item);
}

// ---- Timer and microphone checks
// ------------------------------------------------------------------

void ScreencastController::recordProgress()
{
    ++m_seconds;
    if (m_seconds == 10)
        checkMicrophoneActivity();
    if (auto w = firstWindow())
        w->setRecordTime(DataHelper::relativeTimeText(m_seconds));
}

void ScreencastController::checkMicrophoneActivity()
{
    const bool heard = m_services.hasDetectedSpeech && m_services.hasDetectedSpeech();
    const bool due = m_recordingHasMicrophone && m_micActivityMonitorActive && !heard
        && !m_didShowMutedMicAlert && !m_isMicrophoneAlertShowing
        && m_recordingType != RecordingType::gif;
    endSpeechWindowIfOpen();
    auto w = firstWindow();
    if (!due || !w || !w->hasWindow())
        return;
    m_didShowMutedMicAlert = true;
    pauseForMicrophoneAlert();
    logRecording(QStringLiteral("Showing muted microphone alert after 10s with no mic activity."));
    m_isMicrophoneAlertShowing = true;
    w->showSheet(QStringLiteral("Are you speaking?"),
                 QStringLiteral("We haven\u2019t heard anything. If you\u2019re speaking, your mic "
                                "may be muted or not working."),
                 {QStringLiteral("Continue"), QStringLiteral("Discard")},
                 [weakSelf = weak()](int button) {
                     auto self = weakSelf.lock();
                     if (!self)
                         return;
                     self->m_isMicrophoneAlertShowing = false;
                     if (button == 0) {
                         self->resumeAfterMicrophoneAlert();
                         return;
                     }
                     logRecording(QStringLiteral("User restarted after muted microphone alert."));
                     self->restartAfterMicrophoneAlert();
                 });
}

void ScreencastController::pauseForMicrophoneAlert()
{
    if (auto w = firstWindow(); w && !w->isPaused()) {
        w->pauseRecording();
        return;
    }
    setTimerRunning(false);
    if (m_activeRecorder)
        m_activeRecorder->pause();
}

void ScreencastController::resumeAfterMicrophoneAlert()
{
    qv::DispatchQueue::main().asyncAfter(0.2, [weakSelf = weak()] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        auto w = self->firstWindow();
        if (!w || !w->isPaused())
            return;
        logRecording(QStringLiteral("ScreencastWindow: handlePauseResume called"));
        w->exitBlurIfActive();
        w->setPaused(false);
    });
}

void ScreencastController::restartAfterMicrophoneAlert()
{
    auto w = firstWindow();
    if (!w) {
        handleFinishRequest(FinishResponse::restart);
        return;
    }
    w->resetControls();
    w->setRecordTime(m_defaultTime);
    w->finishRecording(FinishResponse::restart);
}

void ScreencastController::microphonesChanged()
{
    if (!m_activeRecorder || !m_recordingHasMicrophone || !m_recordingMicrophoneDeviceID
        || !m_services.microphones)
        return;
    for (const AudioDevice &device : m_services.microphones())
        if (device.id == *m_recordingMicrophoneDeviceID)
            return;
    microphoneDisconnected(*m_recordingMicrophoneDeviceID, m_recordingMicrophoneName);
}

void ScreencastController::microphoneDisconnected(const QString &deviceID, const QString &name)
{
    if (!m_activeRecorder)
        return;
    const auto current = m_services.currentMicrophoneID ? m_services.currentMicrophoneID()
                                                        : std::optional<QString>();
    const bool wasTakesMicrophone = m_recordingHasMicrophone
        && (deviceID == m_recordingMicrophoneDeviceID.value_or(QString())
            || (current && deviceID == *current));
    if (!wasTakesMicrophone || m_didShowMicDisconnectedAlert || m_isMicrophoneAlertShowing)
        return;
    m_didShowMicDisconnectedAlert = true;
    m_recordingHasMicrophone = false;
    m_recordingMicrophoneDeviceID.reset();
    endSpeechWindowIfOpen();
    pauseForMicrophoneAlert();
    logRecording(QStringLiteral("Selected microphone disconnected during recording: ") + name);
    auto w = firstWindow();
    if (!w || !w->hasWindow())
        return;
    m_isMicrophoneAlertShowing = true;
    w->showSheet(QStringLiteral("Your mic was disconnected"),
                 QStringLiteral("To have sound in your video, reconnect the microphone. Do you "
                                "wish to proceed anyway?"),
                 {QStringLiteral("Proceed"), QStringLiteral("Cancel")},
                 [weakSelf = weak()](int button) {
                     auto self = weakSelf.lock();
                     if (!self)
                         return;
                     self->m_isMicrophoneAlertShowing = false;
                     if (button == 0) {
                         self->resumeAfterMicrophoneAlert();
                         return;
                     }
                     logRecording(QStringLiteral("User cancelled after microphone disconnect "
                                                 "alert \u2014 restarting."));
                     self->restartAfterMicrophoneAlert();
                 });
}

// ---- Area and screens
// -----------------------------------------------------------------------------

void ScreencastController::handleModeSelection(SelectionMode mode)
{
    m_mode = mode;
    // Window mode: the recording windows make way for the highlighter until it reports a pick.
    if (mode != SelectionMode::window || m_highlighterRunning || m_isCompletingWindowSelection
        || !m_services.startWindowHighlighter)
        return;
    m_highlighterRunning = true;
    for (const auto &w : m_windows)
        w->orderOut();
    const std::weak_ptr<ScreencastController> weakSelf = weak();
    m_services.startWindowHighlighter(
        [weakSelf](const QRectF &rect, const std::optional<QRectF> &screen) {
            if (auto self = weakSelf.lock())
                self->windowPicked(rect, screen);
        });
}

void ScreencastController::stopHighlighter()
{
    if (!m_highlighterRunning)
        return;
    m_highlighterRunning = false;
    if (m_services.stopWindowHighlighter)
        m_services.stopWindowHighlighter();
}

void ScreencastController::windowPicked(const QRectF &rect, const std::optional<QRectF> &screen)
{
    stopHighlighter();
    logRecording(QStringLiteral("HighlightWindow: picked ") + rectText(rect));
    const auto screens = m_services.screens ? m_services.screens() : std::vector<RecordingScreen>{};
    RecordingScreen reported;
    for (const auto &s : screens)
        if (screen && QRectF(s.frame) == *screen) {
            reported = s;
            break;
        }
    if (!reported.displayID && !screens.empty())
        reported = screens.front();
    // selectArea takes the screen holding most of the rectangle, else the reported one.
    selectArea(rect, reported);
}

void ScreencastController::reuseSavedArea()
{
    auto &defaults = qv::UserDefaults::standard();
    const QVariant saved = defaults.object(QStringLiteral("savedRect"));
    if (saved.metaType().id() != QMetaType::QVariantMap)
        return;
    const QVariantMap map = saved.toMap();
    const QRectF rect(map.value(QStringLiteral("x")).toDouble(),
                      map.value(QStringLiteral("y")).toDouble(),
                      map.value(QStringLiteral("width")).toDouble(),
                      map.value(QStringLiteral("height")).toDouble());
    const qint64 screenId = defaults.integerForKey(QStringLiteral("savedScreenId"));
    const auto screens = m_services.screens ? m_services.screens() : std::vector<RecordingScreen>{};
    for (const auto &screen : screens) {
        if (screen.displayID && qint64(*screen.displayID) == screenId) {
            selectArea(rect, screen);
            return;
        }
    }
}

void ScreencastController::selectArea(const QRectF &rect, const RecordingScreen &screen)
{
    m_isCompletingWindowSelection = true;
    // The screen that holds most of the rectangle, else the one given.
    RecordingScreen target = screen;
    double best = 0;
    const auto screens = m_services.screens ? m_services.screens() : std::vector<RecordingScreen>{};
    for (const auto &s : screens) {
        const QRectF overlap = rect.intersected(QRectF(s.frame));
        const double area = overlap.width() * overlap.height();
        if (area > best) {
            best = area;
            target = s;
        }
    }
    std::shared_ptr<RecordingWindow> window;
    for (const auto &w : m_windows)
        if (target.displayID && w->screenId() == target.displayID) {
            window = w;
            break;
        }
    if (!window)
        for (const auto &w : m_windows)
            if (screen.displayID && w->screenId() == screen.displayID) {
                window = w;
                break;
            }
    if (!window)
        window = firstWindow();
    if (!window) {
        logRecording(QStringLiteral("HighlightWindow: no ScreencastWindow available for screen ")
                     + QString::number(target.displayID.value_or(0)));
        m_isCompletingWindowSelection = false;
        return;
    }
    dismissOtherWindows(window.get());
    const QRectF frame(target.frame);
    window->bringToFront();
    const QRectF inter = rect.intersected(frame);
    if (rect.isNull() || !isValidArea(inter)) {
        logRecording(QStringLiteral("HighlightWindow: empty intersection (rect: ") + rectText(rect)
                     + QStringLiteral(", screen: ") + rectText(frame)
                     + QStringLiteral("); falling back to fullscreen"));
        window->selectFullscreen();
    } else {
        const QRectF local
            = QRectF(inter.x() - frame.x(), inter.y() - frame.y(), inter.width(), inter.height())
                  .intersected(QRectF(0, 0, frame.width(), frame.height()));
        if (isValidArea(local)) {
            logRecording(QStringLiteral("Selected recording rect: ") + rectText(local)
                         + QStringLiteral(" on screen ") + rectText(frame));
            window->setRecordingFrame(local);
        } else {
            logRecording(QStringLiteral("HighlightWindow: local rect invalid ") + rectText(local)
                         + QStringLiteral("; falling back to fullscreen"));
            window->selectFullscreen();
        }
    }
    m_isCompletingWindowSelection = false;
}

void ScreencastController::screenConnections()
{
    const auto screens = m_services.screens ? m_services.screens() : std::vector<RecordingScreen>{};
    const auto attached = [&](const std::optional<quint32> &id) {
        if (!id)
            return false;
        for (const auto &s : screens)
            if (s.displayID && *s.displayID == *id)
                return true;
        return false;
    };
    std::vector<std::shared_ptr<RecordingWindow>> kept;
    bool first = true;
    for (const auto &w : m_windows) {
        if (attached(w->screenId())) {
            kept.push_back(w);
            continue;
        }
        if (first) {
            w->orderOut();
            w->reset(true);
            first = false;
        }
    }
    m_windows = std::move(kept);
    // A screen of the recording is gone: the camera window lets its camera go and leaves.
    if (!first && m_webcamSource && m_services.setWebcamSource) {
        m_webcamSource.reset();
        m_services.setWebcamSource(std::nullopt);
    }
    if (m_windows.empty() && m_services.deactivateDesktopCover)
        m_services.deactivateDesktopCover();
}

// ---- Click-highlight companion
// --------------------------------------------------------------------

std::optional<QString> ScreencastController::clickHighlightColour(const QString &setting)
{
    static const std::pair<const char *, const char *> colours[] = {
        {"Yellow", "#FEE333A8"}, {"Pink", "#FD346EA8"},   {"Red", "#FF2A1AA8"},
        {"Blue", "#2691FCA8"},   {"Orange", "#FF9331A8"}, {"Green", "#00E528A8"},
    };
    for (const auto &[name, colour] : colours)
        if (setting == QLatin1String(name))
            return QString::fromLatin1(colour);
    return std::nullopt;
}

qint64 ScreencastController::clickTrackerProcess() const
{
    qint64 pid = 0;
    // After the launches and stops queued so far.
    m_taskQueue->sync([&] { pid = m_clickCapture->load(); });
    return pid;
}

void ScreencastController::startClickTracker(quint32 displayID)
{
    const auto colour = clickHighlightColour(
        qv::UserDefaults::standard().stringForKey(QStringLiteral("screencast.clickhighlight")));
    if (!colour || m_recordingType == RecordingType::audio)
        return;
    const QString path = !m_services.clickTrackerPath.isEmpty()
        ? m_services.clickTrackerPath
        : QCoreApplication::applicationDirPath() + QStringLiteral("/ClickTracker/Tapglimmer");
    m_taskQueue->async([handle = m_clickCapture, path, displayID, colour = *colour] {
        // An earlier companion still running would draw twice: it goes first.
        if (const qint64 earlier = handle->exchange(0); earlier > 0)
            ::kill(static_cast<pid_t>(earlier), SIGTERM);
        qint64 pid = 0;
        if (QProcess::startDetached(path, {QString::number(displayID), colour}, QString(), &pid))
            handle->store(pid);
        else
            logRecording(QStringLiteral("Click highlights unavailable: cannot start ") + path);
    });
}

void ScreencastController::stopClickTracker()
{
    m_taskQueue->async([handle = m_clickCapture] {
        if (const qint64 pid = handle->exchange(0); pid > 0)
            ::kill(static_cast<pid_t>(pid), SIGTERM);
    });
}
