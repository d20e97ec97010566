// The global event monitor under a real (virtual) X display: clicks are made with XTest, as if
// another application received them.

#include "testsupport.h"
#include "ui/eventmonitor.h"

#include <QGuiApplication>
#include <QProcess>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gtest/gtest.h>

namespace {

// Runs the tests against a private Xvfb when the process has no X display of its own.
class VirtualDisplay : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // A display that is already set is used as it is. The server process is then never
        // started, which TearDown recognises by its state.
        if (!qEnvironmentVariableIsEmpty("DISPLAY"))
            return;
        m_server.setProgram(QStringLiteral("Xvfb"));
        // With -displayfd 1 the server picks a free display number itself and writes it to its
        // standard output, so parallel runs do not compete for a fixed number.
        m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                               QStringLiteral("-screen"), QStringLiteral("0"),
                               QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                               QStringLiteral("tcp")});
        m_server.start();
        QByteArray number;
        // The number may arrive in pieces, such as "1" and then "2\n", so reading goes on until
        // the newline. Each wait lasts at most 10 seconds and also ends when the process exits.
        while (!number.contains('\n') && m_server.waitForReadyRead(10000))
            number += m_server.readAllStandardOutput();
        ASSERT_FALSE(number.trimmed().isEmpty()) << "Xvfb did not start";
        qputenv("DISPLAY", ":" + number.trimmed());
    }
    void TearDown() override
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            m_server.waitForFinished(5000);
        }
    }

private:
    QProcess m_server;
};

// The registration runs during static initialisation, before the tests start, and the variable
// exists only to give the call a place. GoogleTest takes ownership of the environment and deletes
// it.
const auto *const kDisplay = ::testing::AddGlobalTestEnvironment(new VirtualDisplay);

// Clicks at the pointer's current position through a connection of its own. A failed ASSERT leaves
// only this helper, so the calling test records the failure but carries on.
void fakeClick(unsigned int button)
{
    Display *d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
    XFlush(d);
    XCloseDisplay(d);
}

} // namespace

TEST(EventMonitor, SeesClicksOfOtherApplications)
{
    QString reason;
    ASSERT_TRUE(qv::GlobalEventMonitor::isAvailable(&reason)) << reason.toStdString();
    std::vector<qv::GlobalEventMask> seen;
    EventMonitor monitor(qv::leftMouseDownMask | qv::rightMouseDownMask,
                         [&](const qv::GlobalEvent &e) { seen.push_back(e.type); });
    monitor.start();
    ASSERT_TRUE(monitor.monitor());
    // X numbers the buttons 1 for left, 2 for middle and 3 for right. The unwanted middle click
    // goes last, so the wait for two events can end before it has been handled.
    fakeClick(1);
    fakeClick(3);
    fakeClick(2); // not in the mask
    ASSERT_TRUE(qvtest::waitUntil([&] { return seen.size() >= 2; }));
    // Gives the middle click time to arrive, so that the exact comparison below would show it.
    qvtest::spin(100);
    EXPECT_EQ(seen,
              (std::vector<qv::GlobalEventMask>{qv::leftMouseDownMask, qv::rightMouseDownMask}));
}

TEST(EventMonitor, SeesTheReleaseOfAPressOnAnOrdinaryWindow)
{
    // Another application's window that takes button presses: a press on it grabs the pointer
    // until the release.
    Display *other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const Window window
        = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 400, 400, 0, 0, 0);
    XSelectInput(other, window, ButtonPressMask | ButtonReleaseMask);
    XMapRaised(other, window);
    XSync(other, False);
    std::vector<qv::GlobalEventMask> seen;
    EventMonitor monitor(qv::leftMouseDownMask | qv::leftMouseUpMask,
                         [&](const qv::GlobalEvent &e) { seen.push_back(e.type); });
    monitor.start();
    ASSERT_TRUE(monitor.monitor());
    Display *d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    // Screen -1 means the one the pointer is on. The point (200, 200) lies inside the 400 by 400
    // window at the origin, so the press lands on that window.
    XTestFakeMotionEvent(d, -1, 200, 200, CurrentTime);
    XFlush(d);
    // The window is mapped once the server says so; then the press lands on it.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(other, window, &attributes) != 0
            && attributes.map_state == IsViewable;
    }));
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XFlush(d);
    // Lets the press take effect and its grab begin before the release is made.
    qvtest::spin(100);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    XCloseDisplay(d);
    ASSERT_TRUE(qvtest::waitUntil([&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen, (std::vector<qv::GlobalEventMask>{qv::leftMouseDownMask, qv::leftMouseUpMask}));
    XDestroyWindow(other, window);
    XCloseDisplay(other);
}

TEST(EventMonitor, StartTwiceKeepsOneMonitorAndStopIsIdempotent)
{
    int calls = 0;
    {
        EventMonitor monitor(qv::leftMouseDownMask, [&](const qv::GlobalEvent &) { ++calls; });
        monitor.stop(); // never started: nothing happens
        EXPECT_EQ(qv::GlobalEventMonitor::count(), 0);
        monitor.start();
        monitor.start();
        EXPECT_EQ(qv::GlobalEventMonitor::count(), 1);
        fakeClick(1);
        ASSERT_TRUE(qvtest::waitUntil([&] { return calls >= 1; }));
        // A second registration would report the click again, perhaps just after the first report
        // ended the wait, so the count is read only after a pause.
        qvtest::spin(100);
        EXPECT_EQ(calls, 1); // one click, one report
        monitor.stop();
        monitor.stop();
        EXPECT_EQ(qv::GlobalEventMonitor::count(), 0);
        // Started once more so that the destructor has a running monitor to stop. The counter is
        // declared outside the block because it is still read after the monitor is gone.
        monitor.start();
    }
    EXPECT_EQ(qv::GlobalEventMonitor::count(), 0); // destruction stops it
    fakeClick(1);
    qvtest::spin(100);
    EXPECT_EQ(calls, 1);
}
