// Memory of update checks whose feed or archive is large, against the stand-in on 127.0.0.1: the
// engine streams the archive to a file and cuts a feed off at its limit, so neither costs memory
// in proportion to its size. Each figure is the growth of this process's peak resident memory
// during one check (the stand-in, in this process too, keeps no copy of what it sends).

#include "benchsupport.h"
#include "platform/update/updateengine.h"
#include "standinserver.h"
#include "updatestandin.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <optional>

namespace {

constexpr double kMemoryGoalMiB = 64;
constexpr qint64 kLargeBytes = qint64(400) << 20;

struct Delegate : qv::update::UpdaterDelegate
{
    bool finished = false;
    std::optional<qv::update::UpdateError> error;
    void didFinishUpdateCycle(const std::optional<qv::update::UpdateError> &e) override
    {
        finished = true;
        error = e;
    }
};

struct Driver : qv::update::UserDriverDelegate
{
};

// Starts the peak resident memory afresh (Linux 4.0 on); returns whether it could.
bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// Runs one background check to its end; returns the growth of the peak memory in MiB.
double measureCheck(const qvstandin::StandinServer &server, const qvstandin::UpdateStandin &updates,
                    const QString &folder, QString *outcome, double *seconds)
{
    Delegate delegate;
    Driver driver;
    qv::update::UpdateEngineConfig config;
    config.feedURL = QUrl(server.origin() + qvstandin::UpdateStandin::feedPath());
    config.publicKey = updates.publicKey();
    config.currentVersion = QStringLiteral("1.0.0");
    config.installDirectory = folder + QStringLiteral("/install");
    config.executableName = QStringLiteral("quorvella");
    config.stagingDirectory = folder + QStringLiteral("/staging");
    config.showMessage = [](const QString &, const QString &) {};
    QDir().mkpath(config.installDirectory);
    qv::update::UpdateEngine engine(config, &delegate, &driver);
    engine.setUserAgentString(QStringLiteral("Quorvella-bench"));
    std::optional<qv::update::UpdateError> error;
    if (!engine.startUpdater(&error))
        return -1;
    engine.setAutomaticallyDownloadsUpdates(true);
    const double before = qvbench::residentMiB();
    resetPeak();
    QElapsedTimer timer;
    timer.start();
    engine.checkForUpdatesInBackground();
    while (!delegate.finished)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    *seconds = double(timer.elapsed()) / 1000.0;
    const double peak = double(qvbench::statusKiB("VmHWM:")) / 1024.0;
    *outcome = engine.hasStagedUpdate()
        ? QStringLiteral("staged")
        : (delegate.error ? delegate.error->localizedDescription : QStringLiteral("done"));
    return peak - before;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    setenv("XDG_CACHE_HOME", home.path().toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
    QCoreApplication app(argc, argv);
    qvstandin::StandinServer server;
    server.setRecordBodies(false);
    if (!server.start())
        return 1;
    const auto updates = qvstandin::UpdateStandin::install(server);
    if (!resetPeak())
        std::printf("(the peak memory cannot be reset here: figures include earlier peaks)\n");

    // An archive of 400 MB: a small program folder followed by zeros, all of it signed.
    qvstandin::UpdateStandin::Offer large;
    large.version = QStringLiteral("2.0.0");
    large.displayVersion = QStringLiteral("2.0");
    large.padding = kLargeBytes;
    updates->offer(large);
    QString outcome;
    double seconds = 0;
    double growth = measureCheck(server, *updates, home.path(), &outcome, &seconds);
    qvbench::printAtMost(
        "check with a 400 MB archive: peak memory growth", growth, "MiB", kMemoryGoalMiB,
        qPrintable(QStringLiteral("(%1 s, %2)").arg(seconds, 0, 'f', 1).arg(outcome.left(40))));

    // A feed without end: cut off at its limit.
    updates->offerEndlessFeed();
    growth = measureCheck(server, *updates, home.path(), &outcome, &seconds);
    qvbench::printAtMost(
        "check with a feed without end: peak memory growth", growth, "MiB", kMemoryGoalMiB,
        qPrintable(QStringLiteral("(%1 s, %2 MB sent)")
                       .arg(seconds, 0, 'f', 1)
                       .arg(double(updates->streamedBytes()) / (1 << 20), 0, 'f', 0)));
    return 0;
}
