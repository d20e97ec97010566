#pragma once

// One input of the audio mixer and the rings under it. A track takes a source's buffers in
// whatever format they come, queues them in a ring of the source format, converts them in chunks
// of 1024 frames into the mix format and hands each chunk with its time to the mixer. The ring
// turns gaps in a source's timeline into silence.

#include "platform/audio/audiobuffer.h"

#include <QJsonObject>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qv {
class AudioConverter;
}

// A time on a sample timeline, with the monotonic time (ns) of that sample when it is known.
struct AudioTimeStamp
{
    int64_t sampleTime = 0;
    double sampleRate = 0;
    std::optional<int64_t> hostNanos;

    // This sample time at this rate, with its host time worked out from `anchor`; none when
    // the anchor has no host time or no rate.
    std::optional<AudioTimeStamp> extrapolatedFrom(const AudioTimeStamp &anchor) const;
};

struct AudioMixerTrackSettings
{
    float volume = 1.0F;
    bool isMuted = false;
    bool downmix = true;
    std::optional<std::vector<int>> channelMap;

    // Keys "volume", "isMuted", "downmix" and, when present, "channelMap".
    QJsonObject toJson() const;
    static AudioMixerTrackSettings fromJson(const QJsonObject &json);
    // Downmix and the channel map of a converter; mono into stereo takes the one channel on both
    // sides.
    void apply(qv::AudioConverter &converter) const;
    bool operator==(const AudioMixerTrackSettings &other) const = default;
};

// A channel layout tag for three or more channels (none for fewer).
std::optional<uint32_t> makeChannelLayout(int channelCount);
// The format samples of a source description are kept in: big-endian 16-bit integer samples
// become native ones (the ring swaps their bytes); none for an unusable description.
std::optional<qv::AudioFormat> makeAudioFormat(const std::optional<qv::AudioFormat> &description);

// The track's timeline: its sample count tied to the host time of its first buffer.
class AudioTime
{
public:
    double sampleRate = 0;
    std::optional<AudioTimeStamp> anchorTime;
    int64_t sampleTime = 0;

    // From a captured buffer's presentation time at the mix rate; only the first call counts.
    void anchor(int64_t presentationNanos, double rate);
    // From a PCM buffer's time; only the first call counts.
    void anchor(const AudioTimeStamp &time);
    AudioTimeStamp now() const;
    void reset();
};

// A ring of frames in one format with a timeline: buffers that start after the end of what it
// holds are preceded by silence for the difference. Every operation takes the ring's lock, so a
// writer on one thread and a reader on another may share it. A read never returns frames it does
// not hold (what is missing is silence), and a write of more frames than are free drops the
// oldest ones.
class AudioRingBuffer
{
public:
    static constexpr int kFramesPerBuffer = 1024;
    // None when the format has no sample size.
    static std::unique_ptr<AudioRingBuffer> make(const qv::AudioFormat &format,
                                                 int bufferCount = 16);

    const qv::AudioFormat &inputFormat() const { return m_format; }
    int capacity() const { return m_capacity; }

    void append(const qv::AudioSampleBuffer &buffer);
    void append(const qv::PcmBuffer &buffer, const AudioTimeStamp &when);
    void write(const qv::PcmBuffer &buffer);
    // Reads frameCount frames into `into` from frame `offset`: silence for what is skipped, then
    // held frames, then silence for what is missing.
    void read(int frameCount, qv::PcmBuffer &into, int offset);
    // Reads only when at least frameCount frames are available; sets the frame length.
    bool readInput(int frameCount, qv::PcmBuffer &into);

    int availableFrames() const;
    int heldFrames() const;
    int64_t skip() const;
    // The time after the last frame written.
    int64_t sampleTime() const;
    // The time of the next frame a read returns (the skip's silence counts as frames).
    int64_t readTime() const;
    // Leaves out the next `frames` frames a read would return (the skip's first).
    void discard(int64_t frames);
    int head() const;
    int tail() const;
    // Test seam: places the read and write positions, with nothing held and no timeline.
    void setPositionForTesting(int position);

private:
    AudioRingBuffer(const qv::AudioFormat &format, int capacity);
    void writeLocked(const qv::PcmBuffer &buffer);
    void silence(qv::PcmBuffer &into, int offset, int frames) const;

    qv::AudioFormat m_format;
    int m_capacity;
    mutable std::mutex m_mutex;
    int m_head = 0;
    int m_tail = 0;
    int m_held = 0;
    int64_t m_skip = 0;
    int64_t m_sampleTime = 0;
    std::unique_ptr<qv::PcmBuffer> m_inputBuffer;
    std::unique_ptr<qv::PcmBuffer> m_storage;
};

class AudioMixerTrack;

class AudioMixerTrackDelegate
{
public:
    virtual ~AudioMixerTrackDelegate() = default;
    virtual void track(AudioMixerTrack &track, const qv::PcmBuffer &chunk,
                       const AudioTimeStamp &when)
        = 0;
};

class AudioMixerTrack
{
public:
    static constexpr int kChunkFrames = 1024;

    AudioMixerTrack(uint8_t id, const qv::AudioFormat &outputFormat);
    ~AudioMixerTrack();

    uint8_t id() const { return m_id; }
    const qv::AudioFormat &outputFormat() const { return m_outputFormat; }
    AudioMixerTrackSettings settings;
    std::weak_ptr<AudioMixerTrackDelegate> delegate;

    // Appends on the source's thread only.
    void append(const qv::AudioSampleBuffer &buffer);
    void append(const qv::PcmBuffer &buffer, const AudioTimeStamp &when);

    const std::optional<qv::AudioFormat> &inSourceFormat() const { return m_inSourceFormat; }
    void setInSourceFormat(const std::optional<qv::AudioFormat> &description);
    const AudioTime &audioTime() const { return m_audioTime; }
    AudioRingBuffer *ringBuffer() const { return m_ringBuffer.get(); }

private:
    void setUp();
    void convert();

    uint8_t m_id;
    qv::AudioFormat m_outputFormat;
    std::optional<qv::AudioFormat> m_inSourceFormat;
    AudioTime m_audioTime;
    std::unique_ptr<AudioRingBuffer> m_ringBuffer;
    std::unique_ptr<qv::PcmBuffer> m_inputBuffer;
    std::unique_ptr<qv::PcmBuffer> m_outputBuffer;
    std::unique_ptr<qv::AudioConverter> m_audioConverter;
};
