#include "platform/crash/crashreporter.h"
#include "platform/crash/crashreporting.h"
#include "standinserver.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(CrashReporting, DsnTable)
{
    struct Case
    {
        const char *text;
        bool valid;
        const char *envelope;
    };
    const Case cases[] = {
        {"https://0123456789abcdef@crash.example.test/42", true,
         "https://crash.example.test/api/42/envelope/"},
        {"http://key@127.0.0.1:8080/7/", true, "http://127.0.0.1:8080/api/7/envelope/"},
        {"https://crash.example.test/42", false, ""}, // no key
        {"https://key@crash.example.test/", false, ""}, // no project
        {"ftp://key@host/1", false, ""},
        {"", false, ""},
    };
    for (const Case &c : cases) {
        const auto dsn = qv::CrashDsn::parse(QString::fromLatin1(c.text));
        EXPECT_EQ(dsn.has_value(), c.valid) << c.text;
        // An invalid row has no address to compare, and reading an empty optional would be
        // undefined.
        if (dsn) {
            EXPECT_EQ(dsn->envelopeUrl(), QString::fromLatin1(c.envelope));
        }
    }
}

TEST(CrashReporting, WithoutDsnNothingStartsAndNothingFails)
{
    // The DSN is left unset while a folder is given, so the last check can show that a refused
    // start does not even create the folder.
    qv::CrashReportingOptions options;
    options.pendingFolder = qvtest::testHome() + QStringLiteral("/crashes");
    EXPECT_FALSE(qv::CrashReporting::start(options));
    EXPECT_FALSE(qv::CrashReporting::isStarted());
    EXPECT_FALSE(qv::CrashReporter::isStarted());
    qv::CrashReporting::capture({});
    EXPECT_EQ(qv::CrashReporting::sendPendingCrashReports(), 0);
    // With nothing started there is nothing to wait for, so flush reports success rather than a
    // timeout.
    EXPECT_TRUE(qv::CrashReporting::flush(100));
    EXPECT_FALSE(QDir(options.pendingFolder).exists());
}

class CrashService : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        server.route("POST", QStringLiteral("/api/5/envelope/"),
                     [](const qvstandin::Request &) { return qvstandin::Response::empty(200); });
    }
    void TearDown() override { qv::CrashReporting::stop(); }
    QString dsn() const
    {
        // The port is known only once the server has started, so this is called from the test
        // bodies, after SetUp.
        return QStringLiteral("http://publickey@127.0.0.1:%1/5").arg(server.port());
    }
    qvstandin::StandinServer server;
};

TEST_F(CrashService, EventsCarryScopeAndTheHookDecidesAttachments)
{
    qv::CrashReportingOptions options;
    options.dsn = dsn();
    // The hook runs for each event and may change its scope. Clearing first means that only what
    // is added here is sent, so the plain message goes out with no attachment and the fatal one
    // with message.log.
    options.beforeSend = [](qv::CrashEvent &event, qv::CrashScope &scope) {
        scope.clearAttachments();
        if (event.isFatal())
            scope.addAttachment({QStringLiteral("message.log"), QByteArray("log lines")});
    };
    ASSERT_TRUE(qv::CrashReporting::start(options));
    qv::CrashReporting::setUser(QStringLiteral("user@example.test"));
    qv::CrashReporting::setDistribution(QStringLiteral("Enterprise"));
    // The small seam the token store uses reaches the endpoint too.
    qv::CrashReporter::captureMessage(QStringLiteral("Access token keychain save failed"));
    qv::CrashEvent fatal;
    fatal.level = qv::CrashEvent::Level::Fatal;
    fatal.message = QStringLiteral("boom");
    qv::CrashReporting::capture(fatal);
    // Two requests are expected, one for the plain message and one for the fatal event. Their
    // bodies are joined below because the checks do not depend on which arrived first.
    ASSERT_TRUE(server.waitForRequests(QStringLiteral("/api/5/envelope/"), 2));
    ASSERT_TRUE(qv::CrashReporting::flush());
    const auto requests = server.requests(QStringLiteral("/api/5/envelope/"));
    QByteArray all;
    for (const auto &r : requests)
        all += r.body;
    EXPECT_TRUE(all.contains("Access token keychain save failed"));
    EXPECT_TRUE(all.contains("\"email\":\"user@example.test\""));
    EXPECT_TRUE(all.contains("\"dist\":\"Enterprise\""));
    // No environment was set in the options, so this is the default value.
    EXPECT_TRUE(all.contains("\"environment\":\"production\""));
    EXPECT_EQ(all.count("\"filename\":\"message.log\""), 1); // the fatal event only
    EXPECT_TRUE(all.contains("log lines"));
}

// Run as a child process: starts reporting with a marker folder and dies of a signal.
TEST(CrashChild, DieOfSignal)
{
    // The parent passes the folder through the environment. In an ordinary run it is empty and the
    // test skips, otherwise the signal would kill the whole test program.
    const QString folder = qEnvironmentVariable("QV_CRASH_CHILD_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "runs only as the child of FatalSignalLeavesAMarkerSentNextStart";
    qv::CrashReportingOptions options;
    options.dsn = QStringLiteral("http://k@127.0.0.1:9/1");
    options.pendingFolder = folder;
    ASSERT_TRUE(qv::CrashReporting::start(options));
    std::raise(SIGSEGV);
}

TEST_F(CrashService, FatalSignalLeavesAMarkerSentNextStart)
{
    const QString folder = qvtest::testHome() + QStringLiteral("/crash-markers");
    QProcess child;
    ASSERT_TRUE(qvtest::startTestInChild(child, QStringLiteral("CrashChild.DieOfSignal"),
                                         {QStringLiteral("QV_CRASH_CHILD_FOLDER=") + folder}));
    ASSERT_TRUE(child.waitForFinished(20000));
    // Writing the marker must not swallow the signal: the child still has to end as crashed, not
    // with a normal exit code.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    const QStringList markers = QDir(folder).entryList({QStringLiteral("*.marker")}, QDir::Files);
    ASSERT_EQ(markers.size(), 1);

    // Reporting starts in this process only after the child is dead and its marker was counted, so
    // the one report sent can come only from that marker.
    qv::CrashReportingOptions options;
    options.dsn = dsn();
    options.pendingFolder = folder;
    ASSERT_TRUE(qv::CrashReporting::start(options));
    EXPECT_EQ(qv::CrashReporting::sendPendingCrashReports(), 1);
    ASSERT_TRUE(server.waitForRequests(QStringLiteral("/api/5/envelope/"), 1));
    const auto request = server.lastRequest(QStringLiteral("/api/5/envelope/"));
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->body.contains("Fatal signal SIGSEGV"));
    EXPECT_TRUE(request->body.contains("\"level\":\"fatal\""));
    // A sent marker is removed, otherwise the same crash would be reported again at the next
    // start.
    EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("*.marker")}, QDir::Files).isEmpty());
}

} // namespace
