// Takes through the real program, measured the way its user sees them. The built `quorvella`,
// signed in against the stand-in web service (in this process, on 127.0.0.1) with a sound server
// of the run's own (its default input a steady tone, module-sine-source), runs on an Xvfb screen of
// 1920x1080 (recording at 60 fps) and then of 3840x2160 (at 30 fps) under a full-screen scene that
// shows the monotonic clock's milliseconds as a time code (tests/support/timecode), repainted every
// 2 ms, logging by when the server drew each code. A take is what a user does: `quorvella
// --capture-screencast`, a click that chooses the whole screen, two seconds of choosing, a click on
// Record on the program's own bar (its time taken as the XTest click is sent), nine seconds, a
// click on Stop; the stream the stand-in received is decoded and every frame's code read back.
// Three takes at each size on a quiet machine and three with `stress-ng --cpu N` on the same cores
// as the program (taskset; four of this process's cores, or QV_BENCH_CPUS). Figures, each beside
// its goal:
//   first frame: the first frame's code minus the click, <= 150 ms; beside it ffmpeg x11grab's
//     first frame after its launch (started as the click would be), and the ratio;
//   pictures repeated at the start (the first frame's code shown again), 0;
//   frame times against codes: each frame's time beside its code's time, both from the first
//     frame after the file's first picture that shows a code (the first picture is shown from
//     the take's beginning, on purpose before its grab), within one frame period;
//   the first picture's lead: how much earlier it is shown than its code on that time line;
//     beside it the lead its grab can have had by the scene's log (both codes may have stood on
//     the screen for a while before their grabs), which is to reach down to at most one frame
//     period (and up to at least minus one: shown after its grab, within a period as any frame);
//   frame times against grabs: the same with the scene's own lateness taken out (from its log, a
//     code stood on the screen from its time until the next code was drawn, and a frame that
//     shows it was grabbed then), each frame's least error against the one offset that fits
//     all, within one frame period; beside it the scene's lateness, and ffmpeg's figure;
//   sound against picture: the first sound sample's time minus the first frame's, within 40 ms;
//   the sound's first sample after the click: where the take's tone begins (the end of a silence
//     at its start, as ffmpeg's silencedetect finds it at -40 dB over 50 ms), on the clock by the
//     first frame's code, no later than the first frame plus one block of sound (1024 samples);
//     beside it the same of ffmpeg with `-f pulse` beside x11grab, after its launch;
//   the file's length against press-to-stop (the Stop click minus the Record click), within one
//     frame period: the length a player plays, from the file's start (its earliest track's) to
//     the latest end of its video and sound tracks; beside it where each of the two ends;
//   memory held while choosing: the program's resident memory at its highest while the area is
//     chosen and the bar shows, over before the command, at 4K at most ffmpeg x11grab's peak from
//     the same run (the take's encoder is made ready while the bar shows: what the take holds
//     anyway, held from before the click);
//   peak memory during the take: the program's highest resident memory from the command to the
//     take's end, at most ffmpeg x11grab's (libx264 veryfast) peak from the same run, and its
//     resident memory 5 s after the take beside before the command, back to it within 10 MiB;
//   pictures in the first second: the distinct time codes of the take's first second, the rate
//     of the rest of the take (within a frame), beside ffmpeg's first second.
// ffmpeg's picture figures are those of x11grab alone; its sound and its peak memory those of a
// second run with its pulse input beside x11grab (see ffmpegRun).
//
//   QV_BENCH_PROGRAM=PATH       the `quorvella` command to measure (default: this build's)
//   QV_BENCH_PROGRAM_LOG=FILE   where the program's own output goes (default: nowhere)
//   QV_BENCH_TAKES=N            takes of each kind (default 3)
//   QV_BENCH_SIZES=WxH,...      only the screens of these sizes (default both)
//   QV_BENCH_LOAD=quiet|busy    only the quiet or only the busy takes
//   QV_BENCH_SHOTS=FOLDER       keeps the screen where a take failed
//   QV_BENCH_FRAMES=FILE        each frame of each take as a line: its time, its code, its drift
//                               and how long the scene may have shown its code (to see where a
//                               time line went wrong)

#include "recording_program.h"

#include "accountstandin.h"
#include "benchsupport.h"
#include "scenelog.h"
#include "standinserver.h"
#include "timecode.h"
#include "uploadstandin.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

// After the Qt headers: Xlib's macros would change them.
#include "benchx11.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

namespace qvbench {

namespace {

namespace tc = qvtest::timecode;
using tc::SceneLog;

constexpr char kToken[] = "recording-bench-token";
constexpr char kNeedle[] = "quorvella";
// Nine seconds: at ten seconds of a take whose input stays silent the program asks whether the
// user is speaking, and holds the take until answered.
constexpr int kTakeMs = 9000;
// A take whose Stop button shows only after those nine seconds (Record held back by a busy
// machine) still records this long after it shows, so that its time line has frames to measure;
// the press-to-stop figure takes the clicks as they were.
constexpr int kShownStopMs = 3000;
constexpr int kChooseMs = 2000;
// How long Record may take to start recording on a busy machine before the take counts as failed.
constexpr int kStartLimitMs = 60000;
constexpr double kFirstGoalMs = 150;
constexpr double kSoundGoalMs = 40;
// One block of sound, as the encoder takes it: 1024 samples at 44.1 kHz.
constexpr double kSoundBlockMs = 1024 * 1000.0 / 44100;

struct Screen
{
    int width;
    int height;
    int fps;
    int quality; // the program's "screencast.quality" that records the screen at its own size
};

// `count` of the cores this process may use, as a taskset list (QV_BENCH_CPUS when set).
QString someCores(int count)
{
    if (qEnvironmentVariableIsSet("QV_BENCH_CPUS"))
        return qEnvironmentVariable("QV_BENCH_CPUS");
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof(set), &set);
    QStringList cores;
    for (int i = CPU_SETSIZE - 1; i >= 0 && cores.size() < count; --i)
        if (CPU_ISSET(i, &set))
            cores.prepend(QString::number(i));
    return cores.join(QLatin1Char(','));
}

// How many cores a taskset list names ("2,4-7" is five).
int coreCount(const QString &list)
{
    int n = 0;
    for (const QString &part : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList ends = part.split(QLatin1Char('-'));
        n += ends.size() == 2 ? std::max(1, ends[1].toInt() - ends[0].toInt() + 1) : 1;
    }
    return std::max(1, n);
}

// The program's resident memory over one take: its peak from the command to the take's end
// (the kernel's high-water mark, set back before the command), and what it holds 5 s after the
// take reached the service, beside what it held before the command. For ffmpeg: its peak.
struct TakeMemory
{
    double beforeMiB = 0;
    double peakMiB = 0;
    double afterMiB = 0;
};

// Sets the process's high-water mark of resident memory back to what it holds now.
void resetPeakMemory(pid_t pid)
{
    QFile refs(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// The take's memory once it is over: the peak since resetPeakMemory, and the resident memory
// after 5 s of rest.
void readTakeMemory(pid_t pid, TakeMemory &m)
{
    m.peakMiB = double(statusKiB("VmHWM:", pid)) / 1024.0;
    usleep(5000000);
    m.afterMiB = double(statusKiB("VmRSS:", pid)) / 1024.0;
}

// The pictures of a take's first second (distinct time codes: a frame that shows its previous
// frame's code is a copy), beside the rate of distinct pictures over the rest of the take.
struct FirstSecond
{
    int pictures = 0;
    double restRate = 0;
};

FirstSecond readFirstSecond(const tc::Recording &r)
{
    FirstSecond f;
    if (r.frames.empty())
        return f;
    const double t0 = r.frames.front().seconds;
    double end = t0;
    int rest = 0;
    std::optional<uint32_t> last;
    for (const tc::Frame &frame : r.frames) {
        end = std::max(end, frame.seconds);
        const bool picture = frame.code && frame.code != last;
        if (frame.code)
            last = frame.code;
        if (!picture)
            continue;
        if (frame.seconds - t0 < 1.0 - 1e-6)
            ++f.pictures;
        else
            ++rest;
    }
    // The last picture is shown until the video's end: the rest's pictures over the time they
    // are shown (not up to the last one's start, which counts one picture more than its time
    // holds).
    end = std::max(end, r.videoEnd);
    f.restRate = end - t0 > 1.5 ? rest / (end - t0 - 1.0) : 0;
    return f;
}

// What one take's stream shows.
struct Take
{
    bool measured = false;
    QString why; // when not measured
    double firstMs = 0; // first frame's code after the click
    int repeatedAtStart = 0;
    // Each frame's time beside its code's time, both from the anchor: the first frame after the
    // file's first picture that shows a new code (its time is its grab's).
    double driftLowMs = 0;
    double driftHighMs = 0;
    // How much earlier the file's first picture is shown than its code on that time line; none
    // when it shows no code or no frame after it does. Beside it, how much earlier than its
    // grab it may have been shown, by the scene's log: from the lead with the anchor's code
    // shown for as long as it may have been before its grab, to the lead with the first one's.
    std::optional<double> leadMs;
    double leadLowMs = 0;
    double leadHighMs = 0;
    // The scene's own lateness: the most a code of the take took to reach the screen, and the
    // longest a frame's code may have stood on the screen before the grab (until the next code
    // was drawn).
    double sceneDrawMs = 0;
    double sceneShownMs = 0;
    int notLogged = 0; // frames whose code the scene's log does not hold
    // Each frame's time against the moment it was grabbed, the scene's lateness taken out: the
    // least error its time has when the grab may have been at any moment its code stood on the
    // screen, against the one offset between the file's times and the clock that fits best.
    double errorLowMs = 0;
    double errorHighMs = 0;
    std::optional<double> soundMs; // first sound sample after the first frame
    // Where the sound (the input's tone) begins, after the click (ffmpeg: after its launch).
    std::optional<double> soundFirstMs;
    // From the file's start (its earliest track's start) to the latest end of its tracks, and
    // to where the video and the sound end.
    double lengthMs = 0;
    double videoEndMs = 0;
    std::optional<double> soundEndMs;
    double pressToStopMs = 0;
    int frames = 0;
    int unread = 0;
    double heldMiB = 0;
    TakeMemory memory;
    FirstSecond firstSecond;
};

// Where QV_BENCH_FRAMES asks each frame's figures to go (none when it is not set).
std::FILE *framesFile()
{
    static std::FILE *const file = qEnvironmentVariableIsSet("QV_BENCH_FRAMES")
        ? std::fopen(qPrintable(qEnvironmentVariable("QV_BENCH_FRAMES")), "a")
        : nullptr;
    return file;
}

// The time line's figures of a take: the drift against the codes from `anchor`, the file's
// first picture's lead, and the error that stays once the scene's lateness (from its log) is
// taken out. `first` is the first frame that shows a code.
void readTimeLine(const tc::Recording &r, const tc::Frame &first, const tc::Frame &anchor,
                  const SceneLog &scene, const QString &what, Take &t)
{
    std::FILE *const dump = framesFile();
    if (dump)
        std::fprintf(dump, "# %s: time (ms), code, frame time - code (ms), code shown for (ms)\n",
                     qPrintable(what));
    struct Span
    {
        double low; // the frame's time minus the latest moment its code stood on the screen
        double high; // the frame's time minus its code's own time
    };
    std::vector<Span> windows;
    t.driftLowMs = 1e9;
    t.driftHighMs = -1e9;
    uint32_t last = *first.code;
    // The file's first picture is shown from the take's beginning: its lead is a figure of its
    // own, and the drift is read over the frames after it.
    const bool leads = &first == &r.frames.front() && &anchor != &first;
    for (const tc::Frame &f : r.frames) {
        if (!f.code) {
            ++t.unread;
            continue;
        }
        const double drift
            = (f.seconds - anchor.seconds) * 1e3 - tc::elapsed(*anchor.code, *f.code);
        if (leads && &f == &first) {
            t.leadMs = -drift;
            t.leadLowMs = *t.leadMs - scene.shownFor(*anchor.code).value_or(0);
            t.leadHighMs = *t.leadMs + scene.shownFor(*first.code).value_or(0);
        } else {
            t.driftLowMs = std::min(t.driftLowMs, drift);
            t.driftHighMs = std::max(t.driftHighMs, drift);
        }
        const std::optional<double> shown = scene.shownFor(*f.code);
        t.notLogged += shown ? 0 : 1;
        t.sceneShownMs = std::max(t.sceneShownMs, shown.value_or(0));
        windows.push_back({drift - shown.value_or(0), drift});
        if (dump)
            std::fprintf(dump, "%.1f %u %.1f %s\n", f.seconds * 1e3, *f.code, drift,
                         shown ? qPrintable(QString::number(*shown, 'f', 1)) : "?");
        if (tc::elapsed(last, *f.code) > 0)
            last = *f.code;
    }
    t.sceneDrawMs = scene.latestDraw(*first.code, last);
    // The offset that fits best: the middle between the latest start and the earliest end of
    // the frames' windows (any point between them when they overlap, where every error is 0).
    double latestLow = -1e9;
    double earliestHigh = 1e9;
    for (const Span &w : windows) {
        latestLow = std::max(latestLow, w.low);
        earliestHigh = std::min(earliestHigh, w.high);
    }
    const double offset = (latestLow + earliestHigh) / 2;
    t.errorLowMs = 0;
    t.errorHighMs = 0;
    for (const Span &w : windows) {
        const double error = std::clamp(0.0, w.low - offset, w.high - offset);
        t.errorLowMs = std::min(t.errorLowMs, error);
        t.errorHighMs = std::max(t.errorHighMs, error);
    }
}

// The figures of a decoded take whose Record click (or launch) was at `start`.
Take readTake(const tc::Recording &r, uint32_t start, const SceneLog &scene, const QString &what)
{
    Take t;
    if (!r.error.empty()) {
        t.why = QString::fromStdString(r.error);
        return t;
    }
    const auto first = std::find_if(r.frames.begin(), r.frames.end(),
                                    [](const tc::Frame &f) { return f.code.has_value(); });
    if (first == r.frames.end()) {
        t.why = QStringLiteral("no frame shows the time code");
        return t;
    }
    t.measured = true;
    t.frames = static_cast<int>(r.frames.size());
    const double t0 = r.frames.front().seconds;
    // The drift's anchor: the first frame after the file's first picture that shows a code
    // other than the first picture's (a copy of it stands at a later tick, not at a grab); the
    // first frame with a code when the first picture shows none.
    const auto anchor = first != r.frames.begin()
        ? first
        : std::find_if(first + 1, r.frames.end(), [&](const tc::Frame &f) {
              return f.code.has_value() && f.code != first->code;
          });
    // A first frame without a code is dated by the first one that has one.
    t.firstMs = tc::elapsed(start, *first->code) - (first->seconds - t0) * 1e3;
    for (auto f = r.frames.begin(); f != r.frames.end() && f->code == r.frames.front().code; ++f)
        t.repeatedAtStart += f == r.frames.begin() ? 0 : 1;
    readTimeLine(r, *first, anchor != r.frames.end() ? *anchor : *first, scene, what, t);
    if (r.audioStart)
        t.soundMs = (*r.audioStart - t0) * 1e3;
    // What a player plays: from the earliest track's start to the latest track's end.
    const double fileStart = std::min(t0, r.audioStart.value_or(t0));
    t.videoEndMs = (r.videoEnd - fileStart) * 1e3;
    if (r.audioStart)
        t.soundEndMs = (r.audioEnd - fileStart) * 1e3;
    t.lengthMs = std::max(t.videoEndMs, t.soundEndMs.value_or(0));
    return t;
}

// Where the sound of `file` begins on its time line, in seconds, as ffmpeg's silencedetect finds
// it: the end of a silence at its start, or its first sample when it starts with sound. None
// without sound, or when it is silent to its end.
std::optional<double> soundBegins(const QString &file, const tc::Recording &r)
{
    if (!r.audioStart)
        return std::nullopt;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-i"),
                  file, QStringLiteral("-vn"), QStringLiteral("-af"),
                  QStringLiteral("silencedetect=n=-40dB:d=0.05"), QStringLiteral("-f"),
                  QStringLiteral("null"), QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(120000)) {
        ffmpeg.kill();
        ffmpeg.waitForFinished();
        return std::nullopt;
    }
    const QString log = QString::fromUtf8(ffmpeg.readAllStandardError());
    static const QRegularExpression silenceStart(QStringLiteral("silence_start: (-?[0-9.]+)"));
    static const QRegularExpression silenceEnd(QStringLiteral("silence_end: (-?[0-9.]+)"));
    const auto from = silenceStart.match(log);
    // A silence that starts later than the sound's first block: the sound begins with it.
    if (!from.hasMatch() || from.captured(1).toDouble() > *r.audioStart + kSoundBlockMs / 1e3)
        return *r.audioStart;
    const auto to = silenceEnd.match(log, from.capturedEnd());
    if (!to.hasMatch())
        return std::nullopt;
    return to.captured(1).toDouble();
}

// The take's sound's first sample on the clock, after `t`'s start (the click, or ffmpeg's
// launch): the file's times against the clock by its first frame's.
void readSoundStart(const QString &file, const tc::Recording &r, Take &t)
{
    if (!t.measured || r.frames.empty())
        return;
    if (const auto begins = soundBegins(file, r))
        t.soundFirstMs = t.firstMs + (*begins - r.frames.front().seconds) * 1e3;
}

// The screen's own X server, for one size.
class XServer
{
public:
    explicit XServer(const Screen &s)
    {
        for (int n = 90; n < 140 && m_name.isEmpty(); ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            m_process.start(QStringLiteral("Xvfb"),
                            {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"),
                             QStringLiteral("0"),
                             QStringLiteral("%1x%2x24").arg(s.width).arg(s.height),
                             QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
            if (m_process.waitForStarted(5000)
                && waitFor([&] { return QFile::exists(socket); }, 10000)) {
                m_name = QStringLiteral(":%1").arg(n);
            } else {
                m_process.kill();
                m_process.waitForFinished();
            }
        }
    }
    ~XServer()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    QString name() const { return m_name; }

private:
    QProcess m_process;
    QString m_name;
};

struct Row
{
    QString what;
    std::vector<Take> ours;
    std::vector<Take> ffmpeg;
};

class Bench
{
public:
    Bench(QString home, QString program, qvstandin::StandinServer &server,
          qvstandin::UploadStandin &uploads)
        : m_home(std::move(home))
        , m_program(std::move(program))
        , m_server(server)
        , m_uploads(uploads)
        , m_cpus(someCores(4))
        , m_scene(QString(m_home + QStringLiteral("/scene.log")).toStdString())
    { }

    // The takes at one screen size, quiet and busy; false when the program did not come up.
    bool run(const Screen &s, std::vector<Row> &rows)
    {
        XServer x(s);
        if (x.name().isEmpty()) {
            std::fprintf(stderr, "no Xvfb could start\n");
            return false;
        }
        qputenv("DISPLAY", x.name().toLocal8Bit());
        m_d = XOpenDisplay(nullptr);
        if (!m_d)
            return false;
        XSetErrorHandler(ignoreErrors);
        m_screen = s;
        m_input.emplace(m_d);
        // The scene logs by when each of its codes was on the screen.
        QProcess scene;
        const QString sceneLog = QString::fromStdString(m_scene.path());
        QFile::remove(sceneLog);
        scene.start(QStringLiteral(QV_TIMECODE_SCENE), {QStringLiteral("--log"), sceneLog});
        const bool shown = scene.waitForReadyRead(20000);
        const pid_t program = shown ? startProgram(s) : -1;
        bool ok = program > 0;
        for (const bool busy : {false, true}) {
            if (!ok)
                break;
            if (qEnvironmentVariableIsSet("QV_BENCH_LOAD")
                && qEnvironmentVariable("QV_BENCH_LOAD") != QLatin1String(busy ? "busy" : "quiet"))
                continue;
            Row row;
            row.what = QStringLiteral("%1x%2 @ %3 fps, %4")
                           .arg(s.width)
                           .arg(s.height)
                           .arg(s.fps)
                           .arg(busy ? QStringLiteral("busy (stress-ng --cpu on %1)").arg(m_cpus)
                                     : QStringLiteral("quiet"));
            m_what = row.what;
            const int takes = qEnvironmentVariableIsSet("QV_BENCH_TAKES")
                ? std::max(1, qEnvironmentVariableIntValue("QV_BENCH_TAKES"))
                : 3;
            for (int i = 0; i < takes && alive(program); ++i) {
                const pid_t load = busy ? startLoad() : -1;
                row.ours.push_back(take(program, i));
                row.ffmpeg.push_back(ffmpegTake(i));
                stop(load);
                printTake(row.what, i, row.ours.back(), row.ffmpeg.back());
            }
            rows.push_back(row);
        }
        stop(program);
        scene.kill();
        scene.waitForFinished();
        m_input.reset();
        XCloseDisplay(m_d);
        m_d = nullptr;
        return ok;
    }

private:
    bool alive(pid_t pid) const { return kill(pid, 0) == 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

    pid_t startLoad() const
    {
        return spawn({QStringLiteral("taskset"), QStringLiteral("-c"), m_cpus,
                      QStringLiteral("stress-ng"), QStringLiteral("--quiet"),
                      QStringLiteral("--cpu"), QString::number(coreCount(m_cpus))});
    }

    // The program, started as at login and pinned to the measured cores, once it is signed in
    // and quiet.
    pid_t startProgram(const Screen &s)
    {
        QFile settings(m_home + QStringLiteral("/.config/Quorvella/settings.json"));
        settings.open(QIODevice::WriteOnly);
        // Each value with its type ("b" a truth value, "i" a number, "s" a text); no microphone
        // chosen: the sound server's default input.
        settings.write(
            QStringLiteral(R"({"defaultscleaned": {"b": true}, "supressdialog": {"b": true},
            "firstlaunch": {"b": false}, "screenshotcapturesound": {"b": false},
            "primaryaction": {"i": "1"}, "openafterupload": {"b": false},
            "screencast.recordingcountdown": {"b": false}, "screencast.video": {"s": ""},
            "videoframerate": {"i": "%1"}, "screencast.quality": {"i": "%2"}})")
                .arg(s.fps)
                .arg(s.quality)
                .toUtf8());
        settings.close();
        QFile::remove(m_home + QStringLiteral("/run/quorvella-instance"));
        const qsizetype asked = m_server.requests(QStringLiteral("/api/v3/user/details")).size();
        const QString log = qEnvironmentVariableIsSet("QV_BENCH_PROGRAM_LOG")
            ? qEnvironmentVariable("QV_BENCH_PROGRAM_LOG")
            : QStringLiteral("/dev/null");
        const pid_t pid
            = spawn({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                     QStringLiteral("exec taskset -c \"$2\" \"$0\" --hide-window >>\"$1\" 2>&1"),
                     m_program, log, m_cpus},
                    {QStringLiteral("QUORVELLA_AT_LOGIN=1")});
        const bool started
            = pid > 0
            && waitFor(
                  [&] {
                      return QFile::exists(m_home + QStringLiteral("/run/quorvella-instance"))
                          && m_server.requests(QStringLiteral("/api/v3/user/details")).size()
                          > asked;
                  },
                  90000);
        if (!started) {
            std::fprintf(stderr, "the program did not start and sign in (%s)\n",
                         qPrintable(m_program));
            stop(pid);
            return -1;
        }
        waitQuiet(pid, 60000);
        return pid;
    }

    Take failed(const char *why)
    {
        Take t;
        t.why = QString::fromLatin1(why);
        keepScreen(m_d, "failed");
        // Whatever the take left up goes.
        for (int i = 0; i < 3; ++i) {
            const Spot stopSpot = barButton(m_d, kNeedle, stopRed);
            if (stopSpot.found)
                m_input->click(stopSpot.x, stopSpot.y);
            m_input->key(XK_Escape);
            usleep(1000000);
        }
        return t;
    }

    // A click whose press and release leave together; the time code's clock as they left.
    uint32_t timedClick(int x, int y)
    {
        m_input->move(x, y);
        usleep(100000);
        const uint32_t at = tc::now();
        m_input->clickHere();
        return at;
    }

    // One take through the program's own bar; its stream read back from the stand-in. The bar's
    // buttons are looked for on the bar alone: a look at the whole of a large screen takes long
    // on a busy machine, and keeps the display server from the scene and the program meanwhile.
    Take take(pid_t program, int n)
    {
        waitQuiet(program, 20000);
        const qint64 before = statusKiB("VmRSS:", program);
        const qsizetype streams = m_uploads.streamCodes().size();
        resetPeakMemory(program);
        if (!handOver(m_program, {QStringLiteral("--capture-screencast")}))
            return failed("the screencast command failed");
        if (!waitFor([&] { return fullScreenWindow(m_d, kNeedle) != 0; }, 30000))
            return failed("the recording overlay did not come up");
        usleep(300000);
        // A click without a drag chooses the whole screen (below the scene's bands).
        m_input->click(m_screen.width / 8, m_screen.height * 7 / 8);
        const Spot record = settledBarButton(m_d, kNeedle, recordBlue, 30000);
        if (!record.found)
            return failed("the recording bar's record button did not show");
        // The user looks at the bar for a moment; the program's memory meanwhile.
        qint64 highest = statusKiB("VmRSS:", program);
        const double chose = nowMs();
        while (nowMs() - chose < kChooseMs) {
            highest = std::max(highest, statusKiB("VmRSS:", program));
            usleep(50000);
        }
        const uint32_t pressed = timedClick(record.x, record.y);
        bool answered = false;
        const bool recording = waitFor(
            [&] {
                if (barButton(m_d, kNeedle, stopRed).found)
                    return true;
                // Where the program asks first (a muted microphone), its default answer.
                if (const Window question = answered ? 0 : windowAtLeast(m_d, kNeedle, 150, 100)) {
                    m_input->focus(question);
                    m_input->key(XK_Return);
                    answered = true;
                }
                return false;
            },
            kStartLimitMs);
        if (!recording)
            return failed("the recording did not start");
        const int shown = tc::elapsed(pressed, tc::now());
        const int takeMs = shown < kTakeMs - 400 ? kTakeMs : shown + kShownStopMs;
        while (tc::elapsed(pressed, tc::now()) < takeMs - 400)
            usleep(20000);
        const Spot stopSpot = settledBarButton(m_d, kNeedle, stopRed, 10000);
        if (!stopSpot.found)
            return failed("the stop button did not settle");
        while (tc::elapsed(pressed, tc::now()) < takeMs - 100)
            usleep(2000);
        const uint32_t stopped = timedClick(stopSpot.x, stopSpot.y);
        m_input->move(m_screen.width / 8, m_screen.height * 7 / 8);
        QString code;
        if (!waitFor(
                [&] {
                    const QStringList codes = m_uploads.streamCodes();
                    if (codes.size() <= streams)
                        return false;
                    code = codes.constLast();
                    return m_uploads.streamCompletions(code) >= 1;
                },
                120000))
            return failed("the take did not complete on the stand-in");
        waitFor([&] { return !barButton(m_d, kNeedle, stopRed).found; }, 20000);
        TakeMemory memory{double(before) / 1024.0};
        readTakeMemory(program, memory);
        const QString file = m_home
            + QStringLiteral("/take-%1x%2-%3.mp4").arg(m_screen.width).arg(m_screen.height).arg(n);
        QFile joined(file);
        joined.open(QIODevice::WriteOnly);
        for (const QByteArray &segment : m_uploads.storedSegments(code))
            joined.write(segment);
        joined.close();
        m_scene.read(pressed);
        const tc::Recording stream = tc::readRecording(file.toStdString());
        Take t = readTake(stream, pressed, m_scene,
                          QStringLiteral("%1, take %2").arg(m_what).arg(n + 1));
        t.memory = memory;
        t.firstSecond = readFirstSecond(stream);
        readSoundStart(file, stream, t);
        t.pressToStopMs = tc::elapsed(pressed, stopped);
        t.heldMiB = double(highest - before) / 1024.0;
        QFile::remove(file);
        return t;
    }

    // ffmpeg launched as the Record click would be, recording into `file`: x11grab alone, or with
    // the sound server's default input beside it. Gives its resident peak.
    double ffmpegRun(const QString &file, bool sound)
    {
        QStringList line
            = {QStringLiteral("taskset"), QStringLiteral("-c"), m_cpus,
               QStringLiteral("ffmpeg"),  QStringLiteral("-v"), QStringLiteral("quiet"),
               QStringLiteral("-y")};
        line << QStringLiteral("-f") << QStringLiteral("x11grab") << QStringLiteral("-framerate")
             << QString::number(m_screen.fps) << QStringLiteral("-video_size")
             << QStringLiteral("%1x%2").arg(m_screen.width).arg(m_screen.height)
             << QStringLiteral("-i") << qEnvironmentVariable("DISPLAY");
        // The same input as the program's, the sound server's default. ffmpeg opens its inputs
        // one after the other and reads none until all are open: the pulse input takes about
        // 2 s to open, and x11grab grabs nothing after its first frame meanwhile, then grabs
        // back to back to catch up. (Opened first, it starts each input's time line at its own
        // first packet and the sound then reads as beginning with the first frame, 2 s late.)
        if (sound)
            line << QStringLiteral("-f") << QStringLiteral("pulse") << QStringLiteral("-i")
                 << QStringLiteral("default");
        // Each frame keeps its grab's time (no frames made up or dropped to a constant rate), as
        // the program's do.
        line << QStringLiteral("-fps_mode") << QStringLiteral("passthrough") << QStringLiteral("-t")
             << QStringLiteral("3") << QStringLiteral("-c:v") << QStringLiteral("libx264")
             << QStringLiteral("-preset") << QStringLiteral("veryfast")
             << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
        if (sound)
            line << QStringLiteral("-c:a") << QStringLiteral("aac");
        line << file;
        const pid_t pid = spawn(line);
        int status = 0;
        rusage usage{};
        if (pid > 0)
            wait4(pid, &status, 0, &usage);
        return double(usage.ru_maxrss) / 1024.0;
    }

    // ffmpeg's figures from the same run, each launched as the Record click would be. The
    // pictures (first frame after the launch, frame times, first second) are x11grab's alone:
    // beside the pulse input its first second holds one picture, the command's start and not
    // the grab's rate (see ffmpegRun). The sound's first sample and the peak memory (the same
    // work as the program's take: picture and sound) come from the run with both.
    Take ffmpegTake(int n)
    {
        const QString file = m_home + QStringLiteral("/ffmpeg-%1.mp4").arg(n);
        const QString what = QStringLiteral("%1, ffmpeg %2").arg(m_what).arg(n + 1);
        uint32_t launched = tc::now();
        ffmpegRun(file, false);
        m_scene.read(launched);
        const tc::Recording pictures = tc::readRecording(file.toStdString());
        Take t = readTake(pictures, launched, m_scene, what);
        t.firstSecond = readFirstSecond(pictures);
        QFile::remove(file);
        launched = tc::now();
        t.memory.peakMiB = ffmpegRun(file, true);
        m_scene.read(launched);
        const tc::Recording both = tc::readRecording(file.toStdString());
        Take withSound
            = readTake(both, launched, m_scene, what + QStringLiteral(" with its pulse input"));
        readSoundStart(file, both, withSound);
        t.soundFirstMs = withSound.soundFirstMs;
        QFile::remove(file);
        return t;
    }

    void printTake(const QString &what, int n, const Take &t, const Take &peer) const
    {
        if (!t.measured) {
            std::printf("  %s, take %d: not measured (%s)\n", qPrintable(what), n + 1,
                        qPrintable(t.why));
        } else {
            std::printf(
                "  %s, take %d: first frame %+.0f ms after the click, %d repeated at the "
                "start, first picture shown %s ms before its code (%s before its grab), "
                "frame time - code "
                "%+.0f..%+.0f ms (the scene's codes drawn up to %.0f ms late, a code "
                "shown up to %.0f ms, %d codes not in its log; frame time - grab without "
                "the scene's lateness %+.0f..%+.0f ms), sound %s ms from the picture, "
                "file %.0f ms (picture to %.0f, sound to %s) for %.0f ms press to stop, "
                "%d frames (%d without a code), held while choosing %.0f MiB; ffmpeg "
                "x11grab %s ms after its launch, frame time - grab %s ms\n",
                qPrintable(what), n + 1, t.firstMs, t.repeatedAtStart,
                t.leadMs ? qPrintable(QString::number(*t.leadMs, 'f', 0)) : "?",
                t.leadMs ? qPrintable(QStringLiteral("%1..%2").arg(
                    QString::number(t.leadLowMs, 'f', 0), QString::number(t.leadHighMs, 'f', 0)))
                         : "?",
                t.driftLowMs, t.driftHighMs, t.sceneDrawMs, t.sceneShownMs, t.notLogged,
                t.errorLowMs, t.errorHighMs,
                t.soundMs ? qPrintable(QString::number(*t.soundMs, 'f', 0)) : "(none)", t.lengthMs,
                t.videoEndMs,
                t.soundEndMs ? qPrintable(QString::number(*t.soundEndMs, 'f', 0)) : "(none)",
                t.pressToStopMs, t.frames, t.unread, t.heldMiB,
                peer.measured ? qPrintable(QString::number(peer.firstMs, 'f', 0)) : "?",
                peer.measured ? qPrintable(
                    QStringLiteral("%1..%2").arg(QString::number(peer.errorLowMs, 'f', 0),
                                                 QString::number(peer.errorHighMs, 'f', 0)))
                              : "?");
            std::printf("  %s, take %d: the sound begins %s ms after the click; ffmpeg's %s ms "
                        "after its launch\n",
                        qPrintable(what), n + 1,
                        t.soundFirstMs ? qPrintable(QString::number(*t.soundFirstMs, 'f', 0))
                                       : "(never)",
                        peer.soundFirstMs ? qPrintable(QString::number(*peer.soundFirstMs, 'f', 0))
                                          : "(never)");
        }
        std::fflush(stdout);
    }

    QString m_home;
    QString m_program;
    qvstandin::StandinServer &m_server;
    qvstandin::UploadStandin &m_uploads;
    QString m_cpus;
    SceneLog m_scene;
    QString m_what; // the kind of takes being made
    Display *m_d = nullptr;
    std::optional<Input> m_input;
    Screen m_screen{};
};

QString list(const std::vector<Take> &takes, const std::function<QString(const Take &)> &figure)
{
    QStringList out;
    for (const Take &t : takes)
        out << (t.measured ? figure(t) : QStringLiteral("?"));
    return out.join(QStringLiteral(", "));
}

QString ms(double v)
{
    return QString::number(v, 'f', 0);
}

// The worst of the takes by `figure` (a take not measured is the worst of all).
double worst(const std::vector<Take> &takes, const std::function<double(const Take &)> &figure)
{
    double w = takes.empty() ? 1e9 : 0;
    for (const Take &t : takes)
        w = std::max(w, t.measured ? figure(t) : 1e9);
    return w;
}

void line(const char *what, const QString &figures, const QString &goal, bool met)
{
    std::printf("    %-30s %-58s goal %-14s %s\n", what, qPrintable(figures), qPrintable(goal),
                met ? "met" : "MISSED");
}

// The peak of the takes' resident memory beside ffmpeg's from the same run (goal: at most
// ffmpeg's), and what the program holds 5 s after each take beside what it held before the
// command (goal: back to it, within 10 MiB).
double ffmpegPeakMiB(const Row &row)
{
    std::vector<double> theirs;
    for (const Take &t : row.ffmpeg)
        if (t.measured && t.memory.peakMiB > 0)
            theirs.push_back(t.memory.peakMiB);
    return theirs.empty() ? 0 : *std::max_element(theirs.begin(), theirs.end());
}

void printMemory(const Row &row)
{
    constexpr double kIdleSlackMiB = 10;
    const double peer = ffmpegPeakMiB(row);
    const double ours = worst(row.ours, [](const Take &t) { return t.memory.peakMiB; });
    line("peak memory during the take",
         list(row.ours, [](const Take &t) { return ms(t.memory.peakMiB); })
             + QStringLiteral(" MiB; ffmpeg ")
             + list(row.ffmpeg, [](const Take &t) { return ms(t.memory.peakMiB); })
             + QStringLiteral(", ratio %1").arg(peer > 0 ? ours / peer : 0, 0, 'f', 2),
         QStringLiteral("<= ffmpeg's"), peer > 0 && ours <= peer);
    line("memory 5 s after - before",
         list(row.ours,
              [](const Take &t) {
                  return QStringLiteral("%1/%2").arg(ms(t.memory.afterMiB), ms(t.memory.beforeMiB));
              })
             + QStringLiteral(" MiB"),
         QStringLiteral("<= before +%1").arg(kIdleSlackMiB),
         worst(row.ours, [](const Take &t) { return t.memory.afterMiB - t.memory.beforeMiB; })
             <= kIdleSlackMiB);
}

// The distinct pictures of each take's first second beside the rate the rest of the take kept
// (goal: that rate, within a frame), and ffmpeg's first second from the same run.
void printFirstSecond(const Row &row)
{
    line("pictures in the first second",
         list(row.ours,
              [](const Take &t) {
                  return QStringLiteral("%1 (rest %2/s)")
                      .arg(t.firstSecond.pictures)
                      .arg(t.firstSecond.restRate, 0, 'f', 1);
              })
             + QStringLiteral("; ffmpeg ")
             + list(row.ffmpeg,
                    [](const Take &t) { return QString::number(t.firstSecond.pictures); }),
         QStringLiteral("the rest's rate"),
         worst(row.ours, [](const Take &t) {
             return t.firstSecond.restRate - 1 - t.firstSecond.pictures;
         }) <= 0);
}

void printRow(const Row &row, int fps, bool memoryGoal)
{
    const double period = 1000.0 / fps;
    std::printf("[program takes] %s\n", qPrintable(row.what));
    const double ours = worst(row.ours, [](const Take &t) { return t.firstMs; });
    std::vector<double> a;
    std::vector<double> b;
    for (const Take &t : row.ours)
        if (t.measured)
            a.push_back(t.firstMs);
    for (const Take &t : row.ffmpeg)
        if (t.measured)
            b.push_back(t.firstMs);
    const double ratio = a.empty() || b.empty() || median(b) <= 0 ? 0 : median(a) / median(b);
    line("first frame after the click",
         list(row.ours, [](const Take &t) { return ms(t.firstMs); }) + QStringLiteral(" ms"),
         QStringLiteral("<= %1 ms").arg(kFirstGoalMs), ours <= kFirstGoalMs);
    std::printf("    %-30s %s ms (after its launch); ours / ffmpeg (medians) %.2f\n",
                "  ffmpeg x11grab, first frame",
                qPrintable(list(row.ffmpeg, [](const Take &t) { return ms(t.firstMs); })), ratio);
    line("pictures repeated at the start",
         list(row.ours, [](const Take &t) { return QString::number(t.repeatedAtStart); }),
         QStringLiteral("0"),
         worst(row.ours, [](const Take &t) { return t.repeatedAtStart; }) == 0);
    // The first picture is shown from the take's beginning, at most a period before its grab
    // (shown after it, it is held to the other frames' goal). Against its code the lead also
    // carries the scene's lateness at two frames: the goal is judged by the lead that the
    // scene's log leaves possible, as frame time - grab is.
    line("first picture shown before its grab",
         list(row.ours,
              [](const Take &t) {
                  return t.leadMs ? QStringLiteral("%1 (%2..%3)")
                                        .arg(ms(*t.leadMs), ms(t.leadLowMs), ms(t.leadHighMs))
                                  : QStringLiteral("?");
              })
             + QStringLiteral(" ms"),
         QStringLiteral("at most %1 ms").arg(ms(period)),
         worst(row.ours, [period](const Take &t) {
             const bool possible = t.leadMs && t.leadLowMs <= period && t.leadHighMs >= -period;
             return possible ? 0.0 : 1.0;
         }) == 0);
    std::printf("    %-30s against its code; in brackets the lead its grab may have had\n", "");
    line("frame time - code (ms)",
         list(row.ours,
              [](const Take &t) {
                  return QStringLiteral("%1..%2").arg(ms(t.driftLowMs), ms(t.driftHighMs));
              }),
         QStringLiteral("within %1 ms").arg(ms(period)),
         worst(row.ours, [](const Take &t) { return std::max(-t.driftLowMs, t.driftHighMs); })
             <= period);
    // How late the scene itself was: the most a code took to reach the screen, and the longest
    // a grabbed code may have stood there (its lateness and the wait for the next code).
    std::printf("    %-30s %s ms\n", "  the scene: drawn late/shown",
                qPrintable(list(row.ours, [](const Take &t) {
                    return QStringLiteral("%1/%2").arg(ms(t.sceneDrawMs), ms(t.sceneShownMs));
                })));
    const auto error = [](const Take &t) {
        return QStringLiteral("%1..%2").arg(ms(t.errorLowMs), ms(t.errorHighMs));
    };
    line("frame time - grab (ms)",
         list(row.ours, error) + QStringLiteral(" (scene's lateness out)"),
         QStringLiteral("within %1 ms").arg(ms(period)),
         worst(row.ours, [](const Take &t) { return std::max(-t.errorLowMs, t.errorHighMs); })
             <= period);
    std::printf("    %-30s %s ms\n", "  ffmpeg x11grab, the same",
                qPrintable(list(row.ffmpeg, error)));
    line("sound start - picture start",
         list(row.ours,
              [](const Take &t) { return t.soundMs ? ms(*t.soundMs) : QStringLiteral("no sound"); })
             + QStringLiteral(" ms"),
         QStringLiteral("within %1 ms").arg(kSoundGoalMs),
         worst(row.ours, [](const Take &t) { return t.soundMs ? std::abs(*t.soundMs) : 1e9; })
             <= kSoundGoalMs);
    // The sound from the first picture on: it may begin no later than a block after it.
    const auto soundFirst = [](const Take &t) {
        return t.soundFirstMs ? ms(*t.soundFirstMs) : QStringLiteral("never");
    };
    line("sound's first sample after click", list(row.ours, soundFirst) + QStringLiteral(" ms"),
         QStringLiteral("<= first + %1").arg(ms(kSoundBlockMs)),
         worst(row.ours, [](const Take &t) {
             return t.soundFirstMs ? *t.soundFirstMs - (t.firstMs + kSoundBlockMs) : 1e9;
         }) <= 0);
    std::printf("    %-30s %s ms (after its launch)\n", "  ffmpeg -f pulse, the same",
                qPrintable(list(row.ffmpeg, soundFirst)));
    line("file length - press to stop",
         list(row.ours, [](const Take &t) { return ms(t.lengthMs - t.pressToStopMs); })
             + QStringLiteral(" ms"),
         QStringLiteral("within %1 ms").arg(ms(period)),
         worst(row.ours, [](const Take &t) { return std::abs(t.lengthMs - t.pressToStopMs); })
             <= period);
    std::printf("    %-30s %s ms\n", "  picture/sound end - press",
                qPrintable(list(row.ours, [](const Take &t) {
                    return QStringLiteral("%1/%2").arg(
                        ms(t.videoEndMs - t.pressToStopMs),
                        t.soundEndMs ? ms(*t.soundEndMs - t.pressToStopMs) : QStringLiteral("-"));
                })));
    const QString held
        = list(row.ours, [](const Take &t) { return ms(t.heldMiB); }) + QStringLiteral(" MiB");
    if (memoryGoal) {
        const double peer = ffmpegPeakMiB(row);
        line("memory held while choosing", held,
             QStringLiteral("<= ffmpeg's peak (%1 MiB)").arg(ms(peer)),
             peer > 0 && worst(row.ours, [](const Take &t) { return t.heldMiB; }) <= peer);
    } else {
        std::printf("    %-30s %s\n", "memory held while choosing", qPrintable(held));
    }
    printMemory(row);
    printFirstSecond(row);
    std::fflush(stdout);
}

} // namespace

int programTakes()
{
    const QString program = qEnvironmentVariableIsSet("QV_BENCH_PROGRAM")
        ? qEnvironmentVariable("QV_BENCH_PROGRAM")
        : QStringLiteral(QV_PROGRAM);
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/qv-recording-bench-XXXXXX"));
    const QString h = home.path();
    makeProgramHome(h);
    writeToken(h, kToken);
    writeQuietOpener(h);

    // The stand-in web service, as `quorvella-standin --token` runs it.
    qvstandin::StandinServer server;
    if (!server.start()) {
        std::fprintf(stderr, "the stand-in web service did not start\n");
        return 1;
    }
    server.addToken(QString::fromLatin1(kToken));
    const auto accounts = qvstandin::AccountStandin::install(server, QString(), QString());
    accounts->addAccount(QString::fromLatin1(kToken));
    accounts->verify(QString::fromLatin1(kToken));
    const auto uploads = qvstandin::UploadStandin::install(server);
    for (const QString &e : homeEnvironment(h, server.origin()))
        putenv(strdup(e.toLocal8Bit().constData())); // the commands inherit them too
    QProcess bus;
    startSessionBus(bus);
    // A sound server of the run's own: its default input, which the takes record, plays a steady
    // tone from before the first take.
    QProcess pulse;
    pulse.start(QStringLiteral("pulseaudio"),
                {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                 QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                 QStringLiteral("-L"), QStringLiteral("module-native-protocol-unix"),
                 QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=bench_sink"),
                 QStringLiteral("-L"),
                 QStringLiteral("module-sine-source source_name=bench_src frequency=440"),
                 QStringLiteral("-L"), QStringLiteral("module-always-sink")});
    if (!pulse.waitForStarted(10000)
        || !waitFor([&] { return QFile::exists(h + QStringLiteral("/run/pulse/native")); }, 20000))
        std::fprintf(stderr, "no sound server: the takes record no sound\n");
    else if (QProcess::execute(QStringLiteral("pactl"),
                               {QStringLiteral("set-default-source"), QStringLiteral("bench_src")})
             != 0)
        std::fprintf(stderr, "the tone could not be made the default input\n");
    std::printf("takes through the program's own bar (%s), %d s each, the first frame's time "
                "code after the Record click\n",
                qPrintable(program), kTakeMs / 1000);
    std::fflush(stdout);
    Bench bench(h, program, server, *uploads);
    const std::vector<Screen> screens = {{1920, 1080, 60, 2}, {3840, 2160, 30, 0}};
    std::vector<std::pair<Screen, std::vector<Row>>> results;
    bool ok = true;
    const QStringList sizes
        = qEnvironmentVariable("QV_BENCH_SIZES").split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const Screen &s : screens) {
        if (!sizes.isEmpty() && !sizes.contains(QStringLiteral("%1x%2").arg(s.width).arg(s.height)))
            continue;
        std::vector<Row> rows;
        ok = bench.run(s, rows) && ok;
        results.emplace_back(s, rows);
    }
    for (const auto &[s, rows] : results)
        for (const Row &row : rows)
            printRow(row, s.fps, s.width == 3840);
    pulse.terminate();
    pulse.waitForFinished(5000);
    bus.terminate();
    bus.waitForFinished(3000);
    server.stop();
    return ok ? 0 : 1;
}

} // namespace qvbench
