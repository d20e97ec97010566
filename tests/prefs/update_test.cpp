// Updates against the stand-in feed: the update manager's run from check to staged update, the
// refusals (tampered archive, archive on another host, unsigned), the progress window, the
// presenter, the What's New window with its release notes, and the banner.

#include "core/log.h"
#include "library/window/updatereadybanner.h"
#include "platform/foundation/notificationcenter.h"
#include "platform/foundation/userdefaults.h"
#include "prefs/update/qvupdatemanager.h"
#include "prefs/update/releasenotes.h"
#include "prefs/update/updatepresenter.h"
#include "prefs/update/updateprogresswindow.h"
#include "prefs/update/updateservices.h"
#include "prefs/update/whatsnewwindow.h"
#include "standinserver.h"
#include "testsupport.h"
#include "ui/cursorbutton.h"
#include "ui/fancybutton.h"
#include "updatestandin.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

using qv::update::UpdateError;
using qv::update::UpdateItem;
using qvstandin::UpdateStandin;

namespace {

const QString kProgram = QStringLiteral("quorvella");

class UpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        updates = UpdateStandin::install(server);
        ASSERT_FALSE(updates->publicKey().isEmpty());
        ASSERT_TRUE(install.isValid() && staging.isValid());
        qvtest::writeFile(install.filePath(kProgram), "#!/bin/sh\necho 1.0\n");
        QVUpdateManager::sharedManager().resetForTesting();
        QVUpdateManager::setConfigProvider([this] {
            qv::update::UpdateEngineConfig c;
            c.feedURL = QUrl(server.origin() + UpdateStandin::feedPath());
            c.publicKey = updates->publicKey();
            c.currentVersion = QStringLiteral("1.0.0");
            c.installDirectory = install.path();
            c.executableName = kProgram;
            c.stagingDirectory = staging.path();
            c.launcher = [this](const QString &program) {
                relaunched = program;
                return true;
            };
            c.quit = [this] { ++quits; };
            c.showMessage = [this](const QString &title, const QString &text) {
                messages.append(title + QStringLiteral(": ") + text);
            };
            return c;
        });
        UpdateServices::shared().handleMessage
            = [this](const QVMessagePtr &m) { sent.append(m->name()); };
        UpdateServices::shared().setShouldTerminate = [this](bool v) { terminateFlag = v; };
        UpdatePresenter::shared().startObserving();
        token = qv::NotificationCenter::defaultCenter().addObserver(
            {}, [this](const qv::Notification &n) {
                if (n.name.startsWith(QLatin1String("QVUpdateManager")))
                    notes.append(n.name == QVUpdateManager::activityDidChangeNotification()
                                     ? QStringLiteral("activity %1")
                                           .arg(QVUpdateManager::sharedManager().activity())
                                     : n.name);
            });
    }

    void TearDown() override
    {
        qv::NotificationCenter::defaultCenter().removeObserver(token);
        QVUpdateManager::sharedManager().resetForTesting();
        server.stop();
    }

    static QVUpdateManager &manager() { return QVUpdateManager::sharedManager(); }

    bool settled(int timeoutMs = 30000)
    {
        return qvtest::waitUntil(
            [] {
                const auto *u = manager().updater();
                return u && !u->sessionInProgress();
            },
            timeoutMs);
    }

    static bool logged(const QString &line)
    {
        Logger::flush();
        return Logger::readLogs().value_or(QString()).contains(line);
    }

    static int loggedCount(const QString &line)
    {
        Logger::flush();
        return int(Logger::readLogs().value_or(QString()).count(line));
    }

    qvstandin::StandinServer server;
    std::shared_ptr<UpdateStandin> updates;
    QTemporaryDir install;
    QTemporaryDir staging;
    QStringList sent;
    QStringList messages;
    QStringList notes;
    QString relaunched;
    int quits = 0;
    bool terminateFlag = false;
    quint64 token = 0;
};

TEST_F(UpdateTest, ASignedUpdateIsStagedAndInstallsOverTheProgramWithARelaunch)
{
    updates->offer(QStringLiteral("1.2.0"), QStringLiteral("1.2"), kProgram);
    manager().checkForUpdates();

    // The user's check opens the progress window at once.
    auto *progress = UpdateProgressWindowController::shared();
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->titleLabel->text(), QStringLiteral("Checking for Updates…"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return manager().readyUpdate().has_value(); }, 30000));
    EXPECT_EQ(manager().activity(), QVUpdateManager::Ready);
    EXPECT_EQ(manager().readyUpdate()->displayVersionString, QStringLiteral("1.2"));

    // 1 -> 2 -> 3 -> 4, the ready update announced before the activity that closes the window.
    const QStringList expected{QStringLiteral("activity 1"),
                               QVUpdateManager::showUpdateProgressNotification(),
                               QStringLiteral("activity 2"),
                               QStringLiteral("activity 3"),
                               QVUpdateManager::readyUpdateDidChangeNotification(),
                               QStringLiteral("activity 4")};
    EXPECT_EQ(notes.mid(0, expected.size()), expected);
    EXPECT_FALSE(progress->isVisible());
    EXPECT_TRUE(QFileInfo(staging.filePath(QStringLiteral("staged/") + kProgram)).isFile());

    // The user was watching: What's New opens as user-initiated, and the version is recorded.
    ASSERT_TRUE(WhatsNewWindowController::isShown());
    EXPECT_EQ(qv::UserDefaults::standard().stringForKey(UpdatePresenter::autoPresentedVersionKey()),
              QStringLiteral("1.2.0"));
    EXPECT_TRUE(sent.contains(QStringLiteral("MSG_SHOW_WINDOW")));

    // Relaunch to Update: nothing in progress, so no question; installed, started again, quit.
    UpdatePresenter::shared().askToRelaunch = [](const QString &, const QString &) {
        ADD_FAILURE() << "asked although nothing was in progress";
        return false;
    };
    WhatsNewWindowController::shared()->relaunchButton->click();
    EXPECT_FALSE(WhatsNewWindowController::isShown());
    EXPECT_TRUE(terminateFlag);
    EXPECT_EQ(relaunched, install.filePath(kProgram));
    EXPECT_EQ(quits, 1);
    QFile program(install.filePath(kProgram));
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    EXPECT_TRUE(program.readAll().contains("1.2.0"));
    EXPECT_TRUE(QFileInfo(install.filePath(QStringLiteral("notes.txt"))).isFile());
    EXPECT_TRUE(logged(QStringLiteral("[Updater] Relaunch to Update: installing 1.2 (1.2.0)")));
}

// Archives that must never be staged: the refusal, the activity and the window's text.
TEST_F(UpdateTest, ArchivesThatCannotBeTrustedAreRefusedBeforeAnythingIsStaged)
{
    struct Case
    {
        UpdateStandin::Archive archive;
        bool otherHost;
        qint64 code;
        bool downloads;
    };
    const Case cases[] = {
        {UpdateStandin::Archive::Tampered, false, qv::update::SignatureError, true},
        {UpdateStandin::Archive::Unsigned, false, qv::update::InsufficientSigningError, true},
        {UpdateStandin::Archive::Signed, true, qv::update::InsecureFeedURLError, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        manager().resetForTesting();
        server.clearRequests();
        updates->offer(QStringLiteral("2.0.0"), QStringLiteral("2.0"), kProgram, c.archive,
                       c.otherHost);
        manager().checkForUpdates();
        ASSERT_TRUE(settled());
        EXPECT_EQ(manager().activity(), QVUpdateManager::Failed);
        ASSERT_TRUE(manager().activityError().has_value());
        EXPECT_EQ(manager().activityError()->code, c.code);
        EXPECT_TRUE(QVUpdateManager::isSecurityError(manager().activityError()));
        EXPECT_FALSE(manager().readyUpdate().has_value());
        EXPECT_FALSE(QFileInfo::exists(staging.filePath(QStringLiteral("staged"))));
        EXPECT_EQ(server.requestCount(UpdateStandin::archivePath()), c.downloads ? 1 : 0);
        auto *window = UpdateProgressWindowController::shared();
        ASSERT_TRUE(window);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->titleLabel->text(), QStringLiteral("Couldn't update Quorvella"));
        EXPECT_EQ(window->subtitleLabel->text(), manager().activityError()->localizedDescription);
        EXPECT_FALSE(window->retryButton->isHidden());
        EXPECT_TRUE(window->progressGroup->isHidden());
    }
    EXPECT_TRUE(
        logged(QStringLiteral("[Updater] Update aborted: The update is improperly signed")));
}

TEST_F(UpdateTest, NoNewerVersionIsUpToDateAndTryAgainChecksInTheSameWindow)
{
    updates->offer(QStringLiteral("1.0.0"), QStringLiteral("1.0"), kProgram);
    manager().checkForUpdates();
    ASSERT_TRUE(settled());
    EXPECT_EQ(manager().activity(), QVUpdateManager::UpToDate);
    auto *window = UpdateProgressWindowController::shared();
    ASSERT_TRUE(window && window->isVisible());
    EXPECT_EQ(window->titleLabel->text(), QStringLiteral("You're up to date"));
    EXPECT_TRUE(window->subtitleLabel->text().endsWith(QStringLiteral(" is the latest version.")));
    EXPECT_TRUE(window->retryButton->isHidden());
    EXPECT_EQ(window->width(), 440);

    // The feed's connection drops: a network failure, told as one.
    server.fail(qvstandin::Failure::dropConnection(UpdateStandin::feedPath()).repeat(-1));
    manager().checkForUpdates();
    ASSERT_TRUE(settled());
    EXPECT_EQ(manager().activity(), QVUpdateManager::Failed);
    EXPECT_EQ(window->subtitleLabel->text(),
              QStringLiteral("Check your internet connection and try again."));
    ASSERT_FALSE(window->retryButton->isHidden());
    server.clearFailures();
    window->retryButton->click();
    EXPECT_EQ(window->titleLabel->text(), QStringLiteral("Checking for Updates…"));
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(settled());
    EXPECT_EQ(window->titleLabel->text(), QStringLiteral("You're up to date"));
}

TEST_F(UpdateTest, ProgressWindowTextsFollowTheActivityAndIdleOrReadyShowNothing)
{
    manager().setActivity(QVUpdateManager::Idle, std::nullopt, std::nullopt);
    UpdateProgressWindowController::show();
    auto *window = UpdateProgressWindowController::shared();
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->isVisible());

    UpdateItem item;
    item.displayVersionString = QStringLiteral("3.1");
    item.versionString = QStringLiteral("3.1.0");
    item.contentLength = 2500000;
    manager().setActivity(QVUpdateManager::Downloading, item, std::nullopt);
    UpdateProgressWindowController::show();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Downloading Update"));
    EXPECT_EQ(window->titleLabel->text(), QStringLiteral("Downloading Quorvella 3.1"));
    EXPECT_EQ(window->subtitleLabel->text(),
              QStringLiteral("The update is being downloaded in the background.\nThis may take a "
                             "moment."));
    EXPECT_FALSE(window->sizeLabel->text().isEmpty());
    // A nil item at 3 keeps the previous one.
    manager().setActivity(QVUpdateManager::Verifying, std::nullopt, std::nullopt);
    EXPECT_EQ(window->titleLabel->text(), QStringLiteral("Preparing Quorvella 3.1"));

    const struct
    {
        std::optional<UpdateError> error;
        QString text;
    } failures[] = {
        {std::nullopt,
         QStringLiteral("Something went wrong while updating. Please try again later.")},
        {UpdateError::make(qv::update::DownloadError, QStringLiteral("x"),
                           UpdateError{QString::fromLatin1(qv::update::kNetworkErrorDomain), 99,
                                       QStringLiteral("net"), nullptr}),
         QStringLiteral("Check your internet connection and try again.")},
        {UpdateError::make(
             qv::update::DownloadError, QStringLiteral("Deep failure"),
             UpdateError::make(7, QStringLiteral("middle"),
                               UpdateError{QString::fromLatin1(qv::update::kNetworkErrorDomain), 99,
                                           QStringLiteral("net"), nullptr})),
         QStringLiteral("Deep failure")},
    };
    for (const auto &f : failures) {
        manager().setActivity(QVUpdateManager::Failed, std::nullopt, f.error);
        EXPECT_EQ(window->subtitleLabel->text(), f.text);
    }
    manager().setActivity(QVUpdateManager::Ready, item, std::nullopt);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(UpdateTest, AnUpdaterErrorIsLoggedOncePerCycleAndCancellationsNever)
{
    const UpdateError error = UpdateError::make(qv::update::DownloadError, QStringLiteral("Twice"));
    manager().logUpdaterError(error, QStringLiteral("First"));
    manager().logUpdaterError(error, QStringLiteral("First"));
    EXPECT_EQ(loggedCount(QStringLiteral("[Updater] First: Twice (QVUpdaterErrorDomain 2001)")), 1);
    manager().didFinishUpdateCycle(std::nullopt);
    manager().logUpdaterError(error, QStringLiteral("First"));
    EXPECT_EQ(loggedCount(QStringLiteral("[Updater] First: Twice (QVUpdaterErrorDomain 2001)")), 2);

    EXPECT_FALSE(manager().shouldReportUpdaterError(
        UpdateError::make(qv::update::InstallationCanceledError, QStringLiteral("cancelled"))));
    EXPECT_FALSE(manager().shouldReportUpdaterError(
        UpdateError::make(qv::update::NoUpdateError, QStringLiteral("none"))));
    EXPECT_TRUE(manager().shouldReportUpdaterError(
        UpdateError{QStringLiteral("OtherDomain"), 4007, QStringLiteral("other"), nullptr}));
}

TEST_F(UpdateTest, ACheckWithAReadyUpdateOnlyShowsItAndAnAbortAfterInstallRestoresTheQuitRule)
{
    updates->offer(QStringLiteral("1.5.0"), QStringLiteral("1.5"), kProgram);
    manager().checkForUpdatesInBackground();
    ASSERT_TRUE(qvtest::waitUntil([] { return manager().readyUpdate().has_value(); }, 30000));
    server.clearRequests();
    notes.clear();
    manager().checkForUpdates();
    EXPECT_EQ(notes, QStringList{QVUpdateManager::showReadyUpdateNotification()});
    EXPECT_EQ(server.requestCount(UpdateStandin::feedPath()), 0);

    // Skipping another version keeps the ready one; skipping it forgets it.
    UpdateItem other;
    other.versionString = QStringLiteral("9.9.9");
    manager().userMadeChoice(0, other);
    EXPECT_TRUE(manager().readyUpdate().has_value());

    // The install fails (the program's folder is gone): the quit rule holds again.
    QDir(install.path()).removeRecursively();
    EXPECT_TRUE(manager().installReadyUpdateAndRelaunch());
    EXPECT_FALSE(terminateFlag);
    EXPECT_FALSE(manager().installRequested());
    EXPECT_FALSE(manager().readyUpdate().has_value());
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(manager().installReadyUpdateAndRelaunch());
}

TEST_F(UpdateTest, ACopyThePackageManagerOwnsIsToldAboutTheUpdateAndDownloadsNothing)
{
    // A copy under /usr belongs to the package manager, whoever may write there.
    QVUpdateManager::setConfigProvider([this] {
        qv::update::UpdateEngineConfig c;
        c.feedURL = QUrl(server.origin() + UpdateStandin::feedPath());
        c.publicKey = updates->publicKey();
        c.currentVersion = QStringLiteral("1.0.0");
        c.installDirectory = QStringLiteral("/usr/share");
        c.executableName = QStringLiteral("quorvella-not-installed");
        c.stagingDirectory = staging.path();
        c.showMessage = [this](const QString &title, const QString &text) {
            messages.append(title + QStringLiteral(": ") + text);
        };
        return c;
    });
    updates->offer(QStringLiteral("1.2.0"), QStringLiteral("1.2"), kProgram);
    manager().checkForUpdates();
    ASSERT_TRUE(settled());
    EXPECT_FALSE(manager().updater()->automaticallyDownloadsUpdates());
    EXPECT_EQ(server.requestCount(UpdateStandin::archivePath()), 0);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().contains(QStringLiteral("package manager")));
    EXPECT_TRUE(messages.first().contains(QStringLiteral("1.2")));
    EXPECT_FALSE(manager().readyUpdate().has_value());
}

TEST_F(UpdateTest, AFeedAddressOverrideInTheSettingsIsRemovedAtStart)
{
    qv::UserDefaults::standard().setString(QStringLiteral("updatefeedurl"),
                                           QStringLiteral("https://elsewhere.invalid/feed"));
    manager().setupUpdater();
    ASSERT_TRUE(manager().updater());
    EXPECT_FALSE(qv::UserDefaults::standard().hasStoredValue(QStringLiteral("updatefeedurl")));
    EXPECT_TRUE(logged(QStringLiteral("[Updater] Removed feed URL override from user defaults: "
                                      "https://elsewhere.invalid/feed")));
}

// The presenter: once per version, never over work, always when the user was watching.
TEST_F(UpdateTest, AReadyUpdateIsPresentedOncePerVersionAndNeverOverWork)
{
    auto &presenter = UpdatePresenter::shared();
    presenter.startObserving();
    bool uploading = true;
    presenter.hasActiveUploads = [&] { return uploading; };
    UpdateItem item;
    item.versionString = QStringLiteral("4.0.0");
    item.displayVersionString = QStringLiteral("4.0");
    item.itemDescription = QStringLiteral("Faster <uploads>\nand more");
    item.itemDescriptionFormat = QStringLiteral("plain-text");
    manager().setReadyUpdate(item, [] {});
    EXPECT_FALSE(WhatsNewWindowController::isShown());
    EXPECT_FALSE(
        qv::UserDefaults::standard().hasStoredValue(UpdatePresenter::autoPresentedVersionKey()));

    uploading = false;
    manager().setReadyUpdate(item, [] {});
    ASSERT_TRUE(WhatsNewWindowController::isShown());
    auto *window = WhatsNewWindowController::shared();
    EXPECT_TRUE(window->versionLabel->text().startsWith(
        QStringLiteral("Version 4.0 is now ready to install — you have ")));
    ASSERT_TRUE(window->notes->document().has_value());
    EXPECT_TRUE(window->notes->document()->contains(
        QStringLiteral("<body><p>Faster &lt;uploads&gt;<br>and more</p></body>")));
    EXPECT_EQ(window->notesView->loadedDocument(), window->notes->document());
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(WhatsNewWindowController::isShown());

    // The same version again is not presented by itself.
    manager().setReadyUpdate(item, [] {});
    EXPECT_FALSE(WhatsNewWindowController::isShown());

    // Relaunch with work in progress asks, listing the work in order; Cancel installs nothing.
    uploading = true;
    presenter.isCaptureInProgress = [] { return true; };
    QString asked;
    presenter.askToRelaunch = [&](const QString &message, const QString &informative) {
        asked = message + QLatin1Char('|') + informative;
        return false;
    };
    bool installed = false;
    manager().setReadyUpdate(item, [&] { installed = true; });
    presenter.confirmRelaunchToUpdate();
    EXPECT_EQ(asked,
              QStringLiteral("Relaunch to update Quorvella?|Uploads in progress will be "
                             "cancelled.\nThe screenshot in progress will be cancelled."));
    EXPECT_FALSE(installed);
    presenter.askToRelaunch = [](const QString &, const QString &) { return true; };
    presenter.confirmRelaunchToUpdate();
    EXPECT_TRUE(installed);
}

TEST_F(UpdateTest, WhatsNewLoadsTheNotesOfAVersionOnceAndReturnRelaunches)
{
    UpdateItem item;
    item.versionString = QStringLiteral("5.0.0");
    item.displayVersionString = QStringLiteral("5.0");
    // Plain HTTP is never fetched: the description is shown at once.
    item.releaseNotesURL = QUrl(server.origin() + QStringLiteral("/notes.html"));
    item.itemDescription = QStringLiteral("<html><head><style>p{}</style></head><body "
                                          "class=x><h2>New</h2></body></html>");
    int relaunches = 0;
    WhatsNewWindowController::show(item, true, [&] { ++relaunches; });
    auto *window = WhatsNewWindowController::shared();
    ASSERT_TRUE(window && window->isVisible());
    ASSERT_TRUE(window->notes->document().has_value());
    EXPECT_TRUE(window->notes->document()->contains(QStringLiteral("<body><h2>New</h2></body>")));
    EXPECT_EQ(server.requestCount(QStringLiteral("/notes.html")), 0);
    const QString first = *window->notes->document();

    int changes = 0;
    QObject::connect(window->notes, &ReleaseNotesModel::documentChanged, [&] { ++changes; });
    WhatsNewWindowController::show(item, false, [&] { ++relaunches; });
    EXPECT_EQ(changes, 0);
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_EQ(relaunches, 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(*window->notes->document(), first);

    // A newer version reloads the notes in the same window.
    item.versionString = QStringLiteral("5.1.0");
    item.itemDescription.clear();
    WhatsNewWindowController::show(item, true, {});
    EXPECT_EQ(WhatsNewWindowController::shared(), window);
    EXPECT_TRUE(window->notes->document()->contains(
        QStringLiteral("<p>Release notes aren't available right now.</p>")));
}

TEST(ReleaseNotesTest, BodiesComeFromBetweenBodyTagsOrWithoutStyleBlocks)
{
    const struct
    {
        QString text;
        QString body;
    } cases[] = {
        {QStringLiteral("<HTML><head><style>x</style></head><BODY id=a><ul><li>a</li></ul></Body>"
                        "</html>"),
         QStringLiteral("<ul><li>a</li></ul>")},
        {QStringLiteral("<style type=\"text/css\">b{}</style><h2>Hi</h2><STYLE>\nc{}\n</STYLE>x"),
         QStringLiteral("<h2>Hi</h2>x")},
        {QStringLiteral("</body> before <body>"), QStringLiteral("</body> before <body>")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReleaseNotes::bodyPart(c.text), c.body) << c.text.toStdString();
    const QString page = ReleaseNotes::page(QStringLiteral("B"));
    EXPECT_TRUE(page.startsWith(
        QStringLiteral("<!doctype html>\n<html><head><meta charset=\"utf-8\">\n<style>")));
    EXPECT_TRUE(page.endsWith(QStringLiteral("</style></head>\n<body>B</body></html>")));
}

TEST(ReleaseNotesViewTest, OnlyWebAndMailLinksLeaveAndNothingIsLoaded)
{
    QStringList opened;
    ReleaseNotesView::setLinkOpener([&](const QUrl &url) { opened.append(url.toString()); });
    ReleaseNotesView view;
    view.setPage(ReleaseNotes::page(QStringLiteral("<img src=\"https://example.invalid/a.png\">")));
    for (const char *link : {"https://a.example/x", "HTTP://b.example/", "mailto:c@example.com",
                             "javascript:alert(1)", "file:///etc/passwd"})
        Q_EMIT view.anchorClicked(QUrl(QString::fromLatin1(link)));
    EXPECT_EQ(
        opened,
        (QStringList{QStringLiteral("https://a.example/x"), QStringLiteral("http://b.example/"),
                     QStringLiteral("mailto:c@example.com")}));
    EXPECT_FALSE(view.loadResource(QTextDocument::ImageResource,
                                   QUrl(QStringLiteral("https://example.invalid/a.png")))
                     .isValid());
    EXPECT_TRUE(view.toHtml().contains(QStringLiteral("a.png")));
    ReleaseNotesView::setLinkOpener({});
}

TEST(UpdateReadyBannerTest, TheVersionShowsTheCardAndTheSameVersionChangesNothing)
{
    UpdateReadyBannerView banner;
    EXPECT_EQ(banner.maximumHeight(), 0);
    EXPECT_TRUE(banner.card->isHidden());
    banner.primaryButton->click();
    banner.whatsNewButton->click();
    banner.setVersion(QStringLiteral("2.0"));
    EXPECT_EQ(banner.messageLabel->text(),
              QStringLiteral("Version 2.0 has been downloaded and is ready to install."));
    EXPECT_FALSE(banner.card->isHidden());
    EXPECT_GT(banner.maximumHeight(), 0);
    banner.setVersion(QStringLiteral("2.0"));
    EXPECT_EQ(banner.layoutChanges(), 1);
    banner.setVersion(QStringLiteral("2.1"));
    EXPECT_EQ(banner.messageLabel->text(),
              QStringLiteral("Version 2.1 has been downloaded and is ready to install."));
    EXPECT_EQ(banner.primaryButton->height(), 28);
    int relaunches = 0;
    banner.onRelaunch = [&] { ++relaunches; };
    banner.primaryButton->click();
    EXPECT_EQ(relaunches, 1);
    banner.setVersion(std::nullopt);
    EXPECT_TRUE(banner.card->isHidden());
    EXPECT_EQ(banner.maximumHeight(), 0);
}

} // namespace
