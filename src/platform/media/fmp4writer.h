#pragma once

// A writer that encodes H.264 video (libx264) and AAC audio and hands its output over as
// fragmented-MP4 segments while it writes: first the initialization segment (the file header),
// then one media segment (one moof+mdat) per key frame at least `segmentDuration` seconds after
// the previous cut. Encoding and muxing run on the writer's own thread; the segment handler is
// called there, the moment a segment's bytes are complete.
//
// Times are nanoseconds on the caller's timeline; startWriting(t) makes t the file's time zero,
// and the first picture is shown from there.

#include <QByteArray>
#include <QRect>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

struct SegmentTrackReport
{
    bool isVideo = true;
    double earliestPresentationTime = 0; // seconds of the file's timeline
    double duration = 0; // seconds
};

struct SegmentReport
{
    std::vector<SegmentTrackReport> tracks;
    int64_t closedAtNanos = 0; // monotonic time the segment's last byte was produced
    // The writer's last segment, written as it finished: none follows.
    bool last = false;
};

enum class SegmentType { initialization = 1, separable = 2 };

struct Fmp4WriterSettings
{
    int width = 1920;
    int height = 1080;
    int framesPerSecond = 30;
    int64_t averageBitRate = 6000000;
    int keyFrameInterval = 60; // frames
    int segmentDuration = 4; // seconds
    QString preset = QStringLiteral("veryfast");
    bool hasAudio = true;
    int audioSampleRate = 44100;
    int audioChannels = 2;
    int audioBitRate = 64000;
    // AAC tracks of the same format, in the order they are numbered by appendAudio.
    int audioTracks = 1;
    // Frames waiting for the encoder before the video input reports itself busy.
    int videoQueueDepth = 4;
    // Tests: an error code that replaces the encoder's answer to the frame of this number
    // (counted from 0); 0 leaves the answer alone.
    std::function<int(int64_t frame)> videoEncodeFault;
    // Tests: called once in the video encoder's warm-up, after its first frames, with what
    // tells it to end early; the warm-up goes on when it returns (a warm-up held up by a busy
    // machine).
    std::function<void(const std::atomic<bool> &enough)> warmUpHeld;
};

// The length of the file's prefix that ends with its last whole fragment (a moof box followed by
// its complete mdat box) after the header; 0 when the file holds no whole fragment. A file a
// writer was killed in the middle of plays up to there.
qint64 wholeFragmentsLength(const QString &path);

// Whether the file is a whole plain (not fragmented) movie: its boxes run whole to its end and
// hold the movie header and media data, as a writer leaves a movie it finished.
bool isWholePlainMovie(const QString &path);

// Whether the file is a whole initialization segment as the writer hands it over: its boxes run
// whole to its end and hold the movie header without any media.
bool isInitializationSegment(const QString &path);

// The length in seconds of the whole media segment `segment` (moof and mdat boxes running whole
// to its end), the longest of its tracks, timed with the track time scales of the initialization
// segment `header`; none when either is not whole or does not read (a file cut short, a file of
// another kind).
std::optional<double> mediaSegmentDuration(const QString &header, const QString &segment);

class Fmp4Writer
{
public:
    enum class Status { unknown, writing, completed, failed };
    using SegmentHandler = std::function<void(SegmentType, const QByteArray &bytes,
                                              const std::optional<SegmentReport> &report)>;

    // fps × width × height × 0.08 (single precision), within 1 000 000 to 15 000 000 bit/s.
    static int64_t averageBitRate(int framesPerSecond, int width, int height);

    Fmp4Writer(const Fmp4WriterSettings &settings, SegmentHandler handler);
    // Called once, on the writer thread, when the writer fails after startWriting (an encoder
    // or the muxer refused): nothing more is written from then on. Set it before open().
    void setFailureHandler(std::function<void(const QString &error)> handler);
    ~Fmp4Writer();
    Fmp4Writer(const Fmp4Writer &) = delete;
    Fmp4Writer &operator=(const Fmp4Writer &) = delete;

    // Opens the encoders and the muxer; false with the reason when one cannot be made. Once
    // `enough` is set the video encoder's warm-up ends early (see VideoEncoder::open).
    bool open(QString *error, const std::atomic<bool> *enough = nullptr);
    // Starts the file at this time: the initialization segment follows on the writer thread.
    bool startWriting(int64_t sessionStartNanos);
    Status status() const;
    QString errorText() const;

    // Whether the video input takes another frame now (a real-time input never waits).
    bool isReadyForMoreVideo() const;
    // How many more frames the video input takes now (0 when it takes none).
    int videoRoom() const;
    // BGRA pixels, kept alive by `keep` until the writer has converted them.
    bool appendVideo(std::shared_ptr<const uint8_t> keep, int width, int height, int stride,
                     int64_t ptsNanos);
    // Interleaved signed 16-bit samples for one of the audio tracks.
    bool appendAudio(const int16_t *samples, int frames, int channels, int64_t ptsNanos,
                     int track = 0);
    // Regions of the encoded picture (pixels) blurred into every following frame.
    void setBlurRegions(const std::vector<QRect> &regions);

    // Encodes what is queued, flushes the encoders, writes the last segment and calls the
    // completion on the writer thread. The last frame lasts until `endNanos` (one frame period
    // when that is not after it); frames after it that the encoder still holds are left out.
    // Every sound track ends where the picture does: the sound handed in after that is left
    // out. A writer that never started completes as failed.
    void finishWriting(int64_t endNanos, std::function<void()> completion);

    // Frames handed to the encoder and frames written to the file so far.
    int64_t framesEncoded() const;

private:
    struct Private;
    std::shared_ptr<Private> d;
};

} // namespace qv
