// Window mode's highlighter: which window the box goes to, which screen a pick reports, and the
// box following a fake desktop (offscreen).

#include "recording/aids/windowhighlighter.h"
#include "testsupport.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// The third field is 100 + number, so window 1 gets 101 and that field never equals the
// windowNumber that the tests compare.
HighlighterWindow listedWindow(const char *owner, const QRectF &frame, quint32 number)
{
    return {frame, QString::fromLatin1(owner), 100 + number, number, std::nullopt};
}

// The screens share the edge x = 1000 and together span x 0 to 2000 and y 0 to 800; a point such
// as (2100, 900) lies on neither.
const std::vector<QRectF> kTwoScreens{{0, 0, 1000, 800}, {1000, 0, 1000, 800}};

// A desktop the controller reads: two screens, a list of windows, a pointer.
struct HighlighterDesktop
{
    // The order matters: when several windows contain the point, the earlier fitting entry wins,
    // so the front window goes first.
    std::vector<HighlighterWindow> windows;
    QPointF pointer{500, 400};
    bool overOwnWindow = false;
    int activations = 0;

    // The callbacks hold this object's address and read its fields on each call. A test can
    // therefore change the desktop under a running controller, but the desktop must be declared
    // before the controller, so that it outlives it, and must not be moved.
    HighlighterWindowController::Environment environment()
    {
        HighlighterWindowController::Environment env;
        env.windows = [this] { return windows; };
        env.screens = [] { return kTwoScreens; };
        env.pointer = [this] { return pointer; };
        // The position is ignored: the flag answers for every point until the test changes it.
        env.ownWindowAt = [this](const QPointF &) { return overOwnWindow; };
        env.activate = [this] { ++activations; };
        env.globalClicks = false;
        return env;
    }
};

} // namespace

TEST(HighlighterWindowTest, TheWindowUnderThePointIsTheFirstFitCandidate)
{
    struct Row
    {
        const char *name;
        std::vector<HighlighterWindow> windows;
        QPointF at;
        std::optional<quint32> picked;
    };
    // In the half-screen row, Wide spans x 900 to 1700 and has 100 of its 800 points on the first
    // screen, while Term spans 800 to 1200 and has 200 of 400, which is just enough. In the row
    // after it, Wider has only 50 of 900 there, so neither qualifies and list order decides.
    const Row rows[] = {
        {"the front window",
         {listedWindow("Editor", {100, 100, 400, 300}, 1),
          listedWindow("Term", {50, 50, 600, 600}, 2)},
         {200, 200},
         1},
        {"a 49 point wide window is never picked",
         {listedWindow("Tiny", {190, 190, 49, 300}, 1),
          listedWindow("Term", {50, 50, 600, 600}, 2)},
         {200, 200},
         2},
        {"an application named capture is passed over in any case",
         {listedWindow("CAPTURE", {100, 100, 400, 300}, 1),
          listedWindow("capture", {90, 90, 400, 300}, 2),
          listedWindow("Term", {50, 50, 600, 600}, 3)},
         {200, 200},
         3},
        {"mostly on another screen: a later candidate with half on this one wins",
         {listedWindow("Wide", {900, 100, 800, 300}, 1),
          listedWindow("Term", {800, 50, 400, 600}, 2)},
         {950, 200},
         2},
        {"no candidate mostly here: still the first",
         {listedWindow("Wide", {900, 100, 800, 300}, 1),
          listedWindow("Wider", {950, 100, 900, 300}, 2)},
         {960, 200},
         1},
        {"a point on no screen takes the first candidate",
         {listedWindow("Off", {1900, 700, 400, 400}, 1),
          listedWindow("Term", {1800, 600, 600, 600}, 2)},
         {2100, 900},
         1},
        {"nothing under the point",
         {listedWindow("Term", {50, 50, 100, 100}, 1)},
         {500, 500},
         std::nullopt},
    };
    for (const Row &row : rows) {
        const auto w = HighlighterWindow::window(row.at, row.windows, kTwoScreens);
        // Reduced to an optional number, so that finding no window compares equal to a row's
        // nullopt instead of dereferencing an empty result.
        EXPECT_EQ(w ? std::optional<quint32>(w->windowNumber) : std::nullopt, row.picked)
            << row.name;
    }
}

TEST(HighlighterWindowTest, TheScreenHoldingMostOfARectangle)
{
    // Lies apart from both screens, so a result equal to it can only have come from the fallback
    // argument.
    const QRectF fallback(5000, 0, 100, 100);
    struct Row
    {
        const char *name;
        std::vector<QRectF> screens;
        QRectF rect;
        std::optional<QRectF> fallback;
        std::optional<QRectF> screen;
    };
    // The first rectangle spans x 900 to 1200: 100 points on the first screen, 200 on the second.
    // The tie spans 900 to 1100, with 100 on each.
    const Row rows[] = {
        {"more on the second", kTwoScreens, {900, 0, 300, 100}, fallback, kTwoScreens[1]},
        {"a tie goes to the earlier screen",
         kTwoScreens,
         {900, 0, 200, 100},
         fallback,
         kTwoScreens[0]},
        {"the zero rectangle: the fallback", kTwoScreens, QRectF(), fallback, fallback},
        {"no fallback: the first screen", kTwoScreens, QRectF(), std::nullopt, kTwoScreens[0]},
        {"no screens: the fallback", {}, {0, 0, 10, 10}, fallback, fallback},
        {"no screens and no fallback", {}, {0, 0, 10, 10}, std::nullopt, std::nullopt},
    };
    for (const Row &row : rows)
        EXPECT_EQ(HighlighterWindow::screen(row.rect, row.screens, row.fallback), row.screen)
            << row.name;
}

TEST(HighlighterControllerTest, TheBoxFollowsThePointerAndOnePickIsReported)
{
    HighlighterDesktop desktop;
    desktop.windows = {listedWindow("Editor", {100, 100, 400, 300}, 1),
                       listedWindow("Term", {1100, 100, 600, 500}, 2)};
    // Set before the controller is made, because its constructor already reads the pointer to
    // place the box.
    desktop.pointer = {200, 200};
    HighlighterWindowController h(desktop.environment());
    ASSERT_NE(h.box(), nullptr);
    EXPECT_EQ(h.box()->geometry(), QRect(100, 100, 400, 300)) << "placed before monitoring";
    h.startMonitoring();
    EXPECT_TRUE(h.box()->isVisible());

    // Over a bare part of the second screen the box covers that screen.
    desktop.pointer = {1050, 700};
    // Nothing tells the controller that the pointer changed; it has to read the environment by
    // itself, hence the wait. The point (1050, 700) is left of Term, which starts at x = 1100, and
    // below its bottom edge at y = 600.
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return h.box()->geometry() == QRect(1000, 0, 1000, 800); }));
    // The box's geometry alone does not tell a window from a bare screen; an empty currentWindow
    // does.
    EXPECT_FALSE(h.currentWindow.has_value());
    // Over another application's window: that window, and this application is activated.
    desktop.pointer = {1200, 200};
    ASSERT_TRUE(qvtest::waitUntil([&] { return h.currentWindow.has_value(); }));
    EXPECT_EQ(h.box()->geometry(), QRect(1100, 100, 600, 500));
    // A lower bound, since the count may depend on how often the pointer was read during the wait.
    EXPECT_GE(desktop.activations, 1);
    // Over one of our own windows it activates nothing.
    const int activations = desktop.activations;
    desktop.overOwnWindow = true;
    // Called directly, with no wait before the count is compared. The point is still inside Term,
    // so Term remains the window to be picked below.
    h.pointerMoved({1300, 300});
    EXPECT_EQ(desktop.activations, activations);

    std::vector<std::pair<QRectF, std::optional<QRectF>>> picks;
    h.didSelectFrame = [&](const QRectF &rect, const std::optional<QRectF> &screen) {
        picks.emplace_back(rect, screen);
    };
    h.selectCurrentWindow();
    // The repeated call must be ignored, or picks would hold two entries.
    h.selectCurrentWindow();
    ASSERT_EQ(picks.size(), 1u);
    EXPECT_EQ(picks[0].first, QRectF(1100, 100, 600, 500));
    EXPECT_EQ(picks[0].second, kTwoScreens[1]);
    EXPECT_TRUE(h.didFinish);
    EXPECT_FALSE(h.isMonitoring());
    EXPECT_FALSE(h.box()->isVisible());
    // Later movement changes nothing.
    h.pointerMoved({200, 200});
    // The point (200, 200) is inside Editor, so a controller that still followed the pointer would
    // have set currentWindow again.
    EXPECT_FALSE(h.currentWindow.has_value());
}

TEST(HighlighterControllerTest, ABareScreenPickReportsTheZeroRectangleAndClicksHereAreSwallowed)
{
    struct Row
    {
        const char *name;
        QPointF pointer;
        QRectF screen;
    };
    const Row rows[] = {
        {"the pointer's screen", {1500, 400}, kTwoScreens[1]},
        {"no screen under the pointer: the first", {2500, 400}, kTwoScreens[0]},
    };
    for (const Row &row : rows) {
        // The window list stays empty, so whatever the pointer is over, only a screen can be
        // picked.
        HighlighterDesktop desktop;
        desktop.pointer = row.pointer;
        HighlighterWindowController h(desktop.environment());
        h.startMonitoring();
        std::optional<std::pair<QRectF, std::optional<QRectF>>> pick;
        h.didSelectFrame = [&](const QRectF &rect, const std::optional<QRectF> &screen) {
            pick.emplace(rect, screen);
        };
        h.selectCurrentWindow();
        ASSERT_TRUE(pick.has_value()) << row.name;
        // The zero rectangle stands for a pick without a window; the screen to use comes only in
        // the second argument.
        EXPECT_EQ(pick->first, QRectF()) << row.name;
        EXPECT_EQ(pick->second, row.screen) << row.name;
    }

    // A left click in one of this application's windows picks and never reaches the window.
    struct Clicked : QWidget
    {
        int presses = 0;
        void mousePressEvent(QMouseEvent *) override { ++presses; }
    } widget;
    widget.resize(100, 100);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    HighlighterDesktop desktop;
    HighlighterWindowController h(desktop.environment());
    h.startMonitoring();
    int picks = 0;
    h.didSelectFrame = [&](const QRectF &, const std::optional<QRectF> &) { ++picks; };
    // Sent to the QWindow, not the QWidget, so the click passes through Qt's window-level delivery
    // before a widget gets it. It is a press and a release, which together must make one pick.
    QTest::mouseClick(widget.windowHandle(), Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(picks, 1);
    EXPECT_EQ(widget.presses, 0);
    QTest::mouseClick(widget.windowHandle(), Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(widget.presses, 1) << "after the pick clicks reach their window again";
}
