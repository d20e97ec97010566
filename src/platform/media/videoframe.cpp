/*
 * Reads just enough of a movie file through FFmpeg to tell its length or to turn its first decoded
 * video frame into an image. Both entry points open the file through openInput, which first asks
 * whether FFmpeg is there at all, and whose owning pointer closes the file on each way out. The
 * picture path then picks a stream, feeds packets to the decoder until a frame comes, and scales
 * that frame straight into the image's own memory.
 */
#include "platform/media/videoframe.h"

#include "platform/ffmpeg/colourtags.h"
#include "platform/ffmpeg/ffmpeg.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <memory>

namespace qv {

namespace {

QString avText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

struct InputCloser
{
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

// Returns null with the reason, which callers that need none may leave out by passing null for
// error.
Input openInput(const QString &path, QString *error)
{
    if (const auto missing = ffmpeg::unavailable()) {
        if (error)
            *error = *missing;
        return nullptr;
    }
    AVFormatContext *raw = nullptr;
    const QByteArray name = path.toUtf8();
    int rc = avformat_open_input(&raw, name.constData(), nullptr, nullptr);
    if (rc < 0) {
        if (error)
            *error = avText(rc);
        return nullptr;
    }
    // Owned from here on, so a failure to read the stream information closes the file too. A
    // failed open above leaves nothing to close.
    Input input(raw);
    rc = avformat_find_stream_info(raw, nullptr);
    if (rc < 0) {
        if (error)
            *error = avText(rc);
        return nullptr;
    }
    return input;
}

} // namespace

std::optional<double> movieDuration(const QString &path)
{
    const Input input = openInput(path, nullptr);
    if (!input || input->duration == AV_NOPTS_VALUE)
        return std::nullopt;
    // The container counts in millionths of a second: 2,500,000 becomes 2.5.
    const double seconds = double(input->duration) / AV_TIME_BASE;
    if (!std::isfinite(seconds) || seconds <= 0)
        return std::nullopt;
    return seconds;
}

std::optional<QImage> firstVideoFrame(const QString &path, QSize maxSize, QString *error)
{
    QString why;
    const Input input = openInput(path, &why);
    if (!input) {
        if (error)
            *error = why;
        return std::nullopt;
    }
    const AVCodec *codec = nullptr;
    const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) {
        if (error)
            *error = QStringLiteral("no video track");
        return std::nullopt;
    }
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext *)> context(
        avcodec_alloc_context3(codec), [](AVCodecContext *c) { avcodec_free_context(&c); });
    std::unique_ptr<AVPacket, void (*)(AVPacket *)> packet(av_packet_alloc(),
                                                           [](AVPacket *p) { av_packet_free(&p); });
    std::unique_ptr<AVFrame, void (*)(AVFrame *)> frame(av_frame_alloc(),
                                                        [](AVFrame *f) { av_frame_free(&f); });
    if (!context || !packet || !frame
        || avcodec_parameters_to_context(context.get(), input->streams[stream]->codecpar) < 0
        || avcodec_open2(context.get(), codec, nullptr) < 0) {
        if (error)
            *error = QStringLiteral("the video cannot be decoded");
        return std::nullopt;
    }
    bool got = false;
    bool draining = false;
    while (!got) {
        if (!draining) {
            const int rc = av_read_frame(input.get(), packet.get());
            if (rc < 0) {
                // At the file's end, a null packet asks the decoder for the frames it still holds;
                // a short movie may give its first frame only then.
                draining = true;
                avcodec_send_packet(context.get(), nullptr);
            } else {
                if (packet->stream_index == stream)
                    avcodec_send_packet(context.get(), packet.get());
                av_packet_unref(packet.get());
            }
        }
        // Before the end, "needs more input" and a damaged packet both just lead to the next
        // packet. Once draining, no answer but a frame can help, so the loop ends.
        const int rc = avcodec_receive_frame(context.get(), frame.get());
        if (rc == 0)
            got = true;
        else if (rc == AVERROR_EOF || (draining && rc != AVERROR(EAGAIN)))
            break;
        else if (draining && rc == AVERROR(EAGAIN))
            break;
    }
    if (!got || frame->width <= 0 || frame->height <= 0) {
        if (error)
            *error = QStringLiteral("no frame could be decoded");
        return std::nullopt;
    }
    const QSize size(frame->width, frame->height);
    // A 1920x1080 frame within 320x320 becomes 320x180, while a frame smaller than maxSize keeps
    // its own size.
    QSize target = size.scaled(maxSize, Qt::KeepAspectRatio);
    if (target.width() > size.width() || target.height() > size.height())
        target = size;
    // A very long, thin frame can round to a side of 0, which could not be scaled to.
    target = target.expandedTo(QSize(1, 1));
    SwsContext *sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format),
                                     target.width(), target.height(), AV_PIX_FMT_RGB32,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!ffmpeg::readColoursAsTagged(sws, frame.get())) {
        sws_freeContext(sws);
        if (error)
            *error = QStringLiteral("the frame cannot be converted");
        return std::nullopt;
    }
    QImage image(target, QImage::Format_RGB32);
    // The scaler writes into the image directly, so it must use the image's own row length, which
    // may include padding.
    uint8_t *planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
    sws_freeContext(sws);
    return image;
}

} // namespace qv
