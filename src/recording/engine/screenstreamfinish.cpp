// The streamed take's end: pause and resume, the stop's cut, and the finish gate, which tells
// the owner the take has ended once the writer has finished and the last segment was handed on
// (or a fallback fires), and writes the final playlist.

#include "recording/engine/screenstreamcapturerecorder.h"
#include "recording/engine/screenstreamshared.h"

using namespace screenstream; // NOLINT(google-build-using-namespace)

void ScreenStreamCaptureRecorder::pause()
{
    m_frameRepeater->isPaused = true;
    ContentRecorder::pause();
}

void ScreenStreamCaptureRecorder::resume()
{
    ContentRecorder::resume();
}

void ScreenStreamCaptureRecorder::stop(Screencast::FinishResponse response,
                                       const std::optional<RecorderError> &error)
{
    // A second stop (a double-pressed hot key) must not report the recording again.
    if (m_isFinishing.exchange(true)) {
        Logger::log(QStringLiteral("Stop ignored: the recording is already finishing"),
                    LogType::Recording);
        return;
    }
    Logger::log(QStringLiteral("Stopping recording"), LogType::Recording);
    // The cut is the moment the stop was asked on the capture clock.
    m_lastSampleTime = stopMoment();
    prepareFinishGate(response, m_destination, error);
    if (response != Screencast::FinishResponse::save) {
        m_discard = true;
        {
            std::lock_guard lock(m_finishGateLock);
            m_requiresLastChunkForFinish = false;
        }
        Logger::log(QStringLiteral("[StreamUpload] recorder stop response=")
                        + Screencast::finishResponseName(response)
                        + QStringLiteral(" discard=true finishing=true seq=%1")
                              .arg(m_sequenceUploadedIndex),
                    LogType::Recording);
    } else {
        {
            std::lock_guard lock(m_finishGateLock);
            m_requiresLastChunkForFinish = !m_segmentWriteFailed;
        }
        Logger::log(QStringLiteral("[StreamUpload] recorder stop response=save finishing=true "
                                   "seq=%1 waitingForLastChunk=true")
                        .arg(m_sequenceUploadedIndex),
                    LogType::Recording);
    }
    m_clock.reset();
    std::weak_ptr<ContentRecorder> weak = weak_from_this();
    std::shared_ptr<ContentRecorder> keep = shared_from_this();
    qv::DispatchQueue::global().asyncAfter(
        0.5, [keep] { static_cast<ScreenStreamCaptureRecorder *>(keep.get())->finishWriting(); });
}

void ScreenStreamCaptureRecorder::prepareFinishGate(Screencast::FinishResponse response,
                                                    const QString &destination,
                                                    const std::optional<RecorderError> &error)
{
    std::lock_guard lock(m_finishGateLock);
    m_writerFinished = false;
    m_lastChunkDelivered = false;
    m_didFireOnFinish = false;
    m_pendingFinishResponse = response;
    m_pendingFinishDestinationURL = destination;
    m_pendingFinishError = error;
    if (m_finishFallbackWorkItem) {
        m_finishFallbackWorkItem->cancel();
        m_finishFallbackWorkItem.reset();
    }
}

void ScreenStreamCaptureRecorder::finishWriting()
{
    if (m_captureState == CaptureState::end) {
        out(QStringLiteral("Finish requested after capture already ended"));
        {
            std::lock_guard lock(m_finishGateLock);
            m_requiresLastChunkForFinish = false;
        }
        writerDidFinish();
        return;
    }
    m_frameRepeater->stop();
    if (m_stream) {
        m_stream->stop();
    }
    if (m_silentSource) {
        m_silentSource->stop();
    }
    if (m_systemAudio) {
        m_systemAudio->stop();
    }
    const bool paused = m_captureState == CaptureState::pause;
    if (m_usesMicrophone) {
        // The microphone's sound delivered so far reaches the mix. Only the handler goes: the
        // capture keeps running for the level meter until the controller's clean-up stops it.
        MicrophoneCaptureService::shared().queue()->sync([] {});
        MicrophoneCaptureService::shared().clearSampleBufferHandler();
    }
    if (m_audioMixer) {
        // The mix may still wait for a source that is late with its sound: what the sources
        // delivered is mixed now, ahead of the writer's end.
        m_audioSampleBufferQueue->sync([] {});
        m_audioMixer->flush();
        m_audioSampleBufferQueue->sync([] {});
    }
    setCaptureState(CaptureState::end);
    // The frames grabbed before the stop that still wait go to the writer ahead of its end.
    m_videoSampleBufferQueue->sync([this] { handOnWaitingFrames(true); });
    m_audioSampleBufferQueue->sync([] {});
    // The last frame stands until the stop, on the take's timeline. A take stopped while it is
    // paused (or resumed with no frame since) ends with its last frame's own period.
    const int64_t stoppedAt = m_lastSampleTime;
    const int64_t end = paused || m_isResume || stoppedAt == 0 ? m_lastAdjPTS.load()
                                                               : stoppedAt - m_timeOffset.load();
    Logger::log(QStringLiteral("Last Adjust Time: %1")
                    .arg(static_cast<double>(m_lastAdjPTS - m_firstSampleTime) / kNanos),
                LogType::Recording);
    Logger::log(QStringLiteral("Inputs marked as finished"), LogType::Recording);
    Logger::log(QStringLiteral("Finishing Writing"), LogType::Recording);
    std::shared_ptr<ContentRecorder> keep = shared_from_this();
    // The writer's last segments are still on the segment queue: the ending waits behind them.
    m_writer->finishWriting(end, [keep, queue = m_segmentGenerationQueue] {
        queue->async([keep] {
            static_cast<ScreenStreamCaptureRecorder *>(keep.get())->writerFinishedWriting();
        });
    });
}

// On the writer thread: the encoder or the muxer refused in the middle of the take. The take
// ends here with the segments written before; the controller saves them and says why.
void ScreenStreamCaptureRecorder::writerDidFail(const QString &error)
{
    Logger::log(QStringLiteral("The writer failed: ") + error, LogType::Recording);
    {
        std::lock_guard lock(m_finishGateLock);
        m_requiresLastChunkForFinish = false;
    }
    if (!m_isFinishing) {
        m_failureTold = true;
        streamDidStop({qv::CaptureError::Kind::streamFailed, writeFailureText(error)});
    }
}

void ScreenStreamCaptureRecorder::writerFinishedWriting()
{
    Logger::log(QStringLiteral("Writing finished"), LogType::Recording);
    // A writer that failed after media segments were written ends the take with them.
    const bool completed = m_writer->status() == qv::Fmp4Writer::Status::completed
        || (m_segmentIndex >= 2 && m_pipelineReady);
    finishSegmentStream(completed);
    if (m_writer->status() != qv::Fmp4Writer::Status::completed) {
        std::lock_guard lock(m_finishGateLock);
        m_requiresLastChunkForFinish = false;
    }
    if (!completed) {
        std::lock_guard lock(m_finishGateLock);
        m_requiresLastChunkForFinish = false;
        // A saved take whose writer never started (no frame came before the stop) is too
        // short; one whose writer failed is an error. Either is reported instead of a finish.
        if (m_pendingFinishResponse == Screencast::FinishResponse::save) {
            m_finishFailure = m_firstSampleTime == 0
                ? RecorderError::from(VideoRecorderError::recordingTooShort)
                : RecorderError{m_writer->errorText(), std::nullopt};
        }
    }
    writerDidFinish();
}

void ScreenStreamCaptureRecorder::finishSegmentStream(bool writerCompleted)
{
    if (!writerCompleted || !m_pipelineReady) {
        Logger::log(QStringLiteral("Error: ") + m_writer->errorText(), LogType::Verbose);
        if (m_firstSampleTime == 0) {
            // Nothing was recorded: no empty folder is left behind.
            QDir(m_destination).removeRecursively();
        }
        return;
    }
    const QString index = m_outputDirectoryVideoPath + QLatin1Char('/') + m_config.indexFileName;
    out(QStringLiteral("writing index file to ") + m_config.indexFileName);
    // Each playlist is whole on disk or not there at all; a failure ends the take with an error.
    QString why;
    if (!qv::writeFileAtomically(index, hls::finalPlaylistText(m_indexState).toUtf8(), &why)
        || !qv::writeFileAtomically(m_config.outputDirectoryPath + QStringLiteral("/master.m3u8"),
                                    hls::masterPlaylistText().toUtf8(), &why)) {
        Logger::log(QStringLiteral("The recording's playlist could not be written: ") + why,
                    LogType::Recording);
        std::lock_guard lock(m_finishGateLock);
        if (!m_finishProblem) {
            m_finishProblem = QStringLiteral("The recording\u2019s playlist could not be written (")
                + why
                + QStringLiteral("). Its segments are saved; free some disk space before the "
                                 "next recording.");
        }
        return;
    }
    out(QStringLiteral("Finished writing segment data"));
}

void ScreenStreamCaptureRecorder::writerDidFinish()
{
    bool requiresLast = false;
    bool delivered = false;
    {
        std::lock_guard lock(m_finishGateLock);
        m_writerFinished = true;
        requiresLast = m_requiresLastChunkForFinish;
        delivered = m_lastChunkDelivered;
    }
    Logger::log(QStringLiteral("[StreamUpload] recorder writer finished \u2014 checking finish "
                               "gate requiresLastChunk=")
                    + boolText(requiresLast) + QStringLiteral(" lastChunkDelivered=")
                    + boolText(delivered),
                LogType::Recording);
    scheduleFinishFallback();
    checkFinishGate(QStringLiteral("writerFinished"));
}

void ScreenStreamCaptureRecorder::scheduleFinishFallback()
{
    {
        std::lock_guard lock(m_finishGateLock);
        if (!m_requiresLastChunkForFinish) {
            return;
        }
        if (m_finishFallbackWorkItem) {
            m_finishFallbackWorkItem->cancel();
        }
    }
    std::weak_ptr<ContentRecorder> weak = weak_from_this();
    auto item
        = std::make_shared<qv::DispatchWorkItem>(qv::DispatchQueue::main().asyncAfter(3.0, [weak] {
              if (auto self = weak.lock()) {
                  static_cast<ScreenStreamCaptureRecorder *>(self.get())->finishFallbackFired();
              }
          }));
    std::lock_guard lock(m_finishGateLock);
    m_finishFallbackWorkItem = item;
}

void ScreenStreamCaptureRecorder::finishFallbackFired()
{
    {
        std::unique_lock lock(m_finishGateLock);
        if (m_didFireOnFinish) {
            return;
        }
        if (m_lastChunkDelivered) {
            lock.unlock();
            checkFinishGate(QStringLiteral("fallback-already-delivered"));
            return;
        }
        m_requiresLastChunkForFinish = false;
    }
    Logger::log(QStringLiteral("[StreamUpload] recorder finish FALLBACK \u2014 writer done but "
                               "last chunk not delivered within timeout; firing onFinish anyway"),
                LogType::Recording);
    checkFinishGate(QStringLiteral("fallbackTimeout"));
}

void ScreenStreamCaptureRecorder::markLastChunkDelivered(int64_t index)
{
    {
        std::lock_guard lock(m_finishGateLock);
        m_lastChunkDelivered = true;
    }
    Logger::log(QStringLiteral("[StreamUpload] recorder last chunk delivered index=%1 \u2014 "
                               "checking finish gate")
                    .arg(index),
                LogType::Recording);
    checkFinishGate(QStringLiteral("lastChunkDelivered"));
}

void ScreenStreamCaptureRecorder::checkFinishGate(const QString &reason)
{
    Screencast::FinishResponse response{};
    QString destination;
    std::optional<RecorderError> error;
    std::optional<RecorderError> failure;
    bool delivered = false;
    bool requiresLast = false;
    {
        std::lock_guard lock(m_finishGateLock);
        if (m_didFireOnFinish) {
            return;
        }
        const bool ready
            = m_writerFinished && (!m_requiresLastChunkForFinish || m_lastChunkDelivered);
        if (!ready) {
            Logger::log(QStringLiteral("[StreamUpload] recorder finish gate waiting reason=")
                            + reason + QStringLiteral(" writerFinished=")
                            + boolText(m_writerFinished) + QStringLiteral(" lastChunkDelivered=")
                            + boolText(m_lastChunkDelivered) + QStringLiteral(" requiresLastChunk=")
                            + boolText(m_requiresLastChunkForFinish),
                        LogType::Recording);
            return;
        }
        if (!m_pendingFinishResponse || !m_pendingFinishDestinationURL) {
            Logger::log(QStringLiteral("[StreamUpload] recorder finish gate ready but pending "
                                       "finish context missing reason=")
                            + reason,
                        LogType::Recording);
            return;
        }
        m_didFireOnFinish = true;
        if (m_finishFallbackWorkItem) {
            m_finishFallbackWorkItem->cancel();
            m_finishFallbackWorkItem.reset();
        }
        response = *m_pendingFinishResponse;
        destination = *m_pendingFinishDestinationURL;
        error = m_pendingFinishError;
        // Told once: a take the disk or the writer already stopped was announced then.
        if (!error && m_finishProblem && !m_failureTold
            && response == Screencast::FinishResponse::save) {
            error = RecorderError{*m_finishProblem, std::nullopt};
        }
        failure = m_finishFailure;
        delivered = m_lastChunkDelivered;
        requiresLast = m_requiresLastChunkForFinish;
    }
    Logger::log(QStringLiteral("[StreamUpload] recorder firing onFinish reason=") + reason
                    + QStringLiteral(" response=") + Screencast::finishResponseName(response)
                    + QStringLiteral(" lastChunkDelivered=") + boolText(delivered)
                    + QStringLiteral(" requiresLastChunk=") + boolText(requiresLast),
                LogType::Recording);
    std::weak_ptr<ContentRecorder> weak = weak_from_this();
    qv::DispatchQueue::main().async([weak, response, destination, error, failure] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        static_cast<ScreenStreamCaptureRecorder *>(self.get())->cleanUp();
        if (failure) {
            if (self->onError) {
                self->onError(*failure);
            }
        } else if (self->onFinish) {
            self->onFinish(response, destination, error);
        }
    });
}

void ScreenStreamCaptureRecorder::cleanUp()
{
    m_stream.reset();
    Logger::log(QStringLiteral("Cleanup Screencapture recorder"), LogType::Recording);
}
