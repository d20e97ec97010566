// The Wayland roads beside the X11 ones, on screens of 1920x1080:
//  - from the screenshot command to the frozen overlay on screen: in an Xvfb display (the X11
//    grab) and in the headless Wayland desktop of tests/wayland/session.sh (the Screenshot
//    portal's picture); the overlay counts once its window is exposed;
//  - a 10 s recording at 30 frames per second through the ScreenCast portal and PipeWire while a
//    full-screen window redraws everywhere 60 times a second: the frames the take lacks.
// Where the time goes is printed beside the goals: of the portal road, the portal's own answer
// (it takes the picture and writes a PNG file: the desktop's part) and reading that file; of the
// take, how many new pictures the desktop's stream brought for the ticks of the frame clock.
//
//   wayland_bench [RUNS]
//
// Needs root (the desktop runs sway as nobody) and the packages scripts/setup.sh installs. Each
// road runs in a child process of its own; run it under taskset (cores 2-7 on the shared
// machine), which the children and the desktop inherit.

#include "benchsupport.h"
#include "capture/screenshotmanager.h"
#include "platform/screen/capturesource.h"
#include "platform/screen/displaysession.h"
#include "platform/screen/portalscreenshot.h"
#include "recording/engine/screenstreamcapturerecorder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// These set the size of both test desktops and the rates of the stream and the take. At 30 frames
// a second, a take of 10 s is due 300 frames.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr int kSeconds = 10;

// One turn of the event loop, then a 1 ms sleep so that waiting does not keep a core busy beside
// the work being measured. The sleep also limits how finely a wait can notice its condition.
void pump()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QThread::msleep(1);
}

// Tests the condition before the first turn, so one that already holds costs no wait. The limit is
// looked at only between turns, so slow event handling can overrun it. A condition that is never
// true turns this into a plain delay during which events still run.
bool pumpUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        pump();
    }
    return true;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the middle two:
// 1, 2, 4, 10 gives 3. No values give -1, which the callers' "> 0" tests tell apart from a real
// time.
double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A full-screen window that redraws everywhere 60 times a second.
class BusyScene : public QWidget
{
public:
    BusyScene()
    {
        setWindowFlags(Qt::FramelessWindowHint);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            ++m_tick;
            update();
        });
        // 16 ms is about 62 updates a second, roughly twice the capture rate, so the picture keeps
        // changing between two ticks of the frame clock.
        m_timer.start(16);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QLinearGradient g(QPointF(0, 0), QPointF(width(), height()));
        // The two hues move at different speeds: tick 0 gives 0 and 180, tick 100 gives 100 and
        // (300 + 180) % 360 = 120.
        g.setColorAt(0, QColor::fromHsv(m_tick % 360, 200, 220));
        g.setColorAt(1, QColor::fromHsv((m_tick * 3 + 180) % 360, 200, 120));
        p.fillRect(rect(), g);
        auto *rng = QRandomGenerator::global();
        // Random blocks on top of the gradient change the picture in many places at each paint.
        // The bounds keep each block inside the window, which must therefore be wider than 120 and
        // taller than 80 pixels.
        for (int i = 0; i < 60; ++i)
            p.fillRect(rng->bounded(width() - 120), rng->bounded(height() - 80), 120, 80,
                       QColor::fromRgb(rng->generate()));
    }

private:
    QTimer m_timer;
    int m_tick = 0;
};

// Child: the screenshot command to its overlay, RUNS times; prints "overlay ms: A B C ...".
int overlayChild(int runs)
{
    ScreenshotManager &manager = ScreenshotManager::shared();
    std::atomic<int> finished{0};
    manager.didFinish = [&](const QImage &, const QString &, qreal) { ++finished; };
    manager.onError = [](const QString &error) {
        std::fprintf(stderr, "screenshot failed: %s\n", qPrintable(error));
    };
    std::printf("overlay ms:");
    for (int i = 0; i < runs; ++i) {
        // The manager is shared and the counter runs on over the runs, so each run waits for one
        // finish more than it found here.
        const int before = finished.load();
        QElapsedTimer t;
        t.start();
        manager.start();
        ScreenOverlay *overlay = nullptr;
        // The clock started before the command. The list is read anew on each turn because the
        // overlay may not exist yet, and its native window may come later still.
        const bool up = pumpUntil(
            [&] {
                const auto &list = manager.overlays();
                overlay = list.isEmpty() ? nullptr : list.first().data();
                return overlay && overlay->windowHandle() && overlay->windowHandle()->isExposed();
            },
            20000);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        if (!up) {
            std::fprintf(stderr, "run %d: no overlay\n", i + 1);
            return 1;
        }
        std::printf(" %.1f", ms);
        // The line stays open until the last run, so flushing hands over each figure even if a
        // later run crashes.
        std::fflush(stdout);
        // The keys go straight to the overlay, so closing it does not depend on the desktop giving
        // it keyboard focus. sendEvent returns after delivery, so an event on the stack is enough.
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent key(type, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(overlay, &key);
        }
        // Both conditions matter: an old overlay left in the list would be taken by the next run
        // as its own, already exposed, and give a time close to zero.
        if (!pumpUntil([&] { return finished > before && manager.overlays().isEmpty(); }, 10000)) {
            std::fprintf(stderr, "run %d: the overlay stayed\n", i + 1);
            return 1;
        }
        pumpUntil([] { return false; }, 300); // the desktop settles between runs
    }
    std::printf("\n");
    return 0;
}

// Child (Wayland): the Screenshot portal alone, RUNS times; prints "portal ms: ..." (request to
// answer) and "read ms: ..." (reading the answer's file).
int portalChild(int runs)
{
    QStringList portal;
    QStringList read;
    for (int i = 0; i < runs; ++i) {
        std::optional<qv::PortalScreenshotResult> result;
        qv::takePortalScreenshot([&](const qv::PortalScreenshotResult &r) { result = r; });
        // The picture is looked at only after the wait succeeded, since the optional is empty
        // after a timeout. An answer without a picture counts as a failure too.
        if (!pumpUntil([&] { return result.has_value(); }, 20000) || result->image.isNull()) {
            std::fprintf(stderr, "portal run %d: no picture\n", i + 1);
            return 1;
        }
        portal << QString::number(result->portalMs, 'f', 1);
        read << QString::number(result->readMs, 'f', 1);
        pumpUntil([] { return false; }, 100);
    }
    std::printf("portal ms: %s\nread ms: %s\n", qPrintable(portal.join(QLatin1Char(' '))),
                qPrintable(read.join(QLatin1Char(' '))));
    return 0;
}

// Child (Wayland): the ScreenCast stream alone at 30 ticks a second for 5 s while the screen
// changes everywhere; prints "stream: TICKS NEW" (ticks, and ticks that brought a new picture).
int streamChild()
{
    qv::CaptureSource::Configuration config;
    config.rect = QRect(QPoint(0, 0), qv::captureScreenSize());
    config.framesPerSecond = kFps;
    config.showCursor = false;
    std::unique_ptr<qv::CaptureSource> source = qv::createScreenCaptureSource(config);
    // Atomics let the frame callback run on another thread than the loop that waits here.
    std::atomic<int64_t> ticks{0};
    std::atomic<int64_t> fresh{0};
    std::atomic<int64_t> first{0};
    std::atomic<bool> counting{false};
    QString error;
    if (!source->start(
            [&](const qv::CapturedFramePtr &frame) {
                // The first complete frame shows that the stream delivers pictures. Its time stamp
                // serves only as a nonzero mark for the wait below.
                if (frame->status == qv::CapturedFrame::Status::complete && first == 0)
                    first = frame->ptsNanos;
                if (!counting)
                    return;
                // Every delivered frame is a tick, but only a complete one brought a new picture.
                // Over 5 s at 30 a second about 150 ticks are due; 120 complete ones among them
                // would print "stream: 150 120".
                ++ticks;
                if (frame->status == qv::CapturedFrame::Status::complete)
                    ++fresh;
            },
            [](const qv::CaptureError &) {}, &error)) {
        std::fprintf(stderr, "the stream did not start: %s\n", qPrintable(error));
        return 1;
    }
    // Counting starts half a second after the first picture, which keeps the stream's start-up out
    // of the figures.
    pumpUntil([&] { return first != 0; }, 10000);
    pumpUntil([] { return false; }, 500);
    counting = true;
    pumpUntil([] { return false; }, 5000);
    // Counting ends before the stop, so frames delivered while the source shuts down are left out.
    counting = false;
    source->stop();
    std::printf("stream: %lld %lld\n", static_cast<long long>(ticks.load()),
                static_cast<long long>(fresh.load()));
    return 0;
}

// Child (Wayland): a 10 s take of the whole screen while it changes everywhere; prints
// "frames: WRITTEN NOTREADY SECONDS".
int recordingChild(const QString &folder)
{
    // The scene has to live until the end of this function: it supplies the movement for both the
    // stream measurement and the take.
    BusyScene scene;
    scene.showFullScreen();
    if (!pumpUntil([&] { return scene.windowHandle() && scene.windowHandle()->isExposed(); },
                   10000)) {
        std::fprintf(stderr, "the busy window did not come up\n");
        return 1;
    }
    // The stream is measured and stopped before the recorder exists, so the two captures do not
    // compete.
    if (streamChild() != 0)
        return 1;
    const QSize screen = qv::captureScreenSize();
    ContentVideoSettings video;
    video.rect = QRectF(QPointF(0, 0), QSizeF(screen));
    video.framesPerSecond = kFps;
    video.maxWidth = kWidth;
    video.maxHeight = kHeight;
    std::atomic<int> finishes{0};
    QString error;
    auto recorder = ScreenStreamCaptureRecorder::create(folder + QStringLiteral("/Take.mp4"), video,
                                                        ContentAudioSettings{});
    recorder->onFinish = [&](Screencast::FinishResponse, const QString &,
                             const std::optional<RecorderError> &) { ++finishes; };
    recorder->onError = [&](const RecorderError &e) { error = e.description; };
    recorder->start();
    // Zero means that no sample has come yet. An error ends the wait early instead of using up the
    // 30 s.
    if (!pumpUntil([&] { return recorder->firstSampleTime() != 0 || !error.isEmpty(); }, 30000)
        || !error.isEmpty()) {
        std::fprintf(stderr, "the take did not start: %s\n", qPrintable(error));
        return 1;
    }
    const int64_t first = recorder->firstSampleTime();
    // The take is timed from its first sample, not from start(), so setting up the portal and the
    // encoder does not count as lost frames.
    pumpUntil([&] { return qv::monotonicNanos() >= first + int64_t(kSeconds) * 1000000000; },
              kSeconds * 1000 + 20000);
    // The wait can overrun, so the real length is measured and the frames due are worked out from
    // it. The counters are read right after it and before stop(), so that frames and seconds cover
    // the same span.
    const double seconds = double(qv::monotonicNanos() - first) / 1e9;
    const long long written = recorder->framesWritten();
    const long long notReady = recorder->framesNotReady();
    recorder->stop(Screencast::FinishResponse::save);
    pumpUntil([&] { return finishes > 0; }, 30000);
    std::printf("screen %dx%d\nframes: %lld %lld %.3f\n", screen.width(), screen.height(), written,
                notReady, seconds);
    // An error that came after the start fails the child even though its figures are already
    // printed.
    return error.isEmpty() ? 0 : 1;
}

int child(int argc, char **argv)
{
    const QString road = QString::fromLatin1(argv[2]);
    const bool wayland = road == QLatin1String("wayland");
    // Declared before the application, so it is destroyed after it and the folder outlives
    // whatever the application still has open there. The take is written here as well and goes
    // with it.
    QTemporaryDir home;
    // The environment has to be complete before QApplication is built, because Qt picks its
    // platform plugin then.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", wayland ? "wayland" : "xcb");
    // Without DISPLAY, nothing on the Wayland road can quietly connect to an X server of the
    // caller.
    if (wayland)
        qunsetenv("DISPLAY");
    QDir().mkpath(home.path() + QStringLiteral("/.config/Quorvella"));
    {
        // The inner block closes the file, and so writes it out, before the application starts and
        // can read its settings.
        QFile settings(home.path() + QStringLiteral("/.config/Quorvella/settings.json"));
        settings.open(QIODevice::WriteOnly);
        settings.write(R"({"defaultscleaned": true, "supressdialog": true, "firstlaunch": false,
                           "screenshotcapturesound": false})");
    }
    qv::setDisplayBackend(wayland ? qv::DisplayBackend::wayland : qv::DisplayBackend::x11);
    QApplication app(argc, argv);
    // Text that is not a number makes atoi return 0, which becomes 3 runs; no argument means 15.
    const int runs = argc > 3 ? std::max(3, std::atoi(argv[3])) : 15;
    // The steps run one after another and the first failure skips the rest, its code becoming the
    // exit code. The parent then lacks the lines of the skipped steps.
    int rc = overlayChild(runs);
    if (rc == 0 && wayland)
        rc = portalChild(runs);
    if (rc == 0 && wayland)
        rc = recordingChild(home.path());
    return rc;
}

// Runs a child and returns its output; the child's errors go to ours.
QString runChild(const QString &program, const QStringList &arguments,
                 const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    // Blocks for at most ten minutes, so the two roads never run at the same time and do not
    // disturb each other's times.
    process.waitForFinished(600000);
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    // A failure is reported, but the output is still returned, so figures printed before it can be
    // used.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        std::fprintf(stderr, "%s %s failed:\n%s\n", qPrintable(program),
                     qPrintable(arguments.join(QLatin1Char(' '))), qPrintable(out));
    return out;
}

// Reads the rest of the line after the label: "overlay ms: 41.2 39.8" gives 41.2 and 39.8. A label
// that is not there gives an empty list, and so a median of -1.
std::vector<double> times(const QString &out, const QString &label)
{
    std::vector<double> ms;
    const QRegularExpressionMatch m
        = QRegularExpression(label + QStringLiteral(" ms:([^\n]*)")).match(out);
    for (const QString &part : m.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        ms.push_back(part.toDouble());
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    // The program starts itself again for each road. This test comes first so that a child never
    // launches children, and it makes sure that argv[2] exists for child().
    if (argc > 2 && std::strcmp(argv[1], "--child") == 0)
        return child(argc, argv);
    const QString self = QString::fromLocal8Bit(argv[0]);
    const QString runs = QString::number(argc > 1 ? std::max(3, std::atoi(argv[1])) : 15);
    const QString size = QStringLiteral("%1x%2").arg(kWidth).arg(kHeight);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    // With -a, xvfb-run looks for a free display number itself, so a display already in use does
    // not get in the way. The screen becomes 1920x1080x24.
    const QString x11 = runChild(QStringLiteral("xvfb-run"),
                                 {QStringLiteral("-a"), QStringLiteral("-s"),
                                  QStringLiteral("-screen 0 %1x24 -nolisten tcp").arg(size), self,
                                  QStringLiteral("--child"), QStringLiteral("x11"), runs},
                                 environment);
    environment.insert(QStringLiteral("QV_WAYLAND_SIZE"), size);
    const QString wayland = runChild(QStringLiteral("bash"),
                                     {QStringLiteral(QV_SOURCE_DIR "/tests/wayland/session.sh"),
                                      QStringLiteral("run"), QStringLiteral("--"), self,
                                      QStringLiteral("--child"), QStringLiteral("wayland"), runs},
                                     environment);

    const std::vector<double> x11Ms = times(x11, QStringLiteral("overlay"));
    const std::vector<double> waylandMs = times(wayland, QStringLiteral("overlay"));
    const double x = median(x11Ms);
    const double w = median(waylandMs);
    const double portal = median(times(wayland, QStringLiteral("portal")));
    const double read = median(times(wayland, QStringLiteral("read")));
    std::printf("screenshot command -> frozen overlay exposed, %dx%d, median of %zu / %zu runs: "
                "X11 grab %.1f ms, Screenshot portal %.1f ms\n",
                kWidth, kHeight, x11Ms.size(), waylandMs.size(), x, w);
    // Our share is the difference of two medians from separate runs, so it is an estimate. With
    // 180 ms to the overlay, 120 ms for the portal and 15 ms for reading, ours is 60 ms including
    // those 15.
    std::printf("  of the portal road: the portal's own answer (it takes the picture and writes a "
                "PNG file) %.1f ms; ours %.1f ms, of which reading the PNG file %.1f ms\n",
                portal, w - portal, read);
    // A median of -1 means a road gave no times; 99 then stands far above the goal of 1.5, so
    // missing figures cannot pass for a good ratio. 60 ms against 50 ms gives 1.2.
    qvbench::printAtMost("portal road / X11 road", x > 0 && w > 0 ? w / x : 99, "x", 1.5);
    qvbench::printAtMost("portal road without the portal's answer / X11 road",
                         x > 0 && w > 0 && portal > 0 ? (w - portal) / x : 99, "x", 1.5);

    const QRegularExpressionMatch frames
        = QRegularExpression(QStringLiteral("frames: (\\d+) (\\d+) ([0-9.]+)")).match(wayland);
    // The take is the last thing the Wayland child prints, so an earlier failure there also ends
    // up here, with exit code 1. A missing stream line below only drops its own report.
    if (!frames.hasMatch()) {
        std::printf("ScreenCast take: no figures\n");
        return 1;
    }
    const QRegularExpressionMatch stream
        = QRegularExpression(QStringLiteral("stream: (\\d+) (\\d+)")).match(wayland);
    if (stream.hasMatch())
        std::printf("ScreenCast stream alone, full screen moving: %s of %s ticks at %d fps "
                    "brought a new picture from the desktop\n",
                    qPrintable(stream.captured(2)), qPrintable(stream.captured(1)), kFps);
    const double written = frames.captured(1).toDouble();
    const double notReady = frames.captured(2).toDouble();
    const double seconds = frames.captured(3).toDouble();
    const double expected = seconds * kFps;
    // More frames than due, such as 301 in 10 s, count as none dropped. For 10.004 s, 300.12 are
    // due; 298 written leaves 2.12 dropped, about 0.7%.
    const double dropped = std::max(0.0, expected - written);
    std::printf("ScreenCast take of %.2f s at %d fps, full screen moving: %.0f frames written of "
                "%.0f due (%.0f not ready in time)\n",
                seconds, kFps, written, expected, notReady);
    qvbench::printAtMost("frames dropped", expected > 0 ? 100.0 * dropped / expected : 100, "%",
                         1.0);
    return 0;
}
