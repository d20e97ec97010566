// The take's end: the recorder's callbacks (started, finished, failed, interrupted), the finish
// the user asks for (save, discard, restart) and the clean-up after it.

#include "core/datahelper.h"
#include "platform/dispatch/dispatchqueue.h"
#include "recording/controller/screencastcontroller.h"
#include "recording/controller/screencastcontrollershared.h"
#include "recording/engine/qvrecorder.h"

#include <mutex>
#include <utility>

using Screencast::FinishResponse;
using screencastshared::itemMutex;
using screencastshared::logRecording;
using screencastshared::logUploading;
using screencastshared::uploadAction;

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
    const int64_t at = askedAt.value_or(TakeClock::now());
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
    if (m_services.wentIdle)
        m_services.wentIdle();
}
