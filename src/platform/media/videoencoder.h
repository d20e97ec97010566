#pragma once

// The writer's video encoder: it decides how libx264 is tuned for the recording's size and
// rate, warms it up before the take (black frames of negative times whose packets are thrown
// away), turns each screen picture into the encoder's planes (converted, scaled when its size
// is not the recording's, blurred where asked), forces a key frame at every segment's length,
// and hands out the encoded pictures in decoding order. It also opens the AAC encoders of the
// sound tracks.

#include "platform/media/fmp4writer.h"

#include <QRect>
#include <QSize>
#include <QString>

extern "C" {
#include <libavutil/rational.h>
}

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace qv {

// An AAC encoder for one sound track of the settings' format; null with the reason when none
// opens. The caller frees it (avcodec_free_context).
AVCodecContext *openSoundEncoder(const Fmp4WriterSettings &settings, QString *why);

class VideoEncoder
{
public:
    explicit VideoEncoder(const Fmp4WriterSettings &settings);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder &) = delete;
    VideoEncoder &operator=(const VideoEncoder &) = delete;

    // Opens libx264 and warms it up. Once `enough` is set (a take waits for the encoder) the
    // warm-up ends before its next frame: the take's frames warm up what it left.
    bool open(QString *why, const std::atomic<bool> *enough = nullptr);
    const AVCodecContext *context() const { return venc; }
    AVRational timeBase() const;
    // How long before it is shown each picture is decoded (the B-frame's delay), the encoder's
    // time base; the warm-up's first packet tells it, and the take's frames keep it.
    int64_t pictureDelay() const { return pictureDelay_.value_or(0); }

    // Encodes the picture at `nanos` of the file's timeline with `blur` blurred into it. A
    // picture before the file's start or not after the last one is left out (true); false with
    // the reason when the picture cannot be encoded.
    bool encode(const std::shared_ptr<const uint8_t> &keep, int w, int h, int stride, int64_t nanos,
                const std::vector<QRect> &blur, QString *why);
    // No more pictures come: the encoder hands out what it still holds.
    void flush();
    // Hands the encoded pictures ready so far to `take`, in decoding order, with times of
    // `streamBase`, while it answers true; false with the reason when the encoder fails.
    bool drain(AVRational streamBase, const std::function<bool(AVPacket *)> &take, QString *why);

private:
    void warmUp(const std::atomic<bool> *enough);
    bool toPlanes(const std::shared_ptr<const uint8_t> &keep, int w, int h, int stride,
                  const std::vector<QRect> &blur, QString *why);
    bool scaleToPlanes(const uint8_t *pixels, int w, int h, int stride);

    const Fmp4WriterSettings &settings;
    AVCodecContext *venc = nullptr;
    AVFrame *vframe = nullptr;
    AVPacket *pkt = nullptr;
    SwsContext *sws = nullptr;
    QSize swsSource; // the picture size `sws` scales from
    std::optional<int64_t> pictureDelay_;
    // The picture last converted: a frame that shares it (a repeat of it) is not converted
    // again. Held weakly, so its memory goes back to the capture at once; a new picture grabbed
    // into the same memory is another picture, though at the same address.
    std::weak_ptr<const uint8_t> lastPicture;
    const uint8_t *lastPixels = nullptr;
    int64_t lastVideoPts = -1; // encoder time base
    int64_t lastForcedKeyPts = -1;
    int64_t framesSent = 0;
};

} // namespace qv
