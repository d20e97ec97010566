// The control panel's shared pieces: tooltip texts and the one tooltip window with its warm-up,
// the one pop-over window, the record button by phase, the icon style cache, the menu button,
// the hover behaviour of the recording column, the microphone meter, the thickness slider and
// the pickers' texts (offscreen).

#include "platform/foundation/userdefaults.h"
#include "recording/controls/controlbar.h"
#include "recording/controls/drawingpickers.h"
#include "recording/controls/panelcontrols.h"
#include "testsupport.h"
#include "ui/colors.h"
#include "ui/windownames.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QMenu>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace RecorderPanel;
using Screencast::RecordingType;

namespace {

// Hands the widget a made-up Enter at its local point (1, 1). sendEvent delivers it before
// returning, so what the hover does at once can be checked on the very next line, and the real
// pointer plays no part.
void enter(QWidget *w)
{
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), w->mapToGlobal(QPointF(1, 1)));
    QCoreApplication::sendEvent(w, &event);
}

// A plain QEvent is enough here, since a Leave carries no position. Like enter(), it is delivered
// synchronously.
void leave(QWidget *w)
{
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(w, &event);
}

// The panel keeps its tooltip window, pop-over window, stored values and animation switch
// process-wide, so the fixture puts them into a known state around each test. isDraggingControlBar
// and isControlMenuOpen are not reset here: a test that sets one must set it back itself.
struct PanelTest : ::testing::Test
{
    void SetUp() override
    {
        // Values stored by one test, such as the line thickness, would otherwise be the starting
        // values of the next.
        qv::UserDefaults::standard().removeAllStoredValues();
        // This switch covers ThemedButton. The slider's knob and the swatch's ring still animate,
        // and their tests wait for them.
        ThemedButton::setAnimationsEnabled(false);
        auto &tooltips = GlobalHoverWindowManager::shared();
        tooltips.hideNow();
        tooltips.delaySec = 0.2; // the program waits 1 s; the rules are the same
        tooltips.direction = GlobalHoverWindowManager::Direction::right;
    }
    void TearDown() override
    {
        GlobalHoverWindowManager::shared().hideNow();
        // The manager outlives the test, so the shortened delay is undone. The direction needs no
        // undoing because SetUp sets it anew.
        GlobalHoverWindowManager::shared().delaySec = 1.0;
        GlobalMenuWindowManager::shared().close();
    }
};

} // namespace

TEST_F(PanelTest, TooltipTextsSplitIntoTitleAndShortcut)
{
    // The title is what stands before the first "(", trimmed; the shortcut runs from there to the
    // next ")" or, if there is none, to the end. So "Blur (B) (C)" loses its second pair, "Notes
    // (" has an empty shortcut, and the unclosed "(P" still gives "P".
    const struct
    {
        const char *text;
        const char *title;
        const char *shortcut;
    } rows[] = {
        {"Finish Recording (Ctrl+Shift+R)", "Finish Recording", "Ctrl+Shift+R"},
        {"  Draw ", "  Draw ", ""}, // no "(": unchanged, untrimmed
        {"Blur (B) (C)", "Blur", "B"},
        {"Notes (", "Notes", ""},
        {"\tPause (P", "Pause", "P"},
    };
    for (const auto &row : rows) {
        const auto [title, shortcut] = tooltipTitleAndShortcut(QString::fromUtf8(row.text));
        EXPECT_EQ(title, QString::fromUtf8(row.title)) << row.text;
        EXPECT_EQ(shortcut, QString::fromUtf8(row.shortcut)) << row.text;
    }
    // Joining is the reverse of splitting: an empty shortcut adds no parentheses, so the text
    // would split back into the same title.
    EXPECT_EQ(tooltipWithShortcut("Cancel", ""), "Cancel");
    EXPECT_EQ(tooltipWithShortcut("Cancel", "Ctrl+D"), "Cancel (Ctrl+D)");
}

// One pass through the tooltip's life: cold, warming up, warm, then cold again. Every stage starts
// from the state the one before it left, so the steps cannot be reordered or run alone.
TEST_F(PanelTest, OneTooltipWindowWarmsUpOnceAndStandsBesideTheControl)
{
    auto &tooltips = GlobalHoverWindowManager::shared();
    QWidget host;
    host.setGeometry(100, 100, 52, 200);
    ThemedButton *a = makeIconButton("a", "recorder-draw", "Draw (Ctrl+D)", {}, {}, &host);
    ThemedButton *b = makeIconButton("b", "recorder-blur", "Blur", {}, {}, &host);
    a->move(8, 8);
    b->move(8, 60);
    host.show();
    QWidget *window = tooltips.window();
    EXPECT_EQ(WindowNames::identifier(window), "com.quorvella.tooltips.text");
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tooltip \u2014 Quorvella"));

    // Leaving before the warm-up ends: no tooltip, also not later.
    enter(a);
    leave(a);
    // 400 ms is twice the 0.2 s warm-up, so a timer that survived the leave would have fired by
    // now.
    qvtest::spin(400);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(tooltips.isWarm());

    // Staying: it comes after the delay, 10 right of the control, vertically centred.
    enter(a);
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(qvtest::waitUntil([window] { return window->isVisible(); }));
    const QRect anchor(a->mapToGlobal(QPoint(0, 0)), a->size());
    // QRect::right() is x + width - 1, the last column inside the control; adding 1 gives its true
    // edge, and 10 is the gap.
    EXPECT_EQ(window->x(), anchor.right() + 1 + 10);
    EXPECT_EQ(window->height(), 34);
    // Half the tooltip's height of 34 is 17. For an even height center() gives the upper of the
    // two middle rows, hence the + 1: a control 36 high at y 108 has center().y() 125, so the
    // tooltip starts at 126 - 17 = 109 and both middles lie at 126.
    EXPECT_EQ(window->y(), anchor.center().y() + 1 - 17);
    EXPECT_EQ(tooltips.view()->title(), "Draw");
    EXPECT_EQ(tooltips.view()->shortcut(), "Ctrl+D");

    // Warm: the next control's tooltip comes at once, on the left when told so.
    leave(a);
    EXPECT_FALSE(window->isVisible());
    tooltips.direction = GlobalHoverWindowManager::Direction::left;
    enter(b);
    // There is no waiting between enter() and this check: while warm, the tooltip has to be up
    // before the Enter event returns.
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(tooltips.view()->title(), "Blur");
    EXPECT_TRUE(tooltips.view()->shortcut().isEmpty());
    // The mirror image of the right-hand case: the tooltip's right edge, again with 1 added, ends
    // 10 before the control's left edge.
    EXPECT_EQ(window->geometry().right() + 1, b->mapToGlobal(QPoint(0, 0)).x() - 10);
    EXPECT_LE(window->width(), 332);

    // Pressing hides it; a drag of the bar makes it cold and ignores hovers.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), b->mapToGlobal(QPointF(2, 2)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(b, &press);
    EXPECT_FALSE(window->isVisible());
    tooltips.hideNow();
    isDraggingControlBar = true;
    enter(a);
    // A count of 0 shows that the hover was not even recorded, which is stronger than the window
    // merely staying hidden.
    EXPECT_EQ(tooltips.hoverCount(), 0);
    // Cleared before the next enter(), which would otherwise be ignored as well and prove nothing
    // about the warm-up.
    isDraggingControlBar = false;
    enter(a);
    EXPECT_FALSE(window->isVisible()) << "cold again: the warm-up starts anew";
    leave(a);
}

TEST_F(PanelTest, ATooltipGoesWithItsBarWhenNoLeaveComes)
{
    // A take ends with the pointer over a control: the bar hides or is deleted, no Leave comes.
    auto &tooltips = GlobalHoverWindowManager::shared();
    tooltips.hideNow();
    QWidget *window = tooltips.window();
    // The cold pass takes the bar away during the warm-up, the warm pass with the tooltip already
    // on screen. Both passes go through hiding the bar and then deleting it.
    for (const bool warm : {false, true}) {
        // Held by a unique_ptr so that reset() can delete the bar at a chosen moment; the button
        // is its child and goes with it.
        auto host = std::make_unique<QWidget>();
        host->setGeometry(100, 100, 52, 100);
        ThemedButton *a
            = makeIconButton("a", "recorder-draw", "Finish (Ctrl+S)", {}, {}, host.get());
        host->show();
        enter(a);
        if (warm) {
            ASSERT_TRUE(qvtest::waitUntil([window] { return window->isVisible(); }));
        }
        host->hide();
        EXPECT_FALSE(window->isVisible());
        // The count has to drop although the test never calls leave() here.
        EXPECT_EQ(tooltips.hoverCount(), 0);
        // Still warming up when the bar went: it does not appear afterwards either.
        qvtest::spin(int(tooltips.delaySec * 1000) + 300);
        EXPECT_FALSE(window->isVisible()) << "warm " << warm;
        host->show();
        enter(a);
        host.reset(); // deleted under the pointer
        EXPECT_EQ(tooltips.hoverCount(), 0);
        // Waits for the warm-up and 300 ms more, 0.2 * 1000 + 300 = 500 ms, so a timer left over
        // from the deleted control would have shown itself.
        qvtest::spin(int(tooltips.delaySec * 1000) + 300);
        EXPECT_FALSE(window->isVisible()) << "warm " << warm;
        tooltips.hideNow();
    }
}

TEST_F(PanelTest, OnePopoverWindowShowsAtTheGivenFrameUntilACallerClosesIt)
{
    auto &popovers = GlobalMenuWindowManager::shared();
    // The pop-over manager takes over the content it is given, so the test deletes neither widget.
    // The QPointer turns null when its widget is deleted, which makes the replacement visible
    // below.
    QPointer<QWidget> first = new QWidget;
    popovers.show(first, QRect(200, 150, 240, 120));
    EXPECT_TRUE(popovers.shown);
    EXPECT_EQ(popovers.menuWindow()->geometry(), QRect(200, 150, 240, 120));
    auto *second = new QWidget;
    popovers.show(second, QRect(300, 160, 230, 190));
    EXPECT_TRUE(popovers.menuWindow()->isVisible());
    EXPECT_EQ(popovers.menuWindow()->geometry(), QRect(300, 160, 230, 190));
    EXPECT_EQ(popovers.content(), second);
    // Runs the pending deleteLater() calls, which would otherwise wait for the event loop; without
    // this, the replaced content could still be alive at the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "the window shows one content at a time";
    popovers.close();
    EXPECT_FALSE(popovers.shown);
    EXPECT_FALSE(popovers.menuWindow()->isVisible());
}

TEST_F(PanelTest, TheRecordButtonFollowsThePhaseAndTheKindOfRecording)
{
    const struct
    {
        ControlsState state;
        RecordingType type;
        // The name is empty while starting, when the spinner takes the image's place.
        const char *image;
        const char *tooltip;
    } rows[] = {
        {ControlsState::ready, RecordingType::audio, "recorder-record-audio",
         "Start Recording (F5)"},
        {ControlsState::ready, RecordingType::gif, "recorder-record", "Start Recording (F5)"},
        {ControlsState::starting, RecordingType::video, "", "Record"},
        {ControlsState::initialized, RecordingType::video, "recorder-record", "Record"},
        {ControlsState::drawing, RecordingType::video, "recorder-record", "Record"},
        {ControlsState::recording, RecordingType::webcam, "recorder-finish",
         "Finish Recording (F5)"},
    };
    // One button goes through all the rows, so each row also checks that the image, tooltip and
    // spinner of the row before are replaced. The shortcut appears in the ready and recording
    // phases; the others say just "Record" though F5 is passed to them too.
    RecordButton button([] {});
    for (const auto &row : rows) {
        button.setState(row.state, row.type, QStringLiteral("F5"));
        EXPECT_EQ(button.button()->property("imageName").toString(), row.image) << row.image;
        EXPECT_EQ(GlobalTooltip::text(button.button()), row.tooltip);
        // The button is never shown, so isVisible() would be false in every row. isVisibleTo()
        // asks whether the spinner would appear if the button did.
        EXPECT_EQ(button.spinner()->isVisibleTo(&button), row.state == ControlsState::starting);
        EXPECT_EQ(button.button()->styleContent().hover->fill,
                  qv::color::colorFromHex(QStringLiteral("4081FF")));
    }
    EXPECT_EQ(RecordButton::tooltipText(ControlsState::ready, QString()), "Start Recording");
}

TEST_F(PanelTest, IconStylesAreBuiltOncePerDistinctLook)
{
    // The cache is shared by the whole process, so sizes are compared with this starting count and
    // not with fixed numbers. The + 1 below needs this image in its default colours not to have
    // been requested earlier in the process.
    const int before = panelIconStyleCacheSize();
    const ButtonStyleContent a = panelIconStyle(QString(), "recorder-reset");
    const ButtonStyleContent again = panelIconStyle(QString(), "recorder-reset");
    EXPECT_EQ(panelIconStyleCacheSize(), before + 1);
    EXPECT_TRUE(a.normal->image.has_value());
    EXPECT_FALSE(again.normal->fill.has_value());
    // The same image with just one colour changed must be a second entry: the colours are part of
    // what tells looks apart, and a shared entry would give one button the other's hover fill.
    PanelIconColours other;
    other.hoverFill = QColor(Qt::red);
    panelIconStyle(QString(), "recorder-reset", other);
    EXPECT_EQ(panelIconStyleCacheSize(), before + 2);
    // An image nobody has: a working button without an image, the usual padding and fills.
    const ButtonStyleContent missing = panelIconStyle(QString(), "recorder-no-such-image");
    EXPECT_FALSE(missing.normal->image.has_value());
    EXPECT_EQ(missing.contentPadding, EdgeInsets::all(6));
    EXPECT_EQ(missing.cornerRadius, 8);
    EXPECT_EQ(missing.hover->fill, white(0.1));
}

TEST_F(PanelTest, AMenuButtonRunsItsActionThenPopsItsMenuUnlessDisabled)
{
    QWidget host;
    host.resize(52, 100);
    auto *button = new MenuThemedButton("menuButton", &host);
    QMenu menu;
    menu.addAction("One");
    int actions = 0;
    host.show();
    // setup() is called twice on the same button, and the second call must replace the first one's
    // action, not add to it: the click after it raises the count to 1, not 2.
    button->setup("recorder-cam-disabled", "Camera Settings", false, &menu, [&] { ++actions; });
    EXPECT_DOUBLE_EQ(panelOpacity(button), 0.6);
    button->click();
    EXPECT_EQ(actions, 0);
    EXPECT_FALSE(menu.isVisible());
    button->setup("recorder-cam-disabled", "Camera Settings", true, &menu, [&] { ++actions; });
    EXPECT_DOUBLE_EQ(panelOpacity(button), 1.0);
    button->click();
    EXPECT_EQ(actions, 1);
    // click() has returned with the menu still open, so the menu is popped up without blocking. A
    // menu run with exec() would hold the test inside click().
    EXPECT_TRUE(menu.isVisible());
    // This global follows the menu's visibility, set when it opens and cleared when it hides. The
    // recording column reads the same flag to stay expanded while a menu is open.
    EXPECT_TRUE(isControlMenuOpen);
    menu.hide();
    EXPECT_FALSE(isControlMenuOpen);
}

TEST_F(PanelTest, TheRecordingColumnGrowsWhileThePointerIsOverIt)
{
    // The bar keeps using the model it is given, so the model is declared first and therefore
    // destroyed last.
    ScreencastControlsViewModel model;
    ControlBar bar(&model);
    bar.show();
    model.setState(ControlsState::recording);
    auto &layout = model.layoutDisplay;

    bar.handleHover(true);
    // Expanding has two steps: the height state changes inside handleHover(), and the buttons
    // follow later, which is why the next check waits for them.
    EXPECT_EQ(layout.heightState, ControlHeightState::expanded);
    EXPECT_FALSE(bar.showsButtons()) << "the buttons come a moment later";
    ASSERT_TRUE(qvtest::waitUntil([&] { return bar.showsButtons(); }));
    EXPECT_EQ(bar.height(), 450);

    // Leaving and coming back within 0.2 s keeps it expanded.
    bar.handleHover(false);
    // Leaving runs the other way round: the buttons go at once and the collapse waits, which
    // leaves time for a return to cancel it.
    EXPECT_FALSE(bar.showsButtons());
    bar.handleHover(true);
    // 350 ms is well past the 0.2 s, so a collapse that the return had failed to cancel would show
    // here.
    qvtest::spin(350);
    EXPECT_EQ(layout.heightState, ControlHeightState::expanded);
    EXPECT_TRUE(bar.showsButtons());

    // Leaving while a panel menu is open: nothing until the menu closes.
    isControlMenuOpen = true;
    bar.handleHover(false);
    qvtest::spin(300);
    EXPECT_EQ(layout.heightState, ControlHeightState::expanded);
    EXPECT_TRUE(bar.showsButtons());
    isControlMenuOpen = false;
    // The signal makes the bar act on the leave it held back: the buttons go at once and the
    // height follows. The flag is cleared first, as it would be once the menu has closed.
    Q_EMIT Notifications::shared().recorderControlsMenuDidClose();
    EXPECT_FALSE(bar.showsButtons());
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return layout.heightState == ControlHeightState::short_; }));
    EXPECT_LT(bar.height(), 450);

    // While the bar is dragged the pointer changes nothing.
    isDraggingControlBar = true;
    bar.handleHover(true);
    EXPECT_FALSE(layout.isHover);
    EXPECT_EQ(layout.heightState, ControlHeightState::short_);
    isDraggingControlBar = false;

    // Outside a recording, leaving returns to the content's own height 0.2 s later.
    model.setState(ControlsState::ready);
    // Set by hand so that the final wait sees a real change. In the ready state the column goes
    // back to normal, whereas during a recording it shrinks to short_.
    layout.heightState = ControlHeightState::expanded;
    bar.handleHover(true);
    EXPECT_EQ(layout.heightState, ControlHeightState::expanded);
    bar.handleHover(false);
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return layout.heightState == ControlHeightState::normal; }));
}

TEST_F(PanelTest, TheReadyColumnFollowsTheKindOfRecordingAndTheBlurTool)
{
    const struct
    {
        RecordingType type;
        QStringList column;
    } rows[] = {
        {RecordingType::video,
         {"timer", "record", "captureClicks", "audio", "video", "divider", "draw", "notes", "blur",
          "confetti", "divider", "discard"}},
        {RecordingType::webcam,
         {"timer", "record", "captureClicks", "audio", "video", "divider", "draw", "divider",
          "discard"}},
        {RecordingType::audio,
         {"timer", "record", "audio", "divider", "notes", "divider", "discard"}},
        {RecordingType::gif, {"timer", "record", "captureClicks", "divider", "discard"}},
    };
    for (const auto &row : rows) {
        // A new model and bar for each row, with the type set before the bar is built, so the
        // column is that of a bar made for this kind and owes nothing to the row before.
        ScreencastControlsViewModel model;
        model.type = row.type;
        ControlBar bar(&model);
        EXPECT_EQ(bar.column(), row.column) << static_cast<int>(row.type);
    }

    ScreencastControlsViewModel model;
    ControlBar bar(&model);
    int deletes = 0;
    model.deleteAllblurs = [&] { ++deletes; };
    // The blur tool swaps the whole column: the options and other tools give way to "blur" and
    // "deleteBlurs", while the timer and record stay.
    model.setBlur(true);
    EXPECT_EQ(bar.column(),
              (QStringList{"timer", "record", "divider", "blur", "divider", "deleteBlurs"}));
    // Nothing to delete: dimmed and deaf.
    model.isBlurTrashEnabled = false;
    // isBlurTrashEnabled is a plain field, so writing to it tells nobody. changed() has to be
    // emitted afterwards for the bar to take up the new value.
    Q_EMIT model.changed();
    EXPECT_DOUBLE_EQ(panelOpacity(bar.button("deleteBlurs")), 0.2);
    bar.button("deleteBlurs")->click();
    EXPECT_EQ(deletes, 0);
    model.isBlurTrashEnabled = true;
    Q_EMIT model.changed();
    bar.button("deleteBlurs")->click();
    EXPECT_EQ(deletes, 1);
    EXPECT_EQ(GlobalTooltip::text(bar.button("deleteBlurs")), "Delete All");
    // Leaves the blur column, which has no "audio", "draw" or "discard" button for the checks
    // below.
    model.setBlur(false);
    // While starting the options and tools are dimmed; record and cancel are not.
    model.setState(ControlsState::starting);
    EXPECT_DOUBLE_EQ(panelOpacity(bar.button("audio")), 0.2);
    EXPECT_FALSE(bar.button("draw")->isEnabled());
    EXPECT_DOUBLE_EQ(panelOpacity(bar.button("discard")), 1.0);
    EXPECT_TRUE(bar.recordButton()->spinner()->isVisibleTo(&bar));
    EXPECT_EQ(GlobalTooltip::text(bar.button("discard")), "Cancel");
    // The option buttons' menus by image name.
    EXPECT_EQ(bar.menuFor("recorder-audio-active-both-4"), bar.menus()->audioMenu());
    EXPECT_EQ(bar.menuFor("recorder-cam-disabled"), bar.menus()->videoMenu());
    EXPECT_EQ(bar.menuFor("recorder-desktop-options-mouse-active"),
              bar.menus()->captureClicksMenu());
    // The names carry state as well as kind, such as "both-4" for the audio button, and still lead
    // to their menu. An image that belongs to no option gives null, which a caller must expect.
    EXPECT_EQ(bar.menuFor("recorder-reset"), nullptr);
}

TEST_F(PanelTest, TheMicrophoneMeterShowsRoundedLevelsWhileAMicrophoneIsOn)
{
    const struct
    {
        // Levels are rounded to the nearest whole number and then held within 0 to 10: 3.5 becomes
        // 4, 10.6 becomes 11 and then 10, and -2 becomes 0. A value that is not finite counts as
        // silence, so infinity gives 0 and not the maximum.
        double level;
        int shown;
    } rows[] = {{10.6, 10},
                {0.4, 0},
                {3.5, 4},
                {0.99, 1},
                {-2, 0},
                {42, 10},
                {std::numeric_limits<double>::quiet_NaN(), 0},
                {std::numeric_limits<double>::infinity(), 0}};
    for (const auto &row : rows)
        EXPECT_EQ(ControlBar::meterLevel(row.level), row.shown) << row.level;

    ScreencastControlsViewModel model;
    ControlBar bar(&model);
    bar.setAudioLevel(6); // no microphone: the meter ignores it
    // A level may arrive through the event loop, so the test lets it run first; a check straight
    // after the call could pass just because nothing had been delivered yet.
    qvtest::spin(50);
    EXPECT_EQ(model.audioMeter.audioLevel, 0);
    model.audioMeter.audioStates.insert(RecorderControls::AudioStates::microphone);
    bar.setAudioLevel(6);
    ASSERT_TRUE(qvtest::waitUntil([&] { return model.audioMeter.audioLevel == 6; }));
    // The level is part of the image name, so a new level means a new picture on the audio button.
    EXPECT_EQ(bar.button("audio")->property("imageName").toString(), "recorder-audio-active-6");
    isDraggingControlBar = true;
    bar.setAudioLevel(2);
    qvtest::spin(50);
    EXPECT_EQ(model.audioMeter.audioLevel, 6) << "not while the bar is dragged";
    isDraggingControlBar = false;
}

TEST_F(PanelTest, OnlyResizesOfWindowsOtherThanTheDesktopCoverPlaceTheBarAgain)
{
    ScreencastControlsViewModel model;
    ControlBar bar(&model);
    int updates = 0;
    model.didUpdateSize = [&] { ++updates; };
    QWidget cover;
    // Named before it is shown, because show() can already bring a resize event, which would be
    // counted for a window not yet known as the cover.
    WindowNames::name(&cover, QStringLiteral("com.quorvella.ScreenRecorder.DesktopCover"));
    cover.show();
    cover.resize(300, 200);
    qvtest::spin(50);
    EXPECT_EQ(updates, 0);
    QWidget other;
    other.show();
    other.resize(310, 210);
    // Waits for more than zero and not for an exact count, since showing and resizing may each
    // send a resize event.
    ASSERT_TRUE(qvtest::waitUntil([&] { return updates > 0; }));
}

TEST_F(PanelTest, TheThicknessSliderMapsThePointerToItsRange)
{
    // A slider 16 wide and 76 high (travel 60) over 1 … 10.
    const struct
    {
        // The knob is as tall as the slider is wide, 16, so its centre travels from 8 to 68, and
        // the top is the maximum. At y 38 it is (38 - 8) / 60 = 0.5 of the way down, giving 10 -
        // 0.5 * 9 = 5.5. A pointer beyond either end gets that end's value.
        double y;
        double value;
    } rows[] = {{-30, 10}, {8, 10}, {38, 5.5}, {68, 1}, {200, 1}};
    for (const auto &row : rows)
        EXPECT_DOUBLE_EQ(VerticalSlider::valueAt(row.y, 16, 76, 1, 10, 1, 3), row.value) << row.y;
    // The range still ends at 1, but the smallest allowed value lifts the result to 2.5.
    EXPECT_DOUBLE_EQ(VerticalSlider::valueAt(200, 16, 76, 1, 10, 2.5, 3), 2.5) << "minAllowed";
    // knobTop() is the reverse mapping, from a value to the knob's upper edge: the maximum sits at
    // 0 and the minimum at the full travel of 60.
    EXPECT_DOUBLE_EQ(VerticalSlider::knobTop(10, 16, 76, 1, 10), 0);
    EXPECT_DOUBLE_EQ(VerticalSlider::knobTop(1, 16, 76, 1, 10), 60);
    // No travel or an empty range: the value stays, the knob rests at the top; nothing divides
    // by zero.
    EXPECT_DOUBLE_EQ(VerticalSlider::valueAt(10, 16, 16, 1, 10, 1, 3), 3);
    // With minimum and maximum both 5 there is nothing to map to, so the last argument, the
    // current value 3, comes back as it is, even though it lies outside that range.
    EXPECT_DOUBLE_EQ(VerticalSlider::valueAt(10, 16, 76, 5, 5, 1, 3), 3);
    EXPECT_DOUBLE_EQ(VerticalSlider::knobTop(4, 16, 10, 1, 10), 0);
    const QRectF track = taperedCapsule(QRectF(0, 0, 16, 76), 2, 0).boundingRect();
    EXPECT_DOUBLE_EQ(track.width(), 16) << "no padding: the top is as wide as the slider";

    // Dragging stores the thickness.
    ScreencastControlsViewModel model;
    ControlBar bar(&model);
    model.setState(ControlsState::drawing);
    VerticalSlider *slider = bar.thicknessSlider();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(8, 8), QPointF(8, 8), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // y 8 is the top of the travel, so the press alone, without any move, must set the maximum of
    // 10. SetUp cleared the stored values, so the 10 read back below can come only from this
    // press.
    QCoreApplication::sendEvent(slider, &press);
    EXPECT_DOUBLE_EQ(model.selectedLineThickness(), 10);
    EXPECT_DOUBLE_EQ(qv::UserDefaults::standard().doubleForKey("recAnnotationThickness"), 10);
    // Pressed, the knob looks pressed at once; released, it eases back.
    EXPECT_DOUBLE_EQ(slider->knobPress(), 1.0);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(8, 8), QPointF(8, 8), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(slider, &release);
    EXPECT_FALSE(slider->isPressed());
    // Checked right after the release, when the easing has just begun; a knob that jumped straight
    // back would already be at 0.
    EXPECT_GT(slider->knobPress(), 0.0);
    ASSERT_TRUE(qvtest::waitUntil([slider] { return slider->knobPress() == 0.0; }));
}

TEST_F(PanelTest, TheSwatchRingFadesWithThePointerUnlessItIsTheChosenColour)
{
    ColorSwatchButton swatch(Qt::red, false);
    swatch.show();
    EXPECT_DOUBLE_EQ(swatch.ringOpacity(), 0.0);
    enter(&swatch);
    EXPECT_TRUE(swatch.isHovered());
    // A bound and not an exact value, because the fade may already have moved a little. What
    // matters is that the ring has not jumped to 0.3.
    EXPECT_LT(swatch.ringOpacity(), 0.3) << "the faint ring fades in";
    ASSERT_TRUE(qvtest::waitUntil([&] { return swatch.ringOpacity() == 0.3; }));
    leave(&swatch);
    EXPECT_GT(swatch.ringOpacity(), 0.0);
    // Back in before it has gone: it returns from where it was to the faint ring.
    enter(&swatch);
    ASSERT_TRUE(qvtest::waitUntil([&] { return swatch.ringOpacity() == 0.3; }));
    leave(&swatch);
    ASSERT_TRUE(qvtest::waitUntil([&] { return swatch.ringOpacity() == 0.0; }));
    // Becoming the chosen colour takes the ring to full at once, with no fade to wait for.
    swatch.setColor(Qt::red, true);
    EXPECT_DOUBLE_EQ(swatch.ringOpacity(), 1.0);
    enter(&swatch);
    EXPECT_DOUBLE_EQ(swatch.ringOpacity(), 1.0) << "the chosen colour's ring is always full";
}

TEST_F(PanelTest, ThePickersNameTheirChoices)
{
    // 100 stands for never; the other values are read as seconds.
    EXPECT_EQ(DurationPopover::durationText(100), "Never");
    EXPECT_EQ(DurationPopover::durationText(3), "3 seconds");
    EXPECT_EQ(DurationPopover::durationText(10), "10 seconds");
    const std::vector<QColor> colours{Qt::red, Qt::green};
    // The colours and their hex texts are parallel lists matched by position: green is at index 1,
    // so the second text is returned. Both lists must therefore keep the same order and length.
    EXPECT_EQ(ColourPopover::hexFor(colours, {"FF0000", "00FF00"}, Qt::green), "00FF00");
    EXPECT_EQ(ColourPopover::hexFor(colours, {"FF0000", "00FF00"}, Qt::blue), "FF0000")
        << "a colour the palette lacks reports the first";
    // Choosing the colour already chosen still reports it and closes.
    QString chosen;
    // The callbacks below capture this counter and the text by reference, so both are declared
    // before the popover and outlive it.
    int closes = 0;
    ColourPopover popover(
        colours, {"FF0000", "00FF00"}, Qt::red, Qt::black,
        [&](const QString &hex) { chosen = hex; }, [&] { ++closes; });
    popover.choose(Qt::red);
    EXPECT_EQ(chosen, "FF0000");
    EXPECT_EQ(closes, 1);
}
