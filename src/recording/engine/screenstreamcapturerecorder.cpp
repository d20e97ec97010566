#include "recording/engine/screenstreamcapturerecorder.h"

#include "core/log.h"
#include "platform/crash/crashreporter.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/atomicfile.h"
#include "recording/engine/earlyframes.h"
#include "recording/engine/framerepeater.h"
#include "recording/engine/microphonecaptureservice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr int64_t kNanos = 1000000000LL;
// The gap left between the last frame before a pause and the first one after it.
constexpr int64_t kResumeTick = kNanos / 600;
// The sound kept while the first frame is on its way to the writer: more than opening the
// encoder takes on a busy machine, while the first frames wait for it.
constexpr int64_t kSoundHeldBeforeFirstFrame = 3 * kNanos;
// The encoder preset: the fastest that keeps a busy 1080p screen in real time on two cores.
const char *const kDefaultPreset = "superfast";

// Frames the writer may hold queued: a quarter of a second. A key frame at a segment's start
// costs the encoder several frames' time, and at 60 fps four queued frames (67 ms) did not
// cover it on a busy machine, so the capture dropped frames at every segment's start.
int writerQueueDepth(int framesPerSecond)
{
    return std::max(4, (std::max(1, framesPerSecond) + 3) / 4);
}

QString boolText(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

bool writeFileToDisk(const QString &path, const QByteArray &bytes, QString *error)
{
    // A take is this user's alone until it is uploaded.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *error = file.errorString();
        return false;
    }
    // Synced before the segment is handed on, so a journal line never names bytes that a power
    // loss could still take.
    if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        *error = file.errorString().isEmpty() ? QString::fromLocal8Bit(std::strerror(errno))
                                              : file.errorString();
        file.close();
        return false;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return false;
    }
    return true;
}

void out(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
}

// A writer whose segments and failure go where `outputs` says when they come.
std::unique_ptr<qv::Fmp4Writer> makeWriter(const qv::Fmp4WriterSettings &settings,
                                           const std::shared_ptr<WriterOutputs> &outputs)
{
    auto writer = std::make_unique<qv::Fmp4Writer>(
        settings,
        [outputs](qv::SegmentType type, const QByteArray &bytes,
                  const std::optional<qv::SegmentReport> &report) {
            qv::Fmp4Writer::SegmentHandler handler;
            {
                std::lock_guard lock(outputs->mutex);
                handler = outputs->segment;
            }
            if (handler) {
                handler(type, bytes, report);
            }
        });
    writer->setFailureHandler([outputs](const QString &error) {
        std::function<void(const QString &)> handler;
        {
            std::lock_guard lock(outputs->mutex);
            handler = outputs->failure;
        }
        if (handler) {
            handler(error);
        }
    });
    return writer;
}

} // namespace

bool FixedLengthArray::containsAtOrAfter(int64_t t) const
{
    std::lock_guard lock(m_mutex);
    for (int64_t kept : m_array) {
        if (kept >= t) {
            return true;
        }
    }
    return false;
}

void FixedLengthArray::append(int64_t t)
{
    std::lock_guard lock(m_mutex);
    if (m_array.size() > 19) {
        m_array.erase(m_array.begin());
    }
    m_array.push_back(t);
}

void FixedLengthArray::clear()
{
    std::lock_guard lock(m_mutex);
    m_array.clear();
}

QString ScreenStreamCaptureRecorder::writeFailureText(const QString &error)
{
    return QStringLiteral("Your recording was stopped because it could not be written (") + error
        + QStringLiteral("). What was recorded until then has been saved.");
}

QString ScreenStreamCaptureRecorder::defaultPreset()
{
    return QString::fromLatin1(kDefaultPreset);
}

std::shared_ptr<ScreenStreamCaptureRecorder>
ScreenStreamCaptureRecorder::create(const QString &destination,
                                    std::optional<ContentVideoSettings> videoSettings,
                                    std::optional<ContentAudioSettings> audioSettings)
{
    return create(destination, videoSettings, std::move(audioSettings), Seams());
}

std::shared_ptr<ScreenStreamCaptureRecorder>
ScreenStreamCaptureRecorder::create(const QString &destination,
                                    std::optional<ContentVideoSettings> videoSettings,
                                    std::optional<ContentAudioSettings> audioSettings, Seams seams)
{
    return create(destination, videoSettings, std::move(audioSettings), std::move(seams), {});
}

std::shared_ptr<ScreenStreamCaptureRecorder>
ScreenStreamCaptureRecorder::create(const QString &destination,
                                    std::optional<ContentVideoSettings> videoSettings,
                                    std::optional<ContentAudioSettings> audioSettings, Seams seams,
                                    std::function<void(const ChunkData &)> onChunk,
                                    const std::shared_ptr<PreparedScreenStream> &prepared)
{
    const int64_t requestedAt = TakeClock::now();
    std::shared_ptr<ScreenStreamCaptureRecorder> recorder(new ScreenStreamCaptureRecorder(
        destination, videoSettings, std::move(audioSettings), std::move(seams)));
    recorder->m_startRequestedAt = requestedAt;
    // Set before the writer exists: its first segment may come before this returns.
    recorder->onStreamingUploadChunk = std::move(onChunk);
    recorder->setupVideoWriter();
    recorder->setupAudioWriter();
    try {
        recorder->configureStream(prepared.get());
    } catch (const RecordingError &e) {
        Logger::log(QStringLiteral("Error: ") + e.debugDescription(), LogType::Recording);
        throw;
    }
    // The sound runs before the first frame: what is heard while the first frames wait for the
    // encoder is kept, and the take's sound starts with its picture.
    recorder->startAudio();
    std::weak_ptr<ScreenStreamCaptureRecorder> weak = recorder;
    // The folders are made and synced on the segment queue ahead of the first segment it
    // stores, so the capture does not wait for the disk to start.
    recorder->m_segmentGenerationQueue->async([weak] {
        if (auto self = weak.lock()) {
            self->startSegmentWriting();
        }
    });
    // The capture grabs from here on, and the encoder is opened meanwhile: opening it costs a
    // tenth of a second or more at 4K, which the take's first frame does not wait for.
    recorder->startCapture();
    recorder->addWriterInputs();
    recorder->m_writerOpenedAt = TakeClock::now();
    recorder->listenToMicrophone();
    return recorder;
}

std::shared_ptr<PreparedScreenStream>
ScreenStreamCaptureRecorder::prepare(std::optional<ContentVideoSettings> videoSettings,
                                     std::optional<ContentAudioSettings> audioSettings)
{
    return prepare(videoSettings, std::move(audioSettings), Seams());
}

std::shared_ptr<PreparedScreenStream>
ScreenStreamCaptureRecorder::prepare(std::optional<ContentVideoSettings> videoSettings,
                                     std::optional<ContentAudioSettings> audioSettings, Seams seams)
{
    if (!videoSettings) {
        return nullptr;
    }
    try {
        // The settings a take would have: made by the take's own rules, without a take.
        const ScreenStreamCaptureRecorder shape(QString(), videoSettings, std::move(audioSettings),
                                                std::move(seams));
        auto prepared = std::make_shared<PreparedScreenStream>();
        prepared->capture = shape.captureConfiguration();
        prepared->encodedSize = shape.encodedSize();
        QString why;
        prepared->source = shape.m_seams.makeCaptureSource(prepared->capture);
        if (!prepared->source || !prepared->source->prepare(&why)) {
            Logger::log(QStringLiteral("The capture could not be made beforehand: ") + why,
                        LogType::Recording);
            return nullptr;
        }
        Logger::log(QStringLiteral("Capture made beforehand for %1x%2 at %3 fps")
                        .arg(prepared->capture.rect.width())
                        .arg(prepared->capture.rect.height())
                        .arg(prepared->capture.framesPerSecond),
                    LogType::Recording);
        return prepared;
    } catch (const RecordingError &e) {
        Logger::log(QStringLiteral("Nothing made beforehand: ") + e.debugDescription(),
                    LogType::Recording);
        return nullptr;
    }
}

ScreenStreamCaptureRecorder::ScreenStreamCaptureRecorder(
    const QString &destination, std::optional<ContentVideoSettings> videoSettings,
    std::optional<ContentAudioSettings> audioSettings, Seams seams)
    : ContentRecorder(
        QFileInfo(destination).suffix().isEmpty()
            ? destination
            : destination.left(destination.size() - QFileInfo(destination).suffix().size() - 1),
        videoSettings, std::move(audioSettings))
    , m_seams(std::move(seams))
    , m_videoSampleBufferQueue(qv::DispatchQueue::serial(
          QStringLiteral("com.quorvella.Quorvella.SampleBufferQueue.Video")))
    , m_audioSampleBufferQueue(qv::DispatchQueue::serial(
          QStringLiteral("com.quorvella.Quorvella.SampleBufferQueue.SystemAudio")))
    , m_segmentGenerationQueue(qv::DispatchQueue::serial(
          QStringLiteral("com.quorvella.Quorvella.segmentGenerationQueue")))
{
    m_config.outputDirectoryPath = m_destination;
    if (m_seams.segmentDuration > 0) {
        m_config.segmentDuration = m_seams.segmentDuration;
    }
    if (!m_seams.makeCaptureSource) {
        m_seams.makeCaptureSource = &qv::createScreenCaptureSource;
    }
    if (!m_seams.writeSegmentFile) {
        m_seams.writeSegmentFile = &writeFileToDisk;
    }
    if (m_seams.preset.isEmpty()) {
        m_seams.preset = QString::fromLatin1(kDefaultPreset);
    }
}

ScreenStreamCaptureRecorder::~ScreenStreamCaptureRecorder()
{
    if (m_stream) {
        m_stream->stop();
    }
    if (m_frameRepeater) {
        m_frameRepeater->stop();
    }
    if (m_silentSource) {
        m_silentSource->stop();
    }
    if (m_systemAudio) {
        m_systemAudio->stop();
    }
    m_writer.reset();
}

void ScreenStreamCaptureRecorder::setupVideoWriter()
{
    if (!m_videoSettings) {
        throw RecordingError(
            QStringLiteral("Streams Video Input Failed: Video settings can not be null"));
    }
    const ContentVideoSettings &v = *m_videoSettings;
    const QSize encoded = encodedSize();
    m_encodedVideoSize = {encoded.width(), encoded.height()};
    m_framesBeforeWriter
        = WriterFrameQueue(writerQueueDepth(static_cast<int>(v.framesPerSecond)), encoded);
    m_frameRepeater = std::make_shared<VideoFrameRepeater>(m_videoSampleBufferQueue, 30);
    m_frameRepeater->fps = static_cast<int>(v.framesPerSecond);
    std::weak_ptr<ScreenStreamCaptureRecorder> weak
        = std::static_pointer_cast<ScreenStreamCaptureRecorder>(shared_from_this());
    m_frameRepeater->appendSampleBuffer = [weak](const qv::CapturedFramePtr &frame) {
        auto self = weak.lock();
        return self && self->appendVideoFrame(frame);
    };
    m_frameRepeater->room = [weak] {
        auto self = weak.lock();
        // Copies wait behind the frames that still wait for the writer.
        return self && self->m_writer
                && self->m_framesBeforeWriter.mayRepeat(self->m_handingOnWaiting)
            ? self->m_writer->videoRoom()
            : 0;
    };
}

void ScreenStreamCaptureRecorder::setupAudioWriter()
{
    if (!m_audioSettings) {
        return;
    }
    if (!m_audioSettings->systemAudio && !m_audioSettings->audioDevice) {
        return;
    }
    // A sound server that hangs would hold up the take's picture for as long: the take then
    // starts at once with a silent sound track, and its owner says why.
    auto server = qv::SoundServer::shared();
    if (m_audioSettings->systemAudio) {
        m_systemAudioSource = server ? server->defaultSinkMonitor() : QString();
    } else if (server) {
        server->defaultSource();
    }
    if (!server || !server->isAnswering()) {
        Logger::log(QStringLiteral("The sound server does not answer: the take has no sound."),
                    LogType::Recording);
        m_soundProblem = QString::fromUtf8(kNoSoundText);
        m_audioSettings->systemAudio = false;
        m_audioSettings->audioDevice.reset();
        m_systemAudioSource.clear();
        return;
    }
    if (m_audioSettings->systemAudio) {
        if (m_systemAudioSource.isEmpty()) {
            throw RecordingError(QStringLiteral("Cannot create system audio input"));
        }
        Logger::log(QStringLiteral("System Audio input added to the writer."), LogType::Recording);
    }
    m_usesMicrophone = m_audioSettings->audioDevice.has_value();
    m_microphoneTrack = m_audioSettings->systemAudio ? 1 : 0;
}

QSize ScreenStreamCaptureRecorder::encodedSize() const
{
    const ContentVideoSettings &v = *m_videoSettings;
    return evenEncodedSize(v.rect.width(), v.rect.height(), m_scalingFactor, v.maxWidth,
                           v.maxHeight);
}

qv::Fmp4WriterSettings ScreenStreamCaptureRecorder::writerSettings() const
{
    const ContentVideoSettings &v = *m_videoSettings;
    const QSize encoded = encodedSize();
    qv::Fmp4WriterSettings s;
    s.width = encoded.width();
    s.height = encoded.height();
    s.framesPerSecond = static_cast<int>(v.framesPerSecond);
    s.averageBitRate = qv::Fmp4Writer::averageBitRate(s.framesPerSecond, s.width, s.height);
    s.keyFrameInterval = 2 * s.framesPerSecond;
    s.segmentDuration = m_config.segmentDuration;
    s.videoQueueDepth = writerQueueDepth(s.framesPerSecond);
    s.preset = m_seams.preset;
    s.hasAudio = true;
    s.audioSampleRate = m_audioSettings ? static_cast<int>(m_audioSettings->sampleRate) : 44100;
    s.audioChannels = (m_audioSettings && m_audioSettings->mono) ? 1 : 2;
    s.audioBitRate = 64000;
    s.videoEncodeFault = m_seams.videoEncodeFault;
    return s;
}

void ScreenStreamCaptureRecorder::addWriterInputs()
{
    const qv::Fmp4WriterSettings s = writerSettings();
    std::weak_ptr<ScreenStreamCaptureRecorder> weak
        = std::static_pointer_cast<ScreenStreamCaptureRecorder>(shared_from_this());
    auto outputs = std::make_shared<WriterOutputs>();
    auto writer = makeWriter(s, outputs);
    {
        std::lock_guard lock(outputs->mutex);
        // Each segment is stored and handed on from the segment queue, in the order the writer
        // closed them: storing one waits for the disk (the file and its folder are synced),
        // which on the writer's thread held up the encoder for a tenth of a second or more at
        // every segment's end, and the capture dropped the frames that came meanwhile.
        outputs->segment = [weak, queue = m_segmentGenerationQueue](
                               qv::SegmentType type, const QByteArray &bytes,
                               const std::optional<qv::SegmentReport> &report) {
            queue->async([weak, type, bytes, report] {
                if (auto self = weak.lock()) {
                    self->didOutputSegment(type, bytes, report);
                }
            });
        };
        outputs->failure = [weak](const QString &error) {
            if (auto self = weak.lock()) {
                self->writerDidFail(error);
            }
        };
    }
    QString why;
    if (!writer->open(&why)) {
        throw RecordingError(QStringLiteral("Can't add input to asset video writer: ") + why);
    }
    // Read on the video queue only once writerOpened() has run there.
    m_writer = std::move(writer);
    Logger::log(QStringLiteral("Video input added to the writer."), LogType::Recording);
}

void ScreenStreamCaptureRecorder::startAudio()
{
    const qv::Fmp4WriterSettings s = writerSettings();
    std::weak_ptr<ScreenStreamCaptureRecorder> weak
        = std::static_pointer_cast<ScreenStreamCaptureRecorder>(shared_from_this());

    m_isMixingAudio = true;
    if (m_audioSettings && (m_audioSettings->systemAudio || m_usesMicrophone)) {
        startAudioSources(s);
        return;
    }
    // No audio source: the audio track is filled with silence at the real pace.
    m_silentSource = std::make_unique<SilentAudioSource>(s.audioChannels, s.audioSampleRate);
    // Like the capture's handlers, the tap holds no reference to the recorder on its thread.
    auto queue = m_audioSampleBufferQueue;
    m_silentSource->installTap(
        1024, [weak, queue](const int16_t *samples, int frames, int channels, int64_t pts) {
            if (weak.expired()) {
                return;
            }
            std::vector<int16_t> copy(samples, samples + static_cast<ptrdiff_t>(frames) * channels);
            queue->async([weak, copy = std::move(copy), frames, channels, pts] {
                if (auto s = weak.lock()) {
                    s->appendMixedAudio(copy.data(), frames, channels, pts);
                }
            });
        });
    m_silentSource->start();
}

void ScreenStreamCaptureRecorder::startAudioSources(const qv::Fmp4WriterSettings &s)
{
    // The mix is made at the writer's rate and channel count, so the tracks convert every source
    // straight into what the encoder takes.
    m_audioMixer = AudioMixerByMultiTrack::make();
    AudioMixerSettings settings = AudioMixerSettings::defaults();
    settings.sampleRate = s.audioSampleRate;
    settings.channels = static_cast<uint32_t>(s.audioChannels);
    m_audioMixer->setSettings(settings);
    m_audioMixer->delegate
        = std::static_pointer_cast<ScreenStreamCaptureRecorder>(shared_from_this());
    std::weak_ptr<ScreenStreamCaptureRecorder> weak
        = std::static_pointer_cast<ScreenStreamCaptureRecorder>(shared_from_this());
    // The mix format and every track are made before any sound comes, so that the first
    // sound of either source is mixed, and the mix waits for each source's sound of a time.
    m_audioMixer->setInSourceFormat(
        m_audioSettings->systemAudio
            ? qv::AudioFormat::floatFormat(s.audioSampleRate, 2)
            : qv::AudioFormat::floatFormat(MicrophoneCaptureService::kSampleRate,
                                           MicrophoneCaptureService::kChannels));
    if (m_audioSettings->systemAudio) {
        m_audioMixer->track(0);
    }
    if (m_usesMicrophone) {
        m_audioMixer->track(m_microphoneTrack);
    }

    if (m_usesMicrophone) {
        Logger::log(QStringLiteral("Microphone Audio input added to the asset writer."),
                    LogType::Recording);
        auto &mic = MicrophoneCaptureService::shared();
        mic.startCapture(*m_audioSettings->audioDevice);
        mic.waitUntilRunning();
    }
    if (m_audioSettings->systemAudio) {
        qv::AudioCaptureStream::Options options;
        options.source = m_systemAudioSource;
        options.sampleRate = s.audioSampleRate;
        options.channels = 2;
        options.name = QStringLiteral("Quorvella system audio");
        auto queue = m_audioSampleBufferQueue;
        m_systemAudio = std::make_unique<qv::AudioCaptureStream>(
            options,
            [weak, queue](const qv::AudioSampleBuffer &buffer) {
                queue->async([weak, buffer] {
                    if (auto self = weak.lock()) {
                        self->processSystemAudioSample(buffer);
                    }
                });
            },
            [](const QString &reason) {
                Logger::log(QStringLiteral("System audio capture ended: ") + reason,
                            LogType::Recording);
            });
        QString why;
        if (!m_systemAudio->start(&why)
            || !m_systemAudio->waitUntilRunning(MicrophoneCaptureService::kStartTimeoutMs, &why)) {
            m_systemAudio.reset();
            throw RecordingError(QStringLiteral("Cannot create system audio input: ") + why);
        }
    }
}

void ScreenStreamCaptureRecorder::listenToMicrophone()
{
    if (!m_usesMicrophone) {
        return;
    }
    // The microphone already ran while the take was set up (and often while its area was
    // chosen): its sound from the take's start is mixed first, so that the take's sound starts
    // with its picture. What comes before the file's start is left out by the writer.
    const int64_t began
        = beganAt() > 0 ? std::min(beganAt(), m_startRequestedAt) : m_startRequestedAt;
    std::weak_ptr<ContentRecorder> weak = weak_from_this();
    MicrophoneCaptureService::shared().setSampleBufferHandler(
        [weak](const qv::AudioSampleBuffer &buffer) {
            if (auto self = weak.lock()) {
                static_cast<ScreenStreamCaptureRecorder *>(self.get())
                    ->processMicrophoneSample(buffer);
            }
        },
        began - kNanos / 10);
}

std::shared_ptr<AudioMixerByMultiTrack> ScreenStreamCaptureRecorder::mixerForAppend()
{
    if (!m_isMixingAudio || m_captureState == CaptureState::end) {
        return nullptr;
    }
    return m_audioMixer;
}

void ScreenStreamCaptureRecorder::processSystemAudioSample(const qv::AudioSampleBuffer &buffer)
{
    // The mix runs from the first buffer on, paused or not, so its timeline never jumps; what
    // is not to be recorded is left out when the mix reaches the writer.
    auto mixer = mixerForAppend();
    if (!mixer) {
        return;
    }
    if (mixer->settings().mainTrack == 0) {
        mixer->setInSourceFormat(buffer.format());
    }
    if (auto track = mixer->track(0)) {
        track->append(buffer);
    }
}

void ScreenStreamCaptureRecorder::processMicrophoneSample(const qv::AudioSampleBuffer &buffer)
{
    if (!buffer.data || !buffer.dataReady) {
        out(QStringLiteral("Mic: Invalid sample buffer"));
        return;
    }
    auto mixer = mixerForAppend();
    if (!mixer) {
        return;
    }
    if (mixer->settings().mainTrack == m_microphoneTrack) {
        mixer->setInSourceFormat(buffer.format());
    }
    if (auto track = mixer->track(m_microphoneTrack)) {
        track->append(buffer);
    }
}

void ScreenStreamCaptureRecorder::mixer(AudioMixer &, const qv::PcmBuffer &buffer,
                                        const AudioTimeStamp &when)
{
    if (!when.hostNanos) {
        return;
    }
    // The copy the writer takes: interleaved signed 16-bit samples.
    const qv::AudioFormat &f = buffer.format();
    const int frames = buffer.frameLength();
    std::vector<int16_t> copy(static_cast<size_t>(frames) * static_cast<size_t>(f.channels));
    for (int i = 0; i < frames; ++i) {
        for (int ch = 0; ch < f.channels; ++ch) {
            const float v = f.interleaved ? buffer.floatPlane(0)[i * f.channels + ch]
                                          : buffer.floatPlane(ch)[i];
            copy[static_cast<size_t>(i) * static_cast<size_t>(f.channels) + static_cast<size_t>(ch)]
                = static_cast<int16_t>(std::lround(std::clamp(v, -1.0F, 1.0F) * 32767.0F));
        }
    }
    std::weak_ptr<ContentRecorder> weak = weak_from_this();
    m_audioSampleBufferQueue->async(
        [weak, copy = std::move(copy), frames, channels = f.channels, pts = *when.hostNanos] {
            if (auto self = weak.lock()) {
                static_cast<ScreenStreamCaptureRecorder *>(self.get())
                    ->appendMixedAudio(copy.data(), frames, channels, pts);
            }
        });
}

qv::CaptureSource::Configuration ScreenStreamCaptureRecorder::captureConfiguration() const
{
    const ContentVideoSettings &v = *m_videoSettings;
    qv::CaptureSource::Configuration c;
    c.rect = QRect(static_cast<int>(std::lround(v.rect.x() * m_scalingFactor)),
                   static_cast<int>(std::lround(v.rect.y() * m_scalingFactor)),
                   static_cast<int>(std::lround(v.rect.width() * m_scalingFactor)),
                   static_cast<int>(std::lround(v.rect.height() * m_scalingFactor)));
    c.framesPerSecond = static_cast<int>(v.framesPerSecond);
    c.showCursor = v.showCursor;
    c.leaveOut = windowTitlesLeftOutOfRecordings();
    c.notice = [](const QString &text) { Logger::log(text, LogType::Recording); };
    c.framesHeld = writerQueueDepth(c.framesPerSecond);
    return c;
}

void ScreenStreamCaptureRecorder::configureStream(PreparedScreenStream *prepared)
{
    if (!m_videoSettings) {
        throw RecordingError(QStringLiteral("Streams failed: Video settings can not be null"));
    }
    const qv::CaptureSource::Configuration c = captureConfiguration();
    if (prepared != nullptr && prepared->source && sameCapture(prepared->capture, c)) {
        m_stream = std::move(prepared->source);
        Logger::log(QStringLiteral("Screen capture made beforehand %1x%2 queueDepth=%3")
                        .arg(m_encodedVideoSize.first)
                        .arg(m_encodedVideoSize.second)
                        .arg(c.framesHeld),
                    LogType::Recording);
        return;
    }
    const QSize screen = qv::captureScreenSize();
    if (screen.isEmpty()) {
        throw RecordingError(QStringLiteral("Can't find display with ID in sharable content"));
    }
    m_stream = m_seams.makeCaptureSource(c);
    if (!m_stream) {
        throw RecordingError(QStringLiteral("Can't find display with ID in sharable content"));
    }
    Logger::log(QStringLiteral("Screen capture configured %1x%2 NV12 queueDepth=%3")
                    .arg(m_encodedVideoSize.first)
                    .arg(m_encodedVideoSize.second)
                    .arg(c.framesHeld),
                LogType::Recording);
}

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

void ScreenStreamCaptureRecorder::startSegmentWriting()
{
    if (!QDir().mkpath(m_destination)) {
        Logger::log(QStringLiteral("Could not create the recording folder ") + m_destination,
                    LogType::Recording);
        return;
    }
    QString video = m_config.outputDirectoryPath + QStringLiteral("/video");
    if (video.startsWith(QLatin1Char('~'))) {
        video = QDir::homePath() + video.mid(1);
    }
    if (!QDir().mkpath(video)) {
        Logger::log(QStringLiteral("Could not create the video folder ") + video,
                    LogType::Recording);
        return;
    }
    // The new folders' names outlast a power cut before the first segment is handed on.
    QString why;
    if (!qv::syncParentFolder(m_destination, &why) || !qv::syncParentFolder(video, &why)) {
        Logger::log(QStringLiteral("The recording folder could not be synced: ") + why,
                    LogType::Recording);
    }
    m_outputDirectoryVideoPath = video;
    out(QStringLiteral("Writing video segment files to directory ") + video);
    m_pipelineReady = true;
}

void ScreenStreamCaptureRecorder::start()
{
    out(QStringLiteral("Starting Recording..."));
    std::weak_ptr<ContentRecorder> weak = weak_from_this();
    // The writer is open (create() returned) and the owner listens: the frames that waited for
    // both are written now, and the first one written tells the owner the take has begun.
    m_videoSampleBufferQueue->async([weak] {
        if (auto self = weak.lock()) {
            static_cast<ScreenStreamCaptureRecorder *>(self.get())->writerOpened();
        }
    });
    qv::DispatchQueue::global().async([weak] {
        if (auto self = weak.lock()) {
            static_cast<ScreenStreamCaptureRecorder *>(self.get())->beginCapturing();
        }
    });
}

void ScreenStreamCaptureRecorder::setBlurRegions(const std::vector<QRect> &regions)
{
    m_writer->setBlurRegions(regions);
}

// ---- Sample path ---------------------------------------------------------------------------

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

void ScreenStreamCaptureRecorder::appendMixedAudio(const int16_t *samples, int frames, int channels,
                                                   int64_t pts)
{
    if (m_firstSampleTime == 0 && !m_isResume && m_captureState != CaptureState::end) {
        // The sound heard while the first frame is still on its way to the writer: the last
        // moments are kept, and the take's sound starts with its picture.
        m_soundBeforeFirstFrame.push_back(
            {std::vector<int16_t>(samples, samples + static_cast<ptrdiff_t>(frames) * channels),
             frames, channels, pts});
        while (m_soundBeforeFirstFrame.size() > 1
               && pts - m_soundBeforeFirstFrame.front().pts > kSoundHeldBeforeFirstFrame) {
            m_soundBeforeFirstFrame.pop_front();
        }
        return;
    }
    if (!m_soundBeforeFirstFrame.empty()) {
        auto held = std::exchange(m_soundBeforeFirstFrame, {});
        for (const HeldSound &sound : held) {
            appendMixedAudio(sound.samples.data(), sound.frames, sound.channels, sound.pts);
        }
    }
    if (m_captureState != CaptureState::capturing || m_firstSampleTime == 0 || m_isResume) {
        return;
    }
    const int64_t t = pts - m_timeOffset;
    if (t < 0 || !passesStopGate(pts)) {
        Logger::log(QStringLiteral("WARNING: Skip this audio frame. sampleTime: %1")
                        .arg(boolText(passesStopGate(pts))),
                    LogType::Recording);
        return;
    }
    if (m_audioMixFrameQueue.containsAtOrAfter(t)) {
        out(QStringLiteral("Skip this frame"));
        return;
    }
    m_audioMixFrameQueue.append(t);
    if (m_writer->appendAudio(samples, frames, channels, t)) {
        m_audioFramesWritten.fetch_add(frames);
    }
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

// ---- Segment output ------------------------------------------------------------------------

void ScreenStreamCaptureRecorder::didOutputSegment(qv::SegmentType type, const QByteArray &bytes,
                                                   const std::optional<qv::SegmentReport> &report)
{
    const bool isInit = type == qv::SegmentType::initialization;
    const QString folderName = QFileInfo(m_config.outputDirectoryPath).fileName();
    Segment segment;
    segment.index = m_segmentIndex;
    segment.isInitializationSegment = isInit;
    segment.report = report;
    if (!m_pipelineReady || m_segmentWriteFailed) {
        // No folder to write to, or the disk already refused a segment: nothing more is kept.
        return;
    }
    const QString path = m_outputDirectoryVideoPath + QLatin1Char('/')
        + hls::segmentFileName(segment, folderName, m_config.segmentFileNamePrefix);
    QString why;
    // The segment counts as written once its bytes and its name in the folder are synced.
    if (!m_seams.writeSegmentFile(path, bytes, &why) || !qv::syncParentFolder(path, &why)) {
        // The take ends here: the segments before this one stay, this one is neither listed
        // nor handed on, and the controller is told to save what there is.
        QFile::remove(path);
        m_segmentWriteFailed = true;
        Logger::log(QStringLiteral("Segment write failed: ") + path + QStringLiteral(" ") + why,
                    LogType::Recording);
        {
            std::lock_guard lock(m_finishGateLock);
            m_requiresLastChunkForFinish = false;
            if (m_isFinishing && !m_finishProblem) {
                // Cut short while it finished: nobody was told yet.
                m_finishProblem = QStringLiteral("The end of the recording could not be written (")
                    + why + QStringLiteral("). What was recorded before is saved.");
            }
        }
        if (!m_isFinishing) {
            m_failureTold = true;
            // At most the header before it: the take holds no picture to upload.
            const bool nothingKept = m_segmentIndex <= 1;
            streamDidStop(
                {qv::CaptureError::Kind::stoppedBySystem,
                 QString::fromUtf8(nothingKept ? kLowDiskNothingKeptText : kLowDiskText)});
        }
        return;
    }
    if (!isInit && m_isFinishing && m_discard) {
        out(QStringLiteral("This is likely the last segment."));
        return;
    }
    segment.url = path;
    // The playlist branch, then the chunk branch.
    m_indexState
        = hls::nextIndexFileState(m_indexState, segment, folderName, m_config.segmentDuration);
    emitChunk(segment);
    ++m_segmentIndex;
}

void ScreenStreamCaptureRecorder::emitChunk(const Segment &segment)
{
    const QString file = segment.url ? QFileInfo(*segment.url).fileName() : QStringLiteral("nil");
    if (m_discard) {
        Logger::log(QStringLiteral("[StreamUpload] recorder skip segment (discard/restart) init=")
                        + boolText(segment.isInitializationSegment) + QStringLiteral(" url=") + file
                        + QStringLiteral(" finishing=") + boolText(m_isFinishing),
                    LogType::Recording);
        return;
    }
    if (segment.isInitializationSegment) {
        ChunkData chunk;
        chunk.index = static_cast<int>(++m_sequenceUploadedIndex);
        chunk.videoFileUrl = segment.url;
        chunk.duration = 0;
        chunk.isLast = false;
        Logger::log(QStringLiteral("[StreamUpload] recorder emit INIT index=%1 isLast=false "
                                   "finishing=%2 bytes=%3 file=%4")
                        .arg(chunk.index)
                        .arg(boolText(m_isFinishing))
                        .arg(QFileInfo(*segment.url).size())
                        .arg(file),
                    LogType::Recording);
        if (onStreamingUploadChunk) {
            onStreamingUploadChunk(chunk);
        }
        return;
    }
    if (!segment.report) {
        return;
    }
    double videoDuration = 0;
    double largest = 0;
    for (const auto &track : segment.report->tracks) {
        if (track.isVideo && videoDuration == 0) {
            videoDuration = track.duration;
        }
        if (std::isfinite(track.duration)) {
            largest = std::max(largest, track.duration);
        }
    }
    if (videoDuration <= 0) {
        Logger::log(QStringLiteral("[StreamUpload] recorder skip media duration<=0 file=") + file,
                    LogType::Recording);
        return;
    }
    const double duration = largest > 0 ? largest : static_cast<double>(m_config.segmentDuration);
    const QString url = *segment.url;
    const int64_t closedAt = segment.report->closedAtNanos;
    const bool last = segment.report->last;
    m_segmentGenerationQueue->sync(
        [this, url, duration, closedAt, last] { emitMediaChunk(url, duration, closedAt, last); });
}

void ScreenStreamCaptureRecorder::emitMediaChunk(const QString &url, double duration,
                                                 int64_t closedAt, bool last)
{
    // Only the segment the writer finished with is the last: a writer behind the capture (a
    // busy machine) still closes earlier ones after the stop, and the upload completes the
    // recording with the one marked last.
    const bool finishing = m_isFinishing;
    const bool isLast = finishing && last;
    ChunkData chunk;
    chunk.index = static_cast<int>(++m_sequenceUploadedIndex);
    chunk.videoFileUrl = url;
    chunk.duration = duration;
    chunk.isLast = isLast;
    Logger::log(QStringLiteral("[StreamUpload] recorder emit MEDIA index=%1 isLast=%2 "
                               "finishing=%3 duration=%4 bytes=%5 file=%6")
                    .arg(chunk.index)
                    .arg(boolText(isLast))
                    .arg(boolText(finishing))
                    .arg(duration)
                    .arg(QFileInfo(url).size())
                    .arg(QFileInfo(url).fileName()),
                LogType::Recording);
    if (onStreamingUploadChunk) {
        onStreamingUploadChunk(chunk);
    }
    if (closedAt > 0) {
        const double ms = static_cast<double>(TakeClock::now() - closedAt) / 1e6;
        std::lock_guard lock(m_statsMutex);
        m_maxHandOffMs = std::max(m_maxHandOffMs, ms);
    }
    if (isLast) {
        markLastChunkDelivered(chunk.index);
    }
}

double ScreenStreamCaptureRecorder::maxSegmentHandOffMs() const
{
    std::lock_guard lock(m_statsMutex);
    return m_maxHandOffMs;
}

// ---- Stopping and the finish gate ----------------------------------------------------------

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

// ---- Capture-stream errors and the presenter overlay ---------------------------------------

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
