// The recording window's own windows under a real (virtual) X display: the properties a window
// manager reads to keep the confetti burst on every desktop, the control bar's input shape as the
// X server holds it, and where a press of the user's lands.

#include "platform/foundation/userdefaults.h"
#include "platform/screen/inputshape.h"
#include "recording/controls/controlbar.h"
#include "recording/controls/screencastwindow.h"
#include "testsupport.h"
#include "ui/confettiview.h"
#include "xtestinput.h"

#include <QAbstractButton>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

TEST(RecordingWindowsX11Test, TheBarTakesThePointerOnlyWhereItsPanelIsDrawn)
{
    qv::UserDefaults::standard().removeAllStoredValues();
    ThemedButton::setAnimationsEnabled(false);
    ScreencastWindow w(RecordingScreen{1, QRect(0, 0, 1280, 800), true}, 0,
                       ScreencastWindow::Services{});
    w.setRecordingFrame(QRectF(300, 200, 600, 400));
    ControlBar *bar = w.controls();
    bar->show();
    const auto held = [bar] { return qv::inputShape(bar->windowHandle()); };
    // At every turn of the event loop the server holds the panel as it is drawn at that moment,
    // also while it grows or shrinks; returns once the bar is at rest.
    const auto followsEveryStep = [&] {
        return qvtest::waitUntil([&] {
            const auto shape = held();
            EXPECT_TRUE(shape.has_value());
            EXPECT_EQ(shape.value_or(QRegion()), bar->inputRegion())
                << "window " << bar->height() << ", panel " << bar->backgroundHeight();
            return !bar->isAnimating();
        });
    };
    ASSERT_TRUE(followsEveryStep());
    const QRegion ready = *held();
    EXPECT_EQ(ready.boundingRect(), QRect(0, 0, 52, bar->height()));
    EXPECT_FALSE(ready.contains(QPoint(0, 0))) << "the rounded corners let the pointer through";
    EXPECT_TRUE(ready.contains(QPoint(26, bar->height() / 2)));

    // A change of phase: the window shrinks with the panel.
    w.setState(ControlsState::recording);
    ASSERT_TRUE(followsEveryStep());
    EXPECT_EQ(held()->boundingRect().height(), bar->height());
    EXPECT_LT(bar->height(), ready.boundingRect().height());

    // The pointer over it: the window takes its tall fixed height at once and the panel grows
    // inside it; the clear part below the panel lets the pointer through.
    bar->handleHover(true);
    ASSERT_TRUE(qvtest::waitUntil([bar] { return bar->showsButtons(); }));
    ASSERT_TRUE(followsEveryStep());
    EXPECT_EQ(bar->height(), 450);
    const QRect expanded = held()->boundingRect();
    EXPECT_EQ(expanded.height(), static_cast<int>(std::ceil(bar->backgroundHeight())));
    EXPECT_LT(expanded.height(), 450);
    EXPECT_FALSE(held()->contains(QPoint(26, 449)));
    bar->handleHover(false);
    ASSERT_TRUE(followsEveryStep());
    ASSERT_TRUE(qvtest::waitUntil([&] { return bar->height() < 450; }));
    ASSERT_TRUE(followsEveryStep());
    EXPECT_LT(held()->boundingRect().height(), expanded.height());

    // Hidden in the middle of a change and shown again: the shape is the panel's at rest.
    w.setState(ControlsState::ready);
    bar->hide();
    bar->show();
    EXPECT_FALSE(bar->isAnimating());
    ASSERT_TRUE(followsEveryStep());
    EXPECT_EQ(*held(), ready);
}

TEST(RecordingWindowsX11Test, RecordPressedBesideANarrowSelectionStartsTheTake)
{
    qv::UserDefaults::standard().removeAllStoredValues();
    qvtest::XTestInput input;
    ASSERT_TRUE(input.isValid());
    ScreencastWindow w(RecordingScreen{1, QRect(0, 0, 1920, 1080), true}, 0,
                       ScreencastWindow::Services{});
    int requests = 0;
    w.record = [&](RecordingWindow *, quint32, QRectF, std::optional<AudioDevice>, QVariantMap) {
        ++requests;
    };
    const auto exposed = [](QWidget *window) {
        return window->isVisible() && window->windowHandle()->isExposed();
    };
    ASSERT_TRUE(qvtest::waitUntil([&] { return exposed(w.overlay()); }));

    // A selection narrower than the size HUD and about as tall as the bar: the HUD above it,
    // right edges aligned, would reach over the top of the bar standing left of it.
    input.drag(QPoint(700, 300), QPoint(900, 600));
    ControlBar *bar = w.controls();
    QWidget *hud = w.hudWindow();
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return w.overlay()->recordingRect() == QRectF(700, 300, 200, 300) && exposed(bar)
            && exposed(hud) && !bar->isAnimating();
    }));
    EXPECT_FALSE(hud->frameGeometry().intersects(bar->frameGeometry()))
        << "HUD " << hud->x() << "," << hud->y() << " bar " << bar->x() << "," << bar->y();

    // The first press on Record, as the user aims it, asks for the take.
    QAbstractButton *record = bar->button(QStringLiteral("record"));
    input.move(record->mapToGlobal(record->rect().center()));
    input.button(true);
    input.button(false);
    EXPECT_TRUE(qvtest::waitUntil([&] { return requests == 1; }));
}
