// The screenshot road in a Wayland desktop: the program's own start-up picks the portal road from
// the session, a later start of the real program asks for a capture, the desktop's Screenshot
// portal gives the frozen picture, the selection is made on the overlay and the editor's seam
// gets exactly the chosen pixels. The desktop (tests/wayland/session.sh) shows a red background
// and a blue 640x360 window at 100,100.

#include "app/appdelegate.h"
#include "app/prefswiring.h"
#include "app/programwiring.h"
#include "app/recordingwiring.h"
#include "app/singleinstance.h"
#include "capture/screenshotmanager.h"
#include "core/messagebus.h"
#include "platform/foundation/userdefaults.h"
#include "platform/notifications/desktopnotifications.h"
#include "platform/notifications/toastpanel.h"
#include "platform/screen/displaysession.h"
#include "platform/screen/portalrequest.h"
#include "prefs/shortcuthotkeys.h"
#include "prefs/window/preferenceswindow.h"
#include "prefs/window/shortcutspane.h"
#include "privatebus.h"
#include "programstart.h"
#include "shell/permissiongate.h"
#include "testsupport.h"

#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <mutex>

namespace {

const QRgb red = qRgb(255, 0, 0);
const QRgb blue = qRgb(0, 0, 255);

class EditorDouble : public AnnotationPort
{
public:
    struct Opened
    {
        QImage image;
        QString path;
        double scale = 0;
    };
    void closeWindow() override { }
    void preloadWindow() override { }
    void annotate(const QVariant &) override { }
    void annotateWithData(const QVariantMap &) override { }
    void annotate(const QVariant &image, const QString &path, double scale) override
    {
        std::lock_guard lock(mutex);
        opened.append({image.value<QImage>(), path, scale});
    }
    void save() override { }
    void copyToClipboard() override { }
    void upload() override { }
    QList<Opened> all()
    {
        std::lock_guard lock(mutex);
        return opened;
    }

private:
    std::mutex mutex;
    QList<Opened> opened;
};

int runProgram(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(QV_PROGRAM), arguments);
    if (!process.waitForStarted(10000))
        return -1;
    qvtest::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 30000);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

class WaylandCaptureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsEmpty("QV_WAYLAND_UNAVAILABLE"))
            GTEST_SKIP() << qPrintable(qEnvironmentVariable("QV_WAYLAND_UNAVAILABLE"));
        qvtest::prepareProgramStart("http://127.0.0.1:1");
        auto &defaults = qv::UserDefaults::standard();
        defaults.setBool(QStringLiteral("screenshotcapturesound"), false);
        defaults.synchronize();

        // The start-up's own choice, from the session this test runs in.
        ASSERT_EQ(ProgramWiring::chooseDisplayBackend(), qv::DisplayBackend::wayland);

        ASSERT_TRUE(instance.listen());
        AppDelegate::Options options = qvtest::programOptions();
        options.components.makeAnnotationManager = [this] { return editor; };
        delegate = qvtest::startProgram(options, &instance);
    }

    void TearDown() override
    {
        delegate.reset();
        qv::setDisplayBackend(qv::DisplayBackend::x11);
    }

    // The timed capture's view, on screen; none if it did not come up.
    static TimedScreenshotView *waitForTimedView()
    {
        TimedScreenshotView *view = nullptr;
        qvtest::waitUntil(
            [&] {
                view = ScreenshotManager::shared().timedView();
                return view && view->windowHandle() && view->windowHandle()->isExposed();
            },
            20000);
        qvtest::spin(100);
        return view && view->windowHandle()->isExposed() ? view : nullptr;
    }

    ScreenOverlay *waitForOverlay()
    {
        ScreenOverlay *overlay = nullptr;
        qvtest::waitUntil(
            [&] {
                const auto &list = ScreenshotManager::shared().overlays();
                overlay = list.isEmpty() ? nullptr : list.first().data();
                return overlay && overlay->windowHandle() && overlay->windowHandle()->isExposed();
            },
            20000);
        qvtest::spin(100);
        return overlay;
    }
    bool captureIsIdle()
    {
        const auto &ui = *delegate->uiManager();
        return ScreenshotManager::shared().overlays().isEmpty() && !ui.isScreenshotOverlayActive()
            && !ui.isCaptureInProgress();
    }

    SingleInstance instance;
    std::unique_ptr<AppDelegate> delegate;
    std::shared_ptr<EditorDouble> editor = std::make_shared<EditorDouble>();
};

TEST_F(WaylandCaptureTest, AScreenshotCommandFreezesThePortalsPictureAndTheEditorGetsTheRegion)
{
    EXPECT_EQ(runProgram({QStringLiteral("--capture-screenshot")}), 0);
    ScreenOverlay *overlay = waitForOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(delegate->uiManager()->isScreenshotOverlayActive());
    // The frozen picture is the desktop as the portal saw it, before the overlay came up.
    const QImage frozen = overlay->background;
    ASSERT_EQ(frozen.size(), QSize(1280, 720));
    EXPECT_EQ(frozen.pixel(10, 10), red);
    EXPECT_EQ(frozen.pixel(400, 300), blue);
    EXPECT_EQ(overlay->windowHandle()->screen()->geometry(), QRect(0, 0, 1280, 720));

    // A second command while the overlay is up changes nothing.
    EXPECT_EQ(runProgram({QStringLiteral("--capture-screenshot")}), 0);
    qvtest::spin(500);
    ASSERT_EQ(ScreenshotManager::shared().overlays().size(), 1);

    // A region across the window's lower right corner (740,460).
    QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(700, 400));
    QTest::mouseMove(overlay, QPoint(760, 440));
    QTest::mouseMove(overlay, QPoint(800, 480));
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(800, 480));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !editor->all().isEmpty(); }, 15000));
    const EditorDouble::Opened opened = editor->all().first();
    const QImage image = opened.image.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.size(), QSize(100, 80));
    EXPECT_EQ(image.pixel(0, 0), blue);
    EXPECT_EQ(image.pixel(39, 59), blue);
    EXPECT_EQ(image.pixel(40, 0), red);
    EXPECT_EQ(image.pixel(0, 60), red);
    EXPECT_EQ(image.pixel(99, 79), red);
    EXPECT_DOUBLE_EQ(opened.scale, 1.0);
    EXPECT_TRUE(opened.path.endsWith(QLatin1String(".png"))) << opened.path.toStdString();
    EXPECT_TRUE(qvtest::waitUntil([&] { return captureIsIdle(); }));
}

TEST_F(WaylandCaptureTest, SpaceSaysWhyNoWindowCanBePickedAndEscapeEndsTheCaptureWithNothing)
{
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_SHOW_CONTROL"),
                                           QStringLiteral("CONTROL_ANNOTATION"));
    ScreenOverlay *overlay = waitForOverlay();
    ASSERT_NE(overlay, nullptr);
    QTest::keyClick(overlay, Qt::Key_Space);
    EXPECT_TRUE(overlay->notice().contains(QLatin1String("Window capture needs an X11 session")))
        << overlay->notice().toStdString();
    EXPECT_EQ(overlay->mode(), ScreenOverlay::SelectionMode::none);
    EXPECT_EQ(overlay->windowHighlighter(), nullptr);
    QTest::keyClick(overlay, Qt::Key_Escape);
    EXPECT_TRUE(qvtest::waitUntil([&] { return captureIsIdle(); }, 15000));
    EXPECT_TRUE(editor->all().isEmpty());
}

TEST_F(WaylandCaptureTest, TheTimedCommandCapturesTheLiveScreenThroughThePortal)
{
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_TIMED_SCREENSHOT"));
    TimedScreenshotView *view = waitForTimedView();
    ASSERT_NE(view, nullptr);
    // The picture under the selection is the portal's, taken before the view came up.
    const QImage frozen = view->background.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(frozen.size(), QSize(1280, 720));
    EXPECT_EQ(frozen.pixel(400, 300), blue);

    // From the window's inside across its lower right corner (740,460) into the ticker's
    // window at 900,520, whose lines (the time to the nanosecond) change all the time.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(700, 400));
    QTest::mouseMove(view, QPoint(800, 480));
    QTest::mouseMove(view, QPoint(1100, 600));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(1100, 600));
    ASSERT_TRUE(qvtest::waitUntil([&] { return view->isCountingDown(); }));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !editor->all().isEmpty(); }, 20000));
    const EditorDouble::Opened opened = editor->all().first();
    const QImage image = opened.image.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.size(), QSize(400, 200));
    EXPECT_EQ(image.pixel(0, 0), blue);
    EXPECT_EQ(image.pixel(39, 59), blue);
    EXPECT_EQ(image.pixel(40, 0), red);
    EXPECT_EQ(image.pixel(0, 60), red);
    // Taken after the countdown, not from the picture frozen before it: the ticker's lines,
    // seconds and nanoseconds included, are no longer those of the frozen picture.
    EXPECT_NE(image.copy(200, 120, 200, 80), frozen.copy(900, 520, 200, 80));
    EXPECT_TRUE(qvtest::waitUntil([&] { return captureIsIdle(); }));
    EXPECT_EQ(ScreenshotManager::shared().timedView(), nullptr);
}

TEST_F(WaylandCaptureTest, ADesktopThatGivesNoPictureAfterTheCountdownIsToldToTheUser)
{
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_TIMED_SCREENSHOT"));
    TimedScreenshotView *view = waitForTimedView();
    ASSERT_NE(view, nullptr);
    // The portal goes away while the countdown runs: the picture after it cannot be taken.
    qvtest::PrivateBus noPortal;
    ASSERT_FALSE(noPortal.address.isEmpty());
    QDBusConnection emptyBus = QDBusConnection::connectToBus(noPortal.address, "no-portal");
    qv::PortalRequest::setBusForTesting(emptyBus);
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(700, 400));
    QTest::mouseMove(view, QPoint(900, 500));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(900, 500));
    ASSERT_TRUE(qvtest::waitUntil([&] { return view->isCountingDown(); }));
    ASSERT_TRUE(qvtest::waitUntil(
        [] {
            return qv::ToastPanel::current()
                && qv::ToastPanel::current()->title() == QStringLiteral("Screenshot failed");
        },
        30000));
    EXPECT_FALSE(qv::ToastPanel::current()->body().isEmpty());
    EXPECT_TRUE(qvtest::waitUntil([&] { return captureIsIdle(); }));
    EXPECT_TRUE(editor->all().isEmpty());
    qv::PortalRequest::setBusForTesting(QDBusConnection::sessionBus());
    QDBusConnection::disconnectFromBus("no-portal");
}

TEST_F(WaylandCaptureTest, RecordingsPassThePermissionGateWithoutAnXDisplay)
{
    // The screen is read through the portals, which ask the user themselves: the recorder's
    // gate lets a GIF recording through without an X display.
    bool proceeded = false;
    bool blocked = false;
    RecordingWiring::services().permissionGate(
        static_cast<int>(PermissionTool::gif), [&] { proceeded = true; }, [&] { blocked = true; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return proceeded || blocked; }, 15000));
    EXPECT_TRUE(proceeded);
}

// This desktop's portal predates GlobalShortcuts: the program says so where the keys are set,
// and gives the commands to bind in the desktop's own keyboard settings instead.
TEST_F(WaylandCaptureTest, PreferencesSayTheDesktopHasNoGlobalKeysPortalAndShowTheCommands)
{
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return delegate->hotkeys()->route().kind == HotkeyRoute::Kind::noPortal; }, 20000))
        << int(delegate->hotkeys()->route().kind);
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_SHOW_CONTROL"),
                                           QStringLiteral("CONTROL_PREFERENCE"));
    PreferencesWindow *window = nullptr;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            window = PrefsWiring::preferencesWindow();
            return window && window->isVisible();
        },
        20000));
    ShortcutsPane *pane = window->shortcutsPane();
    window->tabs()->setCurrentWidget(pane);
    EXPECT_EQ(pane->availabilityText(),
              "Global keys are not available: this desktop has no GlobalShortcuts portal. Bind "
              "the commands below in the desktop's keyboard settings.");
    const std::pair<const char *, const char *> commands[] = {
        {"hotkeyannotation", "quorvella --capture-screenshot"},
        {"hotkeyrecord", "quorvella --capture-screencast"},
        {"hotkeyuploadclipboard", "quorvella --upload-clipboard"},
    };
    for (const auto &[key, line] : commands) {
        EXPECT_EQ(pane->desktopText(QString::fromLatin1(key)), line) << key;
        EXPECT_NE(pane->copyButton(QString::fromLatin1(key)), nullptr) << key;
    }
    window->close();
}

} // namespace
