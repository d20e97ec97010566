#pragma once

// PCM audio as the audio code passes it around: a format (rate, channels, sample kind, layout of
// the channels in memory), a buffer of frames in that format, and a captured buffer carrying the
// presentation time of its first frame on the monotonic clock (nanoseconds).

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

enum class SampleKind { float32, int32, int16, other };

struct AudioFormat
{
    double sampleRate = 0;
    int channels = 0;
    SampleKind kind = SampleKind::float32;
    bool interleaved = true;
    bool bigEndian = false;
    // A channel layout tag for three or more channels (see makeChannelLayout).
    std::optional<uint32_t> layoutTag;

    // 4 for 32-bit samples, 2 for 16-bit ones, 0 for any other kind.
    int bytesPerSample() const;
    int planeCount() const { return interleaved ? 1 : channels; }
    // Bytes of one frame within one plane.
    int bytesPerFrame() const
    {
        return interleaved ? bytesPerSample() * channels : bytesPerSample();
    }
    bool isValid() const { return sampleRate > 0 && channels > 0; }
    bool operator==(const AudioFormat &other) const = default;

    static AudioFormat floatFormat(double rate, int channels, bool interleaved = true);
};

class PcmBuffer
{
public:
    PcmBuffer(const AudioFormat &format, int frameCapacity);

    const AudioFormat &format() const { return m_format; }
    int frameCapacity() const { return m_capacity; }
    int frameLength() const { return m_length; }
    // Clamped to the capacity.
    void setFrameLength(int frames);

    uint8_t *plane(int index) { return m_planes[static_cast<size_t>(index)].data(); }
    const uint8_t *plane(int index) const { return m_planes[static_cast<size_t>(index)].data(); }
    float *floatPlane(int index) { return reinterpret_cast<float *>(plane(index)); }
    const float *floatPlane(int index) const
    {
        return reinterpret_cast<const float *>(plane(index));
    }

    // Copies the other buffer's samples; false when its frame length differs from this one's.
    bool copyFrom(const PcmBuffer &other);
    // With true, every sample of the frame length becomes zero; returns this buffer.
    PcmBuffer &muted(bool mute);

private:
    AudioFormat m_format;
    int m_capacity = 0;
    int m_length = 0;
    std::vector<std::vector<uint8_t>> m_planes;
};

using PcmBufferPtr = std::shared_ptr<PcmBuffer>;

// One captured buffer: its samples and the time of its first frame.
struct AudioSampleBuffer
{
    std::shared_ptr<const PcmBuffer> data;
    int64_t presentationNanos = 0;
    bool dataReady = true;

    const AudioFormat &format() const { return data->format(); }
    int frameCount() const { return data ? data->frameLength() : 0; }
};

} // namespace qv
