// The streamed take's sound: the system's sound and the microphone mixed into the one track,
// the microphone's sound from the take's start, and the sound held until the first picture is
// written.

#include "recording/engine/screenstreamcapturerecorder.h"
#include "recording/engine/screenstreamshared.h"

using namespace screenstream; // NOLINT(google-build-using-namespace)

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
