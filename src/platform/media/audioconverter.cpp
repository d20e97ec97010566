/*
 * Turns PCM buffers of one format into 32-bit float frames with another channel count and sample
 * rate. push reads the input through the channel map into m_mapped, sends that through the
 * resampler if the rates differ, and appends the result to one queue per output channel; pull
 * takes frames from the front of those queues. Because the map is applied first, the resampler has
 * the output's channel count on both sides and changes only the rate. The queues grow and shrink
 * together, so the length of the first stands for all.
 */
#include "platform/media/audioconverter.h"

#include "platform/ffmpeg/ffmpeg.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv {

namespace {

// Reads one sample as a float, integers being scaled to -1 up to 1; a kind without a case reads as
// silence. The caller keeps frame and channel in range.
float sampleAt(const PcmBuffer &b, int frame, int channel)
{
    const AudioFormat &f = b.format();
    const uint8_t *base = f.interleaved ? b.plane(0) : b.plane(channel);
    // Interleaved data has all channels in plane 0: frame 3, channel 1 of stereo is sample 3 * 2 +
    // 1 = 7.
    const int index = f.interleaved ? frame * f.channels + channel : frame;
    switch (f.kind) {
    case SampleKind::float32: {
        float v;
        std::memcpy(&v, base + static_cast<ptrdiff_t>(index) * 4, 4);
        return v;
    }
    case SampleKind::int32: {
        int32_t v;
        std::memcpy(&v, base + static_cast<ptrdiff_t>(index) * 4, 4);
        // Divides as a double because a float cannot hold every 32-bit integer; rounding happens
        // once, at the end.
        return static_cast<float>(static_cast<double>(v) / 2147483648.0);
    }
    case SampleKind::int16: {
        int16_t v;
        std::memcpy(&v, base + static_cast<ptrdiff_t>(index) * 2, 2);
        // For example, 16384 gives 0.5 and -32768 gives -1.
        return static_cast<float>(v) / 32768.0F;
    }
    case SampleKind::other:
        break;
    }
    return 0;
}

} // namespace

// Owns the swresample context. swr_free accepts a null context, so a Resampler whose set-up failed
// can be destroyed too.
struct AudioConverter::Resampler
{
    SwrContext *swr = nullptr;
    ~Resampler() { swr_free(&swr); }
};

AudioConverter::AudioConverter(const AudioFormat &input, const AudioFormat &output)
    : m_input(input)
    , m_output(output)
{ }

AudioConverter::~AudioConverter() = default;

std::unique_ptr<AudioConverter> AudioConverter::make(const AudioFormat &input,
                                                     const AudioFormat &output)
{
    if (!input.isValid() || !output.isValid() || input.bytesPerSample() == 0
        || output.kind != SampleKind::float32) {
        return nullptr;
    }
    std::unique_ptr<AudioConverter> c(new AudioConverter(input, output));
    // Without a map every output channel takes the input channel of the same number, or the
    // last one there is.
    for (int i = 0; i < output.channels; ++i) {
        // With 2 input and 4 output channels the map becomes 0, 1, 1, 1.
        c->m_channelMap.push_back(std::min(i, input.channels - 1));
    }
    c->m_mapped.resize(static_cast<size_t>(output.channels));
    c->m_fifo.resize(static_cast<size_t>(output.channels));
    // Rates are compared as whole numbers, the form swresample takes them in, so 44100 and 44100.2
    // need no resampler. Without one, no FFmpeg function is called and the converter works where
    // FFmpeg is unavailable.
    if (std::lround(input.sampleRate) != std::lround(output.sampleRate)) {
        if (ffmpeg::unavailable()) {
            return nullptr;
        }
        c->m_resampler = std::make_unique<Resampler>();
        AVChannelLayout layout;
        av_channel_layout_default(&layout, output.channels);
        const int rc = swr_alloc_set_opts2(
            &c->m_resampler->swr, &layout, AV_SAMPLE_FMT_FLTP,
            static_cast<int>(std::lround(output.sampleRate)), &layout, AV_SAMPLE_FMT_FLTP,
            static_cast<int>(std::lround(input.sampleRate)), 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (rc < 0 || swr_init(c->m_resampler->swr) < 0) {
            return nullptr;
        }
    }
    return c;
}

void AudioConverter::setChannelMap(const std::vector<int> &map)
{
    // A map of the wrong length or with a channel the input lacks is ignored without notice and
    // the former map stays. push relies on this when it indexes by the map unchecked.
    if (static_cast<int>(map.size()) != m_output.channels) {
        return;
    }
    for (int ch : map) {
        if (ch < 0 || ch >= m_input.channels) {
            return;
        }
    }
    m_channelMap = map;
}

bool AudioConverter::push(const PcmBuffer &input)
{
    const int frames = input.frameLength();
    if (frames <= 0) {
        return true;
    }
    // The samples are read by the layout of the buffer itself, but the map was checked against
    // m_input, so a buffer of another layout is refused before anything is queued.
    if (!(input.format().channels == m_input.channels && input.format().kind == m_input.kind
          && input.format().interleaved == m_input.interleaved)) {
        return false;
    }
    for (int out = 0; out < m_output.channels; ++out) {
        auto &dst = m_mapped[static_cast<size_t>(out)];
        dst.resize(static_cast<size_t>(frames));
        const int in = m_channelMap[static_cast<size_t>(out)];
        for (int f = 0; f < frames; ++f) {
            dst[static_cast<size_t>(f)] = sampleAt(input, f, in);
        }
    }
    if (!m_resampler) {
        for (int out = 0; out < m_output.channels; ++out) {
            auto &fifo = m_fifo[static_cast<size_t>(out)];
            const auto &src = m_mapped[static_cast<size_t>(out)];
            fifo.insert(fifo.end(), src.begin(), src.end());
        }
        return true;
    }
    // An upper bound that includes frames still held inside the resampler from earlier pushes.
    const int capacity = swr_get_out_samples(m_resampler->swr, frames);
    if (capacity < 0) {
        return false;
    }
    // The extra frame keeps the buffers non-empty, and their pointers usable, even when the bound
    // is 0.
    std::vector<std::vector<float>> converted(
        static_cast<size_t>(m_output.channels),
        std::vector<float>(static_cast<size_t>(capacity) + 1));
    std::vector<uint8_t *> outPtrs;
    std::vector<const uint8_t *> inPtrs;
    for (int ch = 0; ch < m_output.channels; ++ch) {
        outPtrs.push_back(reinterpret_cast<uint8_t *>(converted[static_cast<size_t>(ch)].data()));
        inPtrs.push_back(
            reinterpret_cast<const uint8_t *>(m_mapped[static_cast<size_t>(ch)].data()));
    }
    const int got
        = swr_convert(m_resampler->swr, outPtrs.data(), capacity + 1, inPtrs.data(), frames);
    if (got < 0) {
        return false;
    }
    for (int ch = 0; ch < m_output.channels; ++ch) {
        auto &fifo = m_fifo[static_cast<size_t>(ch)];
        const auto &src = converted[static_cast<size_t>(ch)];
        // Only the frames actually produced are queued, which may be fewer than the capacity, or
        // none while the resampler is still filling.
        fifo.insert(fifo.end(), src.begin(), src.begin() + got);
    }
    return true;
}

int AudioConverter::availableFrames() const
{
    return m_fifo.empty() ? 0 : static_cast<int>(m_fifo.front().size());
}

bool AudioConverter::pull(PcmBuffer &out, int frames)
{
    // All or nothing: a request for more frames than are queued, or than `out` can hold, takes
    // none and leaves `out` untouched. The sample rate of `out` is not compared.
    if (frames > availableFrames() || frames > out.frameCapacity()
        || out.format().kind != SampleKind::float32 || out.format().channels != m_output.channels) {
        return false;
    }
    const AudioFormat &f = out.format();
    for (int ch = 0; ch < m_output.channels; ++ch) {
        auto &fifo = m_fifo[static_cast<size_t>(ch)];
        if (f.interleaved) {
            float *dst = out.floatPlane(0);
            for (int i = 0; i < frames; ++i) {
                // Each pass fills one channel's slots, stepping over the others: in stereo,
                // channel 1 goes to 1, 3, 5.
                dst[static_cast<ptrdiff_t>(i) * f.channels + ch] = fifo[static_cast<size_t>(i)];
            }
        } else {
            std::memcpy(out.floatPlane(ch), fifo.data(),
                        static_cast<size_t>(frames) * sizeof(float));
        }
        // Every queue loses the same number of frames, which keeps the channels aligned for the
        // next pull.
        fifo.erase(fifo.begin(), fifo.begin() + frames);
    }
    out.setFrameLength(frames);
    return true;
}

} // namespace qv
