// How much a sender pays to post on the bus or write a log line: both must stay cheap enough to
// call from the GUI thread. The figures are the caller's own CPU time (the delivery and the file
// work happen on other threads). A burst of posts must not start worker threads without bound:
// the burst measures the pool's peak thread count.
//
// Each figure is the median of the repetitions; the summary at the end prints every goal beside
// its figure.

#include "core/log.h"
#include "core/messagebus.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr double kPostGoalUs = 20.0;
constexpr double kLogGoalUs = 3.0;
constexpr int kBurst = 10000;
constexpr int kRepetitions = 5;
// Threads a burst may start: one per core.
const int kThreadCap = std::max(4, int(std::thread::hardware_concurrency()));

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<double> g_postUs;
std::vector<double> g_logUs;
std::vector<double> g_burstThreads;
std::vector<double> g_burstUs;

// Counts deliveries and wakes a waiter once the expected number arrived.
class Counter : public QVMessageListener
{
public:
    void receiveMessage(const QVMessagePtr &) override
    {
        std::lock_guard lock(mutex);
        if (++count >= expected)
            cv.notify_all();
    }
    void expect(long n)
    {
        std::lock_guard lock(mutex);
        count = 0;
        expected = n;
    }
    void wait()
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return count >= expected; });
    }
    std::mutex mutex;
    std::condition_variable cv;
    long count = 0;
    long expected = 0;
};

const QString kName = QStringLiteral("BENCH_MESSAGE");

std::vector<std::shared_ptr<Counter>> &listeners()
{
    static std::vector<std::shared_ptr<Counter>> list = [] {
        std::vector<std::shared_ptr<Counter>> out;
        for (int i = 0; i < 4; ++i) {
            auto c = std::make_shared<Counter>();
            c->setListenTo({kName});
            QVMessageManager::sharedManager().addMessageListener(c);
            out.push_back(c);
        }
        return out;
    }();
    return list;
}

int processThreads()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return 0;
}

// 10,000 posts at once to four listeners: the threads the process gained by the time they have
// all been delivered (pool threads stay a while after their work, so this is the burst's peak).
// It runs first, before any other benchmark has grown the pool.
void BM_BurstOf10000Posts(benchmark::State &state)
{
    auto &bus = QVMessageManager::sharedManager();
    auto &list = listeners();
    for (auto _ : state) {
        for (auto &c : list)
            c->expect(kBurst);
        const int before = processThreads();
        const double start = threadCpuSeconds();
        for (int i = 0; i < kBurst; ++i)
            bus.send(kName);
        const double callerUs = (threadCpuSeconds() - start) * 1e6 / kBurst;
        for (auto &c : list)
            c->wait();
        Logger::flush();
        const int started = std::max(0, processThreads() - before);
        g_burstThreads.push_back(started);
        g_burstUs.push_back(callerUs);
        state.counters["threads_started"] = started;
        state.counters["cap"] = kThreadCap;
    }
}
BENCHMARK(BM_BurstOf10000Posts)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PostToFourListeners(benchmark::State &state)
{
    auto &bus = QVMessageManager::sharedManager();
    auto &list = listeners();
    for (auto &c : list)
        c->expect(long(state.max_iterations));
    const double start = threadCpuSeconds();
    for (auto _ : state)
        bus.send(kName);
    const double callerUs = (threadCpuSeconds() - start) * 1e6 / double(state.iterations());
    // Every delivery and log line is done before the next repetition starts.
    for (auto &c : list)
        c->wait();
    Logger::flush();
    g_postUs.push_back(callerUs);
    state.counters["caller_us"] = callerUs;
    state.counters["goal_us"] = kPostGoalUs;
}
BENCHMARK(BM_PostToFourListeners)->Iterations(20000)->Repetitions(kRepetitions);

void BM_LogCallerCost(benchmark::State &state)
{
    const double start = threadCpuSeconds();
    for (auto _ : state)
        Logger::log(QStringLiteral("benchmark line"), LogType::General);
    const double callerUs = (threadCpuSeconds() - start) * 1e6 / double(state.iterations());
    Logger::flush();
    g_logUs.push_back(callerUs);
    state.counters["caller_us"] = callerUs;
    state.counters["goal_us"] = kLogGoalUs;
}
BENCHMARK(BM_LogCallerCost)->Iterations(20000)->Repetitions(kRepetitions);

void printGoal(const char *what, double figure, const char *unit, const char *relation, double goal)
{
    const bool met = relation[0] == '<' ? figure <= goal : figure >= goal;
    std::printf("%-44s %10.2f %-8s goal %s %.2f %-8s %s\n", what, figure, unit, relation, goal,
                unit, met ? "met" : "MISSED");
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    setenv("XDG_CACHE_HOME", home.path().toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // The bus, the log and the pool (with its own service threads) exist before the burst.
    listeners();
    Logger::log(QStringLiteral("benchmark start"), LogType::General);
    Logger::flush();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nMedians of %d repetitions:\n", kRepetitions);
    if (!g_postUs.empty())
        printGoal("bus post to four listeners, caller CPU", median(g_postUs), "us",
                  "<=", kPostGoalUs);
    if (!g_logUs.empty())
        printGoal("log line, caller CPU", median(g_logUs), "us", "<=", kLogGoalUs);
    if (!g_burstThreads.empty()) {
        printGoal("burst of 10,000 posts, caller CPU per post", median(g_burstUs), "us",
                  "<=", kPostGoalUs);
        printGoal("burst of 10,000 posts, threads started (most)",
                  *std::max_element(g_burstThreads.begin(), g_burstThreads.end()), "threads",
                  "<=", kThreadCap);
    }
    return 0;
}
