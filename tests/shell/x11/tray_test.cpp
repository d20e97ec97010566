// The status item on a real X display: in a tray started with trayer, and as the floating
// button where no tray exists.

#include "core/appstate.h"
#include "platform/permissions/capabilityprobe.h"
#include "shell/permissiononboarding.h"
#include "shell/statusitemmanager.h"
#include "shelltest.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace shelltest;

namespace {

// Sends the click through the X server with XTest instead of posting a Qt event, so it reaches
// whichever window lies at that point, even one owned by the tray's process. Coordinates are those
// of the whole screen, not of a widget.
void clickAt(QPoint global)
{
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // Screen -1 stands for the screen the pointer is on. The motion has to come first because
    // button events take place wherever the pointer is.
    XTestFakeMotionEvent(display, -1, global.x(), global.y(), CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    XCloseDisplay(display);
}

// A tray host for the life of the test.
class Trayer
{
public:
    // Blocks for up to 5 s until the process runs. A running process need not have claimed the
    // tray role yet, so the test waits for isSystemTrayAvailable() separately.
    Trayer()
    {
        m_process.start(QStringLiteral("trayer"),
                        {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                         QStringLiteral("right"), QStringLiteral("--widthtype"),
                         QStringLiteral("request"), QStringLiteral("--height"),
                         QStringLiteral("24"), QStringLiteral("--SetDockType"),
                         QStringLiteral("true")});
        m_started = m_process.waitForStarted(5000);
    }
    ~Trayer()
    {
        // Asks for a normal exit and allows 3 s for it; the QProcess destructor kills a process
        // that is still running after that.
        m_process.terminate();
        m_process.waitForFinished(3000);
    }
    bool started() const { return m_started; }

private:
    QProcess m_process;
    bool m_started = false;
};

} // namespace

TEST(StatusItemX11, SitsInTheTrayAndOpensTheWindowUnderIt)
{
    Trayer trayer;
    ASSERT_TRUE(trayer.started());
    ASSERT_TRUE(qvtest::waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
    StatusItemManager manager;
    ASSERT_NE(dynamic_cast<TrayStatusIcon *>(manager.statusItem()), nullptr);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !manager.statusItem()->buttonGeometry().isEmpty(); },
                                  10000));
    QLabel list(QStringLiteral("list"));
    list.resize(344, 320);
    manager.currentUI = [&](bool) { return StatusItemUI::view(&list); };
    // The tray lays its icons out after embedding them: wait for the place to settle, and click
    // again if the first click came before the icon was mapped.
    QRect icon;
    for (int attempt = 0; attempt < 3 && !manager.menuWindow()->window()->isVisible(); ++attempt) {
        QRect last;
        qvtest::waitUntil(
            [&] {
                const QRect now = manager.statusItem()->buttonGeometry();
                // Settled means two equal, non-empty readings about 150 ms apart. The first
                // reading is compared with a null rectangle, so it can't count as settled.
                const bool settled = now == last && !now.isEmpty();
                last = now;
                qvtest::spin(150);
                return settled;
            },
            5000);
        // The wait's result is not checked: after 5 s without a settled place the last reading is
        // clicked anyway.
        icon = last;
        clickAt(icon.center());
        qvtest::waitUntil([&] { return manager.menuWindow()->window()->isVisible(); }, 3000);
    }
    ASSERT_TRUE(manager.menuWindow()->window()->isVisible());
    const QRect frame = manager.menuWindow()->window()->geometry();
    // QRect::bottom() is the last row inside the icon, so + 1 gives the first row below it and 7
    // is the gap. An icon with top 0 and height 24 has bottom 23, which puts the window at 31.
    EXPECT_EQ(frame.top(), icon.bottom() + 1 + 7);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The tray is aligned right, so a window 344 wide must be kept from running past the screen's
    // edge.
    EXPECT_LE(frame.right(), screen.right());
    manager.menuWindow()->orderOutImmediately();
    // The label is declared after the manager and so destroyed before it; the window's content is
    // cleared first.
    manager.menuWindow()->setContentViewController(nullptr);
}

TEST(StatusItemX11, WithoutATrayAFloatingButtonTakesTheClicks)
{
    // Needs a display on which no tray is running; otherwise the manager would have no reason to
    // use the floating button.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    StatusItemManager manager;
    auto *backend = dynamic_cast<ButtonStatusIcon *>(manager.statusItem());
    ASSERT_NE(backend, nullptr);
    ASSERT_TRUE(qvtest::waitUntil([&] { return backend->button()->isVisible(); }));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(backend->buttonGeometry().right(), screen.right());
    EXPECT_LT(backend->buttonGeometry().top(), screen.top() + 40);
    QLabel list(QStringLiteral("list"));
    list.resize(344, 320);
    manager.currentUI = [&](bool) { return StatusItemUI::view(&list); };
    qvtest::spin(200);
    clickAt(backend->buttonGeometry().center());
    ASSERT_TRUE(qvtest::waitUntil([&] { return manager.menuWindow()->window()->isVisible(); }));
    // A lower bound, not an exact place: with the button's bottom at 23 the window may start at 30
    // or lower.
    EXPECT_GE(manager.menuWindow()->window()->geometry().top(),
              backend->buttonGeometry().bottom() + 7);
    manager.menuWindow()->orderOutImmediately();
    manager.menuWindow()->setContentViewController(nullptr);
}

TEST(CapabilityProbeX11, ReportsTheDisplayItRunsOn)
{
    const auto probe = qv::CapabilityProbe::createSystemProbe();
    EXPECT_TRUE(probe->windowListReadable());
    EXPECT_TRUE(probe->screenCapturePreflight());
    EXPECT_TRUE(probe->accessibilityTrusted()); // Xvfb offers XTest and XInput2
    // -1 means no answer yet, 0 refused and 1 granted, so a callback that never comes is told
    // apart from a refusal. It is atomic so that the callback may run on another thread.
    std::atomic<int> answer{-1};
    probe->probeScreenCapture([&](bool ok) { answer = ok ? 1 : 0; });
    EXPECT_TRUE(qvtest::waitUntil([&] { return answer != -1; }));
    EXPECT_EQ(answer, 1);
}
