// The recording window without a controller: the overlay's countdown, the keys, the selections
// it reports and the moments of the bar's presses (offscreen).

#include "camera/window/screencastwebcam.h"
#include "platform/foundation/userdefaults.h"
#include "platform/screen/capturesource.h"
#include "platform/screen/displaysession.h"
#include "recording/controls/controlbar.h"
#include "recording/controls/screencastwindow.h"
#include "testsupport.h"
#include "ui/confettiview.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using Screencast::FinishResponse;

namespace {

struct Window
{
    Window()
    {
        qv::UserDefaults::standard().removeAllStoredValues();
        qv::UserDefaults::standard().setBool(QStringLiteral("screencast.recordingcountdown"), true);
        w = std::make_unique<ScreencastWindow>(RecordingScreen{7, QRect(0, 0, 1280, 800), true}, 0,
                                               ScreencastWindow::Services{});
        w->didSelectMode = [this](SelectionMode m) { modes.push_back(m); };
        w->finished = [this](FinishResponse f, int64_t) { finishes.push_back(f); };
        w->record = [this](RecordingWindow *, quint32 id, QRectF rect, std::optional<AudioDevice>,
                           QVariantMap) {
            records.push_back({id, rect});
        };
        w->areaChosen = [this](RecordingWindow *, quint32 id, QRectF rect, QVariantMap options) {
            chosen.push_back({id, rect});
            chosenOptions = options;
        };
    }
    bool key(int key)
    {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        return w->handleKeyDown(&event);
    }
    std::unique_ptr<ScreencastWindow> w;
    std::vector<SelectionMode> modes;
    std::vector<FinishResponse> finishes;
    std::vector<std::pair<quint32, QRectF>> records;
    // The areas reported while choosing, before Record.
    std::vector<std::pair<quint32, QRectF>> chosen;
    QVariantMap chosenOptions;
};

} // namespace

TEST(RecordingWindowTest, KeysChooseTheModeOnlyWhileNothingIsChosen)
{
    Window f;
    // L without a stored last region is swallowed and changes nothing.
    EXPECT_TRUE(f.key(Qt::Key_L));
    EXPECT_EQ(f.w->mode(), ScreencastWindow::Mode::none);
    // Space picks a window.
    EXPECT_TRUE(f.key(Qt::Key_Space));
    EXPECT_EQ(f.w->mode(), ScreencastWindow::Mode::window);
    EXPECT_EQ(f.modes, std::vector<SelectionMode>{SelectionMode::window});
    // Once a mode is chosen both keys pass through.
    EXPECT_FALSE(f.key(Qt::Key_Space));
    EXPECT_FALSE(f.key(Qt::Key_L));

    Window g;
    qv::UserDefaults::standard().setObject(QStringLiteral("savedRect"),
                                           QVariantMap{{QStringLiteral("x"), 10},
                                                       {QStringLiteral("y"), 20},
                                                       {QStringLiteral("width"), 300},
                                                       {QStringLiteral("height"), 200}});
    int previous = 0;
    g.w->didSelectPreviousWindow = [&] { ++previous; };
    EXPECT_TRUE(g.key(Qt::Key_L));
    EXPECT_EQ(previous, 1);
    EXPECT_EQ(g.w->mode(), ScreencastWindow::Mode::partial);
}

TEST(RecordingWindowTest, UnderWaylandSpaceSaysWhyNoWindowCanBePicked)
{
    qv::setDisplayBackend(qv::DisplayBackend::wayland);
    Window f;
    EXPECT_TRUE(f.key(Qt::Key_Space));
    EXPECT_EQ(f.w->mode(), ScreencastWindow::Mode::none);
    EXPECT_TRUE(f.modes.empty());
    EXPECT_EQ(f.w->overlay()->notice(), ScreencastWindow::windowModeUnavailableText());
    // A drag across the window goes on as a region; the explanation goes with the press.
    f.w->overlay()->handleMouseDown(QPointF(100, 100));
    EXPECT_TRUE(f.w->overlay()->notice().isEmpty());
    qv::setDisplayBackend(qv::DisplayBackend::x11);
}

TEST(RecordingWindowTest, EscapeByPhase)
{
    Window f;
    f.w->setState(ControlsState::starting);
    EXPECT_TRUE(f.key(Qt::Key_Escape));
    EXPECT_TRUE(f.finishes.empty());
    f.w->viewModel().setState(ControlsState::drawing);
    EXPECT_FALSE(f.key(Qt::Key_Escape)); // the drawing layer gets it
    f.w->viewModel().setState(ControlsState::initialized);
    EXPECT_TRUE(f.key(Qt::Key_Escape));
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.finishes.size() == 1; }));
    EXPECT_EQ(f.finishes[0], FinishResponse::discard);

    // Ready: asks to discard, which outside a recording discards at once.
    f.w->viewModel().setState(ControlsState::ready);
    EXPECT_TRUE(f.key(Qt::Key_Escape));
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.finishes.size() == 2; }));
}

TEST(RecordingWindowTest, AClickChoosesTheWholeDisplayAndRecordsItWithAnEvenWidth)
{
    Window f;
    f.w->overlay()->didClick();
    EXPECT_EQ(f.w->mode(), ScreencastWindow::Mode::fullscreen);
    EXPECT_TRUE(f.w->windowSelected());
    EXPECT_EQ(f.w->overlay()->recordingRect(), QRectF(0, 0, 1280, 800));
    // The chosen area is reported before Record, as Record will record it, with its options.
    f.w->startRecording();
    ASSERT_EQ(f.records.size(), 1u);
    ASSERT_EQ(f.chosen.size(), 1u);
    EXPECT_EQ(f.chosen[0], f.records[0]);
    EXPECT_EQ(f.chosenOptions.value(QStringLiteral("preset")).toSizeF(), QSizeF(1280, 720));

    // A region chosen by the controller (a picked window) records with an even width.
    Window g;
    g.w->setRecordingFrame(QRectF(100, 50, 641.5, 300));
    EXPECT_EQ(g.w->mode(), ScreencastWindow::Mode::window);
    ASSERT_EQ(g.chosen.size(), 1u);
    g.w->startRecording();
    ASSERT_EQ(g.records.size(), 1u);
    EXPECT_EQ(g.records[0].first, 7u);
    EXPECT_EQ(g.records[0].second, QRectF(100, 50, 642, 300));
    EXPECT_EQ(g.chosen[0], g.records[0]);
    EXPECT_FALSE(g.w->overlay()->canDrag);
}

TEST(RecordingWindowTest, TheCountdownEndsOnceEvenWithoutSoundAndNotAfterAReset)
{
    Window f;
    int elapsed = 0;
    f.w->countdownElapsed = [&](int64_t) { ++elapsed; };
    f.w->startCountdown();
    EXPECT_EQ(f.w->overlay()->countdownText(), QStringLiteral("3"));
    EXPECT_TRUE(f.w->overlay()->isSkipVisible());
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.w->overlay()->countdownText() == "2"; }, 3000));
    // Skip while starting finishes at once; a second finish reports nothing more.
    f.w->setState(ControlsState::starting);
    f.w->overlay()->skip();
    f.w->overlay()->finishCountdown();
    EXPECT_FALSE(f.w->overlay()->isSkipVisible());
    ASSERT_TRUE(qvtest::waitUntil([&] { return elapsed == 1; }));
    qvtest::spin(1500);
    EXPECT_EQ(elapsed, 1);

    // Switched off: no digits, the report still comes. A reset before it stops it.
    qv::UserDefaults::standard().setBool(QStringLiteral("screencast.recordingcountdown"), false);
    Window g;
    qv::UserDefaults::standard().setBool(QStringLiteral("screencast.recordingcountdown"), false);
    int gElapsed = 0;
    g.w->countdownElapsed = [&](int64_t) { ++gElapsed; };
    g.w->startCountdown();
    EXPECT_TRUE(g.w->overlay()->countdownText().isEmpty());
    EXPECT_TRUE(qvtest::waitUntil([&] { return gElapsed == 1; }));

    Window h;
    int hElapsed = 0;
    h.w->countdownElapsed = [&](int64_t) { ++hElapsed; };
    qv::UserDefaults::standard().setBool(QStringLiteral("screencast.recordingcountdown"), false);
    h.w->startCountdown();
    h.w->overlay()->reset();
    qvtest::spin(200);
    EXPECT_EQ(hElapsed, 0);
}

namespace {

// A click on `button` made at `timestampMs` by the X server's clock (the monotonic clock's
// milliseconds), delivered as the display would.
void clickAt(QAbstractButton *button, quint64 timestampMs)
{
    const QPointF at = QRectF(button->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    press.setTimestamp(timestampMs);
    QMouseEvent release(QEvent::MouseButtonRelease, at, button->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    release.setTimestamp(timestampMs);
    QApplication::sendEvent(button, &press);
    QApplication::sendEvent(button, &release);
}

} // namespace

// The take starts at the Record press when no countdown runs, and ends at the Stop press: the
// press's own time goes with the request, however late the window handles it. A click whose
// time is not the display server's (made up by a test) is taken as it is handled.
TEST(RecordingWindowTest, TheBarsPressesGiveTheTakeTheirMoments)
{
    Window f;
    qv::UserDefaults::standard().setBool(QStringLiteral("screencast.recordingcountdown"), false);
    f.w->overlay()->didClick();
    // As the controller does: Record starts the countdown at once.
    f.w->record = [&f](RecordingWindow *, quint32, QRectF, std::optional<AudioDevice>,
                       QVariantMap) { f.w->startCountdown(); };
    std::vector<int64_t> began;
    f.w->countdownElapsed = [&](int64_t at) { began.push_back(at); };
    std::vector<int64_t> asked;
    f.w->finished = [&](FinishResponse, int64_t at) { asked.push_back(at); };
    ControlBar *bar = f.w->controls();
    const auto now = static_cast<quint64>(qv::monotonicNanos() / 1000000);

    clickAt(bar->button(QStringLiteral("record")), now - 250);
    ASSERT_TRUE(qvtest::waitUntil([&] { return began.size() == 1; }));
    EXPECT_EQ(began[0], int64_t(now - 250) * 1000000);

    f.w->viewModel().setState(ControlsState::recording);
    clickAt(bar->button(QStringLiteral("finish")), now - 120);
    ASSERT_TRUE(qvtest::waitUntil([&] { return asked.size() == 1; }));
    EXPECT_EQ(asked[0], int64_t(now - 120) * 1000000);

    f.w->viewModel().setState(ControlsState::recording);
    const int64_t before = qv::monotonicNanos();
    QTest::mouseClick(bar->button(QStringLiteral("finish")), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return asked.size() == 2; }));
    EXPECT_GE(asked[1], before);
}

TEST(RecordingWindowTest, TheDimmingCollapsesAwayBeforeTheRecordingStarts)
{
    // Where the dimming goes on a 1280 x 800 display whose usable area leaves out 30 points at
    // the top and 80 at the right: to x = 0, or to the usable area's right edge when the bar
    // stands right; up by 15; nothing across and 18 % high; from full strength to 0.3.
    const QRectF bounds(0, 0, 1280, 800);
    const QRectF usable(0, 30, 1200, 770);
    const struct
    {
        bool right;
        qreal progress;
        QRectF rect;
        qreal opacity;
    } rows[] = {
        {false, 0, bounds, 1},
        {false, 0.5, QRectF(0, 156.5, 640, 472), 0.65},
        {false, 1, QRectF(0, 313, 0, 144), 0.3},
        {true, 1, QRectF(1200, 313, 0, 144), 0.3},
        {true, 2, QRectF(1200, 313, 0, 144), 0.3},
    };
    for (const auto &row : rows) {
        const auto c = ScreencastOverlay::collapseAt(bounds, usable, row.right, row.progress);
        EXPECT_NEAR(c.rect.x(), row.rect.x(), 1e-6) << row.right << " " << row.progress;
        EXPECT_NEAR(c.rect.y(), row.rect.y(), 1e-6) << row.right << " " << row.progress;
        EXPECT_NEAR(c.rect.width(), row.rect.width(), 1e-6) << row.progress;
        EXPECT_NEAR(c.rect.height(), row.rect.height(), 1e-6) << row.progress;
        EXPECT_NEAR(c.opacity, row.opacity, 1e-3) << row.progress;
    }

    // Through the window: the countdown's end starts the collapse around the recorded area,
    // presses pass through at once, the take is set up at once, and it is told the screen is
    // clear as soon as the overlay has left the recorded area, while the dimming around it still
    // collapses: the take's first frame does not wait for the animation, and never holds it.
    Window f;
    qv::UserDefaults::standard().setBool(QStringLiteral("screencast.recordingcountdown"), false);
    f.w->setRecordingFrame(QRectF(100, 100, 400, 300));
    ScreencastOverlay *overlay = f.w->overlay();
    ASSERT_TRUE(overlay->isVisible());
    const QRect recorded = overlay->recordingRect().toAlignedRect();
    int elapsed = 0;
    int cleared = 0;
    bool offTheArea = false;
    f.w->countdownElapsed = [&](int64_t) { ++elapsed; };
    f.w->screenClear = [&] {
        offTheArea = overlay->isAnimatingRecordingStart() && !overlay->mask().isEmpty()
            && !overlay->mask().intersects(recorded);
        ++cleared;
    };
    f.w->startCountdown();
    ASSERT_TRUE(qvtest::waitUntil([&] { return overlay->isAnimatingRecordingStart(); }));
    EXPECT_EQ(elapsed, 1);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_FALSE(overlay->mask().intersects(recorded));
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(overlay->canDrag);
    ASSERT_TRUE(qvtest::waitUntil([&] { return cleared == 1; }));
    EXPECT_TRUE(offTheArea) << "the take waited for the animation, or the dimming covered it";
    f.w->setState(ControlsState::recording);
    EXPECT_TRUE(overlay->isAnimatingRecordingStart()) << "a second start does not restart it";
    ASSERT_TRUE(qvtest::waitUntil([&] { return !overlay->isAnimatingRecordingStart(); }));
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_EQ(elapsed, 1);
    EXPECT_EQ(cleared, 1);

    // A recording of the whole display: nothing is left to dim around it, and the overlay leaves
    // before the take is told the screen is clear.
    Window whole;
    qv::UserDefaults::standard().setBool(QStringLiteral("screencast.recordingcountdown"), false);
    whole.w->selectFullscreen();
    ASSERT_TRUE(whole.w->overlay()->isVisible());
    bool gone = false;
    whole.w->screenClear = [&] { gone = !whole.w->overlay()->isVisible(); };
    whole.w->startCountdown();
    ASSERT_TRUE(qvtest::waitUntil([&] { return gone; }));
    EXPECT_FALSE(whole.w->overlay()->isAnimatingRecordingStart());

    // Cut short by a new selection: the overlay is back whole and adjustable, and stays so when
    // the animation's time is over; what waited for the recorded area ran once, at the start.
    overlay->showSelection(QRectF(100, 100, 400, 300));
    int done = 0;
    overlay->animateRecordingStart([&] { ++done; });
    EXPECT_TRUE(overlay->isAnimatingRecordingStart());
    EXPECT_EQ(done, 1);
    overlay->showSelection(QRectF(100, 100, 400, 300));
    EXPECT_FALSE(overlay->isAnimatingRecordingStart());
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_TRUE(overlay->mask().isEmpty());
    EXPECT_TRUE(overlay->canDrag);
    qvtest::spin(500);
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(overlay->isVisible());
}

TEST(RecordingWindowTest, BlurBoxesShowTheHintOnceEnableDeletingAndReachTheRecording)
{
    Window f;
    std::vector<QRectF> reported;
    f.w->blurRegionsChanged = [&](const std::vector<QRectF> &r) { reported = r; };
    f.w->setState(ControlsState::recording);
    auto &vm = f.w->viewModel();
    vm.setBlur(true);
    EXPECT_TRUE(f.w->overlay()->isAddBlurMessageVisible());
    EXPECT_TRUE(f.w->drawingTakesPointer());

    // Draw a box on the drawing layer.
    DrawingLayer *layer = f.w->drawing();
    QTest::mousePress(layer->viewport(), Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(layer->viewport(), QPoint(200, 180));
    QTest::mouseRelease(layer->viewport(), Qt::LeftButton, {}, QPoint(200, 180));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NEAR(reported[0].left(), 100, 1);
    EXPECT_NEAR(reported[0].width(), 100, 1);
    EXPECT_FALSE(f.w->overlay()->isAddBlurMessageVisible());
    EXPECT_TRUE(vm.isBlurTrashEnabled);

    // Off and on again: no second hint. Deleting all empties the recording's regions.
    vm.setBlur(false);
    EXPECT_FALSE(f.w->drawingTakesPointer());
    f.w->viewModel().setBlur(true);
    EXPECT_FALSE(f.w->overlay()->isAddBlurMessageVisible());
    vm.deleteAllblurs();
    EXPECT_TRUE(reported.empty());
    EXPECT_FALSE(vm.isBlurTrashEnabled);
}

// A burst shows the click-through confetti window over the main screen and closes it 3 s
// later; a second request during the burst, or one while blurring, starts nothing.
TEST(RecordingWindowTest, ConfettiCoversTheMainScreenForOneBurst)
{
    Window f;
    ConfettiWindowController *confetti = f.w->confettiWindow();
    ASSERT_TRUE(confetti);
    QWidget *window = confetti->window();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->geometry(), ConfettiWindowController::mainScreenFrame());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->testAttribute(Qt::WA_TranslucentBackground));

    f.w->setBlur(true);
    f.w->showConfetti();
    EXPECT_FALSE(window->isVisible());
    f.w->setBlur(false);

    f.w->showConfetti();
    EXPECT_TRUE(f.w->isConfettiEnabled());
    EXPECT_TRUE(window->isVisible());
    ConfettiView *view = confetti->confettiVC()->view();
    EXPECT_EQ(view->parentWidget(), window);
    EXPECT_TRUE(view->isAnimating());
    const size_t emitters = view->model().emitters().size();
    f.w->showConfetti(); // ignored while the burst runs
    EXPECT_EQ(view->model().emitters().size(), emitters);

    EXPECT_TRUE(qvtest::waitUntil([&] { return !window->isVisible(); }, 20000));
    EXPECT_TRUE(qvtest::waitUntil([&] { return !f.w->isConfettiEnabled(); }, 20000));
    // The next burst is possible again.
    f.w->showConfetti();
    EXPECT_TRUE(window->isVisible());
}

// The camera window covers a picked window or a chosen region with 2 points to spare on every
// side, on the display's own place among the screens, and again whenever the bar's size changes.
TEST(RecordingWindowTest, TheCameraWindowCoversTheSelectionWithTwoPointsToSpare)
{
    qv::UserDefaults::standard().removeAllStoredValues();
    qv::camera::ScreencastWebcam camera;
    ScreencastWindow::Services services;
    services.webcam = [&camera] { return &camera; };
    ScreencastWindow w(RecordingScreen{7, QRect(1280, 0, 1280, 800), true},
                       static_cast<int>(Screencast::RecordingType::video), services);

    w.setRecordingFrame(QRectF(100, 50, 640, 300));
    EXPECT_EQ(camera.frame(), QRect(1378, 48, 644, 304));
    EXPECT_EQ(camera.host, &w);
    EXPECT_TRUE(camera.isVisible());
    EXPECT_TRUE(camera.allowsPositionUpdates());
    EXPECT_TRUE(qvtest::waitUntil([&] { return camera.hasCompletedInitialPosition(); }))
        << "placed beside the bar, the start position is kept";

    // Something else gave the camera window another frame: a bar of a new size brings it back
    // around the selection as it is now.
    camera.setFrame(QRect(1280, 0, 1280, 800));
    ASSERT_TRUE(w.viewModel().didUpdateSize);
    w.viewModel().didUpdateSize();
    const QRectF selection = w.overlay()->recordingRect();
    EXPECT_EQ(camera.frame(), selection.translated(1280, 0).adjusted(-2, -2, 2, 2).toAlignedRect());

    // The whole display keeps the display's frame.
    w.selectFullscreen();
    const QRect display = camera.frame();
    w.viewModel().didUpdateSize();
    EXPECT_EQ(camera.frame(), display);
    camera.orderOut();
}
