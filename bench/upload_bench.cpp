// Upload throughput on loopback: a 256 MiB file sent by the older upload manager (multipart:
// sign and PUT per part, two parts at a time, then completion) against the stand-in, side by side
// in the same run with one raw QtNetwork PUT of the same bytes and one `curl -T` of the same file
// to the same server. Goals: at least 90% of the raw figure and of curl's (medians of the rounds,
// the three kinds interleaved). A 1 GiB upload then shows the manager's memory: the process's
// resident size is sampled while it runs (the stand-in drops the bytes it receives) and must stay
// flat. A 5 GiB sparse file then shows the same during the upload and once it ended.

#include "benchsupport.h"
#include "core/appstate.h"
#include "core/datahelper.h"
#include "core/messagebus.h"
#include "standinserver.h"
#include "upload/qvlistitem.h"
#include "upload/qvuploadmanager.h"
#include "upload/uploadconstants.h"
#include "uploadstandin.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kSize = 256 * kMiB;
constexpr qint64 kBigSize = 1024 * kMiB;
constexpr int kRounds = 5;
constexpr double kRatioGoal = 0.9;
// Resident-size goals of the 1 GiB upload: growth over the whole upload (the client reads its
// parts from the file as they go, the in-process stand-in holds two 5 MiB bodies at a time; an
// eighth of the file leaves room for the allocators), and growth between its first and its
// second half (flat: the second half adds nothing the first did not).
constexpr double kPeakGrowthGoalMiB = 128;
constexpr double kSecondHalfGrowthGoalMiB = 8;

std::vector<double> g_manager;
std::vector<double> g_raw;
std::vector<double> g_curl;
double g_peakGrowthMiB = -1;
double g_secondHalfGrowthMiB = -1;

struct Fixture
{
    qvstandin::StandinServer server;
    std::shared_ptr<qvstandin::UploadStandin> uploads;
    QTemporaryDir dir;
    QString path;
    QByteArray bytes;

    Fixture()
    {
        server.start();
        qputenv("QUORVELLA_SITE_ORIGIN", server.origin().toUtf8());
        server.addToken(QStringLiteral("bench-token"));
        DataHelper::setAccessToken(QStringLiteral("bench-token"));
        uploads = qvstandin::UploadStandin::install(server);
        server.route("PUT", QStringLiteral("/bench/sink"), [](const qvstandin::Request &req) {
            return qvstandin::Response::text(QByteArray::number(req.body.size()), 200);
        });
        bytes.resize(kSize);
        auto *gen = QRandomGenerator::global();
        gen->fillRange(reinterpret_cast<quint32 *>(bytes.data()), int(kSize / 4));
        path = dir.filePath(QStringLiteral("big.bin"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

// Ends the event loop of the round once the upload is over (the bus delivers on a worker).
class Done : public QVMessageListener
{
public:
    explicit Done(QEventLoop *loop)
        : m_loop(loop)
    {
        setListenTo({UploadConstants::Messages::uploadCompleted,
                     UploadConstants::Messages::deleteUploadItem});
    }
    void receiveMessage(const QVMessagePtr &) override
    {
        done = true;
        QMetaObject::invokeMethod(m_loop, &QEventLoop::quit, Qt::QueuedConnection);
    }
    std::atomic<bool> done{false};

private:
    QPointer<QEventLoop> m_loop;
};

std::shared_ptr<QVUploadManager> &manager()
{
    static std::shared_ptr<QVUploadManager> m = [] {
        auto created = QVUploadManager::create();
        QVMessageManager::sharedManager().addMessageListener(created);
        created->setIsConnected(true);
        return created;
    }();
    return m;
}

// Uploads the file through the manager; returns the item code ("" when it did not finish).
QString uploadThroughManager(const QString &file, const QString &name,
                             const std::function<void()> &whileWaiting = {})
{
    QEventLoop loop;
    auto done = std::make_shared<Done>(&loop);
    QVMessageManager::sharedManager().addMessageListener(done);
    auto item = QVListItem::create();
    item->setFiles(QStringList{file});
    item->setUploadItem(QVUploadItem::initWithPath(file));
    item->setName(name);
    item->setFileExt(QStringLiteral("bin"));
    item->setType(1);
    item->setState(2);
    manager()->addUpload(item);
    QTimer sampler;
    if (whileWaiting) {
        QObject::connect(&sampler, &QTimer::timeout, whileWaiting);
        sampler.start(20);
    }
    if (!done->done)
        loop.exec();
    QVMessageManager::sharedManager().removeMessageListener(
        done,
        {UploadConstants::Messages::uploadCompleted, UploadConstants::Messages::deleteUploadItem});
    return item->code();
}

int g_round = 0;

void BM_UploadManager256MiB(benchmark::State &state)
{
    Fixture &fx = fixture();
    for (auto _ : state) {
        // A new name each round (a link to the same bytes), so the duplicate check finds nothing.
        state.PauseTiming();
        const QString name = QStringLiteral("big-%1").arg(g_round++);
        const QString link = fx.dir.filePath(name + QStringLiteral(".bin"));
        QFile::link(fx.path, link);
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        const QString code = uploadThroughManager(link, name);
        const double seconds = double(timer.nsecsElapsed()) * 1e-9;
        state.PauseTiming();
        if (fx.uploads->storedFile(code) != fx.bytes)
            state.SkipWithError("stored file differs from the original");
        else
            g_manager.push_back(double(kSize) / kMiB / seconds);
        fx.uploads->forgetStoredFiles();
        fx.server.clearRequests();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_UploadManager256MiB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(kRounds);

void BM_RawQtNetworkPut256MiB(benchmark::State &state)
{
    Fixture &fx = fixture();
    QNetworkAccessManager nam;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QNetworkRequest request(QUrl(fx.server.origin() + QStringLiteral("/bench/sink")));
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArray("application/octet-stream"));
        QNetworkReply *reply = nam.put(request, fx.bytes);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const double seconds = double(timer.nsecsElapsed()) * 1e-9;
        if (reply->error() != QNetworkReply::NoError
            || reply->readAll() != QByteArray::number(kSize))
            state.SkipWithError("raw PUT failed");
        else
            g_raw.push_back(double(kSize) / kMiB / seconds);
        reply->deleteLater();
        fx.server.clearRequests();
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_RawQtNetworkPut256MiB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(kRounds);

// curl reads the same file from disk (page cache) and PUTs it; "Expect:" is turned off because
// the stand-in does not answer "100 Continue" and curl would wait a second for it.
void BM_CurlPut256MiB(benchmark::State &state)
{
    Fixture &fx = fixture();
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        state.SkipWithError("curl is not installed");
        return;
    }
    for (auto _ : state) {
        QProcess process;
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        process.start(
            curl,
            {QStringLiteral("-sS"), QStringLiteral("-H"), QStringLiteral("Expect:"),
             QStringLiteral("-H"), QStringLiteral("Content-Type: application/octet-stream"),
             QStringLiteral("-T"), fx.path, fx.server.origin() + QStringLiteral("/bench/sink")});
        loop.exec();
        const double seconds = double(timer.nsecsElapsed()) * 1e-9;
        if (process.exitCode() != 0 || process.readAllStandardOutput() != QByteArray::number(kSize))
            state.SkipWithError("curl PUT failed");
        else
            g_curl.push_back(double(kSize) / kMiB / seconds);
        fx.server.clearRequests();
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_CurlPut256MiB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(kRounds);

// 1 GiB through the manager while the stand-in drops the bytes: the process's resident size is
// sampled every 20 ms.
void BM_UploadManager1GiBMemory(benchmark::State &state)
{
    Fixture &fx = fixture();
    const QString big = fx.dir.filePath(QStringLiteral("huge.bin"));
    {
        QFile f(big);
        f.open(QIODevice::WriteOnly);
        for (qint64 written = 0; written < kBigSize; written += kSize)
            f.write(fx.bytes);
    }
    fx.uploads->keepBytes(false);
    for (auto _ : state) {
        std::vector<double> samples;
        const double start = qvbench::residentMiB();
        QElapsedTimer timer;
        timer.start();
        // The stand-in records every request with its body: the sampler drops that record too.
        const QString code
            = uploadThroughManager(big, QStringLiteral("huge-%1").arg(g_round++), [&] {
                  fx.server.clearRequests();
                  samples.push_back(qvbench::residentMiB());
              });
        if (code.isEmpty() || samples.size() < 4) {
            state.SkipWithError("the 1 GiB upload did not finish");
            continue;
        }
        const size_t half = samples.size() / 2;
        const double firstHalf = *std::max_element(samples.begin(), samples.begin() + half);
        const double secondHalf = *std::max_element(samples.begin() + half, samples.end());
        g_peakGrowthMiB = std::max(firstHalf, secondHalf) - start;
        g_secondHalfGrowthMiB = std::max(0.0, secondHalf - firstHalf);
        state.counters["peak_growth_MiB"] = g_peakGrowthMiB;
        state.counters["second_half_growth_MiB"] = g_secondHalfGrowthMiB;
        state.counters["MiB_per_s"] = double(kBigSize) / kMiB / (timer.nsecsElapsed() * 1e-9);
    }
    fx.uploads->keepBytes(true);
    QFile::remove(big);
}
BENCHMARK(BM_UploadManager1GiBMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// 5 GiB through the manager from a sparse file (no disk space needed; it reads as zeros): the
// resident size while it runs and once it is over, against the size just before it started.
constexpr qint64 kHugeSize = 5 * 1024 * kMiB;
constexpr double kHugeGrowthGoalMB = 50;
constexpr double kHugeAfterGoalMB = 16;
double g_hugeGrowthMB = -1;
double g_hugeAfterMB = -1;

void BM_UploadManager5GiBSparseMemory(benchmark::State &state)
{
    Fixture &fx = fixture();
    const QString huge = fx.dir.filePath(QStringLiteral("sparse.bin"));
    {
        QFile f(huge);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(kHugeSize)) {
            state.SkipWithError("cannot make the sparse file");
            return;
        }
    }
    fx.uploads->keepBytes(false);
    for (auto _ : state) {
        fx.server.clearRequests();
        const double start = qvbench::residentMiB();
        double peak = start;
        const QString code
            = uploadThroughManager(huge, QStringLiteral("sparse-%1").arg(g_round++), [&] {
                  fx.server.clearRequests();
                  peak = std::max(peak, qvbench::residentMiB());
              });
        if (code.isEmpty()) {
            state.SkipWithError("the 5 GiB upload did not finish");
            continue;
        }
        manager()->waitForIdle();
        fx.server.clearRequests();
        fx.uploads->forgetStoredFiles();
        QCoreApplication::processEvents();
        constexpr double kMBPerMiB = 1.048576;
        g_hugeGrowthMB = (peak - start) * kMBPerMiB;
        g_hugeAfterMB = std::max(0.0, qvbench::residentMiB() - start) * kMBPerMiB;
        state.counters["peak_growth_MB"] = g_hugeGrowthMB;
        state.counters["after_MB"] = g_hugeAfterMB;
    }
    fx.uploads->keepBytes(true);
    QFile::remove(huge);
}
BENCHMARK(BM_UploadManager5GiBSparseMemory)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void printRatio(const char *what, double figure, double peer)
{
    const double ratio = peer > 0 ? figure / peer : 0;
    std::printf("%-40s %7.1f MiB/s vs %7.1f MiB/s = %.2f x   goal >= %.2f x   %s\n", what, figure,
                peer, ratio, kRatioGoal, ratio >= kRatioGoal ? "met" : "MISSED");
}

void printLimit(const char *what, double figure, double goal)
{
    std::printf("%-40s %7.1f MiB   goal <= %.0f MiB   %s\n", what, figure, goal,
                figure >= 0 && figure <= goal ? "met" : "MISSED");
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The three kinds of 256 MiB upload take turns, so that the load of a shared machine falls
    // on all of them alike.
    std::vector<char *> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    const bool ownFilter = std::any_of(argv + 1, argv + argc, [](const char *arg) {
        return std::strncmp(arg, "--benchmark_filter", 18) == 0;
    });
    if (ownFilter) {
        benchmark::RunSpecifiedBenchmarks();
    } else {
        // Throughput first, with the allocator as the program has it.
        benchmark::ConsoleReporter throughputReporter;
        benchmark::RunSpecifiedBenchmarks(&throughputReporter, std::string("256MiB"));
        // Then memory, with blocks of a megabyte or more mapped and given back when freed.
        // Otherwise glibc raises its mapping threshold after the first such block is freed and
        // keeps the in-process stand-in's freed request bodies (5 MiB each) resident, which
        // would count as the upload client's memory.
        mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 2 * 1024 * 1024);
        // The stand-in keeps no copy of the bodies it receives, and what the rounds above left
        // free goes back to the system before the first figure is taken.
        fixture().server.setRecordBodies(false);
        malloc_trim(0);
        benchmark::ConsoleReporter memoryReporter;
        benchmark::RunSpecifiedBenchmarks(&memoryReporter, std::string("Memory"));
    }
    benchmark::Shutdown();

    std::printf("\nMedians of %d rounds, 256 MiB each:\n", kRounds);
    printRatio("upload manager vs raw QtNetwork PUT", qvbench::median(g_manager),
               qvbench::median(g_raw));
    printRatio("upload manager vs curl -T", qvbench::median(g_manager), qvbench::median(g_curl));
    std::printf("1 GiB upload through the manager, resident size:\n");
    printLimit("  growth over the upload", g_peakGrowthMiB, kPeakGrowthGoalMiB);
    printLimit("  second half over first half", g_secondHalfGrowthMiB, kSecondHalfGrowthGoalMiB);
    std::printf("5 GiB sparse file through the manager, resident size:\n");
    std::printf("%-40s %7.1f MB    goal <= %.0f MB    %s\n", "  growth during the upload",
                g_hugeGrowthMB, kHugeGrowthGoalMB,
                g_hugeGrowthMB >= 0 && g_hugeGrowthMB <= kHugeGrowthGoalMB ? "met" : "MISSED");
    std::printf("%-40s %7.1f MB    goal <= %.0f MB    %s\n", "  above the start once it ended",
                g_hugeAfterMB, kHugeAfterGoalMB,
                g_hugeAfterMB >= 0 && g_hugeAfterMB <= kHugeAfterGoalMB ? "met" : "MISSED");
    return 0;
}
