// Takes recorded from a moving scene on the Xvfb display: every segment decodes and follows on
// from the one before, the playlist lists exactly the segments written, pauses leave no gap,
// the file ends at the moment of the stop, a take spans the presses that began and stopped it,
// only the writer's final segment is handed on as the last, a double stop saves once and
// reports its start once, a take without a frame never reports a start and reports itself too
// short, a disk that refuses a segment ends the take with the segments before it intact, a
// frame grabbed before the encoder opens makes the first segment, and a capture that cannot
// start fails the set-up, an encoder failure ends the take with the segments written before, a
// take whose capture was made beforehand starts with the frame on screen at its start, grabbed
// while its encoder was still being opened, and one whose capture started before the take was
// made starts with the first frame grabbed from the take's beginning, on the streamed road and
// on the single-file one alike, and one whose encoder still warms up when it starts does not
// wait for the warm-up.

#include "recording/engine/screencapturerecorder.h"
#include "recording/engine/screenstreamcapturerecorder.h"
#include "scenelog.h"
#include "smalldisk.h"
#include "testsupport.h"
#include "timecode.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

using namespace qvtest;

namespace {

constexpr int kFps = 30;

// A window whose picture changes on every frame.
class MovingScene : public QWidget
{
public:
    MovingScene()
    {
        setWindowFlags(Qt::FramelessWindowHint);
        setGeometry(0, 0, 320, 240);
        m_timer.setInterval(15);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            ++m_tick;
            update();
        });
        m_timer.start();
        show();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromHsv((m_tick * 3) % 360, 120, 200));
        p.fillRect((m_tick * 4) % 280, 60 + (m_tick % 100), 40, 40, Qt::black);
    }

private:
    QTimer m_timer;
    int m_tick = 0;
};

struct Take
{
    std::shared_ptr<ScreenStreamCaptureRecorder> recorder;
    std::mutex mutex;
    std::vector<ChunkData> chunks;
    std::atomic<int> starts{0};
    std::atomic<int> finishes{0};
    std::atomic<int> errors{0};
    std::atomic<int> interruptions{0};
    Screencast::FinishResponse response{};
    QString finishedUrl;
    std::optional<RecorderError> finishError; // what onFinish carried
    RecorderError error;
    QString interruption;
    QString folder;

    void make() { make(ScreenStreamCaptureRecorder::Seams()); }
    static ContentVideoSettings smallArea()
    {
        ContentVideoSettings video;
        video.rect = QRectF(0, 0, 320, 240);
        video.framesPerSecond = kFps;
        video.maxWidth = 1920;
        video.maxHeight = 1080;
        return video;
    }
    void make(ScreenStreamCaptureRecorder::Seams seams, const QString &root = testHome(),
              const ContentVideoSettings &video = smallArea(),
              const std::shared_ptr<PreparedScreenStream> &prepared = nullptr)
    {
        folder = root + QStringLiteral("/rec/Take 1");
        if (seams.segmentDuration == 0) {
            seams.segmentDuration = 1;
        }
        recorder = ScreenStreamCaptureRecorder::create(
            folder + QStringLiteral(".mp4"), video, ContentAudioSettings{}, seams,
            [this](const ChunkData &chunk) {
                std::lock_guard lock(mutex);
                chunks.push_back(chunk);
            },
            prepared);
        recorder->onStart = [this] { ++starts; };
        recorder->onFinish = [this](Screencast::FinishResponse r, const QString &url,
                                    const std::optional<RecorderError> &e) {
            response = r;
            finishedUrl = url;
            finishError = e;
            ++finishes;
        };
        recorder->onError = [this](const RecorderError &e) {
            error = e;
            ++errors;
        };
        recorder->onInterrupted = [this](const QString &text) {
            interruption = text;
            ++interruptions;
        };
        recorder->start();
    }

    bool waitForEnd()
    {
        return waitUntil([this] { return finishes + errors > 0; }, 15000);
    }
    QString videoFolder() const { return folder + QStringLiteral("/video"); }
};

struct Probe
{
    bool ok = false;
    QString errors;
    std::vector<double> pts; // video frame times, seconds
};

// Decodes the initialization segment followed by one media segment.
Probe probeSegment(const QString &init, const QString &segment)
{
    Probe probe;
    const QString joined = testHome() + QStringLiteral("/joined.mp4");
    QFile out(joined);
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    for (const QString &part : {init, segment}) {
        QFile in(part);
        in.open(QIODevice::ReadOnly);
        out.write(in.readAll());
    }
    out.close();
    // Decoding every frame of the video track: any error is printed.
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                   QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                   QStringLiteral("frame=pts_time"), QStringLiteral("-of"),
                   QStringLiteral("csv=p=0"), joined});
    ffprobe.waitForFinished(30000);
    probe.errors = QString::fromUtf8(ffprobe.readAllStandardError()).trimmed();
    for (const QByteArray &line : ffprobe.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty()) {
            probe.pts.push_back(line.trimmed().toDouble());
        }
    }
    probe.ok = ffprobe.exitCode() == 0 && probe.errors.isEmpty() && !probe.pts.empty();
    return probe;
}
QStringList playlistSegments(const QString &videoFolder)
{
    QFile index(videoFolder + QStringLiteral("/index.m3u8"));
    if (!index.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList names;
    for (const QByteArray &line : index.readAll().split('\n')) {
        if (line.endsWith(".m4s")) {
            names << QString::fromUtf8(line);
        }
    }
    return names;
}

QStringList segmentFiles(const QString &videoFolder)
{
    QStringList names = QDir(videoFolder).entryList({QStringLiteral("*.m4s")}, QDir::Files);
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return a.mid(12).chopped(4).toInt() < b.mid(12).chopped(4).toInt();
    });
    return names;
}

// Whether every frame the recorder wrote is in the take's segments (the take was not cut short
// by a failure).
enum class Ending { whole, cutShort };

// Every listed segment decodes, the segments follow each other in order without overlapping,
// the frame times rise throughout, and a whole take holds every frame the recorder wrote (none
// lost where one segment ends and the next begins). Returns the frame times of the whole take.
std::vector<double> checkSegments(const Take &take, Ending ending = Ending::whole)
{
    const QStringList listed = playlistSegments(take.videoFolder());
    EXPECT_EQ(listed, segmentFiles(take.videoFolder()));
    EXPECT_GE(listed.size(), 2);
    const QString init = take.videoFolder() + QStringLiteral("/Take 1.mp4");
    std::vector<double> all;
    double previousLast = -1;
    for (const QString &name : listed) {
        const Probe probe = probeSegment(init, take.videoFolder() + QLatin1Char('/') + name);
        EXPECT_TRUE(probe.ok) << name.toStdString() << " " << probe.errors.toStdString();
        if (!probe.ok) {
            continue;
        }
        if (previousLast >= 0) {
            EXPECT_GT(probe.pts.front(), previousLast) << name.toStdString();
        }
        previousLast = probe.pts.back();
        all.insert(all.end(), probe.pts.begin(), probe.pts.end());
    }
    for (size_t i = 1; i < all.size(); ++i) {
        EXPECT_GT(all[i], all[i - 1]) << "at " << all[i];
    }
    if (ending == Ending::whole) {
        EXPECT_EQ(static_cast<int64_t>(all.size()), take.recorder->framesWritten());
    }
    return all;
}

// The take's header and listed segments joined into one file, as a player reads them.
QString wholeTake(const Take &take)
{
    const QString joined = testHome() + QStringLiteral("/whole.mp4");
    QFile out(joined);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QStringList parts{QStringLiteral("Take 1.mp4")};
    parts << playlistSegments(take.videoFolder());
    for (const QString &part : parts) {
        QFile in(take.videoFolder() + QLatin1Char('/') + part);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly)) << part.toStdString();
        out.write(in.readAll());
    }
    return joined;
}

// The sound channels of a file's first sound track, as ffprobe reads them; 0 when it has none.
int audioChannels(const QString &file)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                   QStringLiteral("a:0"), QStringLiteral("-show_entries"),
                   QStringLiteral("stream=channels"), QStringLiteral("-of"),
                   QStringLiteral("csv=p=0"), file});
    ffprobe.waitForFinished(30000);
    return ffprobe.readAllStandardOutput().trimmed().toInt();
}

// A take's clock that records at once and began at `at` (0: not known).
std::shared_ptr<TakeClock> clockBegunAt(int64_t at)
{
    auto clock = std::make_shared<TakeClock>();
    clock->began(at);
    clock->startsAt(0);
    return clock;
}

} // namespace

TEST(RecordingTake, SegmentsPlayInOrderAndADoubleStopSavesOnce)
{
    MovingScene scene;
    spin(200);
    Take take;
    take.make();
    spin(3000);
    take.recorder->stop(Screencast::FinishResponse::save);
    const int64_t stopAt = qv::monotonicNanos(); // the take's cut is before this
    take.recorder->stop(Screencast::FinishResponse::discard); // the hot key pressed again
    ASSERT_TRUE(take.waitForEnd());
    spin(800);
    EXPECT_EQ(take.finishes.load(), 1);
    EXPECT_EQ(take.starts.load(), 1);
    EXPECT_EQ(take.errors.load(), 0);
    EXPECT_EQ(take.response, Screencast::FinishResponse::save);
    EXPECT_EQ(take.finishedUrl, take.folder);
    EXPECT_TRUE(QFile::exists(take.folder + QStringLiteral("/master.m3u8")));

    const std::vector<double> pts = checkSegments(take);
    ASSERT_FALSE(pts.empty());
    // Nothing grabbed after the stop is in the take: its frames lie between its first frame
    // and the stop. (How close to the stop the last one was grabbed depends on the machine.)
    const double wall = static_cast<double>(stopAt - take.recorder->firstSampleTime()) / 1e9;
    EXPECT_LE(pts.back() - pts.front(), wall + 0.001);

    // One chunk per written segment, the init first, the last marked last.
    std::lock_guard lock(take.mutex);
    ASSERT_EQ(take.chunks.size(), static_cast<size_t>(segmentFiles(take.videoFolder()).size() + 1));
    EXPECT_EQ(take.chunks.front().index, 0);
    EXPECT_EQ(take.chunks.front().duration, 0);
    EXPECT_EQ(take.chunks.front().isLast, false);
    EXPECT_EQ(take.chunks.back().isLast, true);
    for (size_t i = 0; i < take.chunks.size(); ++i) {
        EXPECT_EQ(take.chunks[i].index, static_cast<int>(i));
        EXPECT_TRUE(QFile::exists(*take.chunks[i].videoFileUrl));
    }
}

TEST(RecordingTake, PauseAndResumeLeaveNoGap)
{
    MovingScene scene;
    spin(200);
    Take take;
    take.make();
    spin(1500);
    take.recorder->pause();
    const int64_t pausedAt = qv::monotonicNanos();
    spin(1200);
    const int64_t resumedAt = qv::monotonicNanos();
    take.recorder->resume();
    spin(1500);
    take.recorder->stop(Screencast::FinishResponse::save);
    const int64_t stopAt = qv::monotonicNanos();
    ASSERT_TRUE(take.waitForEnd());
    EXPECT_EQ(take.finishes.load(), 1);
    // The whole pause is taken out of the take's timeline (bar the short step it leaves).
    const int64_t offset = take.recorder->timeOffset();
    EXPECT_GE(offset, resumedAt - pausedAt - 1000000000LL / kFps);
    const std::vector<double> pts = checkSegments(take);
    ASSERT_GT(pts.size(), 30U);
    // The frames after the pause were moved back by it: the take spans no more than the time
    // from its first frame to the stop, less the pause. Left in, the pause would show as a
    // still picture as long as the pause.
    const double wall = static_cast<double>(stopAt - take.recorder->firstSampleTime()) / 1e9;
    EXPECT_LE(pts.back() - pts.front(), wall - static_cast<double>(offset) / 1e9 + 0.001);
}

// A capture source that delivers what the test hands it, on the test's thread.
class HandFedSource : public qv::CaptureSource
{
public:
    explicit HandFedSource(std::shared_ptr<FrameHandler> deliver)
        : m_deliver(std::move(deliver))
    { }
    bool start(FrameHandler frames, ErrorHandler, QString *) override
    {
        *m_deliver = std::move(frames);
        return true;
    }
    void stop() override { }

private:
    std::shared_ptr<FrameHandler> m_deliver;
};

namespace {

// A black 320x240 picture grabbed at `ptsNanos`; `mark` is its first byte, so that pictures in a
// row differ.
qv::CapturedFramePtr blankPicture(int64_t ptsNanos, uint8_t mark = 0)
{
    auto picture = std::make_shared<qv::CapturedFrame>();
    picture->ptsNanos = ptsNanos;
    picture->width = 320;
    picture->height = 240;
    picture->stride = 320 * 4;
    auto *pixels = new uint8_t[320 * 240 * 4]();
    pixels[0] = mark;
    picture->pixels = std::shared_ptr<const uint8_t>(pixels, std::default_delete<uint8_t[]>());
    return picture;
}

// Starts `take` on a source the test hands its frames to, and returns that hand.
std::shared_ptr<qv::CaptureSource::FrameHandler> startHandFed(Take &take)
{
    auto deliver = std::make_shared<qv::CaptureSource::FrameHandler>();
    ScreenStreamCaptureRecorder::Seams seams;
    seams.makeCaptureSource = [deliver](const qv::CaptureSource::Configuration &) {
        return std::make_unique<HandFedSource>(deliver);
    };
    take.make(seams);
    return deliver;
}

} // namespace

// A screen that does not change still gives a frame on every tick: the capture reports each
// tick idle and the last picture is written again, so the video keeps its frame rate instead
// of stepping every repeat interval. Each tick is handed in once the one before it is written
// (again while the writer has no room), so the take holds every tick at any speed.
TEST(RecordingTake, AStillScreenKeepsTheFullFrameRate)
{
    Take take;
    const auto deliver = startHandFed(take);
    ASSERT_TRUE(*deliver);
    constexpr int64_t tick = 1000000000LL / kFps;
    constexpr int ticks = 3 * kFps; // three one-second segments
    // The ticks were all grabbed before the stop, as a capture's are: it keeps what comes
    // after it out of the file. (Stamped from now on, the test would hand them in faster than
    // their times.)
    const int64_t first = qv::monotonicNanos() - 4'000'000'000LL;
    (*deliver)(blankPicture(first));
    ASSERT_TRUE(waitUntil([&take] { return take.recorder->framesWritten() == 1; }, 15000));
    for (int i = 1; i <= ticks; ++i) {
        auto idle = std::make_shared<qv::CapturedFrame>();
        idle->status = qv::CapturedFrame::Status::idle;
        idle->ptsNanos = first + i * tick;
        const bool written = waitUntil(
            [&] {
                (*deliver)(idle);
                return waitUntil([&] { return take.recorder->framesWritten() > i; }, 20);
            },
            15000);
        ASSERT_TRUE(written) << "tick " << i << " was not written";
    }
    take.recorder->stop(Screencast::FinishResponse::save);
    ASSERT_TRUE(take.waitForEnd());
    const std::vector<double> pts = checkSegments(take);
    ASSERT_GE(pts.size(), static_cast<size_t>(ticks + 1));
    // One frame on every tick of the rate: the nth frame stands on the nth tick.
    for (size_t i = 1; i < pts.size(); ++i) {
        EXPECT_EQ(std::lround((pts[i] - pts.front()) * kFps), static_cast<long>(i))
            << "frame " << i << " at " << pts[i];
    }
}

// The picture on screen when the stop was asked stands in the file until that moment: the
// file ends at the stop, not one frame period after its last frame. The frames handed in were
// grabbed well before the stop (a screen that last changed a second ago), so that a file whose
// last frame lasts one period ends far from it.
TEST(RecordingTake, TheFileEndsAtTheStop)
{
    Take take;
    const auto deliver = startHandFed(take);
    ASSERT_TRUE(*deliver);
    const int64_t first = qv::monotonicNanos() - 1000000000LL;
    for (int i = 0; i < 2; ++i) {
        (*deliver)(blankPicture(first + i * (1000000000LL / kFps), static_cast<uint8_t>(i)));
        ASSERT_TRUE(waitUntil([&] { return take.recorder->framesWritten() > i; }, 15000));
    }
    take.recorder->stop(Screencast::FinishResponse::save);
    ASSERT_TRUE(take.waitForEnd());
    ASSERT_EQ(take.finishes.load(), 1);

    const QString whole = wholeTake(take);
    const auto recording = qvtest::timecode::readRecording(whole.toStdString());
    ASSERT_TRUE(recording.error.empty()) << recording.error;
    ASSERT_FALSE(recording.frames.empty());
    // Where the video track ends, as a player reads the file (the time-code reader is the
    // benchmark's).
    const double length = recording.videoEnd - recording.frames.front().seconds;
    const double stop
        = static_cast<double>(take.recorder->lastSampleTime() - take.recorder->firstSampleTime())
        / 1e9;
    EXPECT_NEAR(length, stop, 1.0 / 90000);
}

// A take spans the presses that began and ended it. Its first picture, grabbed once the window
// had left the screen, is shown from the Record press, moved by at most one frame period; the
// frames after it keep their grab times. The Stop press reaches the recorder a moment after it
// was made: the take ends at the press, and what was grabbed meanwhile is left out.
TEST(RecordingTake, ATakeSpansItsPressesFromRecordToStop)
{
    constexpr int64_t kPeriod = 1000000000LL / kFps;
    constexpr int64_t kMs = 1000000;
    const struct
    {
        const char *name;
        int64_t pressedBefore; // the Record press, before the first picture (0: none)
        int64_t shownBefore; // where the first picture is shown from, before its grab
    } cases[] = {
        {"a press 10 ms before the first picture", 10 * kMs, 10 * kMs},
        {"a press long before it", 200 * kMs, kPeriod},
        {"no press", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(testHome() + QStringLiteral("/rec")).removeRecursively();
        const int64_t first = qv::monotonicNanos() - 1000000000LL;
        auto deliver = std::make_shared<qv::CaptureSource::FrameHandler>();
        ScreenStreamCaptureRecorder::Seams seams;
        seams.makeCaptureSource = [deliver](const qv::CaptureSource::Configuration &) {
            return std::make_unique<HandFedSource>(deliver);
        };
        seams.clock = clockBegunAt(c.pressedBefore > 0 ? first - c.pressedBefore : 0);
        Take take;
        take.make(seams);
        ASSERT_TRUE(*deliver);
        constexpr int kPictures = 6;
        for (int i = 0; i < kPictures; ++i) {
            (*deliver)(blankPicture(first + i * kPeriod, static_cast<uint8_t>(i)));
            ASSERT_TRUE(waitUntil([&] { return take.recorder->framesWritten() > i; }, 15000));
        }
        // Stop is pressed; a picture is grabbed before the stop gets to the recorder.
        const int64_t pressed = first + (kPictures - 1) * kPeriod + 10 * kMs;
        (*deliver)(blankPicture(pressed + 5 * kMs, 0xff));
        ASSERT_TRUE(waitUntil([&] { return take.recorder->framesWritten() > kPictures; }, 15000));
        take.recorder->stopAsked(Screencast::FinishResponse::save, pressed);
        ASSERT_TRUE(take.waitForEnd());
        ASSERT_EQ(take.finishes.load(), 1);

        const int64_t from = first - c.shownBefore;
        EXPECT_EQ(take.recorder->firstSampleTime(), from);
        EXPECT_EQ(take.recorder->lastSampleTime(), pressed);
        const auto recording = qvtest::timecode::readRecording(wholeTake(take).toStdString());
        ASSERT_TRUE(recording.error.empty()) << recording.error;
        ASSERT_GE(recording.frames.size(), 2u);
        const double t0 = recording.frames.front().seconds;
        const double span = static_cast<double>(pressed - from) / 1e9;
        EXPECT_NEAR(recording.frames[1].seconds - t0,
                    static_cast<double>(kPeriod + c.shownBefore) / 1e9, 1.0 / 90000);
        EXPECT_NEAR(recording.videoEnd - t0, span, 1.0 / 90000);
        EXPECT_LE(recording.frames.back().seconds - t0, span) << "a picture after the press";
    }
}

// Segments closed before a save stop but handed on after it (a busy machine, a slow disk): only
// the one the writer finished with is handed on as the last, the one the upload completes the
// recording with. Here the disk holds the first media segment until the stop, while the writer
// closes three more behind it.
TEST(RecordingTake, OnlyTheWritersFinalSegmentIsTheLast)
{
    MovingScene scene;
    spin(200);
    auto writes = std::make_shared<std::atomic<int>>(0);
    auto release = std::make_shared<std::atomic<bool>>(false);
    ScreenStreamCaptureRecorder::Seams seams;
    // On the segment queue.
    seams.writeSegmentFile
        = [writes, release](const QString &path, const QByteArray &bytes, QString *) {
              if (++*writes == 2) {
                  const int64_t until = qv::monotonicNanos() + 60LL * 1000000000LL;
                  while (!*release && qv::monotonicNanos() < until) {
                      std::this_thread::sleep_for(std::chrono::milliseconds(5));
                  }
              }
              QFile file(path);
              return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
          };
    Take take;
    take.make(seams);
    ASSERT_TRUE(waitUntil([&] { return take.recorder->framesWritten() >= 4 * kFps; }, 30000));
    take.recorder->stop(Screencast::FinishResponse::save);
    *release = true;
    ASSERT_TRUE(take.waitForEnd());
    ASSERT_EQ(take.finishes.load(), 1);
    checkSegments(take);

    std::lock_guard lock(take.mutex);
    ASSERT_GE(take.chunks.size(), 4u) << "the initialization and three media segments or more";
    for (size_t i = 0; i < take.chunks.size(); ++i) {
        EXPECT_EQ(take.chunks[i].isLast, i + 1 == take.chunks.size()) << "chunk " << i;
    }
}

// The X11 capture, whose start() returns only once its first frame has been handed on: the
// take's set-up goes on (and opens its encoder) after that frame was grabbed.
class FirstFrameFirst : public qv::CaptureSource
{
public:
    explicit FirstFrameFirst(std::unique_ptr<qv::CaptureSource> capture,
                             std::shared_ptr<std::atomic<int64_t>> firstGrab)
        : m_capture(std::move(capture))
        , m_firstGrab(std::move(firstGrab))
    { }
    bool prepare(QString *error) override { return m_capture->prepare(error); }
    bool start(FrameHandler frames, ErrorHandler errors, QString *error) override
    {
        auto first = m_firstGrab;
        const bool started = m_capture->start(
            [frames, first](const qv::CapturedFramePtr &frame) {
                frames(frame);
                int64_t none = 0;
                first->compare_exchange_strong(none, frame->ptsNanos);
            },
            std::move(errors), error);
        return started && waitUntil([first] { return first->load() != 0; }, 10000);
    }
    void stop() override { m_capture->stop(); }

private:
    std::unique_ptr<qv::CaptureSource> m_capture;
    std::shared_ptr<std::atomic<int64_t>> m_firstGrab;
};

// A take whose capture and writer were made beforehand, while the user still chose, uses them
// and starts with a frame grabbed once it was asked for: the file's first frame is that frame,
// and its frames follow in order. Its encoder was opened and warmed up then, not at the take's
// start. Parts made for another area, or a writer made for another sound, stay unused: that
// take makes its own, and its file has the shape it asked for. How soon the first frame comes
// is the benchmark's to measure.
TEST(RecordingTake, APreparedTakeStartsWithTheFrameOnScreenAtItsStart)
{
    MovingScene scene;
    spin(200);
    constexpr int fps = 15;
    ContentVideoSettings video;
    video.rect = QRectF(0, 0, 1920, 1080);
    video.framesPerSecond = fps;
    video.maxWidth = 1920;
    video.maxHeight = 1080;
    std::atomic<int> sourcesMade{0};
    auto firstGrab = std::make_shared<std::atomic<int64_t>>(0);
    ScreenStreamCaptureRecorder::Seams seams;
    seams.segmentDuration = 1;
    seams.makeCaptureSource = [&sourcesMade, firstGrab](const qv::CaptureSource::Configuration &c) {
        ++sourcesMade;
        return std::make_unique<FirstFrameFirst>(qv::createX11CaptureSource(c), firstGrab);
    };
    const auto prepared
        = ScreenStreamCaptureRecorder::prepare(video, ContentAudioSettings{}, seams);
    ASSERT_TRUE(prepared);
    ASSERT_EQ(sourcesMade.load(), 1);

    Take take;
    ASSERT_TRUE(prepared->writer);
    take.make(seams, testHome(), video, prepared);
    EXPECT_EQ(sourcesMade.load(), 1);
    EXPECT_FALSE(prepared->source);
    EXPECT_FALSE(prepared->writer);
    EXPECT_TRUE(take.recorder->writerMadeBeforehand());
    ASSERT_TRUE(waitUntil([&take] { return take.recorder->framesWritten() >= 2 * fps; }, 30000));
    // Nothing on screen before the take was asked for is in it, and its first frame is the
    // first one grabbed.
    EXPECT_GE(take.recorder->firstSampleTime(), take.recorder->startRequestedAt());
    EXPECT_EQ(take.recorder->firstSampleTime(), firstGrab->load());
    // The owner, listening only once the set-up has returned, still hears the take begin.
    EXPECT_TRUE(waitUntil([&take] { return take.starts == 1; }));
    take.recorder->stop(Screencast::FinishResponse::save);
    ASSERT_TRUE(take.waitForEnd());
    const std::vector<double> pts = checkSegments(take);
    ASSERT_FALSE(pts.empty());
    // The file's timeline starts with the first picture (the header's edit list takes the
    // B-frame's delay out).
    EXPECT_NEAR(pts.front(), 0.0, 0.001);
    for (size_t i = 1; i < pts.size(); ++i) {
        EXPECT_GT(pts[i], pts[i - 1]) << "at " << pts[i];
    }

    ContentVideoSettings other = video;
    other.rect = QRectF(0, 0, 640, 480);
    const auto elsewhere
        = ScreenStreamCaptureRecorder::prepare(other, ContentAudioSettings{}, seams);
    ASSERT_TRUE(elsewhere);
    Take second;
    second.make(seams, testHome() + QStringLiteral("/second"), video, elsewhere);
    EXPECT_EQ(sourcesMade.load(), 3);
    EXPECT_TRUE(elsewhere->source);
    EXPECT_FALSE(second.recorder->writerMadeBeforehand());
    EXPECT_FALSE(elsewhere->writer) << "the writer made for another area is freed";
    second.recorder->stop(Screencast::FinishResponse::discard);
    ASSERT_TRUE(second.waitForEnd());

    // Made for one sound channel, for a take that records two.
    ContentAudioSettings mono;
    mono.mono = true;
    const auto monoWriter = ScreenStreamCaptureRecorder::prepare(video, mono, seams);
    ASSERT_TRUE(monoWriter && monoWriter->writer);
    Take third;
    third.make(seams, testHome() + QStringLiteral("/third"), video, monoWriter);
    EXPECT_FALSE(monoWriter->source) << "the capture serves a take of any sound";
    EXPECT_FALSE(third.recorder->writerMadeBeforehand());
    ASSERT_TRUE(waitUntil([&third] { return third.recorder->framesWritten() >= 3 * fps; }, 30000));
    third.recorder->stop(Screencast::FinishResponse::save);
    ASSERT_TRUE(third.waitForEnd());
    checkSegments(third);
    EXPECT_EQ(audioChannels(wholeTake(third)), 2);
}

// A take whose capture started grabbing the moment the take began, before the take was made
// (its record, its sound and its encoder set up meanwhile): the take starts with the first frame
// grabbed from that moment, earlier than the take was asked for, and its frames follow in order.
TEST(RecordingTake, ACaptureStartedBeforeTheTakeIsMadeHandsItsFramesToIt)
{
    MovingScene scene;
    spin(200);
    const ContentVideoSettings video = Take::smallArea();
    auto firstGrab = std::make_shared<std::atomic<int64_t>>(0);
    ScreenStreamCaptureRecorder::Seams seams;
    seams.makeCaptureSource = [firstGrab](const qv::CaptureSource::Configuration &c) {
        return std::make_unique<FirstFrameFirst>(qv::createX11CaptureSource(c), firstGrab);
    };
    const auto prepared
        = ScreenStreamCaptureRecorder::prepare(video, ContentAudioSettings{}, seams);
    ASSERT_TRUE(prepared);
    const auto begins = std::make_shared<TakeClock>();
    begins->startsNow();
    ASSERT_TRUE(prepared->startGrabbing(begins));
    EXPECT_FALSE(prepared->startGrabbing(begins)) << "a capture starts once";
    // More frames wait than the capture hands the recorder one by one.
    spin(250);

    Take take;
    take.make(seams, testHome(), video, prepared);
    ASSERT_TRUE(waitUntil([&take] { return take.recorder->framesWritten() >= 2 * kFps; }, 30000));
    EXPECT_TRUE(waitUntil([&take] { return take.starts == 1; }));
    EXPECT_GE(firstGrab->load(), begins->startsAt());
    EXPECT_EQ(take.recorder->firstSampleTime(), firstGrab->load());
    EXPECT_LT(take.recorder->firstSampleTime(), take.recorder->startRequestedAt());
    take.recorder->stop(Screencast::FinishResponse::save);
    ASSERT_TRUE(take.waitForEnd());
    checkSegments(take);
}

namespace {

// The time-code scene in the top left corner, logging each code it draws to `logPath`; returns
// once it draws. A width of whole blocks: the code's blocks stand on whole pixels.
void startLoggedScene(QProcess &scene, const QString &logPath)
{
    scene.start(QStringLiteral(QV_TIMECODE_SCENE),
                {QStringLiteral("624x352+0+0"), QStringLiteral("--log"), logPath});
    ASSERT_TRUE(scene.waitForStarted(10000));
    ASSERT_TRUE(
        waitUntil([&scene] { return scene.readAllStandardOutput().contains("ready"); }, 30000));
}

// A take's file read back: it begins with a picture of the scene painted at the click (at most
// a millisecond's rounding before it), not one painted once the take's recorder was being made
// (`madeAt`).
void expectFirstPictureAtTheClick(const qvtest::timecode::Recording &recording,
                                  const TakeClock &clicked, int64_t madeAt)
{
    ASSERT_TRUE(recording.error.empty()) << recording.error;
    ASSERT_FALSE(recording.frames.empty());
    const auto &first = recording.frames.front();
    ASSERT_TRUE(first.code) << "the take starts with a picture of the scene";
    const auto ms = [](int64_t nanos) { return static_cast<uint32_t>(nanos / 1000000); };
    EXPECT_GE(qvtest::timecode::elapsed(ms(clicked.startsAt()), *first.code), -1)
        << "the first picture is from before the click";
    EXPECT_GT(qvtest::timecode::elapsed(*first.code, ms(madeAt)), 0)
        << "the first picture was painted " << qvtest::timecode::elapsed(ms(madeAt), *first.code)
        << " ms after the take's recorder was being made, not at the click";
}

} // namespace

// The capture made while the user chose starts grabbing at the click, and the take's record and
// encoder are made after it: on either road, streamed or one file, the file's first picture is
// the one on screen at the click (the scene paints the clock), not one grabbed once the take's
// recorder existed, and every picture after it shows the scene at its own time, also where the
// frames that waited for the writer give way to those it takes as they come. Read back from the
// written file.
TEST(RecordingTake, EitherRoadStartsWithThePictureOnScreenAtTheClick)
{
    for (const bool streamed : {true, false}) {
        SCOPED_TRACE(streamed ? "streamed" : "one file");
        const QString sceneLogPath = testHome() + QStringLiteral("/scene.log");
        QFile::remove(sceneLogPath);
        QProcess scene;
        ASSERT_NO_FATAL_FAILURE(startLoggedScene(scene, sceneLogPath));
        ContentVideoSettings video = Take::smallArea();
        video.rect = QRectF(0, 0, 624, 352);
        QDir(testHome() + QStringLiteral("/rec")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(testHome() + QStringLiteral("/rec")));
        const auto prepared = ScreenStreamCaptureRecorder::prepare(video, ContentAudioSettings{});
        ASSERT_TRUE(prepared);
        const auto clicked = std::make_shared<TakeClock>();
        clicked->startsNow();
        ASSERT_TRUE(prepared->startGrabbing(clicked));
        // The take's record, its sound and its click highlights are set up meanwhile, for a
        // second as on a busy machine: more frames wait than are kept as grabbed.
        spin(1000);
        const int64_t madeAt = qv::monotonicNanos();

        QString file;
        int64_t firstAt = 0;
        Take take;
        std::shared_ptr<ScreenCaptureRecorder> single;
        std::atomic<int> finished{0};
        if (streamed) {
            ScreenStreamCaptureRecorder::Seams seams;
            seams.clock = clicked;
            take.make(seams, testHome(), video, prepared);
            ASSERT_TRUE(
                waitUntil([&] { return take.recorder->framesWritten() >= 3 * kFps; }, 30000));
            firstAt = take.recorder->firstSampleTime();
            take.recorder->stop(Screencast::FinishResponse::save);
            ASSERT_TRUE(take.waitForEnd());
            ASSERT_EQ(take.finishes.load(), 1);
            file = wholeTake(take);
        } else {
            ScreenCaptureRecorder::Seams seams;
            seams.clock = clicked;
            file = testHome() + QStringLiteral("/rec/Take 1.mp4");
            single = ScreenCaptureRecorder::create(file, video, ContentAudioSettings{}, seams,
                                                   prepared);
            single->onFinish = [&finished](Screencast::FinishResponse, const QString &,
                                           const std::optional<RecorderError> &) { ++finished; };
            single->start();
            ASSERT_TRUE(waitUntil([&] { return single->framesEncoded() >= 3 * kFps; }, 30000));
            firstAt = single->firstSampleTime();
            single->stop(Screencast::FinishResponse::save);
            ASSERT_TRUE(waitUntil([&] { return finished.load() == 1; }, 30000));
        }
        EXPECT_FALSE(prepared->source) << "the take took the capture made for it";

        const auto recording = qvtest::timecode::readRecording(file.toStdString());
        ASSERT_NO_FATAL_FAILURE(expectFirstPictureAtTheClick(recording, *clicked, madeAt));
        const auto &first = recording.frames.front();
        scene.kill();
        scene.waitForFinished(5000);

        // Every picture shows the code of its own time: one still on the screen when it was
        // grabbed (until the scene's next code was drawn), give or take the rounding of the
        // file's times and the moment the capture took to hear the server's answer. A picture
        // written in the place of the one grabbed after it (its memory taken for the next grab
        // and taken for the same picture) shows its code a whole period too late.
        qvtest::timecode::SceneLog sceneLog(sceneLogPath.toStdString());
        sceneLog.read(*first.code);
        const double period = 1000.0 / kFps;
        size_t read = 0;
        for (size_t i = 0; i < recording.frames.size(); ++i) {
            const auto &frame = recording.frames[i];
            if (!frame.code) {
                continue;
            }
            ++read;
            const auto at = static_cast<uint32_t>(
                (firstAt + std::llround((frame.seconds - first.seconds) * 1e9)) / 1000000);
            const int32_t since = qvtest::timecode::elapsed(*frame.code, at);
            const auto shown = sceneLog.shownFor(*frame.code);
            ASSERT_TRUE(shown) << "frame " << i << " shows a code the scene did not paint";
            EXPECT_GE(since, -1) << "frame " << i << " shows a picture painted after its time";
            EXPECT_LE(since - *shown, period / 2 + 1)
                << "frame " << i << " at " << frame.seconds - first.seconds << " s shows a code "
                << since << " ms old, " << *shown << " ms after which the scene drew the next";
        }
        EXPECT_GE(read, recording.frames.size() * 9 / 10);
    }
}

// A take whose prepared encoder is still warming up when Record comes (a busy machine, a quick
// click) does not wait for the warm-up: the warm-up ends at its next frame and the take uses
// that encoder at once. Its file begins with the picture on screen at the click, shown from the
// file's start, and its frames follow in order; read back from the written file.
TEST(RecordingTake, ATakeDoesNotWaitForItsEncodersWarmUp)
{
    const QString sceneLogPath = testHome() + QStringLiteral("/scene.log");
    QProcess scene;
    ASSERT_NO_FATAL_FAILURE(startLoggedScene(scene, sceneLogPath));
    ContentVideoSettings video = Take::smallArea();
    video.rect = QRectF(0, 0, 624, 352);
    // The warm-up holds until it is told to end (at most a guard's time, which only a take
    // that waits for the whole warm-up sees).
    std::atomic<bool> held{false};
    std::atomic<bool> toldToEnd{false};
    ScreenStreamCaptureRecorder::Seams seams;
    seams.segmentDuration = 1; // as the take's
    seams.warmUpHeld = [&held, &toldToEnd](const std::atomic<bool> &enough) {
        held = true;
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!enough && std::chrono::steady_clock::now() < guard) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        toldToEnd = enough.load();
    };
    const auto prepared
        = ScreenStreamCaptureRecorder::prepare(video, ContentAudioSettings{}, seams);
    ASSERT_TRUE(prepared && prepared->writer);
    ASSERT_TRUE(waitUntil([&held] { return held.load(); }, 30000));
    const auto clicked = std::make_shared<TakeClock>();
    clicked->startsNow();
    ASSERT_TRUE(prepared->startGrabbing(clicked));

    Take take;
    seams.clock = clicked;
    take.make(seams, testHome(), video, prepared);
    const int64_t madeAt = qv::monotonicNanos();
    EXPECT_TRUE(toldToEnd.load()) << "the take waited for the whole warm-up";
    EXPECT_TRUE(take.recorder->writerMadeBeforehand());
    ASSERT_TRUE(waitUntil([&] { return take.recorder->framesWritten() >= 2 * kFps; }, 30000));
    take.recorder->stop(Screencast::FinishResponse::save);
    ASSERT_TRUE(take.waitForEnd());
    ASSERT_EQ(take.finishes.load(), 1);
    const std::vector<double> pts = checkSegments(take);
    ASSERT_FALSE(pts.empty());
    EXPECT_NEAR(pts.front(), 0.0, 0.001) << "the first picture is shown from the file's start";
    for (size_t i = 1; i < pts.size(); ++i) {
        EXPECT_GT(pts[i], pts[i - 1]) << "at " << pts[i];
    }
    const auto recording = qvtest::timecode::readRecording(wholeTake(take).toStdString());
    scene.kill();
    scene.waitForFinished(5000);
    ASSERT_NO_FATAL_FAILURE(expectFirstPictureAtTheClick(recording, *clicked, madeAt));
}

// A capture that notes the grab time of every picture it hands on.
struct Grabs
{
    std::mutex mutex;
    std::vector<int64_t> pictures;
};
class NotingGrabs : public qv::CaptureSource
{
public:
    NotingGrabs(std::unique_ptr<qv::CaptureSource> capture, std::shared_ptr<Grabs> grabs)
        : m_capture(std::move(capture))
        , m_grabs(std::move(grabs))
    { }
    bool prepare(QString *error) override { return m_capture->prepare(error); }
    bool start(FrameHandler frames, ErrorHandler errors, QString *error) override
    {
        return m_capture->start(
            [frames, grabs = m_grabs](const qv::CapturedFramePtr &frame) {
                if (frame && frame->pixels) {
                    std::lock_guard lock(grabs->mutex);
                    grabs->pictures.push_back(frame->ptsNanos);
                }
                frames(frame);
            },
            std::move(errors), error);
    }
    void stop() override { m_capture->stop(); }

private:
    std::unique_ptr<qv::CaptureSource> m_capture;
    std::shared_ptr<Grabs> m_grabs;
};

// A take whose set-up is held back for seconds after its capture began to grab (as on a busy
// machine): what was grabbed meanwhile is in the file with its grab times, in order and spread
// over the whole wait, not its first moments alone.
TEST(RecordingTake, ASetUpHeldBackForSecondsKeepsWhatWasGrabbedMeanwhile)
{
    MovingScene scene;
    spin(200);
    const ContentVideoSettings video = Take::smallArea();
    auto grabs = std::make_shared<Grabs>();
    ScreenStreamCaptureRecorder::Seams seams;
    seams.makeCaptureSource = [grabs](const qv::CaptureSource::Configuration &c) {
        return std::make_unique<NotingGrabs>(qv::createX11CaptureSource(c), grabs);
    };
    const auto prepared
        = ScreenStreamCaptureRecorder::prepare(video, ContentAudioSettings{}, seams);
    ASSERT_TRUE(prepared);
    const auto begins = std::make_shared<TakeClock>();
    begins->startsNow();
    ASSERT_TRUE(prepared->startGrabbing(begins));
    spin(2000);
    const int64_t madeAt = qv::monotonicNanos();

    Take take;
    take.make(seams, testHome(), video, prepared);
    ASSERT_TRUE(waitUntil([&take] { return take.recorder->framesWritten() >= 3 * kFps; }, 60000));
    take.recorder->stop(Screencast::FinishResponse::save);
    ASSERT_TRUE(take.waitForEnd());
    const std::vector<double> written = checkSegments(take);

    // The pictures grabbed while the set-up waited, and the frames of the file from then.
    std::vector<int64_t> grabbed;
    {
        std::lock_guard lock(grabs->mutex);
        for (int64_t t : grabs->pictures)
            if (t >= begins->startsAt() && t <= madeAt)
                grabbed.push_back(t);
    }
    ASSERT_GE(grabbed.size(), 2u);
    const int64_t first = take.recorder->firstSampleTime();
    EXPECT_EQ(first, grabbed.front());
    std::vector<int64_t> kept;
    for (double seconds : written) {
        const int64_t t = first + std::llround(seconds * 1e9);
        if (t <= madeAt)
            kept.push_back(t);
    }
    int64_t longestGrabGap = 0;
    for (size_t i = 1; i < grabbed.size(); ++i)
        longestGrabGap = std::max(longestGrabGap, grabbed[i] - grabbed[i - 1]);
    int64_t longestGap = 0;
    for (size_t i = 1; i < kept.size(); ++i)
        longestGap = std::max(longestGap, kept[i] - kept[i - 1]);
    longestGap = std::max(longestGap, madeAt - (kept.empty() ? first : kept.back()));
    EXPECT_GE(kept.size() * 2, grabbed.size())
        << kept.size() << " frames in the file of " << grabbed.size() << " grabbed";
    // Two grabs on one tick of the rate make one frame, so a gap may be two of the capture's.
    EXPECT_LE(longestGap, 2 * longestGrabGap + 1'000'000'000 / kFps)
        << "the longest gap in the file " << longestGap / 1e6 << " ms, between grabs "
        << longestGrabGap / 1e6 << " ms";
}

// A take of a scene that paints the clock as a time code: read back from the file, its frames
// come in order, none shows a picture painted after its own time (each frame's time is when it
// was grabbed), and its sound starts with its picture.
TEST(RecordingTake, FramesCarryTheirGrabTimeAndTheSoundStartsWithThePicture)
{
    QProcess scene;
    // A width of whole blocks: the code's blocks stand on whole pixels.
    scene.start(QStringLiteral(QV_TIMECODE_SCENE), {QStringLiteral("624x352+0+0")});
    ASSERT_TRUE(scene.waitForStarted(10000));
    ASSERT_TRUE(
        waitUntil([&scene] { return scene.readAllStandardOutput().contains("ready"); }, 30000));
    ContentVideoSettings video = Take::smallArea();
    video.rect = QRectF(0, 0, 624, 352);
    Take take;
    take.make(ScreenStreamCaptureRecorder::Seams(), testHome(), video);
    ASSERT_TRUE(waitUntil([&take] { return take.recorder->framesWritten() >= 2 * kFps; }, 30000));
    take.recorder->stop(Screencast::FinishResponse::save);
    ASSERT_TRUE(take.waitForEnd());
    scene.kill();
    scene.waitForFinished(5000);

    const auto recording = qvtest::timecode::readRecording(wholeTake(take).toStdString());
    ASSERT_TRUE(recording.error.empty()) << recording.error;
    ASSERT_GE(recording.frames.size(), size_t(kFps));
    const double first = recording.frames.front().seconds;
    size_t read = 0;
    std::optional<uint32_t> previous;
    for (size_t i = 0; i < recording.frames.size(); ++i) {
        const auto &frame = recording.frames[i];
        if (i > 0) {
            EXPECT_GT(frame.seconds, recording.frames[i - 1].seconds) << "frame " << i;
        }
        if (!frame.code) {
            continue;
        }
        ++read;
        // The frame's time on the clock the code shows.
        const auto at = static_cast<uint32_t>(
            (take.recorder->firstSampleTime()
             + static_cast<int64_t>(std::llround((frame.seconds - first) * 1e9)))
            / 1000000);
        EXPECT_GE(qvtest::timecode::elapsed(*frame.code, at), -1)
            << "frame " << i << " shows a picture painted after its time";
        if (previous) {
            EXPECT_GE(qvtest::timecode::elapsed(*previous, *frame.code), 0) << "frame " << i;
        }
        previous = frame.code;
    }
    EXPECT_GE(read, recording.frames.size() / 2);
    ASSERT_TRUE(recording.audioStart);
    EXPECT_NEAR(*recording.audioStart, first, 0.04);
}

// A take set up while the screen still shows what must not be recorded (the overlay leaving
// it) records nothing and reports no start until it is told when it begins; its first frame is
// then one grabbed from that moment on.
TEST(RecordingTake, ATakeRecordsFromTheMomentItIsToldItBegins)
{
    MovingScene scene;
    spin(200);
    ScreenStreamCaptureRecorder::Seams seams;
    const auto clock = std::make_shared<TakeClock>();
    seams.clock = clock;
    Take take;
    take.make(seams);
    spin(600);
    EXPECT_EQ(take.recorder->framesWritten(), 0);
    EXPECT_EQ(take.starts.load(), 0);
    const int64_t begins = qv::monotonicNanos();
    clock->startsAt(begins);
    ASSERT_TRUE(waitUntil([&take] { return take.starts.load() == 1; }, 15000));
    EXPECT_GE(take.recorder->firstSampleTime(), begins);
    take.recorder->stop(Screencast::FinishResponse::discard);
    ASSERT_TRUE(take.waitForEnd());
}

namespace {

// A capture source whose screen never shows a complete frame.
class IdleSource : public qv::CaptureSource
{
public:
    bool start(FrameHandler frames, ErrorHandler, QString *) override
    {
        m_running = true;
        m_thread = std::thread([this, frames = std::move(frames)] {
            while (m_running) {
                auto idle = std::make_shared<qv::CapturedFrame>();
                idle->status = qv::CapturedFrame::Status::idle;
                idle->ptsNanos = qv::monotonicNanos();
                frames(idle);
                std::this_thread::sleep_for(std::chrono::milliseconds(33));
            }
        });
        return true;
    }
    void stop() override
    {
        m_running = false;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    ~IdleSource() override { stop(); }

private:
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

} // namespace

TEST(RecordingTake, ATakeWithoutAFrameIsTooShort)
{
    Take take;
    ScreenStreamCaptureRecorder::Seams seams;
    seams.makeCaptureSource
        = [](const qv::CaptureSource::Configuration &) { return std::make_unique<IdleSource>(); };
    take.make(seams);
    spin(300);
    take.recorder->stop(Screencast::FinishResponse::save);
    ASSERT_TRUE(take.waitForEnd());
    spin(300);
    EXPECT_EQ(take.errors.load(), 1);
    EXPECT_EQ(take.finishes.load(), 0);
    // Nothing was written, so the take never began: the bar's clock never ran.
    EXPECT_EQ(take.starts.load(), 0);
    EXPECT_EQ(take.error.videoRecorderError, VideoRecorderError::recordingTooShort);
    EXPECT_EQ(take.error.description, QStringLiteral("Not enough data to record."));
    EXPECT_FALSE(QDir(take.folder).exists());
}

TEST(RecordingTake, AFullDiskEndsTheTakeWithEarlierSegmentsIntact)
{
    MovingScene scene;
    spin(200);
    Take take;
    ScreenStreamCaptureRecorder::Seams seams;
    // The third media segment meets a full disk.
    auto writes = std::make_shared<std::atomic<int>>(0);
    seams.writeSegmentFile
        = [writes](const QString &path, const QByteArray &bytes, QString *error) {
              if (++*writes == 4) {
                  QFile partial(path);
                  partial.open(QIODevice::WriteOnly);
                  partial.write(bytes.left(bytes.size() / 2));
                  *error = QStringLiteral("No space left on device");
                  return false;
              }
              QFile file(path);
              return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
          };
    take.make(seams);
    ASSERT_TRUE(waitUntil([&] { return take.interruptions > 0; }, 15000));
    EXPECT_EQ(take.interruption, QString::fromUtf8(ScreenStreamCaptureRecorder::kLowDiskText));
    take.recorder->stop(Screencast::FinishResponse::save); // the controller saves the take
    ASSERT_TRUE(take.waitForEnd());
    EXPECT_EQ(take.finishes.load(), 1);
    EXPECT_EQ(take.response, Screencast::FinishResponse::save);
    EXPECT_EQ(
        playlistSegments(take.videoFolder()),
        (QStringList{QStringLiteral("fileSequence1.m4s"), QStringLiteral("fileSequence2.m4s")}));
    checkSegments(take, Ending::cutShort);
    std::lock_guard lock(take.mutex);
    EXPECT_EQ(take.chunks.size(), 3U); // the init and the two segments on disk
}

// A disk slow to take a segment (a sync that waits on a busy drive) holds up only the storing:
// the frames after it are taken and encoded meanwhile, and every segment lands in order once it is
// free.
TEST(RecordingTake, ASegmentTheDiskIsSlowToTakeHoldsUpNoFrame)
{
    MovingScene scene;
    spin(200);
    Take take;
    ScreenStreamCaptureRecorder::Seams seams;
    auto writes = std::make_shared<std::atomic<int>>(0);
    auto held = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    seams.writeSegmentFile
        = [writes, held, release](const QString &path, const QByteArray &bytes, QString *) {
              if (++*writes == 3) { // the second media segment
                  *held = true;
                  const int64_t until = qv::monotonicNanos() + 60LL * 1000000000LL;
                  while (!*release && qv::monotonicNanos() < until) {
                      std::this_thread::sleep_for(std::chrono::milliseconds(5));
                  }
              }
              QFile file(path);
              return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
          };
    take.make(seams);
    ASSERT_TRUE(waitUntil([&] { return held->load(); }, 15000));
    const int64_t writtenWhenHeld = take.recorder->framesWritten();
    // Two segments' worth of frames while the disk still holds the second one.
    const bool framesWentOn = waitUntil(
        [&] { return take.recorder->framesWritten() >= writtenWhenHeld + 2 * kFps; }, 15000);
    *release = true;
    EXPECT_TRUE(framesWentOn) << "the encoder waited for the disk: "
                              << take.recorder->framesWritten() - writtenWhenHeld
                              << " frames taken while a segment was being stored";
    take.recorder->stop(Screencast::FinishResponse::save);
    ASSERT_TRUE(take.waitForEnd());
    EXPECT_EQ(take.finishes.load(), 1);
    checkSegments(take);
}

// The disk fills up once the take is stopped, just after its last segment: the playlists cannot
// be written. The take still ends as saved, with every segment whole, but the ending says what
// failed, and no playlist is left cut short.
TEST(RecordingTake, APlaylistTheDiskRefusesFailsTheEndingVisibly)
{
    SmallDisk disk(testHome() + QStringLiteral("/small"), 16 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    MovingScene scene;
    spin(200);
    Take take;
    ScreenStreamCaptureRecorder::Seams seams;
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    seams.writeSegmentFile
        = [stopped, &disk](const QString &path, const QByteArray &bytes, QString *error) {
              QFile file(path);
              if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()
                  || !file.flush()) {
                  *error = file.errorString();
                  return false;
              }
              if (*stopped) {
                  disk.fill();
              }
              return true;
          };
    take.make(seams, disk.path());
    ASSERT_TRUE(waitUntil(
        [&] {
            std::lock_guard lock(take.mutex);
            return take.chunks.size() >= 3;
        },
        15000));
    *stopped = true;
    take.recorder->stop(Screencast::FinishResponse::save);
    ASSERT_TRUE(take.waitForEnd());
    EXPECT_EQ(take.finishes.load(), 1);
    EXPECT_EQ(take.response, Screencast::FinishResponse::save);
    ASSERT_TRUE(take.finishError.has_value()) << "the ending was reported as whole";
    EXPECT_FALSE(take.finishError->description.isEmpty());
    EXPECT_EQ(take.interruptions.load(), 0);
    // Nothing cut short: each playlist is there whole or not at all.
    EXPECT_FALSE(QFileInfo::exists(take.videoFolder() + QStringLiteral("/index.m3u8")));
    EXPECT_FALSE(QFileInfo::exists(take.folder + QStringLiteral("/master.m3u8")));
    const QString init = take.videoFolder() + QStringLiteral("/Take 1.mp4");
    std::lock_guard lock(take.mutex);
    for (const ChunkData &chunk : take.chunks) {
        if (chunk.index > 0) {
            const Probe probe = probeSegment(init, *chunk.videoFileUrl);
            EXPECT_TRUE(probe.ok) << chunk.index << " " << probe.errors.toStdString();
        }
    }
}

namespace {

// A capture source that shows one complete frame while it starts, before the take's encoder is
// open: the frame waits for the writer, whose first segment comes from it.
class EagerSource : public qv::CaptureSource
{
public:
    bool start(FrameHandler frames, ErrorHandler, QString *) override
    {
        frames(blankPicture(qv::monotonicNanos()));
        return true;
    }
    void stop() override { }
};

} // namespace

TEST(RecordingTake, AFrameGrabbedBeforeTheEncoderOpensMakesTheFirstSegment)
{
    Take take;
    ScreenStreamCaptureRecorder::Seams seams;
    seams.makeCaptureSource
        = [](const qv::CaptureSource::Configuration &) { return std::make_unique<EagerSource>(); };
    take.make(seams);
    ASSERT_TRUE(waitUntil([&take] {
        std::lock_guard lock(take.mutex);
        return !take.chunks.empty();
    }));
    ASSERT_TRUE(QFile::exists(take.videoFolder() + QStringLiteral("/Take 1.mp4")));
    {
        std::lock_guard lock(take.mutex);
        EXPECT_EQ(take.chunks.front().index, 0);
        EXPECT_EQ(take.chunks.front().videoFileUrl,
                  take.videoFolder() + QStringLiteral("/Take 1.mp4"));
    }
    take.recorder->stop(Screencast::FinishResponse::discard);
    ASSERT_TRUE(take.waitForEnd());
}

// A region the display does not show cannot be captured: the set-up fails with the reason, so
// the controller can say it, instead of a recorder that never starts.
TEST(RecordingTake, ACaptureThatCannotStartFailsTheSetUp)
{
    ContentVideoSettings video;
    video.rect = QRectF(20000, 20000, 320, 240);
    video.framesPerSecond = kFps;
    video.maxWidth = 1920;
    video.maxHeight = 1080;
    try {
        ScreenStreamCaptureRecorder::create(testHome() + QStringLiteral("/rec/Outside.mp4"), video,
                                            ContentAudioSettings{});
        ADD_FAILURE() << "the set-up succeeded";
    } catch (const RecordingError &error) {
        EXPECT_TRUE(error.debugDescription().contains(QStringLiteral("outside the display")))
            << error.debugDescription().toStdString();
    }
}

// An encoder that fails in the middle of a take ends it at once with the reason; the segments
// written before stay, are listed and handed on, and the take is saved with them.
TEST(RecordingTake, AnEncoderFailureEndsTheTakeAndKeepsItsSegments)
{
    MovingScene scene;
    spin(200);
    Take take;
    ScreenStreamCaptureRecorder::Seams seams;
    seams.videoEncodeFault = [](int64_t frame) { return frame >= 75 ? -EIO : 0; };
    take.make(seams);
    ASSERT_TRUE(waitUntil([&] { return take.interruptions > 0; }, 30000));
    EXPECT_TRUE(take.interruption.contains(QStringLiteral("could not be written")))
        << take.interruption.toStdString();
    take.recorder->stop(Screencast::FinishResponse::save); // the controller saves the take
    ASSERT_TRUE(take.waitForEnd());
    EXPECT_EQ(take.errors.load(), 0) << take.error.description.toStdString();
    EXPECT_EQ(take.finishes.load(), 1);
    EXPECT_EQ(take.response, Screencast::FinishResponse::save);
    const std::vector<double> pts = checkSegments(take, Ending::cutShort);
    EXPECT_LE(pts.size(), 75U);
    std::lock_guard lock(take.mutex);
    EXPECT_EQ(take.chunks.size(), static_cast<size_t>(segmentFiles(take.videoFolder()).size() + 1));
}
