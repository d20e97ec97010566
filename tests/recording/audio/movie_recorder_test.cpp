// The movie-file recorder on the Xvfb display with a microphone from a private sound server:
// its output size and bit rate, a take that is moved into place, a paused take that is
// re-exported with its index first, a stop before anything was written, and the export on its
// own replacing what is at its destination. Every take reports exactly once.

#include "privatepulse.h"
#include "recording/engine/lumicord.h"
#include "recording/engine/microphonecaptureservice.h"
#include "recording/engine/screencasthelper.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>

using namespace qvtest;

namespace {

// What ffprobe reports about a finished movie: codec names in the order it lists the streams, and
// the container's duration in seconds. Both stay at their defaults when ffprobe prints nothing, so
// a missing or unreadable file fails the callers' expectations rather than the helper.
struct Probe
{
    QStringList codecs;
    double duration = 0;
};

Probe probe(const QString &path)
{
    Probe p;
    QByteArray out;
    runProgram({QStringLiteral("ffprobe"), QStringLiteral("-v"), QStringLiteral("error"),
                QStringLiteral("-show_entries"),
                QStringLiteral("stream=codec_name:format=duration"), QStringLiteral("-of"),
                QStringLiteral("csv=p=0"), path},
               &out);
    // The output is one value per line without keys, so the kind of value is told by parsing:
    // "h264" and "aac" are no numbers and become codecs, while "1.53" becomes the duration. Blank
    // lines are dropped.
    for (const QByteArray &line : out.split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        bool number = false;
        const double d = text.toDouble(&number);
        if (number) {
            p.duration = d;
        } else if (!text.isEmpty()) {
            p.codecs << text;
        }
    }
    return p;
}

// One recording with everything its recorder reports. The callbacks capture `this`, so a Take must
// stay alive for as long as its recorder can still report.
struct Take
{
    std::shared_ptr<Lumicord> recorder;
    std::atomic<int> finishes{0};
    std::atomic<int> errors{0};
    std::atomic<int> starts{0};
    Screencast::FinishResponse response{};
    QString url;

    void make(const QString &destination, const std::optional<Lumicord::Devices::Audio> &mic)
    {
        recorder = Lumicord::create(destination, 30, QRectF(0, 0, 320, 240), true, false, 0, 1920,
                                    1080, mic, false);
        recorder->onStart = [this] { ++starts; };
        // The counter goes up last: a test that sees `finishes` above zero can then read the
        // response and url, even if the report came on another thread. The error callback keeps
        // the same order.
        recorder->onFinish = [this](Screencast::FinishResponse r, const QString &u) {
            response = r;
            url = u;
            ++finishes;
        };
        recorder->onError = [this](const RecorderError &e) {
            errorText = e.description;
            ++errors;
        };
    }
    QString errorText;
    // Waits until `seconds` of the take are written, on the recorder's own clock of bytes.
    bool record(int ms)
    {
        // `starts` never goes back to zero, so a second call, after a resume, passes this at once
        // and only the timed part below waits.
        if (!waitUntil([this] { return starts > 0; }, 10000)) {
            return false;
        }
        // Wall time counted from here, not from the start report. For 1500 ms the wait gives up
        // after 6500.
        QElapsedTimer t;
        t.start();
        return waitUntil([&] { return t.elapsed() >= ms; }, ms + 5000);
    }
    // Either outcome ends the wait, so callers must still check which counter moved.
    bool ended()
    {
        return waitUntil([this] { return finishes + errors > 0; }, 30000);
    }
};

} // namespace

TEST(Lumicord, OutputSizeAndBitRate)
{
    struct Case
    {
        QSizeF points;
        double scale, maxWidth, maxHeight;
        QSize expected;
    };
    // 1000x600 points at scale 2 are 2000x1200 pixels; the height limit is the tighter one
    // (1080/1200 = 0.9 against 1920/2000 = 0.96), which gives 1800x1080. The next two fit the
    // limits and go down to even sides: 1279.6 becomes 1278, not 1280. An empty area stays empty.
    for (const Case &c :
         {Case{{1000, 600}, 2, 1920, 1080, {1800, 1080}},
          Case{{1279.6, 700}, 1, 1920, 1080, {1278, 700}},
          Case{{641, 481}, 1, 1920, 1080, {640, 480}}, Case{{0, 0}, 1, 1920, 1080, {0, 0}}}) {
        EXPECT_EQ(Lumicord::outputSize(c.points, c.scale, c.maxWidth, c.maxHeight), c.expected)
            << c.points.width();
    }
    // The area in points, not in pixels.
    EXPECT_EQ(Lumicord::averageBitRate({1000, 600}), 1000 * 600 * 4);
    // An empty area is expected to give 4, not a rate of zero.
    EXPECT_EQ(Lumicord::averageBitRate({0, 0}), 4);
}

TEST(Lumicord, RecordsAPlayableMovieAndReportsOnce)
{
    // Declared first so that it is destroyed last, after the microphone and the tone player that
    // use its server.
    PrivatePulse pulse;
    if (!pulse.running) {
        GTEST_SKIP() << "no PulseAudio";
    }
    auto mic = PrivatePulse::addMicrophone(QStringLiteral("mic_movie"), QStringLiteral("Movie"));
    ASSERT_TRUE(mic);
    // The tone goes into the microphone's sink, and the recorder is given the source of that same
    // microphone.
    TonePlayer voice(mic->sink, 1000, 0.3);
    const Lumicord::Devices::Audio device{mic->source, QStringLiteral("Movie")};

    // Never paused: the recorded file is moved into place.
    {
        Take take;
        const QString destination = testHome() + QStringLiteral("/plain.mp4");
        take.make(destination, device);
        take.recorder->start();
        ASSERT_TRUE(take.record(1500));
        // Read before the stop, because the test later checks that this very path is gone.
        const QString intermediate = take.recorder->intermediaMov();
        take.recorder->stop(Screencast::FinishResponse::save);
        // The second stop must change nothing: the count stays at one and the response stays
        // `save`.
        take.recorder->stop(Screencast::FinishResponse::discard);
        ASSERT_TRUE(take.ended());
        EXPECT_EQ(take.finishes, 1);
        EXPECT_EQ(take.errors, 0) << take.errorText.toStdString();
        EXPECT_EQ(take.response, Screencast::FinishResponse::save);
        EXPECT_EQ(take.url, destination);
        EXPECT_FALSE(QFile::exists(intermediate));
        const Probe p = probe(destination);
        EXPECT_EQ(p.codecs, (QStringList{QStringLiteral("h264"), QStringLiteral("aac")}));
        EXPECT_GT(p.duration, 1.0);
    }
    // Paused once: the movie is exported with its index ahead of the media, and the
    // intermediate file goes.
    {
        Take take;
        const QString destination = testHome() + QStringLiteral("/paused.mp4");
        // Puts a file at the destination first, so the export has to cope with a path that is
        // already taken.
        QFile stale(destination);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("stale bytes that the export must replace");
        stale.close();
        take.make(destination, device);
        take.recorder->start();
        ASSERT_TRUE(take.record(800));
        take.recorder->pause();
        take.recorder->resume();
        ASSERT_TRUE(take.record(800));
        const QString intermediate = take.recorder->intermediaMov();
        take.recorder->stop(Screencast::FinishResponse::save);
        ASSERT_TRUE(take.ended());
        EXPECT_EQ(take.finishes, 1);
        EXPECT_EQ(take.errors, 0);
        EXPECT_EQ(take.url, destination);
        EXPECT_TRUE(take.recorder->didPauseResume());
        EXPECT_FALSE(QFile::exists(intermediate));
        QFile file(destination);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // indexOf gives -1 for a missing atom, so this check alone would pass without any "moov".
        // Together with the next one it proves that both exist and that the index comes first.
        EXPECT_GT(bytes.indexOf("mdat"), bytes.indexOf("moov"));
        EXPECT_GE(bytes.indexOf("moov"), 0);
        const Probe p = probe(destination);
        EXPECT_EQ(p.codecs, (QStringList{QStringLiteral("h264"), QStringLiteral("aac")}));
        EXPECT_GT(p.duration, 1.0);
    }
    // Stopped before anything was written: reported at once with the response, and never
    // again when the capture has wound down.
    {
        Take take;
        take.make(testHome() + QStringLiteral("/empty.mp4"), std::nullopt);
        // The recorder was never started, and the count is read without waiting, so the report has
        // to arrive within the stop call itself.
        take.recorder->stop(Screencast::FinishResponse::discard);
        EXPECT_EQ(take.finishes, 1);
        EXPECT_EQ(take.response, Screencast::FinishResponse::discard);
        // The Take outlives its recorder here, so a second report made while the recorder is
        // released would still be counted.
        take.recorder.reset();
        EXPECT_EQ(take.finishes + take.errors, 1);
    }
    // An unknown microphone is refused.
    EXPECT_THROW(
        Take().make(testHome() + QStringLiteral("/x.mp4"),
                    Lumicord::Devices::Audio{QStringLiteral("gone"), QStringLiteral("Gone")}),
        RecordingError);
    // The shared service does not belong to this scope, so its capture is ended by hand while the
    // tone player and the sound server still exist.
    MicrophoneCaptureService::shared().stopCapture(false);
    voice.stop();
}

TEST(ScreencastHelper, ExportReportsOnceAndNeitherForAnUnreadableSource)
{
    std::mutex mutex;
    std::condition_variable done;
    int calls = 0;
    std::optional<QString> url;
    std::optional<QString> error;
    ScreencastHelper::exportMovie(
        testHome() + QStringLiteral("/missing.mov"), testHome() + QStringLiteral("/out.mp4"),
        [&](const std::optional<QString> &u, const std::optional<QString> &e) {
            // Held through the notify, so the waiting test cannot go on until all the results are
            // set.
            std::lock_guard lock(mutex);
            url = u;
            error = e;
            ++calls;
            done.notify_all();
        });
    std::unique_lock lock(mutex);
    // The predicate also covers a report that came before the wait began. The lock is held again
    // afterwards, so the results can be read directly.
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(20), [&] { return calls > 0; }));
    EXPECT_EQ(calls, 1);
    // A source that cannot be read is reported with neither a path nor an error, so a caller must
    // not take the missing error for success.
    EXPECT_FALSE(url);
    EXPECT_FALSE(error);
    EXPECT_FALSE(QFile::exists(testHome() + QStringLiteral("/out.mp4")));
}
