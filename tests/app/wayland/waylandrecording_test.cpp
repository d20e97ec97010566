// A streamed recording in a Wayland desktop: with the back-end the start-up chose from the
// session, a take reads the screen through the ScreenCast portal and PipeWire and goes through
// the same encoder and segment writer as on X11. The desktop's small window changes every 10 ms,
// so the screen sends frames all the time.

#include "app/programwiring.h"
#include "platform/foundation/userdefaults.h"
#include "platform/screen/capturesource.h"
#include "platform/screen/portalscreencast.h"
#include "recording/engine/screenstreamcapturerecorder.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// The take is recorded at this rate and the length check uses it as the duration of one frame, so
// both move together when it changes.
constexpr double kFps = 30;

QStringList segmentFiles(const QString &folder)
{
    // The files are sorted by number, because text order would join segment 10 ahead of segment 2.
    // The number is what is left of a name without its first 12 characters and the 4 of ".m4s"; a
    // remainder that is not a number counts as 0.
    QStringList names = QDir(folder).entryList({QStringLiteral("*.m4s")}, QDir::Files);
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return a.mid(12).chopped(4).toInt() < b.mid(12).chopped(4).toInt();
    });
    return names;
}

QByteArray run(const QString &program, const QStringList &arguments, QString *errors = nullptr)
{
    // The exit code is not passed on, so callers judge the result by the output and the error
    // text. A program that cannot start gives empty output.
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(120000);
    if (errors)
        *errors = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return process.readAllStandardOutput();
}

bool near(QRgb a, QRgb b)
{
    // Video coding shifts colours a little, so each channel may be off by up to 39: a red of 220
    // still matches 255, 215 does not. Alpha is not compared.
    return std::abs(qRed(a) - qRed(b)) < 40 && std::abs(qGreen(a) - qGreen(b)) < 40
        && std::abs(qBlue(a) - qBlue(b)) < 40;
}

TEST(WaylandRecording, ATenSecondTakeStreamsThePortalsPicturesIntoPlayableSegments)
{
    if (!qEnvironmentVariableIsEmpty("QV_WAYLAND_UNAVAILABLE"))
        GTEST_SKIP() << qPrintable(qEnvironmentVariable("QV_WAYLAND_UNAVAILABLE"));
    ASSERT_EQ(ProgramWiring::chooseDisplayBackend(), qv::DisplayBackend::wayland);
    // The capture rectangle, the raw frame size and the sampled pixels below are all written for
    // this desktop size.
    ASSERT_EQ(qv::captureScreenSize(), QSize(1280, 720));

    const QString folder = qvtest::testHome() + QStringLiteral("/rec/Take 1");
    ContentVideoSettings video;
    video.rect = QRectF(0, 0, 1280, 720);
    video.framesPerSecond = kFps;
    video.maxWidth = 1920;
    video.maxHeight = 1080;
    // Atomic, so the callbacks may run on another thread than the waiting test.
    std::atomic<int> finishes{0};
    std::atomic<int> errors{0};
    QString errorText;
    auto recorder = ScreenStreamCaptureRecorder::create(folder + QStringLiteral(".mp4"), video,
                                                        ContentAudioSettings{});
    recorder->onFinish = [&](Screencast::FinishResponse, const QString &,
                             const std::optional<RecorderError> &) { ++finishes; };
    recorder->onError = [&](const RecorderError &e) {
        // The text is written before the counter goes up, so whoever sees the error counted can
        // also read its text.
        errorText = e.description;
        ++errors;
    };
    recorder->start();
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return recorder->firstSampleTime() != 0 || errors > 0; }, 30000));
    ASSERT_EQ(errors.load(), 0) << errorText.toStdString();
    // The ten seconds count from the first sample, not from start(), so the time the portal and
    // PipeWire need to set up does not shorten the take. Both times are in nanoseconds.
    const int64_t stopAt = recorder->firstSampleTime() + int64_t(10e9);
    qvtest::waitUntil([&] { return qv::monotonicNanos() >= stopAt; }, 20000);
    recorder->stop(Screencast::FinishResponse::save);
    ASSERT_TRUE(qvtest::waitUntil([&] { return finishes + errors > 0; }, 30000));
    EXPECT_EQ(errors.load(), 0) << errorText.toStdString();

    // The portal's restore token is kept for the next take.
    const QString token = qv::UserDefaults::standard().stringForKey(
        QString::fromLatin1(qv::screencastRestoreTokenKey));
    std::printf("restore token kept: \"%s\"\n", qPrintable(token));

    // Every segment joined to the init segment decodes; the take plays ten seconds at 30 fps.
    const QString videoFolder = folder + QStringLiteral("/video");
    const QStringList segments = segmentFiles(videoFolder);
    ASSERT_GE(segments.size(), 2);
    const QString joined = qvtest::testHome() + QStringLiteral("/joined.mp4");
    QFile out(joined);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The init segment has to come first, since it describes the tracks that the media segments
    // after it refer to.
    for (const QString &part : QStringList{QStringLiteral("Take 1.mp4")} + segments) {
        QFile in(videoFolder + QLatin1Char('/') + part);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << part.toStdString();
        out.write(in.readAll());
    }
    // Closing flushes the last bytes to disk before ffprobe, a separate process, opens the file.
    out.close();
    QString probeErrors;
    const QByteArray times = run(QStringLiteral("ffprobe"),
                                 {QStringLiteral("-v"), QStringLiteral("error"),
                                  QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                                  QStringLiteral("-show_entries"), QStringLiteral("frame=pts_time"),
                                  QStringLiteral("-of"), QStringLiteral("csv=p=0"), joined},
                                 &probeErrors);
    EXPECT_EQ(probeErrors, QString());
    std::vector<double> pts;
    for (const QByteArray &line : times.split('\n'))
        if (!line.trimmed().isEmpty())
            pts.push_back(line.trimmed().toDouble());
    // This also keeps front() and back() below from being called on an empty list.
    ASSERT_GT(pts.size(), 100U);
    std::sort(pts.begin(), pts.end());
    // A time stamp marks where a frame starts, so the last frame's own duration is added: 300
    // frames run from 0 to 9.967 and play 10 s.
    const double played = pts.back() + 1.0 / kFps - pts.front();
    // Each frame counted as not ready may shorten the take by one frame, so it widens the
    // tolerance: three of them allow 0.033 + 0.1 + 0.01 = 0.143 s.
    const double dropped = double(recorder->framesNotReady()) / kFps;
    EXPECT_NEAR(played, 10.0, 1.0 / kFps + dropped + 0.01) << "played " << played;

    // A frame in the middle shows the desktop: the red background and the blue window.
    QString frameErrors;
    const QByteArray rgb
        = run(QStringLiteral("ffmpeg"),
              {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-ss"),
               QStringLiteral("5"), QStringLiteral("-i"), joined, QStringLiteral("-frames:v"),
               QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
               QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"), QStringLiteral("-")},
              &frameErrors);
    // The image below reads exactly this many bytes, so a short output must stop the test here.
    ASSERT_EQ(rgb.size(), 1280 * 720 * 3) << frameErrors.toStdString();
    // The image wraps the bytes without copying them, so rgb must outlive it. Rows are packed,
    // 3840 bytes each.
    const QImage frame(reinterpret_cast<const uchar *>(rgb.constData()), 1280, 720, 1280 * 3,
                       QImage::Format_RGB888);
    EXPECT_TRUE(near(frame.pixel(10, 10), qRgb(255, 0, 0))) << std::hex << frame.pixel(10, 10);
    EXPECT_TRUE(near(frame.pixel(400, 300), qRgb(0, 0, 255))) << std::hex << frame.pixel(400, 300);
    EXPECT_TRUE(near(frame.pixel(1270, 700), qRgb(255, 0, 0)))
        << std::hex << frame.pixel(1270, 700);
}

} // namespace
