// How much a sender pays to post on the bus or write a log line: both must stay cheap enough to
// call from the GUI thread.

#include "core/log.h"
#include "core/messagebus.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>

namespace {

class Counter : public QVMessageListener
{
public:
    void receiveMessage(const QVMessagePtr &) override { ++count; }
    std::atomic<long> count{0};
};

void BM_PostToFourListeners(benchmark::State &state)
{
    auto &bus = QVMessageManager::sharedManager();
    std::vector<std::shared_ptr<Counter>> listeners;
    for (int i = 0; i < 4; ++i) {
        auto c = std::make_shared<Counter>();
        c->setListenTo({QStringLiteral("BENCH_MESSAGE")});
        bus.addMessageListener(c);
        listeners.push_back(c);
    }
    for (auto _ : state)
        bus.send(QStringLiteral("BENCH_MESSAGE"));
    Logger::flush();
}
BENCHMARK(BM_PostToFourListeners);

void BM_LogCallerCost(benchmark::State &state)
{
    for (auto _ : state)
        Logger::log(QStringLiteral("benchmark line"), LogType::General);
    Logger::flush();
}
BENCHMARK(BM_LogCallerCost);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    setenv("XDG_CACHE_HOME", home.path().toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
