// Upload throughput on loopback: a 256 MiB file sent by the older upload manager (multipart:
// sign and PUT per part, two parts at a time, then completion) against the stand-in, side by
// side with one raw QtNetwork PUT of the same bytes to the same server in the same run. The
// goal is at least 90% of the raw figure.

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
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

constexpr qint64 kSize = 256LL * 1024 * 1024;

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

class Done : public QVMessageListener
{
public:
    Done()
    {
        setListenTo({UploadConstants::Messages::uploadCompleted,
                     UploadConstants::Messages::deleteUploadItem});
    }
    void receiveMessage(const QVMessagePtr &) override { done = true; }
    std::atomic<bool> done{false};
};

void BM_UploadManager256MiB(benchmark::State &state)
{
    Fixture &fx = fixture();
    auto manager = QVUploadManager::create();
    QVMessageManager::sharedManager().addMessageListener(manager);
    manager->setIsConnected(true);
    int round = 0;
    for (auto _ : state) {
        auto done = std::make_shared<Done>();
        QVMessageManager::sharedManager().addMessageListener(done);
        // A new name each round (a link to the same bytes), so the duplicate check finds nothing.
        state.PauseTiming();
        const QString name = QStringLiteral("big-%1").arg(round++);
        const QString link = fx.dir.filePath(name + QStringLiteral(".bin"));
        QFile::link(fx.path, link);
        state.ResumeTiming();
        auto item = QVListItem::create();
        item->setFiles(QStringList{link});
        item->setUploadItem(QVUploadItem::initWithPath(link));
        item->setName(name);
        item->setFileExt(QStringLiteral("bin"));
        item->setType(1);
        item->setState(2);
        manager->addUpload(item);
        while (!done->done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QVMessageManager::sharedManager().removeMessageListener(
            done,
            {UploadConstants::Messages::uploadCompleted,
             UploadConstants::Messages::deleteUploadItem});
        state.PauseTiming();
        if (fx.uploads->storedFile(item->code()) != fx.bytes)
            state.SkipWithError("stored file differs from the original");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_UploadManager256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_RawQtNetworkPut256MiB(benchmark::State &state)
{
    Fixture &fx = fixture();
    QNetworkAccessManager nam;
    for (auto _ : state) {
        QNetworkRequest request(QUrl(fx.server.origin() + QStringLiteral("/bench/sink")));
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArray("application/octet-stream"));
        QNetworkReply *reply = nam.put(request, fx.bytes);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        if (reply->error() != QNetworkReply::NoError)
            state.SkipWithError("raw PUT failed");
        reply->deleteLater();
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_RawQtNetworkPut256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
