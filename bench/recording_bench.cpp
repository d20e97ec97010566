// First the quality per bit of the recorder's encoder beside plain x264 veryfast on a lossless
// screen clip made at start-up: size, SSIM and CPU, the SSIM at equal size within 0.5 dB of
// veryfast's for at most 0.7 of its processor time, and the bit rate over any 4 s within 10 % of
// the asked one. Then screen recording against ffmpeg's x11grab, side by side in one run on one
// Xvfb display with one busy scene: 1920x1080 at 30 fps for 20 s, libx264 at the same preset and
// settings into fragmented MP4 with an AAC track. Figures: CPU per distinct frame and per second,
// frames kept (counted by ffprobe) and those of the first two seconds, peak memory; on all cores
// and on two (taskset, two of the cores this process may use, or QV_BENCH_CPUS). Then 1920x1080 at
// 60 fps and 3840x2160 at 30 fps on every core given (run it on four), against ffmpeg at veryfast:
// every frame kept from the first second to the last, at most half of ffmpeg's processor time
// per distinct frame (both files decoded; a frame that shows what the one before it showed is
// a copy, which either program codes for next to nothing when it fell behind).
// Then the recorder's memory over a simulated hour of frames, the time from a segment's close to
// its chunk, and the single-file recorder's memory over ten minutes of frames. First, the cost
// of one 1920x1080 grab of that scene, plain and with the program's control bar and speaker
// notes left out of the picture. Last, takes through the real program's own Record button at
// both of those sizes, quiet and on busy cores, read back from the stream the stand-in web
// service received (recording_program.cpp): the first frame's delay after the click beside
// ffmpeg's after its launch, repeated pictures, frame times, sound and picture, the sound's
// first sample after the click beside ffmpeg's with its pulse input, the file's length and the
// memory held while the area is chosen.
//
//   recording_bench            runs everything (starts its own Xvfb when DISPLAY is unset)
//   recording_bench --grab     only the grab's cost
//   recording_bench --high     only 1920x1080 at 60 fps and 3840x2160 at 30 fps
//   recording_bench --first    only the takes through the real program
//   recording_bench --quality  only the quality per bit against plain x264 veryfast

#include "platform/media/colourplanes.h"
#include "platform/media/fmp4writer.h"
#include "platform/screen/capturesource.h"
#include "recording/engine/screencapturerecorder.h"
#include "recording/engine/screenstreamcapturerecorder.h"
#include "recording_program.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int kSeconds = 20;
constexpr int kFps = 30;

// A full-screen scene that changes everywhere on every frame.
class BusyScene : public QWidget
{
public:
    BusyScene(QSize size, int fps)
        : m_size(size)
    {
        setWindowFlags(Qt::FramelessWindowHint);
        setGeometry(0, 0, size.width(), size.height());
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            ++m_tick;
            update();
        });
        m_timer.start(1000 / std::max(1, fps));
        show();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const int w = m_size.width();
        const int h = m_size.height();
        QLinearGradient g(0, 0, w, h);
        g.setColorAt(0, QColor::fromHsv(m_tick % 360, 200, 220));
        g.setColorAt(1, QColor::fromHsv((m_tick * 3 + 180) % 360, 200, 120));
        p.fillRect(rect(), g);
        auto *rng = QRandomGenerator::global();
        for (int i = 0; i < 60 * (w / 1920) * (h / 1080); ++i) {
            p.fillRect(rng->bounded(w - 120), rng->bounded(h - 80), 120, 80,
                       QColor::fromRgb(rng->generate()));
        }
        p.setPen(Qt::white);
        p.setFont(QFont(QStringLiteral("DejaVu Sans"), 18));
        for (int y = 0; y < h; y += 40) {
            p.drawText(
                (m_tick * 7 + y) % w - 400, y,
                QStringLiteral("The quick brown fox jumps over the lazy dog %1").arg(m_tick));
        }
    }

private:
    QSize m_size;
    QTimer m_timer;
    int m_tick = 0;
};

// The time code: the monotonic clock's milliseconds (their low 32 bits) as a row of black and
// white blocks at the screen's top left, drawn a hundred times a second above the scene. A
// recording's first frame read back gives the moment it shows.
constexpr int kCodeBits = 32;
constexpr int kCodeBlock = 48;

class TimeCode : public QWidget
{
public:
    TimeCode()
    {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                       | Qt::X11BypassWindowManagerHint);
        setGeometry(0, 0, kCodeBits * kCodeBlock, kCodeBlock);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { repaint(); });
        m_timer.start(10);
        show();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const auto ms = static_cast<uint32_t>(qv::monotonicNanos() / 1000000);
        for (int bit = 0; bit < kCodeBits; ++bit) {
            p.fillRect(bit * kCodeBlock, 0, kCodeBlock, kCodeBlock,
                       (ms >> (kCodeBits - 1 - bit)) & 1U ? Qt::white : Qt::black);
        }
    }

private:
    QTimer m_timer;
};

struct Usage
{
    double cpuSeconds = 0;
    long maxRssKiB = 0;
    int exitCode = -1;
    QString output;
};

// Replaces this (forked) process with the program, its errors going nowhere.
[[noreturn]] void execQuiet(const QStringList &argv)
{
    const int devnull = ::open("/dev/null", O_WRONLY);
    dup2(devnull, STDERR_FILENO);
    std::vector<QByteArray> bytes;
    std::vector<char *> args;
    for (const QString &a : argv) {
        bytes.push_back(a.toLocal8Bit());
    }
    for (QByteArray &b : bytes) {
        args.push_back(b.data());
    }
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// Runs a program, returning its CPU time (user + system) and peak resident memory. With a
// `feeder`, that program's output is the measured program's input, and its own CPU time is
// not counted.
Usage runMeasured(const QStringList &argv, const QStringList &feeder = {})
{
    Usage usage;
    int pipeFd[2];
    if (pipe(pipeFd) != 0) {
        return usage;
    }
    int feedFd[2] = {-1, -1};
    pid_t feederPid = -1;
    if (!feeder.isEmpty()) {
        if (pipe(feedFd) != 0) {
            return usage;
        }
        feederPid = fork();
        if (feederPid == 0) {
            dup2(feedFd[1], STDOUT_FILENO);
            close(feedFd[0]);
            close(pipeFd[0]);
            close(pipeFd[1]);
            execQuiet(feeder);
        }
        close(feedFd[1]);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFd[1], STDOUT_FILENO);
        close(pipeFd[0]);
        if (feedFd[0] >= 0) {
            dup2(feedFd[0], STDIN_FILENO);
            close(feedFd[0]);
        }
        execQuiet(argv);
    }
    if (feedFd[0] >= 0) {
        close(feedFd[0]);
    }
    close(pipeFd[1]);
    QByteArray out;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(pipeFd[0], buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<int>(n));
    }
    close(pipeFd[0]);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    if (feederPid > 0) {
        kill(feederPid, SIGTERM);
        waitpid(feederPid, nullptr, 0);
    }
    usage.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec)
        + static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    usage.maxRssKiB = ru.ru_maxrss;
    usage.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usage.output = QString::fromLocal8Bit(out);
    return usage;
}

int countFrames(const QString &file)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                 QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                 QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_frames"),
                 QStringLiteral("-of"), QStringLiteral("csv=p=0"), file});
    probe.waitForFinished(120000);
    return probe.readAllStandardOutput().trimmed().toInt();
}

// Joins the initialization segment and every media segment into one file.
QString joinSegments(const QString &folder)
{
    const QString video = folder + QStringLiteral("/video");
    QDir dir(video);
    QStringList media = dir.entryList({QStringLiteral("*.m4s")}, QDir::Files);
    std::sort(media.begin(), media.end(), [](const QString &a, const QString &b) {
        return a.mid(12).chopped(4).toInt() < b.mid(12).chopped(4).toInt();
    });
    const QString joined = folder + QStringLiteral("-joined.mp4");
    QFile out(joined);
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QStringList parts{video + QLatin1Char('/') + QFileInfo(folder).fileName()
                      + QStringLiteral(".mp4")};
    for (const QString &m : media) {
        parts << video + QLatin1Char('/') + m;
    }
    for (const QString &p : parts) {
        QFile in(p);
        in.open(QIODevice::ReadOnly);
        out.write(in.readAll());
    }
    return joined;
}

// Runs the main queue's tasks without spinning a core.
void pump()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QThread::msleep(5);
}

// Child: records the top-left width x height of the screen at `fps` for the given seconds,
// prints its own figures.
long rssKiB();

int recordChild(const QString &folder, int seconds, int width = 1920, int height = 1080,
                int fps = kFps, bool prepare = true)
{
    ContentVideoSettings video;
    video.rect = QRectF(0, 0, width, height);
    video.framesPerSecond = fps;
    video.maxWidth = width;
    video.maxHeight = height;
    std::atomic<bool> done{false};
    // The recording bar is up: the writer and the capture are made while the user chooses.
    const long rssBefore = rssKiB();
    const auto prepared
        = prepare ? ScreenStreamCaptureRecorder::prepare(video, ContentAudioSettings{}) : nullptr;
    QThread::msleep(500);
    // What the parts made beforehand hold while the user still chooses.
    const long held = rssKiB() - rssBefore;
    // The click on Record.
    auto recorder = ScreenStreamCaptureRecorder::create(folder + QStringLiteral(".mp4"), video,
                                                        ContentAudioSettings{}, {}, {}, prepared);
    recorder->onFinish = [&](Screencast::FinishResponse, const QString &,
                             const std::optional<RecorderError> &) { done = true; };
    recorder->onError = [&](const RecorderError &) { done = true; };
    recorder->start();
    // The take runs from its first frame for the given seconds.
    while (recorder->firstSampleTime() == 0) {
        pump();
    }
    const int64_t until = recorder->firstSampleTime() + static_cast<int64_t>(seconds) * 1000000000LL
        - 1000000000LL / (2 * fps);
    while (qv::monotonicNanos() < until) {
        pump();
    }
    recorder->stop(Screencast::FinishResponse::save);
    while (!done) {
        pump();
    }
    std::printf("written=%lld notready=%lld handoff=%.1f start=%lld held=%ld\n",
                static_cast<long long>(recorder->framesWritten()),
                static_cast<long long>(recorder->framesNotReady()), recorder->maxSegmentHandOffMs(),
                static_cast<long long>(recorder->startRequestedAt()), held);
    return 0;
}

// One of the program's windows that recordings leave out, shown above the scene.
class OwnWindow : public QWidget
{
public:
    OwnWindow(const QString &title, const QRect &frame)
    {
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                       | Qt::X11BypassWindowManagerHint);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setWindowTitle(title);
        setGeometry(frame);
        setStyleSheet(QStringLiteral("background: #303030;"));
        show();
    }
};

struct GrabCost
{
    double meanMs = 0;
    double p95Ms = 0;
    size_t frames = 0;
};

// Captures the whole screen for a few seconds and reports how long each frame's grab took.
GrabCost measureGrab(const QStringList &leaveOut)
{
    qv::CaptureSource::Configuration config;
    config.rect = QRect(0, 0, 1920, 1080);
    config.framesPerSecond = kFps;
    config.showCursor = false;
    config.leaveOut = leaveOut;
    std::mutex mutex;
    std::vector<int64_t> costs;
    auto source = qv::createX11CaptureSource(config);
    QString why;
    if (!source->start(
            [&](const qv::CapturedFramePtr &frame) {
                if (frame->status == qv::CapturedFrame::Status::complete) {
                    std::lock_guard lock(mutex);
                    costs.push_back(frame->grabNanos);
                }
            },
            {}, &why)) {
        std::fprintf(stderr, "grab: %s\n", qPrintable(why));
        return {};
    }
    const int64_t until = qv::monotonicNanos() + 6000000000LL;
    while (qv::monotonicNanos() < until) {
        pump();
    }
    source->stop();
    GrabCost cost;
    // The first second settles (the first look at the windows, their first pictures).
    std::vector<int64_t> steady(costs.begin() + std::min<size_t>(costs.size(), kFps), costs.end());
    if (steady.empty()) {
        return cost;
    }
    cost.frames = steady.size();
    double sum = 0;
    for (const int64_t c : steady) {
        sum += static_cast<double>(c);
    }
    cost.meanMs = sum / static_cast<double>(steady.size()) / 1e6;
    std::sort(steady.begin(), steady.end());
    cost.p95Ms = static_cast<double>(steady[steady.size() * 95 / 100]) / 1e6;
    return cost;
}

// The grab's cost with nothing to leave out beside its cost with the control bar and the
// speaker notes left out of the picture, over the busy scene.
void compareGrabs()
{
    const QStringList titles{QStringLiteral("com.quorvella.ScreenRecorder.Controls"),
                             QStringLiteral("com.quorvella.ScreenRecorder.SpeakerNotes")};
    OwnWindow bar(titles[0], QRect(640, 980, 640, 64));
    OwnWindow notes(titles[1], QRect(1500, 300, 365, 325));
    for (int i = 0; i < 100; ++i) {
        pump();
    }
    const GrabCost plain = measureGrab({});
    const GrabCost composed = measureGrab(titles);
    const double budget = 1000.0 / kFps;
    std::printf("[left-out windows] grab of 1920x1080 per frame: plain %.2f ms (p95 %.2f, %zu "
                "frames), bar and notes left out %.2f ms (p95 %.2f, %zu frames), ratio %.2f   "
                "goal <= 2.00 and p95 <= %.1f ms (the frame at %d fps)\n",
                plain.meanMs, plain.p95Ms, plain.frames, composed.meanMs, composed.p95Ms,
                composed.frames, plain.meanMs > 0 ? composed.meanMs / plain.meanMs : 0.0, budget,
                kFps);
    std::fflush(stdout);
}

long rssKiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    statm.open(QIODevice::ReadOnly);
    const QList<QByteArray> f = statm.readAll().split(' ');
    return f.size() > 1 ? f[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// Eight 640x360 BGRA pictures of a gradient with a red block moving across: frames that differ,
// as a screen's do, for the simulated takes.
constexpr int kPictureWidth = 640;
constexpr int kPictureHeight = 360;

std::vector<std::shared_ptr<uint8_t>> movingPictures()
{
    const int w = kPictureWidth;
    const int h = kPictureHeight;
    std::vector<std::shared_ptr<uint8_t>> pictures;
    for (int i = 0; i < 8; ++i) {
        std::shared_ptr<uint8_t> px(new uint8_t[static_cast<size_t>(w) * h * 4],
                                    std::default_delete<uint8_t[]>());
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                uint8_t *p = px.get() + (static_cast<ptrdiff_t>(y) * w + x) * 4;
                const bool block = x >= i * 40 && x < i * 40 + 120 && y >= 100 && y < 220;
                p[0] = static_cast<uint8_t>(block ? 255 : x / 3);
                p[1] = static_cast<uint8_t>(block ? 40 : y / 2);
                p[2] = static_cast<uint8_t>(block ? 40 : (x + y + i * 8) / 4);
                p[3] = 255;
            }
        }
        pictures.push_back(px);
    }
    return pictures;
}

// A source that delivers an hour of 30 fps frames as fast as the writer takes them. A frame the
// writer refused (its queue was full) is offered again, so every one of the hour's frames is
// encoded and muxed; the pictures are smooth and move, so the encoder is not held up by noise.
class HourSource : public qv::CaptureSource
{
public:
    // Frames the recorder has written and refused so far.
    using Progress = std::function<std::pair<int64_t, int64_t>()>;
    explicit HourSource(Progress progress)
        : m_progress(std::move(progress))
    { }
    bool start(FrameHandler frames, ErrorHandler, QString *) override
    {
        m_thread = std::thread([this, frames = std::move(frames)] {
            const int w = kPictureWidth;
            const int h = kPictureHeight;
            const std::vector<std::shared_ptr<uint8_t>> pictures = movingPictures();
            const int64_t start = qv::monotonicNanos();
            for (int64_t i = 0; i < m_total && m_running;) {
                auto frame = std::make_shared<qv::CapturedFrame>();
                frame->ptsNanos = start + i * (1000000000LL / kFps);
                frame->width = w;
                frame->height = h;
                frame->stride = w * 4;
                frame->pixels = pictures[static_cast<size_t>(i % 8)];
                const auto before = m_progress();
                frames(frame);
                auto now = m_progress();
                while (m_running && now == before) {
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                    now = m_progress();
                }
                if (now.first == before.first) {
                    // Refused: the writer's queue was full. The same frame again shortly.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                ++i;
                delivered = i;
                if (i == m_total / 12) {
                    rssEarly = rssKiB();
                }
            }
            rssLate = rssKiB();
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
    ~HourSource() override { stop(); }

    std::atomic<int64_t> delivered{0};
    std::atomic<long> rssEarly{0};
    std::atomic<long> rssLate{0};
    int64_t m_total = 3600LL * kFps;

private:
    Progress m_progress;
    std::atomic<bool> m_running{true};
    std::thread m_thread;
};

int hourChild(const QString &folder)
{
    ContentVideoSettings video;
    video.rect = QRectF(0, 0, 640, 360);
    video.framesPerSecond = kFps;
    ScreenStreamCaptureRecorder::Seams seams;
    HourSource *source = nullptr;
    std::shared_ptr<ScreenStreamCaptureRecorder> recorder;
    std::weak_ptr<ScreenStreamCaptureRecorder> weak;
    seams.makeCaptureSource = [&](const qv::CaptureSource::Configuration &) {
        auto s = std::make_unique<HourSource>([&weak] {
            auto r = weak.lock();
            return r ? std::make_pair(r->framesWritten(), r->framesNotReady())
                     : std::make_pair(int64_t{0}, int64_t{0});
        });
        source = s.get();
        return s;
    };
    // Segments go nowhere: the figure is the recorder's own memory.
    seams.writeSegmentFile = [](const QString &, const QByteArray &, QString *) { return true; };
    seams.segmentDuration = 4;
    std::atomic<bool> done{false};
    recorder = ScreenStreamCaptureRecorder::create(folder + QStringLiteral(".mp4"), video,
                                                   ContentAudioSettings{}, seams);
    weak = recorder;
    recorder->onFinish = [&](Screencast::FinishResponse, const QString &,
                             const std::optional<RecorderError> &) { done = true; };
    recorder->start();
    while (source->delivered < source->m_total || source->rssLate == 0) {
        pump();
    }
    // Read before the stop: the recorder releases its source when it finishes.
    const long early = source->rssEarly.load();
    const long late = source->rssLate.load();
    const long long frames = recorder->framesWritten();
    recorder->stop(Screencast::FinishResponse::discard);
    while (!done) {
        pump();
    }
    std::printf("rssEarly=%ld rssLate=%ld frames=%lld\n", early, late, frames);
    return 0;
}

double field(const QString &text, const QString &name)
{
    for (const QString &part : text.split(QRegularExpression(QStringLiteral("\\s+")))) {
        if (part.startsWith(name + QLatin1Char('='))) {
            return part.mid(name.size() + 1).toDouble();
        }
    }
    return -1;
}

std::vector<std::pair<double, qint64>> videoPackets(const QString &file);
qint64 payload(const std::vector<std::pair<double, qint64>> &packets);
double highestRate(const std::vector<std::pair<double, qint64>> &packets, int fps, int seconds);

// One recorded size and rate, and the peer it is measured against.
struct Case
{
    QSize size{1920, 1080};
    int fps = kFps;
    // ffmpeg's libx264 preset; empty: the recorder's own.
    QString peerPreset;
    // Our CPU over ffmpeg's that the case must not pass.
    double cpuGoal = 1.0;
};

// Capture times (seconds from the first frame) of the video frames in a written file.
std::vector<double> frameTimes(const QString &file)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                 QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                 QStringLiteral("packet=pts_time"), QStringLiteral("-of"),
                 QStringLiteral("csv=p=0"), file});
    probe.waitForFinished(120000);
    std::vector<double> times;
    for (const QByteArray &line : probe.readAllStandardOutput().split('\n')) {
        bool ok = false;
        const double t = line.trimmed().toDouble(&ok);
        if (ok) {
            times.push_back(t);
        }
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        const double first = times.front();
        for (double &t : times) {
            t -= first;
        }
    }
    return times;
}

// Frames of the first two seconds and the longest gap between two frames, in a written file.
struct Timeline
{
    int firstTwoSeconds = 0;
    double longestGapMs = 0;
};

Timeline timeline(const QString &file)
{
    const std::vector<double> times = frameTimes(file);
    Timeline t;
    for (size_t i = 0; i < times.size(); ++i) {
        if (times[i] < 2.0 - 1e-6) {
            ++t.firstTwoSeconds;
        }
        if (i > 0) {
            t.longestGapMs = std::max(t.longestGapMs, (times[i] - times[i - 1]) * 1000);
        }
    }
    return t;
}

// The distinct pictures of a written file: frames that show something other than the frame
// before them. A lossy encoder codes a picture given twice as two slightly different ones, so
// frames are not compared exactly: each is decoded small and in gray, and counts as new when
// the time code at the screen's top left (drawn a hundred times a second, so two grabs a tick
// apart read differently) changed, or when a clear share of the rest of the picture did.
struct Distinct
{
    int frames = 0;
    int distinct = 0;
    // The longest time between two distinct frames (their capture times).
    double longestGapMs = 0;
};

Distinct distinctFrames(const QString &file, QSize screen)
{
    constexpr int kW = 480;
    constexpr int kH = 270;
    constexpr qint64 kBytes = qint64{kW} * kH;
    // Rows of the small picture the time code covers, and its blocks' centres.
    const double sx = static_cast<double>(kW) / screen.width();
    const double sy = static_cast<double>(kH) / screen.height();
    const int codeRows = static_cast<int>(std::ceil(kCodeBlock * sy)) + 1;
    const int codeRow = static_cast<int>(kCodeBlock / 2 * sy);
    const auto code = [&](const uint8_t *gray) {
        uint32_t value = 0;
        for (int bit = 0; bit < kCodeBits; ++bit) {
            const int x = static_cast<int>((bit * kCodeBlock + kCodeBlock / 2) * sx);
            value = (value << 1) | (gray[codeRow * kW + x] > 128 ? 1U : 0U);
        }
        return value;
    };
    QProcess decode;
    decode.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file,
                  QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-vsync"),
                  QStringLiteral("passthrough"), QStringLiteral("-vf"),
                  QStringLiteral("scale=%1:%2:flags=area,format=gray").arg(kW).arg(kH),
                  QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-")});
    const std::vector<double> times = frameTimes(file);
    Distinct d;
    QByteArray pending;
    QByteArray previous;
    double lastDistinctAt = 0;
    const auto take = [&](const QByteArray &frame) {
        const auto *now = reinterpret_cast<const uint8_t *>(frame.constData());
        const double at = d.frames < static_cast<int>(times.size())
            ? times[static_cast<size_t>(d.frames)]
            : static_cast<double>(d.frames);
        ++d.frames;
        bool changed = previous.isEmpty();
        if (!changed) {
            const auto *before = reinterpret_cast<const uint8_t *>(previous.constData());
            changed = code(now) != code(before);
            qint64 differing = 0;
            for (qint64 i = qint64{codeRows} * kW; i < kBytes && !changed; ++i) {
                differing += std::abs(int{now[i]} - int{before[i]}) > 24 ? 1 : 0;
                changed = differing > kBytes / 500;
            }
        }
        if (changed) {
            if (d.distinct > 0) {
                d.longestGapMs = std::max(d.longestGapMs, (at - lastDistinctAt) * 1000);
            }
            ++d.distinct;
            lastDistinctAt = at;
        }
        previous = frame;
    };
    while (decode.waitForReadyRead(120000) || decode.bytesAvailable() > 0) {
        pending += decode.readAllStandardOutput();
        while (pending.size() >= kBytes) {
            take(pending.left(static_cast<int>(kBytes)));
            pending.remove(0, static_cast<int>(kBytes));
        }
        if (decode.state() == QProcess::NotRunning && decode.bytesAvailable() == 0) {
            break;
        }
    }
    decode.waitForFinished(120000);
    // The take's last frame stands until the file's end.
    if (d.distinct > 0 && !times.empty()) {
        d.longestGapMs = std::max(d.longestGapMs, (times.back() - lastDistinctAt) * 1000);
    }
    return d;
}

// Records the case with the recorder and with ffmpeg's x11grab, one after the other on the
// same cores (`cpus`, a taskset list; empty: every core this process may use), and prints both.
void compare(const QString &self, const QString &scratch, const QString &cpus, const Case &c)
{
    const QString preset = ScreenStreamCaptureRecorder::defaultPreset();
    const QString peerPreset = c.peerPreset.isEmpty() ? preset : c.peerPreset;
    const int w = c.size.width();
    const int h = c.size.height();
    QStringList pin;
    if (!cpus.isEmpty()) {
        pin = {QStringLiteral("taskset"), QStringLiteral("-c"), cpus};
    }
    const QString tag = QStringLiteral("%1x%2-%3%4")
                            .arg(w)
                            .arg(h)
                            .arg(c.fps)
                            .arg(cpus.isEmpty() ? QString() : QStringLiteral("-pinned"));
    const QString folder = scratch + QStringLiteral("/ours-") + tag;
    const Usage ours
        = runMeasured(pin
                      + QStringList{self, QStringLiteral("--record"), folder, QString::number(w),
                                    QString::number(h), QString::number(c.fps)});
    const QString ourFile = joinSegments(folder);
    const int ourFrames = countFrames(ourFile);
    const Timeline ourTimes = timeline(ourFile);

    const QString theirsFile = scratch + QStringLiteral("/ffmpeg-") + tag + QStringLiteral(".mp4");
    const QString bitRate = QString::number(qv::Fmp4Writer::averageBitRate(c.fps, w, h));
    const Usage theirs
        = runMeasured(pin
                      + QStringList{QStringLiteral("ffmpeg"),
                                    QStringLiteral("-y"),
                                    QStringLiteral("-f"),
                                    QStringLiteral("x11grab"),
                                    QStringLiteral("-framerate"),
                                    QString::number(c.fps),
                                    QStringLiteral("-video_size"),
                                    QStringLiteral("%1x%2").arg(w).arg(h),
                                    QStringLiteral("-i"),
                                    qEnvironmentVariable("DISPLAY"),
                                    QStringLiteral("-f"),
                                    QStringLiteral("lavfi"),
                                    QStringLiteral("-i"),
                                    QStringLiteral("anullsrc=r=44100:cl=stereo"),
                                    QStringLiteral("-t"),
                                    QString::number(kSeconds),
                                    QStringLiteral("-c:v"),
                                    QStringLiteral("libx264"),
                                    QStringLiteral("-preset"),
                                    peerPreset,
                                    QStringLiteral("-profile:v"),
                                    QStringLiteral("main"),
                                    QStringLiteral("-bf"),
                                    QStringLiteral("0"),
                                    QStringLiteral("-coder"),
                                    QStringLiteral("cavlc"),
                                    QStringLiteral("-g"),
                                    QString::number(2 * c.fps),
                                    QStringLiteral("-b:v"),
                                    bitRate,
                                    QStringLiteral("-pix_fmt"),
                                    QStringLiteral("yuv420p"),
                                    QStringLiteral("-c:a"),
                                    QStringLiteral("aac"),
                                    QStringLiteral("-b:a"),
                                    QStringLiteral("64k"),
                                    QStringLiteral("-movflags"),
                                    QStringLiteral("frag_keyframe+empty_moov+default_base_moof"),
                                    theirsFile});
    const int theirFrames = countFrames(theirsFile);
    const Timeline theirTimes = timeline(theirsFile);

    const QString label = cpus.isEmpty()
        ? QStringLiteral("%1 cores").arg(QThread::idealThreadCount())
        : QStringLiteral("cores %1").arg(cpus);
    const double ourRate = ours.cpuSeconds / kSeconds;
    const double theirRate = theirs.cpuSeconds / kSeconds;
    const int expected = c.fps * kSeconds;
    const double ratio = theirRate > 0 ? ourRate / theirRate : 0.0;
    // A grab that could not be encoded in time is coded again as a copy of the last one, by
    // both programs: the processor time is compared per distinct picture in the file.
    const Distinct ourDistinct = distinctFrames(ourFile, c.size);
    const Distinct theirDistinct = distinctFrames(theirsFile, c.size);
    const double ourPerPicture
        = ourDistinct.distinct > 0 ? ours.cpuSeconds / ourDistinct.distinct * 1000 : 0.0;
    const double theirPerPicture
        = theirDistinct.distinct > 0 ? theirs.cpuSeconds / theirDistinct.distinct * 1000 : 0.0;
    const double pictureRatio = theirPerPicture > 0 ? ourPerPicture / theirPerPicture : 0.0;
    std::printf("[%s] %dx%d @ %d fps, %d s; ours %s, ffmpeg %s\n", qPrintable(label), w, h, c.fps,
                kSeconds, qPrintable(preset), qPrintable(peerPreset));
    std::printf("  CPU ms per distinct frame: ours %.1f, ffmpeg %.1f, ratio %.2f   goal <= %.2f  "
                "%s\n",
                ourPerPicture, theirPerPicture, pictureRatio, c.cpuGoal,
                pictureRatio > 0 && pictureRatio <= c.cpuGoal ? "met" : "MISSED");
    std::printf("  distinct frames (decoded): ours %d of %d, ffmpeg %d of %d; longest gap between "
                "two: ours %.0f ms, ffmpeg %.0f ms\n",
                ourDistinct.distinct, ourDistinct.frames, theirDistinct.distinct,
                theirDistinct.frames, ourDistinct.longestGapMs, theirDistinct.longestGapMs);
    std::printf("  CPU s per recorded s: ours %.3f, ffmpeg %.3f, ratio %.2f\n", ourRate, theirRate,
                ratio);
    std::printf("  frames kept (ffprobe): ours %d, ffmpeg %d   goal %d of %d  %s (ours not ready: "
                "%.0f)\n",
                ourFrames, theirFrames, expected, expected,
                ourFrames >= expected ? "met" : "MISSED",
                field(ours.output, QStringLiteral("notready")));
    std::printf(
        "  first 2 s: ours %d, ffmpeg %d frames, longest gap ours %.0f ms, ffmpeg %.0f ms   "
        "goal %d frames, gap <= %.0f ms  %s\n",
        ourTimes.firstTwoSeconds, theirTimes.firstTwoSeconds, ourTimes.longestGapMs,
        theirTimes.longestGapMs, 2 * c.fps, 1500.0 / c.fps,
        ourTimes.firstTwoSeconds >= 2 * c.fps && ourTimes.longestGapMs <= 1500.0 / c.fps
            ? "met"
            : "MISSED");
    std::printf("  peak memory: ours %.1f MiB, ffmpeg %.1f MiB, ratio %.2f   goal <= 1.00\n",
                ours.maxRssKiB / 1024.0, theirs.maxRssKiB / 1024.0,
                theirs.maxRssKiB > 0 ? static_cast<double>(ours.maxRssKiB) / theirs.maxRssKiB
                                     : 0.0);
    std::printf("  segment closed -> chunk handed on: max %.1f ms   goal <= 100 ms\n",
                field(ours.output, QStringLiteral("handoff")));
    const auto packets = videoPackets(ourFile);
    const double asked = bitRate.toDouble();
    const double highest = highestRate(packets, c.fps, 4) / asked;
    // The take's first frames may spend what the encoder's buffer holds at the start (its
    // first picture coded whole): the highest 4 s once the first second is past shows whether
    // anything but that start stands above the asked rate.
    const auto firstSecond = std::find_if(packets.begin(), packets.end(), [&](const auto &p) {
        return p.first >= packets.front().first + 1.0;
    });
    const double later = highestRate({firstSecond, packets.end()}, c.fps, 4) / asked;
    std::printf("  bit rate: ours %.1f Mbit/s over the take, highest over 4 s %.2f x the asked "
                "%.1f Mbit/s (after the first second %.2f x)   goal <= 1.10  %s\n",
                payload(packets) * 8.0 / kSeconds / 1e6, highest, asked / 1e6, later,
                highest <= 1.1 ? "met" : "MISSED");
    std::fflush(stdout);
}

// Child: the single-file recorder takes ten minutes of 30 fps frames (640x360) as fast as its
// writer encodes them, writing into a real file; its memory after 10 s and after 10 min of
// recording is printed.
int singleFileChild(const QString &path)
{
    struct Source : qv::CaptureSource
    {
        bool start(FrameHandler f, ErrorHandler, QString *) override
        {
            *frames = std::move(f);
            return true;
        }
        void stop() override { }
        std::shared_ptr<FrameHandler> frames = std::make_shared<FrameHandler>();
    };
    std::shared_ptr<Source::FrameHandler> deliver;
    ScreenCaptureRecorder::Seams seams;
    seams.makeCaptureSource = [&](const qv::CaptureSource::Configuration &) {
        auto source = std::make_unique<Source>();
        deliver = source->frames;
        return std::unique_ptr<qv::CaptureSource>(std::move(source));
    };
    // Frames are handed in faster than real time; the loop below keeps the queue short itself.
    seams.videoQueueDepth = 100000;
    ContentVideoSettings video;
    video.rect = QRectF(0, 0, 640, 360);
    video.framesPerSecond = kFps;
    auto recorder = ScreenCaptureRecorder::create(path, video, std::nullopt, seams);
    recorder->start();
    while (recorder->captureState() != ContentRecorder::CaptureState::capturing) {
        pump();
    }
    const int w = kPictureWidth;
    const int h = kPictureHeight;
    const std::vector<std::shared_ptr<uint8_t>> pictures = movingPictures();
    const int64_t total = 600LL * kFps;
    const int64_t start = qv::monotonicNanos();
    long rss10s = 0;
    for (int64_t i = 0; i < total; ++i) {
        auto frame = std::make_shared<qv::CapturedFrame>();
        frame->ptsNanos = start + i * (1000000000LL / kFps);
        frame->width = w;
        frame->height = h;
        frame->stride = w * 4;
        frame->pixels = pictures[static_cast<size_t>(i % 8)];
        (*deliver)(frame);
        // At most a second of frames waits for the encoder.
        while (i - recorder->framesEncoded() > kFps) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (i == 10LL * kFps) {
            rss10s = rssKiB();
        }
    }
    while (recorder->framesEncoded() < total - kFps) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const long rss10min = rssKiB();
    std::printf("rss10s=%ld rss10min=%ld file=%lld\n", rss10s, rss10min,
                static_cast<long long>(QFileInfo(path).size()));
    std::fflush(stdout);
    // The take itself is of no further use.
    _exit(0);
}

// Quality per bit: the recorder's encoder beside plain x264 veryfast on a stored lossless clip of
// a screen (a terminal that scrolls by lines, a document that scrolls smoothly, a dialog dragged
// across, a moving picture in a corner, a clock and a blinking caret). The clip is made at
// start-up by ffmpeg's generators from fixed text, so every run encodes the same pictures.
// Both encoders get the same planes: the recorder its BGRA frames, which it converts itself, and
// x264 the planes that conversion makes of them, which are also the reference of the SSIM.

constexpr int kClipWidth = 1920;
constexpr int kClipHeight = 1080;
constexpr size_t kClipFrameBytes = size_t{kClipWidth} * kClipHeight * 4;

// ffmpeg's input for the clip's planes on its standard input.
QStringList clipPlanesInput()
{
    return {QStringLiteral("-f"),       QStringLiteral("rawvideo"),
            QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
            QStringLiteral("-s"),       QStringLiteral("%1x%2").arg(kClipWidth).arg(kClipHeight),
            QStringLiteral("-r"),       QString::number(kFps),
            QStringLiteral("-i"),       QStringLiteral("-")};
}

// Lines of made-up words, the same on every run.
QByteArray sceneText(int lines, uint32_t seed, bool numbered)
{
    static const char *const words[]
        = {"the",    "quick",   "brown", "fox",   "jumps",   "over",    "lazy",  "dog",     "build",
           "test",   "compile", "link",  "error", "warning", "segment", "frame", "encoder", "muxer",
           "packet", "stream",  "video", "audio", "buffer",  "queue",   "thread"};
    uint32_t state = seed;
    const auto next = [&state] {
        state = state * 1664525U + 1013904223U;
        return state >> 8;
    };
    QByteArray text;
    for (int i = 0; i < lines; ++i) {
        if (numbered) {
            text += '[' + QByteArray::number(i * 37 % 99991).rightJustified(5, '0') + "] ";
        }
        const uint32_t count = 3 + next() % 10;
        for (uint32_t w = 0; w < count; ++w) {
            text += (w > 0 ? " " : "") + QByteArray(words[next() % std::size(words)]);
        }
        text += '\n';
    }
    return text;
}

// The scene as an ffmpeg filter graph over the text files term.txt and doc.txt.
const char *const kSceneGraph
    = "testsrc2=s=640x300:r=30:d=20,format=bgra [vid];\n"
      "color=c=0x2b4f72:s=1920x1080:r=30:d=20,format=bgra,"
      "drawbox=x=0:y=0:w=1920:h=32:c=0x202020:t=fill,"
      "drawtext=font=DejaVu Sans:fontsize=16:fontcolor=white:x=1780:y=8:"
      "text='12\\:%{eif\\:10+floor(t/4)\\:d}' [desk];\n"
      "color=c=0x101010:s=900x960:r=30:d=20,format=bgra,"
      "drawtext=font=DejaVu Sans Mono:fontsize=15:fontcolor=0xd0d0d0:line_spacing=4:"
      "textfile=term.txt:x=8:y=940-19*floor(3*(t-clip(t-12\\,0\\,6))) [term];\n"
      "color=c=0xfafafa:s=900x700:r=30:d=20,format=bgra,"
      "drawbox=x=0:y=0:w=900:h=30:c=0xdddddd:t=fill,"
      "drawtext=font=DejaVu Serif:fontsize=18:fontcolor=0x222222:line_spacing=6:"
      "textfile=doc.txt:x=20:y=40-if(between(t\\,3\\,13)\\,(t-3)*70\\,if(gt(t\\,13)\\,700\\,0)) "
      "[doc];\n"
      "color=c=0xe8e8e8:s=560x380:r=30:d=20,format=bgra,"
      "drawbox=x=0:y=0:w=560:h=28:c=0x3b6ea5:t=fill,"
      "drawtext=font=DejaVu Sans:fontsize=16:fontcolor=white:x=10:y=6:text='Settings',"
      "drawtext=font=DejaVu Sans:fontsize=15:fontcolor=0x202020:x=20:y=50:line_spacing=10:"
      "textfile=doc.txt [dlg];\n"
      "[desk][term] overlay=x=40:y=80 [a];\n"
      "[a][doc] overlay=x=980:y=120 [b];\n"
      "[b][vid] overlay=x=1240:y=740 [c];\n"
      "[c][dlg] overlay="
      "x='if(between(t\\,10\\,14)\\,200+(t-10)*250\\,"
      "if(gt(t\\,14)\\,if(gt(t\\,17)\\,1200-(t-17)*300\\,1200)\\,200))':"
      "y='if(between(t\\,10\\,14)\\,600-(t-10)*60\\,if(gt(t\\,14)\\,360\\,600))',"
      "drawbox=x=980+mod(floor(t*2)\\,2)*4:y=900:w=2:h=20:c=black:t=fill\n";

// Runs a helper program to its end in `folder`; false (and its errors printed) when it failed.
bool runTool(const QString &folder, const QStringList &argv)
{
    QProcess tool;
    tool.setWorkingDirectory(folder);
    tool.start(argv.first(), argv.mid(1));
    if (!tool.waitForFinished(600000) || tool.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(argv.join(QLatin1Char(' '))),
                     tool.readAllStandardError().constData());
        return false;
    }
    return true;
}

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Makes the lossless clip (clip.mov, BGRA) and its planes as the recorder converts them (ref.mkv,
// lossless H.264); the number of distinct frames, 0 when something failed. `converting`: the
// processor time of the conversion of all the frames.
int makeClip(const QString &folder, const QStringList &pin, double *converting)
{
    QFile term(folder + QStringLiteral("/term.txt"));
    QFile doc(folder + QStringLiteral("/doc.txt"));
    QFile graph(folder + QStringLiteral("/scene.txt"));
    if (!term.open(QIODevice::WriteOnly) || !doc.open(QIODevice::WriteOnly)
        || !graph.open(QIODevice::WriteOnly)) {
        return 0;
    }
    term.write(sceneText(150, 7, true));
    doc.write(sceneText(300, 11, false));
    graph.write(kSceneGraph);
    term.close();
    doc.close();
    graph.close();
    if (!runTool(folder,
                 pin
                     + QStringList{QStringLiteral("ffmpeg"), QStringLiteral("-v"),
                                   QStringLiteral("error"), QStringLiteral("-y"),
                                   QStringLiteral("-filter_complex_script"),
                                   QStringLiteral("scene.txt"), QStringLiteral("-t"),
                                   QString::number(kSeconds), QStringLiteral("-c:v"),
                                   QStringLiteral("qtrle"), QStringLiteral("-pix_fmt"),
                                   QStringLiteral("argb"), QStringLiteral("clip.mov")})) {
        return 0;
    }
    QProcess decoder;
    decoder.setWorkingDirectory(folder);
    decoder.start(QStringLiteral("ffmpeg"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                   QStringLiteral("clip.mov"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
                   QStringLiteral("-pix_fmt"), QStringLiteral("bgra"), QStringLiteral("-")});
    QProcess encoder;
    encoder.setWorkingDirectory(folder);
    encoder.start(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")}
                      + clipPlanesInput()
                      + QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                    QStringLiteral("-qp"), QStringLiteral("0"),
                                    QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                                    QStringLiteral("ref.mkv")});
    decoder.waitForStarted();
    encoder.waitForStarted();
    const int w = kClipWidth;
    const int h = kClipHeight;
    QByteArray frame;
    QByteArray previous;
    QByteArray planes(w * h * 3 / 2, Qt::Uninitialized);
    auto *y = reinterpret_cast<uint8_t *>(planes.data());
    int distinct = 0;
    for (;;) {
        while (decoder.bytesAvailable() < qint64(kClipFrameBytes)
               && decoder.state() != QProcess::NotRunning) {
            decoder.waitForReadyRead(1000);
        }
        if (decoder.bytesAvailable() < qint64(kClipFrameBytes)) {
            break;
        }
        frame = decoder.read(qint64(kClipFrameBytes));
        distinct += frame != previous ? 1 : 0;
        const double before = threadSeconds();
        qv::bgraToBt709Planes(reinterpret_cast<const uint8_t *>(frame.constData()), w * 4, y, w,
                              y + w * h, w / 2, y + w * h + w * h / 4, w / 2, w, h);
        *converting += threadSeconds() - before;
        encoder.write(planes);
        while (encoder.bytesToWrite() > 0) {
            encoder.waitForBytesWritten(-1);
        }
        std::swap(previous, frame);
    }
    encoder.closeWriteChannel();
    encoder.waitForFinished(120000);
    decoder.waitForFinished(120000);
    if (encoder.exitCode() != 0 || distinct == 0) {
        std::fprintf(stderr, "the reference planes failed: %s%s\n",
                     decoder.readAllStandardError().constData(),
                     encoder.readAllStandardError().constData());
        return 0;
    }
    return distinct;
}

// Child: the recorder's writer, set up as a screen recording of the clip's size is, encodes the
// BGRA frames of standard input into `path` (the initialization segment and every media
// segment); prints the highest bit rate of a media segment.
int encodeClipChild(const QString &path)
{
    qv::Fmp4WriterSettings s;
    s.width = kClipWidth;
    s.height = kClipHeight;
    s.framesPerSecond = kFps;
    s.averageBitRate = qv::Fmp4Writer::averageBitRate(kFps, kClipWidth, kClipHeight);
    s.keyFrameInterval = 2 * kFps;
    s.segmentDuration = 4;
    s.preset = ScreenStreamCaptureRecorder::defaultPreset();
    s.hasAudio = false;
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return 1;
    }
    double highest = 0;
    qv::Fmp4Writer writer(
        s,
        [&](qv::SegmentType, const QByteArray &bytes,
            const std::optional<qv::SegmentReport> &report) {
            out.write(bytes);
            if (report && !report->tracks.empty() && report->tracks.front().duration > 0) {
                highest = std::max(highest, bytes.size() * 8.0 / report->tracks.front().duration);
            }
        });
    QString why;
    if (!writer.open(&why) || !writer.startWriting(0)) {
        std::fprintf(stderr, "writer: %s\n", qPrintable(why));
        return 1;
    }
    // Frames are read into a few buffers in turn; the writer keeps each until it has converted
    // it, and never sees the same buffer twice in a row (it would take it for a repeat).
    std::vector<std::shared_ptr<uint8_t>> pool;
    for (int i = 0; i < 8; ++i) {
        pool.emplace_back(new uint8_t[kClipFrameBytes], std::default_delete<uint8_t[]>());
    }
    int64_t frames = 0;
    for (;; ++frames) {
        std::shared_ptr<uint8_t> &buffer = pool[static_cast<size_t>(frames) % pool.size()];
        while (buffer.use_count() > 1 || !writer.isReadyForMoreVideo()) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        size_t got = 0;
        while (got < kClipFrameBytes) {
            const ssize_t n = read(STDIN_FILENO, buffer.get() + got, kClipFrameBytes - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        if (got < kClipFrameBytes) {
            break;
        }
        writer.appendVideo(buffer, kClipWidth, kClipHeight, kClipWidth * 4,
                           frames * 1000000000LL / kFps);
    }
    std::atomic<bool> done{false};
    writer.finishWriting(frames * 1000000000LL / kFps, [&] { done = true; });
    while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The encoder's processor time: this process's less that of this thread, which only read
    // the frames.
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    timespec reading{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &reading);
    const double all = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec)
        + static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    std::printf("frames=%lld highest=%.0f encoder=%.3f\n", static_cast<long long>(frames), highest,
                all - static_cast<double>(reading.tv_sec) - reading.tv_nsec / 1e9);
    return writer.status() == qv::Fmp4Writer::Status::completed ? 0 : 1;
}

// Decoding times and sizes of the video packets of a file.
std::vector<std::pair<double, qint64>> videoPackets(const QString &file)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                 QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                 QStringLiteral("packet=dts_time,size"), QStringLiteral("-of"),
                 QStringLiteral("csv=p=0"), file});
    probe.waitForFinished(120000);
    std::vector<std::pair<double, qint64>> packets;
    for (const QByteArray &line : probe.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        bool ok = false;
        const double at = fields.size() >= 2 ? fields[0].toDouble(&ok) : 0;
        if (ok) {
            packets.emplace_back(at, fields[1].toLongLong());
        }
    }
    std::sort(packets.begin(), packets.end());
    return packets;
}

qint64 payload(const std::vector<std::pair<double, qint64>> &packets)
{
    qint64 sum = 0;
    for (const auto &p : packets) {
        sum += p.second;
    }
    return sum;
}

// The highest bit rate over any `seconds` of a file at `fps`, read by decoding times: a frame
// the recorder dropped shortens the stretch, not the clock (counting a fixed number of frames
// would stretch a window over more than `seconds` where frames are missing).
double highestRate(const std::vector<std::pair<double, qint64>> &packets, int fps, int seconds)
{
    // Each frame stands for a frame's time from its decoding time on.
    const double span = seconds - 0.5 / std::max(1, fps);
    qint64 window = 0;
    qint64 highest = 0;
    size_t next = 0;
    for (const auto &first : packets) {
        while (next < packets.size() && packets[next].first < first.first + span) {
            window += packets[next].second;
            ++next;
        }
        highest = std::max(highest, window);
        window -= first.second;
    }
    return highest * 8.0 / seconds;
}

// SSIM in dB of a file's frames against the reference planes, frame by frame.
double ssimDb(const QString &folder, const QString &file)
{
    QProcess ffmpeg;
    ffmpeg.setWorkingDirectory(folder);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-i"), file, QStringLiteral("-i"),
                  QStringLiteral("ref.mkv"), QStringLiteral("-lavfi"),
                  QStringLiteral("[0:v]settb=1/30,setpts=N[a];[1:v]settb=1/30,setpts=N[b];"
                                 "[a][b]ssim"),
                  QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    ffmpeg.waitForFinished(300000);
    const QRegularExpression all(QStringLiteral("All:[0-9.]+ \\(([0-9.]+|inf)\\)"));
    const auto match = all.match(QString::fromUtf8(ffmpeg.readAllStandardError()));
    return match.hasMatch() ? match.captured(1).toDouble() : 0.0;
}

QString loadAverage()
{
    QFile load(QStringLiteral("/proc/loadavg"));
    load.open(QIODevice::ReadOnly);
    return QString::fromLatin1(load.readAll()).section(QLatin1Char(' '), 0, 2);
}

// The recorder's encoder and plain x264 veryfast on the clip, pinned to the same cores; x264's
// bit rate is matched to the recorder's size: its runs go on (four at most) until two lie on
// either side of it, and its SSIM is read at the recorder's size on the line between the nearest
// two that bracket it, never beyond them (a run 1 % off the size is some 0.2 dB off on a screen
// clip, too much beside a goal of 0.5 dB to be read as at the size).
void compareQuality(const QString &self, const QString &scratch, const QString &cpus)
{
    const QStringList pin{QStringLiteral("taskset"), QStringLiteral("-c"), cpus};
    const QString folder = scratch + QStringLiteral("/quality");
    QDir().mkpath(folder);
    double converting = 0;
    const int distinct = makeClip(folder, pin, &converting);
    if (distinct == 0) {
        std::printf("[quality per bit] the clip could not be made\n");
        return;
    }
    const QStringList clipFrames{QStringLiteral("ffmpeg"),
                                 QStringLiteral("-v"),
                                 QStringLiteral("error"),
                                 QStringLiteral("-i"),
                                 folder + QStringLiteral("/clip.mov"),
                                 QStringLiteral("-f"),
                                 QStringLiteral("rawvideo"),
                                 QStringLiteral("-pix_fmt"),
                                 QStringLiteral("bgra"),
                                 QStringLiteral("-")};
    const QString ourFile = folder + QStringLiteral("/ours.mp4");
    const QString startLoad = loadAverage();
    const Usage ours = runMeasured(
        pin + QStringList{self, QStringLiteral("--encode-clip"), ourFile}, clipFrames);
    const auto ourPackets = videoPackets(ourFile);
    const qint64 ourSize = payload(ourPackets);
    const double asked = qv::Fmp4Writer::averageBitRate(kFps, kClipWidth, kClipHeight);
    const QStringList planes{QStringLiteral("ffmpeg"),
                             QStringLiteral("-v"),
                             QStringLiteral("error"),
                             QStringLiteral("-i"),
                             folder + QStringLiteral("/ref.mkv"),
                             QStringLiteral("-f"),
                             QStringLiteral("rawvideo"),
                             QStringLiteral("-")};
    // x264's processor time less that of reading the planes, which costs the recorder nothing
    // either (it reads its frames on another thread, left out above).
    const QStringList reader = QStringList{QStringLiteral("ffmpeg")} + clipPlanesInput()
        + QStringList{QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")};
    const double reading = runMeasured(pin + reader, planes).cpuSeconds;
    struct Peer
    {
        qint64 size = 0;
        double ssim = 0;
        double cpu = 0;
    };
    const auto peer = [&](double rate, int run) {
        const QString file = folder + QStringLiteral("/veryfast-%1.mp4").arg(run);
        const Usage used = runMeasured(
            pin + QStringList{QStringLiteral("ffmpeg"), QStringLiteral("-y")} + clipPlanesInput()
                + QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"),
                              QStringLiteral("-preset"), QStringLiteral("veryfast"),
                              QStringLiteral("-b:v"), QString::number(qRound64(rate)), file},
            planes);
        return Peer{payload(videoPackets(file)), ssimDb(folder, file), used.cpuSeconds - reading};
    };
    // x264 misses the size it is asked for by a few per cent, mostly the same way: each run after
    // the first asks for the rate that would land 3 % past the recorder's size on the side not
    // reached yet, so that the runs bracket it.
    std::vector<Peer> runs;
    std::optional<size_t> at;
    std::optional<size_t> below;
    std::optional<size_t> above;
    double rate = ourSize * 8.0 / kSeconds;
    for (int run = 1; run <= 4 && !at && !(below && above); ++run) {
        runs.push_back(peer(rate, run));
        const Peer &last = runs.back();
        const size_t index = runs.size() - 1;
        if (last.size <= 0) {
            break;
        }
        if (last.size == ourSize) {
            at = index;
        } else if (last.size < ourSize) {
            if (!below || runs[*below].size < last.size) {
                below = index;
            }
        } else if (!above || runs[*above].size > last.size) {
            above = index;
        }
        rate *= double(ourSize) / double(last.size) * (last.size < ourSize ? 1.03 : 0.97);
    }
    const double ourSsim = ssimDb(folder, ourFile);
    // x264's SSIM at the recorder's size: a run at that size, or the line between the two runs
    // that bracket it; without either, the nearest run's (told as such).
    double peerSsim = runs.front().ssim;
    const char *peerReading = "the nearest run's, not bracketed";
    if (at) {
        peerSsim = runs[*at].ssim;
        peerReading = "a run at that size";
    } else if (below && above) {
        const Peer &low = runs[*below];
        const Peer &high = runs[*above];
        peerSsim = low.ssim
            + (high.ssim - low.ssim) * double(ourSize - low.size) / double(high.size - low.size);
        peerReading = "between the runs either side";
    } else {
        qint64 nearest = std::abs(runs.front().size - ourSize);
        for (const Peer &run : runs) {
            if (std::abs(run.size - ourSize) < nearest) {
                nearest = std::abs(run.size - ourSize);
                peerSsim = run.ssim;
            }
        }
    }
    double peerCpu = 0;
    for (const Peer &run : runs) {
        peerCpu += run.cpu / double(runs.size());
    }
    // x264 is given the planes, the recorder converts its frames to them: that conversion (the
    // same call on the same frames, timed when the reference was made) is left out too.
    const double ourCpu = field(ours.output, QStringLiteral("encoder")) - converting;
    const double cpuRatio = peerCpu > 0 ? ourCpu / peerCpu : 0;
    const double highest = highestRate(ourPackets, kFps, 4) / asked;
    const double segments = field(ours.output, QStringLiteral("highest")) / asked;
    std::printf("[quality per bit] %d s lossless %dx%d screen clip at %d fps (%d distinct frames), "
                "cores %s, load %s at the start, %s at the end\n",
                kSeconds, kClipWidth, kClipHeight, kFps, distinct, qPrintable(cpus),
                qPrintable(startLoad), qPrintable(loadAverage()));
    std::printf("  ours (%s, asked %.0f kbit/s): %.2f MB, SSIM %.2f dB, CPU %.2f s\n",
                qPrintable(ScreenStreamCaptureRecorder::defaultPreset()), asked / 1000,
                ourSize / 1e6, ourSsim, ourCpu);
    std::printf("  x264 veryfast:");
    for (size_t i = 0; i < runs.size(); ++i) {
        std::printf("%s %.2f MB, SSIM %.2f dB, CPU %.2f s", i == 0 ? "" : ";", runs[i].size / 1e6,
                    runs[i].ssim, runs[i].cpu);
    }
    std::printf("\n");
    std::printf("  SSIM at equal size (veryfast's %s): ours %.2f dB, veryfast %.2f dB, %+.2f dB   "
                "goal >= -0.50  %s\n",
                peerReading, ourSsim, peerSsim, ourSsim - peerSsim,
                ourSsim - peerSsim >= -0.5 ? "met" : "MISSED");
    std::printf("  CPU (reading the frames and ours' %.2f s of colour conversion left out): ours "
                "%.2f s, veryfast %.2f s, ratio %.2f   goal <= 0.70  %s\n",
                converting, ourCpu, peerCpu, cpuRatio, cpuRatio <= 0.7 ? "met" : "MISSED");
    std::printf("  bit rate over 4 s: highest %.2f x asked (any 4 s), %.2f x (a segment)   goal "
                "<= 1.10  %s\n",
                highest, segments, std::max(highest, segments) <= 1.1 ? "met" : "MISSED");
    std::fflush(stdout);
}

// `count` cores of those this process may run on, so a pinned pass runs beside other work;
// QV_BENCH_CPUS (a taskset list) chooses them instead.
QString someCores(int count)
{
    const QString chosen = qEnvironmentVariable("QV_BENCH_CPUS");
    if (!chosen.isEmpty()) {
        return chosen;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return QStringLiteral("0,1");
    }
    QStringList cores;
    for (int c = 0; c < CPU_SETSIZE && cores.size() < count; ++c) {
        if (CPU_ISSET(c, &set)) {
            cores << QString::number(c);
        }
    }
    return cores.join(QLatin1Char(','));
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList args = [&] {
        QStringList a;
        for (int i = 0; i < argc; ++i) {
            a << QString::fromLocal8Bit(argv[i]);
        }
        return a;
    }();
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::vector<char *> xargs{const_cast<char *>("xvfb-run"), const_cast<char *>("-a"),
                                  const_cast<char *>("-s"),
                                  const_cast<char *>("-screen 0 3840x2160x24 -nolisten tcp")};
        for (int i = 0; i < argc; ++i) {
            xargs.push_back(argv[i]);
        }
        xargs.push_back(nullptr);
        execvp("xvfb-run", xargs.data());
        std::perror("xvfb-run");
        return 1;
    }
    QApplication app(argc, argv);
    if (args.size() > 4 && args[1] == QStringLiteral("--scene")) {
        BusyScene scene(QSize(args[2].toInt(), args[3].toInt()), args[4].toInt());
        return QApplication::exec();
    }
    if (args.size() > 1 && args[1] == QStringLiteral("--timecode")) {
        TimeCode code;
        return QApplication::exec();
    }
    if (args.size() > 5 && args[1] == QStringLiteral("--record")) {
        return recordChild(args[2], args.size() > 6 ? args[6].toInt() : kSeconds, args[3].toInt(),
                           args[4].toInt(), args[5].toInt(),
                           args.size() <= 7 || args[7] != QStringLiteral("cold"));
    }
    if (args.size() > 2 && args[1] == QStringLiteral("--hour")) {
        return hourChild(args[2]);
    }
    if (args.size() > 2 && args[1] == QStringLiteral("--single")) {
        return singleFileChild(args[2]);
    }
    if (args.size() > 2 && args[1] == QStringLiteral("--encode-clip")) {
        return encodeClipChild(args[2]);
    }
    QTemporaryDir scratch;
    if (args.size() > 1 && args[1] == QStringLiteral("--quality")) {
        compareQuality(args[0], scratch.path(), someCores(4));
        return 0;
    }
    // The busy scene over the recorded part of the screen, changing `rate` times a second, and
    // the time code above it, in a process of its own so the scene's drawing does not hold it up.
    std::unique_ptr<QProcess> scene;
    std::unique_ptr<QProcess> timeCode;
    const auto showScene = [&](QSize size, int rate) {
        for (auto *process : {&scene, &timeCode}) {
            if (*process) {
                (*process)->kill();
                (*process)->waitForFinished();
            }
        }
        scene = std::make_unique<QProcess>();
        scene->start(args[0],
                     {QStringLiteral("--scene"), QString::number(size.width()),
                      QString::number(size.height()), QString::number(rate)});
        scene->waitForStarted();
        QThread::sleep(1);
        timeCode = std::make_unique<QProcess>();
        timeCode->start(args[0], {QStringLiteral("--timecode")});
        timeCode->waitForStarted();
        QThread::sleep(1);
    };
    if (args.size() > 1 && args[1] == QStringLiteral("--first")) {
        return qvbench::programTakes();
    }
    const bool onlyHigh = args.size() > 1 && args[1] == QStringLiteral("--high");
    if (!onlyHigh && (args.size() < 2 || args[1] != QStringLiteral("--grab"))) {
        compareQuality(args[0], scratch.path(), someCores(4));
    }
    if (!onlyHigh) {
        showScene(QSize(1920, 1080), 60);
        compareGrabs();
        if (args.size() > 1 && args[1] == QStringLiteral("--grab")) {
            return 0;
        }
        compare(args[0], scratch.path(), QString(), Case{});
        compare(args[0], scratch.path(), someCores(2), Case{});
    }
    // 4K at 30 fps and 1080p at 60 fps on every core given (run on four) against ffmpeg at
    // veryfast: every frame kept, for at most half of ffmpeg's processor time per distinct frame.
    showScene(QSize(1920, 1080), 60);
    compare(args[0], scratch.path(), QString(),
            Case{QSize(1920, 1080), 60, QStringLiteral("veryfast"), 0.5});
    showScene(QSize(3840, 2160), 30);
    compare(args[0], scratch.path(), QString(),
            Case{QSize(3840, 2160), 30, QStringLiteral("veryfast"), 0.5});
    scene->kill();
    scene->waitForFinished();
    timeCode->kill();
    timeCode->waitForFinished();
    if (onlyHigh) {
        return 0;
    }
    qvbench::programTakes();

    const Usage hour = runMeasured(
        {args[0], QStringLiteral("--hour"), scratch.path() + QStringLiteral("/hour")});
    const double early = field(hour.output, QStringLiteral("rssEarly"));
    const double late = field(hour.output, QStringLiteral("rssLate"));
    std::printf(
        "[simulated hour] %0.f frames of 640x360 written: memory after 5 min %.1f MiB, after 60 "
        "min %.1f MiB, growth %+.1f %%   goal <= +5 %%\n",
        field(hour.output, QStringLiteral("frames")), early / 1024, late / 1024,
        early > 0 ? (late - early) / early * 100 : 0.0);

    const Usage single = runMeasured(
        {args[0], QStringLiteral("--single"), scratch.path() + QStringLiteral("/single.mp4")});
    const double at10s = field(single.output, QStringLiteral("rss10s"));
    const double at10min = field(single.output, QStringLiteral("rss10min"));
    std::printf("[single file] 10 min of 640x360 written to %.1f MiB on disk: memory after 10 s "
                "%.1f MiB, after 10 min %.1f MiB, growth %+.1f %%   goal <= +5 %%\n",
                field(single.output, QStringLiteral("file")) / 1048576, at10s / 1024,
                at10min / 1024, at10s > 0 ? (at10min - at10s) / at10s * 100 : 0.0);
    return 0;
}
