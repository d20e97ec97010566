// The recording window's confetti under a real (virtual) X display: the properties a window
// manager reads to keep the burst on every desktop.

#include "platform/foundation/userdefaults.h"
#include "recording/controls/screencastwindow.h"
#include "testsupport.h"
#include "ui/confettiview.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// The 32-bit values of a window property as another client of the X server reads them.
std::vector<unsigned long> property(Display *display, Window window, const char *name, Atom type)
{
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type,
                           &actualType, &format, &count, &after, &data)
            == Success
        && data && format == 32 && actualType == type) {
        const auto *values = reinterpret_cast<const unsigned long *>(data);
        for (unsigned long i = 0; i < count; ++i)
            out.push_back(values[i] & 0xFFFFFFFFUL); // Xlib hands 32-bit items out as longs
    }
    if (data)
        XFree(data);
    return out;
}

} // namespace

TEST(RecordingWindowsX11Test, TheConfettiBurstShowsOnEveryDesktopAndAboveTheOthers)
{
    qv::UserDefaults::standard().removeAllStoredValues();
    ScreencastWindow w(RecordingScreen{1, QRect(0, 0, 1280, 800), true}, 0,
                       ScreencastWindow::Services{});
    ConfettiWindowController *confetti = w.confettiWindow();
    ASSERT_TRUE(confetti);
    QWidget *window = confetti->window();

    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Atom sticky = XInternAtom(display, "_NET_WM_STATE_STICKY", False);
    const Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    for (int burst = 0; burst < 2; ++burst) {
        w.showConfetti();
        ASSERT_TRUE(window->isVisible()) << burst;
        const auto id = static_cast<Window>(window->winId());
        ASSERT_TRUE(qvtest::waitUntil([&] {
            XSync(display, False);
            return !property(display, id, "_NET_WM_DESKTOP", XA_CARDINAL).empty();
        }));
        EXPECT_EQ(property(display, id, "_NET_WM_DESKTOP", XA_CARDINAL),
                  std::vector<unsigned long>{0xFFFFFFFFUL})
            << burst;
        const auto states = property(display, id, "_NET_WM_STATE", XA_ATOM);
        EXPECT_EQ(std::count(states.begin(), states.end(), sticky), 1) << burst;
        EXPECT_EQ(std::count(states.begin(), states.end(), above), 1)
            << "Qt's own states stay beside it";
        // The burst ends and the window goes; the next one comes back the same way.
        ASSERT_TRUE(qvtest::waitUntil([&] { return !window->isVisible(); }, 20000));
        ASSERT_TRUE(qvtest::waitUntil([&] { return !w.isConfettiEnabled(); }, 20000));
    }
    XCloseDisplay(display);
}
