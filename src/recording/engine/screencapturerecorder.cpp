#include "recording/engine/screencapturerecorder.h"

#include "core/log.h"
#include "platform/audio/audiobuffer.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/media/audioconverter.h"
#include "platform/media/fmp4writer.h"
#include "recording/engine/microphonecaptureservice.h"
#include "recording/engine/screenstreamcapturerecorder.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr int kOutputSampleRate = 44100;

} // namespace

QSize ScreenCaptureRecorder::evenCaptureSize(double width, double height, double maxWidth,
                                             double maxHeight, double scale)
{
    double w = width * scale;
    double h = height * scale;
    const double r = std::max(w / maxWidth, h / maxHeight);
    if (r > 1) {
        w /= r;
        h /= r;
    }
    auto even = [](double side) {
        const auto n = static_cast<int>(side);
        return n < 3 ? 2 : n - n % 2;
    };
    return {even(w), even(h)};
}

ScreenCaptureRecorder::ScreenCaptureRecorder(const QString &destination,
                                             std::optional<ContentVideoSettings> videoSettings,
                                             std::optional<ContentAudioSettings> audioSettings)
    : ContentRecorder(destination, videoSettings, std::move(audioSettings))
    , m_queue(qv::DispatchQueue::serial(
          QStringLiteral("com.quorvella.Quorvella.SampleBufferQueue.Video")))
{ }

std::shared_ptr<ScreenCaptureRecorder>
ScreenCaptureRecorder::create(const QString &destination,
                              std::optional<ContentVideoSettings> videoSettings,
                              std::optional<ContentAudioSettings> audioSettings, Seams seams)
{
    std::shared_ptr<ScreenCaptureRecorder> r(
        new ScreenCaptureRecorder(destination, videoSettings, std::move(audioSettings)));
    r->m_seams = std::move(seams);
    if (!r->m_videoSettings) {
        throw RecordingError(
            QStringLiteral("Streams Video Input Failed: Video settings can not be null"));
    }
    const ContentVideoSettings &video = *r->m_videoSettings;
    const double scale = r->m_scalingFactor;
    r->m_encodedSize = evenCaptureSize(video.rect.width(), video.rect.height(), video.maxWidth,
                                       video.maxHeight, scale);
    const int fps = static_cast<int>(std::clamp<int64_t>(video.framesPerSecond, 1, 240));
    r->m_hasMicrophone = r->m_audioSettings && r->m_audioSettings->audioDevice.has_value();
    r->m_channels = r->m_audioSettings && r->m_audioSettings->mono ? 1 : 2;
    if (r->m_audioSettings && r->m_audioSettings->systemAudio) {
        // Only the microphone reaches this recorder's file.
        Logger::log(QStringLiteral("System audio is not recorded into a single file"),
                    LogType::Recording);
    }

    // An earlier file at the destination would be appended to.
    QFile::remove(destination);
    qv::Fmp4WriterSettings s;
    s.width = r->m_encodedSize.width();
    s.height = r->m_encodedSize.height();
    s.framesPerSecond = fps;
    s.averageBitRate = qv::Fmp4Writer::averageBitRate(fps, s.width, s.height);
    s.keyFrameInterval = 2 * fps;
    s.segmentDuration = 1000000; // one file: nothing is cut before the end
    s.preset = r->m_seams.preset.isEmpty() ? ScreenStreamCaptureRecorder::defaultPreset()
                                           : r->m_seams.preset;
    if (r->m_seams.videoQueueDepth > 0) {
        s.videoQueueDepth = r->m_seams.videoQueueDepth;
    }
    s.hasAudio = r->m_hasMicrophone;
    s.audioSampleRate = kOutputSampleRate;
    s.audioChannels = r->m_channels;
    s.audioBitRate = 64000;
    std::weak_ptr<ScreenCaptureRecorder> weak = r;
    r->m_writer = std::make_unique<qv::Fmp4Writer>(
        s,
        [weak, destination](qv::SegmentType, const QByteArray &bytes,
                            const std::optional<qv::SegmentReport> &) {
            QFile out(destination);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Append)
                || out.write(bytes) != bytes.size() || !out.flush()) {
                Logger::log(QStringLiteral("Writing the recording failed: ") + out.errorString(),
                            LogType::Recording);
                if (auto self = weak.lock()) {
                    self->m_writeFailed = true;
                }
            }
        });
    QString why;
    if (!r->m_writer->open(&why)) {
        throw RecordingError(QStringLiteral("Can not create video input"));
    }
    Logger::log(QStringLiteral("Video input added to the writer."), LogType::Recording);

    if (r->m_hasMicrophone) {
        Logger::log(QStringLiteral("Microphone Audio input added to the asset writer."),
                    LogType::Recording);
        if (!r->m_seams.externalMicrophone) {
            MicrophoneCaptureService::shared().startCapture(*r->m_audioSettings->audioDevice);
        }
    }

    qv::CaptureSource::Configuration c;
    c.rect = QRect(static_cast<int>(std::lround(video.rect.x() * scale)),
                   static_cast<int>(std::lround(video.rect.y() * scale)),
                   static_cast<int>(std::lround(video.rect.width() * scale)),
                   static_cast<int>(std::lround(video.rect.height() * scale)));
    c.framesPerSecond = fps;
    c.showCursor = video.showCursor;
    r->m_stream = r->m_seams.makeCaptureSource ? r->m_seams.makeCaptureSource(c)
                                               : qv::createScreenCaptureSource(c);
    if (!r->m_stream) {
        throw RecordingError(QStringLiteral("Can't find display with ID in sharable content"));
    }
    auto queue = r->m_queue;
    if (!r->m_stream->start(
            [weak, queue](const qv::CapturedFramePtr &frame) {
                queue->async([weak, frame] {
                    if (auto self = weak.lock()) {
                        self->processVideoSample(frame);
                    }
                });
            },
            [weak](const qv::CaptureError &error) {
                Logger::log(QStringLiteral("Stream Error:\n\u2022 Description: ")
                                + error.description,
                            LogType::Recording);
                if (auto self = weak.lock(); self && self->onInterrupted) {
                    self->onInterrupted(error.description);
                }
            },
            &why)) {
        Logger::log(QStringLiteral("Error: ") + why, LogType::Recording);
        throw RecordingError(QStringLiteral("Can't find display with ID in sharable content"));
    }
    return r;
}

std::shared_ptr<ScreenCaptureRecorder>
ScreenCaptureRecorder::create(const QString &destination,
                              std::optional<ContentVideoSettings> videoSettings,
                              std::optional<ContentAudioSettings> audioSettings)
{
    return create(destination, videoSettings, std::move(audioSettings), Seams());
}

ScreenCaptureRecorder::~ScreenCaptureRecorder()
{
    if (m_stream) {
        m_stream->stop();
    }
    if (m_hasMicrophone && !m_seams.externalMicrophone) {
        MicrophoneCaptureService::shared().clearSampleBufferHandler();
    }
    // The last reference may go inside one of the queue's own tasks.
    if (!m_queue->isCurrent()) {
        m_queue->sync([] {});
    }
}

void ScreenCaptureRecorder::start()
{
    if (m_hasMicrophone && !m_seams.externalMicrophone) {
        auto &mic = MicrophoneCaptureService::shared();
        mic.waitUntilRunning();
        mic.setSampleBufferHandler(
            [weak = std::weak_ptr<ScreenCaptureRecorder>(
                 std::static_pointer_cast<ScreenCaptureRecorder>(shared_from_this()))](
                const qv::AudioSampleBuffer &buffer) {
                if (auto self = weak.lock()) {
                    self->handleMicrophoneSample(buffer);
                }
            });
    }
    m_queue->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            static_cast<ScreenCaptureRecorder *>(self.get())->beginCapturing();
        }
    });
}

void ScreenCaptureRecorder::waitForSamples()
{
    m_queue->sync([] {});
}

bool ScreenCaptureRecorder::passesGate()
{
    if (m_captureState != CaptureState::capturing) {
        return false;
    }
    if (!m_onStartCalled) {
        m_onStartCalled = true;
        qv::DispatchQueue::main().async([weak = weak_from_this()] {
            if (auto self = weak.lock(); self && self->onStart) {
                self->onStart();
            }
        });
    }
    return true;
}

// The first sample after a resume moves the file's timeline back by the time since the last
// written frame; picture and sound both use the moved timeline. False drops the sample.
bool ScreenCaptureRecorder::applyResume(int64_t capturePts)
{
    if (!m_isResume.exchange(false)) {
        return true;
    }
    if (m_lastAdjPTS <= 0) {
        return false;
    }
    const int64_t p = capturePts - m_timeOffset;
    const int64_t gap = p - (m_firstSampleTime + m_lastAdjPTS);
    if (gap > 0) {
        m_timeOffset += gap;
    }
    return true;
}

void ScreenCaptureRecorder::processVideoSample(const qv::CapturedFramePtr &frame)
{
    // An unchanged screen repeats the last picture, so that a still scene keeps its length.
    if (frame->status == qv::CapturedFrame::Status::complete && frame->pixels) {
        m_lastPicture = frame;
    }
    if (!passesGate() || !m_lastPicture || !applyResume(frame->ptsNanos)) {
        return;
    }
    if (m_firstSampleTime == 0) {
        m_firstSampleTime = frame->ptsNanos;
        m_writer->startWriting(0);
    }
    const int64_t end = frame->ptsNanos - m_timeOffset - m_firstSampleTime;
    if (end < 0 || (m_lastSampleTime != 0 && end >= m_lastSampleTime)) {
        return;
    }
    // Late and repeated frames (after the move of a resume the first one ends where the last
    // written frame ended).
    if (end <= m_lastAdjPTS && m_lastAdjPTS != 0) {
        return;
    }
    if (!m_writer->isReadyForMoreVideo()) {
        return;
    }
    const auto &picture = *m_lastPicture;
    if (m_writer->appendVideo(picture.pixels, picture.width, picture.height, picture.stride, end)) {
        m_lastAdjPTS = std::max<int64_t>(end, 1);
    }
}

void ScreenCaptureRecorder::handleMicrophoneSample(const qv::AudioSampleBuffer &buffer)
{
    m_queue->async([weak = weak_from_this(), buffer] {
        auto owner = weak.lock();
        if (!owner) {
            return;
        }
        auto *self = static_cast<ScreenCaptureRecorder *>(owner.get());
        if (self->m_captureState != CaptureState::capturing || self->m_firstSampleTime == 0
            || !self->m_hasMicrophone || !buffer.data || buffer.frameCount() <= 0) {
            return;
        }
        if (!self->passesGate() || !self->applyResume(buffer.presentationNanos)
            || self->m_lastAdjPTS == 0) {
            return;
        }
        if (!self->m_converter || self->m_converter->inputFormat() != buffer.format()) {
            self->m_converter = qv::AudioConverter::make(
                buffer.format(), qv::AudioFormat::floatFormat(kOutputSampleRate, self->m_channels));
            if (!self->m_converter) {
                return;
            }
        }
        if (!self->m_converter->push(*buffer.data)) {
            return;
        }
        const int frames = self->m_converter->availableFrames();
        if (frames <= 0) {
            return;
        }
        qv::PcmBuffer out(self->m_converter->outputFormat(), frames);
        self->m_converter->pull(out, frames);
        std::vector<int16_t> samples(static_cast<size_t>(frames)
                                     * static_cast<size_t>(self->m_channels));
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<int16_t>(
                std::lround(std::clamp(out.floatPlane(0)[i], -1.0F, 1.0F) * 32767.0F));
        }
        // The same move as the picture's, so that the sound stays in step after a pause.
        const int64_t pts = buffer.presentationNanos - self->m_timeOffset - self->m_firstSampleTime;
        if (pts >= 0 && (self->m_lastSampleTime == 0 || pts < self->m_lastSampleTime)) {
            self->m_writer->appendAudio(samples.data(), frames, self->m_channels, pts);
        }
    });
}

void ScreenCaptureRecorder::stop(Screencast::FinishResponse response,
                                 const std::optional<RecorderError> &error)
{
    Logger::log(QStringLiteral("Stopping recording"), LogType::Recording);
    if (m_hasMicrophone && !m_seams.externalMicrophone) {
        MicrophoneCaptureService::shared().clearSampleBufferHandler();
    }
    // Frames captured from now on stay out of the file.
    const int64_t stoppedAt = qv::monotonicNanos();
    m_clock.reset();
    std::weak_ptr<ContentRecorder> weak = weak_from_this();
    m_queue->async([weak, stoppedAt] {
        if (auto self = weak.lock()) {
            auto *me = static_cast<ScreenCaptureRecorder *>(self.get());
            if (me->m_lastSampleTime == 0) {
                me->m_lastSampleTime
                    = std::max<int64_t>(stoppedAt - me->m_timeOffset - me->m_firstSampleTime, 1);
            }
        }
    });
    // Frames already captured still reach the file before the stream is stopped.
    qv::DispatchQueue::global().asyncAfter(kFinishDelaySeconds, [weak, response, error] {
        if (auto self = weak.lock()) {
            static_cast<ScreenCaptureRecorder *>(self.get())->finishRecording(response, error);
        }
    });
}

void ScreenCaptureRecorder::finishRecording(Screencast::FinishResponse response,
                                            const std::optional<RecorderError> &error)
{
    if (m_finished.exchange(true)) {
        return;
    }
    if (m_stream) {
        m_stream->stop();
    }
    int64_t end = 0;
    m_queue->sync([&] {
        setCaptureState(CaptureState::end);
        end = m_lastAdjPTS;
    });
    Logger::log(QStringLiteral("Last Adjust Time: ") + QString::number(end), LogType::Recording);
    Logger::log(QStringLiteral("Audio Mark as finished"), LogType::Recording);
    if (end == 0) {
        // Nothing was written: the owner learns the end through the error.
        cleanup();
        QFile::remove(m_destination);
        deliverError(RecorderError::from(VideoRecorderError::recordingTooShort));
        return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::weak_ptr<ContentRecorder> weak = weak_from_this();
    // The completion moves to the recorder's queue: the writer's thread must never be the one
    // that lets go of the writer.
    m_writer->finishWriting(end, [weak, queue = m_queue, response, error, t0] {
        queue->async([weak, response, error, t0] {
            auto owner = weak.lock();
            if (!owner) {
                return;
            }
            auto *self = static_cast<ScreenCaptureRecorder *>(owner.get());
            const double took
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            Logger::log(QStringLiteral("finishWriting took ") + QString::number(took)
                            + QStringLiteral(" sec"),
                        LogType::Recording);
            Logger::log(QStringLiteral("Writing finished"), LogType::Recording);
            // A file the writer could not complete is no saved recording.
            const bool written = self->m_writer->status() == qv::Fmp4Writer::Status::completed
                && !self->m_writeFailed && QFileInfo(self->m_destination).isFile()
                && QFileInfo(self->m_destination).size() > 0;
            if (!written) {
                Logger::log(QStringLiteral("The recording could not be written: ")
                                + self->m_writer->errorText(),
                            LogType::Recording);
                self->deliverError(RecorderError{
                    QStringLiteral("The recording could not be saved."), std::nullopt});
            } else {
                self->deliverFinish(response, error);
            }
            self->cleanup();
        });
    });
}

void ScreenCaptureRecorder::deliverFinish(Screencast::FinishResponse response,
                                          const std::optional<RecorderError> &error)
{
    qv::DispatchQueue::main().async([weak = weak_from_this(), response, error] {
        if (auto self = weak.lock(); self && self->onFinish) {
            self->onFinish(response, self->destination(), error);
        }
    });
}

void ScreenCaptureRecorder::deliverError(const RecorderError &error)
{
    qv::DispatchQueue::main().async([weak = weak_from_this(), error] {
        if (auto self = weak.lock(); self && self->onError) {
            self->onError(error);
        }
    });
}

void ScreenCaptureRecorder::cleanup()
{
    Logger::log(QStringLiteral("Cleanup Screencapture recorder"), LogType::Recording);
}
