// The streamed take's video queue: the capture's frames taken in on it, those that wait for the
// writer in grab order (WriterFrameQueue), the frame repeater's copies, the timeline after a
// pause, and the capture's own end.

#include "recording/engine/screenstreamcapturerecorder.h"
#include "recording/engine/screenstreamshared.h"

using namespace screenstream; // NOLINT(google-build-using-namespace)

void ScreenStreamCaptureRecorder::startCapture()
{
    // The handlers run on the capture's thread and hold no reference to the recorder there: the
    // last one let go on that thread would end the recorder, and with it the capture, from
    // inside the capture. The recorder is taken on its video queue instead.
    std::weak_ptr<ScreenStreamCaptureRecorder> weak
        = std::static_pointer_cast<ScreenStreamCaptureRecorder>(shared_from_this());
    auto queue = m_videoSampleBufferQueue;
    auto pending = m_pendingVideoSamples;
    QString why;
    auto frames = [weak, queue, pending](const qv::CapturedFramePtr &frame) {
        if (weak.expired()) {
            return;
        }
        // The stream keeps at most four frames queued; a busier queue drops visibly.
        if (pending->load() >= 4) {
            queue->async([weak] {
                if (auto s = weak.lock()) {
                    s->recordFrameWarning(true);
                }
            });
            return;
        }
        pending->fetch_add(1);
        queue->async([weak, pending, frame] {
            pending->fetch_sub(1);
            if (auto s = weak.lock()) {
                s->streamOutput(frame);
            }
        });
    };
    auto errors = [weak, queue](const qv::CaptureError &error) {
        queue->async([weak, error] {
            if (auto self = weak.lock()) {
                self->streamDidStop(error);
            }
        });
    };
    if (auto *early = dynamic_cast<GrabbingEarly *>(m_stream.get())) {
        // What the capture grabbed since the take began goes to the video queue in one go,
        // ahead of what it grabs next (the queue's limit is for a writer falling behind).
        early->handOver(std::move(frames), std::move(errors), [weak, queue](EarlyFrames waiting) {
            auto shared = std::make_shared<EarlyFrames>(std::move(waiting));
            queue->async([weak, shared] {
                auto s = weak.lock();
                if (s && !s->m_framesBeforeWriter.takeGrabbedEarly(std::move(*shared))) {
                    // Queued ahead of every later frame, so this does not happen.
                    Logger::log(QStringLiteral("The frames grabbed early came behind later "
                                               "ones and were let go"),
                                LogType::Recording);
                }
            });
        });
        return;
    }
    const bool started = m_stream->start(std::move(frames), std::move(errors), &why);
    if (!started) {
        // Nobody listens to the recorder yet: the set-up fails with the reason instead.
        Logger::log(QStringLiteral("Error: the screen capture could not start: ") + why,
                    LogType::Recording);
        m_stream.reset();
        throw RecordingError(QStringLiteral("The screen cannot be recorded: ") + why);
    }
}

void ScreenStreamCaptureRecorder::writerOpened()
{
    m_writerOpen = true;
    m_framesBeforeWriter.keepWhatFits();
    if (m_captureState != CaptureState::end) {
        handOnWaitingFrames(m_captureState == CaptureState::pause);
    }
}

bool ScreenStreamCaptureRecorder::writerTakesVideo() const
{
    return m_handingOnAll || m_writer->isReadyForMoreVideo();
}

void ScreenStreamCaptureRecorder::handOnWaitingFrames(bool all)
{
    if (!m_writerOpen) {
        return;
    }
    m_handingOnWaiting = true;
    m_handingOnAll = all;
    // The first frame starts the writer; the others go as the writer has room for them.
    while (!m_framesBeforeWriter.empty() && (all || m_firstSampleTime == 0 || writerTakesVideo())) {
        writeVideoSample(m_framesBeforeWriter.takeFirst().frame);
    }
    m_handingOnWaiting = false;
    m_handingOnAll = false;
}

void ScreenStreamCaptureRecorder::streamOutput(const qv::CapturedFramePtr &frame)
{
    if (m_captureState == CaptureState::pause) {
        // What was grabbed before the pause is written before the timeline moves on.
        handOnWaitingFrames(true);
        m_frameRepeater->isPaused = true;
        return;
    }
    if (m_captureState == CaptureState::end) {
        return;
    }
    m_flushed = false;
    if (!frame) {
        return;
    }
    if (m_isResume.exchange(false)) {
        prepareTimelineAfterResume(frame->ptsNanos);
    }
    processVideoSample(frame);
}

void ScreenStreamCaptureRecorder::processVideoSample(const qv::CapturedFramePtr &frame)
{
    if (m_firstSampleTime == 0 && m_seams.clock && m_seams.clock->isBeforeStart(frame->ptsNanos)) {
        return; // grabbed before the take begins
    }
    if (!m_writerOpen || !m_framesBeforeWriter.empty()) {
        // The encoder is still being opened, nobody listens yet, or the writer has not yet
        // taken what waited meanwhile: the frame waits with its grab time behind the others.
        const int letGo = m_framesBeforeWriter.add(frame);
        for (int i = 0; i < letGo; ++i) {
            recordFrameWarning(true);
        }
        handOnWaitingFrames(false);
        return;
    }
    writeVideoSample(frame);
}

void ScreenStreamCaptureRecorder::writeVideoSample(const qv::CapturedFramePtr &frame)
{
    const bool picture
        = frame->status == qv::CapturedFrame::Status::complete && frame->pixels != nullptr;
    if (frame->status == qv::CapturedFrame::Status::idle && m_firstSampleTime != 0) {
        // The screen did not change over this tick: the last picture is written again at the
        // tick's time, so the video keeps its full frame rate (the encoder codes the copy as
        // skipped blocks).
        if (writerTakesVideo()) {
            m_frameRepeater->repeatAt(frame->ptsNanos);
        }
        return;
    }
    if (!picture) {
        recordFrameWarning(false);
        return;
    }
    if (m_firstSampleTime == 0) {
        // The file starts at the first complete frame that the stop still admits, shown from
        // the take's beginning (the writer shows its first picture from the file's start).
        const int64_t from = shownFrom(beganAt(), frame->ptsNanos);
        if (!passesStopGate(frame->ptsNanos) || !m_writer->startWriting(from)) {
            if (!m_writer->errorText().isEmpty()) {
                Logger::log(m_writer->errorText(), LogType::Error);
            }
            Logger::log(QStringLiteral("WARNING: Couldn't start writing to AVAssetWriter"),
                        LogType::Verbose);
            return;
        }
        m_frameRepeater->start();
        Logger::log(QStringLiteral("Session started at %1, %2 ms before its first picture")
                        .arg(from)
                        .arg(static_cast<double>(frame->ptsNanos - from) / 1e6),
                    LogType::Verbose);
        m_firstSampleTime = from;
    }
    if (writerTakesVideo()) {
        m_frameRepeater->appendRealFrame(frame);
    } else {
        m_frameRepeater->noteRealFrame(frame);
        recordFrameWarning(true);
    }
}

bool ScreenStreamCaptureRecorder::passesStopGate(int64_t capturePts) const
{
    const int64_t cut = m_lastSampleTime;
    return cut == 0 || capturePts <= cut;
}

bool ScreenStreamCaptureRecorder::appendVideoFrame(const qv::CapturedFramePtr &frame)
{
    if (m_isResume) {
        return false;
    }
    const int64_t offset = m_timeOffset;
    const int64_t t = frame->ptsNanos - offset;
    // The stop cut is the moment of the stop on the capture clock, so a frame grabbed before
    // the stop but still queued is written and nothing grabbed after it is.
    if (t < 0 || !passesStopGate(frame->ptsNanos)) {
        Logger::log(QStringLiteral("WARNING: Skip this video frame. sampleTime: %1)")
                        .arg(boolText(passesStopGate(frame->ptsNanos))),
                    LogType::Recording);
        return false;
    }
    if (m_frameQueue.containsAtOrAfter(t)) {
        Logger::log(QStringLiteral("WARNING: Skip this frame. got pts greater than required"),
                    LogType::Recording);
        return false;
    }
    const int64_t last = m_lastAdjPTS;
    if (last > 0 && t <= last) {
        Logger::log(QStringLiteral("WARNING: Skip this frame. pts <= lastAdjPTS after resume "
                                   "rebase"),
                    LogType::Recording);
        return false;
    }
    // A copy the repeater makes waits behind the frames that still wait for the writer.
    if (!writerTakesVideo() || !m_framesBeforeWriter.mayRepeat(m_handingOnWaiting)) {
        return false;
    }
    if (!m_writer->appendVideo(frame->pixels, frame->width, frame->height, frame->stride, t)) {
        out(QStringLiteral("Video append failed: ") + m_writer->errorText());
        return false;
    }
    m_frameQueue.append(t);
    m_lastAdjPTS = t;
    m_framesWritten.fetch_add(1);
    // The take has begun once its first frame is with the writer, not when the capture first
    // answered: the bar's clock counts what is recorded.
    if (!m_onStartCalled.exchange(true)) {
        std::weak_ptr<ContentRecorder> weak = weak_from_this();
        qv::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock(); self && self->onStart) {
                self->onStart();
            }
        });
    }
    return true;
}

void ScreenStreamCaptureRecorder::prepareTimelineAfterResume(int64_t pts)
{
    const int64_t last = m_lastAdjPTS;
    if (last > 0) {
        const int64_t offset = m_timeOffset;
        const int64_t current = pts - offset;
        int64_t gap = current - last;
        if (gap > kResumeTick) {
            gap -= kResumeTick;
        } else if (gap < 0) {
            gap = 0;
        }
        m_timeOffset = offset + gap;
        m_frameQueue.clear();
        m_audioMixFrameQueue.clear();
        const int64_t r = last + m_timeOffset;
        if (r > 0) {
            m_frameRepeater->rebaseTimeline(r);
        }
        m_frameRepeater->isPaused = false;
        Logger::log(QStringLiteral("Resume timeline rebased timeOffset=%1s lastAdjPTS=%2s")
                        .arg(static_cast<double>(m_timeOffset) / kNanos)
                        .arg(static_cast<double>(last) / kNanos),
                    LogType::Recording);
        return;
    }
    m_frameQueue.clear();
    m_audioMixFrameQueue.clear();
    m_frameRepeater->isPaused = false;
    Logger::log(QStringLiteral("Resume without valid lastAdjPTS \u2014 cleared frame queues"),
                LogType::Recording);
}

void ScreenStreamCaptureRecorder::recordFrameWarning(bool notReady)
{
    const int64_t now = TakeClock::now();
    if (m_warningWindowStartedAt == 0) {
        m_warningWindowStartedAt = now;
    }
    if (notReady) {
        ++m_notReadyWarningCount;
        m_framesNotReady.fetch_add(1);
    } else {
        ++m_nonCompleteWarningCount;
    }
    if (now - m_warningWindowStartedAt >= 5 * kNanos) {
        if (m_nonCompleteWarningCount > 0) {
            Logger::log(QStringLiteral("WARNING: non-complete frames in last 5s: %1")
                            .arg(m_nonCompleteWarningCount),
                        LogType::Recording);
        }
        if (m_notReadyWarningCount > 0) {
            Logger::log(QStringLiteral("WARNING: video input not ready frames in last 5s: %1")
                            .arg(m_notReadyWarningCount),
                        LogType::Recording);
        }
        m_warningWindowStartedAt = now;
        m_nonCompleteWarningCount = 0;
        m_notReadyWarningCount = 0;
    }
}

void ScreenStreamCaptureRecorder::streamDidStop(const qv::CaptureError &error)
{
    Logger::log(QStringLiteral("Stream error: ") + error.description, LogType::Recording);
    qv::CrashReporter::captureMessage(error.description);
    // The recorder keeps its writer open; ending the take is the controller's (a stop).
    if (onInterrupted) {
        onInterrupted(error.description);
    }
}

void ScreenStreamCaptureRecorder::outputVideoEffectDidStart()
{
    std::shared_ptr<ContentRecorder> keep = shared_from_this();
    qv::DispatchQueue::main().async([keep] {
        if (keep->onToggleCamWindow) {
            keep->onToggleCamWindow(true);
        }
    });
    out(QStringLiteral("[Presenter Overlay ON]"));
}

void ScreenStreamCaptureRecorder::outputVideoEffectDidStop()
{
    out(QStringLiteral("[Presenter Overlay OFF]"));
    std::weak_ptr<ContentRecorder> weak = weak_from_this();
    qv::DispatchQueue::main().async([weak] {
        auto self = weak.lock();
        if (self && static_cast<ScreenStreamCaptureRecorder *>(self.get())->m_stream
            && self->onToggleCamWindow) {
            self->onToggleCamWindow(false);
        }
    });
}
