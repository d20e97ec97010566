/*
 * Sound comes in from each AudioMixerTrack through the chunk overload of track, which files it in
 * that track's ring and then tries to render on the same thread. renderReady decides when a chunk
 * of the timeline is complete, render sums the rings over it, and the delegate gets the result.
 * m_mutex is held throughout, the delegate call included, and is recursive so that the delegate
 * may call the mixer back. An m_sampleTime of 0 marks a timeline still waiting for its first
 * chunk.
 */
#include "recording/engine/audiomixerbymultitrack.h"

#include <algorithm>
#include <cmath>

// The 48000 Hz cap holds for a set rate too: 96000 becomes 48000. A set channel count is taken as
// it is, while the source's is cut to maximumNumberOfChannels, so six channels give a stereo mix
// by default.
std::optional<qv::AudioFormat>
AudioMixerSettings::makeOutputFormat(const std::optional<qv::AudioFormat> &source) const
{
    const auto format = makeAudioFormat(source);
    if (!format) {
        return std::nullopt;
    }
    const double rate = std::min(sampleRate > 0 ? sampleRate : format->sampleRate, 48000.0);
    const int count = channels > 0
        ? static_cast<int>(channels)
        : std::min(static_cast<int>(maximumNumberOfChannels), format->channels);
    qv::AudioFormat out = qv::AudioFormat::floatFormat(rate, count, format->interleaved);
    out.layoutTag = makeChannelLayout(count);
    if (!out.layoutTag) {
        out.channels = std::min(count, 2);
    }
    return out;
}

namespace {

// A ring of the mix that holds the longest wait for a late track and a large block besides.
std::unique_ptr<AudioRingBuffer> makeMixRing(const qv::AudioFormat &format)
{
    const double frames = (AudioMixerByMultiTrack::kLateSeconds + 2.0) * format.sampleRate;
    return AudioRingBuffer::make(
        format, static_cast<int>(std::ceil(frames / AudioRingBuffer::kFramesPerBuffer)));
}

} // namespace

std::shared_ptr<AudioMixerByMultiTrack> AudioMixerByMultiTrack::make()
{
    // The constructor is private, which rules out std::make_shared, and a shared_ptr must own the
    // mixer for weak_from_this to give the tracks a working delegate.
    return std::shared_ptr<AudioMixerByMultiTrack>(new AudioMixerByMultiTrack());
}

float AudioMixerByMultiTrack::busVolume(float volume)
{
    // NaN needs its own test: it is not below 0, and std::min would hand it back and spoil the
    // sum.
    if (std::isnan(volume) || volume < 0) {
        return 0;
    }
    return std::min(volume, 1.0F);
}

void AudioMixerByMultiTrack::setInSourceFormat(const std::optional<qv::AudioFormat> &description)
{
    std::lock_guard lock(m_mutex);
    if (description == m_inSourceFormat) {
        return;
    }
    m_inSourceFormat = description;
    const auto previous = m_outputFormat;
    m_outputFormat = m_settings.makeOutputFormat(description);
    if (!m_outputFormat || m_outputFormat == previous) {
        return;
    }
    // A new mix format: every track and ring is made anew in it, and the render buffers follow
    // at once so the mix never reads a ring of another format.
    m_delivered.clear();
    for (auto &[id, track] : m_tracks) {
        m_buffers[id] = makeMixRing(*m_outputFormat);
        auto fresh = std::make_shared<AudioMixerTrack>(id, *m_outputFormat);
        // The settings move over, but a caller still holding the old track object has to fetch the
        // new one, since chunks from the old one are turned away.
        fresh->settings = track->settings;
        fresh->delegate = weak_from_this();
        track = fresh;
    }
    setUpAudioUnits();
}

std::shared_ptr<AudioMixerTrack> AudioMixerByMultiTrack::track(uint8_t id)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_tracks.find(id); it != m_tracks.end()) {
        return it->second;
    }
    if (!m_outputFormat) {
        return nullptr;
    }
    auto track = std::make_shared<AudioMixerTrack>(id, *m_outputFormat);
    track->delegate = weak_from_this();
    // Settings are copied when the track is made, so a later setSettings does not reach it.
    if (auto it = m_settings.tracks.find(id); it != m_settings.tracks.end()) {
        track->settings = it->second;
    }
    m_tracks[id] = track;
    m_buffers[id] = makeMixRing(*m_outputFormat);
    setUpAudioUnits();
    return track;
}

void AudioMixerByMultiTrack::setUpAudioUnits()
{
    m_outputBuffer.reset();
    m_busBuffer.reset();
    if (!m_outputFormat) {
        return;
    }
    // Zero makes the next delivered chunk anchor the timeline again, after a new track as after a
    // new format.
    m_sampleTime = 0;
    m_outputBuffer = std::make_unique<qv::PcmBuffer>(*m_outputFormat, kRenderFrames);
    m_busBuffer = std::make_unique<qv::PcmBuffer>(*m_outputFormat, kRenderFrames);
}

void AudioMixerByMultiTrack::track(AudioMixerTrack &track, const qv::PcmBuffer &chunk,
                                   const AudioTimeStamp &when)
{
    std::unique_lock lock(m_mutex);
    // A chunk of a track the mixer has since replaced is not mixed.
    auto it = m_tracks.find(track.id());
    if (it == m_tracks.end() || it->second.get() != &track) {
        return;
    }
    auto ring = m_buffers.find(track.id());
    if (ring == m_buffers.end() || !ring->second) {
        return;
    }
    ring->second->append(chunk, when);
    m_delivered.insert(track.id());
    if (m_sampleTime == 0) {
        // A chunk dated 9600 that comes when the mix has already rendered up to 10240 starts the
        // timeline at 10240, and renderInput drops what the ring holds from before that.
        m_sampleTime = std::max(when.sampleTime, m_renderedUntil);
        m_timelineStart = m_sampleTime;
        m_anchor = when;
    }
    renderReady();
}

std::optional<int64_t> AudioMixerByMultiTrack::newestSound() const
{
    std::optional<int64_t> newest;
    for (uint8_t id : m_delivered) {
        if (auto it = m_buffers.find(id); it != m_buffers.end() && it->second) {
            newest = std::max(newest.value_or(INT64_MIN), it->second->sampleTime());
        }
    }
    return newest;
}

void AudioMixerByMultiTrack::renderReady()
{
    if (!m_outputFormat) {
        return;
    }
    // At 48000 Hz late is 192000 frames and slack 48. For the chunk from 48000 to 49024 a track
    // that ends at 48980 counts as complete, while one that ends at 48000 holds the chunk back
    // until the newest sound passes 240000.
    const int64_t late = std::llround(kLateSeconds * m_outputFormat->sampleRate);
    // Times made from nanoseconds may fall a frame short: a millisecond counts as there.
    const int64_t slack = std::llround(m_outputFormat->sampleRate / 1000);
    for (;;) {
        const auto newest = newestSound();
        const int64_t chunkEnd = m_sampleTime + kRenderFrames;
        if (m_sampleTime == 0 || !newest || *newest < chunkEnd) {
            return;
        }
        for (const auto &[id, ring] : m_buffers) {
            // A track yet to bring any sound is as late as the timeline's start.
            const int64_t end
                = m_delivered.count(id) != 0 && ring ? ring->sampleTime() : m_timelineStart;
            if (end + slack < chunkEnd && *newest - end <= late) {
                return; // this track's sound for the chunk may still come
            }
        }
        const int64_t before = m_sampleTime;
        render(kRenderFrames);
        // render leaves m_sampleTime alone when it cannot deliver, for instance without an anchor,
        // and the loop would then never end.
        if (m_sampleTime == before) {
            return;
        }
    }
}

void AudioMixerByMultiTrack::flush()
{
    std::lock_guard lock(m_mutex);
    renderReady();
    const auto newest = newestSound();
    while (newest && m_sampleTime != 0 && *newest > m_sampleTime) {
        const int64_t before = m_sampleTime;
        // The last chunk may be short: from 48000 to 50000 the mix renders 1024 frames and then
        // 976.
        render(static_cast<int>(std::min<int64_t>(kRenderFrames, *newest - m_sampleTime)));
        if (m_sampleTime == before) {
            return;
        }
    }
}

void AudioMixerByMultiTrack::renderInput(uint8_t bus, int frameCount, qv::PcmBuffer &into)
{
    into.setFrameLength(frameCount);
    into.muted(true);
    auto it = m_buffers.find(bus);
    if (it == m_buffers.end() || !it->second) {
        return;
    }
    // The track's frames for the chunk's times: what it holds from before them was too late
    // for the mix and is left out; where its sound starts later, silence comes first.
    AudioRingBuffer &ring = *it->second;
    if (ring.readTime() < m_sampleTime) {
        ring.discard(m_sampleTime - ring.readTime());
    }
    // With the chunk at 48000 and the ring's first frame at 48300, lead is 300 and 724 frames are
    // read in behind the silence. A negative lead means the ring ran out before the chunk.
    const int64_t lead = ring.readTime() - m_sampleTime;
    if (ring.availableFrames() <= 0 || lead < 0 || lead >= frameCount) {
        return;
    }
    ring.read(frameCount - static_cast<int>(lead), into, static_cast<int>(lead));
}

void AudioMixerByMultiTrack::render(int frameCount)
{
    if (!m_outputBuffer || frameCount > kRenderFrames || frameCount <= 0) {
        return;
    }
    qv::PcmBuffer &out = *m_outputBuffer;
    out.setFrameLength(frameCount);
    out.muted(true);
    const qv::AudioFormat &f = out.format();
    // 1024 stereo frames are 2048 samples in the one interleaved plane, or 1024 in each of two.
    const int samplesPerPlane = f.interleaved ? frameCount * f.channels : frameCount;
    for (const auto &[id, track] : m_tracks) {
        const float volume = busVolume(track->settings.volume);
        m_busBuffer->setFrameLength(frameCount);
        m_busBuffer->muted(true);
        renderInput(id, frameCount, *m_busBuffer);
        // This test follows renderInput so that a track at volume 0 still gives up its frames and
        // its ring keeps pace with the timeline.
        if (volume == 0) {
            continue;
        }
        for (int p = 0; p < f.planeCount(); ++p) {
            float *dst = out.floatPlane(p);
            const float *src = m_busBuffer->floatPlane(p);
            for (int i = 0; i < samplesPerPlane; ++i) {
                dst[i] += src[i] * volume;
            }
        }
    }
    // Clamping waits for the full sum so that tracks can cancel out: 0.9 + 0.6 - 0.7 stays 0.8,
    // where a clamp after each track would give 0.3.
    for (int p = 0; p < f.planeCount(); ++p) {
        float *dst = out.floatPlane(p);
        for (int i = 0; i < samplesPerPlane; ++i) {
            dst[i] = std::clamp(dst[i], -1.0F, 1.0F);
        }
    }
    if (!m_anchor) {
        return;
    }
    const auto when
        = AudioTimeStamp{m_sampleTime, f.sampleRate, std::nullopt}.extrapolatedFrom(*m_anchor);
    if (!when) {
        return;
    }
    // The time moves on after the call, so sampleTime() read inside it gives the start of this
    // buffer. A muted mix still sends its buffers.
    if (auto receiver = delegate.lock()) {
        receiver->mixer(*this, out.muted(m_settings.isMuted), *when);
    }
    m_sampleTime += frameCount;
    m_renderedUntil = m_sampleTime;
}

std::optional<qv::AudioFormat> AudioMixerByMultiTrack::outputFormat() const
{
    std::lock_guard lock(m_mutex);
    return m_outputFormat;
}

int64_t AudioMixerByMultiTrack::sampleTime() const
{
    std::lock_guard lock(m_mutex);
    return m_sampleTime;
}

// After a new track or format this is still the earlier anchor, until the next chunk replaces it.
std::optional<AudioTimeStamp> AudioMixerByMultiTrack::anchor() const
{
    std::lock_guard lock(m_mutex);
    return m_anchor;
}

int AudioMixerByMultiTrack::trackCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_tracks.size());
}
