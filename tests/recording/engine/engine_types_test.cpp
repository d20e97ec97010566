// The recording engine's arithmetic and formats: encoded sizes and bit rates, the pause-aware
// clock, the front's forwarding, and the two playlists byte for byte.

#include "platform/media/fmp4writer.h"
#include "recording/engine/contentrecorder.h"
#include "recording/engine/earlyframes.h"
#include "recording/engine/framerepeater.h"
#include "recording/engine/hlsplaylist.h"
#include "recording/engine/qvrecorder.h"
#include "recording/engine/recordingtypes.h"
#include "recording/engine/screenstreamcapturerecorder.h"
#include "recording/engine/writerframequeue.h"
#include "testsupport.h"
#include "timecode.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Both recorders encode at this size.
TEST(RecordingEngine, EncodedSizeFitsTheMaximumEvenAndAtLeastTwo)
{
    struct Case
    {
        double w, h, scale, maxW, maxH;
        QSize expected;
    };
    const Case cases[] = {
        {1440, 900, 2, 1920, 1080, {1728, 1080}},  {1500, 1000, 2, 1920, 1080, {1620, 1080}},
        {1001, 601, 1, 1920, 1080, {1000, 600}},   {641, 481, 1, 1920, 1080, {640, 480}},
        {3001, 1001, 1, 1920, 1080, {1920, 640}},  {800, 600, 2, 1280, 720, {960, 720}},
        {3840, 2160, 1, 1920, 1080, {1920, 1080}}, {1, 1, 1, 1920, 1080, {2, 2}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(evenEncodedSize(c.w, c.h, c.scale, c.maxW, c.maxH), c.expected)
            << c.w << "x" << c.h << " at " << c.scale;
}

TEST(RecordingEngine, AverageBitRateFollowsTheFormulaWithinItsBounds)
{
    EXPECT_EQ(qv::Fmp4Writer::averageBitRate(30, 1920, 1080), 4976640);
    EXPECT_EQ(qv::Fmp4Writer::averageBitRate(15, 640, 360), 1000000);
    EXPECT_EQ(qv::Fmp4Writer::averageBitRate(60, 3840, 2160), 15000000);
}

TEST(RecordingEngine, ClockLeavesPausesOut)
{
    double now = 100;
    CustomClock clock([&] { return now; });
    clock.pause(); // never started: stays unpaused
    EXPECT_FALSE(clock.isPaused());
    EXPECT_EQ(clock.elapsed(), 0);
    clock.start();
    now = 110;
    clock.pause();
    now = 115;
    EXPECT_DOUBLE_EQ(clock.elapsed(), 10);
    clock.start();
    now = 120;
    EXPECT_DOUBLE_EQ(clock.elapsed(), 15);
    clock.reset();
    EXPECT_EQ(clock.elapsed(), 0);
    EXPECT_FALSE(clock.startTime().has_value());
}

TEST(RecordingEngine, TypesAndErrorTexts)
{
    EXPECT_EQ(Screencast::recordingTypeFromRaw(2), Screencast::RecordingType::webcam);
    EXPECT_FALSE(Screencast::recordingTypeFromRaw(4).has_value());
    EXPECT_EQ(Screencast::finishResponseName(Screencast::FinishResponse::restart),
              QStringLiteral("restart"));
    EXPECT_EQ(videoRecorderErrorMessage(VideoRecorderError::recordingTooShort),
              QStringLiteral("Not enough data to record."));
    try {
        ContentVideoSettings none;
        (void)none;
        ScreenStreamCaptureRecorder::create(QStringLiteral("/tmp/x.mp4"), std::nullopt,
                                            std::nullopt);
        FAIL() << "no error";
    } catch (const RecordingError &e) {
        EXPECT_EQ(e.debugDescription(), QStringLiteral("Both Audio and video can not be nil"));
    }
}

namespace {

Segment media(int64_t index, double earliest, double duration)
{
    Segment s;
    s.index = index;
    s.report = qv::SegmentReport{{{true, earliest, duration}, {false, earliest, 9.0}}, 0};
    return s;
}

// A writer's settings for small pictures at 30 fps in segments of a second, with the recorder's
// own preset; with sound unless asked otherwise.
qv::Fmp4WriterSettings smallWriterSettings(bool sound = true)
{
    qv::Fmp4WriterSettings settings;
    settings.width = 320;
    settings.height = 240;
    settings.framesPerSecond = 30;
    settings.segmentDuration = 1;
    settings.preset = ScreenStreamCaptureRecorder::defaultPreset();
    settings.hasAudio = sound;
    return settings;
}

} // namespace

TEST(RecordingEngine, IndexPlaylistIsWrittenOneSegmentLate)
{
    Segment init;
    init.isInitializationSegment = true;
    IndexFileState state;
    state = hls::nextIndexFileState(state, init, QStringLiteral("Recording 12"));
    const QString header = QStringLiteral(
        "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-VERSION:7\n#EXT-X-MEDIA-SEQUENCE:1\n"
        "#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-INDEPENDENT-SEGMENTS\n"
        "#EXT-X-MAP:URI=\"Recording 12.mp4\"\n");
    EXPECT_EQ(hls::finalPlaylistText(state), header + QStringLiteral("#EXT-X-ENDLIST\n"));

    state = hls::nextIndexFileState(state, media(1, 0, 4.0), QStringLiteral("Recording 12"));
    state = hls::nextIndexFileState(state, media(2, 4.0, 4.2), QStringLiteral("Recording 12"));
    state = hls::nextIndexFileState(state, media(3, 8.2, 3.1), QStringLiteral("Recording 12"));
    EXPECT_EQ(hls::finalPlaylistText(state),
              header
                  + QStringLiteral("#EXTINF:4.00000,\t\nfileSequence1.m4s\n"
                                   "#EXTINF:4.20000,\t\nfileSequence2.m4s\n"
                                   "#EXTINF:3.10000,\t\nfileSequence3.m4s\n#EXT-X-ENDLIST\n"));

    const QByteArray master = hls::masterPlaylistText().toUtf8();
    EXPECT_EQ(master.size(), 125);
    EXPECT_FALSE(master.endsWith('\n'));
}

// Ticks that got no frame since the last one written get copies of the last real frame, so the
// video keeps its rate; a paused take, a writer that refuses and a long gap stop the copies.
TEST(RecordingEngine, TheRepeatTimerFillsOnlyACaptureThatHasGoneQuiet)
{
    constexpr int64_t tick = 1000000000LL / 30;
    struct Case
    {
        const char *what;
        QList<int64_t> realFrames; // in ticks after the first frame
        int64_t timerAt; // the repeat timer fires this many ticks after the first frame
        QList<int64_t> written;
    };
    const Case cases[] = {
        // Real frames keep the rate: a copy between them would be an extra frame.
        {"frames on time", {0, 1, 2}, 2, {0, 1, 2}},
        {"timer between two real ticks", {0, 1, 2}, 3, {0, 1, 2}},
        // Nothing for longer than 0.1 s: copies on the grid up to now.
        {"capture went quiet", {0}, 6, {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t start = 5000 * tick;
        int64_t now = start;
        VideoFrameRepeater repeater(nullptr, 30, [&now] { return now; });
        QList<int64_t> written;
        repeater.appendSampleBuffer = [&](const qv::CapturedFramePtr &frame) {
            written.append((frame->ptsNanos - start + tick / 2) / tick);
            return true;
        };
        for (const int64_t t : c.realFrames) {
            auto frame = std::make_shared<qv::CapturedFrame>();
            frame->ptsNanos = start + t * tick;
            frame->pixels
                = std::shared_ptr<uint8_t>(new uint8_t[4], std::default_delete<uint8_t[]>());
            frame->width = frame->height = 1;
            frame->stride = 4;
            now = frame->ptsNanos;
            repeater.appendRealFrame(frame);
        }
        now = start + c.timerAt * tick + tick / 3;
        repeater.repeatIfNeeded();
        EXPECT_EQ(written, c.written);
    }
}

// Under load a frame can reach the repeater late: after the timer has filled its tick with a
// copy, or steadily late while the capture itself keeps the rate. Neither adds a frame.
TEST(RecordingEngine, LateFramesAddNoFrameToTheRate)
{
    constexpr int64_t tick = 1000000000LL / 30;
    const int64_t start = 5000 * tick;
    int64_t now = start;
    VideoFrameRepeater repeater(nullptr, 30, [&now] { return now; });
    QList<int64_t> written; // in thirds of a tick after the first frame
    repeater.appendSampleBuffer = [&](const qv::CapturedFramePtr &frame) {
        written.append(((frame->ptsNanos - start) * 3 + tick / 2) / tick);
        return true;
    };
    // A real frame stamped `at` (in thirds of a tick) that arrives at `arrives`.
    const auto deliver = [&](int64_t at, int64_t arrives) {
        auto frame = std::make_shared<qv::CapturedFrame>();
        frame->ptsNanos = start + at * tick / 3;
        frame->pixels = std::shared_ptr<uint8_t>(new uint8_t[4], std::default_delete<uint8_t[]>());
        frame->width = frame->height = 1;
        frame->stride = 4;
        now = start + arrives * tick / 3;
        repeater.appendRealFrame(frame);
    };
    deliver(0, 0);
    deliver(3, 3);
    // The next frame, grabbed on time, reaches the repeater 0.1 s late, and the timer fires
    // 0.04 s after it came: more than 0.1 s after the frame's own time, but the capture is not
    // quiet. Nothing is copied.
    deliver(6, 15);
    now = start + 19 * tick / 3;
    repeater.repeatIfNeeded();
    EXPECT_EQ(written, (QList<int64_t>{0, 3, 6}));

    // Then the capture goes quiet: the timer copies up to now (tick 9). The frame grabbed just
    // after the copy's time comes too late for that tick and is not written as well; the next
    // one is.
    now = start + 9 * tick;
    repeater.repeatIfNeeded();
    deliver(28, 28);
    deliver(31, 31);
    EXPECT_EQ(written, (QList<int64_t>{0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 31}));

    // A grab late by more than half a tick leaves its own tick empty (no copy of an older
    // picture), and the ticks the capture makes up at once after it fill the following ones,
    // one frame each.
    deliver(37, 37);
    deliver(38, 38);
    deliver(39, 39);
    deliver(42, 42);
    EXPECT_EQ(written, (QList<int64_t>{0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 31, 37, 38, 42}));
}

// Ticks whose grab was dropped stay empty: a copy there would show the last picture again where
// the screen had moved on (a take's first picture came out repeated while the writer was busy
// with its first frames).
TEST(RecordingEngine, DroppedTicksLeaveGapsNotCopies)
{
    constexpr int64_t tick = 1000000000LL / 30;
    struct Case
    {
        const char *what;
        int64_t nextAt; // in ticks after the first frame
        bool paused;
        int refuseAfter; // appends the writer takes before refusing (-1: all)
        QList<int64_t> written; // in ticks, after the first frame
    };
    const Case cases[] = {
        {"next tick on time", 1, false, -1, {0, 1}}, {"two ticks missed", 3, false, -1, {0, 3}},
        {"a long gap", 20, false, -1, {0, 20}},      {"paused", 3, true, -1, {0, 3}},
        {"the writer refuses", 4, false, 1, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VideoFrameRepeater repeater(nullptr, 30, [] { return int64_t(0); });
        QList<int64_t> written;
        int taken = 0;
        const int64_t start = 5000 * tick;
        repeater.appendSampleBuffer = [&](const qv::CapturedFramePtr &frame) {
            if (c.refuseAfter >= 0 && taken >= c.refuseAfter) {
                return false;
            }
            ++taken;
            written.append((frame->ptsNanos - start) / tick);
            return true;
        };
        const auto frameAt = [&](int64_t ticks) {
            auto frame = std::make_shared<qv::CapturedFrame>();
            frame->ptsNanos = start + ticks * tick;
            frame->pixels
                = std::shared_ptr<uint8_t>(new uint8_t[4], std::default_delete<uint8_t[]>());
            frame->width = frame->height = 1;
            frame->stride = 4;
            return frame;
        };
        repeater.appendRealFrame(frameAt(0));
        repeater.isPaused = c.paused;
        repeater.appendRealFrame(frameAt(c.nextAt));
        EXPECT_EQ(written, c.written);
    }
}

// An encoder slower than the capture (a loaded machine): the writer takes four frames at most
// and works off 18 a second while the capture grabs 30. The video keeps up with the clock (it
// used to fall behind a tick per copy, and a ten-second take came out six seconds long), every
// frame written is a grab at its own time (the dropped ticks are gaps, not copies), and no tick
// shows a picture grabbed after its time (a click seen in the video before it happened).
TEST(RecordingEngine, AWriterThatFallsBehindKeepsTheVideoOnTheClock)
{
    constexpr int64_t tick = 1000000000LL / 30;
    const int64_t start = 5000 * tick;
    int64_t now = start;
    VideoFrameRepeater repeater(nullptr, 30, [&now] { return now; });
    double pending = 0;
    const int depth = 4;
    std::map<const uint8_t *, int64_t> grabbedAt; // each picture's capture time
    std::vector<std::pair<int64_t, int64_t>> written; // stamp, the picture's capture time
    repeater.room = [&] { return std::max(0, depth - int(std::ceil(pending))); };
    repeater.appendSampleBuffer = [&](const qv::CapturedFramePtr &frame) {
        if (std::ceil(pending) >= depth)
            return false;
        pending += 1;
        written.emplace_back(frame->ptsNanos, grabbedAt.at(frame->pixels.get()));
        return true;
    };
    for (int t = 0; t < 300; ++t) {
        now = start + t * tick;
        pending = std::max(0.0, pending - 18.0 / 30.0);
        auto frame = std::make_shared<qv::CapturedFrame>();
        frame->ptsNanos = now;
        frame->pixels = std::shared_ptr<uint8_t>(new uint8_t[4], std::default_delete<uint8_t[]>());
        frame->width = frame->height = 1;
        frame->stride = 4;
        grabbedAt[frame->pixels.get()] = now;
        // The recorder's own choice: a frame the writer has no room for is only noted.
        if (std::ceil(pending) < depth)
            repeater.appendRealFrame(frame);
        else
            repeater.noteRealFrame(frame);
        if (t % 3 == 0)
            repeater.repeatIfNeeded();
    }
    ASSERT_FALSE(written.empty());
    EXPECT_GE(written.back().first, start + 295 * tick) << "the video fell behind the clock";
    int64_t previous = 0;
    for (const auto &[stamp, grabbed] : written) {
        EXPECT_EQ(grabbed, stamp) << "a copy or a picture before its time, at tick "
                                  << (stamp - start) / tick;
        EXPECT_GT(stamp, previous);
        previous = stamp;
    }
}

// The owner of a silent source may let go of it from inside its tap (the last reference to a
// recorder dropped there): the thread cannot wait for itself, so it ends by itself once the tap
// returns, and the tap is not called again.
TEST(RecordingEngine, ASilentSourceLetGoInsideItsTapEndsWithoutWaitingForItself)
{
    struct Box
    {
        std::mutex mutex;
        std::unique_ptr<SilentAudioSource> source;
        std::atomic<int> taps{0};
        std::atomic<bool> letGo{false};
    };
    auto box = std::make_shared<Box>();
    box->source = std::make_unique<SilentAudioSource>(2, 44100);
    SilentAudioSource *source = box->source.get();
    source->installTap(1024, [box](const int16_t *, int, int, int64_t) {
        ++box->taps;
        std::unique_ptr<SilentAudioSource> last;
        {
            std::lock_guard lock(box->mutex);
            last = std::move(box->source);
        }
        last.reset(); // stops and ends the source on its own thread
        box->letGo = true;
    });
    source->start();
    ASSERT_TRUE(qvtest::waitUntil([&] { return box->letGo.load(); }, 10000));
    // The thread has ended when it let go of its tap, and with it of the box.
    ASSERT_TRUE(qvtest::waitUntil([&] { return box.use_count() == 1; }, 10000));
    EXPECT_EQ(box->taps.load(), 1);
}

// The encoder is warmed with black frames before the take. They cost the rate control next to no
// bits, and what they leave the take's first frames may spend only as far as the rate's
// one-second buffer allows: without it the first second of a busy picture came out at 2.5 times
// the asked rate.
TEST(RecordingEngine, TheEncoderWarmUpLendsTheTakeNoMoreThanItsBuffer)
{
    qv::Fmp4WriterSettings settings;
    settings.width = 640;
    settings.height = 360;
    settings.framesPerSecond = 30;
    settings.averageBitRate = qv::Fmp4Writer::averageBitRate(30, 640, 360);
    settings.keyFrameInterval = 30;
    settings.segmentDuration = 1;
    settings.preset = ScreenStreamCaptureRecorder::defaultPreset();
    settings.hasAudio = false;
    std::mutex mutex;
    std::vector<qint64> segments;
    qv::Fmp4Writer writer(settings,
                          [&](qv::SegmentType type, const QByteArray &bytes,
                              const std::optional<qv::SegmentReport> &) {
                              if (type == qv::SegmentType::separable) {
                                  std::lock_guard lock(mutex);
                                  segments.push_back(bytes.size());
                              }
                          });
    QString why;
    ASSERT_TRUE(writer.open(&why)) << why.toStdString();
    ASSERT_TRUE(writer.startWriting(0));
    // A busy screen: blocks of every colour that change on every frame, the same on every run.
    uint32_t state = 12345;
    const int w = settings.width;
    const int h = settings.height;
    for (int frame = 0; frame < 3 * 30; ++frame) {
        std::shared_ptr<uint8_t> pixels(new uint8_t[size_t(w) * h * 4],
                                        std::default_delete<uint8_t[]>());
        for (int by = 0; by < h; by += 20) {
            for (int bx = 0; bx < w; bx += 20) {
                state = state * 1664525U + 1013904223U;
                for (int y = by; y < std::min(h, by + 20); ++y) {
                    for (int x = bx; x < std::min(w, bx + 20); ++x) {
                        uint8_t *p = pixels.get() + (size_t(y) * w + x) * 4;
                        p[0] = uint8_t(state >> 8);
                        p[1] = uint8_t(state >> 16);
                        p[2] = uint8_t((state >> 24) + x);
                        p[3] = 255;
                    }
                }
            }
        }
        ASSERT_TRUE(qvtest::waitUntil([&] { return writer.isReadyForMoreVideo(); }, 30000));
        ASSERT_TRUE(writer.appendVideo(pixels, w, h, w * 4, frame * 1000000000LL / 30));
    }
    std::atomic<bool> done = false;
    writer.finishWriting(3000000000LL, [&] { done = true; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.load(); }, 60000));
    std::lock_guard lock(mutex);
    ASSERT_GE(segments.size(), 2U);
    // The first second, its key frame included, stays within twice the asked bits: a full
    // buffer and the second's own share.
    const double asked = double(settings.averageBitRate) / 8;
    EXPECT_LE(double(segments[0]), 2 * asked)
        << "first second " << segments[0] << " bytes, asked " << asked;
}

// Sound comes in as it is heard while the picture waits in the encoder's look-ahead: every
// segment handed over while the take runs ends its sound by its picture's end, so a take cut
// off there (a crash; the recovery keeps the segments written) never plays sound without
// picture; and the sound starts with the picture. As a player reads the file (the B-frame's
// delay taken out by the header's edit list), picture and sound start at its start, and it
// lasts until the end it was given.
TEST(RecordingEngine, NoSegmentHoldsSoundBeyondItsPicture)
{
    qv::Fmp4WriterSettings settings = smallWriterSettings();
    settings.keyFrameInterval = 30;
    settings.audioSampleRate = 48000;
    settings.audioChannels = 2;
    std::mutex mutex;
    std::vector<qv::SegmentReport> reports;
    QByteArray file;
    qv::Fmp4Writer writer(settings,
                          [&](qv::SegmentType type, const QByteArray &bytes,
                              const std::optional<qv::SegmentReport> &report) {
                              std::lock_guard lock(mutex);
                              file += bytes;
                              if (type == qv::SegmentType::separable && report) {
                                  reports.push_back(*report);
                              }
                          });
    QString why;
    ASSERT_TRUE(writer.open(&why)) << why.toStdString();
    ASSERT_TRUE(writer.startWriting(0));
    constexpr int kFrames = 4 * 30;
    constexpr int kBuffer = 1024;
    const std::vector<int16_t> tone(size_t(kBuffer) * 2, 1000);
    int64_t samples = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
        const int64_t at = frame * 1000000000LL / 30;
        std::shared_ptr<uint8_t> pixels(new uint8_t[320 * 240 * 4],
                                        std::default_delete<uint8_t[]>());
        std::memset(pixels.get(), (frame * 37) & 0xff, 320 * 240 * 4);
        ASSERT_TRUE(qvtest::waitUntil([&] { return writer.isReadyForMoreVideo(); }, 30000));
        ASSERT_TRUE(writer.appendVideo(pixels, 320, 240, 320 * 4, at));
        // The sound heard up to this frame's time.
        while (samples * 1000000000LL / 48000 <= at) {
            ASSERT_TRUE(
                writer.appendAudio(tone.data(), kBuffer, 2, samples * 1000000000LL / 48000));
            samples += kBuffer;
        }
    }
    std::vector<qv::SegmentReport> whileRunning;
    {
        std::lock_guard lock(mutex);
        whileRunning = reports;
    }
    std::atomic<bool> done = false;
    writer.finishWriting(kFrames * 1000000000LL / 30, [&] { done = true; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.load(); }, 60000));
    ASSERT_GE(whileRunning.size(), 2U);
    for (size_t i = 0; i < whileRunning.size(); ++i) {
        double videoEnd = -1;
        double audioEnd = -1;
        for (const qv::SegmentTrackReport &track : whileRunning[i].tracks) {
            (track.isVideo ? videoEnd : audioEnd) = track.earliestPresentationTime + track.duration;
        }
        ASSERT_GE(videoEnd, 0) << "segment " << i;
        EXPECT_LE(audioEnd, videoEnd + 1e-6) << "segment " << i;
    }
    std::lock_guard lock(mutex);
    for (const qv::SegmentTrackReport &track : reports.front().tracks) {
        EXPECT_NEAR(track.earliestPresentationTime,
                    reports.front().tracks.front().earliestPresentationTime, 0.04);
    }
    const QString path
        = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/sound-and-picture.mp4"), file);
    const auto played = qvtest::timecode::readRecording(path.toStdString());
    ASSERT_TRUE(played.error.empty()) << played.error;
    ASSERT_EQ(played.frames.size(), static_cast<size_t>(kFrames));
    EXPECT_NEAR(played.frames.front().seconds, 0.0, 1e-4) << "the first picture";
    ASSERT_TRUE(played.audioStart);
    EXPECT_NEAR(*played.audioStart, 0.0, 1e-4) << "the sound";
    EXPECT_NEAR(played.videoEnd, double(kFrames) / 30, 1e-4) << "the picture's end";
    EXPECT_LE(played.audioEnd, played.videoEnd + 1e-4);
}

namespace {

// A grabbed picture of 64x32 pixels, or a tick without a change, at its tick of 30 fps.
qv::CapturedFramePtr grabbed(int64_t tick, bool picture = true)
{
    auto frame = std::make_shared<qv::CapturedFrame>();
    frame->ptsNanos = 1'000'000'000 + tick * 33'333'333;
    if (!picture) {
        frame->status = qv::CapturedFrame::Status::idle;
        return frame;
    }
    frame->width = 64;
    frame->height = 32;
    frame->stride = 64 * 4;
    auto pixels = std::shared_ptr<uint8_t[]>(new uint8_t[64 * 32 * 4]);
    std::memset(pixels.get(), int(tick % 200), 64 * 32 * 4);
    frame->pixels = std::shared_ptr<const uint8_t>(pixels, pixels.get());
    return frame;
}

int64_t tickOf(const qv::CapturedFramePtr &frame)
{
    return (frame->ptsNanos - 1'000'000'000 + 1'000'000) / 33'333'333;
}

} // namespace

// The frames that wait for a take's writer: the first as grabbed, the rest copied at the
// encoder's size within their memory; a wait longer than that memory keeps pictures spread
// evenly over all of it, in grab order, never its first moments alone.
TEST(RecordingEngine, WaitingFramesStaySpreadOverTheWholeWaitWithinTheirMemory)
{
    constexpr size_t kCopy = 32 * 16 * 4; // a copy at the encoder's size
    struct Case
    {
        int asGrabbed;
        int copies; // the copies the memory holds
        int offered;
    };
    const Case cases[]
        = {{4, 8, 10}, {4, 8, 12}, {4, 8, 100}, {8, 30, 90}, {0, 5, 301}, {2, 1, 40}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.asGrabbed << " as grabbed, " << c.copies << " copies, "
                                        << c.offered << " offered");
        EarlyFrames waiting(c.asGrabbed, QSize(32, 16), c.copies * kCopy);
        std::vector<qv::CapturedFramePtr> offered;
        int letGo = 0;
        for (int i = 0; i < c.offered; ++i) {
            offered.push_back(grabbed(i));
            letGo += waiting.add(offered.back());
            EXPECT_LE(waiting.copiesBytes(), size_t(std::max(1, c.copies)) * kCopy);
        }
        std::vector<int64_t> ticks;
        while (!waiting.empty()) {
            const qv::CapturedFramePtr frame = waiting.takeFirst();
            const int64_t tick = tickOf(frame);
            const bool asGrabbed = frame->pixels == offered[size_t(tick)]->pixels;
            if (!asGrabbed) {
                // A copy: the encoder's size, its own memory, the same grab time and picture.
                EXPECT_EQ(QSize(frame->width, frame->height), QSize(32, 16));
                EXPECT_EQ(frame->stride, 32 * 4);
                EXPECT_EQ(frame->pixels.get()[0], uint8_t(tick % 200));
            }
            ticks.push_back(tick);
        }
        EXPECT_EQ(letGo + int(ticks.size()), c.offered);
        ASSERT_GE(ticks.size(), 2u);
        // From the first grab on, one every `step` ticks up to the last `step` of the wait.
        const int64_t step = ticks[1] - ticks[0];
        EXPECT_EQ(ticks.front(), 0);
        for (size_t i = 1; i < ticks.size(); ++i)
            EXPECT_EQ(ticks[i] - ticks[i - 1], step) << "at " << ticks[i];
        EXPECT_GT(ticks.back(), c.offered - 1 - step);
        EXPECT_GE(int(ticks.size()), (c.asGrabbed + c.copies) / 2);
        if (c.offered <= c.asGrabbed + c.copies) {
            EXPECT_EQ(step, 1) << "everything fits";
        }
    }
}

// Ticks without a change wait only behind the picture they repeat: not before the first
// picture, and not once pictures were let go. Once everything waiting was taken, what follows
// is kept as from the start.
TEST(RecordingEngine, WaitingTicksWithoutAChangeRepeatOnlyAPictureThatIsKept)
{
    EarlyFrames waiting(1, QSize(64, 32), 2 * 64 * 32 * 4);
    int64_t tick = 0;
    waiting.add(grabbed(tick++, false));
    EXPECT_TRUE(waiting.empty());
    waiting.add(grabbed(tick++));
    waiting.add(grabbed(tick++, false));
    waiting.add(grabbed(tick++));
    waiting.add(grabbed(tick++, false));
    EXPECT_EQ(waiting.size(), 4u);
    // The memory fills: every second picture goes, and the ticks with them.
    waiting.add(grabbed(tick++));
    waiting.add(grabbed(tick++));
    waiting.add(grabbed(tick++, false));
    std::vector<int64_t> kept;
    for (auto frame = waiting.takeFirst(); frame; frame = waiting.takeFirst()) {
        EXPECT_TRUE(frame->pixels);
        kept.push_back(tickOf(frame));
    }
    EXPECT_EQ(kept, (std::vector<int64_t>{1, 5}));
    waiting.add(grabbed(tick++));
    waiting.add(grabbed(tick++, false));
    EXPECT_EQ(waiting.size(), 2u);
}

// The writer's queue takes its frames in grab order only: what a capture made beforehand
// grabbed goes first and says so, the take's own capture follows it, and a frame from either
// that would come before one taken in already is refused (and counted as let go). A copy the
// repeater makes waits for nothing that was grabbed before it.
TEST(RecordingEngine, TheWritersQueueKeepsGrabOrderAndSaysWhereEachFrameCameFrom)
{
    using Source = WriterFrameQueue::Source;
    struct Case
    {
        const char *name;
        std::vector<int64_t> early; // ticks grabbed before the take started its capture
        bool earlyAfterCapture; // the early frames come once the capture brought one
        std::vector<int64_t> capture; // ticks the take's capture brings, in that order
        std::vector<std::pair<int64_t, Source>> written;
        int letGo;
    };
    const Case cases[] = {
        {"early first, then the capture",
         {0, 1, 2},
         false,
         {3, 4},
         {{0, Source::grabbedEarly},
          {1, Source::grabbedEarly},
          {2, Source::grabbedEarly},
          {3, Source::capture},
          {4, Source::capture}},
         0},
        {"a capture frame older than the early ones",
         {2, 3},
         false,
         {1, 4},
         {{2, Source::grabbedEarly}, {3, Source::grabbedEarly}, {4, Source::capture}},
         1},
        {"the capture alone, one frame late",
         {},
         false,
         {0, 2, 1, 3},
         {{0, Source::capture}, {2, Source::capture}, {3, Source::capture}},
         1},
        {"early frames after the capture began", {0, 1}, true, {5}, {{5, Source::capture}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriterFrameQueue queue(8, QSize(32, 16));
        EarlyFrames early(8, QSize(32, 16));
        for (int64_t tick : c.early)
            early.add(grabbed(tick));
        int letGo = 0;
        size_t next = 0;
        if (!c.earlyAfterCapture) {
            EXPECT_TRUE(queue.takeGrabbedEarly(std::move(early)));
        } else {
            letGo += queue.add(grabbed(c.capture[next++]));
            EXPECT_FALSE(queue.takeGrabbedEarly(std::move(early)));
        }
        for (; next < c.capture.size(); ++next)
            letGo += queue.add(grabbed(c.capture[next]));
        EXPECT_EQ(letGo, c.letGo);
        EXPECT_FALSE(queue.mayRepeat(false)) << "a copy waits behind what was grabbed before it";
        EXPECT_TRUE(queue.mayRepeat(true)) << "... unless what waits is being handed on";
        std::vector<std::pair<int64_t, Source>> written;
        for (auto n = queue.takeFirst(); n.frame; n = queue.takeFirst())
            written.emplace_back(tickOf(n.frame), n.source);
        EXPECT_EQ(written, c.written);
        EXPECT_TRUE(queue.mayRepeat(false));
    }
}

// The first picture is shown from the file's start, and the last one stands until the end the
// writer is handed (the screen showed it until then), or for one frame period when that end is
// its own time. A picture after the end (grabbed after a stop was asked, before the stop reached
// the recorder) is left out, and the track still ends at the end. The B-frame reorders the last
// pictures, so the last sample in decoding order is not always the last shown; a last picture
// long after the one before it shows too. The last segment's report ends where the track ends.
TEST(RecordingEngine, TheLastPictureStandsUntilTheEnd)
{
    constexpr int64_t kPeriod = 1000000000LL / 30;
    struct Case
    {
        const char *name;
        std::vector<int64_t> frames; // nanoseconds
        int64_t end;
        int64_t trackEnd; // where the shown picture should end
    };
    const std::vector<Case> cases = {
        {"a second after the last frame",
         {0, kPeriod},
         kPeriod + 1000000000LL,
         kPeriod + 1000000000LL},
        {"half a period after it",
         {0, kPeriod, 2 * kPeriod},
         2 * kPeriod + kPeriod / 2,
         2 * kPeriod + kPeriod / 2},
        {"at the last frame", {0, kPeriod, 2 * kPeriod}, 2 * kPeriod, 3 * kPeriod},
        {"before the last frame, which is left out",
         {0, kPeriod, 2 * kPeriod},
         2 * kPeriod - 5000000,
         2 * kPeriod - 5000000},
        {"at a frame long after the one before",
         {0, kPeriod, 2 * kPeriod, 400000000},
         400000000,
         400000000 + kPeriod},
        {"from a first picture after the file's start, shown from it",
         {20000000, 20000000 + kPeriod},
         20000000 + 2 * kPeriod,
         20000000 + 2 * kPeriod},
    };
    int run = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qv::Fmp4WriterSettings settings = smallWriterSettings(/*sound=*/false);
        std::mutex mutex;
        QList<QByteArray> segments;
        std::optional<qv::SegmentReport> first;
        std::optional<qv::SegmentReport> last;
        qv::Fmp4Writer writer(settings,
                              [&](qv::SegmentType, const QByteArray &bytes,
                                  const std::optional<qv::SegmentReport> &report) {
                                  std::lock_guard lock(mutex);
                                  segments.push_back(bytes);
                                  if (report) {
                                      if (!first) {
                                          first = report;
                                      }
                                      last = report;
                                  }
                              });
        QString why;
        ASSERT_TRUE(writer.open(&why)) << why.toStdString();
        ASSERT_TRUE(writer.startWriting(0));
        int n = 0;
        for (const int64_t at : c.frames) {
            std::shared_ptr<uint8_t> pixels(new uint8_t[320 * 240 * 4],
                                            std::default_delete<uint8_t[]>());
            std::memset(pixels.get(), (++n * 53) & 0xff, 320 * 240 * 4);
            ASSERT_TRUE(qvtest::waitUntil([&] { return writer.isReadyForMoreVideo(); }, 30000));
            ASSERT_TRUE(writer.appendVideo(pixels, 320, 240, 320 * 4, at));
        }
        std::atomic<bool> done = false;
        writer.finishWriting(c.end, [&] { done = true; });
        ASSERT_TRUE(qvtest::waitUntil([&] { return done.load(); }, 60000));
        std::lock_guard lock(mutex);
        ASSERT_TRUE(first && last);
        const QString file = qvtest::writeFile(
            qvtest::testHome() + QStringLiteral("/last-picture-%1.mp4").arg(++run),
            segments.join());
        // Where the pictures are shown and where the video track ends, as a player reads the
        // file: on the take's own timeline.
        const auto played = qvtest::timecode::readRecording(file.toStdString());
        ASSERT_TRUE(played.error.empty()) << played.error;
        ASSERT_FALSE(played.frames.empty());
        const double expected = static_cast<double>(c.trackEnd) / 1e9;
        EXPECT_NEAR(played.videoEnd, expected, 1e-4);
        EXPECT_NEAR(played.frames.front().seconds, 0.0, 1e-4) << "the first picture";
        const qv::SegmentTrackReport &from = first->tracks.front();
        const qv::SegmentTrackReport &to = last->tracks.front();
        ASSERT_TRUE(from.isVideo && to.isVideo);
        EXPECT_NEAR(to.earliestPresentationTime + to.duration - from.earliestPresentationTime,
                    expected, 1e-4);
        // No picture of the file is after the end.
        for (const qvtest::timecode::Frame &picture : played.frames) {
            EXPECT_LE(picture.seconds, static_cast<double>(c.end) / 1e9 + 1e-4)
                << "a picture after the end";
        }
    }
}

// The capture grabs into a few buffers it takes back as soon as the writer lets go of a picture,
// so a new picture often comes in the memory of the one before it. Each picture in the file is
// the one handed in at its time: a repeat of the last picture (a copy sharing its pixels) is
// shown as that picture, and a new one in the old one's memory as itself, not as the one before.
TEST(RecordingEngine, APictureGrabbedIntoTheMemoryOfTheLastOneIsWrittenAsItself)
{
    constexpr int kWidth = 624;
    constexpr int kHeight = 352;
    constexpr int64_t kPeriod = 1000000000LL / 30;
    qv::Fmp4WriterSettings settings = smallWriterSettings(/*sound=*/false);
    settings.width = kWidth;
    settings.height = kHeight;
    std::mutex mutex;
    QList<QByteArray> segments;
    qv::Fmp4Writer writer(
        settings,
        [&](qv::SegmentType, const QByteArray &bytes, const std::optional<qv::SegmentReport> &) {
            std::lock_guard lock(mutex);
            segments.push_back(bytes);
        });
    QString why;
    ASSERT_TRUE(writer.open(&why)) << why.toStdString();
    ASSERT_TRUE(writer.startWriting(0));
    // One buffer, handed out again once the writer has let go of what it held.
    std::vector<uint32_t> buffer(static_cast<size_t>(kWidth) * kHeight);
    auto held = std::make_shared<std::atomic<bool>>(false);
    const auto grab = [&](uint32_t code) {
        EXPECT_TRUE(qvtest::waitUntil([&] { return !held->load(); }, 30000));
        qvtest::timecode::paint(buffer.data(), kWidth, kHeight, kWidth, code);
        held->store(true);
        return std::shared_ptr<const uint8_t>(reinterpret_cast<const uint8_t *>(buffer.data()),
                                              [held](const uint8_t *) { held->store(false); });
    };
    // Each frame's code: a new picture, or the one before repeated (the same pixels).
    const struct
    {
        uint32_t code;
        bool repeat;
    } frames[] = {{1000, false}, {1033, false}, {1033, true}, {1100, false}, {1133, false}};
    std::shared_ptr<const uint8_t> last;
    for (size_t i = 0; i < std::size(frames); ++i) {
        std::shared_ptr<const uint8_t> pixels = frames[i].repeat ? last : nullptr;
        last.reset();
        if (!pixels) {
            pixels = grab(frames[i].code);
        }
        ASSERT_TRUE(writer.appendVideo(pixels, kWidth, kHeight, kWidth * 4,
                                       static_cast<int64_t>(i) * kPeriod));
        // A repeat to come holds the picture, as the repeater does.
        if (i + 1 < std::size(frames) && frames[i + 1].repeat) {
            last = pixels;
        }
    }
    last.reset();
    std::atomic<bool> done = false;
    writer.finishWriting(static_cast<int64_t>(std::size(frames)) * kPeriod, [&] { done = true; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.load(); }, 60000));
    std::lock_guard lock(mutex);
    const QString file = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/same-memory.mp4"),
                                           segments.join());
    const auto played = qvtest::timecode::readRecording(file.toStdString());
    ASSERT_TRUE(played.error.empty()) << played.error;
    ASSERT_EQ(played.frames.size(), std::size(frames));
    for (size_t i = 0; i < std::size(frames); ++i) {
        ASSERT_TRUE(played.frames[i].code) << "frame " << i;
        EXPECT_EQ(*played.frames[i].code, frames[i].code) << "frame " << i;
    }
}

// The sound ends where the picture does. A stop reaches the writer a moment after the end it
// hands it, and the sound heard meanwhile (here a tone that starts at the picture's end) has
// been handed in with the pictures grabbed meanwhile: none of it is heard in the file, and the
// sound track ends with the video track. A take stopped while paused ends at its last frame,
// which is shown for one period: the sound runs on to there.
TEST(RecordingEngine, TheSoundEndsWithThePicture)
{
    constexpr int64_t kPeriod = 1000000000LL / 30;
    constexpr int kRate = 48000;
    constexpr int kBlock = 480; // 10 ms
    struct Case
    {
        const char *name;
        int64_t end; // handed to the writer
        int64_t lastFrame; // the last frame handed in
        int64_t pictureEnd; // where the picture ends
    };
    const std::vector<Case> cases = {
        {"a stop half a period after a frame, handed on 200 ms later", 30 * kPeriod + kPeriod / 2,
         36 * kPeriod, 30 * kPeriod + kPeriod / 2},
        {"a stop at the last frame", 30 * kPeriod, 30 * kPeriod, 31 * kPeriod},
    };
    int run = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qv::Fmp4WriterSettings settings = smallWriterSettings();
        settings.audioSampleRate = kRate;
        settings.audioChannels = 2;
        std::mutex mutex;
        QList<QByteArray> segments;
        qv::Fmp4Writer writer(settings,
                              [&](qv::SegmentType, const QByteArray &bytes,
                                  const std::optional<qv::SegmentReport> &) {
                                  std::lock_guard lock(mutex);
                                  segments.push_back(bytes);
                              });
        QString why;
        ASSERT_TRUE(writer.open(&why)) << why.toStdString();
        ASSERT_TRUE(writer.startWriting(0));
        // Silence up to the picture's end, a loud tone from there; handed in as a capture
        // would, up to 200 ms after the last frame.
        std::vector<int16_t> block(size_t(kBlock) * 2);
        int64_t sample = 0;
        const auto soundUntil = [&](int64_t until) {
            while (sample * 1000000000LL / kRate < until) {
                for (int i = 0; i < kBlock; ++i) {
                    const int64_t at = (sample + i) * 1000000000LL / kRate;
                    const auto v = static_cast<int16_t>(
                        at < c.pictureEnd ? 0 : std::lround(16000 * std::sin(0.2 * double(i))));
                    block[size_t(i) * 2] = v;
                    block[size_t(i) * 2 + 1] = v;
                }
                ASSERT_TRUE(
                    writer.appendAudio(block.data(), kBlock, 2, sample * 1000000000LL / kRate));
                sample += kBlock;
            }
        };
        int n = 0;
        for (int64_t at = 0; at <= c.lastFrame; at += kPeriod) {
            std::shared_ptr<uint8_t> pixels(new uint8_t[320 * 240 * 4],
                                            std::default_delete<uint8_t[]>());
            std::memset(pixels.get(), (++n * 53) & 0xff, 320 * 240 * 4);
            ASSERT_TRUE(qvtest::waitUntil([&] { return writer.isReadyForMoreVideo(); }, 30000));
            ASSERT_TRUE(writer.appendVideo(pixels, 320, 240, 320 * 4, at));
            soundUntil(at);
        }
        soundUntil(c.lastFrame + 200000000);
        std::atomic<bool> done = false;
        writer.finishWriting(c.end, [&] { done = true; });
        ASSERT_TRUE(qvtest::waitUntil([&] { return done.load(); }, 60000));
        std::lock_guard lock(mutex);
        const QString file = qvtest::writeFile(
            qvtest::testHome() + QStringLiteral("/sound-end-%1.mp4").arg(++run), segments.join());
        // Where each track ends, as a player reads the file.
        const auto recording = qvtest::timecode::readRecording(file.toStdString());
        ASSERT_TRUE(recording.error.empty()) << recording.error;
        EXPECT_NEAR(recording.videoEnd, static_cast<double>(c.pictureEnd) / 1e9, 1e-4);
        EXPECT_NEAR(recording.audioEnd, recording.videoEnd, 1024.0 / kRate);
        // What a player hears: nothing of the tone.
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file,
                      QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-f"),
                      QStringLiteral("f32le"), QStringLiteral("-")});
        ASSERT_TRUE(ffmpeg.waitForFinished(30000));
        const QByteArray decoded = ffmpeg.readAllStandardOutput();
        ASSERT_GT(decoded.size(), 0);
        float peak = 0;
        for (qsizetype i = 0; i + 4 <= decoded.size(); i += 4) {
            float v = 0;
            std::memcpy(&v, decoded.constData() + i, 4);
            peak = std::max(peak, std::abs(v));
        }
        EXPECT_LT(peak, 0.01F) << "the sound after the end is heard";
    }
}

// Sound keeps its place beside the picture when its source starts after the take (a
// microphone that opens late): what comes before its first sample is silence in the track, and
// a tone heard half a second into the take is heard half a second into the file.
TEST(RecordingEngine, SoundThatBeginsLateKeepsItsPlaceBesideThePicture)
{
    constexpr int64_t kPeriod = 1000000000LL / 30;
    constexpr int kRate = 48000;
    constexpr int kBlock = 480; // 10 ms
    constexpr int64_t kTone = 500000000; // the tone's start on the take's timeline
    for (const int64_t soundFrom : {int64_t{0}, int64_t{300000000}}) {
        SCOPED_TRACE(soundFrom);
        qv::Fmp4WriterSettings settings = smallWriterSettings();
        settings.audioSampleRate = kRate;
        settings.audioChannels = 2;
        std::mutex mutex;
        QByteArray file;
        qv::Fmp4Writer writer(settings,
                              [&](qv::SegmentType, const QByteArray &bytes,
                                  const std::optional<qv::SegmentReport> &) {
                                  std::lock_guard lock(mutex);
                                  file += bytes;
                              });
        QString why;
        ASSERT_TRUE(writer.open(&why)) << why.toStdString();
        ASSERT_TRUE(writer.startWriting(0));
        std::vector<int16_t> block(size_t(kBlock) * 2);
        int64_t sample = soundFrom * kRate / 1000000000LL;
        int n = 0;
        for (int64_t at = 0; at <= 1000000000LL; at += kPeriod) {
            std::shared_ptr<uint8_t> pixels(new uint8_t[320 * 240 * 4],
                                            std::default_delete<uint8_t[]>());
            std::memset(pixels.get(), (++n * 53) & 0xff, 320 * 240 * 4);
            ASSERT_TRUE(qvtest::waitUntil([&] { return writer.isReadyForMoreVideo(); }, 30000));
            ASSERT_TRUE(writer.appendVideo(pixels, 320, 240, 320 * 4, at));
            while (sample * 1000000000LL / kRate < at) {
                for (int i = 0; i < kBlock; ++i) {
                    const int64_t t = (sample + i) * 1000000000LL / kRate;
                    const auto v = static_cast<int16_t>(
                        t < kTone ? 0 : std::lround(16000 * std::sin(0.2 * double(i))));
                    block[size_t(i) * 2] = v;
                    block[size_t(i) * 2 + 1] = v;
                }
                ASSERT_TRUE(
                    writer.appendAudio(block.data(), kBlock, 2, sample * 1000000000LL / kRate));
                sample += kBlock;
            }
        }
        std::atomic<bool> done = false;
        writer.finishWriting(1000000000LL + kPeriod, [&] { done = true; });
        ASSERT_TRUE(qvtest::waitUntil([&] { return done.load(); }, 60000));
        std::lock_guard lock(mutex);
        const QString path = qvtest::writeFile(
            qvtest::testHome() + QStringLiteral("/late-sound-%1.mp4").arg(soundFrom), file);
        const auto played = qvtest::timecode::readRecording(path.toStdString());
        ASSERT_TRUE(played.error.empty()) << played.error;
        ASSERT_TRUE(played.audioStart);
        EXPECT_NEAR(*played.audioStart, 0.0, 1e-4);
        // Where a player hears the tone start.
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                      QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-ac"),
                      QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("f32le"),
                      QStringLiteral("-")});
        ASSERT_TRUE(ffmpeg.waitForFinished(30000));
        const QByteArray decoded = ffmpeg.readAllStandardOutput();
        qsizetype loud = -1;
        for (qsizetype i = 0; i + 4 <= decoded.size() && loud < 0; i += 4) {
            float v = 0;
            std::memcpy(&v, decoded.constData() + i, 4);
            if (std::abs(v) > 0.1F) {
                loud = i / 4;
            }
        }
        ASSERT_GE(loud, 0) << "no tone heard";
        EXPECT_NEAR(double(loud) / kRate, double(kTone) / 1e9, 1024.0 / kRate);
    }
}

// Once the writer takes frames, a picture that does not fit is let go and what waits stays
// whole (the writer is already writing that start); as many wait as did when it opened.
TEST(RecordingEngine, WaitingFramesKeepWhatFitsOnceTheWriterTakesThem)
{
    EarlyFrames waiting(1, QSize(64, 32), 2 * 64 * 32 * 4);
    for (int64_t tick = 0; tick < 3; ++tick)
        EXPECT_EQ(waiting.add(grabbed(tick)), 0);
    waiting.keepWhatFits();
    EXPECT_EQ(waiting.add(grabbed(3)), 1);
    EXPECT_EQ(waiting.add(grabbed(4, false)), 0);
    EXPECT_EQ(waiting.size(), 3u);
    // The writer takes the picture in the capture's memory: a copy takes its place, though the
    // copies' own memory is full, and no more than that.
    EXPECT_EQ(tickOf(waiting.takeFirst()), 0);
    EXPECT_EQ(waiting.add(grabbed(5)), 0);
    EXPECT_EQ(waiting.add(grabbed(6)), 1);
    std::vector<int64_t> kept;
    for (auto frame = waiting.takeFirst(); frame; frame = waiting.takeFirst())
        kept.push_back(tickOf(frame));
    EXPECT_EQ(kept, (std::vector<int64_t>{1, 2, 5}));
}
