// The FFmpeg functions the program calls, each loading its library on the first call. The
// program does not link FFmpeg: the libraries, with everything they need in turn, are loaded by
// the first recording, export or camera, not at every start. The definitions stay inside the
// program (hidden), so FFmpeg's own calls between its libraries never come here.
//
// The five libraries and every function below are looked up together, the first time any is
// needed (ffmpeg.h); the devices' library, which only a camera needs, when a camera first does.
// When one is missing nothing ends the program: ffmpeg::unavailable() says which library, for the
// feature to refuse with that message, and a function called anyway answers as FFmpeg does when it
// fails (an error code, a null pointer) without doing anything.

// The system's headers come first, so that only FFmpeg's own declarations are made hidden.
#include "platform/ffmpeg/ffmpeg.h"
#include "platform/loader/lazylibrary.h"

#include <array>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <type_traits>
#include <vector>

#pragma GCC visibility push(hidden)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}
#pragma GCC visibility pop

namespace {

enum class Lib { util, resample, scale, codec, format, device };

// The libraries the program opens are those whose headers it was compiled with.
#define QV_SONAME(name, major) "lib" name ".so." AV_STRINGIFY(major)
static_assert(std::string_view(qv::runtime::avutil.soname)
              == QV_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR));
static_assert(std::string_view(qv::runtime::swresample.soname)
              == QV_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR));
static_assert(std::string_view(qv::runtime::swscale.soname)
              == QV_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR));
static_assert(std::string_view(qv::runtime::avcodec.soname)
              == QV_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR));
static_assert(std::string_view(qv::runtime::avformat.soname)
              == QV_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR));
static_assert(std::string_view(qv::runtime::avdevice.soname)
              == QV_SONAME("avdevice", LIBAVDEVICE_VERSION_MAJOR));
#undef QV_SONAME

// One function the program calls: its library, its name and where its address goes.
struct Function
{
    Lib lib;
    const char *name;
    void **address;
};

// Every function below, listed as this file's statics are made. This table, the libraries and the
// outcome of their load are never destroyed: a worker of the dispatch pool may outlive main() and
// still be in FFmpeg while the program's statics are torn down.
std::vector<Function> &functions()
{
    static auto *all = new std::vector<Function>;
    return *all;
}

struct Listed
{
    Listed(Lib lib, const char *name, void **address)
    {
        functions().push_back({lib, name, address});
    }
};

// Opens `library` and looks up its functions; whether all were there.
bool loadLibrary(qv::LazyLibrary &library, Lib lib)
{
    return library.load([lib](const qv::LazyLibrary &opened) {
        bool all = true;
        for (const Function &f : functions()) {
            if (f.lib == lib)
                all = opened.bind(*f.address, f.name) && all;
        }
        return all;
    });
}

// Opens the libraries a recording, an export or a camera needs and looks up their functions,
// once; the first failure, or none.
const std::optional<QString> &loadFailure()
{
    static const auto *failure = new std::optional<QString>([]() -> std::optional<QString> {
        constexpr const char *unavailable = "Recording, exports and cameras are unavailable";
        static auto &libraries = *new std::array<qv::LazyLibrary, 5>{{
            {qv::runtime::avutil, unavailable},
            {qv::runtime::swresample, unavailable},
            {qv::runtime::swscale, unavailable},
            {qv::runtime::avcodec, unavailable},
            {qv::runtime::avformat, unavailable},
        }};
        for (size_t index = 0; index < libraries.size(); ++index) {
            if (!loadLibrary(libraries.at(index), Lib(index)))
                return libraries.at(index).error();
        }
        return std::nullopt;
    }());
    return *failure;
}

// The devices' library, which only a camera reads through: it brings FFmpeg's filters and
// everything they link (tens of MiB resident, speech voices and drawing libraries among them),
// which a recording or an export never uses and would keep for the rest of the process. Opened
// after the others, once; the first failure, or none.
const std::optional<QString> &deviceLoadFailure()
{
    static const auto *failure = new std::optional<QString>([]() -> std::optional<QString> {
        if (loadFailure())
            return loadFailure();
        static auto &library
            = *new qv::LazyLibrary(qv::runtime::avdevice, "Cameras are unavailable");
        if (!loadLibrary(library, Lib::device))
            return library.error();
        return std::nullopt;
    }());
    return *failure;
}

// What a function answers when FFmpeg is not there: what FFmpeg answers when it fails.
template<typename Result>
Result failed()
{
    if constexpr (std::is_void_v<Result>)
        return;
    else if constexpr (std::is_pointer_v<Result>)
        return nullptr;
    else
        return Result(AVERROR(ENOSYS));
}

} // namespace

namespace qv::ffmpeg {

std::optional<QString> unavailable()
{
    return loadFailure();
}

std::optional<QString> devicesUnavailable()
{
    return deviceLoadFailure();
}

} // namespace qv::ffmpeg

// NOLINTBEGIN(bugprone-macro-parentheses): the arguments are types and parameter lists
#define QV_LAZY(lib, result, name, parameters, arguments)                                          \
    namespace {                                                                                    \
    void *name##_address = nullptr;                                                                \
    const Listed name##_listed(lib, #name, &name##_address);                                       \
    }                                                                                              \
    extern "C" result name parameters                                                              \
    {                                                                                              \
        if ((lib) == Lib::device ? deviceLoadFailure() : loadFailure())                            \
            return failed<result>();                                                               \
        return reinterpret_cast<decltype(&::name)>(name##_address) arguments;                      \
    }

QV_LAZY(Lib::util, AVAudioFifo *, av_audio_fifo_alloc,
        (enum AVSampleFormat sample_fmt, int channels, int nb_samples),
        (sample_fmt, channels, nb_samples))
QV_LAZY(Lib::util, void, av_audio_fifo_free, (AVAudioFifo * af), (af))
QV_LAZY(Lib::util, int, av_audio_fifo_read, (AVAudioFifo * af, void **data, int nb_samples),
        (af, data, nb_samples))
QV_LAZY(Lib::util, int, av_audio_fifo_size, (AVAudioFifo * af), (af))
QV_LAZY(Lib::util, int, av_audio_fifo_write, (AVAudioFifo * af, void **data, int nb_samples),
        (af, data, nb_samples))
QV_LAZY(Lib::util, int, av_channel_layout_copy, (AVChannelLayout * dst, const AVChannelLayout *src),
        (dst, src))
QV_LAZY(Lib::util, void, av_channel_layout_default, (AVChannelLayout * ch_layout, int nb_channels),
        (ch_layout, nb_channels))
QV_LAZY(Lib::util, void, av_channel_layout_uninit, (AVChannelLayout * channel_layout),
        (channel_layout))
QV_LAZY(Lib::util, void, av_dict_free, (AVDictionary * *m), (m))
QV_LAZY(Lib::util, int, av_dict_set,
        (AVDictionary * *pm, const char *key, const char *value, int flags),
        (pm, key, value, flags))
QV_LAZY(Lib::format, int, av_find_best_stream,
        (AVFormatContext * ic, enum AVMediaType type, int wanted_stream_nb, int related_stream,
         const AVCodec **decoder_ret, int flags),
        (ic, type, wanted_stream_nb, related_stream, decoder_ret, flags))
QV_LAZY(Lib::format, const AVInputFormat *, av_find_input_format, (const char *short_name),
        (short_name))
QV_LAZY(Lib::util, AVFrame *, av_frame_alloc, (), ())
QV_LAZY(Lib::util, void, av_frame_free, (AVFrame * *frame), (frame))
QV_LAZY(Lib::util, int, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align))
QV_LAZY(Lib::util, int, av_frame_make_writable, (AVFrame * frame), (frame))
QV_LAZY(Lib::util, void, av_frame_unref, (AVFrame * frame), (frame))
QV_LAZY(Lib::util, void, av_freep, (void *ptr), (ptr))
QV_LAZY(Lib::format, int, av_interleaved_write_frame, (AVFormatContext * s, AVPacket *pkt),
        (s, pkt))
QV_LAZY(Lib::util, void *, av_malloc, (size_t size), (size))
QV_LAZY(Lib::util, int, av_opt_set,
        (void *obj, const char *name, const char *val, int search_flags),
        (obj, name, val, search_flags))
QV_LAZY(Lib::util, int, av_opt_set_int,
        (void *obj, const char *name, int64_t val, int search_flags),
        (obj, name, val, search_flags))
QV_LAZY(Lib::codec, AVPacket *, av_packet_alloc, (), ())
QV_LAZY(Lib::codec, AVPacket *, av_packet_clone, (const AVPacket *src), (src))
QV_LAZY(Lib::codec, void, av_packet_free, (AVPacket * *pkt), (pkt))
QV_LAZY(Lib::codec, void, av_packet_rescale_ts,
        (AVPacket * pkt, AVRational tb_src, AVRational tb_dst), (pkt, tb_src, tb_dst))
QV_LAZY(Lib::codec, void, av_packet_unref, (AVPacket * pkt), (pkt))
QV_LAZY(Lib::util, const AVPixFmtDescriptor *, av_pix_fmt_desc_get, (enum AVPixelFormat pix_fmt),
        (pix_fmt))
QV_LAZY(Lib::format, int, av_read_frame, (AVFormatContext * s, AVPacket *pkt), (s, pkt))
QV_LAZY(Lib::util, int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq))
QV_LAZY(Lib::util, int, av_strerror, (int errnum, char *errbuf, size_t errbuf_size),
        (errnum, errbuf, errbuf_size))
QV_LAZY(Lib::format, int, av_write_frame, (AVFormatContext * s, AVPacket *pkt), (s, pkt))
QV_LAZY(Lib::format, int, av_write_trailer, (AVFormatContext * s), (s))
QV_LAZY(Lib::codec, AVCodecContext *, avcodec_alloc_context3, (const AVCodec *codec), (codec))
QV_LAZY(Lib::codec, const AVCodec *, avcodec_find_decoder, (enum AVCodecID id), (id))
QV_LAZY(Lib::codec, const AVCodec *, avcodec_find_encoder, (enum AVCodecID id), (id))
QV_LAZY(Lib::codec, const AVCodec *, avcodec_find_encoder_by_name, (const char *name), (name))
QV_LAZY(Lib::codec, void, avcodec_free_context, (AVCodecContext * *avctx), (avctx))
QV_LAZY(Lib::codec, int, avcodec_open2,
        (AVCodecContext * avctx, const AVCodec *codec, AVDictionary **options),
        (avctx, codec, options))
QV_LAZY(Lib::codec, int, avcodec_parameters_copy,
        (AVCodecParameters * dst, const AVCodecParameters *src), (dst, src))
QV_LAZY(Lib::codec, int, avcodec_parameters_from_context,
        (AVCodecParameters * par, const AVCodecContext *codec), (par, codec))
QV_LAZY(Lib::codec, int, avcodec_parameters_to_context,
        (AVCodecContext * codec, const AVCodecParameters *par), (codec, par))
QV_LAZY(Lib::codec, int, avcodec_receive_frame, (AVCodecContext * avctx, AVFrame *frame),
        (avctx, frame))
QV_LAZY(Lib::codec, int, avcodec_receive_packet, (AVCodecContext * avctx, AVPacket *avpkt),
        (avctx, avpkt))
QV_LAZY(Lib::codec, int, avcodec_send_frame, (AVCodecContext * avctx, const AVFrame *frame),
        (avctx, frame))
QV_LAZY(Lib::codec, int, avcodec_send_packet, (AVCodecContext * avctx, const AVPacket *avpkt),
        (avctx, avpkt))
QV_LAZY(Lib::device, void, avdevice_register_all, (), ())
QV_LAZY(Lib::format, AVFormatContext *, avformat_alloc_context, (), ())
QV_LAZY(Lib::format, int, avformat_alloc_output_context2,
        (AVFormatContext * *ctx, const AVOutputFormat *oformat, const char *format_name,
         const char *filename),
        (ctx, oformat, format_name, filename))
QV_LAZY(Lib::format, void, avformat_close_input, (AVFormatContext * *s), (s))
QV_LAZY(Lib::format, int, avformat_find_stream_info, (AVFormatContext * ic, AVDictionary **options),
        (ic, options))
QV_LAZY(Lib::format, void, avformat_free_context, (AVFormatContext * s), (s))
QV_LAZY(Lib::format, AVStream *, avformat_new_stream, (AVFormatContext * s, const AVCodec *c),
        (s, c))
QV_LAZY(Lib::format, int, avformat_open_input,
        (AVFormatContext * *ps, const char *url, const AVInputFormat *fmt, AVDictionary **options),
        (ps, url, fmt, options))
QV_LAZY(Lib::format, int, avformat_write_header, (AVFormatContext * s, AVDictionary **options),
        (s, options))
QV_LAZY(Lib::format, AVIOContext *, avio_alloc_context,
        (unsigned char *buffer, int buffer_size, int write_flag, void *opaque,
         int (*read_packet)(void *, uint8_t *, int), int (*write_packet)(void *, uint8_t *, int),
         int64_t (*seek)(void *, int64_t, int)),
        (buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek))
QV_LAZY(Lib::format, int, avio_closep, (AVIOContext * *s), (s))
QV_LAZY(Lib::format, void, avio_context_free, (AVIOContext * *s), (s))
QV_LAZY(Lib::format, void, avio_flush, (AVIOContext * s), (s))
QV_LAZY(Lib::format, int, avio_open, (AVIOContext * *s, const char *url, int flags),
        (s, url, flags))
QV_LAZY(Lib::resample, int, swr_alloc_set_opts2,
        (struct SwrContext * *ps, AVChannelLayout *out_ch_layout,
         enum AVSampleFormat out_sample_fmt, int out_sample_rate, AVChannelLayout *in_ch_layout,
         enum AVSampleFormat in_sample_fmt, int in_sample_rate, int log_offset, void *log_ctx),
        (ps, out_ch_layout, out_sample_fmt, out_sample_rate, in_ch_layout, in_sample_fmt,
         in_sample_rate, log_offset, log_ctx))
QV_LAZY(Lib::resample, int, swr_convert,
        (struct SwrContext * s, uint8_t **out, int out_count, const uint8_t **in, int in_count),
        (s, out, out_count, in, in_count))
QV_LAZY(Lib::resample, void, swr_free, (struct SwrContext * *s), (s))
QV_LAZY(Lib::resample, int, swr_get_out_samples, (struct SwrContext * s, int in_samples),
        (s, in_samples))
QV_LAZY(Lib::resample, int, swr_init, (struct SwrContext * s), (s))
QV_LAZY(Lib::scale, void, sws_freeContext, (struct SwsContext * swsContext), (swsContext))
QV_LAZY(Lib::scale, struct SwsContext *, sws_getContext,
        (int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH,
         enum AVPixelFormat dstFormat, int flags, SwsFilter *srcFilter, SwsFilter *dstFilter,
         const double *param),
        (srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param))
QV_LAZY(Lib::scale, const int *, sws_getCoefficients, (int colorspace), (colorspace))
QV_LAZY(Lib::scale, int, sws_getColorspaceDetails,
        (struct SwsContext * c, int **inv_table, int *srcRange, int **table, int *dstRange,
         int *brightness, int *contrast, int *saturation),
        (c, inv_table, srcRange, table, dstRange, brightness, contrast, saturation))
QV_LAZY(Lib::scale, int, sws_scale,
        (struct SwsContext * c, const uint8_t *const srcSlice[], const int srcStride[],
         int srcSliceY, int srcSliceH, uint8_t *const dst[], const int dstStride[]),
        (c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride))
QV_LAZY(Lib::scale, int, sws_setColorspaceDetails,
        (struct SwsContext * c, const int inv_table[4], int srcRange, const int table[4],
         int dstRange, int brightness, int contrast, int saturation),
        (c, inv_table, srcRange, table, dstRange, brightness, contrast, saturation))

#undef QV_LAZY
// NOLINTEND(bugprone-macro-parentheses)
