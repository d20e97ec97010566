// The take's start road: the Record press, the countdown, the recorder's set-up on its queue
// (with the capture made ready while the countdown runs) and the wiring of its callbacks.

#include "core/datahelper.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/notificationcenter.h"
#include "platform/foundation/userdefaults.h"
#include "recording/controller/screencastcontroller.h"
#include "recording/controller/screencastcontrollershared.h"
#include "recording/engine/qvrecorder.h"

#include <QFileInfo>

#include <atomic>
#include <limits>
#include <utility>

using Screencast::FinishResponse;
using Screencast::RecordingType;
using screencastshared::logRecording;
using screencastshared::rectText;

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
    m_takeClock = std::make_shared<TakeClock>();
    shared->screenClear = [clock = m_takeClock] { clock->startsNow(); };
    shared->countdownElapsed = [weakSelf = weak(), weakWindow, displayID, rect, microphone, options,
                                proceededWithoutMicrophone](int64_t endedAt) {
        auto self = weakSelf.lock();
        auto w = weakWindow.lock();
        if (!self || !w)
            return;
        // The take's file starts here, its first picture shown from then.
        if (self->m_takeClock)
            self->m_takeClock->began(endedAt);
        logRecording(QStringLiteral("Countdown finished, starting Windows screen: ")
                     + QString::number(displayID) + QStringLiteral(", rect: ") + rectText(rect)
                     + QStringLiteral(", audio: ")
                     + (microphone ? microphone->id : QStringLiteral("nil"))
                     + QStringLiteral(", options: ") + QVariant(options).toString());
        // The capture made ready for the take starts first; the take's record, the click
        // highlights and the sound are set up while it grabs, and the encoder opened
        // beforehand is taken (or opened, when none was made for this take).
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
    request.seams.clock = std::exchange(m_takeClock, nullptr);
    request.outputPath = m_outputPath;
    request.beginStreamingSession = m_services.resetStreamingSession;
    request.onChunk
        = [weakSelf = weak(), recordID = m_pendingRecordID, store = m_services.pendingStore,
           ingest = m_services.ingestStreamingChunk](const ChunkData &chunk) {
              handleStreamingChunk(weakSelf, chunk, recordID, store, ingest);
          };
    // The set-up takes (or opens) the encoder and waits for the microphone and the computer's
    // sound (up to several seconds): it runs on its own queue, so the bar and its spinner stay
    // alive, and its result comes back here on the main thread. One set-up runs at a time.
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
    if (m_preparedFor != wanted || !m_takeClock || m_activeRecorder || m_isStartingRecorder)
        return;
    m_recorderStartQueue->async([prepared = m_preparedTake, clock = m_takeClock] {
        if (*prepared)
            (*prepared)->startGrabbing(clock);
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
