#pragma once

// The writer's A/V synchroniser: it decides what the muxer writes when. Every segment starts
// with picture and holds no sound beyond its picture's end (sound waits, as samples and then as
// packets, until the picture written reaches it); each sound track runs without a gap from the
// take's start (gaps filled with silence, overlaps cut off); and at the end, the pictures after
// the end are left out, the last picture lasts until the end, and every sound track ends where
// the picture does.

#include "platform/media/fmp4writer.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

struct AVAudioFifo;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace qv {

class Fmp4Muxer;

class AvSynchroniser
{
public:
    // `fail` ends the writing with a reason; `failed` tells whether it has ended so.
    struct Failure
    {
        std::function<void(const QString &)> fail;
        std::function<bool()> failed;
    };

    AvSynchroniser(const Fmp4WriterSettings &settings, Fmp4Muxer &muxer, Failure failure,
                   std::atomic<int64_t> &framesWritten);
    ~AvSynchroniser();
    AvSynchroniser(const AvSynchroniser &) = delete;
    AvSynchroniser &operator=(const AvSynchroniser &) = delete;

    // One sound track a (not owned) AAC encoder, in the muxer's order of audio streams.
    bool open(const std::vector<AVCodecContext *> &soundEncoders, QString *why);

    // An encoded picture (owned; the video stream's time base), in decoding order.
    void takeVideoPacket(AVPacket *next);
    // Planar float samples of a track at `atNanos` of the file's timeline.
    void takeSound(size_t track, const std::vector<float> &planar, int frames, int64_t atNanos);
    // The samples of `track` waiting to be encoded.
    int64_t queuedSamples(size_t track) const;

    // The take ends at `endNanos` of the file's timeline: called before the video encoder's
    // last pictures come (the pictures' times are of `encoderTimeBase` there), then once they
    // all have.
    void beginEnd(int64_t endNanos, AVRational encoderTimeBase);
    void end(int64_t endNanos);

    // How far ahead of the latest picture a gap in the sound is filled with silence, seconds.
    static constexpr int64_t kSilenceAheadOfPicture = 10;

private:
    struct Track;

    void feedSound();
    void pumpSound(Track &track);
    void pumpSoundFrame(Track &track, int count);
    void drainSound(Track &track);
    void writeHeldSound(double until);
    void writeSilence(Track &track, int64_t samples);
    void endSound();
    int64_t soundLast(const Track &track) const;
    bool failed() const { return m_failure.failed(); }

    const Fmp4WriterSettings &m_settings;
    Fmp4Muxer &m_muxer;
    Failure m_failure;
    std::atomic<int64_t> &m_framesWritten;
    std::vector<Track> m_tracks;
    AVPacket *m_packet = nullptr;
    // The latest picture, waiting for the next one: its duration is the gap to it in decoding
    // order (B-frames come after the frame they are shown before). The muxer closes a fragment
    // with the last sample's duration, and the next fragment must start exactly there.
    AVPacket *m_heldVideo = nullptr;
    int64_t m_latestPicture = 0; // the latest picture's time so far, video stream time base
    // Where the picture written so far ends, in seconds of the file's timeline.
    double m_videoShownUntil = 0;
    // While finishing: pictures after this time (video stream time base) stay out of the file,
    // and from the first of them on, everything after it in decoding order (a B-frame shown
    // before it refers to it).
    std::optional<int64_t> m_cutAfter;
    bool m_cutting = false;
    // While finishing: where the sound ends, nanoseconds of the file's timeline. Nothing after
    // it is encoded, and no packet is written past it.
    std::optional<int64_t> m_soundEnd;
};

} // namespace qv
