#include "recording/engine/screencapturerecorder.h"

#include "core/log.h"
#include "platform/audio/audiobuffer.h"
#include "platform/audio/soundserver.h"
#include "platform/crash/crashreporter.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/atomicfile.h"
#include "platform/media/audioconverter.h"
#include "platform/media/audiotrackmix.h"
#include "platform/media/fmp4writer.h"
#include "recording/engine/microphonecaptureservice.h"
#include "recording/engine/preparedscreenstream.h"
#include "recording/engine/screenstreamcapturerecorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

constexpr int kOutputSampleRate = 44100;
constexpr int kFragmentSeconds = 4;

// What the codes of the capture's own stream errors (streamError()) mean.
QString streamErrorMeaning(int64_t code)
{
    switch (code) {
    case ScreenCaptureRecorder::kStreamStoppedBySystem:
        return QStringLiteral("stoppedBySystem \u2013 the display or the desktop's screen "
                              "sharing went away.");
    case ScreenCaptureRecorder::kStreamConnectionInvalid:
        return QStringLiteral("connectionInvalid \u2013 capture internal connection failure.");
    default:
        return QStringLiteral("unknown capture error.");
    }
}

// Appends one fragment and syncs it, so that the file only ever grows by whole fragments: a
// fragment that does not fit is cut off again.
bool appendFragment(const QString &path, const QByteArray &bytes, QString *error)
{
    // A take is this user's alone until it is uploaded.
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *error = out.errorString();
        return false;
    }
    const qint64 before = out.size();
    if (out.write(bytes) != bytes.size() || !out.flush() || ::fsync(out.handle()) != 0) {
        *error = out.errorString();
        if (error->isEmpty()) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
        }
        out.resize(before);
        return false;
    }
    // The file's name is synced with its first bytes: the take outlasts a power cut from its
    // first fragment on.
    if (before == 0 && !qv::syncParentFolder(path, error)) {
        out.resize(before);
        return false;
    }
    return true;
}

} // namespace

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
                              std::optional<ContentAudioSettings> audioSettings, Seams seams,
                              const std::shared_ptr<PreparedScreenStream> &prepared)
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
    r->m_encodedSize = evenEncodedSize(video.rect.width(), video.rect.height(), scale,
                                       video.maxWidth, video.maxHeight);
    const int fps = static_cast<int>(std::clamp<int64_t>(video.framesPerSecond, 1, 240));
    r->m_hasMicrophone = r->m_audioSettings && r->m_audioSettings->audioDevice.has_value();
    r->m_hasSystemAudio = r->m_audioSettings && r->m_audioSettings->systemAudio;
    r->m_microphoneTrack = r->m_hasSystemAudio ? 1 : 0;
    r->m_channels = r->m_audioSettings && r->m_audioSettings->mono ? 1 : 2;

    // The capture grabs from here on, or went on grabbing since the take began: opening the
    // encoder costs a tenth of a second or more, which the take's first frame does not wait for.
    const int queueDepth = r->m_seams.videoQueueDepth > 0
        ? r->m_seams.videoQueueDepth
        : qv::Fmp4WriterSettings().videoQueueDepth;
    qv::CaptureSource::Configuration &c = r->m_captureConfig;
    c.rect = QRect(static_cast<int>(std::lround(video.rect.x() * scale)),
                   static_cast<int>(std::lround(video.rect.y() * scale)),
                   static_cast<int>(std::lround(video.rect.width() * scale)),
                   static_cast<int>(std::lround(video.rect.height() * scale)));
    c.framesPerSecond = fps;
    c.showCursor = video.showCursor;
    c.leaveOut = windowTitlesLeftOutOfRecordings();
    c.notice = [](const QString &text) { Logger::log(text, LogType::Recording); };
    c.framesHeld = queueDepth;
    // The frames grabbed until the writer takes them wait: the first few as grabbed, the
    // others copied at the encoded size.
    r->m_framesBeforeWriter = EarlyFrames(queueDepth, r->m_encodedSize);
    std::unique_ptr<qv::CaptureSource> made;
    if (prepared && prepared->source && servesCapture(prepared->capture, c)) {
        made = std::move(prepared->source);
        Logger::log(QStringLiteral("Screen capture made beforehand"), LogType::Recording);
    }
    QString why;
    if (!r->startStream(&why, std::move(made))) {
        Logger::log(QStringLiteral("Error: ") + why, LogType::Recording);
        throw RecordingError(QStringLiteral("Can't find display with ID in sharable content"));
    }
    // An earlier file at the destination would be appended to.
    QFile::remove(destination);
    qv::Fmp4WriterSettings s;
    s.width = r->m_encodedSize.width();
    s.height = r->m_encodedSize.height();
    s.framesPerSecond = fps;
    s.averageBitRate = qv::Fmp4Writer::averageBitRate(fps, s.width, s.height);
    s.keyFrameInterval = 2 * fps;
    // Fragments reach the file every few seconds, so the take never waits in memory and what
    // was written survives a crash (the next launch keeps a killed take's whole fragments).
    s.segmentDuration = kFragmentSeconds;
    s.preset = r->m_seams.preset.isEmpty() ? ScreenStreamCaptureRecorder::defaultPreset()
                                           : r->m_seams.preset;
    s.videoQueueDepth = queueDepth;
    s.hasAudio = r->m_hasMicrophone || r->m_hasSystemAudio;
    s.audioTracks = (r->m_hasSystemAudio ? 1 : 0) + (r->m_hasMicrophone ? 1 : 0);
    s.audioSampleRate = kOutputSampleRate;
    s.audioChannels = r->m_channels;
    s.audioBitRate = 64000;
    std::weak_ptr<ScreenCaptureRecorder> weak = r;
    r->m_writer = std::make_unique<qv::Fmp4Writer>(
        s,
        [weak, destination](qv::SegmentType, const QByteArray &bytes,
                            const std::optional<qv::SegmentReport> &) {
            auto self = weak.lock();
            if (!self || self->m_writeFailed) {
                return;
            }
            QString error;
            if (!appendFragment(destination, bytes, &error)) {
                Logger::log(QStringLiteral("Writing the recording failed: ") + error,
                            LogType::Recording);
                self->m_writeFailed = true;
                // The take ends with what the file holds; the owner saves it and says why.
                if (self->onInterrupted) {
                    self->onInterrupted(
                        QString::fromUtf8(ScreenStreamCaptureRecorder::kLowDiskText));
                }
            }
        });
    r->m_writer->setFailureHandler([weak](const QString &error) {
        auto self = weak.lock();
        if (self && !self->m_finished && self->onInterrupted) {
            self->onInterrupted(ScreenStreamCaptureRecorder::writeFailureText(error));
        }
    });
    if (!r->m_writer->open(&why)) {
        throw RecordingError(QStringLiteral("Can not create video input: ") + why);
    }
    Logger::log(QStringLiteral("Video input added to the writer."), LogType::Recording);

    if (r->m_hasSystemAudio) {
        Logger::log(QStringLiteral("System Audio input added to the writer."), LogType::Recording);
        if (!r->m_seams.externalSystemAudio) {
            auto server = qv::SoundServer::shared();
            qv::AudioCaptureStream::Options options;
            options.source = server ? server->defaultSinkMonitor() : QString();
            options.sampleRate = kOutputSampleRate;
            options.channels = r->m_channels;
            options.name = QStringLiteral("Quorvella system audio");
            if (options.source.isEmpty()) {
                throw RecordingError(QStringLiteral("Can not create system audio input"));
            }
            auto queue = r->m_queue;
            r->m_systemAudio = std::make_unique<qv::AudioCaptureStream>(
                options,
                [weak](const qv::AudioSampleBuffer &buffer) {
                    if (auto self = weak.lock()) {
                        self->handleSystemAudioSample(buffer);
                    }
                },
                [](const QString &reason) {
                    Logger::log(QStringLiteral("System audio capture ended: ") + reason,
                                LogType::Recording);
                });
            if (!r->m_systemAudio->start(&why)
                || !r->m_systemAudio->waitUntilRunning(MicrophoneCaptureService::kStartTimeoutMs,
                                                       &why)) {
                r->m_systemAudio.reset();
                throw RecordingError(QStringLiteral("Can not create system audio input: ") + why);
            }
        }
    }

    if (r->m_hasMicrophone) {
        Logger::log(QStringLiteral("Microphone Audio input added to the asset writer."),
                    LogType::Recording);
        if (!r->m_seams.externalMicrophone) {
            MicrophoneCaptureService::shared().startCapture(*r->m_audioSettings->audioDevice);
        }
    }

    return r;
}

// Builds the capture stream of the recording area and starts it; its frames go through the
// sample path, its errors to streamDidStop.
bool ScreenCaptureRecorder::startStream(QString *why, std::unique_ptr<qv::CaptureSource> made)
{
    auto stream = made              ? std::move(made)
        : m_seams.makeCaptureSource ? m_seams.makeCaptureSource(m_captureConfig)
                                    : qv::createScreenCaptureSource(m_captureConfig);
    if (!stream) {
        *why = QStringLiteral("Can't find display with ID in sharable content");
        return false;
    }
    std::weak_ptr<ScreenCaptureRecorder> weak
        = std::static_pointer_cast<ScreenCaptureRecorder>(shared_from_this());
    auto queue = m_queue;
    if (!stream->start(
            [weak, queue](const qv::CapturedFramePtr &frame) {
                queue->async([weak, frame] {
                    if (auto self = weak.lock()) {
                        self->processVideoSample(frame);
                    }
                });
            },
            // The recorder is taken on its queue, never on the capture's thread: the last
            // reference let go there would end the capture from inside its own handler.
            [weak, queue](const qv::CaptureError &error) {
                queue->async([weak, error] {
                    if (auto self = weak.lock()) {
                        self->streamDidStop(streamError(error));
                    }
                });
            },
            why)) {
        return false;
    }
    std::lock_guard lock(m_streamMutex);
    m_stream = std::move(stream);
    return true;
}

void ScreenCaptureRecorder::stopStream()
{
    std::unique_ptr<qv::CaptureSource> stream;
    {
        std::lock_guard lock(m_streamMutex);
        stream = std::move(m_stream);
    }
    if (stream) {
        stream->stop();
    }
    if (m_systemAudio) {
        m_systemAudio->stop();
    }
}

std::shared_ptr<ScreenCaptureRecorder>
ScreenCaptureRecorder::create(const QString &destination,
                              std::optional<ContentVideoSettings> videoSettings,
                              std::optional<ContentAudioSettings> audioSettings)
{
    return create(destination, videoSettings, std::move(audioSettings), Seams(), nullptr);
}

ScreenCaptureRecorder::~ScreenCaptureRecorder()
{
    stopStream();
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
    // The frames that waited since the capture started are written first, as the writer takes
    // them.
    m_queue->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            auto *me = static_cast<ScreenCaptureRecorder *>(self.get());
            me->beginCapturing();
            me->m_framesBeforeWriter.keepWhatFits();
            me->handOnWaitingFrames(false);
        }
    });
}

int64_t ScreenCaptureRecorder::framesEncoded() const
{
    return m_writer->framesEncoded();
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
        m_restartAttempts = 0;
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
    if (!frame) {
        return;
    }
    if (m_firstSampleTime == 0 && m_seams.clock && m_seams.clock->isBeforeStart(frame->ptsNanos)) {
        return; // grabbed before the take begins
    }
    // Before the gate opens, and while the writer takes what waited meanwhile, the frame waits
    // with its grab time behind the others.
    if (m_captureState == CaptureState::idle || !m_framesBeforeWriter.empty()) {
        m_framesBeforeWriter.add(frame);
        handOnWaitingFrames(false);
        return;
    }
    writeVideoSample(frame);
}

// On m_queue: the frames that waited, in grab order, as far as the writer takes them (`all`:
// every one, as the take ends).
void ScreenCaptureRecorder::handOnWaitingFrames(bool all)
{
    if (m_captureState == CaptureState::idle) {
        return;
    }
    m_handingOnAll = all;
    while (!m_framesBeforeWriter.empty()
           && (all || m_firstSampleTime == 0 || m_writer->isReadyForMoreVideo())) {
        writeVideoSample(m_framesBeforeWriter.takeFirst());
    }
    m_handingOnAll = false;
}

void ScreenCaptureRecorder::writeVideoSample(const qv::CapturedFramePtr &frame)
{
    // An unchanged screen repeats the last picture, so that a still scene keeps its length.
    if (frame->status == qv::CapturedFrame::Status::complete && frame->pixels) {
        m_lastPicture = frame;
    }
    if (!passesGate() || !m_lastPicture || !applyResume(frame->ptsNanos)) {
        return;
    }
    if (m_firstSampleTime == 0) {
        // The file starts when the take began (the writer shows its first picture from there).
        m_firstSampleTime = shownFrom(m_seams.beganAt, frame->ptsNanos);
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
    if (!m_handingOnAll && !m_writer->isReadyForMoreVideo()) {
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
        if (auto owner = weak.lock()) {
            auto *self = static_cast<ScreenCaptureRecorder *>(owner.get());
            if (self->m_hasMicrophone) {
                self->appendSound(buffer, self->m_microphoneTrack, self->m_converter);
            }
        }
    });
}

void ScreenCaptureRecorder::handleSystemAudioSample(const qv::AudioSampleBuffer &buffer)
{
    m_queue->async([weak = weak_from_this(), buffer] {
        if (auto owner = weak.lock()) {
            auto *self = static_cast<ScreenCaptureRecorder *>(owner.get());
            if (self->m_hasSystemAudio) {
                self->appendSound(buffer, 0, self->m_systemConverter);
            }
        }
    });
}

// On m_queue: one block of sound to its track, once the file has its first frame.
void ScreenCaptureRecorder::appendSound(const qv::AudioSampleBuffer &buffer, int track,
                                        std::unique_ptr<qv::AudioConverter> &converter)
{
    if (m_captureState != CaptureState::capturing || m_firstSampleTime == 0 || !buffer.data
        || buffer.frameCount() <= 0) {
        return;
    }
    if (!passesGate() || !applyResume(buffer.presentationNanos) || m_lastAdjPTS == 0) {
        return;
    }
    if (!converter || converter->inputFormat() != buffer.format()) {
        converter = qv::AudioConverter::make(
            buffer.format(), qv::AudioFormat::floatFormat(kOutputSampleRate, m_channels));
        if (!converter) {
            return;
        }
    }
    if (!converter->push(*buffer.data)) {
        return;
    }
    const int frames = converter->availableFrames();
    if (frames <= 0) {
        return;
    }
    qv::PcmBuffer out(converter->outputFormat(), frames);
    converter->pull(out, frames);
    std::vector<int16_t> samples(static_cast<size_t>(frames) * static_cast<size_t>(m_channels));
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(
            std::lround(std::clamp(out.floatPlane(0)[i], -1.0F, 1.0F) * 32767.0F));
    }
    // The same move as the picture's, so that the sound stays in step after a pause.
    const int64_t pts = buffer.presentationNanos - m_timeOffset - m_firstSampleTime;
    if (pts >= 0 && (m_lastSampleTime == 0 || pts < m_lastSampleTime)) {
        m_writer->appendAudio(samples.data(), frames, m_channels, pts, track);
    }
}

void ScreenCaptureRecorder::stop(Screencast::FinishResponse response,
                                 const std::optional<RecorderError> &error)
{
    Logger::log(QStringLiteral("Stopping recording"), LogType::Recording);
    if (m_hasMicrophone && !m_seams.externalMicrophone) {
        MicrophoneCaptureService::shared().clearSampleBufferHandler();
    }
    // Frames captured from the moment the stop was asked on stay out of the file.
    const int64_t stoppedAt = stopMoment();
    m_clock.reset();
    std::weak_ptr<ContentRecorder> weak = weak_from_this();
    m_queue->async([weak, stoppedAt] {
        if (auto self = weak.lock()) {
            auto *me = static_cast<ScreenCaptureRecorder *>(self.get());
            if (me->m_lastSampleTime == 0) {
                me->m_lastSampleTime
                    = std::max<int64_t>(stoppedAt - me->m_timeOffset - me->m_firstSampleTime, 1);
                // A take stopped while it is paused (or resumed with no frame since) is not on
                // the file's timeline at the stop: it ends with its last frame's own period.
                me->m_endsAtStop = me->m_captureState == CaptureState::capturing && !me->m_isResume
                    && me->m_firstSampleTime != 0;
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
    stopStream();
    int64_t end = 0;
    int64_t cut = 0;
    m_queue->sync([&] {
        // What still waited was grabbed before the stop: the writer takes it all now.
        handOnWaitingFrames(true);
        setCaptureState(CaptureState::end);
        end = m_lastAdjPTS;
        cut = m_endsAtStop ? m_lastSampleTime : 0;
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
    // A saved file with both sounds is mixed into one track after writing.
    const bool merge
        = response == Screencast::FinishResponse::save && m_hasMicrophone && m_hasSystemAudio;
    if (merge && m_seams.showNotice) {
        m_seams.showNotice(QStringLiteral("Processing Video\u2026"),
                           QStringLiteral("Please wait a moment while we process your video"));
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::weak_ptr<ContentRecorder> weak = weak_from_this();
    // The last picture stands until the stop, and what was grabbed after it and already handed
    // to the writer stays out.
    const int64_t until = cut > 0 ? cut : end;
    // The completion moves to the recorder's queue: the writer's thread must never be the one
    // that lets go of the writer.
    m_writer->finishWriting(until, [weak, queue = m_queue, response, error, t0, merge] {
        queue->async([weak, response, error, t0, merge] {
            auto owner = weak.lock();
            if (!owner) {
                return;
            }
            const double took
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            Logger::log(QStringLiteral("finishWriting took ") + QString::number(took)
                            + QStringLiteral(" sec"),
                        LogType::Recording);
            Logger::log(QStringLiteral("Writing finished"), LogType::Recording);
            static_cast<ScreenCaptureRecorder *>(owner.get())
                ->writingFinished(response, error, merge);
        });
    });
}

// On m_queue, once the writer has finished.
void ScreenCaptureRecorder::writingFinished(Screencast::FinishResponse response,
                                            const std::optional<RecorderError> &error, bool merge)
{
    // A take the writer or the disk cut short keeps the whole fragments written before.
    const bool complete = m_writer->status() == qv::Fmp4Writer::Status::completed && !m_writeFailed;
    const bool written = complete ? QFileInfo(m_destination).size() > 0
                                  : qv::wholeFragmentsLength(m_destination) > 0;
    if (!written) {
        Logger::log(QStringLiteral("The recording could not be written: ") + m_writer->errorText(),
                    LogType::Recording);
        deliverError(
            RecorderError{QStringLiteral("The recording could not be saved."), std::nullopt});
        cleanup();
        return;
    }
    if (merge) {
        const auto t0 = std::chrono::steady_clock::now();
        QString why;
        QString unsynced;
        if (qv::mixAudioTracksInPlace(m_destination, &why, &unsynced)) {
            if (!unsynced.isEmpty()) {
                // Before or after a power cut the name holds a whole movie, mixed or not.
                Logger::log(QStringLiteral("The mixed recording's folder could not be synced: ")
                                + unsynced,
                            LogType::Recording);
            }
            const double took
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            Logger::log(QStringLiteral("merging took ") + QString::number(took)
                            + QStringLiteral(" sec"),
                        LogType::Recording);
            deliverFinish(response, m_destination, error);
        } else {
            // The take stays whole under its own name, its two sounds unmixed; the owner keeps it
            // for a later mix and says so.
            Logger::log(QStringLiteral("Merging the sound tracks failed: ") + why,
                        LogType::Recording);
            RecorderError unmixed{mixFailureText(why), VideoRecorderError::exportFailed};
            if (error)
                unmixed.description = error->description + QLatin1Char(' ') + unmixed.description;
            deliverFinish(Screencast::FinishResponse::save, m_destination, unmixed);
        }
        cleanup();
        return;
    }
    deliverFinish(response, m_destination, error);
    cleanup();
}

QString ScreenCaptureRecorder::mixFailureText(const QString &why)
{
    return QStringLiteral("The computer\u2019s sound and the microphone could not be mixed into "
                          "one track (")
        + why + QStringLiteral("). The recording is saved whole with them on two separate tracks.");
}

void ScreenCaptureRecorder::deliverFinish(Screencast::FinishResponse response, const QString &url,
                                          const std::optional<RecorderError> &error)
{
    qv::DispatchQueue::main().async([weak = weak_from_this(), response, url, error] {
        if (auto self = weak.lock(); self && self->onFinish) {
            self->onFinish(response, url, error);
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

// ---- Stream restarts and stream errors ------------------------------------------------------

ScreenCaptureRecorder::StreamError ScreenCaptureRecorder::streamError(const qv::CaptureError &error)
{
    StreamError e;
    e.description = error.description;
    e.domain = QString::fromLatin1(kStreamErrorDomain);
    e.code = error.kind == qv::CaptureError::Kind::stoppedBySystem ? kStreamStoppedBySystem
                                                                   : kStreamConnectionInvalid;
    return e;
}

QString ScreenCaptureRecorder::streamErrorEntry(const StreamError &error)
{
    QStringList lines{QStringLiteral("Stream Error:"),
                      QStringLiteral("\u2022 Description: ") + error.description,
                      QStringLiteral("\u2022 Domain: ") + error.domain,
                      QStringLiteral("\u2022 Code: ") + QString::number(error.code)};
    if (!error.userInfo.isEmpty()) {
        QStringList entries;
        for (auto it = error.userInfo.cbegin(); it != error.userInfo.cend(); ++it) {
            entries << it.key() + QStringLiteral(" = ") + it.value().toString();
        }
        lines << QStringLiteral("\u2022 UserInfo: {") + entries.join(QStringLiteral("; "))
                + QLatin1Char('}');
    }
    const bool ours = error.domain == QLatin1String(kStreamErrorDomain);
    if (ours) {
        lines << QStringLiteral("\u2022 Meaning: ") + streamErrorMeaning(error.code);
    }
    if (error.underlying) {
        lines << QStringLiteral("\u2022 Underlying Error: ") + error.underlying->description
                + QStringLiteral(" [") + error.underlying->domain + QStringLiteral(", Code: ")
                + QString::number(error.underlying->code) + QLatin1Char(']');
    }
    return lines.join(QLatin1Char('\n'));
}

void ScreenCaptureRecorder::streamDidStop(const StreamError &error)
{
    Logger::log(streamErrorEntry(error), LogType::Recording);
    qv::CrashReporter::captureMessage(error.description);
    const QString recovering
        = QStringLiteral("Auto-recovering stream after error: ") + QString::number(error.code);
    Logger::log(recovering, LogType::Recording);
    const bool ours = error.domain == QLatin1String(kStreamErrorDomain);
    if (ours && error.code == kStreamStoppedBySystem) {
        Logger::log(recovering, LogType::Recording);
        restartStream();
    } else if (ours) {
        if (onInterrupted) {
            onInterrupted(error.description);
        }
    } else if (onError) {
        onError(RecorderError{error.description, std::nullopt});
    }
}

void ScreenCaptureRecorder::restartStream()
{
    const int64_t n = ++m_restartAttempts;
    Logger::log(QStringLiteral("Stream restart attempt ") + QString::number(n)
                    + QStringLiteral("/3"),
                LogType::Recording);
    if (n >= kMaxRestartAttempts) {
        Logger::log(QStringLiteral("Maximum restart attempts reached, calling onInterrupted"),
                    LogType::Recording);
        if (onInterrupted) {
            onInterrupted(QStringLiteral("Stream failed."));
        }
        return;
    }
    std::weak_ptr<ContentRecorder> weak = weak_from_this();
    qv::DispatchQueue::global().async([weak, n] {
        auto owner = weak.lock();
        if (!owner) {
            return;
        }
        auto *self = static_cast<ScreenCaptureRecorder *>(owner.get());
        // A recording being finished keeps its stream stopped.
        if (self->m_finished) {
            return;
        }
        std::unique_ptr<qv::CaptureSource> old;
        {
            std::lock_guard lock(self->m_streamMutex);
            old = std::move(self->m_stream);
        }
        if (old) {
            old->stop();
        }
        QString why;
        if (self->startStream(&why)) {
            Logger::log(QStringLiteral("Stream successfully restarted (attempt ")
                            + QString::number(n) + QLatin1Char(')'),
                        LogType::Recording);
        } else {
            Logger::log(QStringLiteral("Failed to restart stream on attempt ") + QString::number(n)
                            + QStringLiteral(": ") + why,
                        LogType::Recording);
            self->restartStream();
        }
    });
}
