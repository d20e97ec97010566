#include "timecode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <ctime>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace qvtest::timecode {

namespace {

// The bands' centres, as shares of the scene's height.
constexpr std::array<double, 3> kBands = {0.25, 0.5, 0.75};

// A block's brightness reads as black below this, as white above the other.
constexpr int kBlack = 96;
constexpr int kWhite = 160;

// The colours of a band's slots after the left margin: guard, bits, parity, guard.
std::array<bool, kSlots - 2> pattern(uint32_t code)
{
    std::array<bool, kSlots - 2> slots{};
    slots[0] = true;
    slots[1] = false;
    for (int bit = 0; bit < kBits; ++bit)
        slots[2 + bit] = ((code >> (kBits - 1 - bit)) & 1U) != 0;
    slots[2 + kBits] = (std::popcount(code) & 1) != 0;
    slots[3 + kBits] = false;
    slots[4 + kBits] = true;
    return slots;
}

} // namespace

uint32_t now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000U
                                 + static_cast<uint64_t>(ts.tv_nsec) / 1000000U);
}

std::vector<Block> blocks(uint32_t code, int width, int height)
{
    const int size = width / kSlots;
    const int left = (width - kSlots * size) / 2;
    const auto slots = pattern(code);
    std::vector<Block> out;
    out.reserve(kBands.size() * slots.size());
    for (const double band : kBands) {
        const int top = static_cast<int>(std::lround(height * band)) - size / 2;
        for (size_t i = 0; i < slots.size(); ++i)
            out.push_back({left + static_cast<int>(i + 1) * size, top, size, slots[i]});
    }
    return out;
}

void paint(uint32_t *pixels, int width, int height, int stridePixels, uint32_t code)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<ptrdiff_t>(y) * stridePixels + x] = 0xff404040U;
    for (const Block &b : blocks(code, width, height)) {
        const uint32_t colour = b.white ? 0xffffffffU : 0xff000000U;
        for (int y = b.y; y < b.y + b.size && y < height; ++y)
            for (int x = b.x; x < b.x + b.size && x < width; ++x)
                pixels[static_cast<ptrdiff_t>(y) * stridePixels + x] = colour;
    }
}

std::optional<uint32_t> read(const uint8_t *luma, int width, int height, int stride)
{
    // The layout of blocks(), taken as shares of the frame, so a scaled frame reads too.
    const double size = static_cast<double>(width) / kSlots;
    const double left = 0.5 * (width - kSlots * size);
    const auto at = [&](double x, double y) {
        const int px = std::clamp(static_cast<int>(x), 0, width - 1);
        const int py = std::clamp(static_cast<int>(y), 0, height - 1);
        return static_cast<int>(luma[static_cast<ptrdiff_t>(py) * stride + px]);
    };
    std::optional<uint32_t> found;
    for (const double band : kBands) {
        const double cy = height * band;
        std::array<bool, kSlots - 2> seen{};
        bool clear = true;
        for (size_t i = 0; i < seen.size() && clear; ++i) {
            const double cx = left + (static_cast<double>(i) + 1.5) * size;
            const double off = 0.3 * size;
            const std::array<int, 5> samples = {at(cx, cy), at(cx, cy - off), at(cx, cy + off),
                                                at(cx - off, cy), at(cx + off, cy)};
            const bool white = samples[0] > kWhite;
            for (const int v : samples)
                clear = clear && (white ? v > kWhite : v < kBlack);
            seen[i] = white;
        }
        if (!clear)
            continue;
        uint32_t code = 0;
        for (int bit = 0; bit < kBits; ++bit)
            code = (code << 1) | (seen[2 + static_cast<size_t>(bit)] ? 1U : 0U);
        if (seen != pattern(code))
            continue;
        if (found && *found != code)
            return std::nullopt;
        found = code;
    }
    return found;
}

Recording readRecording(const std::string &path)
{
    Recording out;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        out.error = "cannot open " + path;
        return out;
    }
    AVCodecContext *decoder = nullptr;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    SwsContext *grey = nullptr;
    std::vector<uint8_t> plane;
    const auto finish = [&] {
        sws_freeContext(grey);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    };
    if (avformat_find_stream_info(format, nullptr) < 0) {
        out.error = "no streams in " + path;
        finish();
        return out;
    }
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (video < 0) {
        out.error = "no video in " + path;
        finish();
        return out;
    }
    AVStream *stream = format->streams[video];
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!decoder || avcodec_parameters_to_context(decoder, stream->codecpar) < 0
        || avcodec_open2(decoder, codec, nullptr) < 0) {
        out.error = "cannot decode the video of " + path;
        finish();
        return out;
    }
    if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0)
        out.frameRate = av_q2d(stream->avg_frame_rate);
    const double videoBase = av_q2d(stream->time_base);
    // The video's first decoding time, where its samples end on the decoding timeline, and the
    // latest picture's time and duration (the stream's time base).
    std::optional<int64_t> firstDecoded;
    int64_t decodedUntil = 0;
    std::optional<int64_t> lastPicture;
    int64_t lastPictureDuration = 0;
    std::optional<int64_t> firstSound; // the sound's first decoding time (its stream's time base)
    const auto take = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            const int64_t pts
                = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : 0;
            Frame f;
            f.seconds = static_cast<double>(pts) * videoBase;
            const int w = frame->width;
            const int h = frame->height;
            grey = sws_getCachedContext(grey, w, h, static_cast<AVPixelFormat>(frame->format), w, h,
                                        AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr, nullptr);
            plane.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
            uint8_t *dst[4] = {plane.data(), nullptr, nullptr, nullptr};
            int dstStride[4] = {w, 0, 0, 0};
            if (grey && sws_scale(grey, frame->data, frame->linesize, 0, h, dst, dstStride) == h)
                f.code = read(plane.data(), w, h, w);
            out.frames.push_back(f);
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == video) {
            const int64_t decoded = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
            if (decoded != AV_NOPTS_VALUE) {
                firstDecoded = std::min(firstDecoded.value_or(decoded), decoded);
                decodedUntil = std::max(decodedUntil, decoded + packet->duration);
            }
            if (packet->pts != AV_NOPTS_VALUE && (!lastPicture || packet->pts > *lastPicture)) {
                lastPicture = packet->pts;
                lastPictureDuration = packet->duration;
            }
            avcodec_send_packet(decoder, packet);
            take();
        } else if (packet->stream_index == audio && packet->pts != AV_NOPTS_VALUE) {
            const int64_t decoded = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
            firstSound = std::min(firstSound.value_or(decoded), decoded);
            const double base = av_q2d(format->streams[audio]->time_base);
            const double start = static_cast<double>(packet->pts) * base;
            if (!out.audioStart || start < *out.audioStart)
                out.audioStart = start;
            out.audioEnd
                = std::max(out.audioEnd, start + static_cast<double>(packet->duration) * base);
        }
        av_packet_unref(packet);
    }
    avcodec_send_packet(decoder, nullptr);
    take();
    // The last picture stands until the track ends: where its last sample in decoding order
    // ends, its duration from its first decoding time (the sum of its samples' durations, which
    // run on the decoding timeline; a fragmented file's packets come without the last one's,
    // and the demuxer moves decoding and presentation times alike). A picture shown after a
    // B-frame is decoded ahead of its time, so its own time plus its duration may reach past
    // that end. A track that ends at its last picture's time (a muxer that moved the pictures
    // later by the B-frame's delay and wrote no edit list) shows that picture for its own
    // duration.
    if (firstDecoded && stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        decodedUntil = std::max(decodedUntil, *firstDecoded + stream->duration);
    if (lastPicture) {
        const int64_t end
            = decodedUntil > *lastPicture ? decodedUntil : *lastPicture + lastPictureDuration;
        out.videoEnd = static_cast<double>(end) * videoBase;
    }
    // The sound ends where its samples end, as their durations say: its duration from its
    // first decoding time. The demuxer hands the last packet out with a whole frame's
    // duration even where the file gives it less (a track cut off inside its last frame).
    if (audio >= 0 && firstSound) {
        const AVStream *sound = format->streams[audio];
        if (sound->duration != AV_NOPTS_VALUE && sound->duration > 0)
            out.audioEnd
                = static_cast<double>(*firstSound + sound->duration) * av_q2d(sound->time_base);
    }
    std::stable_sort(out.frames.begin(), out.frames.end(),
                     [](const Frame &a, const Frame &b) { return a.seconds < b.seconds; });
    finish();
    return out;
}

} // namespace qvtest::timecode
