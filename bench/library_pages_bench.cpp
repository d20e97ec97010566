// The library's pages through the real program: the built `quorvella`, signed in against the
// stand-in web service (in this process, on 127.0.0.1) that serves 509 items, runs on an X screen
// (an Xvfb of its own when there is no display). The list window is shown
// (`quorvella --show-window`) and wheel-scrolled under the pointer, as a user does, until every
// page of 20 items has been asked for and shown; then scrolled back up over the loaded rows, and
// hidden (`quorvella --hide-window`). Figures, each beside its goal:
//   CPU per page: the program's CPU time from the first wheel step until it is quiet with every
//     item loaded, over the pages loaded after the first, <= 20 ms; beside it the CPU of as many
//     wheel notches back up over the loaded rows (the scrolling alone) and the difference (what
//     loading and showing the pages adds);
//   private memory after hiding: the program's private memory (clean and dirty) once the window
//     is hidden again and the program is quiet, beside its figure before the window was first
//     shown; the growth is to stay within 4 MiB;
//   scrolling the loaded rows: the program's share of a core while the wheel turns over rows
//     already loaded (a figure to watch; no goal).
//
//   QV_BENCH_PROGRAM=PATH       the `quorvella` command to measure (default: this build's)
//   QV_BENCH_PROGRAM_LOG=FILE   where the program's own output goes (default: nowhere)
//   QV_BENCH_ITEMS=N            items the stand-in serves (default 509)

#include "accountstandin.h"
#include "benchsupport.h"
#include "standinserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

// After the Qt headers: Xlib's macros would change them.
#include "benchx11.h"

#include <unistd.h>

#include <cstdio>

namespace {

constexpr char kToken[] = "library-pages-bench-token";
constexpr char kNeedle[] = "quorvella";
constexpr int kPage = 20;
constexpr double kPageGoalMs = 20;
constexpr double kMemoryGoalMiB = 4;

const QString kListPath = QStringLiteral("/api/v3/items/list");

// The program's private memory (clean and dirty pages no other process maps) in MiB; -1 when
// unknown.
double privateMiB(qint64 pid)
{
    const qint64 clean = qvbench::rollupKiB(pid, "Private_Clean:");
    const qint64 dirty = qvbench::rollupKiB(pid, "Private_Dirty:");
    return clean < 0 || dirty < 0 ? -1 : double(clean + dirty) / 1024.0;
}

// The "all" pages the stand-in has been asked for: the highest offset asked so far, or -1.
qint64 highestOffset(const qvstandin::StandinServer &server)
{
    qint64 highest = -1;
    for (const auto &req : server.requests(kListPath)) {
        if (req.query.queryItemValue(QStringLiteral("role")) != QLatin1String("all"))
            continue;
        highest
            = std::max(highest, req.query.queryItemValue(QStringLiteral("offset")).toLongLong());
    }
    return highest;
}

// Turns the wheel `steps` notches under the pointer (down, or up), about a notch every 8 ms.
void wheel(Display *d, bool down, int steps)
{
    const unsigned button = down ? 5 : 4;
    for (int i = 0; i < steps; ++i) {
        XTestFakeButtonEvent(d, button, True, 0);
        XTestFakeButtonEvent(d, button, False, 0);
        XSync(d, False);
        usleep(8000);
    }
}

double ticksToMs(qint64 ticks)
{
    return double(ticks) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char **argv)
{
    if (qvbench::rerunOnXvfb(argc, argv))
        return 1;
    QCoreApplication app(argc, argv);
    const QString program = qEnvironmentVariableIsSet("QV_BENCH_PROGRAM")
        ? qEnvironmentVariable("QV_BENCH_PROGRAM")
        : QStringLiteral(QV_PROGRAM);
    const int count = qEnvironmentVariableIsSet("QV_BENCH_ITEMS")
        ? qEnvironmentVariableIntValue("QV_BENCH_ITEMS")
        : 509;

    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    XSetErrorHandler(qvbench::ignoreErrors);

    qvstandin::StandinServer server;
    if (!server.start())
        return 1;
    server.addToken(QString::fromLatin1(kToken));
    const auto accounts = qvstandin::AccountStandin::install(server, QString(), QString());
    accounts->addAccount(QString::fromLatin1(kToken));
    // Records as the service keeps uploads: a name, a link and a state, one in three a recording.
    for (int i = 0; i < count; ++i) {
        const bool video = i % 3 == 0;
        QJsonObject item = server.addItem(
            QJsonObject{{QStringLiteral("name"),
                         QStringLiteral("Screen recording number %1.%2")
                             .arg(i)
                             .arg(video ? QStringLiteral("mp4") : QStringLiteral("png"))},
                        {QStringLiteral("file_type"), QStringLiteral("file")},
                        {QStringLiteral("states"), QJsonArray{}},
                        {QStringLiteral("status"), QStringLiteral("ready")}});
        item.insert(QStringLiteral("copy_link"),
                    QString(server.origin() + QStringLiteral("/v/")
                            + item.value(QStringLiteral("code")).toString()));
        server.addItem(item);
    }

    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/qv-pages-bench-XXXXXX"));
    const QString h = home.path();
    qvbench::makeProgramHome(h);
    {
        QFile settings(h + QStringLiteral("/.config/Quorvella/settings.json"));
        settings.open(QIODevice::WriteOnly);
        settings.write(R"({"defaultscleaned": {"b": true}, "supressdialog": {"b": true},
            "firstlaunch": {"b": false}})");
    }
    qvbench::writeToken(h, kToken);
    qvbench::writeQuietOpener(h);
    const QStringList environment = qvbench::homeEnvironment(h, server.origin())
        + QStringList{QStringLiteral("QUORVELLA_KEYCHAIN=file"),
                      QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent")};
    for (const QString &e : environment) {
        const qsizetype eq = e.indexOf(QLatin1Char('='));
        qputenv(e.left(eq).toLocal8Bit().constData(), e.mid(eq + 1).toLocal8Bit());
    }
    const QString log = qEnvironmentVariableIsSet("QV_BENCH_PROGRAM_LOG")
        ? qEnvironmentVariable("QV_BENCH_PROGRAM_LOG")
        : QStringLiteral("/dev/null");
    QFile loadFile(QStringLiteral("/proc/loadavg"));
    const QByteArray loadAverage = loadFile.open(QIODevice::ReadOnly)
        ? loadFile.readAll().split(' ').mid(0, 3).join(' ')
        : "?";
    std::printf("The library's pages: %d items, wheel-scrolled to the end in the list window "
                "(load average %s)\n",
                count, loadAverage.constData());
    std::fflush(stdout);

    const pid_t pid
        = qvbench::spawn({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                          QStringLiteral("exec \"$0\" --hide-window >>\"$1\" 2>&1"), program, log},
                         {QStringLiteral("QUORVELLA_AT_LOGIN=1")});
    bool ok = pid > 0
        && qvbench::waitFor(
                  [&] {
                      return QFile::exists(h + QStringLiteral("/run/quorvella-instance"))
                          && server.requestCount(kListPath) > 0;
                  },
                  60000);
    if (!ok) {
        std::fprintf(stderr, "the program did not start\n");
        qvbench::stop(pid);
        return 1;
    }
    qvbench::waitQuiet(pid, 30000);
    const double before = privateMiB(pid);

    const std::vector<Window> shown = qvbench::shownWindows(d, kNeedle);
    ok = qvbench::handOver(program, {QStringLiteral("--show-window")});
    const Window list = ok ? qvbench::waitForWindow(d, kNeedle, shown, 20000) : 0;
    if (!list) {
        std::fprintf(stderr, "the list window did not show\n");
        qvbench::stop(pid);
        return 1;
    }
    qvbench::waitQuiet(pid, 20000);
    XWindowAttributes at{};
    XGetWindowAttributes(d, list, &at);
    Window child = 0;
    int x = 0;
    int y = 0;
    XTranslateCoordinates(d, list, DefaultRootWindow(d), at.width / 2, at.height / 2, &x, &y,
                          &child);
    qvbench::Input input(d);
    input.move(x, y);

    // Down to the end: the wheel turns until the last page has been asked for and the program
    // has gone quiet with it.
    const qint64 lastOffset = (count - 1) / kPage * kPage;
    const qint64 ticks0 = qvbench::cpuTicks(pid);
    const double t0 = qvbench::nowMs();
    int notches = 0;
    while (highestOffset(server) < lastOffset && qvbench::nowMs() - t0 < 120000) {
        wheel(d, true, 10);
        notches += 10;
    }
    const bool reached = highestOffset(server) >= lastOffset;
    wheel(d, true, 30);
    notches += 30;
    qvbench::waitQuiet(pid, 20000);
    const qint64 ticks1 = qvbench::cpuTicks(pid);
    const double downMs = qvbench::nowMs() - t0;
    const int pages = int(lastOffset / kPage);

    // Back up over the loaded rows, as many notches at the same pace: what the scrolling costs
    // without pages to load.
    const qint64 ticks2 = qvbench::cpuTicks(pid);
    const double t2 = qvbench::nowMs();
    for (int i = 0; i < notches; i += 10)
        wheel(d, false, 10);
    const double upMs = qvbench::nowMs() - t2;
    const qint64 ticks3 = qvbench::cpuTicks(pid);
    qvbench::waitQuiet(pid, 20000);
    const qint64 ticks4 = qvbench::cpuTicks(pid);

    ok = qvbench::handOver(program, {QStringLiteral("--hide-window")})
        && qvbench::waitForWindowGone(d, kNeedle, 10000);
    usleep(1000000);
    qvbench::waitQuiet(pid, 20000);
    qvbench::keepMemoryMap(pid);
    const double after = privateMiB(pid);
    qvbench::stop(pid);
    XCloseDisplay(d);

    if (!reached) {
        std::printf("the last page was never asked for (highest offset %lld of %lld)\n",
                    static_cast<long long>(highestOffset(server)),
                    static_cast<long long>(lastOffset));
        return 1;
    }
    const double cpuMs = ticksToMs(ticks1 - ticks0);
    const double upCpuMs = ticksToMs(ticks4 - ticks2);
    std::printf("down to the end: %d pages after the first, %d wheel notches in %.1f s, %.0f ms "
                "of CPU; the same notches up over the loaded rows: %.0f ms\n",
                pages, notches, downMs / 1000.0, cpuMs, upCpuMs);
    qvbench::printAtMost("CPU per page of 20 items", cpuMs / pages, "ms", kPageGoalMs);
    std::printf("  of which the scrolling alone: %.2f ms, the pages themselves: %.2f ms\n",
                upCpuMs / pages, (cpuMs - upCpuMs) / pages);
    std::printf("scrolling the loaded rows: %.3f of a core while the wheel turns (no goal)\n",
                ticksToMs(ticks3 - ticks2) / upMs);
    std::printf("private memory: %.1f MiB hidden before the first show, %.1f MiB after hiding\n",
                before, after);
    qvbench::printAtMost("private memory after hiding, above before the first show", after - before,
                         "MiB", kMemoryGoalMiB);
    return ok ? 0 : 1;
}
