#pragma once

// Converts PCM audio from one format to another: sample kind, channels (through a channel map:
// for every output channel, the input channel it takes) and sample rate (libswresample). The
// output is always 32-bit float. Input is pushed in any amount; output is taken out in any
// amount once it is there.

#include "platform/audio/audiobuffer.h"

#include <memory>
#include <vector>

namespace qv {

class AudioConverter
{
public:
    // None when the formats cannot be converted (a sample kind without a size, no channels, or
    // an output that is not float).
    static std::unique_ptr<AudioConverter> make(const AudioFormat &input,
                                                const AudioFormat &output);
    ~AudioConverter();
    AudioConverter(const AudioConverter &) = delete;
    AudioConverter &operator=(const AudioConverter &) = delete;

    const AudioFormat &inputFormat() const { return m_input; }
    const AudioFormat &outputFormat() const { return m_output; }

    bool downmix() const { return m_downmix; }
    void setDownmix(bool downmix) { m_downmix = downmix; }
    const std::vector<int> &channelMap() const { return m_channelMap; }
    // Ignored unless it has one entry per output channel, each naming an input channel.
    void setChannelMap(const std::vector<int> &map);

    // Converts the buffer's frames (its frame length); false on a conversion error.
    bool push(const PcmBuffer &input);
    int availableFrames() const;
    // Moves `frames` converted frames into `out` (from frame 0) and sets its frame length;
    // false when fewer are available.
    bool pull(PcmBuffer &out, int frames);

private:
    AudioConverter(const AudioFormat &input, const AudioFormat &output);

    AudioFormat m_input;
    AudioFormat m_output;
    bool m_downmix = true;
    std::vector<int> m_channelMap;
    struct Resampler;
    std::unique_ptr<Resampler> m_resampler;
    std::vector<std::vector<float>> m_mapped; // per output channel, before resampling
    std::vector<std::vector<float>> m_fifo; // per output channel, converted
};

} // namespace qv
