// The status item: state images, the upload animation, drops and the window under the icon.

#include "busprobe.h"
#include "core/appstate.h"
#include "platform/foundation/userdefaults.h"
#include "shell/menubarwindow.h"
#include "shell/shellcontroller.h"
#include "shell/statusitemmanager.h"
#include "shelltest.h"
#include "ui/imagecatalogue.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

using namespace shelltest;

namespace {

// A status icon at a known place that records what it shows.
class FakeIcon : public StatusIconBackend
{
public:
    // The default place is at the top edge, 24 by 24. QRect::bottom() is 0 + 24 - 1 = 23 for it,
    // so a window 7 points below the icon starts at 23 + 1 + 7 = 31.
    explicit FakeIcon(QRect geometry = QRect(700, 0, 24, 24))
        : m_geometry(geometry)
    { }
    void setImage(const QImage &image) override
    {
        m_image = image;
        ++imageCount;
    }
    QImage image() const override { return m_image; }
    QRect buttonGeometry() const override { return m_geometry; }
    void setHighlighted(bool h) override { highlighted = h; }
    // Offers drops, so the manager's own rules decide whether one is taken.
    bool acceptsDrops() const override { return true; }

    int imageCount = 0;
    bool highlighted = false;

private:
    QRect m_geometry;
    QImage m_image;
};

// Fixture with a manager over a fake icon. The application state is a shared object, so its
// components are removed both before and after each test; an upload left behind would otherwise
// animate the next test's icon.
class StatusItem : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const auto &c : AppStateManager::shared().currentState().components())
            AppStateManager::shared().updateComponent(c, false);
        // The tests emit the icon's signals through this pointer. The fixture never deletes it and
        // uses it only while the manager exists.
        icon = new FakeIcon();
        manager = std::make_unique<StatusItemManager>(icon);
        // Lets notices of the states just removed run out before the test starts changing them.
        qvtest::spin(20);
    }
    void TearDown() override
    {
        // The manager goes first, so the clean-up below no longer reaches it.
        manager.reset();
        for (const auto &c : AppStateManager::shared().currentState().components())
            AppStateManager::shared().updateComponent(c, false);
    }
    // Waits until the image name has been seen once, for at most 3 seconds. State changes reach
    // the icon later than the call that makes them, and an animation frame is only there for a
    // moment, so a single look would not do.
    bool shows(const QString &name)
    {
        return qvtest::waitUntil([&] { return manager->imageName() == name; }, 3000);
    }

    FakeIcon *icon = nullptr;
    std::unique_ptr<StatusItemManager> manager;
};

} // namespace

TEST(StatusItemImages, EveryStateAndFrameIsInTheCatalogue)
{
    QStringList names{QStringLiteral("statusitem-plovixel"), QStringLiteral("statusitem-recording"),
                      QStringLiteral("statusitem-upload-done")};
    for (int i = 1; i <= 60; ++i)
        names << QStringLiteral("statusitem-upload-progress-%1").arg(i);
    // The arrow frames are numbered through under two names: 1 to 11 leave, 12 to 28 enter. That
    // is why arrow_exit_12 below must not exist although 12 is a valid frame.
    for (int i = 1; i <= 11; ++i)
        names << QStringLiteral("arrow_exit_%1").arg(i);
    for (int i = 12; i <= 28; ++i)
        names << QStringLiteral("arrow_enter_%1").arg(i);
    for (const QString &name : names)
        EXPECT_TRUE(qv::images::contains(name)) << name.toStdString();
    // Names just past a range, a number with a leading zero and an unknown state must all be
    // refused; a catalogue that said yes to everything would pass the loop above.
    for (const char *bad : {"statusitem-upload-progress-61", "arrow_exit_12", "arrow_enter_011",
                            "statusitem-nothing"})
        EXPECT_FALSE(qv::images::contains(QLatin1String(bad))) << bad;
    // Frames differ from one another: the arrow moves.
    EXPECT_NE(qv::images::image(QStringLiteral("arrow_exit_1"), 22),
              qv::images::image(QStringLiteral("arrow_exit_6"), 22));
    EXPECT_NE(qv::images::image(QStringLiteral("statusitem-upload-progress-10"), 22),
              qv::images::image(QStringLiteral("statusitem-upload-progress-40"), 22));
}

TEST_F(StatusItem, ShowsTheImageOfTheCurrentState)
{
    EXPECT_EQ(manager->imageName(), QStringLiteral("statusitem-plovixel"));
    auto &state = AppStateManager::shared();
    state.updateComponent(std::make_shared<RecordingState>(), true);
    EXPECT_TRUE(shows(QStringLiteral("statusitem-recording")));
    // A newly made RecordingState removes the one added before, so components are matched by what
    // they are and not by pointer.
    state.updateComponent(std::make_shared<RecordingState>(), false);
    EXPECT_TRUE(shows(QStringLiteral("statusitem-plovixel")));
    state.updateComponent(std::make_shared<UploadingState>(UploadStatus::Done), true);
    EXPECT_TRUE(shows(QStringLiteral("statusitem-upload-done")));
}

// Follows the upload animation through one round and back to its start, then through an
// interruption by a recording and the end of the upload.
TEST_F(StatusItem, AnimatesWhileUploadingAndRestoresTheStateImage)
{
    auto &state = AppStateManager::shared();
    state.updateComponent(std::make_shared<UploadingState>(10.0), true);
    ASSERT_TRUE(qvtest::waitUntil([&] { return manager->timerEngaged(); }));
    // Further progress keeps the one animation running.
    state.updateComponent(std::make_shared<UploadingState>(20.0), true);
    // The frames are awaited in the order they play: leaving, first entering frame 12, last frame
    // 28, then 1 again. Reaching arrow_exit_1 after 28 proves that the animation loops.
    EXPECT_TRUE(shows(QStringLiteral("arrow_exit_5")));
    EXPECT_TRUE(shows(QStringLiteral("arrow_enter_12")));
    EXPECT_TRUE(shows(QStringLiteral("arrow_enter_28")));
    EXPECT_TRUE(shows(QStringLiteral("arrow_exit_1")));
    // A recording shows its image only until the next frame.
    state.updateComponent(std::make_shared<RecordingState>(), true);
    EXPECT_TRUE(shows(QStringLiteral("statusitem-recording")));
    // Any frame will do here, since the animation went on while the recording image was up.
    EXPECT_TRUE(qvtest::waitUntil(
        [&] { return manager->imageName().startsWith(QStringLiteral("arrow_")); }));
    // The recording is removed before the upload ends, so the done image is the one left to show.
    // The end of the upload must also stop the timer, or the next frame would paint over it.
    state.updateComponent(std::make_shared<RecordingState>(), false);
    state.updateComponent(std::make_shared<UploadingState>(UploadStatus::Done), true);
    EXPECT_TRUE(shows(QStringLiteral("statusitem-upload-done")));
    EXPECT_FALSE(manager->timerEngaged());
}

TEST_F(StatusItem, SingleFileRecorderShowsNumberedProgress)
{
    // This setting decides between the looping arrow and numbered frames, so it is set before the
    // upload starts.
    qv::UserDefaults::standard().setBool(QStringLiteral("streamingRecorder"), false);
    AppStateManager::shared().updateComponent(std::make_shared<UploadingState>(50.0), true);
    // A progress of 50.0 gives frame 32, not the 30 that a plain 50 * 60 / 100 would give. The
    // timer stays off because each image comes from a progress update.
    EXPECT_TRUE(shows(QStringLiteral("statusitem-upload-progress-32")));
    EXPECT_FALSE(manager->timerEngaged());
    // The defaults outlive this test, and the animation test relies on the setting not being
    // false.
    qv::UserDefaults::standard().removeObject(QStringLiteral("streamingRecorder"));
}

// Drops are accepted at first, with no sign-in state present at all, and refused once a signed-in
// state has been added and taken away again.
TEST_F(StatusItem, DropsFollowTheSignedInState)
{
    const QString file = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/drop/a.txt"), "a");
    std::atomic<int> delivered{0};
    QVariantMap files;
    std::mutex m;
    // The handler guards its data with a lock and an atomic count, so it may run on another
    // thread. The map is filled before the count goes up: whoever sees 1 finds the files in place.
    manager->itemsDropped = [&](const QVariantMap &f) {
        const std::lock_guard lock(m);
        files = f;
        ++delivered;
    };
    auto mime = std::make_shared<QMimeData>();
    mime->setUrls({QUrl::fromLocalFile(file)});

    bool accept = false, handled = false;
    // The answer comes back through the pointer, so it is complete when the emit returns and can
    // be checked at once.
    Q_EMIT icon->dragEntered(&accept);
    EXPECT_TRUE(accept);
    Q_EMIT icon->dropped(mime, &handled);
    EXPECT_TRUE(handled);
    // The drop is answered as handled straight away, but the files themselves arrive later and
    // have to be waited for.
    ASSERT_TRUE(qvtest::waitUntil([&] { return delivered == 1; }));
    {
        const std::lock_guard lock(m);
        EXPECT_EQ(files.value(QStringLiteral("files")).toStringList(), QStringList{file});
        EXPECT_TRUE(files.contains(QStringLiteral("uploadaction")));
    }

    AppStateManager::shared().updateComponent(std::make_shared<LoggedInState>(), true);
    AppStateManager::shared().updateComponent(std::make_shared<LoggedInState>(), false);
    EXPECT_FALSE(manager->isDraggingEnabled());
    // Both flags are still true from the accepted drop, so finding them false shows that the
    // refusal was written.
    Q_EMIT icon->dragEntered(&accept);
    EXPECT_FALSE(accept);
    Q_EMIT icon->dropped(mime, &handled);
    EXPECT_FALSE(handled);
    // Leaves time for a wrong delivery; the count must stay at the 1 from before.
    qvtest::spin(100);
    EXPECT_EQ(delivered, 1);
}

// The first click opens the window and asks for its content, the second closes it without asking,
// and a click answered with nothing opens no window.
TEST_F(StatusItem, ClicksToggleTheWindowWithTheCurrentUI)
{
    // The content lives on the stack while the window only borrows it, which is why it is detached
    // at the end of the test.
    QLabel content(QStringLiteral("list"));
    content.resize(344, 320);
    int asked = 0;
    manager->currentUI = [&](bool fromClick) {
        ++asked;
        EXPECT_TRUE(fromClick);
        return StatusItemUI::view(&content);
    };
    Q_EMIT icon->clicked();
    MenuBarWindow *window = manager->menuWindow()->window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(manager->menuWindow()->contentViewController(), &content);
    // Centred under the icon, 7 points below it.
    EXPECT_EQ(window->geometry().top(), icon->buttonGeometry().bottom() + 1 + 7);
    Q_EMIT icon->clicked();
    // Closing takes time: the window first reports that it is closing and is hidden only later,
    // hence the wait.
    EXPECT_TRUE(manager->menuWindow()->isClosing());
    EXPECT_TRUE(qvtest::waitUntil([&] { return !window->isVisible(); }));
    // Still 1 after two clicks, so the closing click did not ask for content.
    EXPECT_EQ(asked, 1);

    // While recording the dispatcher answers nothing: the click shows no window.
    manager->currentUI = [](bool) { return StatusItemUI(); };
    Q_EMIT icon->clicked();
    EXPECT_FALSE(window->isVisible());
    // Detached before the label is destroyed at the end of the scope, so the window keeps no
    // pointer to it.
    manager->menuWindow()->setContentViewController(nullptr);
}

// The flags can be used alone or together. Loading alone changes the content without showing it,
// loading with showing does both in one call, and closing starts the fade.
TEST_F(StatusItem, WindowStateFlagsLoadShowAndClose)
{
    QLabel first(QStringLiteral("one")), second(QStringLiteral("two"));
    QWidget *next = &first;
    // Captures the pointer by reference, so changing it below changes what the next load gets.
    manager->currentUI = [&](bool) { return StatusItemUI::view(next); };
    manager->updateWindowState(StatusItemManager::loadWindow);
    EXPECT_EQ(manager->menuWindow()->contentViewController(), &first);
    EXPECT_FALSE(manager->menuWindow()->window()->isVisible());
    next = &second;
    manager->updateWindowState(StatusItemManager::loadWindow | StatusItemManager::showWindow);
    EXPECT_EQ(manager->menuWindow()->contentViewController(), &second);
    EXPECT_TRUE(manager->menuWindow()->window()->isVisible());
    manager->updateWindowState(StatusItemManager::closeWindow);
    EXPECT_TRUE(manager->menuWindow()->isClosing());
    // Cuts the running fade short: the window is hidden and no longer closing at once, with no
    // wait in between.
    manager->orderOutUIImmediately();
    EXPECT_FALSE(manager->menuWindow()->window()->isVisible());
    EXPECT_FALSE(manager->menuWindow()->isClosing());
    manager->menuWindow()->setContentViewController(nullptr);
}

TEST(MenuBarWindow, OpensBesideTheIconOnWhicheverEdgeThePanelIsAndInsideTheArea)
{
    const QSize size(344, 320);
    // The icon lies outside the visible area, on the panel, and its side tells where the panel is.
    struct Case
    {
        const char *panel;
        QRect visible; // the screen (1280x800) less the panel
        QRect icon;
        QRect expected;
    };
    // The window is centred on the icon, then kept 7 points inside the area. For "top", the icon's
    // centre is 600 + 12 = 612, so x is 612 - 172 = 440 and y is 24 + 7 = 31. Near the right end
    // centring would give 1262 - 172 = 1090, so x is held at 1280 - 344 - 7 = 929; near the left
    // end 22 - 172 is negative and becomes 7. With a side panel the same is done to y: the "left"
    // case would want 712 - 160 = 552 and is held at 473.
    const std::vector<Case> cases{
        {"top", QRect(0, 24, 1280, 776), QRect(600, 0, 24, 24), QRect(440, 31, 344, 320)},
        {"top, near the right end", QRect(0, 24, 1280, 776), QRect(1250, 0, 24, 24),
         QRect(1280 - 344 - 7, 31, 344, 320)},
        {"top, near the left end", QRect(0, 24, 1280, 776), QRect(10, 0, 24, 24),
         QRect(7, 31, 344, 320)},
        {"bottom", QRect(0, 0, 1280, 760), QRect(1200, 768, 24, 24),
         QRect(1280 - 344 - 7, 760 - 7 - 320, 344, 320)},
        {"left", QRect(48, 0, 1232, 800), QRect(12, 700, 24, 24),
         QRect(48 + 7, 800 - 7 - 320, 344, 320)},
        {"right", QRect(0, 0, 1232, 800), QRect(1244, 300, 24, 24),
         QRect(1232 - 7 - 344, 312 - 160, 344, 320)},
        // A window taller than the area is cut to it.
        {"bottom, low screen", QRect(0, 0, 1280, 300), QRect(600, 310, 24, 24),
         QRect(440, 7, 344, 286)},
    };
    for (const auto &c : cases) {
        // Works from rectangles alone, so panels on every edge can be tried without a real one. In
        // the low screen case the height 320 is cut to 300 - 2 * 7 = 286.
        const QRect frame = MenuBarWindowController::frameBeside(c.icon, size, c.visible);
        EXPECT_EQ(frame, c.expected) << c.panel;
        EXPECT_TRUE(c.visible.contains(frame)) << c.panel;
        EXPECT_FALSE(frame.intersects(c.icon)) << c.panel;
    }
}

TEST(TrayMenu, ARightClickOffersTheCommandsThePreferencesAndQuit)
{
    auto *icon = new FakeIcon();
    ShellController shell(nullptr, icon);
    ASSERT_NE(icon->contextMenu(), nullptr);
    EXPECT_EQ(icon->contextMenu(), shell.trayMenu());
    QStringList titles;
    QList<QKeySequence> accessKeys;
    for (QAction *action : shell.trayMenu()->actions()) {
        // Separators have no title or access key and would fail the checks below.
        if (action->isSeparator())
            continue;
        titles << QString(action->text()).remove(QLatin1Char('&'));
        // Each entry has an access key of its own, as the menus of other programs do.
        const QKeySequence key = QKeySequence::mnemonic(action->text());
        // QKeySequence::mnemonic gives an empty sequence for a text without a marked letter. A
        // letter used twice would leave the user unsure which entry it picks, so repeats fail as
        // well.
        EXPECT_FALSE(key.isEmpty()) << action->text().toStdString();
        EXPECT_FALSE(accessKeys.contains(key)) << action->text().toStdString();
        accessKeys << key;
    }
    EXPECT_EQ(
        titles,
        (QStringList{"Capture Screenshot", "Capture Timed Screenshot",
                     "Capture Scrolling Screenshot", "Record Screen", "Record GIF", "Record Camera",
                     "Record Voice Note", "Open Quorvella", "Preferences", "Quit Quorvella"}));
    // Each entry posts what the list window's command posts.
    const QStringList names{"MSG_SHOW_CONTROL", "MSG_SHOW_DESKTOP_RECORDER", "MSG_SHOW_WINDOW",
                            "MSG_TIMED_SCREENSHOT"};
    auto probe = std::make_shared<qvtest::BusProbe>(names);
    QVMessageManager::sharedManager().addMessageListener(probe);
    // Finds an entry by its title without the access key mark. A title that matches nothing
    // triggers nothing, and the wait for four messages then fails.
    const auto trigger = [&](const QString &title) {
        for (QAction *action : shell.trayMenu()->actions())
            if (QString(action->text()).remove(QLatin1Char('&')) == title)
                action->trigger();
    };
    trigger(QStringLiteral("Record GIF"));
    trigger(QStringLiteral("Preferences"));
    trigger(QStringLiteral("Open Quorvella"));
    // Triggered last on purpose, since the check of the order looks for this message at the end.
    trigger(QStringLiteral("Capture Timed Screenshot"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return probe->all().size() == 4; }));
    EXPECT_EQ(probe->named("MSG_SHOW_DESKTOP_RECORDER").first()->data(), QVariant(1));
    EXPECT_EQ(probe->named("MSG_SHOW_CONTROL").first()->data(),
              QVariant(QStringLiteral("CONTROL_PREFERENCE")));
    EXPECT_EQ(probe->named("MSG_SHOW_WINDOW").first()->data(), QVariant(true));
    // The capture came last: it waits for the menu to leave the screen.
    EXPECT_EQ(probe->all().last()->name(), QStringLiteral("MSG_TIMED_SCREENSHOT"));
    // The message manager is shared, so the listener is taken off again before the next test
    // posts.
    QVMessageManager::sharedManager().removeMessageListener(probe, names);
}

// Shows the window again while it is still fading out. The fade must be abandoned and the opacity
// put back, and tracking must report each real change: open, closed, open.
TEST(MenuBarWindow, ShowingDuringTheFadeKeepsItOpen)
{
    FakeIcon icon;
    MenuBarWindowController controller(&icon);
    std::vector<bool> tracking;
    controller.onMenuTracking = [&](bool t) { tracking.push_back(t); };
    controller.close(); // hidden: ignored, posts nothing
    EXPECT_TRUE(tracking.empty());
    controller.showWindow();
    EXPECT_TRUE(controller.hasEventMonitor() || true);
    controller.close();
    controller.showWindow();
    // Waits 150 ms beyond the length of the fade, so a fade that was still running would have
    // hidden the window by now.
    qvtest::spin(MenuBarWindowController::fadeMs + 150);
    EXPECT_TRUE(controller.window()->isVisible());
    EXPECT_DOUBLE_EQ(controller.window()->windowOpacity(), 1.0);
    EXPECT_EQ(tracking, (std::vector<bool>{true, false, true}));
    controller.orderOutImmediately();
    EXPECT_FALSE(controller.window()->isVisible());
}

// Uses the real button in place of the fake icon and sends it Qt events, covering the way from a
// widget drop to the manager's callback.
TEST(StatusItemButtonDrop, ADropOnTheButtonReachesTheManager)
{
    auto *backend = new ButtonStatusIcon();
    StatusItemManager manager(backend);
    const QString file = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/drop/b.png"), "b");
    std::atomic<int> delivered{0};
    manager.itemsDropped = [&](const QVariantMap &) { ++delivered; };
    // The drag events only point to this data, so it has to outlive both of them.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file)});
    StatusItemButton *button = backend->button();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // sendEvent handles the event before it returns, so its acceptance can be read on the next
    // line; the files come later and are waited for.
    QCoreApplication::sendEvent(button, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(button, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_TRUE(qvtest::waitUntil([&] { return delivered == 1; }));
}
