/*
 * Exercises an upload manager from the outside: tests post messages on the shared bus or call the
 * manager directly, then check what happened in doubles that log their calls, on the clipboard, in
 * the current toast panel or in the log. A common fixture swaps the account, recorder, editor and
 * server hooks for such doubles, signs in, creates the manager and only then registers it and a
 * probe as bus listeners. Effects can arrive after a post has returned, so tests poll for them,
 * and where nothing should happen they wait a fixed time and compare counts. Items come in two
 * kinds, QVListItemPtr for the older road and ListItemPtr for the newer one, both carried inside a
 * QVariant.
 */
#include "app/dockpolicy.h"
#include "app/itemaccess.h"
#include "app/newerroad.h"
#include "apptest.h"
#include "platform/foundation/paths.h"
#include "platform/notifications/desktopnotifications.h"
#include "platform/notifications/toastpanel.h"
#include "upload/newer/uploadmanager.h"
#include "upload/qvlistitem.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

using namespace apptest;

namespace {

// Account double that answers at once and logs the calls the tests look for. It is always
// validated and never has a browser sign-in pending.
class RecordingAccount : public AccountPort
{
public:
    Calls calls;
    // The completion runs inside this call with an ok result, so the caller gets its answer before
    // fetch() returns and no event loop turn is needed.
    void fetch(std::function<void(const UserRecordResult &)> completion) override
    {
        calls.add(QStringLiteral("fetch"));
        UserRecordResult r;
        r.ok = true;
        r.email = QStringLiteral("u@example.test");
        completion(r);
    }
    bool isEmailValidated() override { return true; }
    void update() override { calls.add(QStringLiteral("update")); }
    void reset() override { calls.add(QStringLiteral("reset")); }
    QWidget *makeSignInView(std::function<void(const QString &)>) override
    {
        return new QLabel(QStringLiteral("sign in"));
    }
    void signinThirdParty(QWidget *, const QVariantMap &data) override
    {
        // The code from the payload becomes part of the entry, so a check also proves that the
        // data arrived: {"code": "c2"} is logged as "signinThirdParty c2".
        calls.add(QStringLiteral("signinThirdParty ") + data.value("code").toString());
    }
    bool isBrowserSignInPending() override { return false; }
    void endBrowserSignIn() override { }
};

// Recorder double. It reports that it is recording from the moment it is made and ignores
// setIsRecording(), so a test cannot use it to follow a change of recording state.
class FakeScreencast : public ScreencastPort
{
public:
    Calls calls;
    void start() override { calls.add(QStringLiteral("start")); }
    bool isRecording() const override { return true; }
    void setIsRecording(bool) override { }
    void finish() override { calls.add(QStringLiteral("finish")); }
    bool isStreaming() const override { return false; }
    void setupListItem(const QVariant &) override { }
    void markStreamingItemStopped() override { }
    void clearCallbacks() override { }
    // Logs the bare control name, which lets a table row compare it directly, for example
    // MSG_RECORD_PAUSE with "pauseResume".
    void control(const QString &name) override { calls.add(name); }
};

// Editor double. The three ways to start annotating leave different entries, "annotate",
// "annotateWithData <code>" and "annotate <path>", so a test can tell which one the manager chose.
class FakeEditor : public AnnotationPort
{
public:
    Calls calls;
    void closeWindow() override { calls.add(QStringLiteral("closeWindow")); }
    void preloadWindow() override { calls.add(QStringLiteral("preloadWindow")); }
    void annotate(const QVariant &) override { calls.add(QStringLiteral("annotate")); }
    void annotateWithData(const QVariantMap &d) override
    {
        calls.add(QStringLiteral("annotateWithData ") + d.value("code").toString());
    }
    void annotate(const QVariant &image, const QString &path, double) override
    {
        // Logged only when the variant really holds a QImage. An image lost or changed in type on
        // the way leaves no entry, and the row waiting for "annotate /cache/chart.png" then times
        // out.
        if (image.metaType().id() == QMetaType::QImage)
            calls.add(QStringLiteral("annotate ") + path);
    }
    void save() override { calls.add(QStringLiteral("save")); }
    void copyToClipboard() override { calls.add(QStringLiteral("copyToClipboard")); }
    void upload() override { calls.add(QStringLiteral("upload")); }
};

// Fixture with a signed-in manager that listens on the bus. Everything the manager would ask of
// the outside world goes to a double or to a hook that writes to a log.
class DispatcherTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        // The address names a socket that does not exist, so no real notification service is
        // reached. The tests read the notices from ToastPanel instead.
        qv::DesktopNotifications::shared().setBusAddressForTesting(
            QStringLiteral("unix:path=/nonexistent"));
        auto &defaults = qv::UserDefaults::standard();
        // Both notice settings are switched on because many tests wait for a toast. The copy link
        // test turns LinkCopiedNotification off itself to see the silent case.
        defaults.setBool(QStringLiteral("UploadCompleteNotification"), true);
        defaults.setBool(QStringLiteral("LinkCopiedNotification"), true);
        DataHelper::SecureOpenHooks hooks;
        hooks.siteOrigin = [] { return QStringLiteral("https://site.test"); };
        hooks.fetchAuthLink
            = [](const QString &, std::function<void(const DataHelper::AuthLinkAnswer &)> done) {
                  DataHelper::AuthLinkAnswer answer;
                  answer.link = QStringLiteral("https://site.test/signed");
                  done(answer);
              };
        DataHelper::setSecureOpenHooks(hooks);
        // The fixture keeps its own reference, so a test can read the account's log while the
        // manager uses the same object.
        account = std::make_shared<RecordingAccount>();
        NewerRoad::registerItemAccess();
        // The hooks are changed on this local value and handed to create() further down, so each
        // replacement has to be in place before that call.
        auto c = components();
        c.account = account;
        c.makeNewerListItem
            = [](const QVariantMap &fields) { return NewerRoad::makeListItem(fields); };
        c.removeOldTempFiles = [this] { calls.add(QStringLiteral("removeOldTempFiles")); };
        // The double is made only when the manager asks for one. Until then screencast is null,
        // which is why the row that opens the recorder tests the pointer before it reads the log.
        c.makeScreencast = [this](int type) {
            calls.add(QStringLiteral("makeScreencast %1").arg(type));
            screencast = std::make_shared<FakeScreencast>();
            return screencast;
        };
        // Made on demand like the recorder. The "makeEditor" entry is counted at the end of the
        // table test to show that one editor served all the annotation rows.
        c.makeAnnotationManager = [this] {
            calls.add(QStringLiteral("makeEditor"));
            editor = std::make_shared<FakeEditor>();
            return editor;
        };
        // The token is written into the entry, so the sign-out test can check both how often the
        // server is asked and with which token.
        c.serverLogout
            = [this](const QString &token) { calls.add(QStringLiteral("serverLogout ") + token); };
        // The flag is formatted as a number, so true is logged as "shortUrl 1". The server's
        // answer is a success given at once.
        c.setShortUrlOnServer = [this](bool value, std::function<void(bool)> done) {
            calls.add(QStringLiteral("shortUrl %1").arg(value));
            done(true);
        };
        // Returns no paths, so the request ends here without an upload. A folder request is logged
        // as "choose 1", a file request as "choose 0".
        c.chooseFilesToUpload = [this](bool folder) {
            calls.add(QStringLiteral("choose %1").arg(folder));
            return QStringList();
        };
        // Signing in comes before the manager is created, and the wait below holds each test back
        // until the state carries LoggedInState. Files handed over without that component are
        // dropped, so a test that started earlier could lose its upload.
        signIn();
        QVCoreManager::shared();
        manager = QVUIManager::create(c);
        ASSERT_TRUE(qvtest::waitUntil([] {
            return AppStateManager::shared().currentState().hasComponentOfClass<LoggedInState>();
        }));
        // The manager listens to exactly the names it lists itself. The same list is used to
        // remove it in TearDown() and to check that the table test is complete.
        manager->setListenTo(QVUIManager::messageNames());
        QVMessageManager::sharedManager().addMessageListener(manager);
        // The probe hears the same message as the manager but on a delivery thread of its own. Its
        // count can therefore lag behind the list's log, and each has to be waited for separately.
        added = std::make_shared<BusProbe>(QStringList{QStringLiteral("MSG_ADD_UPLOAD_ITEM")});
        QVMessageManager::sharedManager().addMessageListener(added);
    }
    void TearDown() override
    {
        // The bus is shared by the whole process, so the manager is taken off it before the base
        // class tears its own things down. Otherwise a late message could still be delivered to it
        // in the meantime.
        QVMessageManager::sharedManager().removeMessageListener(manager,
                                                                QVUIManager::messageNames());
        AppTest::TearDown();
    }

    // Without data the message carries an invalid QVariant, the {} of the table rows.
    static void post(const QString &name, const QVariant &data = {})
    {
        QVMessageManager::sharedManager().send(name, data);
    }

    // The last item the dispatcher put on the upload road.
    QVListItemPtr lastAdded()
    {
        // The result is null when nothing was posted and also when the last message carried a
        // newer-road item, because value() of another type gives an empty pointer. Callers first
        // wait for the probe's count to rise and only then dereference it.
        const auto all = added->all();
        return all.isEmpty() ? nullptr : all.last()->data().value<QVListItemPtr>();
    }

    // Builds an older-road item ready to be posted. The parent "0" stands for no parent, and the
    // role is set only when one is given, so otherwise the item keeps its default.
    static QVariant item(const QString &code, const QString &parent = QStringLiteral("0"),
                         const QString &role = {})
    {
        auto i = QVListItem::create();
        i->setCode(code);
        i->setParent(parent);
        if (!role.isEmpty())
            i->setUploadRole(role);
        return QVariant::fromValue(i);
    }

    // Creates a file in the program's own temporary area, where an upload may delete it
    // afterwards. The folder name "scratch1" is not a dated one, so the folder itself must survive
    // even when its deletion is asked for.
    static QString ownFile(const QString &name)
    {
        const QString folder = qv::Paths::userTemporaryDirectory() + QStringLiteral("/scratch1");
        return qvtest::writeFile(folder + QLatin1Char('/') + name, "data");
    }

    std::shared_ptr<RecordingAccount> account;
    // Null until the manager calls makeScreencast, and replaced by a new double each time it does.
    std::shared_ptr<FakeScreencast> screencast;
    std::shared_ptr<FakeEditor> editor;
    std::shared_ptr<BusProbe> added;
    // Log of the component hooks only. The account, recorder, editor, list, socket and status item
    // each keep their own, so the same word, such as "reset", can be told apart by its source.
    Calls calls;
};

// Every name of the message table reaches its handler: each row checks its visible effect, or
// the log line of a window that is not built yet.
TEST_F(DispatcherTest, EveryMessageReachesItsHandler)
{
    // One file of the program's own and one of the user's. The MSG_DELETE_TEMP_FILE row sends both
    // paths and expects only the first to disappear. That row has to stay after
    // MSG_FILES_RECEIVED, which needs the file to exist.
    const QString own = ownFile(QStringLiteral("shot.png"));
    const QString outside
        = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/Documents/a.txt"), "mine");
    auto &defaults = qv::UserDefaults::standard();
    defaults.setBool(QStringLiteral("urlshortener"), true);
    // Upload action 1 asks for the link to be copied once the service has the item, and the
    // MSG_LIST_ITEM_READY_FOR_UPLOAD row looks for this share URL on the clipboard.
    auto readyItem = QVListItem::create();
    readyItem->setUploadAction(1);
    readyItem->setShareURL(QStringLiteral("https://site.test/v/READY"));
    readyItem->setName(QStringLiteral("ready"));
    auto completed = QVListItem::create();
    completed->setUploadType(3);

    // One message, its data and the condition that shows it was handled. The condition is polled,
    // so it may run many times and must not change anything.
    struct Row
    {
        QString name;
        QVariant data;
        std::function<bool()> reached;
    };
    // The text is captured by value because the returned lambda is called long after the argument
    // has gone.
    const auto logged
        = [](const QString &text) { return [text] { return AppTest::logText().contains(text); }; };
    // The rows share one session and their order matters. MSG_SHOW_DESKTOP_RECORDER makes the
    // recorder that the control rows dereference, and the first MSG_ANNOTATE_IMAGE makes the
    // editor for save, copy and upload. The MSG_ADD_UPLOAD_ITEM row expects two "addUpload"
    // entries: one from MSG_FILES_RECEIVED and one of its own. The lambdas capture by reference,
    // so they see doubles made after the table was built.
    const QList<Row> rows = {
        {"MSG_INIT_APP", {}, [&] { return calls.contains("removeOldTempFiles"); }},
        {"MSG_SOCIAL_LOG_IN", QVariantMap{{"code", "c2"}},
         [&] { return account->calls.contains("signinThirdParty c2"); }},
        {"MSG_SHOW_DESKTOP_RECORDER", 1,
         [&] { return screencast && screencast->calls.contains("start"); }},
        {"MSG_RECORD_START_STOP",
         {},
         [&] { return screencast->calls.contains("toggleRecording"); }},
        {"MSG_RECORD_PAUSE", {}, [&] { return screencast->calls.contains("pauseResume"); }},
        {"MSG_RECORD_RESTART", {}, [&] { return screencast->calls.contains("restartRecording"); }},
        {"MSG_RECORD_DISCARD", {}, [&] { return screencast->calls.contains("discardRecording"); }},
        {"MSG_CONFETTI_PARTICLE", {}, [&] { return screencast->calls.contains("toggleConfetti"); }},
        {"MSG_PLAY_NOTES", {}, [&] { return screencast->calls.contains("playPauseNotes"); }},
        {"MSG_TOGGLE_NOTES", {}, [&] { return screencast->calls.contains("toggleNotes"); }},
        {"MSG_TOGGLE_BLUR", {}, [&] { return screencast->calls.contains("toggleBlur"); }},
        {"MSG_RECORD_ANNOTATE", {}, [&] { return screencast->calls.contains("toggleAnnotation"); }},
        {"MSG_ANNOTATE_IMAGE", QVariantMap{{"code", "E1"}},
         [&] { return editor && editor->calls.contains("annotateWithData E1"); }},
        {"MSG_ANNOTATE_IMAGE",
         QVariantMap{{"image", QImage(4, 3, QImage::Format_RGB32)}, {"path", "/cache/chart.png"}},
         [&] { return editor && editor->calls.contains("annotate /cache/chart.png"); }},
        {"MSG_ANNOTATE_SAVE", {}, [&] { return editor->calls.contains("save"); }},
        {"MSG_ANNOTATE_COPY", {}, [&] { return editor->calls.contains("copyToClipboard"); }},
        {"MSG_ANNOTATE_UPLOAD", {}, [&] { return editor->calls.contains("upload"); }},
        {"MSG_SHOW_CONTROL", QStringLiteral("CONTROL_FEEDBACK"),
         logged("Feedback window is not available yet")},
        {"MSG_FILES_RECEIVED", QVariantMap{{"files", QStringList{own}}},
         [&] { return mainList->calls.contains("addUpload"); }},
        {"MSG_OPEN_PAGE_SECURE", QStringLiteral("/settings"),
         [&] { return openedUrls().contains("https://site.test/signed/settings"); }},
        {"MSG_DELETE_UPLOAD_ITEM", item("C19"),
         [&] { return mainList->calls.contains("cancelUpload C19"); }},
        {"MSG_FAILED_UPLOAD_ITEM", item("C20"),
         [&] { return mainList->calls.contains("cancelUpload C20"); }},
        {"MSG_DELETE_TEMP_FILE", QStringList{own, outside},
         [&] { return !QFile::exists(own) && QFile::exists(outside); }},
        {"MSG_SEND_SOCKET_NOTIFICATION", QVariantList{"ev22", QVariantList{22}},
         [&] {
             // The lock covers the whole scan and is released between polls, which lets the
             // recording side add the event. All events are searched, not just the last, because
             // other rows can cause events too.
             std::lock_guard lock(socket->mutex);
             for (const auto &e : socket->events)
                 if (e.first == "ev22")
                     return true;
             return false;
         }},
        {"MSG_LIST_ITEM_READY_FOR_UPLOAD", QVariant::fromValue(readyItem),
         [] { return QGuiApplication::clipboard()->text() == "https://site.test/v/READY"; }},
        {"MSG_TOGGLE_URL_SHORTENER", true, [&] { return calls.contains("shortUrl 1"); }},
        {"MSG_SESSION_ID_INVALID", {}, [&] { return manager->mainWindowData().kind == "auth"; }},
        {"MSG_SHOW_NOTIFICATION", QVariantMap{{"title", "T27"}, {"message", "m"}},
         [] { return qv::ToastPanel::current() && qv::ToastPanel::current()->title() == "T27"; }},
        {"MSG_ADD_UPLOAD_ITEM", item("C28"),
         [&] { return mainList->calls.count("addUpload") == 2; }},
        {"MSG_CHECK_DOCK_STATE", {}, [] { return !DockPolicy::isRegular(); }},
        {"MSG_SHOW_WINDOW", true, [&] { return statusItem->calls.contains("state 6"); }},
        {"MSG_SHOW_TOUR", QStringLiteral("permissions"),
         logged("Video tour window is not available yet")},
        {"MSG_TOUR_PERMISSION", QStringLiteral("screen"),
         logged("Permission onboarding window is not available yet")},
        {"MSG_SHOW_EMAILVERIFY", {}, logged("E-mail verification window is not available yet")},
        {"MSG_EDIT_NOTE", QVariantMap{{"name", "n"}}, logged("Note window is not available yet")},
        {"MSG_UPLOAD_FROM_OPEN_PANEL", QVariantMap{{"uploadType", "folder"}},
         [&] { return calls.contains("choose 1"); }},
        {"MSG_SHOW_ENABLE_SCREENSHOT", QStringLiteral("/tmp"),
         logged("Screenshot folder window is not available yet")},
        {"MSG_SCROLLING_SCREENSHOT", {}, logged("Scrolling capture is not available yet")},
        {"MSG_TIMED_SCREENSHOT", {}, logged("Screenshot capture is not available yet")},
        {"MSG_SYNC_CACHE", {}, [&] { return mainList->calls.contains("syncItems"); }},
        {"MSG_CLEAR_CACHE", {}, [&] { return mainList->calls.contains("removeCachedItems"); }},
        {"MSG_UPLOAD_COMPLETED", QVariant::fromValue(completed),
         [&] { return mainList->calls.contains("uploaded"); }},
        {"MSG_SHOW_REPLACE_DUPLICATE_DIALOG",
         QVariantMap{{"duplicatefiles", QStringList{"a.png"}}, {"item", item("C43")}},
         [&] { return manager->mainWindowData().kind == "duplicate"; }},
    };
    QStringList covered;
    for (const Row &row : rows) {
        // The row expects the dock state not to be regular, so it is made regular first. Without
        // this the condition could hold before the message had been handled.
        if (row.name == "MSG_CHECK_DOCK_STATE")
            DockPolicy::setRegular(true);
        post(row.name, row.data);
        // Each row is waited for before the next is posted, as later rows build on earlier ones. A
        // failure is reported with the message name and the loop goes on, so one run shows every
        // row that failed.
        EXPECT_TRUE(qvtest::waitUntil(row.reached)) << row.name.toStdString();
        // MSG_ANNOTATE_IMAGE has two rows, one with a code and one with an image, but may count
        // only once in the comparison with the manager's list.
        if (!covered.contains(row.name))
            covered.append(row.name);
    }
    covered.append(QStringLiteral("MSG_LOG_OUT")); // its own test below
    // Both lists are sorted, so only their contents matter. The comparison works both ways: a name
    // added to the manager without a row here fails, and so does a row whose name the manager no
    // longer lists.
    QStringList names = QVUIManager::messageNames();
    names.sort();
    covered.sort();
    EXPECT_EQ(covered, names);
    // The editor rows before any editor existed did nothing and made none.
    EXPECT_EQ(calls.count("makeEditor"), 1);
}

TEST_F(DispatcherTest, SignOutSendsTheTokenOnceAndClearsEverything)
{
    post(QStringLiteral("MSG_LOG_OUT"));
    // The entry must contain the token itself, so sign-out has to pick it up before the stored
    // sign-in is cleared.
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return calls.contains(QStringLiteral("serverLogout ") + kToken); }));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !DataHelper::isLoggedIn(); }));
    ASSERT_TRUE(qvtest::waitUntil([&] { return mainList->calls.contains("reset"); }));
    // The account and the socket are checked without a wait. They have to be finished by the time
    // the list has been reset, which was waited for just above.
    EXPECT_TRUE(account->calls.contains("reset"));
    EXPECT_TRUE(socket->calls.contains("disconnect"));
    EXPECT_FALSE(AppStateManager::shared().currentState().hasComponentOfClass<LoggedInState>());
    ASSERT_TRUE(qvtest::waitUntil([&] { return statusItem->calls.contains("state 6"); }));
    EXPECT_EQ(manager->mainWindowData().kind, "auth");
    // Signed out already: a second sign-out asks the web service nothing.
    post(QStringLiteral("MSG_LOG_OUT"));
    // Nothing is expected to happen, so there is no condition to poll. The fixed wait gives a
    // wrong second request time to show up.
    qvtest::spin(300);
    EXPECT_EQ(calls.count(QStringLiteral("serverLogout ") + kToken), 1);
    // The count above finds only requests with the right token. This one also catches a second
    // request sent with an empty or different token.
    EXPECT_EQ(calls.all().filter("serverLogout").size(), 1);
}

// Each step hands over files, waits for the probe's running count to reach the next number and
// then reads the newest item. A step added in the middle shifts the counts of all steps after it.
TEST_F(DispatcherTest, UploadEntryBuildsItemsAndNeverDeletesTheUsersOwnFiles)
{
    const QString own = ownFile(QStringLiteral("capture.png"));
    // Action 9 is 8 + 1. Bit 8 asks for the file to be deleted after the upload, which shows below
    // as a single post-upload message holding its path.
    manager->fileReceived({{"files", QStringList{own}}, {"uploadtype", 4}, {"uploadaction", 9}});
    ASSERT_TRUE(qvtest::waitUntil([&] { return added->count("MSG_ADD_UPLOAD_ITEM") == 1; }));
    auto i = lastAdded();
    EXPECT_EQ(i->type(), 1u);
    EXPECT_EQ(i->uploadType(), 4);
    // The file name is split at the extension: "capture.png" gives the name "capture" and the
    // extension "png".
    EXPECT_EQ(i->name(), "capture");
    EXPECT_EQ(i->fileExt().value_or(QString()), "png");
    EXPECT_EQ(i->state(), 16);
    // A hard stop, because the next line takes the first element of the list.
    ASSERT_EQ(i->postUploadMsgs().size(), 1);
    EXPECT_EQ(i->postUploadMsgs()[0]->data().toString(), own);

    // Bit 16 deletes the folder only when it is a dated scratch folder made for the upload.
    const QString scratch = qvtest::writeFile(
        qv::Paths::userTemporaryDirectory() + QStringLiteral("/20261215013000123/shot.png"), "s");
    // Action 24 is 8 + 16, so both the file and its folder are to go. That gives two post-upload
    // messages, the file's first and the folder's second.
    manager->fileReceived({{"files", QStringList{scratch}}, {"uploadaction", 24}});
    ASSERT_TRUE(qvtest::waitUntil([&] { return added->count("MSG_ADD_UPLOAD_ITEM") == 2; }));
    i = lastAdded();
    ASSERT_EQ(i->postUploadMsgs().size(), 2);
    EXPECT_EQ(i->postUploadMsgs()[0]->data().toString(), scratch);
    EXPECT_EQ(i->postUploadMsgs()[1]->data().toString(), QFileInfo(scratch).path());
    // The same action 24, but the file lies in "scratch1". Bit 8 still applies and bit 16 does
    // not, so one message is left instead of two.
    manager->fileReceived({{"files", QStringList{own}}, {"uploadaction", 24}});
    ASSERT_TRUE(qvtest::waitUntil([&] { return added->count("MSG_ADD_UPLOAD_ITEM") == 3; }));
    i = lastAdded();
    ASSERT_EQ(i->postUploadMsgs().size(), 1);
    EXPECT_EQ(i->postUploadMsgs()[0]->data().toString(), own);

    // A file the user chose: bits 8 and 16 leave it and its folder alone.
    const QString mine = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/Docs/r.pdf"), "x");
    manager->fileReceived({{"files", QStringList{mine}}, {"uploadaction", 24}});
    ASSERT_TRUE(qvtest::waitUntil([&] { return added->count("MSG_ADD_UPLOAD_ITEM") == 4; }));
    EXPECT_TRUE(lastAdded()->postUploadMsgs().isEmpty());

    // Two folders: type 3 and no parent.
    const QString a = QFileInfo(qvtest::writeFile(qvtest::testHome() + "/A/x", "1")).path();
    const QString b = QFileInfo(qvtest::writeFile(qvtest::testHome() + "/B/y", "1")).path();
    // A parent is passed deliberately. The combined item must still report "0", so P1 is not
    // carried over.
    manager->fileReceived({{"files", QStringList{a, b}}, {"parent", "P1"}});
    ASSERT_TRUE(qvtest::waitUntil([&] { return added->count("MSG_ADD_UPLOAD_ITEM") == 5; }));
    EXPECT_EQ(lastAdded()->uploadType(), 3);
    EXPECT_EQ(lastAdded()->parent(), "0");

    // A replacing upload keeps type 1 and tells the list.
    int asked = 0;
    (void)asked;
    // Upload type 4 is requested, yet the item must come out as type 1 and take over the code
    // "OLD". This file was handed over with type 4 in the first step and kept it, so the
    // replacement code makes the difference.
    manager->fileReceived(
        {{"files", QStringList{own}}, {"uploadtype", 4}, {"replaceitemcode", "OLD"}});
    ASSERT_TRUE(qvtest::waitUntil([&] { return added->count("MSG_ADD_UPLOAD_ITEM") == 6; }));
    EXPECT_EQ(lastAdded()->uploadType(), 1);
    EXPECT_EQ(lastAdded()->code(), "OLD");
    EXPECT_TRUE(lastAdded()->isItemForReplaceUpload());
    // Read without a wait: by the time the new item has been seen on the bus, the list must
    // already have been told to drop the old row.
    EXPECT_TRUE(mainList->calls.contains("removeReplaceWithCode OLD"));

    // No paths, or signed out: nothing.
    manager->fileReceived({{"url", "https://example.test/page"}});
    // Passing false takes LoggedInState out of the application state, so the next call runs as
    // signed out although its file is perfectly usable.
    AppStateManager::shared().updateComponent(std::make_shared<LoggedInState>(), false);
    manager->fileReceived({{"files", QStringList{own}}});
    // One wait covers both calls above, the one without paths and the one without a sign-in. The
    // count must stay at the 6 reached before them.
    qvtest::spin(200);
    EXPECT_EQ(added->count("MSG_ADD_UPLOAD_ITEM"), 6);
}

TEST_F(DispatcherTest, EveryLinkTheShareProgramHandsOverIsTakenOrItsRefusalSaid)
{
    // Two shares merged while the program was away: two files, three links (one a bare host).
    const QString a = ownFile(QStringLiteral("a.png"));
    const QString b = ownFile(QStringLiteral("b.png"));
    const QStringList links{QStringLiteral("https://one.example/page"),
                            QStringLiteral("https://example.com"),
                            QStringLiteral("https://two.example/other")};
    // Files and links are mixed on purpose, in the order file, link, link, file, link. The two
    // files must still end up together in one item, in the order in which they were given.
    manager->handleShareExtensionMessage(
        QVariantMap{{"data",
                     QVariantList{QUrl::fromLocalFile(a).toString(), links.at(0), links.at(1),
                                  QUrl::fromLocalFile(b).toString(), links.at(2)}}});
    ASSERT_TRUE(qvtest::waitUntil([&] { return added->count("MSG_ADD_UPLOAD_ITEM") == 1; }));
    EXPECT_EQ(lastAdded()->files().value_or(QStringList()), (QStringList{a, b}));
    // A link has no upload of its own: each one is named, none is passed over in silence.
    for (const QString &link : links)
        EXPECT_TRUE(logContains(QStringLiteral("Link not uploaded (a link on its own is not "
                                               "uploaded): ")
                                + link))
            << link.toStdString();
    // The log names every link, while the check on the toast is limited to its title, since only
    // one panel is current at a time.
    ASSERT_TRUE(qvtest::waitUntil([] { return qv::ToastPanel::current() != nullptr; }));
    EXPECT_EQ(qv::ToastPanel::current()->title(), QStringLiteral("Link not uploaded"));
    // Gives a link that was wrongly turned into an upload time to reach the bus before the count
    // is read again.
    qvtest::spin(100);
    EXPECT_EQ(added->count("MSG_ADD_UPLOAD_ITEM"), 1);

    // Not signed in (the stored sign-in still being checked, then signed out): a link is named
    // all the same, never dropped in silence.
    const QString whileChecking = QStringLiteral("https://three.example/checking");
    // Only the state component is removed here. performLogOut() further down ends the sign-in
    // itself, so the two halves cover different situations.
    AppStateManager::shared().updateComponent(std::make_shared<LoggedInState>(), false);
    manager->handleShareExtensionMessage(QVariantMap{{"data", QVariantList{whileChecking}}});
    // Checked straight after the call, so the refusal has to be logged before
    // handleShareExtensionMessage() returns.
    EXPECT_TRUE(logContains(
        QStringLiteral("Link not uploaded (a link on its own is not uploaded): ") + whileChecking));
    const QString signedOut = QStringLiteral("https://four.example/signed-out");
    manager->performLogOut();
    ASSERT_FALSE(DataHelper::isLoggedIn());
    manager->handleShareExtensionMessage(QVariantMap{{"data", QVariantList{signedOut}}});
    EXPECT_TRUE(logContains(
        QStringLiteral("Link not uploaded (a link on its own is not uploaded): ") + signedOut));
    // The body is compared and not just the presence of a panel, because a notice for an earlier
    // link may still be showing.
    EXPECT_TRUE(qvtest::waitUntil([] {
        return qv::ToastPanel::current()
            && qv::ToastPanel::current()->body()
            == QStringLiteral("https://four.example/signed-out");
    }));
    EXPECT_EQ(added->count("MSG_ADD_UPLOAD_ITEM"), 1);
}

// What cannot be read as a regular file is refused before any request, with one notice that
// names it and says why; both roads, the same gate.
struct RefusedCase
{
    // Also becomes the last part of the test's name, so it must be unique and made only of
    // letters, digits and underscores, as GoogleTest requires.
    const char *name;
    // Makes the thing in the folder and returns its path (empty: the case does not apply).
    std::function<QString(const QString &folder)> make;
    // Part of the reason given to the user. The same text is looked for in the toast's body and in
    // the log.
    const char *why;
    // Refused only to an ordinary user (root reads everything).
    bool withoutPrivileges = false;
};

// GoogleTest finds this function by argument lookup and uses it to print the parameter. Without it
// a failure would show the struct as raw bytes.
void PrintTo(const RefusedCase &c, std::ostream *os)
{
    *os << c.name;
}

// Joins the fixture with the parameter, so each refused input starts with a freshly signed-in
// manager and an empty probe.
class RefusedUploadTest : public DispatcherTest, public ::testing::WithParamInterface<RefusedCase>
{
};

// Hands the refused path to both entry points and then a readable file to the first. Its item must
// be the only one on the bus, and the server must have seen no request.
TEST_P(RefusedUploadTest, IsRefusedWithOneNoticeAndNoRequest)
{
    const QString folder = qvtest::testHome() + QStringLiteral("/refused");
    QDir().mkpath(folder);
    // File permissions do not stop root, so the unreadable case has to run as an ordinary user.
    // When the helper reports that it has run the test again that way, this process has nothing
    // more to check.
    if (GetParam().withoutPrivileges && qvtest::rerunWithoutPrivileges())
        return;
    const QString path = GetParam().make(folder);
    // An empty path means the object could not be created here, which says nothing about the
    // manager. The case is skipped instead of failed.
    if (path.isEmpty())
        GTEST_SKIP() << "not possible for this user";
    // Signing in may already have caused requests, so the number is remembered here and compared
    // at the end instead of being expected to be zero.
    const int before = server.requests().size();
    manager->fileReceived({{"files", QStringList{path}}, {"uploadaction", 0}});
    ASSERT_TRUE(qvtest::waitUntil([] { return qv::ToastPanel::current() != nullptr; }));
    EXPECT_TRUE(qv::ToastPanel::current()->title().startsWith(QStringLiteral("Cannot upload '")));
    EXPECT_TRUE(qv::ToastPanel::current()->body().contains(QLatin1String(GetParam().why)))
        << qv::ToastPanel::current()->body().toStdString();
    manager->fileMultipleReceived({{"files", QStringList{path}}, {"uploadaction", 0}});
    EXPECT_TRUE(logContains(QLatin1String(GetParam().why)));
    // A readable file given after them is the only one that goes on: once its item is on the
    // bus, an item for the refused path would have been posted before it.
    const QString readable = ownFile(QStringLiteral("readable.png"));
    manager->fileReceived({{"files", QStringList{readable}}, {"uploadaction", 0}});
    // The wait accepts one or more and the next line demands exactly one. If a refused path had
    // been posted as well, the test would stop there with the real count and not with a timeout.
    ASSERT_TRUE(qvtest::waitUntil([&] { return added->count("MSG_ADD_UPLOAD_ITEM") >= 1; }));
    ASSERT_EQ(added->count("MSG_ADD_UPLOAD_ITEM"), 1);
    EXPECT_EQ(lastAdded()->files().value_or(QStringList()), QStringList{readable});
    EXPECT_EQ(server.requests().size(), before);
}

// Each case builds one kind of path that cannot be uploaded and names the reason expected for it.
// The device case, /dev/zero, never reaches an end when read, so it has to be refused by its type
// and not by trying its content.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusedUploadTest,
    ::testing::Values(
        RefusedCase{"device", [](const QString &) { return QStringLiteral("/dev/zero"); },
                    "it is a device, not a file"},
        RefusedCase{"fifo",
                    [](const QString &folder) {
                        const QString path = folder + QStringLiteral("/pipe");
                        // Opening a pipe for reading normally blocks until somebody writes to it,
                        // so the check has to recognise the type before it opens the path. If
                        // mkfifo() fails, the empty path skips the case.
                        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 ? path
                                                                                        : QString();
                    },
                    "it is a pipe, not a file"},
        RefusedCase{"socket",
                    [](const QString &folder) {
                        const QString path = folder + QStringLiteral("/sock");
                        // Cleared to zero, so the path copied in below is followed by a
                        // terminating null byte without one being written.
                        sockaddr_un addr{};
                        addr.sun_family = AF_UNIX;
                        const QByteArray name = QFile::encodeName(path);
                        // sun_path is a short fixed array. Refusing a name of equal length as well
                        // keeps one byte for the terminator: with an array of 108 bytes the
                        // longest name accepted is 107.
                        if (size_t(name.size()) >= sizeof(addr.sun_path))
                            return QString();
                        std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
                        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                        // bind() is what creates the socket's entry in the file system. The entry
                        // stays after the descriptor is closed, so the path still names a socket
                        // when the manager looks at it.
                        const bool ok
                            = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
                        ::close(fd);
                        return ok ? path : QString();
                    },
                    "it is a socket, not a file"},
        RefusedCase{"unreadable",
                    [](const QString &folder) {
                        const QString path
                            = qvtest::writeFile(folder + QStringLiteral("/secret.txt"), "x");
                        // With write permission alone the file exists and can be examined, but
                        // even its owner cannot read it.
                        QFile::setPermissions(path, QFileDevice::WriteOwner);
                        return path;
                    },
                    "permission denied", true},
        RefusedCase{
            "gone",
            // The return type is spelled out: a string builder returned from the lambda would
            // still point at its temporary parts when the std::function converts it.
            [](const QString &folder) -> QString { return folder + QStringLiteral("/gone.txt"); },
            "it does not exist"},
        // A file the kernel makes as it is read: its size reads 0, its content does not.
        RefusedCase{"generated",
                    [](const QString &) -> QString { return QStringLiteral("/proc/self/status"); },
                    "its size reads 0 though it has content"},
        // A name whose bytes are not UTF-8 arrives with U+FFFD in their place.
        RefusedCase{"not_utf8",
                    [](const QString &folder) {
                        // The byte e9 starts a longer sequence in UTF-8, and the dot after it
                        // cannot continue one, so the name is invalid. The dot also ends the hex
                        // escape in the source, as it is not a hex digit.
                        const QByteArray bytes = QFile::encodeName(folder) + "/caf\xe9.txt";
                        // The file is created with the raw bytes through open(), because a QString
                        // cannot carry the stray byte unchanged.
                        const int fd = ::open(bytes.constData(), O_CREAT | O_WRONLY, 0600);
                        if (fd >= 0)
                            ::close(fd);
                        // The conversion puts U+FFFD in place of the bad byte. The path handed to
                        // the manager therefore no longer spells the name of the file just
                        // created.
                        return QString::fromUtf8(bytes);
                    },
                    "not valid UTF-8"}),
    [](const ::testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });

TEST_F(DispatcherTest, NewerRoadItemsReachTheListTheManagerAndTheirOutcomes)
{
    const QString own = ownFile(QStringLiteral("segment.mp4"));
    // Upload type 56 makes the item a recording, which isRecording() confirms below. Action 9
    // again contains bit 8, so the item carries one message to delete its file.
    manager->fileMultipleReceived(
        {{"files", QStringList{own}}, {"uploadtype", 56}, {"uploadaction", 9}});
    ASSERT_TRUE(qvtest::waitUntil([&] { return mainList->calls.contains("addMultipleUpload"); }));
    // The probe hears the message on its own delivery thread, maybe after the list did.
    ASSERT_TRUE(qvtest::waitUntil([&] { return added->count("MSG_ADD_UPLOAD_ITEM") == 1; }));
    // Read as ListItemPtr directly. lastAdded() looks for the older type and would return null for
    // this item.
    const auto item = added->all().last()->data().value<ListItemPtr>();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->uploadType(), 56);
    EXPECT_TRUE(item->isRecording());
    EXPECT_EQ(item->state(), 16);
    EXPECT_EQ(item->name(), "segment");
    EXPECT_EQ(item->fileExt().value_or(QString()), "mp4");
    ASSERT_EQ(item->postUploadMsgs().size(), 1);
    EXPECT_EQ(item->postUploadMsgs()[0]->data().toString(), own);

    // A failed newer-road item (the manager marks it failed before it says so) is reported
    // cancelled and its row marked failed; its file is kept for a replay.
    item->setCode(QStringLiteral("N1"));
    // The flag travels with the item and has to be set before the message is posted. In the table
    // test an older-road item with the same message gives "cancelUpload C20", while this one must
    // give "failUpload N1".
    item->setDidUploadFail(true);
    post(QStringLiteral("MSG_FAILED_UPLOAD_ITEM"), QVariant::fromValue(item));
    ASSERT_TRUE(qvtest::waitUntil([&] { return mainList->calls.contains("failUpload N1"); }));
    // The row and the socket hear of the outcome on their own ways: either may be first.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        // value(0) gives an invalid variant for an empty argument list, so an event without
        // arguments makes the condition false instead of failing the access.
        std::lock_guard lock(socket->mutex);
        return !socket->events.isEmpty()
            && socket->events.last().second.value(0).toMap().value("code").toString() == "N1";
    }));
    {
        std::lock_guard lock(socket->mutex);
        EXPECT_EQ(socket->events.last().second.first().toMap().value("state").toString(),
                  "cancelled");
    }
    // Both halves matter: the file is still on disk, and the message that would delete it is still
    // attached to the item, ready for the time a later attempt succeeds.
    EXPECT_TRUE(QFile::exists(own));
    EXPECT_EQ(item->postUploadMsgs().size(), 1);

    // A replacing upload drops the replaced row, as on the older road.
    manager->fileMultipleReceived({{"files", QStringList{own}}, {"replaceitemcode", "OLDN"}});
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return mainList->calls.contains("removeReplaceWithCode OLDN"); }));

    // Until the library window is wired in, the stand-in list hands the item to the newer
    // manager as on its way.
    auto newer = UploadManager::create();
    UploadManager::setSharedForTesting(newer);
    // Taken offline before the item is handed over, so that its state can be checked without an
    // upload going on.
    newer->setIsConnected(false);
    auto next = NewerRoad::makeListItem({{"files", QStringList{own}}}).value<ListItemPtr>();
    ASSERT_TRUE(next);
    makeStandInMainList()->addMultipleUpload(QVariant::fromValue(next));
    // The manager takes the item in asynchronously, so its work has to be finished before the list
    // and the state are read.
    newer->waitForIdle();
    const auto listed = newer->listItems();
    // The search compares pointers, so the manager must hold the very item that was handed over
    // and not one built from the same fields.
    EXPECT_NE(std::find(listed.begin(), listed.end(), next), listed.end());
    EXPECT_EQ(next->state(), 2);
    // The shared manager is global to the process. It is put back so that no later test works with
    // this one.
    UploadManager::setSharedForTesting(nullptr);
}

TEST_F(DispatcherTest, OutcomesReportToTheSocketAndKeepFailedFiles)
{
    const QString own = ownFile(QStringLiteral("failed.png"));
    auto failed = QVListItem::create();
    failed->setCode(QStringLiteral("F1"));
    failed->setParent(QStringLiteral("0"));
    // The role decides what is reported as the parent: with "team_uploads" the event must say
    // "team" although the item's own parent is "0".
    failed->setUploadRole(QStringLiteral("team_uploads"));
    failed->setUploadType(4);
    failed->setDidUploadFail(true);
    // This message would delete the file if it were sent. Together with the failed flag above it
    // sets up the case where the file must be kept.
    failed->addPostUploadMsg(makeMessage(QStringLiteral("MSG_DELETE_TEMP_FILE"), own));
    QString alerted;
    // The alert is a hook of the components; the default is a modal box.
    post(QStringLiteral("MSG_DELETE_UPLOAD_ITEM"), QVariant::fromValue(failed));
    ASSERT_TRUE(qvtest::waitUntil([&] { return mainList->calls.contains("cancelUpload F1"); }));
    ASSERT_TRUE(qvtest::waitUntil([&] {
        std::lock_guard lock(socket->mutex);
        return !socket->events.isEmpty()
            && socket->events.last().second.value(0).toMap().value("code").toString() == "F1";
    }));
    {
        std::lock_guard lock(socket->mutex);
        const auto event = socket->events.last();
        EXPECT_EQ(event.first, "items_updated");
        const QVariantMap body = event.second.first().toMap();
        EXPECT_EQ(body.value("parent").toString(), "team");
        // MSG_DELETE_UPLOAD_ITEM is reported as "deleted", whereas the failure message in the
        // newer-road test is reported as "cancelled".
        EXPECT_EQ(body.value("state").toString(), "deleted");
    }
    // Gives a deletion sent by mistake time to run. Checked at once, the file would still be there
    // either way.
    qvtest::spin(200);
    EXPECT_TRUE(QFile::exists(own)); // kept for a replay
    EXPECT_EQ(failed->postUploadMsgs().size(), 1);
    Q_UNUSED(alerted);
}

TEST_F(DispatcherTest, AnUploadGivesOneNoticeItsLinksOrItsCompletions)
{
    // Makes single-file items that differ only in code and action: 1 copies the link, 2 opens the
    // share page. The code is also the end of the share URL.
    const auto upload = [](const QString &code, qint64 action) {
        auto i = QVListItem::create();
        i->setCode(code);
        i->setType(1);
        i->setUploadType(1);
        i->setUploadAction(action);
        i->setShareURL(QStringLiteral("https://site.test/v/") + code);
        i->setName(QStringLiteral("holiday"));
        i->setFileExt(QStringLiteral("png"));
        return i;
    };
    // Gives an empty string when no panel is showing, so it can be polled from the start.
    const auto title
        = [] { return qv::ToastPanel::current() ? qv::ToastPanel::current()->title() : QString(); };
    // The link is copied when the service has the item: that notice tells of the upload, and its
    // completion adds no second one.
    auto copied = upload(QStringLiteral("ONE"), 1);
    post(QStringLiteral("MSG_LIST_ITEM_READY_FOR_UPLOAD"), QVariant::fromValue(copied));
    ASSERT_TRUE(qvtest::waitUntil([&] { return title() == "'holiday.png' copied"; }));
    post(QStringLiteral("MSG_UPLOAD_COMPLETED"), QVariant::fromValue(copied));
    ASSERT_TRUE(qvtest::waitUntil([&] { return mainList->calls.count("uploaded") == 1; }));
    // A second notice would replace the current panel, so after this wait the title must still be
    // the one from the copied link.
    qvtest::spin(300);
    EXPECT_EQ(title(), "'holiday.png' copied");
    // Opening the share page gives no notice of its own: the completion's is the one.
    auto opened = upload(QStringLiteral("TWO"), 2);
    post(QStringLiteral("MSG_LIST_ITEM_READY_FOR_UPLOAD"), QVariant::fromValue(opened));
    post(QStringLiteral("MSG_UPLOAD_COMPLETED"), QVariant::fromValue(opened));
    EXPECT_TRUE(qvtest::waitUntil([&] { return title() == "Upload complete"; }));
    EXPECT_EQ(qv::ToastPanel::current()->body(), "Your file has uploaded successfully");
    // A screen recording is named as the library lists it: without the recorded file's ".mp4".
    auto recording = upload(QStringLiteral("THREE"), 1);
    // Type 56 is what changes the wording. The extension is set to "mp4" as for any other file,
    // yet must not appear in the title.
    recording->setUploadType(56);
    recording->setName(QStringLiteral("Screen Recording 05.12.44"));
    recording->setFileExt(QStringLiteral("mp4"));
    post(QStringLiteral("MSG_LIST_ITEM_READY_FOR_UPLOAD"), QVariant::fromValue(recording));
    EXPECT_TRUE(qvtest::waitUntil([&] { return title() == "'Screen Recording 05.12.44' copied"; }))
        << title().toStdString();
    // A small file can complete before its item is announced on this thread: the late
    // announcement copies nothing again and shows no second notice.
    auto early = upload(QStringLiteral("FOUR"), 1);
    early->setName(QStringLiteral("early"));
    // The completion is posted first here, so it has to copy the link and give the notice itself,
    // since no announcement has done so.
    post(QStringLiteral("MSG_UPLOAD_COMPLETED"), QVariant::fromValue(early));
    ASSERT_TRUE(qvtest::waitUntil([&] { return title() == "'early.png' copied"; }));
    // The title alone could not reveal a second notice, as both would read the same. The pointer
    // becomes null when the panel is destroyed, so a replacement is noticed in either case.
    const QPointer<qv::ToastPanel> once = qv::ToastPanel::current();
    post(QStringLiteral("MSG_LIST_ITEM_READY_FOR_UPLOAD"), QVariant::fromValue(early));
    qvtest::spin(300);
    EXPECT_TRUE(once && qv::ToastPanel::current() == once) << "a second notice for one upload";
}

// An upload whose link was copied and which then failed (a link that leads nowhere now), taken up
// again and completed, copies its link again with its notice: on either road, whichever message
// tells of the failure.
TEST_F(DispatcherTest, AnUploadThatFailedAfterItsLinkAndCompletesLaterCopiesItAgain)
{
    // One road's item with its failure message, the notice expected and the list call that shows
    // the failure was handled. The item is kept as a QVariant so that one loop serves both types.
    struct Case
    {
        QString failure;
        QVariant item;
        QString name;
        QString listCall;
    };
    auto older = QVListItem::create();
    older->setCode(QStringLiteral("OLD1"));
    older->setType(1);
    older->setUploadType(1);
    older->setUploadAction(1);
    older->setShareURL(QStringLiteral("https://site.test/v/OLD1"));
    older->setName(QStringLiteral("a"));
    older->setFileExt(QStringLiteral("bin"));
    auto newer = ListItem::create();
    newer->setCode(QStringLiteral("NEW1"));
    newer->setType(1);
    newer->setUploadType(56);
    newer->setUploadAction(1);
    newer->setShareURL(QStringLiteral("https://site.test/v/NEW1"));
    newer->setName(QStringLiteral("Screen Recording"));
    const QList<Case> cases{{QStringLiteral("MSG_DELETE_UPLOAD_ITEM"), QVariant::fromValue(older),
                             QStringLiteral("'a.bin' copied"), QStringLiteral("cancelUpload OLD1")},
                            {QStringLiteral("MSG_FAILED_UPLOAD_ITEM"), QVariant::fromValue(newer),
                             QStringLiteral("'Screen Recording' copied"),
                             QStringLiteral("failUpload NEW1")}};
    const auto title
        = [] { return qv::ToastPanel::current() ? qv::ToastPanel::current()->title() : QString(); };
    // The variant holds one of the two pointer types, and asking for the other gives null, so just
    // one of the branches runs.
    const auto setFailed = [](const QVariant &item, bool failed) {
        if (const auto i = item.value<QVListItemPtr>())
            i->setDidUploadFail(failed);
        if (const auto i = item.value<ListItemPtr>())
            i->setDidUploadFail(failed);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failure.toStdString());
        // Takes the code after the space in the list call: "cancelUpload OLD1" gives "OLD1", which
        // completes that item's share link.
        const QString link = QStringLiteral("https://site.test/v/") + c.listCall.section(' ', 1);
        // Starts each round with an empty clipboard, so text left from before cannot satisfy the
        // check.
        QGuiApplication::clipboard()->clear();
        post(QStringLiteral("MSG_LIST_ITEM_READY_FOR_UPLOAD"), c.item);
        ASSERT_TRUE(qvtest::waitUntil(
            [&] { return QGuiApplication::clipboard()->text() == link && title() == c.name; }));
        // The second notice has the same title as the first, so the panel itself is remembered to
        // tell a new notice from the old one.
        const QPointer<qv::ToastPanel> first = qv::ToastPanel::current();
        // The flag goes on before the failure is posted and comes off before the completion, the
        // same order in which a failed and repeated upload would change it.
        setFailed(c.item, true);
        post(c.failure, c.item);
        ASSERT_TRUE(qvtest::waitUntil([&] { return mainList->calls.contains(c.listCall); }));
        // The user has copied something else meanwhile; a retry completes the same item.
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        setFailed(c.item, false);
        post(QStringLiteral("MSG_UPLOAD_COMPLETED"), c.item);
        EXPECT_TRUE(qvtest::waitUntil([&] { return QGuiApplication::clipboard()->text() == link; }))
            << QGuiApplication::clipboard()->text().toStdString();
        EXPECT_TRUE(qvtest::waitUntil([&] {
            return qv::ToastPanel::current() && qv::ToastPanel::current() != first
                && title() == c.name;
        })) << title().toStdString();
    }
}

TEST_F(DispatcherTest, CopyLinkFallsBackToTheShareLinkAndNoticesFollowSettings)
{
    // The item has a share link and nothing else to copy, so that link is what must reach the
    // clipboard.
    auto i = QVListItem::create();
    i->setShareURL(QStringLiteral("https://site.test/v/S"));
    i->setName(QStringLiteral("a-very-long-file-name-that-goes-on-and-on-and-on"));
    i->setFileExt(QStringLiteral("png"));
    manager->copyLink(QVariant::fromValue(i), true);
    ASSERT_TRUE(qvtest::waitUntil(
        [] { return QGuiApplication::clipboard()->text() == "https://site.test/v/S"; }));
    ASSERT_TRUE(qvtest::waitUntil([] { return qv::ToastPanel::current() != nullptr; }));
    const QString title = qv::ToastPanel::current()->title();
    EXPECT_TRUE(title.startsWith("'a-very-long-file-")) << title.toStdString();
    EXPECT_TRUE(title.endsWith(".png' copied")) << title.toStdString();
    // The file name with its extension has 48 + 4 = 52 characters and is shortened to 35, keeping
    // its beginning and ".png". Two quotes, one space and the 6 letters of "copied" bring the
    // title to 44.
    EXPECT_EQ(title.size(), 35 + 2 + 1 + 6);

    qv::UserDefaults::standard().setBool(QStringLiteral("LinkCopiedNotification"), false);
    // Cleared so that the next copy of the same link can be seen. The old text would otherwise
    // satisfy the check without any copy.
    QGuiApplication::clipboard()->clear();
    // The first panel has to close by itself before the silent case starts, otherwise it would be
    // taken for a new notice.
    qvtest::spin(2600); // the first panel goes away
    ASSERT_TRUE(qvtest::waitUntil([] { return qv::ToastPanel::current() == nullptr; }));
    manager->copyLink(QVariant::fromValue(i), false);
    ASSERT_TRUE(qvtest::waitUntil(
        [] { return QGuiApplication::clipboard()->text() == "https://site.test/v/S"; }));
    qvtest::spin(200);
    // The setting silences the notice only. The link was still copied, as the wait above has
    // shown.
    EXPECT_EQ(qv::ToastPanel::current(), nullptr);

    // An item the service has not answered for yet has no link: nothing is copied or said.
    qv::UserDefaults::standard().setBool(QStringLiteral("LinkCopiedNotification"), true);
    auto pending = QVListItem::create();
    pending->setName(QStringLiteral("pending"));
    manager->copyLink(QVariant::fromValue(pending), false);
    qvtest::spin(300);
    // The clipboard must keep the earlier link. An item without a link may neither empty it nor
    // overwrite it.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://site.test/v/S"));
    EXPECT_EQ(qv::ToastPanel::current(), nullptr);
}

} // namespace
