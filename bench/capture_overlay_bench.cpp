// From the capture command to the frozen, dimmed overlay on screen: `quorvella
// --capture-screenshot` handed to the running program, side by side with `flameshot gui` handed
// to its running daemon, on one Xvfb display (1920x1080, or QV_BENCH_SCREEN) with one busy scene.
// The overlay counts as visible once a window of the program is mapped and the screen's still white
// margins are dimmed. Runs alternate between the two; Escape closes each overlay. Also the memory
// of the running program with the overlay up, above its idle memory, and what it keeps once the
// overlay has closed; then what it keeps once an editor opened on a screen-sized picture (which
// reads the picture's text) has closed. Then the same command with no program running (each
// command starts its program, ended after the run), fewer runs. Last, the global hot key (an
// XTest press of the capture key, Ctrl+Shift+6) to the overlay, the program running and signed
// in against the stand-in web service, beside the command to the same program and beside
// `flameshot gui` (which has no global key of its own). In that round, both programs started
// together as at login, their idle memory once they have run for a minute (resident and
// proportional and private, both in a tray host, trayer, each icon checked docked there:
// QV_BENCH_IDLE_SECONDS, default 60), every overlay after the first against flameshot gui's, and
// what the program keeps once editors have closed.
//
//   capture_overlay_bench [RUNS] [ROUNDS]   (starts its own Xvfb when DISPLAY is unset)
//   QV_BENCH_PROGRAM=PATH                   the `quorvella` command to measure (default: this
//                                           build's)
//   QV_BENCH_STANDIN=PATH                   the stand-in web service the hot-key round signs in
//                                           to (default: this build's)
//   QV_BENCH_SCREEN=WxH                     the size of the Xvfb it starts (default 1920x1080;
//                                           3840x2160 measures a 4K screen)
//
// ROUNDS: a comma-separated choice of running, pinned, cold, cold-new, hotkey (default: all).
//
// Rounds: on the cores of QV_BENCH_CPUS (default 2-7) and pinned to the two of QV_BENCH_PIN
// (default 6,7); every program of a round (the scene, both daemons, both commands) runs under
// taskset with that list.

#include "benchsupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>

// After the Qt headers: Xlib's macros would change them.
#include "benchx11.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <vector>

namespace {

// A memory figure that was not measured.
constexpr qint64 kNoneKb = std::numeric_limits<qint64>::min();

using qvbench::askToClose;
using qvbench::cpuTicks;
using qvbench::darkening;
using qvbench::findMatch;
using qvbench::ignoreErrors;
using qvbench::nowMs;
using qvbench::pixelAt;
using qvbench::proportionalKiB;
using qvbench::residentParts;
using qvbench::shownWindows;
using qvbench::spawn;
using qvbench::stop;
using qvbench::viewable;
using qvbench::waitForWindow;
using qvbench::waitForWindowGone;
using qvbench::waitQuiet;

// The display's size, read from it at start: 1920x1080 on the Xvfb the benchmark starts for
// itself (QV_BENCH_SCREEN=3840x2160 asks for a 4K one), else the size of the display given.
int screenWidth = 1920;
int screenHeight = 1080;
// The signed-in account's token on the stand-in web service.
constexpr char kBenchToken[] = "overlay-bench-token";

// How long both programs run before their idle memory is taken.
int idleSeconds()
{
    return qEnvironmentVariableIsSet("QV_BENCH_IDLE_SECONDS")
        ? qEnvironmentVariableIntValue("QV_BENCH_IDLE_SECONDS")
        : 60;
}

// White margins that stay still (where the dimming is looked for) around a block that redraws
// everywhere 60 times a second.
class BusyScene : public QWidget
{
public:
    BusyScene()
    {
        setWindowFlags(Qt::FramelessWindowHint);
        setGeometry(0, 0, screenWidth, screenHeight);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            ++m_tick;
            update(busy());
        });
        m_timer.start(16);
        show();
    }

protected:
    static QRect busy()
    {
        return {screenWidth / 4, screenHeight / 4, screenWidth / 2, screenHeight / 2};
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        const QRect b = busy();
        QLinearGradient g(b.topLeft(), b.bottomRight());
        g.setColorAt(0, QColor::fromHsv(m_tick % 360, 200, 220));
        g.setColorAt(1, QColor::fromHsv((m_tick * 3 + 180) % 360, 200, 120));
        p.fillRect(b, g);
        auto *rng = QRandomGenerator::global();
        for (int i = 0; i < 40; ++i)
            p.fillRect(b.x() + rng->bounded(b.width() - 120), b.y() + rng->bounded(b.height() - 80),
                       120, 80, QColor::fromRgb(rng->generate()));
        p.setPen(Qt::white);
        p.setFont(QFont(QStringLiteral("DejaVu Sans"), 16));
        for (int y = b.top() + 30; y < b.bottom(); y += 36)
            p.drawText(
                b.x() + (m_tick * 7 + y) % 400, y,
                QStringLiteral("The quick brown fox jumps over the lazy dog %1").arg(m_tick));
    }

private:
    QTimer m_timer;
    int m_tick = 0;
};

// The command's own process handing a plain command over to the running program: the time until
// it has ended (started without copying this process, as spawn() does) and its largest resident
// memory (started by a fork, whose child's memory before it became the command stays small:
// a child that shares this process's memory until then would be charged all of it).
struct HandOver
{
    double medianMs = -1;
    qint64 largestKb = -1;
};

HandOver measureHandOver(const QString &program, int runs)
{
    HandOver result;
    const QStringList line{program, QStringLiteral("--hide-window")};
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double t0 = nowMs();
        const pid_t pid = spawn(line);
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)
            && WEXITSTATUS(status) == 0)
            times.push_back(nowMs() - t0);
        usleep(200000);
    }
    for (int i = 0; i < 3; ++i) {
        const QByteArray path = program.toLocal8Bit();
        const pid_t pid = fork();
        if (pid == 0) {
            execl(path.constData(), path.constData(), "--hide-window",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid)
            result.largestKb = std::max<qint64>(result.largestKb, usage.ru_maxrss);
    }
    std::sort(times.begin(), times.end());
    if (!times.empty())
        result.medianMs = times[times.size() / 2];
    return result;
}

struct Run
{
    double visibleMs = -1; // mapped and dimmed
    double mapMs = -1;
    qint64 rssUpKb = -1;
    qint64 rssAfterKb = -1; // once the overlay is gone and the program has settled
};

// Starts the command, waits for the program's overlay to be mapped and the margins dimmed, notes
// the daemon's memory, presses Escape and waits for the overlay to go.
// What starts a capture: a command (its process is returned) or a key press (0).
using Trigger = std::function<pid_t()>;

Trigger command(const QStringList &line)
{
    return [line] { return spawn(line); };
}

// Presses the capture hot key, Ctrl+Shift+6, through XTest.
Trigger hotKey(Display *d)
{
    return [d] {
        const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
        const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
        const KeyCode six = XKeysymToKeycode(d, XK_6);
        XTestFakeKeyEvent(d, control, True, 0);
        XTestFakeKeyEvent(d, shift, True, 0);
        XTestFakeKeyEvent(d, six, True, 0);
        XTestFakeKeyEvent(d, six, False, 0);
        XTestFakeKeyEvent(d, shift, False, 0);
        XTestFakeKeyEvent(d, control, False, 0);
        XFlush(d);
        return pid_t(0);
    };
}

Run measure(Display *d, const char *needle, const Trigger &trigger, pid_t daemon,
            bool settle = false)
{
    Run run;
    const Window root = DefaultRootWindow(d);
    constexpr int probes = 8;
    const int px[probes] = {screenWidth / 14,     screenWidth * 3 / 14,  screenWidth * 5 / 14,
                            screenWidth * 9 / 14, screenWidth * 11 / 14, screenWidth * 13 / 14,
                            screenWidth / 14,     screenWidth * 13 / 14};
    const int py[probes]
        = {screenHeight * 7 / 8, screenHeight * 7 / 8, screenHeight * 7 / 8, screenHeight * 7 / 8,
           screenHeight * 7 / 8, screenHeight * 7 / 8, screenHeight / 2,     screenHeight / 2};
    // An overlay still up from the run before (other windows of the program may stay up).
    for (const Window w : shownWindows(d, needle)) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, w, &a) && a.width >= screenWidth / 2
            && a.height >= screenHeight / 2) {
            std::fprintf(stderr, "a %s window is already up\n", needle);
            return run;
        }
    }
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);
    const double t0 = nowMs();
    const pid_t pid = trigger();
    Window window = 0;
    while (nowMs() - t0 < 15000 && (run.mapMs < 0 || run.visibleMs < 0)) {
        while (XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == MapNotify && run.mapMs < 0) {
                if (const Window w = findMatch(d, event.xmap.window, needle, 3)) {
                    run.mapMs = nowMs() - t0;
                    window = w;
                }
            }
        }
        if (run.mapMs >= 0 && run.visibleMs < 0) {
            int dimmed = 0;
            for (int i = 0; i < probes; ++i)
                dimmed += darkening(pixelAt(d, root, px[i], py[i])) > 90 ? 1 : 0;
            if (dimmed >= 6)
                run.visibleMs = nowMs() - t0;
        }
        usleep(500);
    }
    XSelectInput(d, root, NoEventMask);
    // The daemon's memory while the overlay is up.
    for (int i = 0; i < 6 && run.visibleMs >= 0 && daemon > 0; ++i) {
        run.rssUpKb = std::max(run.rssUpKb, qvbench::statusKiB("VmRSS:", daemon));
        usleep(50000);
    }
    if (window) {
        const KeyCode escape = XKeysymToKeycode(d, XK_Escape);
        XTestFakeKeyEvent(d, escape, True, 0);
        XTestFakeKeyEvent(d, escape, False, 0);
        XSync(d, False);
        const double t1 = nowMs();
        while (nowMs() - t1 < 8000 && viewable(d, window))
            usleep(2000);
        // What the program keeps once the overlay has gone (its windows are deleted later).
        if (daemon > 0 && settle) {
            usleep(1500000);
            run.rssAfterKb = qvbench::statusKiB("VmRSS:", daemon);
        }
    }
    if (pid <= 0)
        return run;
    int status = 0;
    const double t2 = nowMs();
    // Started with no program running, the command became the program: it is ended here.
    while (nowMs() - t2 < (daemon > 0 ? 5000 : 1500) && waitpid(pid, &status, WNOHANG) != pid)
        usleep(2000);
    if (waitpid(pid, &status, WNOHANG) == 0)
        stop(pid);
    return run;
}

// Whether a viewable window of the program sits inside the tray host's panel (trayer's windows),
// at most `depth` levels below w: its icon is docked and drawn there.
bool dockedInTray(Display *d, Window w, const char *needle, int depth, bool inTray = false)
{
    inTray = inTray || qvbench::classMatches(d, w, "trayer");
    if (inTray && qvbench::classMatches(d, w, needle) && viewable(d, w))
        return true;
    if (depth == 0)
        return false;
    Window root = 0;
    Window parent = 0;
    Window *kids = nullptr;
    unsigned n = 0;
    bool found = false;
    if (XQueryTree(d, w, &root, &parent, &kids, &n)) {
        for (unsigned i = 0; i < n && !found; ++i)
            found = dockedInTray(d, kids[i], needle, depth - 1, inTray);
        if (kids)
            XFree(kids);
    }
    return found;
}

double median(std::vector<double> values)
{
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }),
                 values.end());
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A 1920x1080 picture like a screen of text (what the editor reads when it opens), written by a
// run of this program with `--picture PATH` (drawing text needs an application).
void drawScreenPicture(const QString &path)
{
    qvbench::drawScreenPicture(path, screenWidth, screenHeight);
}

struct EditorRun
{
    qint64 rssUpKb = -1;
    qint64 rssAfterKb = -1;
};

// Opens the picture in the program's editor, lets it settle (its text read), closes the editor
// (confirming the discard question with Return) and notes the memory once it is gone.
EditorRun measureEditor(Display *d, const QStringList &pin, const QString &program,
                        const QString &picture, pid_t daemon)
{
    EditorRun run;
    std::vector<Window> before = shownWindows(d, "quorvella");
    const pid_t pid = spawn(pin + QStringList{program, QStringLiteral("--annotate"), picture});
    const Window editor = waitForWindow(d, "quorvella", before, 30000);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!editor) {
        std::fprintf(stderr, "the editor did not open\n");
        return run;
    }
    waitQuiet(daemon, 30000);
    run.rssUpKb = qvbench::statusKiB("VmRSS:", daemon);
    askToClose(d, editor);
    before.push_back(editor);
    if (const Window question = waitForWindow(d, "quorvella", before, 10000)) {
        XSetInputFocus(d, question, RevertToParent, CurrentTime);
        const KeyCode enter = XKeysymToKeycode(d, XK_Return);
        XTestFakeKeyEvent(d, enter, True, 0);
        XTestFakeKeyEvent(d, enter, False, 0);
        XSync(d, False);
    }
    const double t0 = nowMs();
    while (nowMs() - t0 < 10000 && viewable(d, editor))
        usleep(20000);
    if (viewable(d, editor)) {
        std::fprintf(stderr, "the editor did not close\n");
        return run;
    }
    usleep(1500000);
    waitQuiet(daemon, 10000);
    run.rssAfterKb = qvbench::statusKiB("VmRSS:", daemon);
    return run;
}

enum class Mode {
    running, // the program runs, signed out; the command
    cold, // no program running; the command starts it, in a home whose user signed in
    coldNeverSignedIn, // the same in a home that never saw a sign-in through the program
    hotKey, // the program runs, signed in; the hot key beside the command
};

void round(const QString &self, const QString &program, const QString &cpus, const QString &label,
           int runs, Mode mode = Mode::running)
{
    const bool cold = mode == Mode::cold || mode == Mode::coldNeverSignedIn;
    const bool byKey = mode == Mode::hotKey;
    const QStringList pin{QStringLiteral("taskset"), QStringLiteral("-c"), cpus};
    // A round sets TMPDIR to a folder inside its own home, gone once it ends: every round's home
    // is made in the temporary folder the benchmark was started with.
    static const QString temp = QDir::tempPath();
    QTemporaryDir home(temp + QStringLiteral("/qv-overlay-bench-XXXXXX"));
    const QString h = home.path();
    qvbench::makeProgramHome(h, {"/.config/flameshot"});
    // Both programs as after their first start: no welcome, no tour, no questions.
    {
        QFile settings(h + QStringLiteral("/.config/Quorvella/settings.json"));
        settings.open(QIODevice::WriteOnly);
        // The program's settings file holds each value with its type ("b" a truth value).
        // Only a completed sign-in writes "firstlaunch": a user who is signed out, or whose
        // sign-in came another way, has none.
        settings.write(R"({"defaultscleaned": {"b": true}, "supressdialog": {"b": true},
                           "screenshotcapturesound": {"b": false})");
        if (mode != Mode::coldNeverSignedIn)
            settings.write(R"(, "firstlaunch": {"b": false})");
        // The hot keys answer a signed-in user only: the user's token in the program's private
        // token file, checked against the stand-in. The capture key as the first launch sets
        // it: Ctrl+Shift+6.
        settings.write(byKey ? R"(, "hotkeyannotation": {"m": {"characters": {"s": "6"},
                               "charactersIgnoringModifiers": {"s": "6"}, "keyCode": {"i": "22"},
                               "modifierFlags": {"i": "1179648"}}}})"
                             : "}");
        if (byKey) {
            qvbench::writeToken(h, kBenchToken);
        }
        // flameshot with its tray icon where its idle memory is compared with the program's
        // (which has one), both in the tray host that round starts; without it elsewhere.
        QFile flameshot(h + QStringLiteral("/.config/flameshot/flameshot.ini"));
        flameshot.open(QIODevice::WriteOnly);
        flameshot.write(QByteArray("[General]\nshowStartupLaunchMessage=false\nshowHelp=true\n"
                                   "showDesktopNotification=false\ndisabledTrayIcon=")
                        + (byKey ? "false" : "true") + "\ncheckForUpdates=false\n");
    }
    // Signed in, the program talks to the stand-in web service, as a signed-in program would to
    // the real one.
    QProcess standin;
    standin.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    QString siteOrigin = QStringLiteral("http://127.0.0.1:1");
    if (byKey) {
        const QString path = qEnvironmentVariableIsSet("QV_BENCH_STANDIN")
            ? qEnvironmentVariable("QV_BENCH_STANDIN")
            : QStringLiteral(QV_STANDIN);
        standin.start(QStringLiteral("taskset"),
                      {QStringLiteral("-c"), cpus, path, QStringLiteral("--port"),
                       QStringLiteral("0"), QStringLiteral("--token"),
                       QString::fromLatin1(kBenchToken)});
        if (standin.waitForReadyRead(10000)) {
            const QString line = QString::fromLocal8Bit(standin.readLine()).trimmed();
            const qsizetype at = line.indexOf(QStringLiteral("http://"));
            if (at >= 0)
                siteOrigin = line.mid(at).section(QLatin1Char(' '), 0, 0);
        } else {
            std::fprintf(stderr, "the stand-in web service did not start (%s)\n", qPrintable(path));
        }
    }
    // Nothing reaches the network but the stand-in.
    const QStringList environment = qvbench::homeEnvironment(h, siteOrigin);
    for (const QString &e : environment)
        putenv(strdup(e.toLocal8Bit().constData())); // the commands inherit them too

    // flameshot's daemon and command talk over the session bus: one of this round's own.
    QProcess bus;
    qvbench::startSessionBus(bus);

    const pid_t scene = spawn(pin + QStringList{self, QStringLiteral("--scene")});
    // Where idle memory is compared, a tray host (trayer) takes both programs' icons, as a
    // desktop's panel would: an icon without a host costs neither program its tray's memory.
    const pid_t tray = byKey
        ? spawn(pin
                + QStringList{QStringLiteral("trayer"), QStringLiteral("--edge"),
                              QStringLiteral("top"), QStringLiteral("--align"),
                              QStringLiteral("right"), QStringLiteral("--widthtype"),
                              QStringLiteral("request"), QStringLiteral("--height"),
                              QStringLiteral("24")})
        : 0;
    if (tray > 0) {
        // Both programs look for the host when they start: it must own the tray's selection
        // before either does.
        Display *x = XOpenDisplay(nullptr);
        const Atom selection = XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False);
        const double t0 = nowMs();
        while (nowMs() - t0 < 10000 && XGetSelectionOwner(x, selection) == None)
            usleep(50000);
        if (XGetSelectionOwner(x, selection) == None)
            std::fprintf(stderr, "the tray host did not start\n");
        XCloseDisplay(x);
    }
    const double started = nowMs();
    // With no program running, each command starts its program, which is ended after the run.
    // Started as at login: in the tray, without opening its list window (which would turn every
    // capture away with 'a window is already up'). Signed in, a plain start opens the list
    // window: the hot-key round also asks for it to stay hidden.
    const pid_t ours = cold ? 0
        : byKey             ? spawn(pin + QStringList{program, QStringLiteral("--hide-window")},
                                    {QStringLiteral("QUORVELLA_AT_LOGIN=1")})
                : spawn(pin + QStringList{program}, {QStringLiteral("QUORVELLA_AT_LOGIN=1")});
    const pid_t theirs = cold ? 0 : spawn(pin + QStringList{QStringLiteral("flameshot")});
    QThread::sleep(cold ? 2 : 4);
    // A slow start (a loaded machine, a sanitizer build) would otherwise take the first commands
    // as starts of their own: the program counts as started once it listens and has gone quiet.
    if (!cold) {
        const double t0 = nowMs();
        while (nowMs() - t0 < 60000
               && !QFile::exists(h + QStringLiteral("/run/quorvella-instance")))
            usleep(50000);
        waitQuiet(ours, 60000);
        waitQuiet(theirs, 60000);
    }
    // Idle memory, both programs started together as at login and left for as long.
    struct Idle
    {
        qint64 rssKb = -1;
        qint64 pssKb = -1;
        qint64 privateKb = -1; // pages no other process maps, clean or dirty
    } oursIdle, theirsIdle;
    const auto privateKiB = [](pid_t pid) {
        const qint64 clean = qvbench::rollupKiB(pid, "Private_Clean:");
        const qint64 dirty = qvbench::rollupKiB(pid, "Private_Dirty:");
        return clean < 0 || dirty < 0 ? -1 : clean + dirty;
    };
    QByteArray idleMapParts;
    Display *d = XOpenDisplay(nullptr);
    XSetErrorHandler(ignoreErrors);
    // Each program's tray icon, docked in the host when the memory is taken (a program whose icon
    // is not there has not paid for it).
    bool oursDocked = false;
    bool theirsDocked = false;
    if (byKey) {
        const double wait = started + 1000.0 * idleSeconds() - nowMs();
        if (wait > 0)
            usleep(useconds_t(wait * 1000));
        oursIdle = {qvbench::statusKiB("VmRSS:", ours), proportionalKiB(ours), privateKiB(ours)};
        theirsIdle
            = {qvbench::statusKiB("VmRSS:", theirs), proportionalKiB(theirs), privateKiB(theirs)};
        idleMapParts = residentParts(ours);
        oursDocked = dockedInTray(d, DefaultRootWindow(d), "quorvella", 5);
        theirsDocked = dockedInTray(d, DefaultRootWindow(d), "flameshot", 5);
    }

    std::vector<double> oursMs;
    std::vector<double> keyMs;
    std::vector<double> theirsMs;
    std::vector<double> oursMap;
    std::vector<double> theirsMap;
    qint64 worstGrowthKb = -1;
    qint64 idleFirst = -1;
    // What the program keeps over its idle memory; it may give back more than it took (below
    // idle), so "none measured" is the least value, not -1.
    qint64 worstKeptKb = kNoneKb;
    QByteArray idleParts;
    QByteArray afterParts;
    for (int i = 0; i < runs; ++i) {
        waitForWindowGone(d, "quorvella", 3000);
        QThread::msleep(400);
        const qint64 idle = cold                      ? -1
            : (byKey && i == 0 && oursIdle.rssKb > 0) ? oursIdle.rssKb
                                                      : qvbench::statusKiB("VmRSS:", ours);
        if (idleFirst < 0 && idle > 0) {
            idleFirst = idle;
            idleParts = residentParts(ours);
        }
        if (byKey) {
            const Run k = measure(d, "quorvella", hotKey(d), ours);
            keyMs.push_back(k.visibleMs);
            waitForWindowGone(d, "quorvella", 3000);
            QThread::msleep(400);
            std::printf("    run %2d: ours by the hot key %7.1f ms (mapped %7.1f)\n", i + 1,
                        k.visibleMs, k.mapMs);
        }
        const Run a
            = measure(d, "quorvella",
                      command(pin + QStringList{program, QStringLiteral("--capture-screenshot")}),
                      ours, !byKey);
        oursMs.push_back(a.visibleMs);
        oursMap.push_back(a.mapMs);
        if (a.rssUpKb > 0 && idle > 0)
            worstGrowthKb = std::max(worstGrowthKb, a.rssUpKb - idle);
        if (a.rssAfterKb > 0 && idleFirst > 0) {
            worstKeptKb = std::max(worstKeptKb, a.rssAfterKb - idleFirst);
            afterParts = residentParts(ours);
        }
        waitForWindowGone(d, "flameshot", 3000);
        QThread::msleep(400);
        const Run b = measure(
            d, "flameshot",
            command(pin + QStringList{QStringLiteral("flameshot"), QStringLiteral("gui")}), theirs);
        theirsMs.push_back(b.visibleMs);
        theirsMap.push_back(b.mapMs);
        std::printf(
            "    run %2d: ours %7.1f ms (mapped %7.1f), flameshot %7.1f ms (mapped %7.1f)\n", i + 1,
            a.visibleMs, a.mapMs, b.visibleMs, b.mapMs);
        std::fflush(stdout);
    }
    // The command on its own, handing a plain command (one that opens nothing) to the program.
    HandOver handOver;
    if (mode == Mode::running) {
        waitForWindowGone(d, "quorvella", 3000);
        handOver = measureHandOver(program, 15);
    }
    // The editor: opened on a screen-sized picture, then closed.
    qint64 worstEditorKeptKb = kNoneKb;
    qint64 worstEditorUpKb = -1;
    QByteArray afterEditorParts;
    if (!cold && idleFirst > 0) {
        const QString picture = h + QStringLiteral("/screen.png");
        QProcess::execute(self, {QStringLiteral("--picture"), picture});
        for (int i = 0; i < std::min(runs, 3); ++i) {
            waitForWindowGone(d, "quorvella", 3000);
            const EditorRun e = measureEditor(d, pin, program, picture, ours);
            if (e.rssUpKb > 0)
                worstEditorUpKb = std::max(worstEditorUpKb, e.rssUpKb - idleFirst);
            if (e.rssAfterKb > 0) {
                worstEditorKeptKb = std::max(worstEditorKeptKb, e.rssAfterKb - idleFirst);
                afterEditorParts = residentParts(ours);
            }
            std::printf("    editor %d: open %.1f MiB over idle, after it closed %.1f MiB\n", i + 1,
                        double(e.rssUpKb - idleFirst) / 1024,
                        double(e.rssAfterKb - idleFirst) / 1024);
            std::fflush(stdout);
        }
    }
    const double mine = median(oursMs);
    const double peer = median(theirsMs);
    const double goal = cold ? 0.60 : 0.50;
    std::printf("[%s] command -> frozen, dimmed overlay visible, %s, median of %d: ours %.1f ms, "
                "flameshot %.1f ms, ratio %.2f   goal <= %.2f (%s)\n",
                qPrintable(label),
                mode == Mode::coldNeverSignedIn
                    ? "no program running, a home that never signed in"
                    : (cold ? "no program running, a home that signed in"
                            : (byKey ? "program running, signed in" : "program running")),
                runs, mine, peer, peer > 0 ? mine / peer : -1.0, goal,
                peer > 0 && mine / peer <= goal ? "met" : "MISSED");
    std::printf("[%s]   (window mapped, median: ours %.1f ms, flameshot %.1f ms)\n",
                qPrintable(label), median(oursMap), median(theirsMap));
    if (byKey) {
        const double key = median(keyMs);
        std::printf("[%s] hot key -> frozen, dimmed overlay visible, program running, signed in, "
                    "median of %d: ours %.1f ms (by the command %.1f ms), flameshot gui's command "
                    "%.1f ms, ratio %.2f   goal <= 0.50\n",
                    qPrintable(label), runs, key, mine, peer, peer > 0 ? key / peer : -1.0);
        std::printf(
            "[%s] idle memory of the running program (signed in): %.1f MiB   goal <= 50 MiB (%s)\n",
            qPrintable(label), double(idleFirst) / 1024,
            idleFirst > 0 && idleFirst <= 50 * 1024 ? "met" : "MISSED");
        // Each overlay after the first, beside flameshot gui's in the same round.
        const std::vector<double> later(keyMs.begin() + std::min<size_t>(1, keyMs.size()),
                                        keyMs.end());
        const double laterMedian = median(later);
        const double laterLargest
            = later.empty() ? -1 : *std::max_element(later.begin(), later.end());
        std::printf("[%s] hot key -> overlay, every overlay after the first (%zu): median %.1f ms, "
                    "largest %.1f ms; flameshot gui %.1f ms; ratio median %.2f, largest %.2f   "
                    "goal <= 0.25 (%s)\n",
                    qPrintable(label), later.size(), laterMedian, laterLargest, peer,
                    peer > 0 ? laterMedian / peer : -1.0, peer > 0 ? laterLargest / peer : -1.0,
                    peer > 0 && laterMedian / peer <= 0.25 ? "met" : "MISSED");
        const auto mib = [](qint64 kb) { return double(kb) / 1024; };
        const auto ratio = [](qint64 a, qint64 b) { return b > 0 ? double(a) / double(b) : -1.0; };
        const double rssRatio = ratio(oursIdle.rssKb, theirsIdle.rssKb);
        const double pssRatio = ratio(oursIdle.pssKb, theirsIdle.pssKb);
        const double privateRatio = ratio(oursIdle.privateKb, theirsIdle.privateKb);
        const auto within = [](double r) { return r > 0 && r <= 1.0; };
        // Resident memory counts every page of the shared libraries mapped, Qt's widgets and
        // network modules included, which a program built on them cannot shed: its goal is the
        // program's own 50 MiB. What the program costs the machine beside the peer is its share
        // of those pages and its private memory.
        std::printf("[%s] idle memory %d s after start, signed in, both in a tray host: ours "
                    "resident %.1f MiB, proportional %.1f MiB, private %.1f MiB; flameshot's "
                    "daemon resident %.1f MiB, proportional %.1f MiB, private %.1f MiB; ratio "
                    "resident %.2f, proportional %.2f, private %.2f   goal resident <= 50 MiB, "
                    "ratios proportional and private <= 1.00 (%s)\n",
                    qPrintable(label), idleSeconds(), mib(oursIdle.rssKb), mib(oursIdle.pssKb),
                    mib(oursIdle.privateKb), mib(theirsIdle.rssKb), mib(theirsIdle.pssKb),
                    mib(theirsIdle.privateKb), rssRatio, pssRatio, privateRatio,
                    oursIdle.rssKb > 0 && oursIdle.rssKb <= 50 * 1024 && within(pssRatio)
                            && within(privateRatio)
                        ? "met"
                        : "MISSED");
        std::printf("[%s]   (tray icon docked in the host: ours %s, flameshot %s)\n",
                    qPrintable(label), oursDocked ? "yes" : "NO", theirsDocked ? "yes" : "NO");
        std::printf("[%s]   (idle: %s)\n", qPrintable(label), idleMapParts.constData());
        std::printf("[%s] memory kept after an editor closed, over the idle memory: largest %.1f "
                    "MiB (editor open: %.1f MiB over idle)   goal <= 5 MiB (%s)\n",
                    qPrintable(label), mib(worstEditorKeptKb), mib(worstEditorUpKb),
                    worstEditorKeptKb != kNoneKb && worstEditorKeptKb <= 5 * 1024 ? "met"
                                                                                  : "MISSED");
        std::printf("[%s]   (after the last editor: %s)\n", qPrintable(label),
                    afterEditorParts.constData());
    }
    if (mode == Mode::running) {
        std::printf("[%s] the command's own process handing over to the running program: median "
                    "%.1f ms, largest %.1f MiB resident   goal <= 20 ms and <= 10 MiB\n",
                    qPrintable(label), handOver.medianMs, double(handOver.largestKb) / 1024);
        std::printf(
            "[%s] memory of the running program with the overlay up: idle %.1f MiB, largest "
            "rise over idle %.1f MiB   goal <= 60 MiB\n",
            qPrintable(label), double(idleFirst) / 1024, double(worstGrowthKb) / 1024);
        std::printf("[%s] idle memory of the running program (signed out): %.1f MiB   goal <= 50 "
                    "MiB (%s)\n",
                    qPrintable(label), double(idleFirst) / 1024,
                    idleFirst > 0 && idleFirst <= 50 * 1024 ? "met" : "MISSED");
        std::printf(
            "[%s] memory kept after an overlay closed, over the first idle: largest %.1f MiB"
            "   goal <= 10 MiB\n",
            qPrintable(label), double(worstKeptKb) / 1024);
        std::printf("[%s]   (idle: %s; after the last overlay: %s)\n", qPrintable(label),
                    idleParts.constData(), afterParts.constData());
        std::printf("[%s] memory kept after an editor closed, over the first idle: largest %.1f MiB"
                    "   goal <= 10 MiB\n",
                    qPrintable(label), double(worstEditorKeptKb) / 1024);
        std::printf("[%s]   (editor open: largest %.1f MiB over idle; after the last editor: %s)\n",
                    qPrintable(label), double(worstEditorUpKb) / 1024,
                    afterEditorParts.constData());
    }
    std::fflush(stdout);
    XCloseDisplay(d);
    if (!cold) {
        stop(theirs);
        stop(ours);
    }
    if (tray > 0)
        stop(tray);
    stop(scene);
    bus.terminate();
    bus.waitForFinished(3000);
    if (standin.state() != QProcess::NotRunning) {
        standin.terminate();
        standin.waitForFinished(3000);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const QByteArray screen = qEnvironmentVariableIsSet("QV_BENCH_SCREEN")
        ? qgetenv("QV_BENCH_SCREEN")
        : QByteArray("1920x1080");
    if (qvbench::rerunOnXvfb(argc, argv, "-screen 0 " + screen + "x24 -nolisten tcp"))
        return 1;
    if (Display *d = XOpenDisplay(nullptr)) {
        screenWidth = DisplayWidth(d, DefaultScreen(d));
        screenHeight = DisplayHeight(d, DefaultScreen(d));
        XCloseDisplay(d);
    }
    if (argc > 2 && std::strcmp(argv[1], "--picture") == 0) {
        QGuiApplication app(argc, argv);
        drawScreenPicture(QString::fromLocal8Bit(argv[2]));
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--scene") == 0) {
        QApplication app(argc, argv);
        BusyScene scene;
        return QApplication::exec();
    }
    const QString self = QString::fromLocal8Bit(argv[0]);
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    // QV_BENCH_PROGRAM: another build's `quorvella` (one from before a change, say).
    const QString program = qEnvironmentVariableIsSet("QV_BENCH_PROGRAM")
        ? qEnvironmentVariable("QV_BENCH_PROGRAM")
        : QStringLiteral(QV_PROGRAM);
    const QString cpus = qEnvironmentVariableIsSet("QV_BENCH_CPUS")
        ? qEnvironmentVariable("QV_BENCH_CPUS")
        : QStringLiteral("2-7");
    const QString pin = qEnvironmentVariableIsSet("QV_BENCH_PIN")
        ? qEnvironmentVariable("QV_BENCH_PIN")
        : QStringLiteral("6,7");
    std::printf("capture command -> overlay on Xvfb %dx%d, busy scene, %d runs each\n", screenWidth,
                screenHeight, runs);
    // Each round's figures name the screen's size they were taken at.
    const QString at = QStringLiteral(", %1x%2").arg(screenWidth).arg(screenHeight);
    const QStringList rounds = (argc > 2 ? QString::fromLocal8Bit(argv[2])
                                         : QStringLiteral("running,pinned,cold,cold-new,hotkey"))
                                   .split(QLatin1Char(','));
    if (rounds.contains(QLatin1String("running")))
        round(self, program, cpus, QStringLiteral("cores ") + cpus + at, runs);
    if (rounds.contains(QLatin1String("pinned")))
        round(self, program, pin, QStringLiteral("pinned to 2 cores ") + pin + at, runs);
    if (rounds.contains(QLatin1String("cold")))
        round(self, program, cpus, QStringLiteral("cores ") + cpus + at, std::max(3, runs / 3),
              Mode::cold);
    if (rounds.contains(QLatin1String("cold-new")))
        round(self, program, cpus, QStringLiteral("cores ") + cpus + at, std::max(3, runs / 3),
              Mode::coldNeverSignedIn);
    if (rounds.contains(QLatin1String("hotkey")))
        round(self, program, pin, QStringLiteral("pinned to 2 cores ") + pin + at, runs,
              Mode::hotKey);
    return 0;
}
