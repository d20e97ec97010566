/*
 * Implements sample formats and the zero-initialised byte planes that hold a buffer's audio. The
 * format decides how many planes there are and how many bytes a frame takes in each; the capacity
 * fixes their size once, and the frame length says how much of them counts for copying and muting.
 */
#include "platform/audio/audiobuffer.h"

#include <algorithm>
#include <cstring>

namespace qv {

int AudioFormat::bytesPerSample() const
{
    switch (kind) {
    case SampleKind::float32:
    case SampleKind::int32:
        return 4;
    case SampleKind::int16:
        return 2;
    // A frame then takes 0 bytes, so a buffer of this kind has empty planes.
    case SampleKind::other:
        break;
    }
    return 0;
}

AudioFormat AudioFormat::floatFormat(double rate, int channels, bool interleaved)
{
    AudioFormat f;
    f.sampleRate = rate;
    f.channels = channels;
    f.kind = SampleKind::float32;
    f.interleaved = interleaved;
    return f;
}

PcmBuffer::PcmBuffer(const AudioFormat &format, int frameCapacity)
    : m_format(format)
    , m_capacity(std::max(frameCapacity, 0))
{
    const size_t bytes
        = static_cast<size_t>(m_capacity) * static_cast<size_t>(format.bytesPerFrame());
    // 480 stereo float frames give one plane of 3840 bytes interleaved, or two of 1920 bytes
    // otherwise.
    m_planes.assign(static_cast<size_t>(std::max(format.planeCount(), 1)),
                    std::vector<uint8_t>(bytes));
}

void PcmBuffer::setFrameLength(int frames)
{
    m_length = std::clamp(frames, 0, m_capacity);
}

bool PcmBuffer::copyFrom(const PcmBuffer &other)
{
    if (other.m_length != m_length) {
        return false;
    }
    const size_t bytes
        = static_cast<size_t>(m_length) * static_cast<size_t>(m_format.bytesPerFrame());
    const size_t planes = std::min(m_planes.size(), other.m_planes.size());
    for (size_t i = 0; i < planes; ++i) {
        // Cut to the smaller plane, so buffers of different formats cannot overrun.
        const size_t n = std::min({bytes, m_planes[i].size(), other.m_planes[i].size()});
        if (n > 0) {
            std::memcpy(m_planes[i].data(), other.m_planes[i].data(), n);
        }
    }
    return true;
}

PcmBuffer &PcmBuffer::muted(bool mute)
{
    if (mute) {
        const size_t bytes
            = static_cast<size_t>(m_length) * static_cast<size_t>(m_format.bytesPerFrame());
        for (auto &p : m_planes) {
            std::fill_n(p.begin(), std::min(bytes, p.size()), uint8_t{0});
        }
    }
    return *this;
}

} // namespace qv
