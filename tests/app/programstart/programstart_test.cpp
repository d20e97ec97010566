// The program as `quorvella` starts it (the application delegate over the program's own wiring),
// offscreen against the stand-in web service: what a signed-in user reaches through start-up.

#include "account/avatarview.h"
#include "account/qvemailverification.h"
#include "annotation/editor/annotationview.h"
#include "annotation/editor/annotationviewcontroller.h"
#include "annotation/editor/annotationwindowcontroller.h"
#include "annotation/editor/editorsurfacehost.h"
#include "annotation/styling/annotationdatamanager.h"
#include "annotation/styling/backgroundsviewmodel.h"
#include "annotation/styling/editorpresetsource.h"
#include "annotation/styling/presetsviewmodel.h"
#include "annotation/styling/stylingsidebar.h"
#include "app/appdelegate.h"
#include "app/keptedits.h"
#include "app/newerroad.h"
#include "app/prefswiring.h"
#include "app/programwiring.h"
#include "app/shellwiring.h"
#include "app/singleinstance.h"
#include "app/updatewiring.h"
#include "busprobe.h"
#include "camera/appearance/cambackgroundsviewmodel.h"
#include "camera/appearance/webcambackgroundstore.h"
#include "capture/screenshotfolderwatcher.h"
#include "core/appstate.h"
#include "core/datahelper.h"
#include "core/log.h"
#include "core/messagebus.h"
#include "library/libraryservices.h"
#include "library/window/mainviewcontroller.h"
#include "library/window/updatereadybanner.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/notificationcenter.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/userdefaults.h"
#include "platform/notifications/desktopnotifications.h"
#include "platform/notifications/toastpanel.h"
#include "platform/screen/displaysession.h"
#include "platform/screen/portalrequest.h"
#include "platform/store/sqlitestore.h"
#include "platform/workspace/workspace.h"
#include "portalstandin.h"
#include "prefs/shortcuthotkeys.h"
#include "prefs/update/releasenotes.h"
#include "prefs/update/whatsnewwindow.h"
#include "prefs/window/enablescreenshotwindow.h"
#include "prefs/window/generalpane.h"
#include "prefs/window/hotkeyonboardingwindow.h"
#include "prefs/window/notetextview.h"
#include "prefs/window/notewindow.h"
#include "prefs/window/preferenceswindow.h"
#include "prefs/window/shortcutrecorder.h"
#include "prefs/window/shortcutspane.h"
#include "privatebus.h"
#include "programstart.h"
#include "shell/shellcontroller.h"
#include "shell/shellhooks.h"
#include "shell/videotourwindow.h"
#include "shownnotices.h"
#include "standinserver.h"
#include "testsupport.h"
#include "ui/custombutton.h"
#include "ui/fancybutton.h"
#include "updatestandin.h"
#include "upload/qvuploadmanager.h"
#include "upload/replaceduplicatecontroller.h"
#include "upload/streaming/pendingrecordingstore.h"
#include "upload/uploadjournal.h"
#include "uploadstandin.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QDirIterator>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLocalSocket>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>
#include <optional>

namespace {

const QString kToken = QStringLiteral("programstart-token");

using qvtest::BusProbe;

class ProgramStartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qvtest::usePrivateRuntime(QStringLiteral("run"));
        ASSERT_TRUE(server.start());
        qvtest::prepareProgramStart(server.origin().toUtf8());
        qv::Workspace::setOpener([](const QUrl &) { return true; });
    }

    void TearDown() override
    {
        if (probe)
            QVMessageManager::sharedManager().removeMessageListener(
                probe, {QStringLiteral("MSG_SHOW_NOTIFICATION")});
        // Work the start-up put off (the socket connects half a second after sign-in, the
        // lists load after it) runs while the program's objects still exist, not after the
        // test program has begun to end. Tasks a long way off (the periodic checks) would only
        // run after the test; waiting for them made every test wait out the whole bound.
        qvtest::waitUntil(
            [] { return qv::DispatchClock::nextDeadline() > qv::DispatchClock::now() + 2; }, 10000);
        drainMain();
        delegate.reset();
        server.stop();
    }

    void signIn(const QJsonObject &user = {})
    {
        server.addToken(kToken, user);
        DataHelper::setAccessToken(kToken);
    }

    void startProgram()
    {
        AppDelegate::Options options = qvtest::programOptions();
        options.exit = [this] { ++exits; };
        delegate = qvtest::startProgram(options);
    }

    void listen(const QStringList &names)
    {
        probe = std::make_shared<BusProbe>(names);
        QVMessageManager::sharedManager().addMessageListener(probe);
    }

    static bool signedIn()
    {
        return AppStateManager::shared().currentState().hasComponentOfClass<LoggedInState>();
    }

    static QList<QVEmailVerification *> verificationWindows()
    {
        QList<QVEmailVerification *> found;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *window = qobject_cast<QVEmailVerification *>(widget))
                found.append(window);
        return found;
    }
    static QVEmailVerification *visibleVerificationWindow()
    {
        for (QVEmailVerification *window : verificationWindows())
            if (window->isVisible())
                return window;
        return nullptr;
    }

    // Waits until the main queue has run what is on it now and what that queued in turn.
    static void drainMain(int hops = 3)
    {
        std::atomic<bool> done{false};
        std::function<void(int)> hop = [&](int left) {
            if (left == 0) {
                done = true;
                return;
            }
            qv::DispatchQueue::main().async([&hop, left] { hop(left - 1); });
        };
        hop(hops);
        ASSERT_TRUE(qvtest::waitUntil([&] { return done.load(); }, 20000));
    }

    qvstandin::StandinServer server;
    std::unique_ptr<AppDelegate> delegate;
    std::shared_ptr<BusProbe> probe;
    std::atomic<int> exits{0};
};

const QJsonObject kUnverified{{QStringLiteral("email"), QStringLiteral("new@example.test")},
                              {QStringLiteral("require_validaiton"), true}};

TEST_F(ProgramStartTest, AnUnverifiedUserIsAskedToVerifyAndReachesTheListOnceVerified)
{
    signIn(kUnverified);
    startProgram();
    QVEmailVerification *window = nullptr;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            window = visibleVerificationWindow();
            return window != nullptr;
        },
        20000));
    EXPECT_EQ(window->textFieldEmail->text(), "new@example.test");

    // Any other window the user asks for opens the same verification window again.
    window->close();
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_SHOW_CONTROL"),
                                           QStringLiteral("CONTROL_UPLOADS"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return window->isVisible(); }, 20000));
    EXPECT_EQ(verificationWindows().size(), 1);

    // The address verified meanwhile: Continue checks it and the list takes the window's place.
    server.addToken(kToken, QJsonObject{{QStringLiteral("email"), "new@example.test"}});
    window->buttonContinue->click();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !window->isVisible(); }, 20000));
    const auto manager = QVUIManager::sharedManager();
    EXPECT_TRUE(qvtest::waitUntil([&] { return manager->mainWindowData().kind == "main"; }));
}

TEST_F(ProgramStartTest, TheVerificationWaitsWhileTheTourIsOnScreen)
{
    signIn(kUnverified);
    startProgram();
    ASSERT_TRUE(qvtest::waitUntil([] { return visibleVerificationWindow() != nullptr; }, 20000));
    visibleVerificationWindow()->close();

    ShellWiring::shell()->showTour(false);
    ASSERT_TRUE(qvtest::waitUntil([] {
        const QWidget *tour = ShellWiring::shell()->videoTourWC();
        return tour && tour->isVisible();
    }));
    // Start-up asks for the verification more than once; an ask that came before the tour was
    // up may have shown it again meanwhile.
    drainMain();
    if (QVEmailVerification *early = visibleVerificationWindow())
        early->close();
    const auto manager = QVUIManager::sharedManager();
    manager->receiveMessage(makeMessage(QStringLiteral("MSG_SHOW_EMAILVERIFY")));
    drainMain();
    EXPECT_EQ(visibleVerificationWindow(), nullptr);

    ShellWiring::shell()->videoTourWC()->close();
    manager->receiveMessage(makeMessage(QStringLiteral("MSG_SHOW_EMAILVERIFY")));
    EXPECT_TRUE(qvtest::waitUntil([] { return visibleVerificationWindow() != nullptr; }));
}

// The main list's edit command for a note item posts MSG_EDIT_NOTE: the note window opens on the
// note's text, fetched from the item's address, and saves over that item.
TEST_F(ProgramStartTest, AnUploadedNoteOpensForEditingThroughTheDispatcher)
{
    server.route("GET", QStringLiteral("/files/note-1.txt"), [](const qvstandin::Request &) {
        return qvstandin::Response::text("to do", 200);
    });
    signIn();
    startProgram();
    ASSERT_TRUE(qvtest::waitUntil(&signedIn, 20000));
    listen({QStringLiteral("MSG_SHOW_NOTIFICATION"), QStringLiteral("MSG_FILES_RECEIVED")});
    QVMessageManager::sharedManager().send(
        QStringLiteral("MSG_EDIT_NOTE"),
        QVariantMap{{QStringLiteral("name"), QStringLiteral("To do.txt")},
                    {QStringLiteral("path"),
                     QString(server.origin() + QStringLiteral("/files/note-1.txt"))},
                    {QStringLiteral("code"), QStringLiteral("n0te")}});
    ASSERT_TRUE(qvtest::waitUntil(
        [] {
            NoteWindow *w = PrefsWiring::noteWindow();
            return w && w->isVisible() && w->textView->toPlainText() == QLatin1String("to do");
        },
        20000));
    NoteWindow *window = PrefsWiring::noteWindow();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("To do.txt"));
    EXPECT_EQ(window->uploadButton->text(), QStringLiteral("Save"));
    window->textView->appendPlainText(QStringLiteral("done"));
    window->uploadNote();
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            for (const auto &m : probe->all())
                if (m->name() == QLatin1String("MSG_FILES_RECEIVED"))
                    return true;
            return false;
        },
        20000));
    for (const auto &m : probe->all()) {
        if (m->name() == QLatin1String("MSG_FILES_RECEIVED")) {
            EXPECT_EQ(m->data().toMap().value(QStringLiteral("replaceitemcode")).toString(),
                      QStringLiteral("n0te"));
        } else {
            EXPECT_FALSE(m->data()
                             .toMap()
                             .value(QStringLiteral("message"))
                             .toString()
                             .contains(QLatin1String("note window")));
        }
    }
}

TEST_F(ProgramStartTest, ThePreferencesOpenFromTheMenuWithTheirFourPanes)
{
    signIn();
    startProgram();
    ASSERT_TRUE(qvtest::waitUntil(&signedIn, 20000));
    // Recordings never start silenced: the preferences turn the switch off at launch.
    EXPECT_FALSE(qv::UserDefaults::standard().boolForKey(QStringLiteral("screencast.dnd")));

    // The library window's menu item.
    auto *list = MainViewController::mainController();
    ASSERT_NE(list, nullptr);
    list->appMenuHandler(QStringLiteral("Preferences"));
    PreferencesWindow *window = nullptr;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            window = PrefsWiring::preferencesWindow();
            return window && window->isVisible();
        },
        20000));
    EXPECT_EQ(window->windowTitle(), "Preferences");
    QStringList panes;
    for (int i = 0; i < window->tabs()->count(); ++i)
        panes.append(window->tabs()->widget(i)->objectName());
    EXPECT_EQ(panes,
              (QStringList{"GeneralPreferences", "ShortcutsPreferences", "MorePreferences",
                           "AccountPreferences"}));
    EXPECT_EQ(window->tabs()->currentWidget(), window->generalPane());
    // Signed in: the account pane is there to use.
    EXPECT_TRUE(qvtest::waitUntil([&] { return window->tabs()->isTabEnabled(3); }));

    // What the panes change is what the program reads.
    window->generalPane()->screenshotFormatButton->setCurrentIndex(1);
    Q_EMIT window->generalPane()->screenshotFormatButton->activated(1);
    EXPECT_EQ(qv::UserDefaults::standard().integerForKey(QStringLiteral("screenshotformat")), 2);
    window->shortcutsPane()->recorder(QStringLiteral("hotkeynote"))->click();
    QTest::keyClick(window->shortcutsPane()->recorder(QStringLiteral("hotkeynote")), Qt::Key_F7);
    EXPECT_EQ(qv::UserDefaults::standard()
                  .dictionaryForKey(QStringLiteral("hotkeynote"))
                  .value(QStringLiteral("keyCode")),
              98);

    // Closing it leaves the taskbar to the dock rule.
    window->close();
    EXPECT_FALSE(window->isVisible());

    // The hot-key introduction, handed to the dispatcher with the application's identifier.
    QVUIManager::sharedManager()->handleMessage(makeMessage(
        QStringLiteral("MSG_ONBOARD_HOTKEY_POPUP"), QStringLiteral("com.adobe.Photoshop")));
    ASSERT_TRUE(qvtest::waitUntil([] {
        return PrefsWiring::onboardingWindow() && PrefsWiring::onboardingWindow()->isVisible();
    }));
    EXPECT_EQ(PrefsWiring::onboardingWindow()->windowTitle(),
              "Share Photoshop designs with Quorvella");
    EXPECT_TRUE(qv::UserDefaults::standard().boolForKey(QStringLiteral("hadShownPhotoshopPopup")));
    PrefsWiring::onboardingWindow()->okButton->click();
    EXPECT_TRUE(qvtest::waitUntil([] { return PrefsWiring::onboardingWindow() == nullptr; }));
}

TEST_F(ProgramStartTest, TheUsersUploadLimitsAndDesktopFolderReachTheUploadEngine)
{
    EXPECT_EQ(QVUploadManager::uploadPartSize(), 5242880u);
    const QJsonObject workspace{{QStringLiteral("id"), QStringLiteral("w1")},
                                {QStringLiteral("members"), 1},
                                {QStringLiteral("name"), QStringLiteral("One")},
                                {QStringLiteral("uri"), QStringLiteral("/w/1")},
                                {QStringLiteral("user_role"), QStringLiteral("owner")},
                                {QStringLiteral("default"), true},
                                {QStringLiteral("storage"),
                                 QJsonObject{{QStringLiteral("percentage_used"), 1},
                                             {QStringLiteral("storage_used"), 10},
                                             {QStringLiteral("total_storage"), 1000000}}},
                                {QStringLiteral("desktop_upload"), QStringLiteral("desk-7")},
                                {QStringLiteral("unread_activities_count"), 0}};
    signIn({{QStringLiteral("workspaces"), QJsonArray{workspace}},
            {QStringLiteral("direct_upload_max_size"), 1000},
            {QStringLiteral("multipart_upload"),
             QJsonObject{{QStringLiteral("part_size"), 6000000}}}});
    startProgram();
    ASSERT_TRUE(
        qvtest::waitUntil([] { return QVUploadManager::uploadPartSize() == 6000000u; }, 20000));
    EXPECT_EQ(QVUploadManager::directUploadLimit(), 1000u);
    EXPECT_EQ(QVUploadManager::desktopFolder(), "desk-7");
}

TEST_F(ProgramStartTest, TheDuplicateDialogAnswersAnUploadOfTheNewerRoad)
{
    const auto uploads = qvstandin::UploadStandin::install(server);
    signIn();
    server.addItem(QJsonObject{{QStringLiteral("name"), QStringLiteral("clash.txt")},
                               {QStringLiteral("file_ext"), QStringLiteral("txt")},
                               {QStringLiteral("type"), QStringLiteral("file")},
                               {QStringLiteral("parent"), QStringLiteral("0")}});
    qv::UserDefaults::standard().setString(QStringLiteral("duplicatefileaction"),
                                           QStringLiteral("Always Ask"));
    startProgram();
    ASSERT_TRUE(qvtest::waitUntil(&signedIn, 20000));

    const QString path = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/clash.txt"),
                                           "a second file of that name");
    const QVariant item = NewerRoad::makeListItem({{QStringLiteral("files"), QStringList{path}}});
    ASSERT_TRUE(item.isValid());
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_ADD_UPLOAD_ITEM"), item);

    // The user is asked, and keeps both.
    ReplaceDuplicateController *dialog = nullptr;
    const auto manager = QVUIManager::sharedManager();
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            for (QWidget *widget : QApplication::allWidgets())
                if (auto *found = qobject_cast<ReplaceDuplicateController *>(widget))
                    dialog = found;
            return dialog && dialog->itemValue().isValid()
                && manager->mainWindowData().kind == "duplicate";
        },
        20000));
    EXPECT_EQ(dialog->fileName().value_or(QString()), "clash.txt");
    dialog->duplicateBtn()->click();
    ASSERT_TRUE(qvtest::waitUntil([&] { return uploads->completedItems().size() == 1; }, 30000));
    EXPECT_EQ(uploads->storedFile(uploads->completedItems().first()).value_or(QByteArray()),
              "a second file of that name");
}

using qvtest::ShownNotices;

// The service cannot be reached when the program starts: a file handed over waits for the
// sign-in with a word, kept in the journal, and goes up once the service answers.
TEST_F(ProgramStartTest, AFileHandedOverWhileTheServiceIsDownWaitsWithAWordAndGoesUpLater)
{
    const auto uploads = qvstandin::UploadStandin::install(server);
    signIn();
    const quint16 port = server.port();
    server.stop();
    ShownNotices notices;
    startProgram();
    const QString path
        = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/report.txt"), "the report");
    QVMessageManager::sharedManager().send(
        QStringLiteral("MSG_FILES_RECEIVED"),
        QVariantMap{{QStringLiteral("files"), QStringList{path}}});

    const QString said = QStringLiteral("Upload waiting: 'report.txt' will be uploaded once "
                                        "Quorvella has checked your sign-in. It is kept until "
                                        "then, also if Quorvella quits.");
    ASSERT_TRUE(qvtest::waitUntil([&] { return notices.shown.contains(said); }, 20000))
        << notices.shown.join(QStringLiteral(" | ")).toStdString();
    const auto kept = UploadJournal::shared().entries();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept.first().files, QStringList{path});
    EXPECT_FALSE(signedIn());

    ASSERT_TRUE(server.start(port));
    ASSERT_TRUE(qvtest::waitUntil([&] { return uploads->completedItems().size() == 1; }, 60000));
    EXPECT_EQ(uploads->storedFile(uploads->completedItems().first()).value_or(QByteArray()),
              "the report");
    EXPECT_TRUE(
        qvtest::waitUntil([] { return UploadJournal::shared().entries().isEmpty(); }, 20000));
    EXPECT_EQ(notices.shown.count(said), 1);
}

// The service refuses the token of a signed-in user (401 on every call): an upload is not left to
// say "try again" while the program stays signed in; the user hears that the sign-in is no
// longer valid, is signed out and asked to sign in again.
TEST_F(ProgramStartTest, AnUploadWhoseTokenTheServiceRefusesSaysSoAndSignsOut)
{
    const auto uploads = qvstandin::UploadStandin::install(server);
    signIn();
    startProgram();
    ASSERT_TRUE(qvtest::waitUntil(&signedIn, 20000));
    ASSERT_TRUE(server.waitForRequests(QStringLiteral("/api/v3/items/list"), 4, 20000));
    qvtest::spin(1000);
    ShownNotices notices;
    server.clearRequests();
    server.revokeToken(kToken);
    const QString path
        = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/report.txt"), "the report");
    QVMessageManager::sharedManager().send(
        QStringLiteral("MSG_FILES_RECEIVED"),
        QVariantMap{{QStringLiteral("files"), QStringList{path}}});

    const QString failed = QStringLiteral("Upload failed: 'report.txt' was not uploaded: your "
                                          "sign-in is no longer valid. Sign in again, then upload "
                                          "it again");
    const QString signedOut
        = QStringLiteral("Signed out: Your sign-in is no longer valid; please sign in again");
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return notices.shown.contains(failed) && notices.shown.contains(signedOut); }, 20000))
        << notices.shown.join(QStringLiteral(" | ")).toStdString();
    ASSERT_TRUE(qvtest::waitUntil([] { return !signedIn(); }, 20000));
    const auto manager = QVUIManager::sharedManager();
    EXPECT_TRUE(qvtest::waitUntil([&] { return manager->mainWindowData().kind == "auth"; }, 20000))
        << manager->mainWindowData().kind.toStdString();
    EXPECT_FALSE(DataHelper::accessToken().has_value());
    EXPECT_TRUE(uploads->completedItems().isEmpty());
    EXPECT_EQ(notices.shown.count(signedOut), 1);
    EXPECT_TRUE(notices.shown.filter(QStringLiteral("Please try again")).isEmpty())
        << notices.shown.join(QStringLiteral(" | ")).toStdString();
}

// Signing out while a file uploads (Sign Out on "Sign out while uploading?"): the upload is
// cancelled at the service with the sign-in being closed, and only then is the service's
// sign-out sent, so no half item stays there to come back with the next sign-in.
TEST_F(ProgramStartTest, SigningOutDuringAnUploadCancelsItAtTheServiceFirst)
{
    const auto uploads = qvstandin::UploadStandin::install(server);
    signIn();
    startProgram();
    ASSERT_TRUE(qvtest::waitUntil(&signedIn, 20000));
    const QString parts = QStringLiteral("/standin/storage/*");
    server.fail(qvstandin::Failure::holdUntilReleased(parts));
    const QString path = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/big.bin"),
                                           QByteArray(12 << 20, 'b'));
    QVMessageManager::sharedManager().send(
        QStringLiteral("MSG_FILES_RECEIVED"),
        QVariantMap{{QStringLiteral("files"), QStringList{path}}});
    ASSERT_TRUE(qvtest::waitUntil([&] { return server.heldCount() > 0; }, 30000));

    QVMessageManager::sharedManager().send(QStringLiteral("MSG_LOG_OUT"));
    const QString logout = QStringLiteral("/api/v3/oauth/logout");
    ASSERT_TRUE(server.waitForRequests(logout, 1, 30000));
    server.clearFailures();
    server.releaseHeld();

    EXPECT_EQ(uploads->cancelledUploads().size(), 1);
    int cancelAt = -1;
    int logoutAt = -1;
    const QList<qvstandin::Request> seen = server.requests();
    for (int i = 0; i < seen.size(); ++i) {
        if (seen[i].path == QLatin1String("/api/v3/upload/cancel") && cancelAt < 0) {
            cancelAt = i;
            EXPECT_EQ(seen[i].header("Authorization").value_or(QByteArray()),
                      "Token " + kToken.toUtf8());
        }
        if (seen[i].path == logout && logoutAt < 0)
            logoutAt = i;
    }
    ASSERT_GE(cancelAt, 0);
    EXPECT_LT(cancelAt, logoutAt);
    qvtest::spin(500);
    EXPECT_TRUE(uploads->completedItems().isEmpty());
    EXPECT_FALSE(DataHelper::accessToken().has_value());
}

// Every folder and file below the program's own folders that a run made, each of them with its
// mode when it is wider than the user's alone.
QStringList openToOthers()
{
    QStringList open;
    for (const QString &root : qv::Paths::dataFolders()) {
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        QStringList paths{root};
        while (it.hasNext())
            paths.append(it.next());
        for (const QString &path : paths) {
            struct stat st
            {
            };
            if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISLNK(st.st_mode)
                || S_ISSOCK(st.st_mode))
                continue;
            const mode_t expected = S_ISDIR(st.st_mode) ? 0700 : 0600;
            if ((st.st_mode & 0777) != expected)
                open.append(path + QStringLiteral(" %1").arg(st.st_mode & 0777, 0, 8));
        }
    }
    return open;
}

// A screenshot saved in the watched folder uploads once and leaves; run with the common umask
// 022, the copy the library's cache keeps of it, the cache's folders, the log and every other
// file the run made below the program's folders (a take's record too) are the user's alone:
// folders 0700, files 0600.
TEST_F(ProgramStartTest, AScreenshotSavedInTheWatchedFolderUploadsOnceAndLeavesAfterwards)
{
    const mode_t umaskBefore = ::umask(022);
    const auto restoreUmask = qScopeGuard([&] { ::umask(umaskBefore); });
    const auto uploads = qvstandin::UploadStandin::install(server);
    const QString folder = qvtest::testHome() + QStringLiteral("/Pictures/Watched");
    QDir().mkpath(folder);
    auto &defaults = qv::UserDefaults::standard();
    defaults.setObject(
        QStringLiteral("autouploadscreenshot"),
        QVariantMap{{QStringLiteral("enabled"), true},
                    {QStringLiteral("showdialog"), false},
                    {QStringLiteral("bookmarkfolder"), DataHelper::folderBookmarkData(folder)}});
    defaults.setBool(QStringLiteral("removeScreenshot"), true);
    defaults.setBool(QStringLiteral("cache.uploads"), true);
    // A returning user: the first start's defaults are not written over these.
    defaults.setBool(QStringLiteral("appinitialized"), true);
    signIn();
    startProgram();
    ASSERT_TRUE(qvtest::waitUntil(&signedIn, 20000));
    // Signed in with automatic upload on: the folder is watched.
    ASSERT_TRUE(
        qvtest::waitUntil([] { return ScreenshotFolderWatcher::shared().isMonitoring(); }, 20000));

    QImage shot(40, 30, QImage::Format_RGB32);
    shot.fill(Qt::blue);
    const QString original = QDir(folder).filePath(QStringLiteral("Screenshot from the desk.png"));
    ASSERT_TRUE(shot.save(original));
    ASSERT_TRUE(qvtest::waitUntil([&] { return uploads->completedItems().size() == 1; }, 30000));
    QImage stored;
    stored.loadFromData(uploads->storedFile(uploads->completedItems().first()).value_or(""));
    EXPECT_EQ(stored.size(), QSize(40, 30));
    // Removed once its upload completed, not before, and uploaded once.
    EXPECT_TRUE(qvtest::waitUntil([&] { return !QFile::exists(original); }, 20000));
    // The copy that went up leaves no folder behind in the temporary folder, and only once the
    // library's cache has taken the picture from it.
    const auto copyFolders = [] {
        return QDir(QDir::tempPath())
            .entryList({QStringLiteral("quorvella-screenshot-*")}, QDir::Dirs | QDir::Hidden);
    };
    EXPECT_TRUE(qvtest::waitUntil([&] { return copyFolders().isEmpty(); }, 20000))
        << copyFolders().join(' ').toStdString();
    const auto cached = [] {
        QDirIterator it(qv::Paths::cachesRoot() + QStringLiteral("/Quorvella/ItemCache"),
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (QImage(it.next()).size() == QSize(40, 30))
                return true;
        return false;
    };
    EXPECT_TRUE(qvtest::waitUntil(cached, 20000));
    drainMain();
    EXPECT_EQ(uploads->completedItems().size(), 1);
    // A take's record, as a recording makes it.
    const auto store = PendingRecordingStore::shared();
    PendingRecordingManifest take;
    take.id = QStringLiteral("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0");
    take.recordingName = QStringLiteral("Take");
    take.recordingType = QStringLiteral("video");
    take.createdAt = QDateTime::currentDateTimeUtc();
    store->createRecord(store->recordFolder(take.id), take);
    Logger::flush();
    const QStringList open = openToOthers();
    EXPECT_TRUE(open.isEmpty()) << open.join(QLatin1Char('\n')).toStdString();
    store->removeRecord(take.id);
    defaults.removeObject(QStringLiteral("autouploadscreenshot"));
    defaults.removeObject(QStringLiteral("removeScreenshot"));
    defaults.removeObject(QStringLiteral("cache.uploads"));
    ScreenshotFolderWatcher::shared().stopMonitoring();
}

// The program with a session bus of the test's own, there before anything asks for the bus.
class ProgramOnABusTest : public ProgramStartTest
{
protected:
    void SetUp() override
    {
        if (bus.address.isEmpty())
            GTEST_SKIP() << "no dbus-daemon";
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
        ProgramStartTest::SetUp();
    }
    qvtest::PrivateBus bus;
};

// Files shared through the share program become uploads: shared while the program was not
// running, they wait and upload when it starts; shared while it runs, they upload at once.
TEST_F(ProgramOnABusTest, FilesSharedWithTheShareProgramUploadWhetherItRanOrNot)
{
    const auto uploads = qvstandin::UploadStandin::install(server);
    const QString shared = qvtest::testHome() + QStringLiteral("/shared");
    QDir().mkpath(shared + QStringLiteral("/a"));
    QDir().mkpath(shared + QStringLiteral("/b"));
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write(shared + QStringLiteral("/a/clip.txt"), "from a");
    write(shared + QStringLiteral("/b/clip.txt"), "from b");
    write(shared + QStringLiteral("/later.txt"), "later");
    const auto share = [&](const QString &program, const QStringList &arguments) {
        QProcess process;
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    };
    // A share while the program is not running (and, here, cannot be started: the share
    // program is alone in its folder), by a user signed in at an earlier start.
    signIn();
    const QString alone = qvtest::testHome() + QStringLiteral("/alone");
    QDir().mkpath(alone);
    ASSERT_TRUE(QFile::copy(QStringLiteral(QV_PROGRAM_DIR "/quorvella-share"),
                            alone + QStringLiteral("/quorvella-share")));
    share(alone + QStringLiteral("/quorvella-share"),
          {shared + QStringLiteral("/a/clip.txt"), shared + QStringLiteral("/b/clip.txt")});

    startProgram();
    ASSERT_TRUE(qvtest::waitUntil(&signedIn, 20000));
    // Both files of one name arrive, each whole.
    ASSERT_TRUE(qvtest::waitUntil([&] { return uploads->completedItems().size() == 2; }, 30000));
    QList<QByteArray> stored;
    for (const QString &item : uploads->completedItems())
        stored.append(uploads->storedFile(item).value_or(""));
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (QList<QByteArray>{"from a", "from b"}));

    // The running program takes a share at once.
    QDBusConnection busOfTest = QDBusConnection::connectToBus(bus.address, QStringLiteral("test"));
    EXPECT_TRUE(
        busOfTest.interface()->isServiceRegistered(QStringLiteral("com.quorvella.Quorvella")));
    QDBusConnection::disconnectFromBus(QStringLiteral("test"));
    share(QStringLiteral(QV_PROGRAM_DIR "/quorvella-share"),
          {shared + QStringLiteral("/later.txt")});
    ASSERT_TRUE(qvtest::waitUntil([&] { return uploads->completedItems().size() == 3; }, 30000));
    EXPECT_EQ(uploads->storedFile(uploads->completedItems().last()).value_or(""), "later");
    drainMain();
    EXPECT_EQ(uploads->completedItems().size(), 3);
}

// The program in a Wayland session whose desktop offers the GlobalShortcuts portal (the stand-in,
// on a bus of the test's own): its keys are the desktop's, and a pressed one starts its command.
class ProgramWithPortalKeysTest : public ProgramStartTest
{
protected:
    // The capture command's end: the capture itself is another test's.
    class CaptureDouble : public CapturePort
    {
    public:
        void start() override { ++starts; }
        void startWithTimed(bool) override { }
        void startWithScrolling(bool) override { }
        void hotkeyDidFire() override { }
        void cancelEarlyPressWatch() override { }
        void control(const QString &) override { }
        std::atomic<int> starts{0};
    };

    void SetUp() override
    {
        if (bus.address.isEmpty())
            GTEST_SKIP() << "no dbus-daemon";
        ProgramStartTest::SetUp();
        connection = QDBusConnection::connectToBus(bus.address, QStringLiteral("portal"));
        qv::PortalRequest::setBusForTesting(*connection);
        portal = std::make_unique<qvtest::PortalStandin>(QStringLiteral(QV_PORTAL_STANDIN),
                                                         bus.address);
        ASSERT_TRUE(portal->running);
        qv::setDisplayBackend(qv::DisplayBackend::wayland);
    }

    void TearDown() override
    {
        ProgramStartTest::TearDown();
        portal.reset();
        qv::setDisplayBackend(qv::DisplayBackend::x11);
        qv::PortalRequest::setBusForTesting(QDBusConnection::sessionBus());
        connection.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    }

    qvtest::PrivateBus bus{QStringLiteral(QV_QUIET_BUS_CONFIG)};
    std::optional<QDBusConnection> connection;
    std::unique_ptr<qvtest::PortalStandin> portal;
    std::shared_ptr<CaptureDouble> capture = std::make_shared<CaptureDouble>();
};

TEST_F(ProgramWithPortalKeysTest,
       ThePressedCaptureKeyStartsTheCaptureAndPreferencesShowTheDesktopsKey)
{
    signIn();
    AppDelegate::Options options = qvtest::programOptions();
    options.components.screenshotManager = [this] { return capture; };
    options.components.permissionGate = [](int) { return true; };
    delegate = qvtest::startProgram(options);
    ASSERT_TRUE(qvtest::waitUntil(&signedIn, 20000));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return delegate->hotkeys()->route().kind == HotkeyRoute::Kind::portal; }, 20000));

    EXPECT_EQ(portal->activate(QStringLiteral("hotkeyannotation")), 1U);
    EXPECT_TRUE(qvtest::waitUntil([&] { return capture->starts.load() == 1; }, 20000));

    // Preferences show the key the desktop gave the command (its default, Ctrl+Shift+6).
    MainViewController::mainController()->appMenuHandler(QStringLiteral("Preferences"));
    PreferencesWindow *window = nullptr;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            window = PrefsWiring::preferencesWindow();
            return window && window->isVisible();
        },
        20000));
    window->tabs()->setCurrentWidget(window->shortcutsPane());
    EXPECT_TRUE(qvtest::waitUntil([&] {
        return window->shortcutsPane()->desktopText(QStringLiteral("hotkeyannotation"))
            == "Desktop: Ctrl+Shift+6";
    }));
    EXPECT_EQ(window->shortcutsPane()->availabilityText(), QString());
    window->close();
}

TEST_F(ProgramStartTest, TheEnableScreenshotOfferTurnsAutomaticUploadOnOrAway)
{
    signIn();
    startProgram();
    ASSERT_TRUE(qvtest::waitUntil(&signedIn, 20000));
    auto &defaults = qv::UserDefaults::standard();
    defaults.setObject(
        QStringLiteral("autouploadscreenshot"),
        QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("showdialog"), true}});
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_SHOW_ENABLE_SCREENSHOT"),
                                           QStringLiteral("/nowhere/Screenshot.png"));
    ASSERT_TRUE(qvtest::waitUntil(
        [] {
            return PrefsWiring::enableScreenshotWindow()
                && PrefsWiring::enableScreenshotWindow()->isVisible();
        },
        20000));
    EXPECT_EQ(PrefsWiring::enableScreenshotWindow()->screenshotPath.value_or(QString()),
              "/nowhere/Screenshot.png");
    // Declined: the offer does not come back, and automatic upload stays as it was.
    PrefsWiring::enableScreenshotWindow()->thanksButton->click();
    EXPECT_TRUE(qvtest::waitUntil([] { return PrefsWiring::enableScreenshotWindow() == nullptr; }));
    const QVariantMap dict = defaults.dictionaryForKey(QStringLiteral("autouploadscreenshot"));
    EXPECT_EQ(dict.value(QStringLiteral("showdialog")), false);
    EXPECT_EQ(dict.value(QStringLiteral("enabled")), true);
    defaults.removeObject(QStringLiteral("autouploadscreenshot"));
}

TEST_F(ProgramStartTest, ANoteComposedInTheNoteWindowUploadsAndItsFileLeavesTheCache)
{
    const auto uploads = qvstandin::UploadStandin::install(server);
    signIn();
    startProgram();
    ASSERT_TRUE(qvtest::waitUntil(&signedIn, 20000));
    // The compose hot key, the menu and the scripting command all ask for this window.
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_SHOW_CONTROL"),
                                           QStringLiteral("CONTROL_NOTE"));
    ASSERT_TRUE(qvtest::waitUntil(
        [] { return PrefsWiring::noteWindow() && PrefsWiring::noteWindow()->isVisible(); }, 20000));
    NoteWindow *window = PrefsWiring::noteWindow();
    EXPECT_EQ(window->windowTitle(), "Compose Note");
    const QString text = QStringLiteral("Remember the milk ✓\nand the bread");
    window->textView->setPlainText(text);
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(window->textView, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(qvtest::waitUntil([&] { return uploads->completedItems().size() == 1; }, 30000));
    const QString code = uploads->completedItems().first();
    EXPECT_EQ(uploads->storedFile(code).value_or(QByteArray()), text.toUtf8());
    // It is a text note on the service, and its link is what the user pastes next.
    const auto created = server.lastRequest(QStringLiteral("/api/v3/upload/create"));
    ASSERT_TRUE(created);
    const QString name = created->formValue(QStringLiteral("file_name")).value_or(QString());
    EXPECT_TRUE(name.startsWith(QLatin1String("Note ")) && name.endsWith(QLatin1String(".txt")))
        << name.toStdString();
    EXPECT_TRUE(qvtest::waitUntil(
        [&] { return QGuiApplication::clipboard()->text().endsWith(QLatin1String("/v/") + code); },
        20000))
        << QGuiApplication::clipboard()->text().toStdString();
    // The note's cache file is the program's own and goes once uploaded.
    EXPECT_TRUE(qvtest::waitUntil(
        [] {
            return QDir(DataHelper::getCacheDirectory())
                .entryList({QStringLiteral("Note *.txt")}, QDir::Files)
                .isEmpty();
        },
        20000));
    // The same window opens again, empty.
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_SHOW_CONTROL"),
                                           QStringLiteral("CONTROL_NOTE"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return window->isVisible(); }, 20000));
    EXPECT_EQ(PrefsWiring::noteWindow(), window);
    EXPECT_TRUE(window->textView->toPlainText().isEmpty());
    window->cleanUpAndClose();
}

// The update feed offers a newer version at start: it is staged in the background, shown in
// What's New and the main list's banner; the user's "Check for Updates" shows it again, and the
// banner's relaunch installs it over the program's folder, starts it again and ends this run.
TEST_F(ProgramStartTest, AnUpdateFromTheFeedIsStagedShownAndInstalledOnRelaunch)
{
    const auto updates = qvstandin::UpdateStandin::install(server);
    updates->offer(QStringLiteral("99.0.0"), QStringLiteral("99.0"), QStringLiteral("quorvella"),
                   qvstandin::UpdateStandin::Archive::Signed, false,
                   QStringLiteral("Sharper <b>notes</b>"), QStringLiteral("plain-text"));
    QTemporaryDir install;
    QTemporaryDir staging;
    qvtest::writeFile(install.filePath(QStringLiteral("quorvella")), "old");
    QString relaunched;
    UpdateWiring::setConfigAdjusterForTesting([&](qv::update::UpdateEngineConfig &c) {
        EXPECT_EQ(c.feedURL.toString(), server.origin() + qvstandin::UpdateStandin::feedPath());
        // The updates' own folder, apart from the program's other data.
        EXPECT_TRUE(c.stagingDirectory.endsWith(QStringLiteral("/Quorvella/Updates")));
        c.publicKey = updates->publicKey();
        c.installDirectory = install.path();
        c.executableName = QStringLiteral("quorvella");
        c.stagingDirectory = staging.path();
        c.launcher = [&](const QString &program) {
            relaunched = program;
            return true;
        };
    });
    signIn();
    startProgram();
    ASSERT_TRUE(qvtest::waitUntil(&signedIn, 20000));
    // Staged in the background and presented once, without the user asking.
    ASSERT_TRUE(qvtest::waitUntil([] { return WhatsNewWindowController::isShown(); }, 30000));
    auto *whatsNew = WhatsNewWindowController::shared();
    EXPECT_TRUE(whatsNew->notes->document().value_or(QString()).contains(
        QStringLiteral("<p>Sharper &lt;b&gt;notes&lt;/b&gt;</p>")));
    auto *list = MainViewController::mainController();
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return list->updateBanner()->version() == QStringLiteral("99.0"); }, 20000));
    whatsNew->laterButton->click();
    EXPECT_FALSE(whatsNew->isVisible());

    // The user's check finds the update ready and shows it again.
    const int feeds = server.requestCount(qvstandin::UpdateStandin::feedPath());
    list->appMenuHandler(QStringLiteral("Check for Updates"));
    ASSERT_TRUE(qvtest::waitUntil([] { return WhatsNewWindowController::isShown(); }, 20000));
    EXPECT_EQ(server.requestCount(qvstandin::UpdateStandin::feedPath()), feeds);
    whatsNew->laterButton->click();

    // The banner's relaunch: nothing in progress, so it installs, starts again and ends.
    list->updateBanner()->primaryButton->click();
    EXPECT_EQ(relaunched, install.filePath(QStringLiteral("quorvella")));
    QFile program(install.filePath(QStringLiteral("quorvella")));
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    EXPECT_TRUE(program.readAll().contains("99.0.0"));
    EXPECT_TRUE(qvtest::waitUntil([&] { return exits.load() == 1; }, 20000));
    UpdateWiring::setConfigAdjusterForTesting({});
}

TEST_F(ProgramStartTest, TheShellEndsTheProgramThroughTheDelegate)
{
    startProgram();
    // A quit the delegate did not agree to is refused.
    ShellHooks::quitApplication();
    EXPECT_EQ(exits.load(), 0);
    // The permission window's relaunch: the program agrees, then ends.
    ShellHooks::setShouldTerminate(true);
    EXPECT_TRUE(delegate->shouldTerminate());
    ShellHooks::quitApplication();
    EXPECT_TRUE(qvtest::waitUntil([&] { return exits.load() == 1; }));
}

// The program that later starts hand their arguments to, as `quorvella --annotate` reaches it.
class ProgramEditorTest : public ProgramStartTest
{
protected:
    void startProgram()
    {
        ASSERT_TRUE(instance.listen());
        AppDelegate::Options options = qvtest::programOptions();
        options.exit = [this] { ++exits; };
        delegate = qvtest::startProgram(options, &instance);
        listen({QStringLiteral("MSG_SHOW_NOTIFICATION")});
    }

    // A PNG of that size under the test's home.
    static QString writePicture(const QString &name, QSize size)
    {
        QImage picture(size, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y)
            std::fill_n(reinterpret_cast<QRgb *>(picture.scanLine(y)), picture.width(),
                        qRgb(y % 256, 90, 160));
        const QString path = qvtest::testHome() + QStringLiteral("/Pictures/") + name;
        QDir().mkpath(QFileInfo(path).path());
        return picture.save(path, "PNG") ? path : QString();
    }

    // The editor on screen with a picture of that name.
    static AnnotationWindowController *openEditor(const QString &name)
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *editor = qobject_cast<AnnotationWindowController *>(widget); editor
                && editor->isVisible() && editor->surface()->hasImage()
                && editor->fileName() == name)
                return editor;
        return nullptr;
    }

    // The notices that said a picture could not be annotated, with their reasons.
    QStringList refusals() const
    {
        QStringList said;
        for (const auto &m : probe->named(QStringLiteral("MSG_SHOW_NOTIFICATION")))
            said.append(m->data().toMap().value(QStringLiteral("title")).toString()
                        + QStringLiteral(": ")
                        + m->data().toMap().value(QStringLiteral("message")).toString());
        return said.filter(QStringLiteral("Cannot annotate"));
    }

    // `quorvella --annotate path` from a later start; the editor it opened, or none.
    AnnotationWindowController *annotate(const QString &path)
    {
        qvtest::runLaterStart(QStringLiteral(QV_PROGRAM), {QStringLiteral("--annotate"), path});
        const QString name = QFileInfo(path).completeBaseName();
        AnnotationWindowController *editor = nullptr;
        qvtest::waitUntil(
            [&] { return (editor = openEditor(name)) != nullptr || !refusals().isEmpty(); }, 60000);
        return editor;
    }

    // An arrow across the middle of the picture, drawn with the mouse.
    static void drawArrow(AnnotationWindowController *editor)
    {
        auto *surface = dynamic_cast<CanvasHostSurface *>(editor->surface());
        ASSERT_NE(surface, nullptr);
        qv::editor::AnnotationView *view = surface->host()->annotationView();
        ASSERT_TRUE(qvtest::waitUntil(
            [&] { return view->imgLayer() && !view->imgLayer()->sceneBoundingRect().isEmpty(); }));
        const QRect picture
            = view->mapFromScene(view->imgLayer()->sceneBoundingRect()).boundingRect();
        const QPoint from(picture.left() + picture.width() / 4, picture.center().y());
        const QPoint to(picture.left() + picture.width() * 3 / 4, picture.center().y());
        QWidget *viewport = view->viewport();
        QTest::mousePress(viewport, Qt::LeftButton, {}, from);
        QMouseEvent move(QEvent::MouseMove, QPointF(to), viewport->mapToGlobal(QPointF(to)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
        ASSERT_TRUE(qvtest::waitUntil([&] { return editor->surface()->hasChanges(); }));
    }

    SingleInstance instance;
};

// `quorvella --annotate` of a 4K picture, twice in one run: the first editor (with its styling
// sidebar's thumbnails) leaves the second able to read the same picture.
TEST_F(ProgramEditorTest, ALargePictureOpensInTheEditorEveryTimeItIsAnnotated)
{
    startProgram();
    const QString path = writePicture(QStringLiteral("shot.png"), QSize(3840, 2160));
    ASSERT_FALSE(path.isEmpty());
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        AnnotationWindowController *editor = annotate(path);
        ASSERT_NE(editor, nullptr) << refusals().join(QLatin1Char('\n')).toStdString();
        // Escape: nothing was drawn, so the window goes without a question.
        editor->close();
        ASSERT_TRUE(
            qvtest::waitUntil([&] { return openEditor(QStringLiteral("shot")) == nullptr; }));
    }
    EXPECT_TRUE(refusals().isEmpty()) << refusals().join(QLatin1Char('\n')).toStdString();
}

// Quit from the tray while the editor holds an arrow drawn on a picture: the program asks
// "Discard changes?" as closing the editor does, whether or not that question is up already;
// Cancel keeps it running with the work, Discard lets it end.
TEST_F(ProgramEditorTest, QuitWithUnsavedWorkInTheEditorAsksFirst)
{
    startProgram();
    const QString path = writePicture(QStringLiteral("edited.png"), QSize(600, 400));
    ASSERT_FALSE(path.isEmpty());
    AnnotationWindowController *editor = annotate(path);
    ASSERT_NE(editor, nullptr) << refusals().join(QLatin1Char('\n')).toStdString();
    drawArrow(editor);
    if (HasFatalFailure())
        return;

    QMenu *tray = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("trayMenu"))
            tray = qobject_cast<QMenu *>(widget);
    ASSERT_NE(tray, nullptr);
    auto *quit = tray->findChild<QAction *>(QStringLiteral("tray-Quit Quorvella"));
    ASSERT_NE(quit, nullptr);
    const auto answer = [&](const QString &button) {
        QMessageBox *sheet = editor->discardSheet();
        ASSERT_NE(sheet, nullptr);
        for (QAbstractButton *b : sheet->buttons())
            if (b->text() == button) {
                b->click();
                return;
            }
        FAIL() << "no button " << button.toStdString();
    };

    struct Case
    {
        const char *what;
        bool closeFirst; // the editor's own close asked before the quit came
        QString informative;
    };
    for (const Case &c :
         {Case{"quit", false,
               QStringLiteral("Your changes to \u201Cedited\u201D will be lost if you quit "
                              "Quorvella.")},
          Case{"close, then quit", true,
               QStringLiteral("Your changes to \u201Cedited\u201D will be lost if you close "
                              "this window.")}}) {
        SCOPED_TRACE(c.what);
        if (c.closeFirst) {
            editor->close();
            ASSERT_TRUE(qvtest::waitUntil([&] { return editor->discardSheet() != nullptr; }));
        }
        quit->trigger();
        ASSERT_TRUE(qvtest::waitUntil(
            [&] { return editor->discardSheet() && editor->discardSheet()->isVisible(); }));
        EXPECT_EQ(editor->discardSheet()->text(), QStringLiteral("Discard changes?"));
        EXPECT_EQ(editor->discardSheet()->informativeText(), c.informative);
        // A second Quit while the question is up adds none and ends nothing.
        quit->trigger();
        qvtest::spin(300);
        EXPECT_EQ(exits.load(), 0);
        answer(QStringLiteral("Cancel"));
        if (HasFatalFailure())
            return;
        qvtest::spin(300);
        EXPECT_EQ(exits.load(), 0);
        EXPECT_EQ(openEditor(QStringLiteral("edited")), editor);
        EXPECT_TRUE(editor->surface()->hasChanges());
    }

    quit->trigger();
    ASSERT_TRUE(qvtest::waitUntil([&] { return editor->discardSheet() != nullptr; }));
    answer(QStringLiteral("Discard"));
    EXPECT_TRUE(qvtest::waitUntil([&] { return exits.load() == 1; }));
}

// The session ends (SIGTERM at logout) while the editor holds an arrow drawn on a picture: the
// program ends at once, asking nothing, and the picture with its arrow is kept in a folder of the
// user's alone. The next start offers it: Open goes on editing it, Discard throws it away, and
// either way the kept file goes.
TEST_F(ProgramEditorTest, ASessionEndKeepsUnsavedWorkForTheNextStartToOffer)
{
    startProgram();
    const QString path = writePicture(QStringLiteral("edited.png"), QSize(600, 400));
    ASSERT_FALSE(path.isEmpty());
    const QDir kept(KeptEdits::folder());
    const auto mode = [](const QString &file) {
        struct stat st = {};
        return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    const auto offerBox = [] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String("keptEditOffer") && widget->isVisible())
                return qobject_cast<QMessageBox *>(widget);
        return static_cast<QMessageBox *>(nullptr);
    };

    // The picture with its arrow: the middle row crosses the arrow, not the picture's colour.
    const auto crossesArrow = [](const QImage &picture) {
        bool drawn = false;
        for (int x = picture.width() * 3 / 8; x < picture.width() * 5 / 8; ++x) {
            const QRgb pixel = picture.pixel(x, picture.height() / 2);
            drawn = drawn || std::abs(qGreen(pixel) - 90) > 40 || std::abs(qBlue(pixel) - 160) > 40;
        }
        return drawn;
    };

    int ends = 0;
    for (const QString &answer : {QStringLiteral("Open"), QStringLiteral("Discard")}) {
        SCOPED_TRACE(answer.toStdString());
        AnnotationWindowController *editor = annotate(path);
        ASSERT_NE(editor, nullptr) << refusals().join(QLatin1Char('\n')).toStdString();
        drawArrow(editor);
        if (HasFatalFailure())
            return;

        ::kill(::getpid(), SIGTERM);
        ASSERT_TRUE(qvtest::waitUntil([&] { return exits.load() == ends + 1; }));
        ++ends;
        EXPECT_EQ(editor->discardSheet(), nullptr); // nothing was asked
        const QStringList files = kept.entryList(QDir::Files);
        ASSERT_EQ(files, QStringList{QStringLiteral("edited.png")});
        const QString file = kept.filePath(files.first());
        EXPECT_EQ(mode(kept.path()), 0700);
        EXPECT_EQ(mode(file), 0600);
        EXPECT_TRUE(crossesArrow(QImage(file)));

        // The next start; the editor went with the program that ended.
        drainMain();
        delegate.reset();
        editor->closeWindow();
        ASSERT_TRUE(
            qvtest::waitUntil([&] { return openEditor(QStringLiteral("edited")) == nullptr; }));
        AppDelegate::Options options = qvtest::programOptions();
        options.exit = [this] { ++exits; };
        delegate = qvtest::startProgram(options, &instance);
        ASSERT_TRUE(qvtest::waitUntil([&] { return offerBox() != nullptr; }));
        QMessageBox *box = offerBox();
        EXPECT_EQ(box->text(), QStringLiteral("Go on editing \u201Cedited\u201D?"));
        bool clicked = false;
        for (QAbstractButton *button : box->buttons())
            if (button->text() == answer) {
                button->click();
                clicked = true;
            }
        ASSERT_TRUE(clicked);
        if (answer == QLatin1String("Open")) {
            ASSERT_TRUE(qvtest::waitUntil(
                [&] { return openEditor(QStringLiteral("edited")) != nullptr; }, 60000));
            // The editor goes on from the kept picture, arrow and all.
            AnnotationWindowController *reopened = openEditor(QStringLiteral("edited"));
            EXPECT_TRUE(crossesArrow(reopened->surface()->annotatedImageNow()));
            reopened->close();
            ASSERT_TRUE(
                qvtest::waitUntil([&] { return openEditor(QStringLiteral("edited")) == nullptr; }));
        } else {
            qvtest::spin(300);
            EXPECT_EQ(openEditor(QStringLiteral("edited")), nullptr);
        }
        EXPECT_TRUE(qvtest::waitUntil([&] { return kept.isEmpty(QDir::Files); }));
        EXPECT_EQ(offerBox(), nullptr);
    }
}

// The session manager had the work kept (as it asks before a logout that is then cancelled), and
// the user goes on and discards it: the kept picture goes with it, so no later start offers work
// the user let go of.
TEST_F(ProgramEditorTest, KeptWorkTheUserDiscardsLaterIsNoLongerKept)
{
    startProgram();
    const QString path = writePicture(QStringLiteral("edited.png"), QSize(600, 400));
    ASSERT_FALSE(path.isEmpty());
    AnnotationWindowController *editor = annotate(path);
    ASSERT_NE(editor, nullptr) << refusals().join(QLatin1Char('\n')).toStdString();
    drawArrow(editor);
    if (HasFatalFailure())
        return;
    const QDir kept(KeptEdits::folder());
    ASSERT_EQ(KeptEdits::keepUnsavedWork(), 1);
    ASSERT_EQ(kept.entryList(QDir::Files), QStringList{QStringLiteral("edited.png")});

    editor->close();
    ASSERT_TRUE(qvtest::waitUntil([&] { return editor->discardSheet() != nullptr; }));
    for (QAbstractButton *button : editor->discardSheet()->buttons())
        if (button->text() == QLatin1String("Discard"))
            button->click();
    ASSERT_TRUE(qvtest::waitUntil([&] { return openEditor(QStringLiteral("edited")) == nullptr; }));
    EXPECT_TRUE(kept.isEmpty(QDir::Files));
    EXPECT_EQ(exits.load(), 0);
}

// The real program, each start a process of its own, as a relaunch makes them.
TEST(ProgramRelaunch, TheNewStartWaitsForTheOldOneAndOnlyOneProgramRemains)
{
    const QString home = qvtest::testHome() + QStringLiteral("/relaunch");
    const QString runtime = home + QStringLiteral("/run");
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qvstandin::StandinServer server;
    ASSERT_TRUE(server.start());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QUORVELLA_SITE_ORIGIN"), server.origin());
    environment.insert(QStringLiteral("QUORVELLA_ASSETS_ORIGIN"),
                       QStringLiteral("http://127.0.0.1:1"));
    environment.insert(QStringLiteral("QUORVELLA_UNDER_TEST"), QStringLiteral("1"));
    environment.remove(QString::fromLatin1(ShellHooks::relaunchMarker()));
    const auto start = [&](QProcess &process, const QProcessEnvironment &env) {
        process.setProgram(QStringLiteral(QV_PROGRAM));
        process.setProcessEnvironment(env);
        process.start();
        return process.waitForStarted(20000);
    };
    const QString socketPath = runtime + QStringLiteral("/quorvella-instance");
    const auto answers = [&socketPath] {
        QLocalSocket probe;
        probe.connectToServer(socketPath);
        return probe.waitForConnected(500);
    };

    QProcess old;
    ASSERT_TRUE(start(old, environment));
    ASSERT_TRUE(qvtest::waitUntil(answers, 60000));

    // The relaunch: the new start sees the old program still running and waits for it.
    QProcessEnvironment relaunchEnvironment = environment;
    relaunchEnvironment.insert(QString::fromLatin1(ShellHooks::relaunchMarker()),
                               QStringLiteral("1"));
    QProcess relaunched;
    ASSERT_TRUE(start(relaunched, relaunchEnvironment));
    QByteArray said;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            said += relaunched.readAllStandardError();
            return said.contains("waiting for the running program to end")
                || relaunched.state() == QProcess::NotRunning;
        },
        60000));
    ASSERT_EQ(relaunched.state(), QProcess::Running) << said.toStdString();

    // The old program ends; the new one takes its place (it looks for the freed socket every
    // tenth of a second), and a later start is handed to it.
    old.terminate();
    ASSERT_TRUE(old.waitForFinished(20000));
    // SIGTERM, as a session's end sends it, is taken by the program, which ends on its own.
    EXPECT_EQ(old.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(old.exitCode(), 0);
    ASSERT_TRUE(qvtest::waitUntil(answers, 60000));
    QProcess later;
    ASSERT_TRUE(start(later, environment));
    ASSERT_TRUE(later.waitForFinished(60000));
    EXPECT_EQ(later.exitCode(), 0); // handed over to the running program
    EXPECT_EQ(relaunched.state(), QProcess::Running);

    relaunched.terminate();
    relaunched.waitForFinished(20000);
}

QJsonObject workspaceRecord(const QString &id, const QString &name, int activities)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("members"), 1},
            {QStringLiteral("name"), name},
            {QStringLiteral("uri"), QString(QStringLiteral("/w/") + id)},
            {QStringLiteral("user_role"), QStringLiteral("owner")},
            {QStringLiteral("storage"),
             QJsonObject{{QStringLiteral("percentage_used"), 1},
                         {QStringLiteral("storage_used"), 10},
                         {QStringLiteral("total_storage"), 1000000}}},
            {QStringLiteral("unread_activities_count"), activities}};
}

TEST_F(ProgramStartTest, TheMainListFollowsTheAccountTheRecorderAndTheConnection)
{
    signIn({{QStringLiteral("name"), QStringLiteral("Ada Lovelace")},
            {QStringLiteral("email"), QStringLiteral("ada@example.test")},
            {QStringLiteral("workspaces"),
             QJsonArray{workspaceRecord(QStringLiteral("w1"), QStringLiteral("One"), 3),
                        workspaceRecord(QStringLiteral("w2"), QStringLiteral("Two"), 0)}}});
    startProgram();
    MainViewController *list = MainViewController::mainController();
    // The user menu: the profile header (name and address, one line each) and both
    // workspaces, the first one current.
    const auto menuTexts = [list] {
        QStringList texts;
        for (QAction *action : list->userMenu()->actions()) {
            const auto *item = qobject_cast<QWidgetAction *>(action);
            if (!item || !item->defaultWidget()) {
                texts.append(action->text());
                continue;
            }
            QStringList lines;
            for (const QLabel *label : item->defaultWidget()->findChildren<QLabel *>())
                lines.append(label->text());
            texts.append(lines.join(QLatin1Char('\n')));
        }
        return texts;
    };
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            return menuTexts().join('|').contains(QLatin1String("Ada Lovelace\nada@example.test"))
                && menuTexts().contains(QStringLiteral("Two"));
        },
        20000))
        << menuTexts().join('|').toStdString();
    const auto current = Library::currentWorkspace();
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current->id, "w1");
    EXPECT_EQ(current->path, "/w/w1");
    EXPECT_EQ(list->activityLabel()->text(), "3");
    // The user's avatar (the initial until a picture is downloaded) replaces the placeholder.
    auto *avatar = qobject_cast<AvatarView *>(list->userAvatarView());
    ASSERT_NE(avatar, nullptr);
    EXPECT_TRUE(avatar->avatar());
    EXPECT_EQ(avatar->textFiled->text(),
              UserAvatarViewModel::initial(QStringLiteral("Ada Lovelace")));

    // A recording runs, and ends.
    auto &center = qv::NotificationCenter::defaultCenter();
    center.post(QStringLiteral("screencastRecording"), true);
    EXPECT_TRUE(qvtest::waitUntil([list] { return list->isScreencastRecording(); }));
    center.post(QStringLiteral("screencastRecording"), 0);
    EXPECT_TRUE(qvtest::waitUntil([list] { return !list->isScreencastRecording(); }));

    // The connection drops while the list is open.
    AppStateManager::shared().updateComponent(std::make_shared<ConnectedState>(), false);
    EXPECT_TRUE(qvtest::waitUntil([list] {
        return list->bottombar()->shownText() == QLatin1String("No Internet Connection");
    }));
}

} // namespace

TEST_F(ProgramStartTest, TheEditorFindsTheStylingStoreSeededAfterStartUp)
{
    startProgram();
    ASSERT_TRUE(qvtest::waitUntil([] { return AnnotationDataManager::hasShared(); }, 20000));
    auto &manager = AnnotationDataManager::shared();
    EXPECT_TRUE(manager.isLoaded());
    EXPECT_EQ(manager.store().filePath(), AnnotationDataManager::defaultStorePath());
    BackgroundsViewModel backgrounds(manager.context());
    EXPECT_EQ(backgrounds.backgroundImages().size(), 10);
    EXPECT_EQ(backgrounds.solidColors().size(), 16);
    PresetsViewModel presets(manager.context());
    ASSERT_TRUE(presets.currentPreset()->aspectRatio());
    EXPECT_EQ(presets.currentPreset()->aspectRatio()->name(), "Auto");
    // The canvas draws a built-in background picture by its name.
    presets.currentPreset()->setBackground(backgrounds.backgroundImages().first());
    const EditorPresetSource source(presets.currentPreset());
    ASSERT_TRUE(source.background());
    EXPECT_FALSE(qv::editor::backgroundPicture(*source.background()).isNull());
    // Every editor window made after start-up carries the styling sidebar in its place.
    AnnotationWindowController window(AnnotationWindowController::makeSurface());
    const StylingEditorAttachment *styling = StylingEditorAttachment::of(window);
    ASSERT_NE(styling, nullptr);
    EXPECT_EQ(styling->sidebar()->parentWidget(), window.stylingSidebarSlot());
}

TEST_F(ProgramStartTest, TheCameraBackgroundsAreSeededBesideTheStylingOnesAtStartUp)
{
    startProgram();
    ASSERT_TRUE(
        qvtest::waitUntil([] { return qv::camera::WebCamBackgroundDM::hasShared(); }, 20000));
    qv::camera::CamBackgroundsViewModel appearance;
    EXPECT_EQ(appearance.backgroundImages().size(), 14);
    EXPECT_EQ(appearance.solidColors().size(), 10);
    // The screenshot backgrounds in the same file are untouched.
    BackgroundsViewModel backgrounds(AnnotationDataManager::shared().context());
    EXPECT_EQ(backgrounds.backgroundImages().size(), 10);
}
