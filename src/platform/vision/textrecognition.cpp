#include "platform/vision/textrecognition.h"

#include "platform/vision/readtextframes.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QPainter>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

extern char **environ;

namespace qv::vision {

namespace {

constexpr int kMaxThreads = 4;
// Rows whose neighbouring pixels differ by less than this hold no text.
constexpr int kEdgeThreshold = 32;
// How often a reading asks whether it was cancelled while it waits for the helper.
constexpr int kPollMs = 25;
// A helper that takes longer than this for one step of a reading (taking the request, one piece
// of work, handing over the answer) is taken as hung.
constexpr auto kSilenceLimit = std::chrono::seconds(120);

// Why pictures were not read, as the user is told.
const char *const kCannotStart = "the text reader could not be started";
const char *const kEnded = "the text reader stopped";
const char *const kSilent = "the text reader stopped answering";
const char *const kNonsense = "the text reader answered something unexpected";
const char *const kTooLarge = "the picture is too large to read";

void tell(QString *why, const char *what)
{
    if (why)
        *why = QString::fromLatin1(what);
}

// The helper installed beside the program, or the one $QV_READ_TEXT_HELPER names; never one at a
// path of the machine the program was built on.
QString helperPath()
{
    const QString configured = qEnvironmentVariable("QV_READ_TEXT_HELPER");
    if (!configured.isEmpty())
        return configured;
    const QString folder = QCoreApplication::instance()
        ? QCoreApplication::applicationDirPath()
        : QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).path();
    return folder + QStringLiteral("/quorvella-read-text");
}

// One running helper, with the program's end of the socket that is its standard input and
// output. Ended (killed and waited for) when destroyed: its memory goes with it.
class Helper
{
public:
    static std::unique_ptr<Helper> start()
    {
        const QByteArray path = helperPath().toLocal8Bit();
        std::array<int, 2> ends{-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0)
            return nullptr;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        // Nothing else of the program's is handed on.
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        std::array<char *, 2> arguments{const_cast<char *>(path.constData()), nullptr};
        pid_t pid = -1;
        const int failed = ::posix_spawn(&pid, path.constData(), &actions, &attributes,
                                         arguments.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(ends[1]);
        if (failed != 0) {
            ::close(ends[0]);
            qWarning() << "Text recognition is not available: cannot start" << path << ":"
                       << strerror(failed);
            return nullptr;
        }
        ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
        return std::unique_ptr<Helper>(new Helper(pid, ends[0]));
    }

    ~Helper()
    {
        ::close(m_socket);
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) { }
    }
    Helper(const Helper &) = delete;
    Helper &operator=(const Helper &) = delete;

    // Sends a request and waits for its answer of `kind`, asking `cancelled` meanwhile; at most
    // `pieces` progress frames may come before it. None when cancelled (`why` left as it is), or
    // when the helper ends, goes silent or answers something else (`why` says which): the helper
    // is then of no further use. Each step has kSilenceLimit: sending the request, each piece of
    // work, receiving the answer; so a reading ends, however the helper behaves.
    std::optional<QByteArray> ask(const QByteArray &request, char kind, size_t pieces,
                                  const std::function<bool()> &cancelled, QString *why)
    {
        m_stepBegan = std::chrono::steady_clock::now();
        if (!transfer(const_cast<char *>(request.constData()), size_t(request.size()), true,
                      cancelled, why))
            return std::nullopt;
        m_stepBegan = std::chrono::steady_clock::now();
        size_t progress = 0;
        for (;;) {
            std::array<char, frames::kHeaderSize> head{};
            if (!transfer(head.data(), head.size(), false, cancelled, why))
                return std::nullopt;
            const frames::Header header = frames::parseHeader(head.data());
            m_stepBegan = std::chrono::steady_clock::now();
            if (header.kind == frames::kProgress && header.length == 0 && progress < pieces) {
                ++progress;
                continue;
            }
            if (header.kind != kind || header.length > frames::kMaxAnswer) {
                qWarning() << "Text recognition: the reading helper answered something else";
                tell(why, kNonsense);
                return std::nullopt;
            }
            QByteArray payload(qsizetype(header.length), Qt::Uninitialized);
            if (!transfer(payload.data(), size_t(payload.size()), false, cancelled, why))
                return std::nullopt;
            return payload;
        }
    }

private:
    Helper(pid_t pid, int socket)
        : m_pid(pid)
        , m_socket(socket)
    { }

    // Writes or reads `size` bytes, waiting in short steps so that a cancellation is seen.
    bool transfer(char *at, size_t size, bool writing, const std::function<bool()> &cancelled,
                  QString *why)
    {
        while (size > 0) {
            if (cancelled && cancelled())
                return false;
            const ssize_t done = writing ? ::send(m_socket, at, size, MSG_NOSIGNAL)
                                         : ::recv(m_socket, at, size, 0);
            if (done > 0) {
                at += done;
                size -= size_t(done);
                continue;
            }
            if (done == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                qWarning() << "Text recognition: the reading helper ended";
                tell(why, kEnded);
                return false;
            }
            if (std::chrono::steady_clock::now() - m_stepBegan > kSilenceLimit) {
                qWarning() << "Text recognition: the reading helper stopped answering";
                tell(why, kSilent);
                return false;
            }
            pollfd wait{m_socket, short(writing ? POLLOUT : POLLIN), 0};
            ::poll(&wait, 1, kPollMs);
        }
        return true;
    }

    pid_t m_pid;
    int m_socket;
    std::chrono::steady_clock::time_point m_stepBegan;
};

// The helper kept between readings. Each reading takes a helper of its own (the kept one, or a
// new one), so readings on several threads at once each have theirs; one is kept afterwards. A
// helper loading its engines ahead of time is waited for rather than a second one started.
class Helpers
{
public:
    struct Taken
    {
        std::unique_ptr<Helper> helper;
        quint64 generation = 0;
        bool preloading = false;
    };

    // No helper when `cancelled` answers true while waiting for one loading ahead of time.
    Taken take(bool preloading, const std::function<bool()> &cancelled = {})
    {
        Taken taken;
        {
            std::unique_lock lock(m_mutex);
            while (!m_kept && m_preloading > 0) {
                if (cancelled && cancelled())
                    return taken;
                m_changed.wait_for(lock, std::chrono::milliseconds(kPollMs));
            }
            taken.generation = m_generation;
            taken.helper = std::move(m_kept);
            taken.preloading = preloading;
            if (preloading)
                ++m_preloading;
        }
        if (!taken.helper)
            taken.helper = Helper::start();
        return taken;
    }

    // A helper taken before the engines were released ends instead of being kept.
    void give(Taken taken)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (taken.preloading)
                --m_preloading;
            if (taken.generation == m_generation && !m_kept)
                m_kept = std::move(taken.helper);
        }
        m_changed.notify_all();
    }

    void release()
    {
        std::unique_ptr<Helper> ending;
        const std::lock_guard lock(m_mutex);
        ending = std::move(m_kept);
        ++m_generation;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::unique_ptr<Helper> m_kept;
    int m_preloading = 0;
    quint64 m_generation = 0;
};

Helpers &helpers()
{
    static auto *kept = new Helpers;
    return *kept;
}

int usableThreads()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    int cpus = 0;
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        cpus = CPU_COUNT(&set);
    if (cpus <= 0)
        cpus = int(std::thread::hardware_concurrency());
    return std::clamp(cpus, 1, kMaxThreads);
}

int workersFor(int threads)
{
    return threads > 0 ? std::min(threads, kMaxThreads) : usableThreads();
}

// 8-bit grey, opaque (transparent parts over white).
QImage greyPage(const QImage &image)
{
    QImage page;
    if (image.hasAlphaChannel()) {
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        painter.end();
        page = flat.convertToFormat(QImage::Format_Grayscale8);
    } else {
        page = image.convertToFormat(QImage::Format_Grayscale8);
    }
    page.setDevicePixelRatio(1);
    return page;
}

bool isPlain(const QImage &grey)
{
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *row = grey.constScanLine(y);
        for (int x = 1; x < grey.width(); ++x) {
            if (std::abs(int(row[x]) - int(row[x - 1])) >= kEdgeThreshold)
                return false;
        }
        if (y > 0) {
            const uchar *above = grey.constScanLine(y - 1);
            for (int x = 0; x < grey.width(); ++x) {
                if (std::abs(int(row[x]) - int(above[x])) >= kEdgeThreshold)
                    return false;
            }
        }
    }
    return true;
}

} // namespace

std::optional<QRectF> TextObservation::boundingBoxOf(qsizetype start, qsizetype length) const
{
    if (start < 0 || length <= 0 || start + length > qsizetype(characterBoxes.size()))
        return std::nullopt;
    std::optional<QRectF> box;
    for (qsizetype i = start; i < start + length; ++i) {
        const QRectF &c = characterBoxes[size_t(i)];
        if (c.isNull())
            continue;
        box = box ? box->united(c) : c;
    }
    return box;
}

void preloadEngines(int threads)
{
    Helpers::Taken taken = helpers().take(true);
    if (taken.helper
        && !taken.helper->ask(
            frames::frame(frames::kLoad, frames::loadPayload(workersFor(threads))), frames::kLoaded,
            0, {}, nullptr))
        taken.helper.reset();
    helpers().give(std::move(taken));
}

void releaseEngines()
{
    helpers().release();
}
std::vector<int> bandCuts(const QImage &grey, int parts)
{
    std::vector<int> cuts;
    const int h = grey.height();
    const int w = grey.width();
    if (parts < 2 || h < 2 || w < 2 || grey.format() != QImage::Format_Grayscale8)
        return cuts;
    // Runs of rows without edges: [first, last].
    std::vector<std::pair<int, int>> runs;
    int runStart = -1;
    for (int y = 0; y <= h; ++y) {
        bool blank = false;
        if (y < h) {
            const uchar *row = grey.constScanLine(y);
            int edge = 0;
            for (int x = 1; x < w && edge < kEdgeThreshold; ++x)
                edge = std::max(edge, std::abs(int(row[x]) - int(row[x - 1])));
            blank = edge < kEdgeThreshold;
        }
        if (blank && runStart < 0)
            runStart = y;
        if (!blank && runStart >= 0) {
            if (y - runStart >= 2)
                runs.emplace_back(runStart, y - 1);
            runStart = -1;
        }
    }
    const int reach = h / (2 * parts);
    for (int k = 1; k < parts; ++k) {
        const int ideal = k * h / parts;
        int best = -1;
        for (const auto &[first, last] : runs) {
            const int middle = (first + last) / 2;
            if (std::abs(middle - ideal) <= reach
                && (best < 0 || std::abs(middle - ideal) < std::abs(best - ideal)))
                best = middle;
        }
        if (best > 0 && best < h && (cuts.empty() || best > cuts.back()))
            cuts.push_back(best);
    }
    return cuts;
}

std::optional<std::vector<TextObservation>> recognizeText(const QImage &image,
                                                          const RecognitionOptions &options)
{
    return std::move(recognizeTexts({image}, options).front());
}

std::vector<std::optional<std::vector<TextObservation>>>
recognizeTexts(const std::vector<QImage> &images, const RecognitionOptions &options)
{
    std::vector<std::optional<std::vector<TextObservation>>> out(images.size());
    // The pictures the helper reads; a missing or plain picture holds no text.
    std::vector<QImage> pages;
    std::vector<size_t> read;
    for (size_t i = 0; i < images.size(); ++i) {
        if (!images[i].isNull()) {
            QImage page = greyPage(images[i]);
            if (!isPlain(page)) {
                pages.push_back(std::move(page));
                read.push_back(i);
                continue;
            }
        }
        out[i].emplace();
    }
    const auto cancelled = [&options] { return options.cancelled && options.cancelled(); };
    if (pages.empty() || cancelled())
        return out;
    const auto failed = [&options](const QString &why) {
        if (options.failed)
            options.failed(why);
    };
    // Pictures the helper would refuse are refused here, before anything is built for them.
    const QByteArray request = [&] {
        const QByteArray payload = frames::readPayload(pages, workersFor(options.threads));
        return payload.isEmpty() ? QByteArray() : frames::frame(frames::kRead, payload);
    }();
    if (request.isEmpty()) {
        qWarning() << "Text recognition: the pictures are too large to read";
        failed(QString::fromLatin1(kTooLarge));
        return out;
    }
    const size_t pieces = pages.size() * frames::kMaxPiecesPerPage;
    std::vector<QSize> sizes;
    sizes.reserve(pages.size());
    for (const QImage &page : pages)
        sizes.push_back(page.size());
    pages.clear();
    Helpers::Taken taken = helpers().take(false, options.cancelled);
    if (!taken.helper) {
        helpers().give(std::move(taken));
        if (!cancelled())
            failed(QString::fromLatin1(kCannotStart));
        return out;
    }
    QString why;
    const std::optional<QByteArray> answer
        = taken.helper->ask(request, frames::kAnswer, pieces, options.cancelled, &why);
    std::optional<frames::Readings> readings;
    if (answer) {
        readings = frames::parseAnswer(*answer, sizes);
        if (!readings) {
            qWarning() << "Text recognition: the reading helper's answer is malformed";
            why = QString::fromLatin1(kNonsense);
        }
    }
    if (!readings && !why.isEmpty())
        failed(why);
    // A helper that was cancelled, failed or answered nonsense is not used again.
    if (!readings)
        taken.helper.reset();
    helpers().give(std::move(taken));
    if (readings) {
        for (size_t k = 0; k < read.size(); ++k)
            out[read[k]] = std::move((*readings)[k]);
    }
    return out;
}

} // namespace qv::vision
