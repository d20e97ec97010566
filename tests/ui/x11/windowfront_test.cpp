// A window the user asks for comes to the front on a real X display, whether it was closed or
// minimized by the window manager (a second X client here does what the window manager does).

#include "testsupport.h"
#include "ui/windowfront.h"
#include "xdesktop.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

TEST(WindowFront, AClosedOrMinimizedWindowComesBackOnScreenAndActive)
{
    QWidget window(nullptr, Qt::Window);
    window.resize(320, 200);
    const auto onScreenAndActive = [&] {
        return qvtest::waitUntil(
            [&] {
                return window.isVisible() && !window.isMinimized()
                    && qvtest::isViewable(xcb_window_t(window.winId()))
                    && QGuiApplication::focusWindow() == window.windowHandle();
            },
            20000);
    };
    qv::ui::bringForward(&window);
    ASSERT_TRUE(onScreenAndActive());

    window.close();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !window.isVisible(); }));
    qv::ui::bringForward(&window);
    EXPECT_TRUE(onScreenAndActive()) << "closed";

    ASSERT_TRUE(qvtest::iconifyWindow(xcb_window_t(window.winId())));
    ASSERT_TRUE(qvtest::waitUntil([&] { return window.isMinimized(); }, 20000));
    qv::ui::bringForward(&window);
    EXPECT_TRUE(onScreenAndActive()) << "minimized";
}
