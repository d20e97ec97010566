#include "platform/media/fmp4writer.h"

#include "platform/ffmpeg/ffmpeg.h"
#include "platform/media/averror.h"
#include "platform/media/avsynchroniser.h"
#include "platform/media/colourplanes.h"
#include "platform/media/fmp4muxer.h"
#include "platform/media/mp4boxes.h"

#include <QFile>
#include <QSize>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>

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

struct Fmp4Writer::Private
{
    ~Private() { release(); }

    Fmp4WriterSettings settings;
    SegmentHandler handler;
    std::function<void(const QString &)> failureHandler;
    int64_t framesSent = 0;

    // Writer thread and its jobs.
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool quit = false;
    std::atomic<int> pendingVideo{0};
    std::atomic<Status> status{Status::unknown};
    mutable std::mutex errorMutex;
    QString error;
    std::mutex blurMutex;
    std::vector<QRect> blurRegions;
    std::atomic<int64_t> framesEncoded{0};

    // Everything below is touched on the writer thread only (after open()).
    std::unique_ptr<Fmp4Muxer> muxer;
    AVCodecContext *venc = nullptr;
    AVStream *vst = nullptr;
    AVFrame *vframe = nullptr;
    AVPacket *pkt = nullptr;
    std::vector<AVCodecContext *> soundEncoders;
    std::unique_ptr<AvSynchroniser> sync;
    SwsContext *sws = nullptr;
    QSize swsSource; // the picture size `sws` scales from
    QByteArray out;
    int64_t sessionStart = 0;
    bool started = false;
    // The picture last converted: a frame that shares it (a repeat of it) is not converted
    // again. Held weakly, so its memory goes back to the capture at once; a new picture grabbed
    // into the same memory is another picture, though at the same address.
    std::weak_ptr<const uint8_t> lastPicture;
    const uint8_t *lastPixels = nullptr;
    int64_t lastVideoPts = -1; // encoder time base
    int64_t lastForcedKeyPts = -1;
    // How long before it is shown each picture is decoded (the B-frame's delay), encoder time
    // base; the warm-up's first packet tells it, and the take's frames keep it. The video's
    // times are written that much later, so that none is negative, and the header's edit list
    // moves the track back by as much.
    std::optional<int64_t> pictureDelay;

    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
    }

    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return quit || !jobs.empty(); });
                if (jobs.empty()) {
                    return;
                }
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }

    void fail(const QString &text)
    {
        bool first = false;
        {
            std::lock_guard lock(errorMutex);
            if (error.isEmpty()) {
                error = text;
                first = true;
            }
        }
        const bool wasWriting = status.exchange(Status::failed) == Status::writing;
        if (first && wasWriting && failureHandler) {
            failureHandler(text);
        }
    }

    bool openCodecs(QString *why)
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
        venc->rc_buffer_size
            = static_cast<int>(std::min<int64_t>(settings.averageBitRate, INT_MAX));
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
        const int tracks = settings.hasAudio ? std::max(1, settings.audioTracks) : 0;
        for (int i = 0; i < tracks; ++i) {
            const AVCodec *aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
            if (aac == nullptr) {
                *why = QStringLiteral("No AAC encoder is available.");
                return false;
            }
            AVCodecContext *aenc = avcodec_alloc_context3(aac);
            soundEncoders.push_back(aenc);
            aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
            aenc->sample_rate = settings.audioSampleRate;
            av_channel_layout_default(&aenc->ch_layout, settings.audioChannels);
            aenc->bit_rate = settings.audioBitRate;
            aenc->time_base = AVRational{1, settings.audioSampleRate};
            aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            rc = avcodec_open2(aenc, aac, nullptr);
            if (rc < 0) {
                *why = QStringLiteral("The AAC encoder cannot be opened: ") + avError(rc);
                return false;
            }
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
        warmEncoder();
        return true;
    }

    // The encoder makes its pictures and tables on its first frames, each page at its first
    // touch: on a virtual machine the first frames of a 4K take cost several times a steady
    // frame, the queue before the writer fills up, and the capture drops what comes meanwhile.
    // A few black frames before the take, enough to pass the look-ahead and the B-frames and
    // then one per frame thread and more, make all of that beforehand; their packets (negative
    // times) are thrown away, and the take's first frame is a key frame that refers to none of
    // them.
    void warmEncoder()
    {
        if (av_frame_make_writable(vframe) < 0) {
            return;
        }
        const int chromaRows = (settings.height + 1) / 2;
        std::memset(vframe->data[0], 16,
                    static_cast<size_t>(vframe->linesize[0]) * settings.height);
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
        const int64_t frame = av_rescale_q(1, AVRational{1, std::max(1, settings.framesPerSecond)},
                                           venc->time_base);
        const int count = kLookAhead + venc->max_b_frames + 2 * std::max(1, venc->thread_count) + 2;
        for (int i = 0; i < count; ++i) {
            vframe->pts = -static_cast<int64_t>(count - i) * frame;
            vframe->pict_type = AV_PICTURE_TYPE_NONE;
            if (avcodec_send_frame(venc, vframe) < 0) {
                return;
            }
            while (avcodec_receive_packet(venc, pkt) == 0) {
                // The first packet is the first picture, decoded the B-frame's delay before
                // it is shown.
                if (!pictureDelay) {
                    pictureDelay = pkt->pts - pkt->dts;
                }
                av_packet_unref(pkt);
            }
        }
    }

    bool openMuxer(QString *why)
    {
        muxer = std::make_unique<Fmp4Muxer>(settings.segmentDuration, handler);
        if (!muxer->open(venc, {soundEncoders.begin(), soundEncoders.end()}, why)) {
            return false;
        }
        vst = muxer->videoStream();
        sync = std::make_unique<AvSynchroniser>(
            settings, *muxer,
            AvSynchroniser::Failure{[this](const QString &text) { fail(text); },
                                    [this] { return status == Status::failed; }},
            framesEncoded);
        return sync->open(soundEncoders, why);
    }

    void startOnThread()
    {
        QString why;
        if (!muxer->writeHeader(pictureDelay.value_or(0), &why)) {
            fail(why);
            return;
        }
        started = true;
    }

    void drainVideo()
    {
        while (status != Status::failed) {
            const int rc = avcodec_receive_packet(venc, pkt);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
                return;
            }
            if (rc < 0) {
                fail(QStringLiteral("The video cannot be encoded: ") + avError(rc));
                return;
            }
            if (pkt->pts < 0) { // a warm-up frame's, still in the encoder's threads
                av_packet_unref(pkt);
                continue;
            }
            av_packet_rescale_ts(pkt, venc->time_base, vst->time_base);
            sync->takeVideoPacket(av_packet_clone(pkt));
            av_packet_unref(pkt);
        }
    }

    // A picture of another size than the encoded one: swscale scales it, with the same BT.709
    // coefficients as a picture at the encoded size (its own default is BT.601's), from the
    // screen's full range to the planes' limited range.
    bool scaleToPlanes(const uint8_t *pixels, int w, int h, int stride)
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

    void encodeVideo(const std::shared_ptr<const uint8_t> &keep, int w, int h, int stride,
                     int64_t ptsNanos)
    {
        pendingVideo.fetch_sub(1);
        if (!started || status == Status::failed) {
            return;
        }
        int64_t pts
            = av_rescale_q(ptsNanos - sessionStart, AVRational{1, 1000000000}, venc->time_base);
        if (pts < 0 || pts <= lastVideoPts) {
            return;
        }
        // The first picture opens the file: it is shown from the session's start.
        if (lastVideoPts < 0) {
            pts = 0;
        }
        std::vector<QRect> blur;
        {
            std::lock_guard lock(blurMutex);
            blur = blurRegions;
        }
        // A repeated picture (the same pixels again) is not converted a second time.
        const bool repeated = keep.get() == lastPixels && !lastPicture.owner_before(keep)
            && !keep.owner_before(lastPicture);
        if (!repeated || !blur.empty()) {
            if (av_frame_make_writable(vframe) < 0) {
                fail(QStringLiteral("No memory for a video frame."));
                return;
            }
            if (w == settings.width && h == settings.height) {
                bgraToBt709Planes(keep.get(), stride, vframe->data[0], vframe->linesize[0],
                                  vframe->data[1], vframe->linesize[1], vframe->data[2],
                                  vframe->linesize[2], w, h);
            } else if (!scaleToPlanes(keep.get(), w, h, stride)) {
                fail(QStringLiteral("A %1x%2 picture cannot be scaled to the recording's size.")
                         .arg(w)
                         .arg(h));
                return;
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
            fail(QStringLiteral("The video cannot be encoded: ") + avError(rc));
            return;
        }
        drainVideo();
    }

    void encodeAudio(size_t index, const std::vector<float> &planar, int frames, int64_t ptsNanos)
    {
        if (!started || status == Status::failed) {
            return;
        }
        sync->takeSound(index, planar, frames, ptsNanos - sessionStart);
    }

    void finishOnThread(int64_t endNanos, const std::function<void()> &completion)
    {
        if (!started) {
            fail(QStringLiteral("The writer never started: no frame was written."));
        }
        if (status != Status::failed) {
            sync->beginEnd(endNanos - sessionStart, venc->time_base);
            avcodec_send_frame(venc, nullptr);
            drainVideo();
            sync->end(endNanos - sessionStart);
        }
        if (status != Status::failed) {
            muxer->finish();
            status = Status::completed;
        }
        if (completion) {
            completion();
        }
    }

    void release()
    {
        sync.reset();
        muxer.reset();
        avcodec_free_context(&venc);
        av_frame_free(&vframe);
        av_packet_free(&pkt);
        for (AVCodecContext *&enc : soundEncoders) {
            avcodec_free_context(&enc);
        }
        soundEncoders.clear();
        sws_freeContext(sws);
        sws = nullptr;
    }
};

using mp4::walkBoxes;

qint64 wholeFragmentsLength(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    qint64 whole = 0;
    bool sawHeader = false;
    bool inFragment = false;
    walkBoxes(file, [&](const QByteArray &type, qint64 end) {
        if (type == "moov") {
            sawHeader = true;
        } else if (type == "moof") {
            inFragment = sawHeader;
        } else if (type == "mdat" && inFragment) {
            whole = end;
            inFragment = false;
        }
    });
    return whole;
}

bool isWholePlainMovie(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    bool header = false;
    bool media = false;
    bool fragments = false;
    const qint64 end = walkBoxes(file, [&](const QByteArray &type, qint64) {
        header = header || type == "moov";
        media = media || type == "mdat";
        fragments = fragments || type == "moof";
    });
    return end == file.size() && header && media && !fragments;
}

namespace {

using mp4::bigEndian;
using mp4::Box;
using mp4::boxesIn;
using mp4::childrenOf;

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

struct TrackTiming
{
    quint64 timescale = 0;
    quint64 defaultDuration = 0; // from the movie's extends box (trex)
};

// The time scale and default sample duration of each track of an initialization segment, by
// track id; none when the header is not whole or names no track.
std::optional<std::map<quint32, TrackTiming>> trackTimings(const QByteArray &header)
{
    const auto top = boxesIn(header, 0, header.size());
    if (!top) {
        return std::nullopt;
    }
    std::map<quint32, TrackTiming> tracks;
    for (const Box &moov : *top) {
        if (moov.type == "moof" || moov.type == "mdat") {
            return std::nullopt;
        }
        if (moov.type != "moov") {
            continue;
        }
        const auto parts = childrenOf(header, moov);
        if (!parts) {
            return std::nullopt;
        }
        for (const Box &part : *parts) {
            const auto inner = childrenOf(header, part);
            if (part.type == "trak" && inner) {
                std::optional<quint32> id;
                std::optional<quint64> timescale;
                for (const Box &b : *inner) {
                    const int version = b.end > b.body ? static_cast<uchar>(header[b.body]) : 0;
                    const qsizetype times = version == 1 ? 16 : 8; // creation and change times
                    if (b.type == "tkhd" && b.end - b.body >= 4 + times + 4) {
                        id = quint32(bigEndian(header, b.body + 4 + times, 4));
                    } else if (b.type == "mdia") {
                        for (const Box &m : childrenOf(header, b).value_or(std::vector<Box>{})) {
                            const int v = m.end > m.body ? static_cast<uchar>(header[m.body]) : 0;
                            const qsizetype t = v == 1 ? 16 : 8;
                            if (m.type == "mdhd" && m.end - m.body >= 4 + t + 4) {
                                timescale = bigEndian(header, m.body + 4 + t, 4);
                            }
                        }
                    }
                }
                if (id && timescale && *timescale > 0) {
                    tracks[*id].timescale = *timescale;
                }
            } else if (part.type == "mvex" && inner) {
                for (const Box &trex : *inner) {
                    if (trex.type == "trex" && trex.end - trex.body >= 16) {
                        tracks[quint32(bigEndian(header, trex.body + 4, 4))].defaultDuration
                            = bigEndian(header, trex.body + 12, 4);
                    }
                }
            }
        }
    }
    std::erase_if(tracks, [](const auto &track) { return track.second.timescale == 0; });
    if (tracks.empty()) {
        return std::nullopt;
    }
    return tracks;
}

} // namespace

bool isInitializationSegment(const QString &path)
{
    return trackTimings(readWhole(path)).has_value();
}

std::optional<double> mediaSegmentDuration(const QString &header, const QString &segment)
{
    const auto tracks = trackTimings(readWhole(header));
    const QByteArray bytes = readWhole(segment);
    const auto top = boxesIn(bytes, 0, bytes.size());
    if (!tracks || !top || top->empty() || top->back().type != "mdat") {
        return std::nullopt;
    }
    std::map<quint32, quint64> ticks;
    bool fragment = false;
    for (const Box &box : *top) {
        if (box.type == "moov") {
            return std::nullopt;
        }
        if (box.type == "mdat") {
            fragment = false;
            continue;
        }
        if (box.type != "moof") {
            continue;
        }
        if (fragment) {
            return std::nullopt; // a fragment without its media
        }
        fragment = true;
        const auto trafs = childrenOf(bytes, box);
        if (!trafs) {
            return std::nullopt;
        }
        for (const Box &traf : *trafs) {
            if (traf.type != "traf") {
                continue;
            }
            const auto parts = childrenOf(bytes, traf);
            if (!parts) {
                return std::nullopt;
            }
            std::optional<quint32> id;
            quint64 defaultDuration = 0;
            for (const Box &b : *parts) {
                if (b.type != "tfhd") {
                    continue;
                }
                if (b.end - b.body < 8) {
                    return std::nullopt;
                }
                const quint64 flags = bigEndian(bytes, b.body, 4) & 0xffffff;
                id = quint32(bigEndian(bytes, b.body + 4, 4));
                const auto found = tracks->find(*id);
                if (found == tracks->end()) {
                    return std::nullopt;
                }
                defaultDuration = found->second.defaultDuration;
                qsizetype at = b.body + 8;
                at += (flags & 0x01) ? 8 : 0; // base data offset
                at += (flags & 0x02) ? 4 : 0; // sample description index
                if (flags & 0x08) {
                    if (b.end - at < 4) {
                        return std::nullopt;
                    }
                    defaultDuration = bigEndian(bytes, at, 4);
                }
            }
            if (!id) {
                return std::nullopt;
            }
            for (const Box &b : *parts) {
                if (b.type != "trun") {
                    continue;
                }
                if (b.end - b.body < 8) {
                    return std::nullopt;
                }
                const quint64 flags = bigEndian(bytes, b.body, 4) & 0xffffff;
                const quint64 count = bigEndian(bytes, b.body + 4, 4);
                qsizetype at = b.body + 8;
                at += (flags & 0x01) ? 4 : 0; // data offset
                at += (flags & 0x04) ? 4 : 0; // first sample flags
                const int fields = ((flags & 0x100) ? 1 : 0) + ((flags & 0x200) ? 1 : 0)
                    + ((flags & 0x400) ? 1 : 0) + ((flags & 0x800) ? 1 : 0);
                if (quint64(b.end - at) < count * quint64(fields) * 4) {
                    return std::nullopt;
                }
                if (!(flags & 0x100)) {
                    ticks[*id] += count * defaultDuration;
                    continue;
                }
                for (quint64 i = 0; i < count; ++i) {
                    ticks[*id] += bigEndian(bytes, at + qsizetype(i) * fields * 4, 4);
                }
            }
        }
    }
    double longest = 0;
    for (const auto &[id, sum] : ticks) {
        longest = std::max(longest, double(sum) / double(tracks->at(id).timescale));
    }
    if (fragment || ticks.empty()) {
        return std::nullopt;
    }
    return longest;
}

int64_t Fmp4Writer::averageBitRate(int framesPerSecond, int width, int height)
{
    const float rate = static_cast<float>(framesPerSecond)
        * (static_cast<float>(width) * static_cast<float>(height) * 0.08F);
    return static_cast<int64_t>(std::clamp(rate, 1000000.0F, 15000000.0F));
}

Fmp4Writer::Fmp4Writer(const Fmp4WriterSettings &settings, SegmentHandler handler)
    : d(std::make_shared<Private>())
{
    d->settings = settings;
    d->handler = std::move(handler);
}

void Fmp4Writer::setFailureHandler(std::function<void(const QString &)> handler)
{
    d->failureHandler = std::move(handler);
}

Fmp4Writer::~Fmp4Writer()
{
    {
        std::lock_guard lock(d->mutex);
        d->quit = true;
    }
    d->wake.notify_one();
    if (d->thread.joinable()) {
        // The last owner may let go from a segment callback on the writer thread itself: the
        // thread then ends on its own and takes the shared state down with it.
        if (d->thread.get_id() == std::this_thread::get_id()) {
            d->thread.detach();
        } else {
            d->thread.join();
        }
    }
}

bool Fmp4Writer::open(QString *error)
{
    QString why;
    if (const auto missing = ffmpeg::unavailable()) {
        why = *missing;
        d->fail(why);
        if (error != nullptr) {
            *error = why;
        }
        return false;
    }
    if (!d->openCodecs(&why) || !d->openMuxer(&why)) {
        d->fail(why);
        if (error != nullptr) {
            *error = why;
        }
        return false;
    }
    d->thread = std::thread([p = d] { p->run(); });
    return true;
}

bool Fmp4Writer::startWriting(int64_t sessionStartNanos)
{
    if (d->status != Status::unknown || !d->thread.joinable()) {
        return false;
    }
    d->status = Status::writing;
    d->sessionStart = sessionStartNanos;
    d->post([p = d.get()] { p->startOnThread(); });
    return true;
}

Fmp4Writer::Status Fmp4Writer::status() const
{
    return d->status;
}

QString Fmp4Writer::errorText() const
{
    std::lock_guard lock(d->errorMutex);
    return d->error;
}

bool Fmp4Writer::isReadyForMoreVideo() const
{
    return d->status == Status::writing && d->pendingVideo.load() < d->settings.videoQueueDepth;
}

int Fmp4Writer::videoRoom() const
{
    return d->status == Status::writing
        ? std::max(0, d->settings.videoQueueDepth - d->pendingVideo.load())
        : 0;
}

bool Fmp4Writer::appendVideo(std::shared_ptr<const uint8_t> keep, int width, int height, int stride,
                             int64_t ptsNanos)
{
    if (d->status != Status::writing) {
        return false;
    }
    d->pendingVideo.fetch_add(1);
    d->post([p = d.get(), keep = std::move(keep), width, height, stride, ptsNanos] {
        p->encodeVideo(keep, width, height, stride, ptsNanos);
    });
    return true;
}

bool Fmp4Writer::appendAudio(const int16_t *samples, int frames, int channels, int64_t ptsNanos,
                             int track)
{
    if (d->status != Status::writing || !d->settings.hasAudio || frames <= 0 || channels <= 0
        || track < 0 || track >= std::max(1, d->settings.audioTracks)) {
        return false;
    }
    // Converted here to the encoder's planar float, mapping or dropping channels.
    const int outChannels = d->settings.audioChannels;
    std::vector<float> planar(static_cast<size_t>(frames) * outChannels);
    for (int c = 0; c < outChannels; ++c) {
        const int from = std::min(c, channels - 1);
        float *dst = planar.data() + static_cast<ptrdiff_t>(c) * frames;
        for (int i = 0; i < frames; ++i) {
            dst[i] = static_cast<float>(samples[static_cast<ptrdiff_t>(i) * channels + from])
                / 32768.0F;
        }
    }
    d->post([p = d.get(), planar = std::move(planar), frames, ptsNanos, track] {
        p->encodeAudio(static_cast<size_t>(track), planar, frames, ptsNanos);
    });
    return true;
}

void Fmp4Writer::setBlurRegions(const std::vector<QRect> &regions)
{
    std::lock_guard lock(d->blurMutex);
    d->blurRegions = regions;
}

void Fmp4Writer::finishWriting(int64_t endNanos, std::function<void()> completion)
{
    if (!d->thread.joinable()) {
        d->fail(QStringLiteral("The writer was never opened."));
        if (completion) {
            completion();
        }
        return;
    }
    d->post([p = d.get(), endNanos, completion = std::move(completion)] {
        p->finishOnThread(endNanos, completion);
    });
}

int64_t Fmp4Writer::framesEncoded() const
{
    return d->framesEncoded.load();
}

} // namespace qv
