// A service that floods the signed-in program with real-time events: thousands of notifications
// and item changes pushed at once by the stand-in real-time service. The program keeps
// answering (a file handed over by a later start of the real program is taken and sent), and
// the user sees a few notices, the rest summed up.

#include "accountstandin.h"
#include "app/appdelegate.h"
#include "app/singleinstance.h"
#include "core/datahelper.h"
#include "platform/notifications/toastpanel.h"
#include "programstart.h"
#include "shownnotices.h"
#include "standin/realtime/realtimestandin.h"
#include "standinserver.h"
#include "testsupport.h"
#include "uploadstandin.h"

#include <QApplication>
#include <QEvent>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using qvtest::ShownNotices;

class RealtimeFloodTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qvtest::usePrivateRuntime(QStringLiteral("run-flood"));
        realtime.attach(server);
        ASSERT_TRUE(server.start());
        accounts = qvstandin::AccountStandin::install(server, QStringLiteral("flood-client"),
                                                      QStringLiteral("flood-secret"));
        uploads = qvstandin::UploadStandin::install(server);
        qvtest::prepareProgramStart(server.origin().toUtf8());
        qvtest::signInFromEarlierStart(server, *accounts, token, true);
        ASSERT_TRUE(instance.listen());
        delegate = qvtest::startProgram(qvtest::programOptions(), &instance);
        ASSERT_TRUE(qvtest::waitUntilSignedIn());
        ASSERT_TRUE(
            qvtest::waitUntil([this] { return realtime.authenticatedConnections() >= 1; }, 20000));
    }

    void TearDown() override
    {
        delegate.reset();
        server.stop();
        DataHelper::setAccessToken(std::nullopt);
    }

    const QString token = QStringLiteral("flood-token");
    qvstandin::StandinServer server;
    qvstandin::RealtimeStandin realtime;
    std::shared_ptr<qvstandin::AccountStandin> accounts;
    std::shared_ptr<qvstandin::UploadStandin> uploads;
    SingleInstance instance;
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace

TEST_F(RealtimeFloodTest, TheProgramAnswersAFloodOfEventsAndSumsUpItsNotices)
{
    ShownNotices notices;
    constexpr int kFlood = 2000;
    for (int i = 0; i < kFlood; ++i) {
        realtime.push(
            QStringLiteral("notification"),
            {QVariantMap{{QStringLiteral("title"), QStringLiteral("Team")},
                         {QStringLiteral("message"), QStringLiteral("Comment %1").arg(i)}}});
        realtime.push(
            QStringLiteral("items_updated"),
            {QVariantList{QVariantMap{{QStringLiteral("code"), QStringLiteral("F%1").arg(i)},
                                      {QStringLiteral("type"), QStringLiteral("file")},
                                      {QStringLiteral("state"), QStringLiteral("updated")}}}});
    }

    // A file handed over meanwhile: the later start is answered (it ends well) and the file
    // reaches the service whole.
    QByteArray bytes(50000, Qt::Uninitialized);
    for (auto &b : bytes)
        b = char(QRandomGenerator::global()->bounded(256));
    const QString file
        = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/Pictures/during.png"), bytes);
    qvtest::runLaterStart(QStringLiteral(QV_PROGRAM), {file});
    ASSERT_TRUE(qvtest::waitUntil([&] { return uploads->completedItems().size() == 1; }, 60000));
    EXPECT_EQ(uploads->storedFile(uploads->completedItems().first()).value_or(QByteArray()), bytes);

    // Every notification is shown or counted in a summary, and the user sees few notices.
    static const QRegularExpression more(
        QStringLiteral("^More notifications: (\\d+) more notifications? arrived meanwhile$"));
    const auto accounted = [&] {
        int count = int(notices.shown.filter(QRegularExpression(QStringLiteral("^Team: "))).size());
        for (const QString &n : std::as_const(notices.shown))
            if (const auto m = more.match(n); m.hasMatch())
                count += m.captured(1).toInt();
        return count;
    };
    ASSERT_TRUE(qvtest::waitUntil([&] { return accounted() == kFlood; }, 60000))
        << accounted() << " of " << kFlood << ": "
        << notices.shown.mid(0, 20).join(QStringLiteral(" | ")).toStdString();
    const QStringList flood
        = notices.shown.filter(QRegularExpression(QStringLiteral("^(Team|More notifications): ")));
    EXPECT_LE(flood.size(), 12) << flood.size() << " shown, the first: "
                                << flood.mid(0, 20).join(QStringLiteral(" | ")).toStdString();
}
