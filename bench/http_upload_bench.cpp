// Upload throughput of the shared HTTP session against the stand-in web service on 127.0.0.1: a
// file PUT (what a direct upload or one signed part costs on the client side), and the
// create-upload call of the API client (the round trip before every upload).

#include "core/datahelper.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/http/httpsession.h"
#include "standinserver.h"
#include "web/apiclient.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <future>

namespace {

// Both benchmarks start an asynchronous request and block on a future until its callback hands
// over the status, so one request is in flight at a time and each iteration spans a whole
// exchange. main sets these two globals before running them; the server and the folder behind them
// are main's locals and outlive the runs.
qvstandin::StandinServer *g_server = nullptr;
QString g_dir;

void BM_UploadFile(benchmark::State &state)
{
    // The argument is in MiB: 16 gives 16,777,216 bytes. The payload is written before the loop,
    // so making it is not timed.
    const qint64 size = state.range(0) * 1024 * 1024;
    const QString path = g_dir + QStringLiteral("/payload-%1.bin").arg(state.range(0));
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(size, 'q'));
    }
    // Replies are handled on this queue because the benchmark's own thread is blocked in get().
    auto queue = qv::DispatchQueue::concurrent(QStringLiteral("com.quorvella.bench.upload"));
    for (auto _ : state) {
        qv::http::HttpRequest request;
        request.url = g_server->origin() + QStringLiteral("/standin/put/bench");
        request.method = "PUT";
        request.uploadFilePath = path;
        // A promise takes one value, so each iteration needs its own; waiting below keeps it alive
        // until the callback has set it.
        std::promise<int> done;
        qv::http::HttpSession::shared().start(request,
                                              {{queue, [&done](const qv::http::HttpReply &reply) {
                                                    done.set_value(reply.statusCode());
                                                }}});
        if (done.get_future().get() != 200)
            state.SkipWithError("upload failed");
    }
    state.SetBytesProcessed(state.iterations() * size);
}
// Wall time, since the calling thread mostly waits and its CPU time would overstate the
// throughput.
BENCHMARK(BM_UploadFile)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CreateUploadRoundTrip(benchmark::State &state)
{
    CreateUploadParams params;
    params.name = QStringLiteral("bench.png");
    params.type = QStringLiteral("image/png");
    params.size = 1000;
    params.method = QStringLiteral("direct");
    for (auto _ : state) {
        std::promise<int> done;
        APIClient::createUpload(params,
                                [&done](const JSONValue &, int status) { done.set_value(status); });
        if (done.get_future().get() != 200)
            state.SkipWithError("create failed");
    }
}
BENCHMARK(BM_CreateUploadRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // Set before the application object and the token call, so settings and caches go to the
    // temporary folder.
    setenv("XDG_CACHE_HOME", home.path().toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
    QCoreApplication app(argc, argv);
    qvstandin::StandinServer server;
    server.addToken(QStringLiteral("bench-token"));
    if (!server.start())
        return 1;
    g_server = &server;
    g_dir = home.path();
    // The origin is read once the server has started, and set before any benchmark sends a
    // request.
    qputenv("QUORVELLA_SITE_ORIGIN", server.origin().toUtf8());
    DataHelper::setAccessToken(QStringLiteral("bench-token"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
