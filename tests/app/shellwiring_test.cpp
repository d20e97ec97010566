// The menu-bar shell wired into the dispatcher as the program does it: what the window under the
// icon shows, drops on the icon, the windows the shell opens by name, the start-up's tour clips
// and launch at login, and the banner's notice from the user record.

#include "account/userinfocontroller.h"
#include "app/newerroad.h"
#include "app/programwiring.h"
#include "app/shellwiring.h"
#include "apptest.h"
#include "library/window/mainviewcontroller.h"
#include "library/window/rowviews.h"
#include "platform/permissions/capabilityprobe.h"
#include "shell/appnotice.h"
#include "shell/appnotificationview.h"
#include "shell/launcherhelper.h"
#include "shell/shellcontroller.h"
#include "shell/tourvideomanager.h"
#include "ui/textfields.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QUrl>

using namespace apptest;

namespace {

// An icon at a known place (the offscreen platform has neither tray nor real button).
class FakeIcon : public StatusIconBackend
{
public:
    // Kept so that image() can hand the same picture back; nothing is drawn on a screen.
    void setImage(const QImage &image) override { m_image = image; }
    QImage image() const override { return m_image; }
    // The button covers y 0 to 23, so whatever opens beneath it starts at 24 or lower. The first
    // test adds 7 to that and expects the window's top at 31 or more.
    QRect buttonGeometry() const override { return {900, 0, 24, 24}; }
    void setHighlighted(bool) override { }
    bool acceptsDrops() const override { return true; }

private:
    QImage m_image;
};

// A test prepares the account first, with signIn() or a cleared token, and then calls start(),
// which installs the shell and creates the dispatcher. statusItem() and menuWindow() follow the
// shell's pointers without a check, so they may be used after start() and not before.
class ShellWiringTest : public AppTest
{
protected:
    void SetUp() override
    {
        // The base set-up goes first because the server's origin is read below.
        AppTest::SetUp();
        qv::CapabilityProbe::setShared(std::make_shared<qv::ManualCapabilityProbe>());
        // The variable belongs to the whole process, so it is written again for each test with the
        // origin of that test's server. It has to be in place before start(), as the tour clip
        // test expects the clip requests to reach this server.
        qputenv("QUORVELLA_ASSETS_ORIGIN", server.origin().toUtf8());
    }
    void TearDown() override
    {
        // Taken down in the reverse order of start(): the dispatcher was created from the
        // components the shell had wired, so it goes before the shell does.
        manager.reset();
        ShellWiring::uninstall();
        qv::CapabilityProbe::setShared(nullptr);
        AppTest::TearDown();
    }
    // The program's wiring over the test's fakes; the library list replaces the fake one.
    void start(bool libraryList)
    {
        // A member and not a local, because install() completes it and a test may call through it
        // later.
        wired = components();
        // With the slot left null, install() puts the library list into it; the upload test then
        // calls wired.mainList. With false, the fake list from components() stays.
        if (libraryList)
            wired.mainList = nullptr;
        // Set before install(), so the shell finds this hook in place and can pass on the names it
        // has no window for.
        wired.hooks.openWindow = [this](const QString &name) { otherWindows.add(name); };
        // The icon is handed over here; the fixture keeps no pointer to it and reaches it through
        // the shell.
        ShellWiring::install(wired, new FakeIcon());
        // Created after install(), since it takes the components as the shell has left them.
        manager = QVUIManager::create(wired);
    }
    StatusItemManager *statusItem() const { return ShellWiring::shell()->statusItem(); }
    QWidget *menuWindow() const { return statusItem()->menuWindow()->window(); }

    QVUIManager::Components wired;
    // Holds the names that reached the hook of start(), that is, those the shell did not open
    // itself.
    Calls otherWindows;
};

TEST_F(ShellWiringTest, SignedInTheWindowUnderTheIconHostsTheLibraryListUnderTheBanner)
{
    signIn();
    start(true);
    // The signed-in state settles asynchronously, so the show message waits until the dispatcher
    // reports the main window's data.
    ASSERT_TRUE(qvtest::waitUntil([&] { return manager->mainWindowData().kind == "main"; }));
    manager->receiveMessage(makeMessage(QStringLiteral("MSG_SHOW_WINDOW"), true));
    ASSERT_TRUE(qvtest::waitUntil([&] { return menuWindow()->isVisible(); }));
    QWidget *content = statusItem()->menuWindow()->contentViewController();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->objectName(), "qvMainListHost");
    // The list may sit at any depth below the host, so the check asks for an ancestor and not for
    // the direct parent.
    EXPECT_TRUE(content->isAncestorOf(MainViewController::mainController()));
    EXPECT_NE(content->findChild<QVAppNotifiacationView *>(), nullptr);
    // The window opens under the icon.
    EXPECT_GE(menuWindow()->geometry().top(), 24 + 7);

    // The same message both shows and hides: its payload decides, true above and false here.
    manager->receiveMessage(makeMessage(QStringLiteral("MSG_SHOW_WINDOW"), false));
    EXPECT_TRUE(qvtest::waitUntil([&] { return !menuWindow()->isVisible(); }));
}

TEST_F(ShellWiringTest, EscapeClosesTheWindowWhereverItsFocusIs)
{
    signIn();
    start(true);
    ASSERT_TRUE(qvtest::waitUntil([&] { return manager->mainWindowData().kind == "main"; }));
    // The list is the shared controller, the same one the window hosts, so its widgets can be
    // reached without searching the window.
    auto *list = MainViewController::mainController();
    // The list of items and the search field leave Escape to the window, which closes.
    for (QWidget *focus : {static_cast<QWidget *>(list->tableView()),
                           static_cast<QWidget *>(list->searchBox()->textField())}) {
        // The round before has closed the window, so it is opened again for each widget.
        manager->receiveMessage(makeMessage(QStringLiteral("MSG_SHOW_WINDOW"), true));
        // A window that is still closing can be visible too. Without the second condition, Escape
        // could go to a window already on its way out and the check below would pass for the wrong
        // reason.
        ASSERT_TRUE(qvtest::waitUntil(
            [&] { return menuWindow()->isVisible() && !statusItem()->menuWindow()->isClosing(); }));
        focus->setFocus();
        // The key goes to the focused widget itself. If the widget ignores it, Qt offers it to the
        // parents in turn, which is how it can reach the window.
        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_TRUE(qvtest::waitUntil([&] { return !menuWindow()->isVisible(); }))
            << focus->metaObject()->className();
    }
}

TEST_F(ShellWiringTest, UploadsOfBothRoadsGetARowInTheList)
{
    signIn();
    start(true);
    ASSERT_TRUE(qvtest::waitUntil([&] { return manager->mainWindowData().kind == "main"; }));
    const QString path = qvtest::testHome() + QStringLiteral("/newer.txt");
    qvtest::writeFile(path, "newer road");
    // The item is built from a dictionary whose "files" entry lists local paths, so the file is
    // written first. An invalid variant would mean that no item came of it.
    const QVariant newer = NewerRoad::makeListItem({{QStringLiteral("files"), QStringList{path}}});
    ASSERT_TRUE(newer.isValid());
    wired.mainList->addMultipleUpload(newer);
    auto *list = MainViewController::mainController();
    // A row counts when it comes from the newer road and bears the file's name without its
    // extension: newer.txt is looked for as "newer".
    EXPECT_TRUE(qvtest::waitUntil([list] {
        for (const auto &row : list->uploadItems())
            if (row->model()->isNewerRoad() && row->model()->name() == QLatin1String("newer"))
                return true;
        return false;
    }));
}

TEST_F(ShellWiringTest, SignedOutAClickShowsTheSignInView)
{
    // The token is cleared before start(), so the dispatcher comes up signed out.
    DataHelper::setAccessToken(std::nullopt);
    start(true);
    // This takes the way of a click on the icon, not the show message the other tests send.
    statusItem()->togglePopover();
    ASSERT_TRUE(qvtest::waitUntil([&] { return menuWindow()->isVisible(); }));
    EXPECT_EQ(statusItem()->menuWindow()->contentViewController()->objectName(), "qvSignInStandIn");
}

TEST_F(ShellWiringTest, FilesDroppedOnTheIconAreUploaded)
{
    signIn();
    start(false);
    // The drop waits for the logged-in state, because the upload entry is being tested as a
    // signed-in user meets it.
    ASSERT_TRUE(qvtest::waitUntil([] {
        return AppStateManager::shared().currentState().hasComponentOfClass<LoggedInState>();
    }));
    const QString path = qvtest::testHome() + QStringLiteral("/dropped.txt");
    qvtest::writeFile(path, "dropped");
    // The probe listens before the drop, so the message cannot slip by. The check on it is an
    // EXPECT, which lets a failing test go on and remove the listener.
    auto probe = std::make_shared<BusProbe>(QStringList{QStringLiteral("MSG_ADD_UPLOAD_ITEM")});
    QVMessageManager::sharedManager().addMessageListener(probe);
    auto pasteboard = std::make_shared<QMimeData>();
    pasteboard->setUrls({QUrl::fromLocalFile(path)});
    statusItem()->deliverDrop(pasteboard);
    // The dispatcher's upload entry took the file: the new upload is on the bus.
    EXPECT_TRUE(qvtest::waitUntil([&] { return probe->count("MSG_ADD_UPLOAD_ITEM") == 1; }));
    QVMessageManager::sharedManager().removeMessageListener(
        probe, {QStringLiteral("MSG_ADD_UPLOAD_ITEM")});
}

TEST_F(ShellWiringTest, TheShellOpensItsWindowsByNameAndPassesOnTheOthers)
{
    start(false);
    manager->receiveMessage(
        makeMessage(QStringLiteral("MSG_TOUR_PERMISSION"), QStringLiteral("screen")));
    // Polling starts before the window need exist, so each pointer in the chain is tested before
    // it is followed.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        auto *onboarding = ShellWiring::shell()->permissionOnbording();
        return onboarding && onboarding->window() && onboarding->window()->isVisible();
    }));
    manager->showControlWithName(QStringLiteral("CONTROL_FEEDBACK"));
    ASSERT_TRUE(qvtest::waitUntil([&] {
        auto *feedback = ShellWiring::shell()->feedbackWindow();
        return feedback != nullptr;
    }));
    manager->receiveMessage(makeMessage(QStringLiteral("MSG_SHOW_TOUR")));
    ASSERT_TRUE(qvtest::waitUntil([&] { return ShellWiring::shell()->videoTourWC() != nullptr; }));
    // The preferences are no window of the shell's: the hook set before the shell gets them.
    manager->showControlWithName(QStringLiteral("CONTROL_PREFERENCE"));
    EXPECT_TRUE(qvtest::waitUntil([&] { return otherWindows.contains("CONTROL_PREFERENCE"); }));
    // Comparing the whole list also proves that the permission, feedback and tour windows opened
    // above were not passed on to the hook.
    EXPECT_EQ(otherWindows.all(), QStringList{QStringLiteral("CONTROL_PREFERENCE")});
}

TEST_F(ShellWiringTest, StartFetchesTheTourClipsAndLaunchAtLoginFollowsTheSetting)
{
    start(false);
    manager->receiveMessage(makeMessage(QStringLiteral("MSG_INIT_APP")));
    // Compared as a prefix, so whatever follows the clip's name in the request path does not
    // matter.
    const QString first = QStringLiteral("/mac/") + TourVideoManager::videoNames().first();
    EXPECT_TRUE(qvtest::waitUntil([&] {
        for (const auto &request : server.requests()) {
            if (request.path.startsWith(first))
                return true;
        }
        return false;
    }));

    // The entry has to appear before its removal means anything: a file that was not there to
    // begin with would satisfy the second wait at once.
    auto &defaults = qv::UserDefaults::standard();
    defaults.setBool(QStringLiteral("launchatlogin"), true);
    EXPECT_TRUE(
        qvtest::waitUntil([] { return QFileInfo::exists(LauncherHelper::autostartEntryPath()); }));
    defaults.setBool(QStringLiteral("launchatlogin"), false);
    EXPECT_TRUE(
        qvtest::waitUntil([] { return !QFileInfo::exists(LauncherHelper::autostartEntryPath()); }));
}

TEST_F(ShellWiringTest, TheBannerShowsTheNoticeOfTheUserRecord)
{
    // The notice travels inside the user record: signIn() plants it there, fetch() brings it in,
    // and the notice source then offers it.
    const QJsonObject notice{{QStringLiteral("id"), QStringLiteral("n-7")},
                             {QStringLiteral("type"), QStringLiteral("info")},
                             {QStringLiteral("message"), QStringLiteral("**Welcome** back")}};
    signIn({{QStringLiteral("notification"), QJsonArray{notice}}});
    start(false);
    std::atomic<bool> fetched{false};
    UserInfoController::shared().fetch(
        [&](const UserInfoViewModelPtr &, const std::optional<AccountError> &) { fetched = true; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return fetched.load(); }));
    const auto source = AppNoticeSource::shared();
    // The member is a callable that may be unset, so it is tested before it is called.
    ASSERT_TRUE(source.current);
    const auto current = source.current();
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current->id, "n-7");
    EXPECT_EQ(current->message.value_or(QString()), "**Welcome** back");
    QVAppNotifiacationView banner;
    EXPECT_TRUE(banner.isShown());
    // The removal goes through a copy of the source, yet a newly obtained one must see it too: the
    // notice is kept behind the copies, not in them.
    source.removeCurrent();
    EXPECT_FALSE(AppNoticeSource::shared().current().has_value());
}

TEST_F(ShellWiringTest, ABannerWebActionOpensItsPageSignedIn)
{
    // Installed before the banner's action runs, since the page is opened through these hooks.
    ProgramWiring::installWebHooks();
    const QJsonObject web{{QStringLiteral("type"), QStringLiteral("web")},
                          {QStringLiteral("value"), QStringLiteral("pricing")}};
    const QJsonObject notice{
        {QStringLiteral("id"), QStringLiteral("n-8")},
        {QStringLiteral("type"), QStringLiteral("info")},
        {QStringLiteral("message"), QStringLiteral("More room")},
        {QStringLiteral("actions"),
         QJsonArray{QJsonObject{{QStringLiteral("title"), QStringLiteral("See plans")},
                                {QStringLiteral("action"), web}}}}};
    signIn({{QStringLiteral("notification"), QJsonArray{notice}}});
    start(false);
    std::atomic<bool> fetched{false};
    UserInfoController::shared().fetch(
        [&](const UserInfoViewModelPtr &, const std::optional<AccountError> &) { fetched = true; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return fetched.load(); }));
    QVAppNotifiacationView banner;
    ASSERT_TRUE(banner.isShown());
    // Runs the handler directly in place of a click; the notice carries a single action, the web
    // one.
    banner.primaryHandler();
    // The service's one-time sign-in link leads to the page.
    EXPECT_TRUE(qvtest::waitUntil([&] {
        // The action's value "pricing" comes back as the path /pricing in the link's "to"
        // parameter.
        return openedUrls().contains(server.origin()
                                     + QStringLiteral("/standin/signed-in?to=/pricing"));
    })) << openedUrls().join(' ').toStdString();
}

} // namespace
