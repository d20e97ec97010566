// The overlay, the control bar, the instructions and the capture window on the offscreen
// platform: editing the rectangle, the checks on its size, the bar's states and confirmations,
// and the keys.

#include "capture/scrolling/scrollinginfo.h"
#include "capture/scrolling/scrollingrecorder.h"
#include "capture/scrolling/scrollingwindow.h"
#include "testsupport.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The position is local to the widget, and the global one is derived from it so that both agree.
// Events go out through sendEvent, which delivers them before it returns, so a test can check the
// widget on the very next line.
void mouse(QWidget *w, QEvent::Type type, QPointF p, Qt::KeyboardModifiers modifiers = {})
{
    // Qt's convention: a move names no button as its cause but reports the held ones in buttons(),
    // while a release names its button and no longer counts it as held. A handler that tests
    // either value sees what a real mouse would send.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons
        = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, p, w->mapToGlobal(p), button, buttons, modifiers);
    QApplication::sendEvent(w, &event);
}

// The movement comes in two steps, first to the midpoint and then to the end. The midpoint matters
// where the overlay judges each step by itself: a drag whose halfway point already lies outside
// the rectangle is not followed.
void drag(QWidget *w, QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = {})
{
    mouse(w, QEvent::MouseButtonPress, from, modifiers);
    mouse(w, QEvent::MouseMove, (from + to) / 2, modifiers);
    mouse(w, QEvent::MouseMove, to, modifiers);
    mouse(w, QEvent::MouseButtonRelease, to, modifiers);
}

// Qt's default key handler ignores the event, so true means that some handler took the key.
bool sendKey(QWidget *w, int key)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
    return event.isAccepted();
}

QScreen *screen()
{
    return QGuiApplication::primaryScreen();
}

} // namespace

// The steps share one overlay, and each gesture starts from the rectangle that the one before it
// left. Changing a drag here therefore shifts the expected numbers of the steps that follow.
TEST(ScrollingOverlay, DraggingDrawsMovesAndEnlargesTheRectangle)
{
    ScrollingScreenshotOverlay overlay(screen());
    // The width of 1000 is what the last step measures against, where a rectangle has to stay
    // inside the right edge.
    overlay.resize(1000, 800);
    int clicks = 0;
    std::vector<std::pair<QRectF, bool>> updates;
    overlay.didClick = [&clicks] { ++clicks; };
    overlay.selectionUpdated
        = [&updates](const QRectF &r, bool changing) { updates.emplace_back(r, changing); };

    // A press and release without movement and without a rectangle is a click.
    mouse(&overlay, QEvent::MouseButtonPress, {100, 100});
    mouse(&overlay, QEvent::MouseButtonRelease, {100, 100});
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(overlay.recordingRect.isEmpty());

    // Within 5 points in both directions nothing starts.
    mouse(&overlay, QEvent::MouseButtonPress, {100, 100});
    // Only 4 points each way, so still a press. The button stays down, and the next move counts
    // from the press at (100, 100), not from here: to (300, 250) that makes 200 by 150.
    mouse(&overlay, QEvent::MouseMove, {104, 104});
    EXPECT_TRUE(overlay.recordingRect.isEmpty());
    mouse(&overlay, QEvent::MouseMove, {300, 250});
    EXPECT_EQ(overlay.recordingRect, QRectF(100, 100, 200, 150));
    EXPECT_TRUE(overlay.isDimensionBoxVisible());
    EXPECT_EQ(overlay.dimensionText(), QStringLiteral("200x150"));
    mouse(&overlay, QEvent::MouseButtonRelease, {300, 250});
    EXPECT_FALSE(overlay.isDimensionBoxVisible());
    ASSERT_FALSE(updates.empty());
    // The last report, after the release, carries false for "changing", which lets a listener tell
    // the finished rectangle from one still being dragged.
    EXPECT_EQ(updates.back(), std::make_pair(QRectF(100, 100, 200, 150), false));

    // Inside but off the handles: a move, kept inside the window.
    drag(&overlay, {200, 175}, {260, 205});
    // The pointer went 60 right and 30 down, so the corner goes from (100, 100) to (160, 130) and
    // the size stays.
    EXPECT_EQ(overlay.recordingRect, QRectF(160, 130, 200, 150));
    // A step that leaves the rectangle is not followed; one that pushes it past the window's
    // edge is clamped there.
    drag(&overlay, {200, 175}, {100, 100});
    // The midpoint of that drag is (150, 137.5), already left of the rectangle's edge at 160, so
    // neither step moved it.
    EXPECT_EQ(overlay.recordingRect, QRectF(160, 130, 200, 150));
    // Both points lie inside the rectangle, which spans 160 to 360 by 130 to 280. The movement of
    // (-160, -135) would put the corner at (0, -5), and the clamp brings it to (0, 0).
    mouse(&overlay, QEvent::MouseButtonPress, {330, 270});
    mouse(&overlay, QEvent::MouseMove, {170, 135});
    mouse(&overlay, QEvent::MouseButtonRelease, {170, 135});
    EXPECT_EQ(overlay.recordingRect, QRectF(0, 0, 200, 150));

    // A handle resizes with the opposite corner fixed.
    drag(&overlay, {100, 75}, {150, 115});
    const QRectF before = overlay.recordingRect;
    EXPECT_EQ(before, QRectF(50, 40, 200, 150));
    // QRectF's bottomRight() is the true corner, here (250, 190), where QRect's would be one
    // short. The press thus lands right on the handle, and the movement adds directly to the size:
    // 240 by 180.
    drag(&overlay, before.bottomRight(), before.bottomRight() + QPointF(40, 30));
    EXPECT_EQ(overlay.recordingRect, QRectF(before.topLeft(), before.size() + QSizeF(40, 30)));

    // Shift draws a square of the larger side; a pure horizontal Shift drag is enlarged to 100.
    drag(&overlay, {500, 400}, {600, 450}, Qt::ShiftModifier);
    // The drag starts outside the old rectangle, so it draws a new one. It spans 100 by 50, and
    // the larger side gives the square.
    EXPECT_EQ(overlay.recordingRect, QRectF(500, 400, 100, 100));
    drag(&overlay, {700, 300}, {760, 300}, Qt::ShiftModifier);
    // The drag is 60 wide and 0 high: the larger side gives 60, which is below the minimum and
    // becomes 100.
    EXPECT_EQ(overlay.recordingRect.size(), QSizeF(100, 100));

    // A narrow rectangle near the right edge grows to 100 and stays inside.
    drag(&overlay, {960, 100}, {1000, 400});
    // Drawn 40 wide from 960. Growing to 100 in place would end at 1060, past the edge at 1000, so
    // the left side goes back to 900. The height of 300 is already enough and stays.
    EXPECT_EQ(overlay.recordingRect, QRectF(900, 100, 100, 300));
}

TEST(ScrollingOverlay, SizeTextAutoScrollChecksAndActiveState)
{
    ScrollingScreenshotOverlay overlay(screen());
    overlay.recordingRect = QRectF(10, 10, 768.6, 432.2);
    // Fractions are cut off, not rounded: 768.6 would otherwise read 769.
    EXPECT_EQ(overlay.dimensionText(), QStringLiteral("768x432"));

    const QSizeF screenSize(1440, 900);
    EXPECT_TRUE(ScrollingScreenshotOverlay::tooSmallForAutoScroll({150, 120}, screenSize));
    // A wide selection fails on its height alone, so both dimensions have to be large enough.
    EXPECT_TRUE(ScrollingScreenshotOverlay::tooSmallForAutoScroll({1000, 90}, screenSize));
    EXPECT_FALSE(ScrollingScreenshotOverlay::tooSmallForAutoScroll({300, 200}, screenSize));

    // Too small with automatic scrolling on: the warning, and automatic scrolling goes off
    // for good.
    overlay.recordingRect = QRectF(10, 10, 150, 120);
    // The rectangle and the flag are set directly, without a drag, so nothing has judged them
    // until updateAutoScrollState() runs.
    overlay.isAutoScrolling = true;
    overlay.updateAutoScrollState();
    EXPECT_TRUE(overlay.isWarningVisible());
    EXPECT_FALSE(overlay.isAutoScrolling);
    EXPECT_TRUE(overlay.shownWarning);
    EXPECT_FALSE(overlay.isHintBoxVisible());

    ScrollingScreenshotOverlay big(screen());
    big.recordingRect = QRectF(10, 10, 500, 400);
    big.isAutoScrolling = true;
    big.updateAutoScrollState();
    EXPECT_TRUE(big.isHintBoxVisible());
    EXPECT_EQ(big.hintText(), QStringLiteral("Move cursor here to start scrolling"));
    // A message is shown only while automatic scrolling is off.
    big.messageType = AutoScrollMessageType::scrollGently;
    // showMessage() reads the messageType set just before it. With automatic scrolling on, the
    // hint keeps the text that updateAutoScrollState() gave it.
    big.showMessage();
    EXPECT_EQ(big.hintText(), QStringLiteral("Move cursor here to start scrolling"));
}

TEST(ScrollingOverlay, PleaseSlowDownIsThrottled)
{
    ScrollingScreenshotOverlay overlay(screen());
    overlay.recordingRect = QRectF(10, 10, 500, 400);
    // The throttler counts from the overlay's creation.
    qvtest::spin(350);
    // The wait above is longer than the throttle's 0.3 s, so this first message gets through.
    // Without it the message would be swallowed like the second one.
    overlay.messageType = AutoScrollMessageType::scrollGently;
    overlay.showMessage();
    EXPECT_TRUE(overlay.isHintBoxVisible());
    EXPECT_EQ(overlay.hintText(), QStringLiteral("Please slow down"));
    overlay.messageType = AutoScrollMessageType::showWarning;
    overlay.showMessage(); // within 0.3 s: swallowed
    EXPECT_FALSE(overlay.isWarningVisible());
}

// The callbacks append to lists, so the checks cover the order and the number of reports as well
// as the last value. The bar is carried from state to state, and the lists are cleared between
// steps.
TEST(ScrollingControls, CancelAutoScrollAndConfirmations)
{
    ScrollingScreenshotControls bar;
    std::vector<ScrollFinishResponse> finishes;
    std::vector<bool> autoScrolls;
    std::vector<bool> pauses;
    bar.finishRecord = [&](ScrollFinishResponse r) { finishes.push_back(r); };
    bar.autoScrolled = [&](bool on) { autoScrolls.push_back(on); };
    bar.paused = [&](bool p) { pauses.push_back(p); };

    // Before recording, Cancel (and Restart) end at once with a discard.
    bar.cancelButton()->click();
    bar.setState(ScrollingScreenshotControls::State::starting);
    bar.confirmEnd(QStringLiteral("Restart"), QStringLiteral("Restart recording?"),
                   QStringLiteral("Do you want to restart your recording?"),
                   ScrollFinishResponse::restart);
    // The first entry comes from the Cancel click and the second from confirmEnd(). The second is
    // a discard although restart was passed in: before recording, the requested response is not
    // used.
    EXPECT_EQ(finishes,
              (std::vector{ScrollFinishResponse::discard, ScrollFinishResponse::discard}));
    EXPECT_EQ(bar.recordButton()->text(), QStringLiteral("Starting"));

    // Auto-scroll on a selection too small reports on, then off.
    bar.setState(ScrollingScreenshotControls::State::recording);
    bar.canAutoScroll = false;
    // Cleared so that the two reports checked below come from the click alone.
    autoScrolls.clear();
    bar.autoScrollButton()->click();
    // A listener is told of both changes and must cope with being switched on and straight off
    // again; the bar itself ends up off.
    EXPECT_EQ(autoScrolls, (std::vector<bool>{true, false}));
    EXPECT_FALSE(bar.isAutoScrolling);

    // While recording, Cancel pauses and asks; Resume resumes.
    finishes.clear();
    // click() returns while the question is still open, so the box must not wait in an event loop
    // of its own. That is what lets the test reach its buttons.
    bar.cancelButton()->click();
    ASSERT_NE(bar.confirmation(), nullptr);
    EXPECT_EQ(bar.confirmation()->text(), QStringLiteral("Discard screenshot?"));
    EXPECT_EQ(bar.confirmation()->informativeText(),
              QStringLiteral("Do you want to discard your scrolling screenshot?"));
    EXPECT_EQ(pauses, std::vector<bool>{true});
    // The button is found by its text. If the title changes, the pointer stays null and the
    // assertion stops the test before the click.
    QAbstractButton *resume = nullptr;
    for (QAbstractButton *b : bar.confirmation()->buttons())
        if (b->text() == QLatin1String("Resume"))
            resume = b;
    ASSERT_NE(resume, nullptr);
    resume->click();
    EXPECT_EQ(pauses, (std::vector<bool>{true, false}));
    EXPECT_TRUE(finishes.empty());

    // Already paused: no second pause; Discard ends with a discard and the bar is ready again.
    bar.togglePause();
    // Drops the report made by togglePause(), so the list shows only what Cancel adds, which must
    // be nothing.
    pauses.clear();
    bar.cancelButton()->click();
    ASSERT_TRUE(qvtest::waitUntil([&] { return bar.confirmation() != nullptr; }));
    EXPECT_TRUE(pauses.empty());
    for (QAbstractButton *b : bar.confirmation()->buttons())
        if (b->text() == QLatin1String("Discard"))
            b->click();
    EXPECT_EQ(finishes, std::vector{ScrollFinishResponse::discard});
    // The bar goes back to its first state, titles included, so the same bar can start another
    // capture.
    EXPECT_EQ(bar.state(), ScrollingScreenshotControls::State::ready);
    EXPECT_EQ(bar.recordButton()->text(), QStringLiteral("Start Capture"));
    EXPECT_EQ(bar.finishButton()->toolTip(), QStringLiteral("Finish Recording"));
}

namespace {

// Relative luminance and contrast ratio as the accessibility guidelines define them.
double luminance(QColor c)
{
    // Undoes the sRGB transfer curve: a straight line near black, a power curve above it. The ends
    // stay put, 0 giving 0 and 1 giving 1, so white has luminance 1 and black 0.
    const auto channel
        = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
// The order of the two colours does not matter, since the lighter goes on top. The result runs
// from 1 for equal luminance to 21 for black and white (1.05 / 0.05); the added 0.05 also keeps
// the divisor above zero.
double contrast(QColor a, QColor b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
// The colour most pixels of a rendered widget have: its ground.
QColor groundOf(const QImage &image)
{
    // Smoothed letter edges spread over many shades, each with a small count, while the fill
    // gathers on one value.
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb best = 0;
    // Below any real count, so the first entry is taken whatever it holds. An image without pixels
    // leaves best at 0, which comes out as black. Between equal counts the hash order decides,
    // which is not fixed.
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return QColor::fromRgb(best);
}

} // namespace

// Under the program's light palette too, the bar's titles stand out from their ground.
TEST(ScrollingControls, TitlesAreReadableOnTheirButtons)
{
    // The palette belongs to the whole application, so it is put back at the end for the tests
    // that run later. The checks in between use EXPECT, not ASSERT: a failed ASSERT would return
    // at once and leave the light palette in place.
    const QPalette before = QApplication::palette();
    QApplication::setPalette(QPalette(QColor(0xef, 0xef, 0xef)));
    {
        // The inner block destroys the bar before the palette is restored.
        ScrollingScreenshotControls bar;
        for (const auto state : {ScrollingScreenshotControls::State::ready,
                                 ScrollingScreenshotControls::State::starting,
                                 ScrollingScreenshotControls::State::recording}) {
            bar.setState(state);
            for (QWidget *w : bar.findChildren<QWidget *>()) {
                // The bar is never shown, so isVisible() would be false for its children.
                // isVisibleTo() asks whether they would appear if the bar did, which leaves out
                // the ones hidden in this state.
                if (!w->isVisibleTo(&bar)
                    || (!qobject_cast<QPushButton *>(w) && !qobject_cast<QLabel *>(w)))
                    continue;
                // Buttons and labels both have a "text" property, so one lookup names either kind
                // in a failure message.
                SCOPED_TRACE(qPrintable(w->objectName() + QLatin1Char(' ')
                                        + w->property("text").toString()));
                // grab() renders the widget without showing it. The title's colour is taken from
                // the palette instead of the pixels, where smoothing mixes it with the ground.
                const QColor ground = groundOf(w->grab().toImage());
                const QColor title = w->palette().color(w->foregroundRole());
                // 4.5 to 1 is the accessibility guidelines' minimum for text of normal size.
                EXPECT_GE(contrast(ground, title), 4.5)
                    << qPrintable(ground.name()) << " " << qPrintable(title.name());
            }
        }
        // The help button shows the help picture in the titles' light ink, not a typed "?".
        const auto *help = bar.findChild<QPushButton *>(QStringLiteral("infoBtn"));
        EXPECT_TRUE(help && help->text().isEmpty() && !help->icon().isNull());
        // Asked again because EXPECT does not stop the test, and the icon of a missing button must
        // not be read.
        if (help && !help->icon().isNull()) {
            const QImage picture = help->icon().pixmap(QSize(16, 16)).toImage();
            int light = 0;
            for (int y = 0; y < picture.height(); ++y) {
                for (int x = 0; x < picture.width(); ++x) {
                    const QColor c = picture.pixelColor(x, y);
                    // The alpha test leaves out transparent pixels, whose stored colour says
                    // nothing about what is seen.
                    light += c.alpha() > 200 && c.lightness() > 200 ? 1 : 0;
                }
            }
            EXPECT_GT(light, 10);
        }
    }
    QApplication::setPalette(before);
}

TEST(ScrollingControls, TheBarGoesUnderTheSelectionAboveItOrAtTheTop)
{
    const QRectF area(0, 0, 1440, 870);
    const QSizeF bar(200, 40);
    // Centred: the selection's middle is at 500, less half the bar's 200, which gives 400. Its
    // bottom is at 400, and a gap of 15 gives 415. The later cases start from this place and leave
    // it only where the bar would not fit.
    EXPECT_EQ(ScrollingScreenshotControls::barOrigin({300, 100, 400, 300}, bar, area),
              QPointF(400, 415));
    // At the bottom of the screen: 24 points above the selection.
    EXPECT_EQ(ScrollingScreenshotControls::barOrigin({300, 600, 400, 260}, bar, area),
              QPointF(400, 536));
    // A selection filling the screen: the top of the visible area.
    EXPECT_EQ(ScrollingScreenshotControls::barOrigin(area, bar, area).y(), 0);
    // Its centre 50 points from the left edge.
    EXPECT_EQ(ScrollingScreenshotControls::barOrigin({0, 100, 100, 300}, bar, area).x(), 0);
}

TEST(ScrollingWindow, WidthsAndAutoScrollRules)
{
    // The three values fit the nearest even number: 301.2 is closer to 302 and 300.5 to 300, while
    // 301 lies midway and goes down.
    EXPECT_EQ(ScrollingScreenshotWindow::evenWidth(301.2), 302);
    EXPECT_EQ(ScrollingScreenshotWindow::evenWidth(300.5), 300);
    EXPECT_EQ(ScrollingScreenshotWindow::evenWidth(301), 300);
    EXPECT_FALSE(ScrollingScreenshotWindow::autoScrollAllowed({150, 130}, {3000, 2000}));
    EXPECT_TRUE(ScrollingScreenshotWindow::autoScrollAllowed({300, 200}, {1440, 900}));
    // The full width does not help a selection that has only a tenth of the screen's height.
    EXPECT_FALSE(ScrollingScreenshotWindow::autoScrollAllowed({1000, 100}, {1000, 1000}));
    // Without a screen size there is nothing to compare with, and even a tiny selection is
    // allowed.
    EXPECT_TRUE(ScrollingScreenshotWindow::autoScrollAllowed({10, 10}, {}));
    EXPECT_EQ(ScrollingScreenshotWindow::selectionMode(QStringLiteral("Partial")),
              ScrollingScreenshotWindow::SelectionMode::partial);
    // Names match by case, and an unknown one gives an empty result, not a default mode.
    EXPECT_FALSE(ScrollingScreenshotWindow::selectionMode(QStringLiteral("partial")));
}

TEST(ScrollingWindow, FirstDragChoosesTheWindowAndStartReportsTheEvenArea)
{
    ScrollingScreenshotWindow window(screen());
    window.screenId = 7;
    int modes = 0;
    int chosen = 0;
    std::optional<QRectF> recorded;
    std::optional<quint32> display;
    QVariantMap options;
    window.didSelectMode = [&modes](ScrollingScreenshotWindow::SelectionMode) { ++modes; };
    window.didSelectWindow = [&chosen](ScrollingScreenshotWindow *) { ++chosen; };
    window.record = [&](ScrollingScreenshotWindow *, quint32 d, const QRectF &r,
                        const std::optional<QString> &, const QVariantMap &o) {
        display = d;
        recorded = r;
        options = o;
    };
    ScrollingScreenshotOverlay *overlay = window.overlay();
    // The first drag draws, the second starts inside that rectangle and moves it, and the third
    // starts outside and draws anew. The mode and the window are still reported once, for the
    // first.
    drag(overlay, {100, 100}, {401, 300});
    drag(overlay, {150, 150}, {170, 170});
    drag(overlay, {600, 500}, {801, 700});
    EXPECT_EQ(modes, 1);
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(window.mode, ScrollingScreenshotWindow::SelectionMode::partial);

    window.startRecording();
    // Starting freezes the rectangle at once. This is separate from the lock, which comes later
    // with the first frame.
    EXPECT_FALSE(overlay->canDrag);
    // The page gets no input before the recorder holds its first frame: a scroll then would be
    // missing from the top of the picture.
    EXPECT_FALSE(overlay->isLocked());
    // The record callback may come after startRecording() has returned. It sets display before
    // recorded, so once recorded has a value both can be read.
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorded.has_value(); }));
    EXPECT_EQ(*display, 7u);
    // The drag was 801 - 600 = 201 wide and is reported as 200; the origin and the height are
    // unchanged.
    EXPECT_EQ(*recorded, QRectF(600, 500, 200, 200));
    EXPECT_EQ(options.value(QStringLiteral("preset")).toSize(), QSize(3840, 2160));
    // The starting state does not lock the overlay by itself. firstFrameTaken() does that and also
    // takes the bar on to recording.
    window.controls()->setState(ScrollingScreenshotControls::State::starting);
    EXPECT_FALSE(overlay->isLocked());
    window.firstFrameTaken();
    EXPECT_TRUE(overlay->isLocked());
    EXPECT_EQ(window.controls()->state(), ScrollingScreenshotControls::State::recording);
}

TEST(ScrollingWindow, EscapeDependsOnTheBarsState)
{
    ScrollingScreenshotWindow window(screen());
    std::vector<ScrollFinishResponse> finished;
    window.finished = [&finished](ScrollFinishResponse r) { finished.push_back(r); };
    ScrollingScreenshotOverlay *overlay = window.overlay();

    // While the screenshot is taken, Escape asks as the bar's Discard does, and "Discard" ends it.
    window.controls()->setState(ScrollingScreenshotControls::State::recording);
    EXPECT_TRUE(sendKey(overlay, Qt::Key_Escape));
    QMessageBox *asked = nullptr;
    // The single = is meant: each poll stores the box, and the wait ends once the pointer is not
    // null.
    ASSERT_TRUE(qvtest::waitUntil([&] { return (asked = window.controls()->confirmation()); }))
        << "Escape asked nothing";
    EXPECT_EQ(asked->text(), QStringLiteral("Discard screenshot?"));
    // Asking must not end anything yet; the discard comes only with the button.
    EXPECT_TRUE(finished.empty());
    for (QAbstractButton *b : asked->buttons())
        if (b->text() == QLatin1String("Discard"))
            b->click();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !finished.empty(); }));
    EXPECT_EQ(finished, std::vector{ScrollFinishResponse::discard});
    finished.clear();
    window.controls()->setState(ScrollingScreenshotControls::State::starting);
    sendKey(overlay, Qt::Key_Escape);
    // That nothing happens cannot be waited for, so the event loop runs briefly to give a delayed
    // report the chance to arrive.
    qvtest::spin(50);
    EXPECT_TRUE(finished.empty());
    window.controls()->setState(ScrollingScreenshotControls::State::ready);
    sendKey(overlay, Qt::Key_Escape);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !finished.empty(); }));
    EXPECT_EQ(finished, std::vector{ScrollFinishResponse::discard});
}

TEST(ScrollingWindow, RestartUnlocksTheSelectionAndHidesThePreview)
{
    ScrollingScreenshotWindow window(screen());
    std::vector<ScrollFinishResponse> finished;
    window.finished = [&finished](ScrollFinishResponse r) { finished.push_back(r); };
    ScrollingScreenshotOverlay *overlay = window.overlay();
    // Sets by hand what a running capture would have set. The window and the overlay each keep
    // their own isAutoScrolling, and a restart has to clear both.
    overlay->setLocked(true);
    overlay->isAutoScrolling = true;
    window.isAutoScrolling = true;
    window.finishCapture(ScrollFinishResponse::restart);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !finished.empty(); }));
    EXPECT_EQ(finished, std::vector{ScrollFinishResponse::restart});
    EXPECT_TRUE(overlay->canDrag);
    EXPECT_TRUE(overlay->hideScrollingCapture);
    EXPECT_FALSE(overlay->isAutoScrolling);
    EXPECT_FALSE(window.isAutoScrolling);
}

TEST(ScrollingInstructions, ThreePagesThenClose)
{
    EXPECT_EQ(scrollingMessageInfo(QStringLiteral("THIRD")), ScrollingMessageInfo::third);
    // An unknown name gives an empty result, not one of the pages.
    EXPECT_FALSE(scrollingMessageInfo(QStringLiteral("fourth")));
    // Created with new and never deleted here, because the window deletes itself after the last
    // page. An object on the stack would be destroyed twice.
    auto *info = new ScrollingScreenshotInfoWC;
    int done = 0;
    info->infoDone = [&done] { ++done; };
    info->show();
    EXPECT_EQ(info->titleText(), QStringLiteral("Selecting a capture area"));
    EXPECT_EQ(info->visiblePictures(), 3);
    EXPECT_EQ(info->buttonTitle(), QStringLiteral("Next"));
    // Each call acts as a press of the page's button. The next title is waited for, as the page
    // may change after the call returns; calling again too early could act on the old page.
    info->grantAccessHandler();
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return info->titleText() == QStringLiteral("Scrolling manually"); }));
    EXPECT_EQ(info->visiblePictures(), 2);
    info->grantAccessHandler();
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return info->titleText() == QStringLiteral("Other best practices"); }));
    EXPECT_EQ(info->visiblePictures(), 1);
    EXPECT_EQ(info->buttonTitle(), QStringLiteral("Start Capturing"));
    EXPECT_TRUE(
        info->bodyText().contains(QStringLiteral("Ensure the capture area isn\u2019t too small.")));
    // A QPointer becomes null when its object is destroyed, so it must be set before the last
    // call. After that call info may dangle and is not used again.
    QPointer<ScrollingScreenshotInfoWC> guard(info);
    info->grantAccessHandler();
    // infoDone has run by the time the handler returns, while the deletion may need the event loop
    // and is therefore waited for.
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(qvtest::waitUntil([&] { return guard.isNull(); }));
}
