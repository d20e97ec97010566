#include "platform/media/videoencoder.h"

#include "platform/media/averror.h"
#include "platform/media/colourplanes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

namespace qv {

namespace {

constexpr AVRational kVideoTimeBase{1, 90000};
// B-frames between two reference frames, and the frames the rate control looks ahead.
constexpr int kBFrames = 1;
constexpr int kLookAhead = 10;

// Has the kernel make the pages of a buffer that will be written in full.
void populate(uint8_t *data, size_t size)
{
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
    }
}

constexpr double kOneThread = 1920.0 * 1080.0 * 30.0;

double pixelsPerSecond(const Fmp4WriterSettings &settings)
{
    return static_cast<double>(settings.width) * settings.height
        * std::max(1, settings.framesPerSecond);
}

// One encoder thread keeps a busy 1080p picture at 30 fps in real time with room to spare, and
// encodes it for the least processor time; a larger or faster picture gets one more frame thread
// for every such share of pixels a second, up to the cores this process may use.
int encoderThreads(const Fmp4WriterSettings &settings)
{
    int cores = 1;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        cores = std::max(1, CPU_COUNT(&set));
    }
    return std::clamp(static_cast<int>(std::ceil(pixelsPerSecond(settings) / kOneThread - 0.01)), 1,
                      cores);
}

// Up to a 1080p picture at 60 fps the encoder takes every option that buys quality per bit; a
// busy 4K picture at 30 fps with all of them needs about half again the processor time of the
// preset alone, and on four cores it then loses a third of its frames. Beyond that rate it keeps
// the macroblock tree (most of the gain, for about a twentieth more time) and the rate's buffer,
// and leaves out CABAC, the B-frame and the 8x8 inter partitions.
bool everyQualityOption(const Fmp4WriterSettings &settings)
{
    return pixelsPerSecond(settings) <= 2 * kOneThread;
}

// Box blur of one plane inside a rectangle, three passes (close to a Gaussian).
void blurPlane(uint8_t *plane, int linesize, QRect r, int radius)
{
    if (r.isEmpty() || radius < 1) {
        return;
    }
    std::vector<int> line(static_cast<size_t>(std::max(r.width(), r.height())));
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            uint8_t *row = plane + static_cast<ptrdiff_t>(y) * linesize;
            for (int x = 0; x < r.width(); ++x) {
                line[static_cast<size_t>(x)] = row[r.left() + x];
            }
            int sum = 0;
            const int n = r.width();
            for (int k = -radius; k <= radius; ++k) {
                sum += line[static_cast<size_t>(std::clamp(k, 0, n - 1))];
            }
            for (int x = 0; x < n; ++x) {
                row[r.left() + x] = static_cast<uint8_t>(sum / (2 * radius + 1));
                sum += line[static_cast<size_t>(std::min(x + radius + 1, n - 1))];
                sum -= line[static_cast<size_t>(std::max(x - radius, 0))];
            }
        }
        for (int x = r.left(); x <= r.right(); ++x) {
            const int n = r.height();
            for (int y = 0; y < n; ++y) {
                line[static_cast<size_t>(y)]
                    = plane[static_cast<ptrdiff_t>(r.top() + y) * linesize + x];
            }
            int sum = 0;
            for (int k = -radius; k <= radius; ++k) {
                sum += line[static_cast<size_t>(std::clamp(k, 0, n - 1))];
            }
            for (int y = 0; y < n; ++y) {
                plane[static_cast<ptrdiff_t>(r.top() + y) * linesize + x]
                    = static_cast<uint8_t>(sum / (2 * radius + 1));
                sum += line[static_cast<size_t>(std::min(y + radius + 1, n - 1))];
                sum -= line[static_cast<size_t>(std::max(y - radius, 0))];
            }
        }
    }
}

} // namespace

AVCodecContext *openSoundEncoder(const Fmp4WriterSettings &settings, QString *why)
{
    const AVCodec *aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (aac == nullptr) {
        *why = QStringLiteral("No AAC encoder is available.");
        return nullptr;
    }
    AVCodecContext *aenc = avcodec_alloc_context3(aac);
    aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    aenc->sample_rate = settings.audioSampleRate;
    av_channel_layout_default(&aenc->ch_layout, settings.audioChannels);
    aenc->bit_rate = settings.audioBitRate;
    aenc->time_base = AVRational{1, settings.audioSampleRate};
    aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int rc = avcodec_open2(aenc, aac, nullptr);
    if (rc < 0) {
        *why = QStringLiteral("The AAC encoder cannot be opened: ") + avError(rc);
        avcodec_free_context(&aenc);
        return nullptr;
    }
    return aenc;
}

VideoEncoder::VideoEncoder(const Fmp4WriterSettings &settings)
    : settings(settings)
{ }

VideoEncoder::~VideoEncoder()
{
    avcodec_free_context(&venc);
    av_frame_free(&vframe);
    av_packet_free(&pkt);
    sws_freeContext(sws);
}

AVRational VideoEncoder::timeBase() const
{
    return kVideoTimeBase;
}

bool VideoEncoder::open(QString *why, const std::atomic<bool> *enough)
{
    const AVCodec *h264 = avcodec_find_encoder_by_name("libx264");
    if (h264 == nullptr) {
        *why = QStringLiteral("No H.264 encoder (libx264) is available.");
        return false;
    }
    venc = avcodec_alloc_context3(h264);
    venc->width = settings.width;
    venc->height = settings.height;
    venc->pix_fmt = AV_PIX_FMT_YUV420P;
    venc->time_base = kVideoTimeBase;
    venc->framerate = AVRational{settings.framesPerSecond, 1};
    venc->bit_rate = settings.averageBitRate;
    // Every recording is uploaded while it is made: the rate is held over every few
    // seconds (a one-second buffer at the asked rate), not only over the whole take.
    venc->rc_max_rate = settings.averageBitRate;
    venc->rc_buffer_size = static_cast<int>(std::min<int64_t>(settings.averageBitRate, INT_MAX));
    venc->gop_size = settings.keyFrameInterval;
    // One B-frame: a screen's still parts cost next to nothing in it. A segment still starts
    // with an IDR frame: the frame before a forced key frame is never a B-frame.
    const bool everyOption = everyQualityOption(settings);
    venc->max_b_frames = everyOption ? kBFrames : 0;
    venc->thread_count = encoderThreads(settings);
    // What the planes hold (colourplanes.h, and swscale set alike for a scaled picture).
    venc->color_primaries = AVCOL_PRI_BT709;
    venc->color_trc = AVCOL_TRC_BT709;
    venc->colorspace = AVCOL_SPC_BT709;
    venc->color_range = AVCOL_RANGE_MPEG;
    venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(venc->priv_data, "preset", settings.preset.toUtf8().constData(), 0);
    av_opt_set(venc->priv_data, "profile", "main", 0);
    av_opt_set_int(venc->priv_data, "forced-idr", 1, 0);
    // The preset's quick analysis, with CABAC (the preset's own coder), the macroblock tree
    // over a short look-ahead and the 8x8 inter partitions of the next slower preset: at
    // equal size those give most of that preset's quality (text and still regions above
    // all) for a small part of its extra processor time.
    std::string tuning = "mbtree=1:rc-lookahead=" + std::to_string(kLookAhead);
    if (everyOption) {
        tuning += ":partitions=p8x8,b8x8,i8x8,i4x4";
    } else {
        av_opt_set(venc->priv_data, "coder", "cavlc", 0);
    }
    av_opt_set(venc->priv_data, "x264-params", tuning.c_str(), 0);
    int rc = avcodec_open2(venc, h264, nullptr);
    if (rc < 0) {
        *why = QStringLiteral("The H.264 encoder cannot be opened: ") + avError(rc);
        return false;
    }
    vframe = av_frame_alloc();
    vframe->format = AV_PIX_FMT_YUV420P;
    vframe->width = settings.width;
    vframe->height = settings.height;
    av_frame_get_buffer(vframe, 0);
    // The picture's pages are made now, in one call, not one fault at a time while the
    // first frames of the take are converted (on a virtual machine that costs a frame's
    // time at 1080p).
    for (AVBufferRef *buffer : vframe->buf) {
        if (buffer != nullptr) {
            populate(buffer->data, buffer->size);
        }
    }
    pkt = av_packet_alloc();
    warmUp(enough);
    return true;
}

// The encoder makes its pictures and tables on its first frames, each page at its first
// touch: on a virtual machine the first frames of a 4K take cost several times a steady
// frame, the queue before the writer fills up, and the capture drops what comes meanwhile.
// A few black frames before the take, enough to pass the look-ahead and the B-frames and
// then one per frame thread and more, make all of that beforehand; their packets (negative
// times) are thrown away, and the take's first frame is a key frame that refers to none of
// them. A warm-up a take no longer waits for ends before its next frame: the frames it sent
// are coded ahead of the take's, and what it did not make the take's first frames make.
void VideoEncoder::warmUp(const std::atomic<bool> *enough)
{
    if (av_frame_make_writable(vframe) < 0) {
        return;
    }
    const int chromaRows = (settings.height + 1) / 2;
    std::memset(vframe->data[0], 16, static_cast<size_t>(vframe->linesize[0]) * settings.height);
    std::memset(vframe->data[1], 128, static_cast<size_t>(vframe->linesize[1]) * chromaRows);
    std::memset(vframe->data[2], 128, static_cast<size_t>(vframe->linesize[2]) * chromaRows);
    // The rate control grants each frame the bits of the time until the next one, and a
    // black frame spends almost none: what the warm-up frames leave, the take's first
    // frames may spend, as far as the one-second buffer at the asked rate allows (the
    // first second at most about twice the asked bits). A screen's still parts are coded
    // once in those first frames and copied from there on, so that start lifts the whole
    // take. The frames stand a frame apart, so the B-frame's delay is one frame: the
    // decoding times of the take's frames keep a frame's distance, and a segment lasts as
    // long decoded as shown.
    const int64_t frame
        = av_rescale_q(1, AVRational{1, std::max(1, settings.framesPerSecond)}, venc->time_base);
    const int count = kLookAhead + venc->max_b_frames + 2 * std::max(1, venc->thread_count) + 2;
    for (int i = 0; i < count; ++i) {
        if (i == venc->max_b_frames + 1 && settings.warmUpHeld) {
            static const std::atomic<bool> never{false};
            settings.warmUpHeld(enough != nullptr ? *enough : never);
        }
        // Cut short, the warm-up still ends with its frame a frame before the take's first:
        // each picture is decoded when the one sent before it is shown (the B-frame's delay),
        // so the take's first one is decoded a frame before it is shown, as after a whole
        // warm-up. The first frames, up to that delay, fix its length: a frame, as they stand.
        if (i > venc->max_b_frames && i < count - 1 && enough != nullptr && enough->load()) {
            i = count - 1;
        }
        vframe->pts = -static_cast<int64_t>(count - i) * frame;
        vframe->pict_type = AV_PICTURE_TYPE_NONE;
        if (avcodec_send_frame(venc, vframe) < 0) {
            return;
        }
        while (avcodec_receive_packet(venc, pkt) == 0) {
            // The first packet is the first picture, decoded the B-frame's delay before
            // it is shown.
            if (!pictureDelay_) {
                pictureDelay_ = pkt->pts - pkt->dts;
            }
            av_packet_unref(pkt);
        }
    }
    // Cut short before its first packet: the first frames stood a frame apart, so with the one
    // B-frame each picture is decoded a frame before it is shown, and without it when shown.
    if (!pictureDelay_) {
        pictureDelay_ = venc->max_b_frames > 0 ? frame : 0;
    }
}

void VideoEncoder::flush()
{
    avcodec_send_frame(venc, nullptr);
}

bool VideoEncoder::drain(AVRational streamBase, const std::function<bool(AVPacket *)> &take,
                         QString *why)
{
    for (;;) {
        const int rc = avcodec_receive_packet(venc, pkt);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
            return true;
        }
        if (rc < 0) {
            *why = QStringLiteral("The video cannot be encoded: ") + avError(rc);
            return false;
        }
        if (pkt->pts < 0) { // a warm-up frame's, still in the encoder's threads
            av_packet_unref(pkt);
            continue;
        }
        av_packet_rescale_ts(pkt, venc->time_base, streamBase);
        const bool more = take(av_packet_clone(pkt));
        av_packet_unref(pkt);
        if (!more) {
            return true;
        }
    }
}

// A picture of another size than the encoded one: swscale scales it, with the same BT.709
// coefficients as a picture at the encoded size (its own default is BT.601's), from the
// screen's full range to the planes' limited range.
bool VideoEncoder::scaleToPlanes(const uint8_t *pixels, int w, int h, int stride)
{
    if (sws == nullptr || swsSource != QSize(w, h)) {
        sws_freeContext(sws);
        sws = sws_getContext(w, h, AV_PIX_FMT_BGRA, settings.width, settings.height,
                             AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        swsSource = QSize(w, h);
        const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
        if (sws != nullptr
            && sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16) < 0) {
            sws_freeContext(sws);
            sws = nullptr;
        }
        if (sws == nullptr) {
            return false;
        }
    }
    const uint8_t *src[1] = {pixels};
    const int srcStride[1] = {stride};
    sws_scale(sws, src, srcStride, 0, h, vframe->data, vframe->linesize);
    return true;
}

bool VideoEncoder::encode(const std::shared_ptr<const uint8_t> &keep, int w, int h, int stride,
                          int64_t nanos, const std::vector<QRect> &blur, QString *why)
{
    int64_t pts = av_rescale_q(nanos, AVRational{1, 1000000000}, venc->time_base);
    if (pts < 0 || pts <= lastVideoPts) {
        return true;
    }
    // The first picture opens the file: it is shown from the session's start.
    if (lastVideoPts < 0) {
        pts = 0;
    }
    if (!toPlanes(keep, w, h, stride, blur, why)) {
        return false;
    }
    vframe->pts = pts;
    vframe->pict_type = AV_PICTURE_TYPE_NONE;
    const int64_t segmentTicks
        = av_rescale_q(settings.segmentDuration, AVRational{1, 1}, venc->time_base);
    if (lastForcedKeyPts < 0 || pts - lastForcedKeyPts >= segmentTicks) {
        vframe->pict_type = AV_PICTURE_TYPE_I;
        lastForcedKeyPts = pts;
    }
    lastVideoPts = pts;
    int rc = settings.videoEncodeFault ? settings.videoEncodeFault(framesSent) : 0;
    ++framesSent;
    if (rc == 0) {
        rc = avcodec_send_frame(venc, vframe);
    }
    if (rc < 0) {
        *why = QStringLiteral("The video cannot be encoded: ") + avError(rc);
        return false;
    }
    return true;
}

bool VideoEncoder::toPlanes(const std::shared_ptr<const uint8_t> &keep, int w, int h, int stride,
                            const std::vector<QRect> &blur, QString *why)
{
    // A repeated picture (the same pixels again) is not converted a second time.
    const bool repeated = keep.get() == lastPixels && !lastPicture.owner_before(keep)
        && !keep.owner_before(lastPicture);
    if (!repeated || !blur.empty()) {
        if (av_frame_make_writable(vframe) < 0) {
            *why = QStringLiteral("No memory for a video frame.");
            return false;
        }
        if (w == settings.width && h == settings.height) {
            bgraToBt709Planes(keep.get(), stride, vframe->data[0], vframe->linesize[0],
                              vframe->data[1], vframe->linesize[1], vframe->data[2],
                              vframe->linesize[2], w, h);
        } else if (!scaleToPlanes(keep.get(), w, h, stride)) {
            *why = QStringLiteral("A %1x%2 picture cannot be scaled to the recording's size.")
                       .arg(w)
                       .arg(h);
            return false;
        }
        const QRect picture(0, 0, settings.width, settings.height);
        for (const QRect &region : blur) {
            const QRect r = region.intersected(picture);
            if (r.isEmpty()) {
                continue;
            }
            const int radius = std::max(4, std::min(r.width(), r.height()) / 8);
            blurPlane(vframe->data[0], vframe->linesize[0], r, radius);
            const QRect half(r.left() / 2, r.top() / 2, std::max(1, r.width() / 2),
                             std::max(1, r.height() / 2));
            blurPlane(vframe->data[1], vframe->linesize[1], half, std::max(2, radius / 2));
            blurPlane(vframe->data[2], vframe->linesize[2], half, std::max(2, radius / 2));
        }
        lastPixels = blur.empty() ? keep.get() : nullptr;
        lastPicture = keep;
    }
    return true;
}

} // namespace qv
