#include "app/appdelegate.h"
#include "app/dockpolicy.h"
#include "apptest.h"
#include "core/notificationnames.h"
#include "platform/foundation/notificationcenter.h"
#include "platform/foundation/sleepwakemonitor.h"
#include "platform/notifications/desktopnotifications.h"
#include "platform/notifications/toastpanel.h"

#include <QApplication>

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
    ASSERT_TRUE(qvtest::waitUntil([&] { return probe->count("MSG_SHOW_EMAILVERIFY") == 1; }));
    ASSERT_EQ(probe->count("MSG_SHOW_WINDOW"), 1);
    EXPECT_EQ(probe->all().first()->data(), QVariant(false));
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
        // to just before it.
        ASSERT_TRUE(qvtest::waitUntil([] { return qv::DispatchClock::pendingCount() >= 1; }));
        double last = 0;
        {
            std::lock_guard lock(account->mutex);
            last = account->fetchTimes.back();
        }
        qv::DispatchClock::advance(last + delays[i] - 0.05 - qv::DispatchClock::now());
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

TEST_F(AppTest, InitAppFillsLaunchAtLoginOnlyWhenMissing)
{
    auto &defaults = qv::UserDefaults::standard();
    defaults.setBool(QStringLiteral("firstlaunch"), false);
    defaults.setBool(QStringLiteral("launchatlogin"), false);
    manager = QVUIManager::create(components());
    manager->initApp();
    qvtest::spin(300);
    EXPECT_TRUE(defaults.hasStoredValue(QStringLiteral("launchatlogin")));
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("launchatlogin")));

    defaults.removeObject(QStringLiteral("launchatlogin"));
    defaults.setBool(QStringLiteral("firstlaunch"), false);
    manager->initApp();
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return defaults.hasStoredValue(QStringLiteral("launchatlogin")); }));
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("launchatlogin")));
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
