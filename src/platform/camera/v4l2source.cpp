// A video4linux2 camera read through libavdevice: the demuxer opens the node and streams, the
// camera's own format (raw YUV or motion JPEG) is decoded with libavcodec and converted to BGRA
// with libswscale. Reading runs on a thread of its own; stop() breaks a read that waits for the
// camera through the demuxer's interrupt callback, so a camera that delivers nothing never
// holds the caller.

#include "platform/camera/cameradevices.h"
#include "platform/camera/framepool.h"
#include "platform/ffmpeg/colourtags.h"
#include "platform/ffmpeg/ffmpeg.h"

#include <QFile>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libswscale/swscale.h>
}

namespace qv::camera {

namespace {

QString avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// The discrete frame sizes of every pixel format the node offers; for a stepwise range the two
// common presets inside it.
std::vector<QSize> enumerateSizes(const QString &node)
{
    std::vector<QSize> sizes;
    const int fd = ::open(QFile::encodeName(node).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return sizes;
    }
    v4l2_fmtdesc format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The driver numbers its formats from 0 and the ioctl fails past the last one, which ends the
    // loop; the sizes of each format are walked the same way.
    for (format.index = 0; ::ioctl(fd, VIDIOC_ENUM_FMT, &format) == 0; ++format.index) {
        v4l2_frmsizeenum size{};
        size.pixel_format = format.pixelformat;
        for (size.index = 0; ::ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                sizes.emplace_back(int(size.discrete.width), int(size.discrete.height));
            } else {
                // Both bounds are inclusive: a range of 160x120 to 1280x720 yields both presets,
                // one of 160x120 to 800x600 only 640x480.
                for (QSize preset : {QSize(1280, 720), QSize(640, 480)}) {
                    if (uint32_t(preset.width()) >= size.stepwise.min_width
                        && uint32_t(preset.width()) <= size.stepwise.max_width
                        && uint32_t(preset.height()) >= size.stepwise.min_height
                        && uint32_t(preset.height()) <= size.stepwise.max_height) {
                        sizes.push_back(preset);
                    }
                }
                // The first entry describes the whole range, so there is no further index to ask
                // for.
                break;
            }
        }
    }
    ::close(fd);
    // Width counts first, then height, so the last entry is the widest, which the constructor
    // takes as its default. Equal sizes end up side by side, as std::unique needs.
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) {
        return std::pair(a.width(), a.height()) < std::pair(b.width(), b.height());
    });
    // Several pixel formats can offer the same size: 640x480 from two formats and 1280x720 from
    // one leave {640x480, 1280x720}.
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

// One camera node. start opens everything on the caller's thread, then hands the demuxer and
// decoder to the reader thread, which from there on uses and frees them. The two sides share the
// atomic m_stopping and, under m_mutex, m_frameSize.
class VideoForLinuxSource : public CameraSource
{
public:
    VideoForLinuxSource(QString node, std::vector<QSize> sizes)
        : m_node(std::move(node))
        , m_sizes(std::move(sizes))
    {
        // With no known sizes the request stays invalid, and start then passes no size, leaving
        // the choice to the demuxer and driver.
        if (!m_sizes.empty()) {
            m_requested = m_sizes.back();
        }
    }
    ~VideoForLinuxSource() override { stop(); }

    QString uniqueID() const override { return m_node; }
    std::vector<QSize> supportedSizes() const override { return m_sizes; }
    // A size the camera did not list is ignored and the previous request stays. A running stream
    // is not changed; the next start uses the new size.
    void setRequestedSize(QSize size) override
    {
        if (std::find(m_sizes.begin(), m_sizes.end(), size) != m_sizes.end()) {
            m_requested = size;
        }
    }
    // Until a start succeeds this is the requested size; afterwards it is the size the stream
    // reported, which may differ from the request and is kept after stop.
    QSize frameSize() const override
    {
        std::lock_guard lock(m_mutex);
        return m_frameSize.isValid() ? m_frameSize : m_requested;
    }

    // Both handlers run on the reader thread, possibly before this returns, and a slow onFrame
    // delays the next read. The error text is set only on failure.
    bool start(FrameHandler onFrame, ErrorHandler onError, QString *error) override
    {
        // A running reader has to end first: assigning to a std::thread that is still joinable
        // terminates the program.
        stop();
        if (const auto missing = ffmpeg::devicesUnavailable()) {
            if (error) {
                *error = *missing;
            }
            return false;
        }
        static std::once_flag registered;
        std::call_once(registered, [] { avdevice_register_all(); });
        const AVInputFormat *input = av_find_input_format("video4linux2");
        if (!input) {
            if (error) {
                *error = QStringLiteral("This build of FFmpeg cannot read cameras");
            }
            return false;
        }
        // The stop() above left this true; unless it is cleared, the interrupt callback would
        // break off the open below.
        m_stopping = false;
        AVFormatContext *context = avformat_alloc_context();
        // libavformat polls this during blocking calls and gives up on a non-zero result. It is
        // set before the open so that it covers opening as well as reading.
        context->interrupt_callback.callback = [](void *opaque) -> int {
            return static_cast<VideoForLinuxSource *>(opaque)->m_stopping.load() ? 1 : 0;
        };
        context->interrupt_callback.opaque = this;
        AVDictionary *options = nullptr;
        // The demuxer takes the size as text: 1280 by 720 becomes "1280x720".
        if (m_requested.isValid()) {
            const QByteArray size = QByteArray::number(m_requested.width()) + 'x'
                + QByteArray::number(m_requested.height());
            av_dict_set(&options, "video_size", size.constData(), 0);
        }
        const QByteArray path = QFile::encodeName(m_node);
        const int status = avformat_open_input(&context, path.constData(), input, &options);
        av_dict_free(&options);
        if (status < 0) {
            if (error) {
                *error = avError(status);
            }
            return false; // avformat_open_input frees the context on failure
        }
        if (avformat_find_stream_info(context, nullptr) < 0 || context->nb_streams < 1) {
            avformat_close_input(&context);
            if (error) {
                *error = QStringLiteral("The camera delivers no video stream");
            }
            return false;
        }
        const AVCodecParameters *parameters = context->streams[0]->codecpar;
        const AVCodec *codec = avcodec_find_decoder(parameters->codec_id);
        AVCodecContext *decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!decoder || avcodec_parameters_to_context(decoder, parameters) < 0
            || avcodec_open2(decoder, codec, nullptr) < 0) {
            avcodec_free_context(&decoder);
            avformat_close_input(&context);
            if (error) {
                *error = QStringLiteral("The camera's video format cannot be decoded");
            }
            return false;
        }
        {
            std::lock_guard lock(m_mutex);
            m_frameSize = QSize(parameters->width, parameters->height);
        }
        m_thread = std::thread(
            [this, context, decoder, onFrame = std::move(onFrame),
             onError = std::move(onError)]() mutable { read(context, decoder, onFrame, onError); });
        return true;
    }

    // Can be called repeatedly or without a start. The flag is set before the join, or the join
    // would wait on a read that nothing breaks off. Must not be called from onFrame or onError,
    // which run on the thread being joined.
    void stop() override
    {
        m_stopping = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    void read(AVFormatContext *context, AVCodecContext *decoder, const FrameHandler &onFrame,
              const ErrorHandler &onError)
    {
        AVPacket *packet = av_packet_alloc();
        AVFrame *frame = av_frame_alloc();
        FramePool framePool; // frames of a steady size reuse the memory of those let go
        SwsContext *scaler = nullptr;
        std::array<int, 5> scalerMadeFor{}; // the size, format and colour tags it converts
        QString failure;
        while (!m_stopping) {
            const int status = av_read_frame(context, packet);
            // No frame is ready yet: the short sleep keeps the loop from spinning, and m_stopping
            // is checked again before the next read.
            if (status == AVERROR(EAGAIN)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if (status < 0) {
                // A read broken off by stop() also returns an error status; that is a normal end
                // and is not reported.
                if (!m_stopping) {
                    failure = avError(status);
                }
                break;
            }
            // A packet the decoder refuses is dropped and reading goes on. One packet may yield no
            // frame or several; taking them all leaves the decoder ready to accept the next
            // packet.
            if (avcodec_send_packet(decoder, packet) >= 0) {
                while (avcodec_receive_frame(decoder, frame) >= 0) {
                    QImage image = framePool.take(QSize(frame->width, frame->height));
                    if (image.isNull()) {
                        continue;
                    }
                    // Colours are read as the frame's tags say (a camera that says nothing
                    // is read as BT.601, the USB video class's own).
                    const std::array<int, 5> kind{frame->width, frame->height, frame->format,
                                                  int(frame->colorspace), int(frame->color_range)};
                    // Made for the first frame, and again when one of the five values changes or
                    // an earlier attempt left no scaler.
                    if (!scaler || kind != scalerMadeFor) {
                        sws_freeContext(scaler);
                        scaler = sws_getContext(frame->width, frame->height,
                                                AVPixelFormat(frame->format), frame->width,
                                                frame->height, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                                                nullptr, nullptr, nullptr);
                        scalerMadeFor = kind;
                        // A scaler whose colours could not be set is dropped, so the frame is
                        // skipped rather than delivered in wrong colours, and the next frame tries
                        // again.
                        if (scaler && !ffmpeg::readColoursAsTagged(scaler, frame)) {
                            sws_freeContext(scaler);
                            scaler = nullptr;
                        }
                    }
                    if (!scaler) {
                        continue;
                    }
                    uint8_t *planes[1] = {image.bits()};
                    const int strides[1] = {int(image.bytesPerLine())};
                    sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes,
                              strides);
                    CameraFrame out;
                    out.image = std::move(image);
                    // Monotonic time taken after the conversion, not the camera's own timestamp,
                    // so changes to the wall clock do not move it.
                    out.timestampNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count();
                    onFrame(out);
                }
            }
            av_packet_unref(packet);
        }
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&context);
        // Reported last, when the camera is already closed, so the handler finds the node released
        // by this source.
        if (!failure.isEmpty() && onError) {
            onError(failure);
        }
    }

    QString m_node;
    std::vector<QSize> m_sizes;
    QSize m_requested;
    mutable std::mutex m_mutex;
    QSize m_frameSize;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace

std::unique_ptr<CameraSource> openVideoForLinuxSource(const QString &node, QString *error)
{
    // Opened only to find out early, with the system's error text, whether the node can be read;
    // start opens it again. A node that lists no sizes still gives a source.
    const int fd = ::open(QFile::encodeName(node).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error) {
            *error = QString::fromLocal8Bit(strerror(errno));
        }
        return nullptr;
    }
    ::close(fd);
    return std::make_unique<VideoForLinuxSource>(node, enumerateSizes(node));
}

} // namespace qv::camera
