// Upload of a 256 MiB file by the real program, from `quorvella --file PATH` until the stand-in
// web service has completed the upload, beside one `curl -T` PUT of the same file to the same
// stand-in (a route that takes the body and answers its size), the two taking turns. Two links:
//
//   loopback     the stand-in on 127.0.0.1, straight;
//   shaped       100 Mbit/s and 20 ms each way, what a user's uplink is more like. The kernel of
//                the machines that run this has no netem qdisc (tc says "Specified qdisc kind is
//                unknown"), so the link is a relay in this process: it listens on 127.0.0.1,
//                forwards each connection to the stand-in, sends the bytes of each direction no
//                faster than 100 Mbit/s (one budget per direction, shared by every connection,
//                as on one link) and hands them over 20 ms after they went in. curl and the
//                program both go through it; the stand-in gives the relay's address in the
//                upload addresses it signs. Each connection's TCP ends at the relay on loopback,
//                so one PUT is not held back by its window as on a real long link: the case
//                shows what the program's round trips (create, sign, each part's answer,
//                completion) cost against one PUT on the same link, which its parts in flight
//                must hide.
//
// Goal on each link: the program at least 0.9 x curl's throughput (medians of the rounds). Beside
// it, what one upload cost each side in CPU (the command and the running program; curl): on a
// busy machine that decides the throughput.
//
//   program_upload_bench [loopback|shaped]   both links unless told
//   QV_BENCH_PROGRAM=PATH     the `quorvella` command to measure (default: this build's)
//   QV_BENCH_PROGRAM_LOG=FILE where the program's own output goes (default: nowhere)
//   QV_BENCH_ROUNDS=N         rounds of each kind (default 5 on loopback, 3 on the shaped link)

#include "benchsupport.h"
#include "standinserver.h"
#include "uploadstandin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

namespace {

using qvbench::nowMs;

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kSize = 256 * kMiB;
constexpr double kRatioGoal = 0.9;
constexpr char kToken[] = "program-upload-bench-token";

// The shaped link.
constexpr double kLinkBytesPerSecond = 100e6 / 8;
constexpr double kOneWayDelayMs = 20;

// ---- The shaped link ---------------------------------------------------------------------------

// A relay on 127.0.0.1 that holds each direction to the link's rate and delay (see the top).
class ShapedRelay
{
public:
    explicit ShapedRelay(quint16 target)
        : m_target(target)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr = loopback(0);
        socklen_t len = sizeof addr;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
            || ::listen(m_listener, 64) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~ShapedRelay()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (auto &c : m_connections)
            closeConnection(*c);
        ::close(m_listener);
    }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    bool listening() const { return m_port != 0; }

private:
    struct Chunk
    {
        double dueMs; // when it comes out of the link
        std::vector<char> bytes;
        size_t sent = 0;
    };
    // One direction of one connection: bytes read from `from`, on their way to `to`.
    struct Flow
    {
        int from = -1;
        int to = -1;
        int link = 0; // 0: towards the service, 1: back to the client
        std::deque<Chunk> inFlight;
        bool ended = false; // `from` has nothing more to send
        bool shut = false; // `to` was told so
    };
    struct Connection
    {
        int client = -1;
        int service = -1;
        Flow up;
        Flow down;
        bool dead = false;
    };

    static sockaddr_in loopback(quint16 port)
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return addr;
    }

    static void closeConnection(Connection &c)
    {
        if (c.client >= 0)
            ::close(c.client);
        if (c.service >= 0)
            ::close(c.service);
        c.client = c.service = -1;
    }

    void accept()
    {
        for (;;) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            const int service = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr = loopback(m_target);
            if (::connect(service, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
                ::close(client);
                ::close(service);
                continue;
            }
            const int one = 1;
            for (int fd : {client, service}) {
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            }
            auto c = std::make_unique<Connection>();
            c->client = client;
            c->service = service;
            c->up = Flow{client, service, 0, {}, false, false};
            c->down = Flow{service, client, 1, {}, false, false};
            m_connections.push_back(std::move(c));
        }
    }

    // Whether a direction takes more bytes now: it is booked at most a little ahead, so that a
    // late wake-up of this thread costs the link no time.
    bool linkTakes(int link, double now) const { return m_linkFreeMs[link] <= now + kAheadMs; }

    // Reads what the link takes now, a slice at a time: a sender feels the link's rate through
    // its own socket filling up.
    void readInto(Flow &flow, Connection &c, double now)
    {
        constexpr size_t kSlice = 16 * 1024;
        while (!flow.ended && linkTakes(flow.link, now)) {
            Chunk chunk;
            chunk.bytes.resize(kSlice);
            const ssize_t n = ::recv(flow.from, chunk.bytes.data(), kSlice, 0);
            if (n == 0) {
                flow.ended = true;
                return;
            }
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    c.dead = true;
                return;
            }
            chunk.bytes.resize(size_t(n));
            const double start = std::max(now, m_linkFreeMs[flow.link]);
            m_linkFreeMs[flow.link] = start + double(n) / kLinkBytesPerSecond * 1e3;
            chunk.dueMs = m_linkFreeMs[flow.link] + kOneWayDelayMs;
            flow.inFlight.push_back(std::move(chunk));
        }
    }

    void deliver(Flow &flow, Connection &c, double now)
    {
        while (!flow.inFlight.empty() && flow.inFlight.front().dueMs <= now) {
            Chunk &chunk = flow.inFlight.front();
            const ssize_t n = ::send(flow.to, chunk.bytes.data() + chunk.sent,
                                     chunk.bytes.size() - chunk.sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    c.dead = true;
                return;
            }
            chunk.sent += size_t(n);
            if (chunk.sent < chunk.bytes.size())
                return;
            flow.inFlight.pop_front();
        }
        if (flow.ended && flow.inFlight.empty() && !flow.shut) {
            ::shutdown(flow.to, SHUT_WR);
            flow.shut = true;
        }
    }

    void run()
    {
        while (!m_stop) {
            std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
            double wakeMs = nowMs() + 50;
            for (auto &c : m_connections) {
                for (Flow *flow : {&c->up, &c->down}) {
                    // Readable only matters once the link is free again, writable once a chunk
                    // is due.
                    short events = 0;
                    if (!flow->ended) {
                        if (linkTakes(flow->link, nowMs()))
                            events |= POLLIN;
                        else
                            wakeMs = std::min(wakeMs, m_linkFreeMs[flow->link] - kAheadMs);
                    }
                    if (!flow->inFlight.empty()) {
                        if (flow->inFlight.front().dueMs <= nowMs())
                            fds.push_back({flow->to, POLLOUT, 0});
                        else
                            wakeMs = std::min(wakeMs, flow->inFlight.front().dueMs);
                    }
                    if (events)
                        fds.push_back({flow->from, events, 0});
                }
            }
            const double waitMs = std::max(0.0, wakeMs - nowMs());
            timespec timeout{time_t(waitMs / 1e3), long(std::fmod(waitMs, 1e3) * 1e6)};
            ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
            if (fds[0].revents & POLLIN)
                accept();
            // The flows take turns at being first to the link.
            if (!m_connections.empty())
                std::rotate(m_connections.begin(), m_connections.begin() + 1, m_connections.end());
            const double now = nowMs();
            for (auto &c : m_connections) {
                for (Flow *flow : {&c->up, &c->down}) {
                    readInto(*flow, *c, now);
                    deliver(*flow, *c, now);
                }
                const bool over = c->up.shut && c->down.shut;
                if (c->dead || over) {
                    closeConnection(*c);
                    c->dead = true;
                }
            }
            std::erase_if(m_connections, [](const auto &c) { return c->dead; });
        }
    }

    static constexpr double kAheadMs = 2;
    quint16 m_target;
    quint16 m_port = 0;
    int m_listener = -1;
    double m_linkFreeMs[2] = {0, 0};
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// ---- The program and curl ----------------------------------------------------------------------

// Runs a command to its end; its exit status, or -1 when it did not end within the limit. Adds
// the CPU seconds it used to `cpuSeconds`.
int runToEnd(const QStringList &command, const QStringList &environment, double limitMs,
             double *cpuSeconds = nullptr)
{
    const pid_t pid = qvbench::spawn(command, environment);
    if (pid <= 0)
        return -1;
    int status = 0;
    const double t0 = nowMs();
    while (nowMs() - t0 < limitMs) {
        rusage usage{};
        if (wait4(pid, &status, WNOHANG, &usage) == pid) {
            if (cpuSeconds)
                *cpuSeconds += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                    + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        usleep(1000);
    }
    qvbench::stop(pid);
    return -1;
}

bool waitFor(const std::function<bool()> &done, double limitMs, int stepUs = 20000)
{
    const double t0 = nowMs();
    while (nowMs() - t0 < limitMs) {
        if (done())
            return true;
        usleep(stepUs);
    }
    return done();
}

// The running program, signed in against the stand-in at `origin`, in a home of its own: no
// welcome, no tour, no questions, a link copied after an upload and no page opened.
class Program
{
public:
    Program(const QString &program, const QString &origin, qvstandin::StandinServer &server)
        : m_program(program)
        , m_home(QDir::tempPath() + QStringLiteral("/qv-upload-bench-XXXXXX"))
    {
        const QString h = m_home.path();
        qvbench::makeProgramHome(h);
        QFile settings(h + QStringLiteral("/.config/Quorvella/settings.json"));
        settings.open(QIODevice::WriteOnly);
        settings.write(R"({"defaultscleaned": {"b": true}, "supressdialog": {"b": true},
            "firstlaunch": {"b": false}, "primaryaction": {"i": "1"},
            "openafterupload": {"b": false}})");
        settings.close();
        qvbench::writeToken(h, kToken);
        qvbench::writeQuietOpener(h);
        // Nothing reaches the network but the stand-in; no session bus, the token in its file.
        m_environment = qvbench::homeEnvironment(h, origin)
            + QStringList{QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                          QStringLiteral("QUORVELLA_KEYCHAIN=file"),
                          QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent")};
        const QString log = qEnvironmentVariableIsSet("QV_BENCH_PROGRAM_LOG")
            ? qEnvironmentVariable("QV_BENCH_PROGRAM_LOG")
            : QStringLiteral("/dev/null");
        const int before = server.requestCount(QStringLiteral("/api/v3/user/details"));
        m_pid = qvbench::spawn({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                QStringLiteral("exec \"$0\" --hide-window >>\"$1\" 2>&1"),
                                m_program, log},
                               m_environment + QStringList{QStringLiteral("QUORVELLA_AT_LOGIN=1")});
        // Started once it listens for later starts, has asked for its user and gone quiet.
        m_started
            = m_pid > 0
            && waitFor(
                  [&] {
                      return QFile::exists(h + QStringLiteral("/run/quorvella-instance"))
                          && server.requestCount(QStringLiteral("/api/v3/user/details")) > before;
                  },
                  60000);
        if (m_started)
            qvbench::waitQuiet(m_pid, 30000);
    }
    ~Program() { qvbench::stop(m_pid); }
    bool started() const { return m_started; }
    pid_t pid() const { return m_pid; }

    // `quorvella --file PATH`: hands the file to the running program.
    bool handOver(const QString &path, double *cpuSeconds)
    {
        return runToEnd({m_program, QStringLiteral("--file"), path}, m_environment, 20000,
                        cpuSeconds)
            == 0;
    }

private:
    QString m_program;
    QTemporaryDir m_home;
    QStringList m_environment;
    pid_t m_pid = -1;
    bool m_started = false;
};

struct Link
{
    const char *name;
    int rounds;
    std::vector<double> program; // MiB/s
    std::vector<double> curl;
    std::vector<double> programCpu; // CPU seconds of an upload
    std::vector<double> curlCpu;
};

// One upload by the program: seconds from the command to the completion on the stand-in, or -1;
// the CPU seconds of the command and the running program in `cpuSeconds`.
double programRound(Program &program, qvstandin::UploadStandin &uploads, const QString &path,
                    const QByteArray &bytes, double limitMs, double &cpuSeconds)
{
    const qsizetype before = uploads.completedItems().size();
    const qint64 ticks = qvbench::cpuTicks(program.pid());
    cpuSeconds = 0;
    const double t0 = nowMs();
    if (!program.handOver(path, &cpuSeconds))
        return -1;
    if (!waitFor([&] { return uploads.completedItems().size() > before; }, limitMs, 1000))
        return -1;
    const double seconds = (nowMs() - t0) / 1e3;
    cpuSeconds += double(qvbench::cpuTicks(program.pid()) - ticks) / double(sysconf(_SC_CLK_TCK));
    const QString code = uploads.completedItems().constLast();
    const bool same = uploads.storedFile(code).value_or(QByteArray()) == bytes;
    uploads.forgetStoredFiles();
    return same ? seconds : -1;
}

// One `curl -T` of the file to the stand-in's sink; seconds, or -1, and its CPU seconds.
// "Expect:" is turned off: the stand-in does not answer "100 Continue" and curl would wait a
// second for it.
double curlRound(const QString &curl, const QString &origin, const QString &path, double limitMs,
                 double &cpuSeconds)
{
    const QString answer = QDir::tempPath() + QStringLiteral("/qv-upload-bench-answer");
    cpuSeconds = 0;
    const double t0 = nowMs();
    const int status
        = runToEnd({curl, QStringLiteral("-sS"), QStringLiteral("-o"), answer, QStringLiteral("-H"),
                    QStringLiteral("Expect:"), QStringLiteral("-H"),
                    QStringLiteral("Content-Type: application/octet-stream"), QStringLiteral("-T"),
                    path, origin + QStringLiteral("/bench/sink")},
                   {}, limitMs, &cpuSeconds);
    const double seconds = (nowMs() - t0) / 1e3;
    QFile f(answer);
    const bool whole = f.open(QIODevice::ReadOnly) && f.readAll() == QByteArray::number(kSize);
    f.remove();
    return status == 0 && whole ? seconds : -1;
}

// The rounds of one link, the program and curl taking turns; false when a round failed.
bool measure(Link &link, const QString &programPath, const QString &origin,
             qvstandin::StandinServer &server, qvstandin::UploadStandin &uploads,
             const QString &dir, const QString &file, const QByteArray &bytes)
{
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        std::fprintf(stderr, "curl is not installed\n");
        return false;
    }
    Program program(programPath, origin, server);
    if (!program.started()) {
        std::fprintf(stderr, "the program did not start and sign in (%s)\n",
                     qPrintable(programPath));
        return false;
    }
    // A round at the link's rate takes the file's size over it; ten times that is a failure.
    const double limitMs
        = std::max(60e3,
                   10e3 * double(kSize)
                       / (std::string_view(link.name) == "shaped" ? kLinkBytesPerSecond : 200e6));
    static int named = 0;
    for (int round = 0; round < link.rounds; ++round) {
        // A new name each round (a hard link to the same bytes), so nothing matches an earlier
        // upload's name.
        const QString path = dir + QStringLiteral("/upload-%1.bin").arg(++named);
        if (::link(file.toLocal8Bit().constData(), path.toLocal8Bit().constData()) != 0)
            return false;
        double programCpu = 0;
        double curlCpu = 0;
        const double p = programRound(program, uploads, path, bytes, limitMs, programCpu);
        server.clearRequests();
        const double c = curlRound(curl, origin, file, limitMs, curlCpu);
        server.clearRequests();
        QFile::remove(path);
        if (p <= 0 || c <= 0) {
            std::fprintf(stderr, "%s round %d: %s failed\n", link.name, round + 1,
                         p <= 0 ? "the program's upload" : "curl's PUT");
            return false;
        }
        link.program.push_back(double(kSize) / kMiB / p);
        link.curl.push_back(double(kSize) / kMiB / c);
        link.programCpu.push_back(programCpu);
        link.curlCpu.push_back(curlCpu);
        std::printf("  %-8s round %d: program %6.2f s (%7.1f MiB/s, CPU %.2f s), curl -T %6.2f s "
                    "(%7.1f MiB/s, CPU %.2f s)\n",
                    link.name, round + 1, p, link.program.back(), programCpu, c, link.curl.back(),
                    curlCpu);
        std::fflush(stdout);
    }
    return true;
}

void printRatio(const Link &link)
{
    const double p = qvbench::median(link.program);
    const double c = qvbench::median(link.curl);
    const double ratio = c > 0 ? p / c : 0;
    std::printf("%-9s program %7.1f MiB/s vs curl -T %7.1f MiB/s = %.2f x   goal >= %.2f x   %s\n",
                link.name, p, c, ratio, kRatioGoal, ratio >= kRatioGoal ? "met" : "MISSED");
    // Beside it, no goal of its own: what each side's upload cost in CPU (what decides the
    // throughput on a busy machine).
    std::printf("%-9s CPU per upload: program %.2f s, curl -T %.2f s\n", "",
                qvbench::median(link.programCpu), qvbench::median(link.curlCpu));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString which = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const QString programPath = qEnvironmentVariableIsSet("QV_BENCH_PROGRAM")
        ? qEnvironmentVariable("QV_BENCH_PROGRAM")
        : QStringLiteral(QV_PROGRAM);
    const int rounds = qEnvironmentVariableIntValue("QV_BENCH_ROUNDS");

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/qv-upload-bench-XXXXXX"));
    const QString file = dir.filePath(QStringLiteral("big.bin"));
    QByteArray bytes(kSize, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                          int(kSize / 4));
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != kSize) {
            std::fprintf(stderr, "cannot write the file to upload\n");
            return 1;
        }
    }

    std::vector<Link> links;
    if (which.isEmpty() || which == QLatin1String("loopback"))
        links.push_back({"loopback", rounds > 0 ? rounds : 5, {}, {}, {}, {}});
    if (which.isEmpty() || which == QLatin1String("shaped"))
        links.push_back({"shaped", rounds > 0 ? rounds : 3, {}, {}, {}, {}});
    QFile load(QStringLiteral("/proc/loadavg"));
    const QByteArray loadAverage
        = load.open(QIODevice::ReadOnly) ? load.readAll().split(' ').mid(0, 3).join(' ') : "?";
    std::printf("256 MiB uploaded by `quorvella --file` to its completion on the stand-in, beside "
                "curl -T of the same file (load average %s)\n",
                loadAverage.constData());
    std::fflush(stdout);
    bool ok = true;
    for (Link &link : links) {
        // A stand-in of each link's own; the shaped one signs addresses through the relay.
        qvstandin::StandinServer server;
        if (!server.start())
            return 1;
        server.setRecordBodies(false);
        server.addToken(QString::fromLatin1(kToken));
        const auto uploads = qvstandin::UploadStandin::install(server);
        server.route("PUT", QStringLiteral("/bench/sink"), [](const qvstandin::Request &req) {
            return qvstandin::Response::text(QByteArray::number(req.body.size()), 200);
        });
        std::unique_ptr<ShapedRelay> relay;
        QString origin = server.origin();
        if (std::string_view(link.name) == "shaped") {
            relay = std::make_unique<ShapedRelay>(server.port());
            if (!relay->listening())
                return 1;
            origin = relay->origin();
            server.setAdvertisedOrigin(origin);
        }
        ok = measure(link, programPath, origin, server, *uploads, dir.path(), file, bytes) && ok;
    }

    std::printf("\nMedians of the rounds, 256 MiB each (%s):\n",
                "shaped: 100 Mbit/s, 20 ms each way");
    for (const Link &link : links)
        printRatio(link);
    return ok ? 0 : 1;
}
