// Updates against the stand-in feed: the update manager's run from check to staged update, the
// refusals (tampered archive or manifest, archive on another host, unsigned, an old release
// replayed, links and names outside the archive, bodies without end), the install's rollback, a
// build without a key, the progress window, the presenter, the What's New window with its
// release notes, and the banner.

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
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

using qv::update::UpdateError;
using qv::update::UpdateItem;
using qvstandin::UpdateStandin;

namespace {

// The same name is used for the old file in the install folder, the program inside the offered
// archives and the executable to start again. They must agree, or an update would add a second
// file instead of replacing the program.
const QString kProgram = QStringLiteral("quorvella");

// Files written while it lives fail beyond `limit` bytes (the process's own file size limit).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        // Writing past the limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write returns an error that the installer can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit lower = m_saved;
        // The hard limit stays as it was. An unprivileged process may raise its soft limit back up
        // to the hard one but cannot raise the hard one, so the destructor can undo this change.
        lower.rlim_cur = limit;
        m_ok = ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &m_saved); }
    // A copy would restore the saved limit when it is destroyed, lifting the limit while the first
    // object still counts on it.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    // To be checked before relying on the limit: if it could not be set, the large write would
    // succeed and the failure under test would not happen.
    bool ok() const { return m_ok; }

private:
    rlimit m_saved{};
    bool m_ok = false;
};

// Runs the real update manager against a local server, with an install and a staging folder of its
// own. Whatever would reach outside the test, such as starting a program, quitting or showing a
// message, is replaced by hooks that record into the fields below.
class UpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test's body, so no test runs with half of
        // this prepared.
        ASSERT_TRUE(server.start());
        updates = UpdateStandin::install(server);
        ASSERT_FALSE(updates->publicKey().isEmpty());
        ASSERT_TRUE(install.isValid() && staging.isValid());
        // The old program says 1.0, which lets a test tell from the file's content whether it was
        // replaced.
        qvtest::writeFile(install.filePath(kProgram), "#!/bin/sh\necho 1.0\n");
        // The manager is one object for the whole process. What an earlier test left in it is
        // dropped before this fixture's settings are given.
        QVUpdateManager::sharedManager().resetForTesting();
        // The settings are built when the manager asks for them, not here, so they carry the
        // server's address and key as they are then. Tests that need other settings replace the
        // provider before their first check.
        QVUpdateManager::setConfigProvider([this] {
            qv::update::UpdateEngineConfig c;
            c.feedURL = QUrl(server.origin() + UpdateStandin::feedPath());
            c.publicKey = updates->publicKey();
            c.currentVersion = QStringLiteral("1.0.0");
            c.installDirectory = install.path();
            c.executableName = kProgram;
            c.stagingDirectory = staging.path();
            // Answers that the start succeeded without starting anything, and keeps the path so
            // that a test can see which copy would have run.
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
        // Just the names are kept, which is enough to ask whether a message was sent at all.
        UpdateServices::shared().handleMessage
            = [this](const QVMessagePtr &m) { sent.append(m->name()); };
        UpdateServices::shared().setShouldTerminate = [this](bool v) { terminateFlag = v; };
        UpdatePresenter::shared().startObserving();
        // No name is given, so every notification arrives and the prefix picks out the manager's
        // own. An activity change is written with the value at that moment, e.g. "activity 2",
        // which puts states and notices into one comparable order.
        token = qv::NotificationCenter::defaultCenter().addObserver(
            {}, [this](const qv::Notification &n) {
                if (n.name.startsWith(QLatin1String("QVUpdateManager")))
                    notes.append(n.name == QVUpdateManager::activityDidChangeNotification()
                                     ? QStringLiteral("activity %1")
                                           .arg(QVUpdateManager::sharedManager().activity())
                                     : n.name);
            });
    }

    // The observer goes first, so that nothing posted during the reset is written into notes. The
    // server stops last, after the manager has been reset.
    void TearDown() override
    {
        qv::NotificationCenter::defaultCenter().removeObserver(token);
        QVUpdateManager::sharedManager().resetForTesting();
        server.stop();
    }

    static QVUpdateManager &manager() { return QVUpdateManager::sharedManager(); }

    // Waits until an updater exists and has no session running; false after the timeout. An idle
    // updater counts as settled too, so this means something only after a check has been started.
    bool settled(int timeoutMs = 30000)
    {
        return qvtest::waitUntil(
            [] {
                const auto *u = manager().updater();
                return u && !u->sessionInProgress();
            },
            timeoutMs);
    }

    // Flushed first, since lines still waiting in the logger would be missed. An unreadable log
    // counts as empty and gives false.
    static bool logged(const QString &line)
    {
        Logger::flush();
        return Logger::readLogs().value_or(QString()).contains(line);
    }

    // Counts occurrences of the text in the whole log, so two checks in one test have to allow for
    // the lines written before the first.
    static int loggedCount(const QString &line)
    {
        Logger::flush();
        return int(Logger::readLogs().value_or(QString()).count(line));
    }

    qvstandin::StandinServer server;
    std::shared_ptr<UpdateStandin> updates;
    // Both folders are removed with the fixture, together with whatever an install or a broken
    // update left in them.
    QTemporaryDir install;
    QTemporaryDir staging;
    QStringList sent;
    QStringList messages;
    // The order of the manager's notifications, with activity changes as "activity N". Tests
    // compare it as a list, so an added or swapped step is noticed.
    QStringList notes;
    QString relaunched;
    // Counted and not just flagged, so that quitting twice would show.
    int quits = 0;
    bool terminateFlag = false;
    quint64 token = 0;
};

// The whole way of a good update: check, download, verification, staging, presentation, install
// and relaunch. The later tests each depart from it at one point.
TEST_F(UpdateTest, ASignedUpdateIsStagedAndInstallsOverTheProgramWithARelaunch)
{
    updates->offer(QStringLiteral("1.2.0"), QStringLiteral("1.2"), kProgram);
    manager().checkForUpdates();

    // The user's check opens the progress window at once.
    auto *progress = UpdateProgressWindowController::shared();
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->titleLabel->text(), QStringLiteral("Checking for Updates…"));
    // Waiting for the ready update and not for settled() makes a failed check end in a timeout
    // here instead of in confusing results below.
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
    // Just the beginning is compared, because more notifications may follow once the update is
    // ready.
    EXPECT_EQ(notes.mid(0, expected.size()), expected);
    EXPECT_FALSE(progress->isVisible());
    EXPECT_TRUE(QFileInfo(staging.filePath(QStringLiteral("staged/") + kProgram)).isFile());

    // The user was watching: What's New opens as user-initiated, and the version is recorded.
    ASSERT_TRUE(WhatsNewWindowController::isShown());
    // Recorded under the full version "1.2.0" and not the display version "1.2". This entry is
    // what stops the same version from being presented by itself again.
    EXPECT_EQ(qv::UserDefaults::standard().stringForKey(UpdatePresenter::autoPresentedVersionKey()),
              QStringLiteral("1.2.0"));
    EXPECT_TRUE(sent.contains(QStringLiteral("MSG_SHOW_WINDOW")));

    // Relaunch to Update: nothing in progress, so no question; installed, started again, quit.
    UpdatePresenter::shared().askToRelaunch = [](const QString &, const QString &) {
        // The question must not be asked here. If it is, the failure is recorded, and the answer
        // false keeps the install from going ahead.
        ADD_FAILURE() << "asked although nothing was in progress";
        return false;
    };
    // click() runs the button's handlers before it returns and the launcher and quit hooks return
    // at once, so the results can be checked without waiting.
    WhatsNewWindowController::shared()->relaunchButton->click();
    EXPECT_FALSE(WhatsNewWindowController::isShown());
    EXPECT_TRUE(terminateFlag);
    // The path started again must be the installed program, not the staged copy, which is gone
    // after the install.
    EXPECT_EQ(relaunched, install.filePath(kProgram));
    EXPECT_EQ(quits, 1);
    QFile program(install.filePath(kProgram));
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    // The old script contained only 1.0, so finding 1.2.0 proves that the file's content was
    // exchanged.
    EXPECT_TRUE(program.readAll().contains("1.2.0"));
    // This file was not in the install folder before, so it came from the archive: the install
    // adds new files besides replacing the program.
    EXPECT_TRUE(QFileInfo(install.filePath(QStringLiteral("notes.txt"))).isFile());
    EXPECT_TRUE(logged(QStringLiteral("[Updater] Relaunch to Update: installing 1.2 (1.2.0)")));
    // Neither the staged files nor the replaced ones stay behind.
    EXPECT_EQ(
        QDir(install.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        (QStringList{QStringLiteral("notes.txt"), kProgram}));
    EXPECT_TRUE(
        QDir(staging.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// Updates that must never be staged: the refusal, the activity and the window's text.
TEST_F(UpdateTest, UpdatesThatCannotBeTrustedAreRefusedBeforeAnythingIsStaged)
{
    // An empty signedVersion leaves the signature's version as offered. The field downloads says
    // whether the archive has to be fetched before the fault can be seen.
    struct Case
    {
        const char *what;
        UpdateStandin::Archive archive;
        bool otherHost;
        QString signedVersion;
        qint64 code;
        bool downloads;
    };
    // A changed archive is noticed only in the downloaded bytes, so that case makes one archive
    // request. The other four can be judged from the feed alone, and the archive must not be asked
    // for at all.
    const Case cases[] = {
        {"archive changed after signing",
         UpdateStandin::Archive::Tampered,
         false,
         {},
         qv::update::SignatureError,
         true},
        {"manifest changed after signing",
         UpdateStandin::Archive::ForgedManifest,
         false,
         {},
         qv::update::SignatureError,
         false},
        {"no signature",
         UpdateStandin::Archive::Unsigned,
         false,
         {},
         qv::update::InsufficientSigningError,
         false},
        {"archive on another host",
         UpdateStandin::Archive::Signed,
         true,
         {},
         qv::update::InsecureFeedURLError,
         false},
        // An old release, genuinely signed, offered again under a higher number.
        {"old release replayed as newer", UpdateStandin::Archive::Signed, false,
         QStringLiteral("0.9.0"), qv::update::ValidationError, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Brings the manager back to a state without error, so that the error read below cannot be
        // the one from the previous case.
        manager().resetForTesting();
        // The request count is per case; without clearing, the download of the first case would
        // count in the later ones.
        server.clearRequests();
        UpdateStandin::Offer offer;
        offer.version = QStringLiteral("2.0.0");
        offer.displayVersion = QStringLiteral("2.0");
        offer.archive = c.archive;
        offer.otherHost = c.otherHost;
        offer.signedVersion = c.signedVersion;
        updates->offer(offer);
        manager().checkForUpdates();
        ASSERT_TRUE(settled());
        EXPECT_EQ(manager().activity(), QVUpdateManager::Failed);
        ASSERT_TRUE(manager().activityError().has_value());
        EXPECT_EQ(manager().activityError()->code, c.code);
        // All five codes have to be in the security group, although they are different errors: a
        // signature, a missing signature, a host and a version.
        EXPECT_TRUE(QVUpdateManager::isSecurityError(manager().activityError()));
        EXPECT_FALSE(manager().readyUpdate().has_value());
        EXPECT_FALSE(QFileInfo::exists(staging.filePath(QStringLiteral("staged"))));
        // The archive file must be gone too, not just the unpacked folder. In the first case it
        // had been downloaded by then.
        EXPECT_FALSE(QFileInfo::exists(staging.filePath(QStringLiteral("update.tar.gz"))));
        EXPECT_EQ(server.requestCount(UpdateStandin::archivePath()), c.downloads ? 1 : 0);
        auto *window = UpdateProgressWindowController::shared();
        ASSERT_TRUE(window);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->titleLabel->text(), QStringLiteral("Couldn't update Quorvella"));
        // For these errors the window shows the error's own description, unlike a plain network
        // failure, which gets a general text.
        EXPECT_EQ(window->subtitleLabel->text(), manager().activityError()->localizedDescription);
        EXPECT_FALSE(window->retryButton->isHidden());
        EXPECT_TRUE(window->progressGroup->isHidden());
    }
    EXPECT_TRUE(
        logged(QStringLiteral("[Updater] Update aborted: The update is improperly signed")));
    // The line names both versions, the offered 2.0.0 and the signed 0.9.0, so the log tells a
    // replayed release from a broken signature.
    EXPECT_TRUE(logged(QStringLiteral("The update feed offers version 2.0.0, but the update is "
                                      "signed as version 0.9.0.")));
}

// A signed archive whose members are not plain files and folders inside it is refused before
// anything of it is unpacked: nothing is written outside, nothing is staged.
TEST_F(UpdateTest, ArchivesHoldingLinksDevicesOrNamesOutsideTheirRootAreNotUnpacked)
{
    using Member = UpdateStandin::Member;
    // A second folder that the update has no business with. Links point at it and the absolute
    // name lies in it, so anything found there afterwards came through the archive.
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString absolute = outside.filePath(QStringLiteral("absolute.txt"));
    struct Case
    {
        const char *what;
        Member member;
    };
    // "sub/../../escaped.txt" starts inside: "sub/.." leads back to the root and the second ".."
    // leaves it. A look at the first part of the name alone would let it pass. The hard link is
    // refused even though its target is the archive's own program.
    const Case cases[] = {
        {"link to a folder elsewhere",
         Member::other(Member::Kind::Symlink, QStringLiteral("lib"), outside.path())},
        {"link to a file elsewhere",
         Member::other(Member::Kind::Symlink, QStringLiteral("passwd"),
                       QStringLiteral("/etc/passwd"))},
        {"hard link", Member::other(Member::Kind::Hardlink, QStringLiteral("copy"), kProgram)},
        {"device", Member::other(Member::Kind::CharDevice, QStringLiteral("null"))},
        {"pipe", Member::other(Member::Kind::Fifo, QStringLiteral("pipe"))},
        {"parent folder", Member::file(QStringLiteral("../escaped.txt"), "out")},
        {"parent folder inside a name",
         Member::file(QStringLiteral("sub/../../escaped.txt"), "out")},
        {"absolute name", Member::file(absolute, "out")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        manager().resetForTesting();
        UpdateStandin::Offer offer;
        offer.version = QStringLiteral("2.0.0");
        offer.displayVersion = QStringLiteral("2.0");
        // The odd member follows a complete, ordinary program. Unpacking member by member would
        // already have written good files before meeting it, and the empty staging folder below
        // rules that out.
        offer.members = UpdateStandin::programFolder(kProgram, offer.version) << c.member;
        updates->offer(offer);
        manager().checkForUpdates();
        ASSERT_TRUE(settled());
        EXPECT_EQ(manager().activity(), QVUpdateManager::Failed);
        ASSERT_TRUE(manager().activityError().has_value());
        EXPECT_EQ(manager().activityError()->code, qv::update::UnarchivingError);
        EXPECT_FALSE(manager().readyUpdate().has_value());
        EXPECT_TRUE(QDir(staging.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
        EXPECT_TRUE(QDir(outside.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
        // One level up from the staged folder is the staging folder, checked above. One level up
        // from the staging folder itself is its parent, where a file escaping from there would
        // land.
        EXPECT_FALSE(QFileInfo::exists(
            QFileInfo(staging.path()).dir().filePath(QStringLiteral("escaped.txt"))));
    }
}

// Neither the feed nor the archive is read whole before its size is known to be right: a body
// without end is cut off once it passes the most a feed may be or the archive's signed size (or
// at once when its announced length passes it), and what it left is removed.
TEST_F(UpdateTest, FeedsAndArchivesWithoutEndAreCutOffOnceTheyPassTheirSize)
{
    // Well past the limit, still far below what reading a body without end would reach.
    constexpr qint64 kSlack = qint64(64) << 20;

    // The feed itself is unlimited here, so the check must fail before there is anything to parse
    // or any signature to judge.
    updates->offerEndlessFeed();
    manager().checkForUpdates();
    // The timeout is twice the usual one, as a body of some size has to flow before the limit is
    // reached.
    ASSERT_TRUE(settled(60000));
    ASSERT_TRUE(manager().activityError().has_value());
    EXPECT_EQ(manager().activityError()->code, qv::update::AppcastError);
    EXPECT_TRUE(manager().activityError()->localizedDescription.contains(
        QStringLiteral("larger than 4.0 MB")));
    // This counts what the server sent, which can be more than the client read, because data sits
    // in socket buffers. The slack of 64 << 20 = 67,108,864 bytes leaves room for that.
    EXPECT_LT(updates->streamedBytes(), qv::update::kMaxFeedBytes + kSlack);

    // The first case announces no length, so the download must be stopped by counting bytes. The
    // second announces 1 << 40 bytes, one TiB, and can be refused from the header.
    const std::optional<qint64> announced[] = {std::nullopt, qint64(1) << 40};
    for (const auto &length : announced) {
        SCOPED_TRACE(length.value_or(-1));
        manager().resetForTesting();
        // The server's count runs on from the feed and from the previous case, so each case
        // measures the difference.
        const qint64 before = updates->streamedBytes();
        UpdateStandin::Offer offer;
        offer.version = QStringLiteral("2.0.0");
        offer.displayVersion = QStringLiteral("2.0");
        offer.endless = true;
        offer.announcedLength = length;
        updates->offer(offer);
        manager().checkForUpdates();
        ASSERT_TRUE(settled(60000));
        ASSERT_TRUE(manager().activityError().has_value());
        EXPECT_EQ(manager().activityError()->code, qv::update::ValidationError);
        EXPECT_TRUE(manager().activityError()->localizedDescription.contains(
            QStringLiteral("larger than its signed size")));
        // The signed size is small, so the slack alone is the bound here, without the feed's limit
        // added.
        EXPECT_LT(updates->streamedBytes() - before, kSlack);
        EXPECT_TRUE(QDir(staging.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
    }
}

// A write fails half-way through the install (the files may grow no larger than a limit the
// largest new file passes): every file put in place is taken back, every replaced one restored.
TEST_F(UpdateTest, AnInstallThatFailsHalfWayLeavesTheOldProgramWhole)
{
    using Member = UpdateStandin::Member;
    // The archive brings a notes.txt too, so this one is replaced and must get its old text back.
    // The archive has no mine.txt, so that file must not be touched at all.
    qvtest::writeFile(install.filePath(QStringLiteral("notes.txt")), "old notes\n");
    qvtest::writeFile(install.filePath(QStringLiteral("mine.txt")), "the user's own\n");
    // Takes a picture of the install folder as "path=content" lines. A folder cannot be opened as
    // a file and so appears as "lib=", which means a leftover empty folder is noticed too.
    const auto before = [this] {
        QStringList listing;
        QDirIterator it(install.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            listing.append(QDir(install.path()).relativeFilePath(path) + QLatin1Char('=')
                           + QString::fromUtf8(file.open(QIODevice::ReadOnly) ? file.readAll()
                                                                              : QByteArray()));
        }
        // QDirIterator promises no order, so two listings of the same files can be compared only
        // after sorting.
        listing.sort();
        return listing;
    };
    const QStringList original = before();

    // In the order they are installed: new, new in a new folder, replaced, replaced, too large.
    UpdateStandin::Offer offer;
    offer.version = QStringLiteral("2.0.0");
    offer.displayVersion = QStringLiteral("2.0");
    // The last file has 2 << 20 bytes, twice the limit set below, and its name sorts after the
    // others. By the time it fails, new files and replaced ones are already in place and have to
    // be undone.
    offer.members = UpdateStandin::programFolder(kProgram, offer.version)
        << Member::file(QStringLiteral("aaa.txt"), "new")
        << Member::file(QStringLiteral("lib/plugin.so"), "new plugin")
        << Member::file(QStringLiteral("zzz.pak"), QByteArray(2 << 20, 'z'));
    updates->offer(offer);
    manager().checkForUpdatesInBackground();
    // The update must be fully staged before the limit is set. Unpacking the 2 MiB file under a 1
    // MiB limit would fail by itself, and the install would not be reached.
    ASSERT_TRUE(qvtest::waitUntil([] { return manager().readyUpdate().has_value(); }, 30000));

    {
        FileSizeLimit limit(1 << 20);
        ASSERT_TRUE(limit.ok());
        // True means that an install was begun, not that it succeeded. The failure is read from
        // the activity and its error. The limit ends with this block, before the checks.
        EXPECT_TRUE(manager().installReadyUpdateAndRelaunch());
    }
    EXPECT_EQ(manager().activity(), QVUpdateManager::Failed);
    ASSERT_TRUE(manager().activityError().has_value());
    EXPECT_EQ(manager().activityError()->code, qv::update::InstallationError);
    // The error names the file that could not be written, which shows that the install failed at
    // the large file and not earlier.
    EXPECT_TRUE(
        manager().activityError()->localizedDescription.contains(QStringLiteral("zzz.pak")));
    // One comparison covers restored contents, removed new files, the removed lib folder and the
    // untouched file of the user.
    EXPECT_EQ(before(), original);
    // After a rollback the old program is still running, so it must neither be started again nor
    // told to quit.
    EXPECT_TRUE(relaunched.isEmpty());
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(terminateFlag);
    EXPECT_TRUE(QDir(staging.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
}

// A build without a key for update signatures: "Check for Updates" says plainly what updates it,
// and no check of any kind is made.
TEST_F(UpdateTest, ABuildWithoutAKeySaysWhatUpdatesItAndChecksNothing)
{
    struct Case
    {
        QString installDirectory;
        QString answer;
    };
    // The answer depends on where the program lies: a folder of its own gets the general text,
    // while one under /usr is referred to the package manager.
    const Case cases[] = {
        {install.path(), QStringLiteral("Updates are switched off in this build.")},
        {QStringLiteral("/usr/bin"),
         QStringLiteral("Updates for this build come from your package manager.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.installDirectory.toStdString());
        manager().resetForTesting();
        messages.clear();
        // No publicKey is set, which is what makes this a build without a key. The case is
        // captured by copy, so the provider does not depend on the loop variable.
        QVUpdateManager::setConfigProvider([this, c] {
            qv::update::UpdateEngineConfig config;
            config.feedURL = QUrl(server.origin() + UpdateStandin::feedPath());
            config.currentVersion = QStringLiteral("1.0.0");
            config.installDirectory = c.installDirectory;
            config.executableName = kProgram;
            config.stagingDirectory = staging.path();
            config.showMessage = [this](const QString &title, const QString &text) {
                messages.append(title + QStringLiteral(": ") + text);
            };
            return config;
        });
        // A newer version is really on offer, so the silence below comes from the missing key and
        // not from having nothing to find.
        updates->offer(QStringLiteral("2.0.0"), QStringLiteral("2.0"), kProgram);
        // A check nobody asked for must not bring up a message; the answer is reserved for the
        // user's own check that follows.
        manager().checkForUpdatesInBackground();
        EXPECT_TRUE(messages.isEmpty());
        manager().checkForUpdates();
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages.first().startsWith(QStringLiteral("Check for Updates: ") + c.answer))
            << messages.first().toStdString();
        // No updater object exists afterwards, so there is nothing that could check later on.
        EXPECT_FALSE(manager().updater());
        EXPECT_EQ(manager().activity(), QVUpdateManager::Idle);
        EXPECT_EQ(server.requestCount(UpdateStandin::feedPath()), 0);
    }
}

TEST_F(UpdateTest, NoNewerVersionIsUpToDateAndTryAgainChecksInTheSameWindow)
{
    // The offered version equals the configured currentVersion, 1.0.0. Equal must count as not
    // newer, or the program would offer itself again and again.
    updates->offer(QStringLiteral("1.0.0"), QStringLiteral("1.0"), kProgram);
    manager().checkForUpdates();
    ASSERT_TRUE(settled());
    EXPECT_EQ(manager().activity(), QVUpdateManager::UpToDate);
    auto *window = UpdateProgressWindowController::shared();
    ASSERT_TRUE(window && window->isVisible());
    EXPECT_EQ(window->titleLabel->text(), QStringLiteral("You're up to date"));
    // Just the ending is compared, because the text before it depends on the running version's
    // name.
    EXPECT_TRUE(window->subtitleLabel->text().endsWith(QStringLiteral(" is the latest version.")));
    EXPECT_TRUE(window->retryButton->isHidden());
    EXPECT_EQ(window->width(), 440);

    // The feed's connection drops: a network failure, told as one.
    server.fail(qvstandin::Failure::dropConnection(UpdateStandin::feedPath()).repeat(-1));
    // The window pointer from the first check is still used below: later checks change the texts
    // of the same window instead of opening another.
    manager().checkForUpdates();
    ASSERT_TRUE(settled());
    EXPECT_EQ(manager().activity(), QVUpdateManager::Failed);
    EXPECT_EQ(window->subtitleLabel->text(),
              QStringLiteral("Check your internet connection and try again."));
    ASSERT_FALSE(window->retryButton->isHidden());
    // The server has to answer again before the button is pressed, since the click starts the new
    // check at once.
    server.clearFailures();
    window->retryButton->click();
    // Read straight after the click, without waiting, so the error text must be replaced as soon
    // as the check begins.
    EXPECT_EQ(window->titleLabel->text(), QStringLiteral("Checking for Updates…"));
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(settled());
    EXPECT_EQ(window->titleLabel->text(), QStringLiteral("You're up to date"));
}

TEST_F(UpdateTest, ProgressWindowTextsFollowTheActivityAndIdleOrReadyShowNothing)
{
    // The activity is set directly here, with no server involved, so each state and its text can
    // be looked at by itself.
    manager().setActivity(QVUpdateManager::Idle, std::nullopt, std::nullopt);
    UpdateProgressWindowController::show();
    auto *window = UpdateProgressWindowController::shared();
    ASSERT_TRUE(window);
    // shared() gives the window even though show() left it hidden: with nothing going on there is
    // nothing to tell.
    EXPECT_FALSE(window->isVisible());

    UpdateItem item;
    item.displayVersionString = QStringLiteral("3.1");
    item.versionString = QStringLiteral("3.1.0");
    // A length must be known for the size label to have a text. Its wording is left open here and
    // just required not to be empty.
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
    // The version in this title can come only from the item given with Downloading, as the call
    // above passed none.
    EXPECT_EQ(window->titleLabel->text(), QStringLiteral("Preparing Quorvella 3.1"));

    // The connection text needs a download error whose direct cause lies in the network domain.
    // With another error in between, as in the third case, the download error's own description is
    // shown. Without any error there is a general text.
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
    // A ready update is presented elsewhere, so reaching that state closes the window without a
    // call to do so.
    EXPECT_FALSE(window->isVisible());
}

TEST_F(UpdateTest, AnUpdaterErrorIsLoggedOncePerCycleAndCancellationsNever)
{
    const UpdateError error = UpdateError::make(qv::update::DownloadError, QStringLiteral("Twice"));
    manager().logUpdaterError(error, QStringLiteral("First"));
    // The same error under the same label within one cycle; this second report must add no line.
    manager().logUpdaterError(error, QStringLiteral("First"));
    EXPECT_EQ(loggedCount(QStringLiteral("[Updater] First: Twice (QVUpdaterErrorDomain 2001)")), 1);
    // The end of a cycle forgets what was logged, so the same error may be written again in the
    // next one.
    manager().didFinishUpdateCycle(std::nullopt);
    manager().logUpdaterError(error, QStringLiteral("First"));
    // The log keeps growing, so 2 means the earlier line plus exactly one new line.
    EXPECT_EQ(loggedCount(QStringLiteral("[Updater] First: Twice (QVUpdaterErrorDomain 2001)")), 2);

    // A cancelled install and the absence of an update arrive as errors, but nothing has gone
    // wrong, so they are not reported.
    EXPECT_FALSE(manager().shouldReportUpdaterError(
        UpdateError::make(qv::update::InstallationCanceledError, QStringLiteral("cancelled"))));
    EXPECT_FALSE(manager().shouldReportUpdaterError(
        UpdateError::make(qv::update::NoUpdateError, QStringLiteral("none"))));
    // An error from another domain is reported; the exceptions above belong to the updater's own
    // codes.
    EXPECT_TRUE(manager().shouldReportUpdaterError(
        UpdateError{QStringLiteral("OtherDomain"), 4007, QStringLiteral("other"), nullptr}));
}

TEST_F(UpdateTest, ACheckWithAReadyUpdateOnlyShowsItAndAnAbortAfterInstallRestoresTheQuitRule)
{
    updates->offer(QStringLiteral("1.5.0"), QStringLiteral("1.5"), kProgram);
    manager().checkForUpdatesInBackground();
    ASSERT_TRUE(qvtest::waitUntil([] { return manager().readyUpdate().has_value(); }, 30000));
    // Both records are emptied after staging, so what is seen next comes from the second check
    // alone.
    server.clearRequests();
    notes.clear();
    manager().checkForUpdates();
    // The list must hold this one notice and nothing else: no activity change, hence no new
    // session that could disturb the staged update.
    EXPECT_EQ(notes, QStringList{QVUpdateManager::showReadyUpdateNotification()});
    EXPECT_EQ(server.requestCount(UpdateStandin::feedPath()), 0);

    // Skipping another version keeps the ready one; skipping it forgets it.
    UpdateItem other;
    other.versionString = QStringLiteral("9.9.9");
    // The choice carries its item, and the ready update must be left alone when the versions
    // differ, here 9.9.9 against 1.5.0.
    manager().userMadeChoice(0, other);
    EXPECT_TRUE(manager().readyUpdate().has_value());

    // The install fails (the program's folder is gone): the quit rule holds again.
    QDir(install.path()).removeRecursively();
    EXPECT_TRUE(manager().installReadyUpdateAndRelaunch());
    // The flag that lets the program quit is raised for a relaunch and must be down again after
    // the failure, or a later attempt to close would be treated as part of the update.
    EXPECT_FALSE(terminateFlag);
    EXPECT_FALSE(manager().installRequested());
    EXPECT_FALSE(manager().readyUpdate().has_value());
    EXPECT_EQ(quits, 0);
    // The failed install dropped the ready update, so a second call has nothing to install and
    // says so by returning false.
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
        // The location decides, not the right to write: a test run as root could write here and
        // must get the same answer.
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
    // Unlike in a build without a key, an updater exists here and does read the feed. What it
    // leaves out is the download.
    EXPECT_FALSE(manager().updater()->automaticallyDownloadsUpdates());
    EXPECT_EQ(server.requestCount(UpdateStandin::archivePath()), 0);
    // A single message has to carry both facts, the version on offer and where to get it, because
    // no window follows it.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().contains(QStringLiteral("package manager")));
    EXPECT_TRUE(messages.first().contains(QStringLiteral("1.2")));
    EXPECT_FALSE(manager().readyUpdate().has_value());
}

TEST_F(UpdateTest, AtStartTheFeedOverrideAndWhatAnEarlierRunStagedAreRemoved)
{
    // A feed address stored in the settings would take the place of the configured one, so it must
    // be gone after the setup.
    qv::UserDefaults::standard().setString(QStringLiteral("updatefeedurl"),
                                           QStringLiteral("https://elsewhere.invalid/feed"));
    // An earlier run ended before it installed what it had staged.
    qvtest::writeFile(staging.filePath(QStringLiteral("staged/") + kProgram), "stale");
    qvtest::writeFile(staging.filePath(QStringLiteral("update.tar.gz")), "stale");
    // Just the setup is called, without a check, so the cleaning cannot be a side effect of a new
    // download.
    manager().setupUpdater();
    ASSERT_TRUE(manager().updater());
    // Leftovers are removed and not taken up again: nothing in memory ties these files to a
    // verified update any more.
    EXPECT_TRUE(QDir(staging.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
    EXPECT_FALSE(qv::UserDefaults::standard().hasStoredValue(QStringLiteral("updatefeedurl")));
    // The removed address is written to the log, since afterwards the settings no longer show it.
    EXPECT_TRUE(logged(QStringLiteral("[Updater] Removed feed URL override from user defaults: "
                                      "https://elsewhere.invalid/feed")));
}

// The presenter: once per version, never over work, always when the user was watching.
TEST_F(UpdateTest, AReadyUpdateIsPresentedOncePerVersionAndNeverOverWork)
{
    auto &presenter = UpdatePresenter::shared();
    presenter.startObserving();
    bool uploading = true;
    // Bound by reference, so that setting the variable later changes the presenter's answer
    // without another hook.
    presenter.hasActiveUploads = [&] { return uploading; };
    UpdateItem item;
    item.versionString = QStringLiteral("4.0.0");
    item.displayVersionString = QStringLiteral("4.0");
    // The angle brackets and the line break are there to be converted: as plain text they must
    // come out as &lt;, &gt; and <br>, not as markup.
    item.itemDescription = QStringLiteral("Faster <uploads>\nand more");
    item.itemDescriptionFormat = QStringLiteral("plain-text");
    manager().setReadyUpdate(item, [] {});
    EXPECT_FALSE(WhatsNewWindowController::isShown());
    // A presentation held back by work is not recorded either. Were it recorded, this version
    // would count as shown and would not come up once the work is done.
    EXPECT_FALSE(
        qv::UserDefaults::standard().hasStoredValue(UpdatePresenter::autoPresentedVersionKey()));

    uploading = false;
    // Announcing the same update again is what brings it up now; the end of the uploads alone is
    // not tested as a trigger.
    manager().setReadyUpdate(item, [] {});
    ASSERT_TRUE(WhatsNewWindowController::isShown());
    auto *window = WhatsNewWindowController::shared();
    // Compared up to "you have", because the rest names the running version.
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
    // Closing with Escape does not undo the record made when the window opened, so version 4.0.0
    // stays quiet from here on.
    EXPECT_FALSE(WhatsNewWindowController::isShown());

    // Relaunch with work in progress asks, listing the work in order; Cancel installs nothing.
    uploading = true;
    presenter.isCaptureInProgress = [] { return true; };
    QString asked;
    presenter.askToRelaunch = [&](const QString &message, const QString &informative) {
        // Both texts are joined by '|' so that one comparison covers the question, the explanation
        // and the order of the lines.
        asked = message + QLatin1Char('|') + informative;
        return false;
    };
    bool installed = false;
    // The closure given with the ready update is the install itself as far as the presenter knows,
    // so a flag is enough to see whether it was run.
    manager().setReadyUpdate(item, [&] { installed = true; });
    presenter.confirmRelaunchToUpdate();
    EXPECT_EQ(asked,
              QStringLiteral("Relaunch to update Quorvella?|Uploads in progress will be "
                             "cancelled.\nThe screenshot in progress will be cancelled."));
    EXPECT_FALSE(installed);
    presenter.askToRelaunch = [](const QString &, const QString &) { return true; };
    // Work is still in progress; agreeing to the question is what makes the difference to the call
    // above.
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
    // The head, its style and the attribute on the body tag must all disappear, as the program
    // puts the inner part into a page of its own.
    item.itemDescription = QStringLiteral("<html><head><style>p{}</style></head><body "
                                          "class=x><h2>New</h2></body></html>");
    int relaunches = 0;
    WhatsNewWindowController::show(item, true, [&] { ++relaunches; });
    auto *window = WhatsNewWindowController::shared();
    ASSERT_TRUE(window && window->isVisible());
    ASSERT_TRUE(window->notes->document().has_value());
    EXPECT_TRUE(window->notes->document()->contains(QStringLiteral("<body><h2>New</h2></body>")));
    EXPECT_EQ(server.requestCount(QStringLiteral("/notes.html")), 0);
    // Kept as a copy, to be compared after the second show() and the relaunch.
    const QString first = *window->notes->document();

    int changes = 0;
    // Connected after the first load, so the counter starts with the notes already in place.
    QObject::connect(window->notes, &ReleaseNotesModel::documentChanged, [&] { ++changes; });
    // The same version again, so the notes must not be loaded a second time.
    WhatsNewWindowController::show(item, false, [&] { ++relaunches; });
    EXPECT_EQ(changes, 0);
    QTest::keyClick(window, Qt::Key_Return);
    // Both closures raise the same counter, so 1 means that one of them ran once, not that the
    // earlier one ran as well.
    EXPECT_EQ(relaunches, 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(*window->notes->document(), first);

    // A newer version reloads the notes in the same window.
    item.versionString = QStringLiteral("5.1.0");
    // With the description empty and the address still plain HTTP, neither source of notes is
    // usable, and the fallback sentence has to appear.
    item.itemDescription.clear();
    WhatsNewWindowController::show(item, true, {});
    EXPECT_EQ(WhatsNewWindowController::shared(), window);
    EXPECT_TRUE(window->notes->document()->contains(
        QStringLiteral("<p>Release notes aren't available right now.</p>")));
}

TEST(ReleaseNotesTest, BodiesComeFromBetweenBodyTagsOrWithoutStyleBlocks)
{
    // Tag names match in any case and the body tag may have attributes. Without a body, style
    // blocks are cut out, even over several lines. A closing tag that comes before the opening one
    // does not count as a pair, so that text stays whole.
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
    // Checks the frame alone: the body "B" must stand unchanged between this beginning and end,
    // while the style rules in the middle are free to change.
    const QString page = ReleaseNotes::page(QStringLiteral("B"));
    EXPECT_TRUE(page.startsWith(
        QStringLiteral("<!doctype html>\n<html><head><meta charset=\"utf-8\">\n<style>")));
    EXPECT_TRUE(page.endsWith(QStringLiteral("</style></head>\n<body>B</body></html>")));
}

TEST(ReleaseNotesViewTest, OnlyWebAndMailLinksLeaveAndNothingIsLoaded)
{
    QStringList opened;
    // Replaces the step that would hand a link to the system, so the test opens no browser. The
    // opener refers to the local list and is taken away again at the end.
    ReleaseNotesView::setLinkOpener([&](const QUrl &url) { opened.append(url.toString()); });
    ReleaseNotesView view;
    view.setPage(ReleaseNotes::page(QStringLiteral("<img src=\"https://example.invalid/a.png\">")));
    // The signal is sent directly, as a click on a link would do. Upper case in a scheme must not
    // matter: QUrl turns "HTTP" into "http", which is how the second address is expected below.
    for (const char *link : {"https://a.example/x", "HTTP://b.example/", "mailto:c@example.com",
                             "javascript:alert(1)", "file:///etc/passwd"})
        Q_EMIT view.anchorClicked(QUrl(QString::fromLatin1(link)));
    EXPECT_EQ(
        opened,
        (QStringList{QStringLiteral("https://a.example/x"), QStringLiteral("http://b.example/"),
                     QStringLiteral("mailto:c@example.com")}));
    // An invalid result tells the text view that there is no picture, so showing the notes causes
    // no request to the address they name.
    EXPECT_FALSE(view.loadResource(QTextDocument::ImageResource,
                                   QUrl(QStringLiteral("https://example.invalid/a.png")))
                     .isValid());
    // The image tag is still in the document, so the picture is missing because loading was
    // refused and not because the markup was stripped.
    EXPECT_TRUE(view.toHtml().contains(QStringLiteral("a.png")));
    ReleaseNotesView::setLinkOpener({});
}

TEST(UpdateReadyBannerTest, TheVersionShowsTheCardAndTheSameVersionChangesNothing)
{
    UpdateReadyBannerView banner;
    // Without a version the banner takes no room at all: a maximum height of 0 besides the hidden
    // card.
    EXPECT_EQ(banner.maximumHeight(), 0);
    EXPECT_TRUE(banner.card->isHidden());
    // Its icon is made only once the card shows.
    EXPECT_TRUE(banner.iconView->pixmap().isNull());
    // No callbacks are set yet. Calling an empty std::function throws, so these clicks must be
    // ignored for the test to go on.
    banner.primaryButton->click();
    banner.whatsNewButton->click();
    banner.setVersion(QStringLiteral("2.0"));
    EXPECT_EQ(banner.messageLabel->text(),
              QStringLiteral("Version 2.0 has been downloaded and is ready to install."));
    EXPECT_FALSE(banner.card->isHidden());
    EXPECT_EQ(banner.iconView->pixmap().size(), QSize(32, 32));
    EXPECT_GT(banner.maximumHeight(), 0);
    banner.setVersion(QStringLiteral("2.0"));
    // Two calls with the same version count as one layout change, so repeated announcements do not
    // disturb the window around the banner.
    EXPECT_EQ(banner.layoutChanges(), 1);
    banner.setVersion(QStringLiteral("2.1"));
    EXPECT_EQ(banner.messageLabel->text(),
              QStringLiteral("Version 2.1 has been downloaded and is ready to install."));
    EXPECT_EQ(banner.primaryButton->height(), 28);
    int relaunches = 0;
    banner.onRelaunch = [&] { ++relaunches; };
    banner.primaryButton->click();
    EXPECT_EQ(relaunches, 1);
    // An empty version returns the banner to its first state, so it can follow an update that is
    // dropped as well as one that arrives.
    banner.setVersion(std::nullopt);
    EXPECT_TRUE(banner.card->isHidden());
    EXPECT_EQ(banner.maximumHeight(), 0);
}

} // namespace
