#include "annotation/styling/annotationdatamanager.h"
#include "app/appdelegate.h"
#include "app/dockpolicy.h"
#include "app/qvnotifier.h"
#include "app/stylingwiring.h"
#include "apptest.h"
#include "core/accesstokenstore.h"
#include "core/notificationnames.h"
#include "keyringdaemon.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/notificationcenter.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/sleepwakemonitor.h"
#include "platform/keychain/keychain.h"
#include "platform/keychain/secretservicekeychain.h"
#include "platform/notifications/desktopnotifications.h"
#include "platform/notifications/toastpanel.h"
#include "privatebus.h"
#include "shownnotices.h"
#include "upload/qvlistitem.h"
#include "upload/streaming/pendingrecordingstore.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QEvent>
#include <QStandardPaths>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <vector>

using namespace apptest;

namespace {

// An account whose user-record fetch fails for lack of a network, recording when it was asked.
class OfflineAccount : public AccountPort
{
public:
    std::mutex mutex;
    std::vector<double> fetchTimes;
    void fetch(std::function<void(const UserRecordResult &)> completion) override
    {
        {
            std::lock_guard lock(mutex);
            fetchTimes.push_back(qv::DispatchClock::now());
        }
        UserRecordResult result;
        result.hasError = true;
        result.isNetworkError = true;
        result.errorDescription = QStringLiteral("Could not connect to the server.");
        completion(result);
    }
    int fetches()
    {
        std::lock_guard lock(mutex);
        return int(fetchTimes.size());
    }
    bool isEmailValidated() override { return true; }
    void update() override { }
    void reset() override { }
    QWidget *makeSignInView(std::function<void(const QString &)>) override
    {
        return new QLabel(QStringLiteral("sign in"));
    }
    void signinThirdParty(QWidget *, const QVariantMap &) override { }
    bool isBrowserSignInPending() override { return false; }
    void endBrowserSignIn() override { }
};

// An account whose user-record answers wait until the test gives them, oldest first.
class HeldAnswerAccount : public OfflineAccount
{
public:
    void fetch(std::function<void(const UserRecordResult &)> completion) override
    {
        std::lock_guard lock(mutex);
        waiting.push_back(std::move(completion));
    }
    // Answers the oldest question waiting: the user is signed in.
    bool answerSignedIn()
    {
        std::function<void(const UserRecordResult &)> next;
        {
            std::lock_guard lock(mutex);
            if (waiting.empty())
                return false;
            next = std::move(waiting.front());
            waiting.erase(waiting.begin());
        }
        UserRecordResult result;
        result.ok = true;
        result.email = QStringLiteral("user@example.test");
        result.isEmailValidated = true;
        next(result);
        return true;
    }

private:
    std::vector<std::function<void(const UserRecordResult &)>> waiting;
};

TEST_F(AppTest, ColdStartWithoutTokenShowsTheSignInViewAndMakesNoNetworkCall)
{
    DataHelper::setAccessToken(std::nullopt);
    manager = QVUIManager::create(components());
    EXPECT_EQ(manager->mainWindowData().kind, "auth");
    QWidget *shown = statusItem->provider(false);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->objectName(), "qvSignInStandIn");
    qvtest::spin(300);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(socket->calls.contains("connect"));
    EXPECT_FALSE(AppStateManager::shared().currentState().hasComponentOfClass<LoggedInState>());
}

TEST_F(AppTest, WithATokenTheUserIsFetchedTheSocketConnectsAndListsLoadHalfASecondLater)
{
    qv::DispatchClock::useManualClock();
    signIn({{QStringLiteral("email"), QStringLiteral("user@example.test")}});
    manager = QVUIManager::create(components());
    ASSERT_TRUE(qvtest::waitUntil([&] { return socket->calls.contains("connect"); }));
    // The state and the main window follow the socket's start on the same thread.
    ASSERT_TRUE(qvtest::waitUntil([&] { return manager->mainWindowData().kind == "main"; }));
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/v3/user/details")), 1);
    EXPECT_TRUE(AppStateManager::shared().currentState().hasComponentOfClass<LoggedInState>());
    EXPECT_TRUE(mainList->calls.contains("setShouldSync"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return statusItem->calls.contains("state 4"); }));
    qvtest::spin(100);
    EXPECT_FALSE(mainList->calls.contains("loadLists"));
    qv::DispatchClock::advance(0.5);
    ASSERT_TRUE(qvtest::waitUntil([&] { return mainList->calls.count("loadLists") == 1; }));
    EXPECT_EQ(qv::CrashReporting::scope().userEmail, "user@example.test");
    EXPECT_EQ(qv::CrashReporting::scope().distribution, "Enterprise");
    qv::DispatchClock::useRealClock();
}

TEST_F(AppTest, AnUnverifiedAddressHidesTheListAndAsksForVerification)
{
    auto probe = std::make_shared<BusProbe>(
        QStringList{QStringLiteral("MSG_SHOW_WINDOW"), QStringLiteral("MSG_SHOW_EMAILVERIFY")});
    QVMessageManager::sharedManager().addMessageListener(probe);
    signIn({{QStringLiteral("email"), QStringLiteral("new@example.test")},
            {QStringLiteral("require_validaiton"), true}});
    manager = QVUIManager::create(components());
    // The two messages travel separately; either may arrive first.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return probe->count("MSG_SHOW_EMAILVERIFY") == 1 && probe->count("MSG_SHOW_WINDOW") == 1;
    }));
    EXPECT_EQ(probe->named(QStringLiteral("MSG_SHOW_WINDOW")).first()->data(), QVariant(false));
    EXPECT_FALSE(statusItem->calls.contains("state 4"));
}

TEST_F(AppTest, ARejectedTokenSignsOutAndShowsTheSignInView)
{
    DataHelper::setAccessToken(QStringLiteral("unknown-token"));
    manager = QVUIManager::create(components());
    ASSERT_TRUE(logContains(QStringLiteral("Initial Flow, performing logout non network Error")));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !DataHelper::isLoggedIn(); }));
    ASSERT_TRUE(qvtest::waitUntil([&] { return manager->mainWindowData().kind == "auth"; }));
    EXPECT_TRUE(socket->calls.contains("disconnect"));
}

TEST_F(AppTest, NetworkFailuresRetryAfterDoublingDelaysUpToSixteenSeconds)
{
    qv::DispatchClock::useManualClock();
    signIn();
    auto account = std::make_shared<OfflineAccount>();
    auto c = components();
    c.account = account;
    manager = QVUIManager::create(c);
    ASSERT_EQ(account->fetches(), 1);
    const double delays[] = {1, 2, 4, 8, 16, 16};
    for (int i = 0; i < 6; ++i) {
        // The retry is timed from the failed fetch, so wait until it is on the clock and step
        // to just before it. A fired timer's work runs on a queue while the step it fired in
        // goes on, so the fetch may read the clock before or after the step's end: step from
        // the retry's own deadline, not from the fetch's time plus the delay, which can fall a
        // rounding short of it and never fire it.
        ASSERT_TRUE(qvtest::waitUntil([] { return qv::DispatchClock::pendingCount() >= 1; }));
        double last = 0;
        {
            std::lock_guard lock(account->mutex);
            last = account->fetchTimes.back();
        }
        const double due = qv::DispatchClock::nextDeadline();
        EXPECT_NEAR(due - last, delays[i], 0.11) << "retry " << i;
        qv::DispatchClock::advance(due - 0.05 - qv::DispatchClock::now());
        qvtest::spin(30);
        EXPECT_EQ(account->fetches(), i + 1) << "retry " << i << " came early";
        qv::DispatchClock::advance(0.1);
        ASSERT_TRUE(qvtest::waitUntil([&] { return account->fetches() == i + 2; }));
    }
    {
        std::lock_guard lock(account->mutex);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(account->fetchTimes[i + 1] - account->fetchTimes[i], delays[i], 0.11);
    }
    qv::DispatchClock::useRealClock();
    EXPECT_TRUE(
        logContains(QStringLiteral("Initial Flow Error: Could not connect to the server.")));
}

TEST_F(AppTest, AnotherConnectionReplacesThePendingRetryInsteadOfAddingOne)
{
    qv::DispatchClock::useManualClock();
    signIn();
    auto account = std::make_shared<OfflineAccount>();
    auto c = components();
    c.account = account;
    manager = QVUIManager::create(c);
    AppStateManager::shared().updateComponent(std::make_shared<ConnectedState>(), true);
    ASSERT_EQ(account->fetches(), 2);
    qv::DispatchClock::advance(1.0);
    ASSERT_TRUE(qvtest::waitUntil([&] { return account->fetches() == 3; }));
    qvtest::spin(100);
    EXPECT_EQ(account->fetches(), 3); // one retry chain, not two
    qv::DispatchClock::useRealClock();
}

// A user record asked for before a sign-out and answered after it (a second connection at the
// start asks again) signs nobody in: a file handed over then is refused with a word.
TEST_F(AppTest, AUserRecordAnsweredAfterASignOutSignsNobodyIn)
{
    qv::DesktopNotifications::shared().setBusAddressForTesting(
        QStringLiteral("unix:path=/nonexistent"));
    signIn();
    auto account = std::make_shared<HeldAnswerAccount>();
    auto c = components();
    c.account = account;
    manager = QVUIManager::create(c);
    AppStateManager::shared().updateComponent(std::make_shared<ConnectedState>(), true);
    ASSERT_TRUE(account->answerSignedIn());
    ASSERT_TRUE(AppStateManager::shared().currentState().hasComponentOfClass<LoggedInState>());

    manager->performLogOut();
    socket->calls.clear();
    ASSERT_TRUE(account->answerSignedIn()); // the second question's answer, come late
    EXPECT_FALSE(AppStateManager::shared().currentState().hasComponentOfClass<LoggedInState>());
    EXPECT_FALSE(socket->calls.contains("connect"));

    auto added = std::make_shared<BusProbe>(QStringList{QStringLiteral("MSG_ADD_UPLOAD_ITEM")});
    QVMessageManager::sharedManager().addMessageListener(added);
    const QString file
        = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/late/report.pdf"), "report");
    manager->fileReceived({{QStringLiteral("files"), QStringList{file}}});
    ASSERT_TRUE(qvtest::waitUntil([] {
        return qv::ToastPanel::current()
            && qv::ToastPanel::current()->title() == QStringLiteral("Not signed in");
    }));
    EXPECT_EQ(added->count("MSG_ADD_UPLOAD_ITEM"), 0);
    QVMessageManager::sharedManager().removeMessageListener(
        added, {QStringLiteral("MSG_ADD_UPLOAD_ITEM")});
}

TEST_F(AppTest, SleepDisconnectsAndWakeReconnectsHalfASecondLater)
{
    qv::DispatchClock::useManualClock();
    manager = QVUIManager::create(components());
    socket->calls.clear();
    qv::NotificationCenter::defaultCenter().post(qv::kWillSleepNotification);
    EXPECT_EQ(socket->calls.all(), QStringList{"disconnect"});
    qv::NotificationCenter::defaultCenter().post(qv::kDidWakeNotification);
    qv::DispatchClock::advance(0.4);
    qvtest::spin(50);
    EXPECT_FALSE(socket->calls.contains("connect"));
    qv::DispatchClock::advance(0.1);
    ASSERT_TRUE(qvtest::waitUntil([&] { return socket->calls.contains("connect"); }));
    qv::DispatchClock::useRealClock();
}

TEST_F(AppTest, RealtimeNotificationsFollowTheTeamSettings)
{
    qv::DesktopNotifications::shared().setBusAddressForTesting(
        QStringLiteral("unix:path=/nonexistent"));
    manager = QVUIManager::create(components());
    auto &defaults = qv::UserDefaults::standard();
    defaults.setBool(QStringLiteral("TeamCommentNotification"), false);
    defaults.setBool(QStringLiteral("TeamUploadNotification"), true);
    ASSERT_TRUE(socket->notification);
    socket->notification({{"message", "m"}, {"title", "Comment"}, {"category", "team_comment"}});
    socket->notification({{"message", "m"}}); // no title
    qvtest::spin(200);
    EXPECT_EQ(qv::ToastPanel::current(), nullptr);
    socket->notification({{"message", "m"}, {"title", "Upload"}, {"category", "team_upload"}});
    ASSERT_TRUE(qvtest::waitUntil([] { return qv::ToastPanel::current() != nullptr; }));
    EXPECT_EQ(qv::ToastPanel::current()->title(), "Upload");

    socket->itemsUpdated({QVariantMap{{"code", "A"}}});
    socket->previewUpdate({{"item", QVariantMap{{"code", "B"}}}});
    socket->previewUpdate({{"item", "not a dictionary"}});
    ASSERT_TRUE(qvtest::waitUntil([&] { return mainList->calls.count("update") == 2; }));
}

TEST_F(AppTest, LaunchAtLoginIsAskedAndNothingIsSwitchedOnWithoutAYes)
{
    auto &defaults = qv::UserDefaults::standard();
    std::atomic<int> asked{0};
    std::pair<bool, bool> answer{true, false};
    auto c = components();
    c.hooks.askLaunchAtLogin = [&](const std::function<void(bool, bool)> &answered) {
        ++asked;
        answered(answer.first, answer.second);
    };
    // A first start: the defaults it writes leave the choice open, and the user is asked.
    defaults.removeObject(QStringLiteral("launchatlogin"));
    defaults.removeObject(QStringLiteral("supressdialog"));
    defaults.removeObject(QStringLiteral("appinitialized"));
    DataHelper::setIsFirstLaunch(true);
    manager = QVUIManager::create(c);
    manager->initApp();
    ASSERT_TRUE(qvtest::waitUntil([&] { return asked == 1; }));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return defaults.hasStoredValue(QStringLiteral("launchatlogin")); }));
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("launchatlogin")));

    // A stored answer is kept, a "no" included, and not asked again.
    DataHelper::setIsFirstLaunch(false);
    defaults.setBool(QStringLiteral("launchatlogin"), false);
    manager->initApp();
    qvtest::spin(300);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("launchatlogin")));

    // A later start that finds no answer asks too; "No, thanks" stores off.
    answer = {false, false};
    defaults.removeObject(QStringLiteral("launchatlogin"));
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("launchatlogin"))) << "off until asked";
    manager->initApp();
    ASSERT_TRUE(qvtest::waitUntil([&] { return asked == 2; }));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return defaults.hasStoredValue(QStringLiteral("launchatlogin")); }));
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("launchatlogin")));
}

TEST_F(AppTest, OnboardingPopUpNeverReachesTheBus)
{
    auto probe = std::make_shared<BusProbe>(
        QStringList{QStringLiteral("MSG_ONBOARD_HOTKEY_POPUP"), QStringLiteral("MSG_SYNC_CACHE")});
    QVMessageManager::sharedManager().addMessageListener(probe);
    QStringList windows;
    auto c = components();
    c.hooks.openWindow = [&](const QString &name) { windows.append(name); };
    manager = QVUIManager::create(c);
    manager->handleMessage(makeMessage(QStringLiteral("MSG_ONBOARD_HOTKEY_POPUP"), "app.id"));
    manager->handleMessage(makeMessage(QStringLiteral("MSG_SYNC_CACHE")));
    ASSERT_TRUE(qvtest::waitUntil([&] { return probe->count("MSG_SYNC_CACHE") == 1; }));
    ASSERT_TRUE(qvtest::waitUntil([&] { return windows.size() == 1; }));
    EXPECT_EQ(probe->count("MSG_ONBOARD_HOTKEY_POPUP"), 0);
}

// ---- The application delegate ------------------------------------------------------------------

class DelegateTest : public AppTest
{
protected:
    std::unique_ptr<AppDelegate> makeDelegate()
    {
        AppDelegate::Options options;
        options.components = components();
        options.exit = [this] { ++exits; };
        options.relaunch = [this](const QString &, const QStringList &) {
            ++relaunches;
            return true;
        };
        return std::make_unique<AppDelegate>(options);
    }
    int exits = 0;
    int relaunches = 0;
};

TEST_F(DelegateTest, LaunchWipesOldSettingsOnceAndAnnouncesTheStart)
{
    auto &defaults = qv::UserDefaults::standard();
    defaults.setString(QStringLiteral("leftover"), QStringLiteral("x"));
    DataHelper::setAccessToken(QStringLiteral("old-token"));
    auto probe = std::make_shared<BusProbe>(QStringList{QStringLiteral("MSG_INIT_APP")});
    QVMessageManager::sharedManager().addMessageListener(probe);
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    EXPECT_FALSE(defaults.hasStoredValue(QStringLiteral("leftover")));
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("defaultscleaned")));
    EXPECT_TRUE(defaults.dateForKey(QStringLiteral("launchdate")).isValid());
    ASSERT_TRUE(qvtest::waitUntil([&] { return probe->count("MSG_INIT_APP") == 1; }));
    EXPECT_TRUE(logContains(QStringLiteral("Application Started: Quorvella/")));
    EXPECT_FALSE(qv::CrashReporting::isStarted()); // no DSN configured: nothing starts
}

// A settings file damaged on disk never signs the user out and is never taken as a first launch.
struct DamagedCase
{
    const char *name;
    QByteArray text;
    bool keepsAppearance; // the readable "appearance" survives
};

void PrintTo(const DamagedCase &c, std::ostream *os)
{
    *os << c.name;
}

class DamagedSettingsTest : public DelegateTest, public ::testing::WithParamInterface<DamagedCase>
{
};

TEST_P(DamagedSettingsTest, LaunchKeepsTheTokenAndTheReadableSettingsAndSaysSo)
{
    // Written before anything reads the settings, as a user's machine would leave them.
    const QString path = qv::Paths::configDirectory() + QStringLiteral("/settings.json");
    qvtest::writeFile(path, GetParam().text);
    qv::DesktopNotifications::shared().setBusAddressForTesting(
        QStringLiteral("unix:path=/nonexistent"));
    auto &defaults = qv::UserDefaults::standard();
    ASSERT_TRUE(defaults.loadDamage().damaged);
    // A token the service knows: one it refused would sign the user out for that reason.
    server.addToken(QStringLiteral("kept-token"));
    DataHelper::setAccessToken(QStringLiteral("kept-token"));

    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();

    // The stored token is untouched: read again from the keyring, not from memory.
    DataHelper::setAccessTokenSecureStorage(nullptr);
    EXPECT_EQ(tokenOffTheGuiThread(), QStringLiteral("kept-token"));
    if (GetParam().keepsAppearance) {
        EXPECT_EQ(defaults.stringForKey(QStringLiteral("appearance")), QStringLiteral("Dark Mode"));
    }
    EXPECT_FALSE(DataHelper::isFirstLaunch());
    const QStringList aside
        = QDir(qv::Paths::configDirectory()).entryList({QStringLiteral("settings.json.damaged-*")});
    EXPECT_EQ(aside.size(), 1);
    EXPECT_TRUE(logContains(QStringLiteral("The settings file ") + path));
    ASSERT_TRUE(qvtest::waitUntil([] { return qv::ToastPanel::current() != nullptr; }));
    EXPECT_EQ(qv::ToastPanel::current()->title(), "Settings file damaged");
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedSettingsTest,
    ::testing::Values(
        DamagedCase{"cut_off",
                    R"({"appearance": {"s": "Dark Mode"}, "defaultscleaned": {"b": true}, "fi)",
                    true},
        DamagedCase{"bool_as_text",
                    R"({"appearance": {"s": "Dark Mode"}, "defaultscleaned": {"b": "yes"}})", true},
        DamagedCase{"text_as_number",
                    R"({"appearance": {"s": "Dark Mode"}, "uploadaction": {"s": 12345}})", true},
        DamagedCase{"array_at_top", R"([{"s": "x"}])", false},
        // What a start on a full disk used to leave behind.
        DamagedCase{"empty", QByteArray(), false}),
    [](const ::testing::TestParamInfo<DamagedCase> &info) { return std::string(info.param.name); });

// A file given with the start reaches the upload road once the stored sign-in is confirmed, also
// when the settings file had to be set aside; signed out, it is refused with a word.
TEST_F(DelegateTest, AFileGivenWithTheStartWaitsForTheSignInAndIsNeverDroppedInSilence)
{
    const QString path = qv::Paths::configDirectory() + QStringLiteral("/settings.json");
    qvtest::writeFile(path, R"([{"defaultscleaned": {"b": true}}])");
    qv::DesktopNotifications::shared().setBusAddressForTesting(
        QStringLiteral("unix:path=/nonexistent"));
    auto &defaults = qv::UserDefaults::standard();
    ASSERT_TRUE(defaults.loadDamage().damaged);
    server.addToken(QStringLiteral("kept-token"));
    DataHelper::setAccessToken(QStringLiteral("kept-token"));
    // Read from the keyring, as a start reads it.
    DataHelper::setAccessTokenSecureStorage(nullptr);
    auto added = std::make_shared<BusProbe>(QStringList{QStringLiteral("MSG_ADD_UPLOAD_ITEM")});
    QVMessageManager::sharedManager().addMessageListener(added);
    const QString file
        = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/start/report.pdf"), "report");

    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    delegate->handleArguments({file});
    // This start is signed in, and the file goes on.
    ASSERT_TRUE(qvtest::waitUntil(
        [] {
            return AppStateManager::shared().currentState().hasComponentOfClass<LoggedInState>();
        },
        20000));
    ASSERT_TRUE(qvtest::waitUntil([&] { return added->count("MSG_ADD_UPLOAD_ITEM") == 1; }, 20000));
    const auto item = added->all().first()->data().value<QVListItemPtr>();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->files().value_or(QStringList()), QStringList{file});

    // Signed out: the file is refused, and the user hears it.
    delegate->uiManager()->performLogOut();
    delegate->handleArguments({file});
    ASSERT_TRUE(qvtest::waitUntil([] {
        return qv::ToastPanel::current()
            && qv::ToastPanel::current()->title() == QStringLiteral("Not signed in");
    }));
    EXPECT_TRUE(qv::ToastPanel::current()->body().contains(QLatin1String("report.pdf")));
    EXPECT_EQ(added->count("MSG_ADD_UPLOAD_ITEM"), 1);
    QVMessageManager::sharedManager().removeMessageListener(
        added, {QStringLiteral("MSG_ADD_UPLOAD_ITEM")});
}

// Records the title of every notice panel shown while it lives.
class NoticeTitles : public QObject
{
public:
    NoticeTitles() { qApp->installEventFilter(this); }
    ~NoticeTitles() override { qApp->removeEventFilter(this); }
    QStringList titles;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            if (auto *panel = qobject_cast<qv::ToastPanel *>(watched))
                titles.append(panel->title());
        return false;
    }
};

// A file that cannot be written (a folder stands where it goes, so the final rename fails as a
// full disk fails the write): the values stay in memory and one notice says so.
TEST_F(DelegateTest, SettingsAndSignInThatCannotBeSavedStayInMemoryAndAreSaidOnce)
{
    qv::DesktopNotifications::shared().setBusAddressForTesting(
        QStringLiteral("unix:path=/nonexistent"));
    auto &defaults = qv::UserDefaults::standard();
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    NoticeTitles notices;

    const QString path = defaults.filePath();
    // A write queued by the start may put the file back between the two steps: until the
    // folder stands.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        QFile::remove(path);
        return QDir().mkpath(path);
    }));
    defaults.setString(QStringLiteral("appearance"), QStringLiteral("Dark Mode"));
    EXPECT_FALSE(defaults.synchronize());
    defaults.setString(QStringLiteral("appearance"), QStringLiteral("Light Mode"));
    EXPECT_FALSE(defaults.synchronize());
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("appearance")), QStringLiteral("Light Mode"));
    EXPECT_TRUE(logContains(QStringLiteral("The settings cannot be saved to ") + path));

    // The keyring's private file, where no Secret Service answers.
    if (qv::Keychain::defaultBackend()->kind() == qv::KeychainBackend::Kind::File) {
        const QString keyring = qv::Keychain::fallbackFilePath();
        ASSERT_TRUE(qvtest::waitUntil([&] {
            QFile::remove(keyring);
            return QDir().mkpath(keyring);
        }));
        DataHelper::setAccessToken(QStringLiteral("new-token"));
        EXPECT_EQ(DataHelper::accessToken(), QStringLiteral("new-token"));
        EXPECT_TRUE(logContains(QStringLiteral("Access token keychain save failed")));
    }

    // Notices are shown in the order they were given: once the marker is up, any second
    // "Settings cannot be saved" would have been shown before it.
    QVNotifier::sharedManager().showMessage(QStringLiteral("marker"), QStringLiteral("marker"));
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return notices.titles.contains(QStringLiteral("marker")); }));
    EXPECT_EQ(notices.titles.count(QStringLiteral("Settings cannot be saved")), 1)
        << notices.titles.join(QStringLiteral(" | ")).toStdString();
}

using Notices = qvtest::ShownNotices;

// The permission bits of a file or folder.
int modeOf(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// What the program keeps is its user's alone, also where an older version left its folders open
// to all: every folder of its own 0700, and the log, the styling store and a take waiting for
// upload 0600.
TEST_F(DelegateTest, TheProgramsFoldersAndFilesAreItsUsersAlone)
{
    const QStringList folders{
        qv::Paths::configDirectory(),
        qv::Paths::cachesRoot() + QStringLiteral("/Quorvella"),
        qv::Paths::applicationSupportRoot() + QStringLiteral("/Quorvella"),
        qv::Paths::applicationSupportRoot() + QStringLiteral("/com.quorvella.Quorvella"),
    };
    for (const QString &folder : folders) {
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    }
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    Logger::flush();
    AnnotationDataManager styling(AnnotationDataManager::defaultStorePath());
    ASSERT_TRUE(styling.isLoaded());
    PendingRecordingStore takes;
    PendingRecordingManifest manifest;
    manifest.id = QStringLiteral("TAKE1");
    manifest.recordingName = QStringLiteral("Take");
    manifest.recordingType = QStringLiteral("screen");
    manifest.createdAt = QDateTime::currentDateTimeUtc();
    const QString take = takes.recordFolder(manifest.id);
    takes.createRecord(take, manifest);

    for (const QString &folder : folders)
        EXPECT_EQ(modeOf(folder), 0700) << folder.toStdString();
    QStringList files{Log::shared().logFilePath(), AnnotationDataManager::defaultStorePath()};
    for (const QString &name : QDir(take).entryList(QDir::Files))
        files.append(take + QLatin1Char('/') + name);
    ASSERT_GE(files.size(), 4); // the take's manifest and journal
    for (const QString &file : std::as_const(files))
        EXPECT_EQ(modeOf(file), 0600) << file.toStdString();
    // SQLite's own files beside the store take its mode.
    for (const char *suffix : {"-wal", "-shm"}) {
        const QString beside = AnnotationDataManager::defaultStorePath() + QLatin1String(suffix);
        if (QFileInfo::exists(beside)) {
            EXPECT_EQ(modeOf(beside), 0600) << beside.toStdString();
        }
    }
}

// A data folder another user made (here "nobody", open to all, a file planted in it) is not used:
// the start moves it aside, makes one of the user's own and says so; what the run keeps goes to
// the new folder.
TEST_F(DelegateTest, AnotherUsersDataFolderIsSetAsideAndSaid)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    qv::DesktopNotifications::shared().setBusAddressForTesting(
        QStringLiteral("unix:path=/nonexistent"));
    const QString folder = qv::Paths::applicationSupportRoot() + QStringLiteral("/Quorvella");
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString planted = qvtest::writeFile(folder + QStringLiteral("/planted"), "planted");
    for (const QString &path : {folder, planted})
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    Notices notices;

    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    const QStringList aside = QDir(QFileInfo(folder).path())
                                  .entryList({QStringLiteral("Quorvella.other-owner-*")},
                                             QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(aside.size(), 1);
    const QString movedTo = QFileInfo(folder).path() + QLatin1Char('/') + aside.first();
    EXPECT_TRUE(QFile::exists(movedTo + QStringLiteral("/planted")));
    const QString said = QStringLiteral("Folder set aside: Another user owned %1, so Quorvella "
                                        "moved it aside to %2 and made a new one of its own")
                             .arg(folder, movedTo);
    ASSERT_TRUE(qvtest::waitUntil([&] { return notices.shown.contains(said); }))
        << notices.shown.join(QStringLiteral(" | ")).toStdString();
    struct stat st
    {
    };
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/planted")));
}

// A keyring file that cannot be read signs the user out, and the start says so once; the damaged
// file is kept as it was.
TEST_F(DelegateTest, ASignInTheKeyringCannotReadIsSaidAtStartAndTheDamagedFileKept)
{
    qputenv("QUORVELLA_KEYCHAIN", "file");
    qv::DesktopNotifications::shared().setBusAddressForTesting(
        QStringLiteral("unix:path=/nonexistent"));
    auto &defaults = qv::UserDefaults::standard();
    defaults.setBool(QStringLiteral("defaultscleaned"), true);
    ASSERT_TRUE(defaults.synchronize());
    const QString keyring = qv::Keychain::fallbackFilePath();
    const QByteArray damaged = R"({"items": [{"service": "com.quorvella.Quorvella", "acc)";
    qvtest::writeFile(keyring, damaged);
    DataHelper::setAccessTokenSecureStorage(nullptr);
    Notices notices;

    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    const QString said
        = QStringLiteral("Signed out: Quorvella could not read your sign-in; please sign in again");
    ASSERT_TRUE(qvtest::waitUntil([&] { return notices.shown.contains(said); }))
        << notices.shown.join(QStringLiteral(" | ")).toStdString();
    EXPECT_FALSE(DataHelper::isLoggedIn());
    EXPECT_TRUE(logContains(QStringLiteral("Access token keychain read failed")));
    const QStringList aside = QDir(QFileInfo(keyring).absolutePath())
                                  .entryList({QFileInfo(keyring).fileName() + ".damaged-*"});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QFileInfo(keyring).absolutePath() + QLatin1Char('/') + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);

    // Said once: the next reads find no sign-in and say nothing more, and a new sign-in is kept.
    DataHelper::setAccessTokenSecureStorage(nullptr);
    EXPECT_EQ(tokenOffTheGuiThread(), std::nullopt);
    DataHelper::setAccessToken(QStringLiteral("new-token"));
    DataHelper::setAccessTokenSecureStorage(nullptr);
    EXPECT_EQ(tokenOffTheGuiThread(), QStringLiteral("new-token"));
    QVNotifier::sharedManager().showMessage(QStringLiteral("marker"), QStringLiteral("marker"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return notices.shown.contains("marker: marker"); }));
    EXPECT_EQ(notices.shown.count(said), 1);
}

namespace {

// A keyring that stayed locked: its unlock prompt was refused.
class LockedKeyring : public qv::KeychainBackend
{
public:
    Kind kind() const override { return Kind::SecretService; }
    qv::KeychainMatch copyMatching(const QString &, const QString &) override
    {
        return {qv::KeychainStatus::InteractionNotAllowed, {}};
    }
    int update(const QString &, const QString &, const QByteArray &) override
    {
        return qv::KeychainStatus::InteractionNotAllowed;
    }
    int add(const QString &, const QString &, const QByteArray &) override
    {
        return qv::KeychainStatus::InteractionNotAllowed;
    }
    int remove(const QString &, const QString &) override
    {
        return qv::KeychainStatus::InteractionNotAllowed;
    }
};

// A locked keyring whose every call (read, save, removal) waits for its unlock prompt until the
// test answers it (refused); a prompt nobody answers gives up after a while, as the real one
// does.
class PromptingKeyring : public LockedKeyring
{
public:
    qv::KeychainMatch copyMatching(const QString &service, const QString &account) override
    {
        prompt(QStringLiteral("read"));
        return LockedKeyring::copyMatching(service, account);
    }
    int update(const QString &service, const QString &account, const QByteArray &data) override
    {
        prompt(QStringLiteral("save"));
        return LockedKeyring::update(service, account, data);
    }
    int add(const QString &service, const QString &account, const QByteArray &data) override
    {
        prompt(QStringLiteral("save"));
        return LockedKeyring::add(service, account, data);
    }
    int remove(const QString &service, const QString &account) override
    {
        prompt(QStringLiteral("remove"));
        return LockedKeyring::remove(service, account);
    }
    // Refuses the prompt that is open and every later one, until the keyring asks again.
    void refuse()
    {
        {
            std::lock_guard lock(m_mutex);
            m_refused = true;
        }
        m_answered.notify_all();
    }
    void askAgain()
    {
        std::lock_guard lock(m_mutex);
        m_refused = false;
    }
    QStringList asked()
    {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }
    std::atomic<bool> waiting{false};

private:
    void prompt(const QString &operation)
    {
        std::unique_lock lock(m_mutex);
        m_asked.append(operation);
        waiting = true;
        m_answered.wait_for(lock, std::chrono::seconds(30), [this] { return m_refused; });
        waiting = false;
    }
    std::mutex m_mutex;
    std::condition_variable m_answered;
    bool m_refused = false;
    QStringList m_asked;
};

// Whether the GUI thread answers now: a task handed to the main queue and a timer both run.
bool guiThreadAnswers()
{
    bool task = false;
    bool timer = false;
    qv::DispatchQueue::main().async([&task] { task = true; });
    QTimer::singleShot(0, qApp, [&timer] { timer = true; });
    return qvtest::waitUntil([&] { return task && timer; });
}

// An account whose sign-in view hands the test the sign-in it completes.
class SignInAccount : public HeldAnswerAccount
{
public:
    QWidget *makeSignInView(std::function<void(const QString &)> signedIn) override
    {
        this->signedIn = std::move(signedIn);
        return OfflineAccount::makeSignInView({});
    }
    std::function<void(const QString &)> signedIn;
};

void useKeyring(std::shared_ptr<qv::KeychainBackend> backend)
{
    DataHelper::setAccessTokenSecureStorage(std::make_shared<KeychainAccessTokenStore>(
        QString::fromLatin1(KeychainAccessTokenStore::defaultService),
        QString::fromLatin1(KeychainAccessTokenStore::defaultAccount), std::move(backend)));
}

} // namespace

// A keyring that stayed locked (its own unlock prompt refused): the start says once why the user
// is signed out.
TEST_F(DelegateTest, AKeyringThatStayedLockedIsSaidAtStartWithItsReason)
{
    qv::DesktopNotifications::shared().setBusAddressForTesting(
        QStringLiteral("unix:path=/nonexistent"));
    auto &defaults = qv::UserDefaults::standard();
    defaults.setBool(QStringLiteral("defaultscleaned"), true);
    ASSERT_TRUE(defaults.synchronize());
    useKeyring(std::make_shared<LockedKeyring>());
    Notices notices;

    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    const QString said = QStringLiteral("Signed out: Your keyring stayed locked, so Quorvella "
                                        "could not read your sign-in; please sign in again");
    ASSERT_TRUE(qvtest::waitUntil([&] { return notices.shown.contains(said); }))
        << notices.shown.join(QStringLiteral(" | ")).toStdString();
    EXPECT_FALSE(DataHelper::isLoggedIn());
    EXPECT_FALSE(DataHelper::isLoggedIn());
    QVNotifier::sharedManager().showMessage(QStringLiteral("marker"), QStringLiteral("marker"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return notices.shown.contains("marker: marker"); }));
    EXPECT_EQ(notices.shown.count(said), 1);
}

// While the keyring's unlock prompt waits for the user, the program answers: its event loop runs
// and a file handed over waits for the answer. Once the prompt is refused, the start says why the
// user is signed out and the waiting file is refused with a word.
TEST_F(DelegateTest, TheProgramAnswersWhileTheKeyringAsksForItsPassword)
{
    qv::DesktopNotifications::shared().setBusAddressForTesting(
        QStringLiteral("unix:path=/nonexistent"));
    auto &defaults = qv::UserDefaults::standard();
    defaults.setBool(QStringLiteral("defaultscleaned"), true);
    ASSERT_TRUE(defaults.synchronize());
    auto keyring = std::make_shared<PromptingKeyring>();
    useKeyring(keyring);
    Notices notices;

    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(qvtest::waitUntil([&] { return keyring->waiting.load(); }));
    bool answered = false;
    qv::DispatchQueue::main().async([&answered] { answered = true; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return answered; }));
    EXPECT_TRUE(keyring->waiting);
    const QString file
        = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/handed/report.pdf"), "report");
    QVUIManager::sharedManager()->fileReceived({{QStringLiteral("files"), QStringList{file}}});
    EXPECT_TRUE(logContains(QStringLiteral("Upload waits for the sign-in: ")));

    keyring->refuse();
    const QString said = QStringLiteral("Signed out: Your keyring stayed locked, so Quorvella "
                                        "could not read your sign-in; please sign in again");
    const QString refused = QStringLiteral("Not signed in: 'report.pdf' was not uploaded. Sign "
                                           "in to Quorvella and try again.");
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return notices.shown.contains(said) && notices.shown.contains(refused);
    })) << notices.shown.join(QStringLiteral(" | ")).toStdString();
    EXPECT_FALSE(DataHelper::isLoggedIn());
}

// The first start's one-time wipe asks a locked keyring to remove the stored sign-in: the start
// goes on while the keyring's prompt is open, the sign-in panel is there, and the keyring is
// never read for a sign-in the wipe has just removed.
TEST_F(DelegateTest, TheFirstStartAnswersWhileTheWipeWaitsForTheKeyring)
{
    qv::DesktopNotifications::shared().setBusAddressForTesting(
        QStringLiteral("unix:path=/nonexistent"));
    ASSERT_FALSE(qv::UserDefaults::standard().boolForKey(QStringLiteral("defaultscleaned")));
    auto keyring = std::make_shared<PromptingKeyring>();
    useKeyring(keyring);

    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(qvtest::waitUntil([&] { return keyring->waiting.load(); }));
    EXPECT_TRUE(guiThreadAnswers());
    EXPECT_FALSE(DataHelper::isLoggedIn());
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return delegate->uiManager()->mainWindowData().kind == QLatin1String("auth"); }));
    EXPECT_TRUE(keyring->waiting);

    keyring->refuse();
    EXPECT_TRUE(
        logContains(QStringLiteral("Access token keychain delete failed (OSStatus -25308)")));
    EXPECT_EQ(tokenOffTheGuiThread(), std::nullopt);
    EXPECT_EQ(keyring->asked(), QStringList{QStringLiteral("remove")});
}

// A sign-in saved to a locked keyring, and a sign-out that removes it again, each wait for the
// keyring's prompt on the keyring's own worker: the program answers meanwhile, the sign-in and
// the sign-out take effect at once, and a keyring that stays locked is said.
TEST_F(DelegateTest, SignInAndSignOutAnswerWhileTheKeyringAsksForItsPassword)
{
    qv::DesktopNotifications::shared().setBusAddressForTesting(
        QStringLiteral("unix:path=/nonexistent"));
    auto &defaults = qv::UserDefaults::standard();
    defaults.setBool(QStringLiteral("defaultscleaned"), true);
    ASSERT_TRUE(defaults.synchronize());
    auto keyring = std::make_shared<PromptingKeyring>();
    useKeyring(keyring);
    keyring->refuse(); // the start's read: the keyring stayed locked
    auto account = std::make_shared<SignInAccount>();
    AppDelegate::Options options;
    options.components = components();
    options.components.account = account;
    options.exit = [] {};
    auto delegate = std::make_unique<AppDelegate>(options);
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return delegate->uiManager()->mainWindowData().kind == QLatin1String("auth"); }));
    ASSERT_NE(delegate->uiManager()->getCurrentUI(false), nullptr);
    ASSERT_TRUE(account->signedIn);

    // Signing in: the keyring asks again before it keeps the token.
    keyring->askAgain();
    account->signedIn(QStringLiteral("new-token"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return keyring->waiting.load(); }));
    EXPECT_TRUE(guiThreadAnswers());
    EXPECT_EQ(DataHelper::accessToken(), QStringLiteral("new-token"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return account->answerSignedIn(); }));
    ASSERT_TRUE(qvtest::waitUntil([] {
        return AppStateManager::shared().currentState().hasComponentOfClass<LoggedInState>();
    }));
    EXPECT_TRUE(keyring->waiting);
    keyring->refuse();
    EXPECT_TRUE(logContains(QStringLiteral("Access token keychain save failed (OSStatus -25308)")));
    EXPECT_TRUE(DataHelper::isLoggedIn());

    // Signing out from the bus, as the user menu does: the removal asks, the program answers
    // and is signed out at once.
    keyring->askAgain();
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_LOG_OUT"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return keyring->waiting.load(); }));
    EXPECT_TRUE(guiThreadAnswers());
    EXPECT_FALSE(DataHelper::isLoggedIn());
    ASSERT_TRUE(qvtest::waitUntil([] {
        return !AppStateManager::shared().currentState().hasComponentOfClass<LoggedInState>();
    }));
    EXPECT_TRUE(keyring->waiting);
    keyring->refuse();
    EXPECT_TRUE(
        logContains(QStringLiteral("Access token keychain delete failed (OSStatus -25308)")));
    // The sign-out asked the keyring once.
    bool settled = false;
    DataHelper::afterKeyringCalls([&settled] { settled = true; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return settled; }));
    EXPECT_EQ(keyring->asked().count(QStringLiteral("remove")), 1);
}

namespace {

// The desktop's prompter for the keyring's password, as the keyring daemon asks it on the bus:
// a prompt stays open until the test refuses it, as a user who dismisses it at last.
class HoldingPrompter : public QDBusVirtualObject
{
public:
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (m_refusing)
            connection.send(refusal(message));
        else
            m_open.append({message, connection});
        return true;
    }
    QString introspect(const QString &) const override { return {}; }
    bool isOpen() const { return !m_open.isEmpty(); }
    void refuse()
    {
        m_refusing = true;
        for (auto &[message, connection] : std::exchange(m_open, {}))
            connection.send(refusal(message));
    }
    void askAgain() { m_refusing = false; }

private:
    static QDBusMessage refusal(const QDBusMessage &message)
    {
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                        QStringLiteral("dismissed"));
    }
    QList<QPair<QDBusMessage, QDBusConnection>> m_open;
    bool m_refusing = false;
};

} // namespace

// The same roads against the desktop's own keyring daemon on a bus of the test's own, its
// keyring locked as after an automatic log-in: the start's read, a sign-in and a sign-out each
// wait for the daemon's password prompt while the program answers.
TEST_F(DelegateTest, ALockedDesktopKeyringPromptsWhileTheProgramAnswers)
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (daemon.isEmpty())
        GTEST_SKIP() << "no gnome-keyring-daemon on this machine";
    qvtest::PrivateBus bus;
    if (bus.address.isEmpty())
        GTEST_SKIP() << "no private session bus";
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
    {
        const qvtest::KeyringDaemon unlocked(daemon, "test-password");
        if (!unlocked.answers())
            GTEST_SKIP() << "the keyring daemon did not answer on the private bus";
        // A sign-in stored at an earlier log-in; then the keyring is locked, as an automatic
        // log-in leaves it.
        ASSERT_EQ(qv::SecretServiceKeychain(5000).add(
                      QString::fromLatin1(KeychainAccessTokenStore::defaultService),
                      QString::fromLatin1(KeychainAccessTokenStore::defaultAccount), "old-token"),
                  qv::KeychainStatus::Success);
    }
    ASSERT_TRUE(qvtest::waitUntil([] { return !qv::SecretServiceKeychain::isAvailable(500); }));
    const qvtest::KeyringDaemon locked(daemon, {});
    ASSERT_TRUE(locked.answers());
    QDBusConnection prompterBus
        = QDBusConnection::connectToBus(bus.address, QStringLiteral("prompter"));
    HoldingPrompter prompter;
    ASSERT_TRUE(prompterBus.registerVirtualObject(QStringLiteral("/"), &prompter,
                                                  QDBusConnection::SubPath));
    ASSERT_TRUE(prompterBus.registerService(QStringLiteral("org.gnome.keyring.SystemPrompter")));

    qv::DesktopNotifications::shared().setBusAddressForTesting(
        QStringLiteral("unix:path=/nonexistent"));
    auto &defaults = qv::UserDefaults::standard();
    defaults.setBool(QStringLiteral("defaultscleaned"), true);
    ASSERT_TRUE(defaults.synchronize());
    useKeyring(std::make_shared<qv::SecretServiceKeychain>(5000, 30000));
    Notices notices;
    auto account = std::make_shared<SignInAccount>();
    AppDelegate::Options options;
    options.components = components();
    options.components.account = account;
    options.exit = [] {};
    auto delegate = std::make_unique<AppDelegate>(options);
    delegate->applicationDidFinishLaunching();

    // The start's read asks for the password.
    ASSERT_TRUE(qvtest::waitUntil([&] { return prompter.isOpen(); }, 15000));
    EXPECT_TRUE(guiThreadAnswers());
    EXPECT_FALSE(DataHelper::isLoggedIn());
    prompter.refuse();
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            return notices.shown.contains(QStringLiteral(
                "Signed out: Your keyring stayed locked, so Quorvella could not read your sign-in; "
                "please sign in again"));
        },
        15000))
        << notices.shown.join(QStringLiteral(" | ")).toStdString();

    // A sign-in: saving it asks again.
    ASSERT_NE(delegate->uiManager()->getCurrentUI(false), nullptr);
    ASSERT_TRUE(account->signedIn);
    prompter.askAgain();
    account->signedIn(QStringLiteral("new-token"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return prompter.isOpen(); }, 15000));
    EXPECT_TRUE(guiThreadAnswers());
    EXPECT_TRUE(DataHelper::isLoggedIn());
    // The save still waits for the answer.
    EXPECT_FALSE(logText().contains(QStringLiteral("Access token keychain save failed")));
    prompter.refuse();
    EXPECT_TRUE(logContains(QStringLiteral("Access token keychain save failed (OSStatus -25308)")));

    // A sign-out: removing the sign-in asks again.
    prompter.askAgain();
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_LOG_OUT"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return prompter.isOpen(); }, 15000));
    EXPECT_TRUE(guiThreadAnswers());
    EXPECT_FALSE(DataHelper::isLoggedIn());
    EXPECT_FALSE(logText().contains(QStringLiteral("Access token keychain delete failed")));
    prompter.refuse();
    EXPECT_TRUE(
        logContains(QStringLiteral("Access token keychain delete failed (OSStatus -25308)")));

    bool settled = false;
    DataHelper::afterKeyringCalls([&settled] { settled = true; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return settled; }, 15000));
    delegate.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("prompter"));
}

namespace {

// Whether a Secret Service owns its name on the session bus now (not only offered on demand).
bool secretServiceRuns()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.secrets"));
}

// Ends the Secret Service the session bus started on demand.
void stopStartedSecretService()
{
    const uint pid = QDBusConnection::sessionBus()
                         .interface()
                         ->servicePid(QStringLiteral("org.freedesktop.secrets"))
                         .value();
    if (pid > 0)
        ::kill(pid_t(pid), SIGTERM);
    qvtest::waitUntil([] { return !secretServiceRuns(); }, 5000);
}

} // namespace

// A keyring installed but not running: the session bus starts it for the first call to its
// name (its service file offers it). A sign-in stored there at an earlier log-in is found at
// start, and the program starts signed in.
TEST_F(DelegateTest, AKeyringTheBusStartsOnDemandGivesBackTheStoredSignIn)
{
    // Started by the bus, the daemon unlocks the login keyring with its password, as a log-in
    // does.
    const QString starter = qvtest::writeKeyringStarter(qvtest::testHome());
    if (starter.isEmpty())
        GTEST_SKIP() << "no gnome-keyring-daemon on this machine";
    qvtest::PrivateBus bus({{QStringLiteral("org.freedesktop.secrets"), {starter}}});
    if (bus.address.isEmpty())
        GTEST_SKIP() << "no private session bus";
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
    // A sign-in stored at an earlier log-in, by another program (whose call started the
    // keyring); then the session ends the keyring.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("secret-tool"));
    if (tool.isEmpty())
        GTEST_SKIP() << "no secret-tool on this machine";
    server.addToken(QString::fromLatin1(kToken), {});
    const QByteArray store = QByteArray("printf '") + kToken + "' | '" + tool.toLocal8Bit()
        + "' store --label=sign-in xdg:schema com.quorvella.GenericPassword service "
        + KeychainAccessTokenStore::defaultService + " account "
        + KeychainAccessTokenStore::defaultAccount;
    ASSERT_EQ(std::system(store.constData()), 0);
    ASSERT_TRUE(secretServiceRuns());
    stopStartedSecretService();
    ASSERT_TRUE(qvtest::waitUntil([] { return !secretServiceRuns(); }));

    qv::DesktopNotifications::shared().setBusAddressForTesting(
        QStringLiteral("unix:path=/nonexistent"));
    auto &defaults = qv::UserDefaults::standard();
    defaults.setBool(QStringLiteral("defaultscleaned"), true);
    ASSERT_TRUE(defaults.synchronize());
    Notices notices;
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(qvtest::waitUntil([] { return DataHelper::isLoggedIn(); }, 15000))
        << notices.shown.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(tokenOffTheGuiThread(), QString::fromLatin1(kToken));
    EXPECT_TRUE(secretServiceRuns());
    // The service takes the stored sign-in.
    ASSERT_TRUE(qvtest::waitUntil([] {
        return AppStateManager::shared().currentState().hasComponentOfClass<LoggedInState>();
    }));
    EXPECT_FALSE(logText().contains(QStringLiteral("kept in a private file")));
    EXPECT_TRUE(notices.shown.filter(QStringLiteral("Signed out")).isEmpty())
        << notices.shown.join(QStringLiteral(" | ")).toStdString();
    bool settled = false;
    DataHelper::afterKeyringCalls([&settled] { settled = true; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return settled; }, 15000));
    delegate.reset();
    stopStartedSecretService();
}

// A keyring offered on demand that does not start: the stored sign-in cannot be read, and the
// start says so instead of signing the user out without a word.
TEST_F(DelegateTest, AKeyringTheBusCannotStartIsSaidAtStart)
{
    const QString never = QStandardPaths::findExecutable(QStringLiteral("false"));
    ASSERT_FALSE(never.isEmpty());
    qvtest::PrivateBus bus({{QStringLiteral("org.freedesktop.secrets"), {never}}});
    if (bus.address.isEmpty())
        GTEST_SKIP() << "no private session bus";
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
    qv::DesktopNotifications::shared().setBusAddressForTesting(
        QStringLiteral("unix:path=/nonexistent"));
    auto &defaults = qv::UserDefaults::standard();
    defaults.setBool(QStringLiteral("defaultscleaned"), true);
    ASSERT_TRUE(defaults.synchronize());
    Notices notices;
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    const QString said
        = QStringLiteral("Signed out: Quorvella could not read your sign-in; please sign in again");
    ASSERT_TRUE(qvtest::waitUntil([&] { return notices.shown.contains(said); }, 15000))
        << notices.shown.join(QStringLiteral(" | ")).toStdString();
    EXPECT_FALSE(DataHelper::isLoggedIn());
    EXPECT_TRUE(logContains(QStringLiteral("Access token keychain read failed (OSStatus -25291)")));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return delegate->uiManager()->mainWindowData().kind == QLatin1String("auth"); }));
}

// A styling store that cannot be read is kept aside at start, and the start says so once.
TEST_F(DelegateTest, ADamagedStylesFileIsSaidOnce)
{
    qv::DesktopNotifications::shared().setBusAddressForTesting(
        QStringLiteral("unix:path=/nonexistent"));
    const QString store = AnnotationDataManager::defaultStorePath();
    qvtest::writeFile(store, QByteArray(8192, 'x'));
    Notices notices;
    StylingWiring::openAndSeed();
    StylingWiring::openAndSeed();
    QVNotifier::sharedManager().showMessage(QStringLiteral("marker"), QStringLiteral("marker"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return notices.shown.contains("marker: marker"); }));
    const QStringList said = notices.shown.filter(QStringLiteral("Styles file damaged: "));
    ASSERT_EQ(said.size(), 1) << notices.shown.join(QStringLiteral(" | ")).toStdString();
    const QStringList aside = QDir(QFileInfo(store).absolutePath())
                                  .entryList({QFileInfo(store).fileName() + ".damaged-*"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(said.first().contains(aside.first()));
}

TEST_F(DelegateTest, ArgumentsEndOptionsAtDoubleDashAndRefuseWhatCannotBeUploaded)
{
    qv::DesktopNotifications::shared().setBusAddressForTesting(
        QStringLiteral("unix:path=/nonexistent"));
    signIn();
    auto added = std::make_shared<BusProbe>(QStringList{QStringLiteral("MSG_ADD_UPLOAD_ITEM")});
    QVMessageManager::sharedManager().addMessageListener(added);
    auto delegate = makeDelegate();
    ASSERT_TRUE(qvtest::waitUntil([] {
        return AppStateManager::shared().currentState().hasComponentOfClass<LoggedInState>();
    }));
    const QString folder = qvtest::testHome() + QStringLiteral("/args");
    const QString dashed = qvtest::writeFile(folder + QStringLiteral("/-name.txt"), "x");
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder));

    // An unknown option says so and uploads nothing.
    delegate->handleArguments({QStringLiteral("-name.txt")});
    EXPECT_TRUE(logContains(QStringLiteral("Unknown option: -name.txt")));
    ASSERT_TRUE(qvtest::waitUntil([] { return qv::ToastPanel::current() != nullptr; }));
    EXPECT_EQ(qv::ToastPanel::current()->title(), "Unknown option '-name.txt'");

    // After "--" a name that starts with "-" is a file like any other; a bogus argument of
    // 128 KB is refused and not copied whole into the log.
    const QString bogus(128 * 1024, QLatin1Char('b'));
    delegate->handleArguments({QStringLiteral("--"), QStringLiteral("-name.txt"), bogus});
    QDir::setCurrent(previous);
    ASSERT_TRUE(qvtest::waitUntil([&] { return added->count("MSG_ADD_UPLOAD_ITEM") >= 1; }));
    EXPECT_EQ(added->count("MSG_ADD_UPLOAD_ITEM"), 1);
    const auto item = added->all().last()->data().value<QVListItemPtr>();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->files().value_or(QStringList()), QStringList{dashed});
    EXPECT_TRUE(logContains(QStringLiteral("Not uploading ")));
    EXPECT_LT(logText().size(), 16 * 1024);
    QVMessageManager::sharedManager().removeMessageListener(
        added, {QStringLiteral("MSG_ADD_UPLOAD_ITEM")});
}

TEST_F(DelegateTest, QuitOnlyThroughTheProgramsOwnCommand)
{
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    QWidget a;
    QWidget b;
    QWidget tool;
    DockPolicy::markShowDock(&a);
    DockPolicy::markShowDock(&b);
    a.show();
    b.show();
    tool.show();
    auto probe = std::make_shared<BusProbe>(QStringList{QStringLiteral("MSG_CHECK_DOCK_STATE")});
    QVMessageManager::sharedManager().addMessageListener(probe);

    delegate->terminate(); // the session or a window manager asks
    QApplication::postEvent(qApp, new QEvent(QEvent::Quit));
    qvtest::spin(50);
    EXPECT_EQ(exits, 0);
    EXPECT_FALSE(a.isVisible());
    EXPECT_FALSE(b.isVisible());
    EXPECT_TRUE(tool.isVisible());
    ASSERT_TRUE(qvtest::waitUntil([&] { return probe->count("MSG_CHECK_DOCK_STATE") == 2; }));

    qv::NotificationCenter::defaultCenter().post(QVNotificationName::quitQuorvella());
    ASSERT_TRUE(qvtest::waitUntil([&] { return exits == 1; }));
    EXPECT_TRUE(delegate->shouldTerminate());
}

// A quit right after a sign-out waits until the keyring has removed the sign-in (the next start
// would find it otherwise), and then ends the program.
TEST_F(DelegateTest, AQuitWaitsForTheKeyringToTakeTheSignOut)
{
    auto &defaults = qv::UserDefaults::standard();
    defaults.setBool(QStringLiteral("defaultscleaned"), true);
    ASSERT_TRUE(defaults.synchronize());
    auto keyring = std::make_shared<PromptingKeyring>();
    useKeyring(keyring);
    keyring->refuse();
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    bool signedIn = false;
    DataHelper::setAccessToken(QStringLiteral("token"), [&signedIn] { signedIn = true; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return signedIn; }));
    keyring->askAgain();
    DataHelper::setAccessToken(std::nullopt);
    ASSERT_TRUE(qvtest::waitUntil([&] { return keyring->waiting.load(); }));

    qv::NotificationCenter::defaultCenter().post(QVNotificationName::quitQuorvella());
    qvtest::spin(100);
    EXPECT_EQ(exits, 0);
    keyring->refuse();
    ASSERT_TRUE(qvtest::waitUntil([&] { return exits == 1; }));
    EXPECT_EQ(keyring->asked().last(), QStringLiteral("remove"));
}

TEST_F(DelegateTest, ReopenWithoutWindowsShowsTheMainWindow)
{
    auto delegate = makeDelegate();
    auto probe = std::make_shared<BusProbe>(QStringList{QStringLiteral("MSG_SHOW_WINDOW")});
    QVMessageManager::sharedManager().addMessageListener(probe);
    EXPECT_FALSE(delegate->applicationShouldHandleReopen());
    ASSERT_TRUE(qvtest::waitUntil([&] { return probe->count("MSG_SHOW_WINDOW") == 1; }));
    EXPECT_EQ(probe->all().first()->data(), QVariant(true));
}

TEST(PreferencesFileCheck, RelaunchesOnceThenRunsInMemory)
{
    using Check = AppDelegate::PreferencesCheck;
    const QString home = qvtest::testHome();
    const QString existing = qvtest::writeFile(home + QStringLiteral("/prefs/existing.json"), "{}");
    EXPECT_EQ(AppDelegate::checkPreferencesFile(existing, false), Check::FileExists);
    EXPECT_EQ(AppDelegate::checkPreferencesFile(home + QStringLiteral("/prefs/new.json"), false),
              Check::Works);
    // A folder that is a file: nothing can be written below it, whoever runs the test.
    const QString blocker = qvtest::writeFile(home + QStringLiteral("/blocker"), "x");
    const QString unwritable = blocker + QStringLiteral("/settings.json");
    EXPECT_EQ(AppDelegate::checkPreferencesFile(unwritable, false), Check::Relaunch);
    EXPECT_EQ(AppDelegate::checkPreferencesFile(unwritable, true), Check::RunInMemory);
}

} // namespace
