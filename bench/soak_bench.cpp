// Whether the running program grows with use: it sits in the tray for weeks. The real program,
// started as at login and signed in against the stand-in web service (run in this process, on
// 127.0.0.1), is driven from outside as a user drives it, on one Xvfb display of 1920x1080, in
// rounds of:
//   1 short take: `quorvella --capture-screencast`, a click that chooses the whole screen, Record
//     on the recording bar (the muted-microphone question, asked where there is no sound server,
//     answered with its default, Proceed), two seconds, Stop on the bar; until the stand-in has
//     completed the streamed take;
//   20 screenshots copied: `quorvella --capture-screenshot`, an XTest drag over a region, Ctrl+C
//     in the editor that opens on it (the copy closes the editor); until the X clipboard's new
//     owner offers a picture;
//   2 editors opened on a screen-sized picture (`quorvella --annotate PICTURE`), left to read its
//     text, and closed with Escape;
//   5 files uploaded: `quorvella --file PATH`; until the stand-in holds the whole file.
// The program's resident and proportional memory (VmRSS, smaps_rollup's Pss) once it is quiet
// after each round; those after the last round beside those after the first: goal within 5 MiB.
// Every wait has a time limit and the rounds at most an hour; a step that fails is said and
// counted, and the run stops early when the program has gone.
//
//   soak_bench [ROUNDS]          10 rounds unless told (at least 2); starts its own Xvfb when
//                                DISPLAY is unset
//   QV_BENCH_PROGRAM=PATH        the `quorvella` command to measure (default: this build's)
//   QV_BENCH_PROGRAM_LOG=FILE    where the program's own output goes (default: nowhere)
//   QV_BENCH_SMAPS=FOLDER        keeps the program's /proc/PID/smaps after each round (smaps-1,
//                                smaps-2, ...), to see which mappings grew
//   QV_BENCH_SHOTS=FOLDER        keeps the screen at each step of a take (to see where one stuck)
//   QV_BENCH_STEPS=LIST          the kinds of step the rounds take, a comma-separated choice of
//                                takes, captures, editors, uploads (default: all four), to find
//                                which one grows the program

#include "accountstandin.h"
#include "benchsupport.h"
#include "requeststandin.h"
#include "sharepages.h"
#include "standin/realtime/realtimestandin.h"
#include "standinserver.h"
#include "uploadstandin.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>

// After the Qt headers: Xlib's macros would change them.
#include "benchx11.h"

#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

using qvbench::barButton;
using qvbench::handOver;
using qvbench::Input;
using qvbench::nowMs;
using qvbench::recordBlue;
using qvbench::Spot;
using qvbench::stopRed;
using qvbench::waitFor;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr char kToken[] = "soak-bench-token";
constexpr char kNeedle[] = "quorvella";
constexpr double kGoalMiB = 5.0;

// What a round holds.
constexpr int kCaptures = 20;
constexpr int kEditors = 2;
constexpr int kUploads = 5;
constexpr int kTakes = 1;

// The desktop under the program: white, with a block that moves (so a take has frames to
// record) away from where the regions are dragged and where the recording bar stands.
class Scene : public QWidget
{
public:
    Scene()
    {
        setWindowFlags(Qt::FramelessWindowHint);
        setGeometry(0, 0, kWidth, kHeight);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            ++m_tick;
            update(QRect(1300, 100, 500, 300));
        });
        m_timer.start(40);
        show();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        p.setPen(Qt::black);
        p.setFont(QFont(QStringLiteral("DejaVu Sans"), 14));
        for (int y = 300; y < 800; y += 30)
            p.drawText(600, y,
                       QStringLiteral("Soak: line %1 of the page under the program").arg(y));
        p.fillRect(1300 + (m_tick * 9) % 440, 100 + (m_tick * 5) % 240, 60, 60,
                   QColor::fromHsv((m_tick * 7) % 360, 80, 120));
    }

private:
    QTimer m_timer;
    int m_tick = 0;
};

// A 1920x1080 picture like a screen of text, for the editors.
void drawScreenPicture(const QString &path)
{
    qvbench::drawScreenPicture(path, kWidth, kHeight);
}

// The program's windows: the overlay over the whole screen, another of at least a size (an
// editor, a question), the recording bar.
Window fullScreenWindow(Display *d)
{
    return qvbench::fullScreenWindow(d, kNeedle);
}

Window windowAtLeast(Display *d, int width, int height)
{
    return qvbench::windowAtLeast(d, kNeedle, width, height);
}

Window recordingBar(Display *d)
{
    return qvbench::recordingBar(d, kNeedle);
}

// QV_BENCH_SHOTS=FOLDER keeps the screen at the steps of each take (to see where one stopped).
void keepScreen(Display *d, const char *step)
{
    qvbench::keepScreen(d, step);
}

// The X clipboard as the benchmark sees it: taken by a window of its own (so that what the
// program copies next shows as a new owner), and the kinds of data its owner offers.
class Clipboard
{
public:
    explicit Clipboard(Display *d)
        : m_d(d)
        , m_window(XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0))
        , m_clipboard(XInternAtom(d, "CLIPBOARD", False))
        , m_targets(XInternAtom(d, "TARGETS", False))
        , m_property(XInternAtom(d, "QV_SOAK_TARGETS", False))
    { }
    ~Clipboard() { XDestroyWindow(m_d, m_window); }
    Clipboard(const Clipboard &) = delete;
    Clipboard &operator=(const Clipboard &) = delete;

    bool take()
    {
        XSetSelectionOwner(m_d, m_clipboard, m_window, CurrentTime);
        XSync(m_d, False);
        return XGetSelectionOwner(m_d, m_clipboard) == m_window;
    }

    // Whether another client owns the clipboard now and offers a picture.
    bool offersPicture()
    {
        const Window owner = XGetSelectionOwner(m_d, m_clipboard);
        if (owner == None || owner == m_window)
            return false;
        XDeleteProperty(m_d, m_window, m_property);
        XConvertSelection(m_d, m_clipboard, m_targets, m_property, m_window, CurrentTime);
        XFlush(m_d);
        XEvent event{};
        const double t0 = nowMs();
        bool answered = false;
        while (!answered && nowMs() - t0 < 2000) {
            answered = XCheckTypedWindowEvent(m_d, m_window, SelectionNotify, &event);
            if (!answered)
                usleep(10000);
        }
        if (!answered || event.xselection.property == None)
            return false;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long left = 0;
        unsigned char *data = nullptr;
        bool picture = false;
        if (XGetWindowProperty(m_d, m_window, m_property, 0, 1024, True, AnyPropertyType, &type,
                               &format, &count, &left, &data)
                == Success
            && data && format == 32) {
            const auto *atoms = reinterpret_cast<const Atom *>(data);
            for (unsigned long i = 0; i < count && !picture; ++i) {
                char *name = XGetAtomName(m_d, atoms[i]);
                picture = name && std::strncmp(name, "image/", 6) == 0;
                if (name)
                    XFree(name);
            }
        }
        if (data)
            XFree(data);
        return picture;
    }

private:
    Display *m_d;
    Window m_window;
    Atom m_clipboard;
    Atom m_targets;
    Atom m_property;
};

struct Memory
{
    qint64 rssKb = -1;
    qint64 pssKb = -1;
    qint64 ownPssKb = -1; // the proportional memory's part no other process shares
    QByteArray parts;
};

struct Counts
{
    int captures = 0;
    int editors = 0;
    int uploads = 0;
    int takes = 0;
};

class Soak
{
public:
    Soak(Display *d, QString program, pid_t pid, QString home, qvstandin::UploadStandin &uploads)
        : m_d(d)
        , m_input(d)
        , m_clipboard(d)
        , m_program(std::move(program))
        , m_pid(pid)
        , m_home(std::move(home))
        , m_uploads(uploads)
    { }

    bool alive() const { return kill(m_pid, 0) == 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }

    // The screenshot road to the clipboard: the command, a drag over a region, Ctrl+C in the
    // editor; the editor closes once it has copied.
    bool captureCopied(int n)
    {
        if (!m_clipboard.take())
            return fail("the clipboard could not be taken back");
        if (!handOver(m_program, {QStringLiteral("--capture-screenshot")}))
            return fail("the capture command failed");
        // The overlay is up once the screen's white margins are dimmed.
        const Window root = DefaultRootWindow(m_d);
        if (!waitFor(
                [&] {
                    return fullScreenWindow(m_d)
                        && qvbench::darkening(qvbench::pixelAt(m_d, root, 200, 1000)) > 90
                        && qvbench::darkening(qvbench::pixelAt(m_d, root, 1700, 1000)) > 90;
                },
                15000))
            return fail("the capture overlay did not come up");
        // A region that differs a little from one capture to the next.
        const int dx = (n * 13) % 120;
        const int dy = (n * 7) % 80;
        m_input.drag(560 + dx, 320 + dy, 1060 + dx, 680 + dy);
        Window editor = 0;
        if (!waitFor(
                [&] {
                    editor = fullScreenWindow(m_d) ? 0 : windowAtLeast(m_d, 400, 300);
                    return editor != 0;
                },
                30000))
            return fail("the editor did not open on the capture");
        // Ctrl+C until the picture is on the clipboard (the editor may not take keys at once).
        bool copied = false;
        for (int attempt = 0; attempt < 6 && !copied; ++attempt) {
            if (qvbench::viewable(m_d, editor)) {
                m_input.focus(editor);
                m_input.key(XK_c, true);
            }
            copied = waitFor([&] { return m_clipboard.offersPicture(); }, 3000);
        }
        if (!copied)
            return fail("no picture reached the clipboard");
        if (!waitFor([&] { return !qvbench::viewable(m_d, editor); }, 15000))
            return fail("the editor stayed open after the copy");
        return true;
    }

    // An editor opened on a picture and closed with Escape (a question, if any, answered with
    // Return).
    bool editorOpenedAndClosed(const QString &picture)
    {
        if (!handOver(m_program, {QStringLiteral("--annotate"), picture}))
            return fail("the annotate command failed");
        Window editor = 0;
        if (!waitFor(
                [&] {
                    editor = windowAtLeast(m_d, 400, 300);
                    return editor != 0;
                },
                30000))
            return fail("the editor did not open");
        // Its picture's text read.
        qvbench::waitQuiet(m_pid, 20000);
        m_input.focus(editor);
        m_input.key(XK_Escape);
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (waitFor([&] { return !qvbench::viewable(m_d, editor); }, 3000))
                return true;
            if (const Window question = qvbench::waitForWindow(m_d, kNeedle, {editor}, 1000)) {
                m_input.focus(question);
                m_input.key(XK_Return);
            } else {
                m_input.focus(editor);
                m_input.key(XK_Escape);
            }
        }
        if (waitFor([&] { return !qvbench::viewable(m_d, editor); }, 5000))
            return true;
        qvbench::askToClose(m_d, editor);
        return fail("the editor did not close on Escape");
    }

    // A file handed over until the stand-in holds all of it.
    bool fileUploaded(int n)
    {
        QByteArray bytes(300 * 1024, Qt::Uninitialized);
        for (char &b : bytes)
            b = char(QRandomGenerator::global()->bounded(256));
        const QString path = m_home + QStringLiteral("/files/soak-upload-%1.bin").arg(n);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return fail("the file to upload could not be written");
        file.close();
        const qsizetype before = m_uploads.completedItems().size();
        if (!handOver(m_program, {QStringLiteral("--file"), path}))
            return fail("the file command failed");
        if (!waitFor([&] { return m_uploads.completedItems().size() > before; }, 60000))
            return fail("the upload did not complete on the stand-in");
        const QString code = m_uploads.completedItems().constLast();
        if (m_uploads.storedFile(code).value_or(QByteArray()) != bytes)
            return fail("the stand-in holds other bytes than the file's");
        return true;
    }

    // A take of the whole screen: Record, two seconds, Stop on the bar; the streamed take
    // completed on the stand-in.
    bool shortTake()
    {
        const qsizetype before = m_uploads.streamCodes().size();
        if (!handOver(m_program, {QStringLiteral("--capture-screencast")}))
            return fail("the screencast command failed");
        if (!waitFor([&] { return fullScreenWindow(m_d) != 0; }, 20000))
            return fail("the recording overlay did not come up");
        usleep(300000);
        keepScreen(m_d, "overlay");
        // A click without a drag chooses the whole screen.
        m_input.click(200, 1000);
        const Spot record = qvbench::settledBarButton(m_d, kNeedle, recordBlue, 20000);
        if (!record.found)
            return fail("the recording bar's record button did not show");
        keepScreen(m_d, "ready");
        m_input.click(record.x, record.y);
        // Recording: the stop button shows; two seconds of the moving scene. Without a sound
        // server the program asks first whether to record with a muted microphone: Proceed, its
        // default button.
        bool answered = false;
        if (!waitFor(
                [&] {
                    if (barButton(m_d, kNeedle, stopRed).found)
                        return true;
                    if (const Window question = answered ? 0 : windowAtLeast(m_d, 150, 100)) {
                        m_input.focus(question);
                        m_input.key(XK_Return);
                        answered = true;
                    }
                    return false;
                },
                20000))
            return cancelTake("the recording did not start");
        usleep(2000000);
        keepScreen(m_d, "recording");
        const Spot stopSpot = qvbench::settledBarButton(m_d, kNeedle, stopRed, 10000);
        if (!stopSpot.found)
            return cancelTake("the stop button did not settle");
        m_input.click(stopSpot.x, stopSpot.y);
        m_input.move(1000, 1060);
        usleep(500000);
        keepScreen(m_d, "stopped");
        if (!waitFor(
                [&] {
                    const QStringList codes = m_uploads.streamCodes();
                    return codes.size() > before
                        && m_uploads.streamCompletions(codes.constLast()) >= 1;
                },
                60000))
            return fail("the take did not complete on the stand-in");
        if (!waitFor([&] { return !recordingBar(m_d) && !fullScreenWindow(m_d); }, 20000))
            return fail("the recording's windows stayed up");
        return true;
    }

    // The program's memory once its windows have gone and it has been quiet for a while.
    Memory quietMemory()
    {
        waitFor([&] { return !windowAtLeast(m_d, 400, 300) && !fullScreenWindow(m_d); }, 20000);
        // Notices fade, deferred deletions run, idle timers fire.
        QThread::sleep(8);
        qvbench::waitQuiet(m_pid, 30000);
        Memory m;
        m.rssKb = qvbench::statusKiB("VmRSS:", m_pid);
        m.pssKb = qvbench::proportionalKiB(m_pid);
        m.ownPssKb
            = qvbench::rollupKiB(m_pid, "Pss_Anon:") + qvbench::rollupKiB(m_pid, "Pss_Shmem:");
        m.parts = qvbench::residentParts(m_pid);
        // The proportional memory's own part and its share of mapped files (a share that moves
        // with the other processes mapping the same libraries).
        for (const char *key : {"Pss_Anon:", "Pss_File:", "Pss_Shmem:"})
            m.parts += ", " + QByteArray(key).chopped(1) + ' '
                + QByteArray::number(double(qvbench::rollupKiB(m_pid, key)) / 1024, 'f', 1)
                + " MiB";
        return m;
    }

    int failures() const { return m_failures; }

private:
    bool fail(const char *what)
    {
        ++m_failures;
        std::fprintf(stderr, "  failed: %s\n", what);
        // Whatever the step left up goes, so that the next one starts from a quiet desktop.
        for (int i = 0; i < 3 && (windowAtLeast(m_d, 400, 300) || fullScreenWindow(m_d)); ++i) {
            if (const Window w = windowAtLeast(m_d, 100, 100))
                m_input.focus(w);
            m_input.key(XK_Escape);
            usleep(500000);
        }
        return false;
    }

    bool cancelTake(const char *what)
    {
        keepScreen(m_d, "failed");
        m_input.key(XK_Escape);
        usleep(500000);
        m_input.key(XK_Return);
        return fail(what);
    }

    Display *m_d;
    Input m_input;
    Clipboard m_clipboard;
    QString m_program;
    pid_t m_pid;
    QString m_home;
    qvstandin::UploadStandin &m_uploads;
    int m_failures = 0;
};

double mib(qint64 kb)
{
    return double(kb) / 1024.0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qvbench::rerunOnXvfb(argc, argv))
        return 1;
    if (argc > 1 && std::strcmp(argv[1], "--scene") == 0) {
        QApplication app(argc, argv);
        Scene scene;
        return QApplication::exec();
    }
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    // QV_BENCH_PROGRAM: another build's `quorvella` (one from before a change, say).
    const QString program = qEnvironmentVariableIsSet("QV_BENCH_PROGRAM")
        ? qEnvironmentVariable("QV_BENCH_PROGRAM")
        : QStringLiteral(QV_PROGRAM);
    std::printf("soak of the running program on Xvfb %dx%d: %d rounds of %d screenshots copied, "
                "%d editors opened and closed, %d file uploads and %d short take\n",
                kWidth, kHeight, rounds, kCaptures, kEditors, kUploads, kTakes);
    std::fflush(stdout);

    // A home of the run's own, as after the program's first start: no welcome, no tour, no
    // questions; a take records the screen without a countdown, a microphone or a camera.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/qv-soak-bench-XXXXXX"));
    const QString h = home.path();
    qvbench::makeProgramHome(h, {"/files"});
    {
        QFile settings(h + QStringLiteral("/.config/Quorvella/settings.json"));
        settings.open(QIODevice::WriteOnly);
        // Each value with its type ("b" a truth value, "i" a number, "s" a text).
        settings.write(R"({"defaultscleaned": {"b": true}, "supressdialog": {"b": true},
            "firstlaunch": {"b": false}, "screenshotcapturesound": {"b": false},
            "primaryaction": {"i": "1"}, "openafterupload": {"b": false},
            "screencast.recordingcountdown": {"b": false}, "screencast.audio": {"s": ""},
            "screencast.video": {"s": ""}})");
        // Signed in, and a page the program would open goes nowhere.
        qvbench::writeToken(h, kToken);
        qvbench::writeQuietOpener(h);
    }
    const QString picture = h + QStringLiteral("/screen.png");
    drawScreenPicture(picture);

    // The stand-in web service, as `quorvella-standin --token` runs it.
    qvstandin::StandinServer server;
    qvstandin::RealtimeStandin realtime;
    realtime.attach(server);
    if (!server.start()) {
        std::fprintf(stderr, "the stand-in web service did not start\n");
        return 1;
    }
    server.addToken(QString::fromLatin1(kToken));
    const auto accounts = qvstandin::AccountStandin::install(server, QString(), QString());
    accounts->addAccount(QString::fromLatin1(kToken));
    accounts->verify(QString::fromLatin1(kToken));
    const auto uploads = qvstandin::UploadStandin::install(server);
    qvstandin::installSharePages(server, uploads);
    const auto requests = qvstandin::RequestStandin::install(server);

    // Nothing reaches the network but the stand-in.
    const QStringList environment = qvbench::homeEnvironment(h, server.origin());
    for (const QString &e : environment)
        putenv(strdup(e.toLocal8Bit().constData())); // the commands inherit them too

    // A session bus of the run's own, gone with the benchmark.
    QProcess bus;
    qvbench::startSessionBus(bus);

    const QString self = QString::fromLocal8Bit(argv[0]);
    const pid_t scene = qvbench::spawn({self, QStringLiteral("--scene")});
    // Started as at login, in the tray, its list window hidden.
    // Its output goes to QV_BENCH_PROGRAM_LOG (default: nowhere), away from the figures.
    const QString log = qEnvironmentVariableIsSet("QV_BENCH_PROGRAM_LOG")
        ? qEnvironmentVariable("QV_BENCH_PROGRAM_LOG")
        : QStringLiteral("/dev/null");
    const pid_t ours
        = qvbench::spawn({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                          QStringLiteral("exec \"$0\" --hide-window >\"$1\" 2>&1"), program, log},
                         {QStringLiteral("QUORVELLA_AT_LOGIN=1")});
    const auto cleanUp = [&] {
        qvbench::stop(ours);
        qvbench::stop(scene);
        bus.terminate();
        bus.waitForFinished(3000);
        server.stop();
    };
    // Started once it listens, has asked the service for its user, and has gone quiet.
    const bool started = waitFor(
        [&] {
            return QFile::exists(h + QStringLiteral("/run/quorvella-instance"))
                && !server.requests(QStringLiteral("/api/v3/user/details")).isEmpty();
        },
        60000);
    if (!started || ours <= 0) {
        std::fprintf(stderr, "the program did not start and sign in (%s)\n", qPrintable(program));
        cleanUp();
        return 1;
    }
    qvbench::waitQuiet(ours, 60000);

    Display *d = XOpenDisplay(nullptr);
    XSetErrorHandler(qvbench::ignoreErrors);
    Soak soak(d, program, ours, h, *uploads);
    Counts done;
    Memory first;
    Memory last;
    // The run stops by itself: at most an hour of rounds.
    const double t0 = nowMs();
    int round = 0;
    int uploadsStarted = 0;
    // QV_BENCH_STEPS: the kinds of step the rounds take (to find which one grows the program).
    const QStringList steps = (qEnvironmentVariableIsSet("QV_BENCH_STEPS")
                                   ? qEnvironmentVariable("QV_BENCH_STEPS")
                                   : QStringLiteral("takes,captures,editors,uploads"))
                                  .split(QLatin1Char(','));
    for (; round < rounds && soak.alive() && nowMs() - t0 < 3600e3; ++round) {
        const double r0 = nowMs();
        Counts now;
        for (int i = 0; i < kTakes && soak.alive() && steps.contains(QLatin1String("takes")); ++i)
            now.takes += soak.shortTake() ? 1 : 0;
        for (int i = 0; i < kCaptures && soak.alive(); ++i) {
            if (steps.contains(QLatin1String("captures")))
                now.captures += soak.captureCopied(round * kCaptures + i) ? 1 : 0;
            // One editor now and then among the captures, as a user would open one.
            if (i % (kCaptures / kEditors) == kCaptures / kEditors - 1 && soak.alive()
                && steps.contains(QLatin1String("editors")))
                now.editors += soak.editorOpenedAndClosed(picture) ? 1 : 0;
            if (i % (kCaptures / kUploads) == kCaptures / kUploads - 1 && soak.alive()
                && steps.contains(QLatin1String("uploads")))
                now.uploads += soak.fileUploaded(++uploadsStarted) ? 1 : 0;
        }
        done.captures += now.captures;
        done.editors += now.editors;
        done.uploads += now.uploads;
        done.takes += now.takes;
        if (!soak.alive())
            break;
        const Memory m = soak.quietMemory();
        if (round == 0)
            first = m;
        last = m;
        std::printf("  round %2d/%d: %2d/%d screenshots copied, %d/%d editors, %d/%d uploads, "
                    "%d/%d takes in %.0f s; resident %.1f MiB, proportional %.1f MiB\n",
                    round + 1, rounds, now.captures, kCaptures, now.editors, kEditors, now.uploads,
                    kUploads, now.takes, kTakes, (nowMs() - r0) / 1e3, mib(m.rssKb), mib(m.pssKb));
        std::fflush(stdout);
    }
    const bool lived = soak.alive();
    XCloseDisplay(d);
    cleanUp();

    std::printf("done: %d screenshots copied, %d editors opened and closed, %d files uploaded, "
                "%d takes, in %d rounds (%d steps failed)%s\n",
                done.captures, done.editors, done.uploads, done.takes, round, soak.failures(),
                lived ? "" : "; the program ended during the run");
    std::printf("  (after round 1: %s)\n", first.parts.constData());
    std::printf("  (after round %d: %s)\n", round, last.parts.constData());
    const bool measured = round >= 2 && first.rssKb > 0 && last.rssKb > 0;
    const auto note = [round](qint64 firstKb, qint64 lastKb) -> QByteArray {
        return QByteArrayLiteral("(round 1: ") + QByteArray::number(mib(firstKb), 'f', 1)
            + " MiB, round " + QByteArray::number(round) + ": "
            + QByteArray::number(mib(lastKb), 'f', 1) + " MiB)";
    };
    // A run that could not measure misses its goal.
    const auto growth = [measured](qint64 firstKb, qint64 lastKb) {
        return measured ? mib(lastKb - firstKb) : 1e9;
    };
    qvbench::printAtMost("resident memory after the last round over after the first",
                         growth(first.rssKb, last.rssKb), "MiB", kGoalMiB,
                         note(first.rssKb, last.rssKb).constData());
    qvbench::printAtMost("proportional memory after the last round over after the first",
                         growth(first.pssKb, last.pssKb), "MiB", kGoalMiB,
                         note(first.pssKb, last.pssKb).constData());
    // Its share of mapped files moves with the other processes that map the same libraries (other
    // runs of the program, other Qt programs): the part that is the program's alone, beside it.
    qvbench::printAtMost("  its own part (Pss_Anon + Pss_Shmem), last round over first",
                         growth(first.ownPssKb, last.ownPssKb), "MiB", kGoalMiB,
                         note(first.ownPssKb, last.ownPssKb).constData());
    return 0;
}
