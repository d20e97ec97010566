// The control bar's model: its phases and tools, what it asks of the recording window, and the
// values it keeps.

#include "platform/foundation/userdefaults.h"
#include "recording/controls/controlsviewmodel.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using RecorderControls::ToolsState;
using Screencast::FinishResponse;

namespace {

// The settings store is shared by the whole process, so a value stored by one test would otherwise
// reach the models of the next. Call this before building a model, since some settings are
// expected to be in effect as soon as it exists.
void resetDefaults()
{
    qv::UserDefaults::standard().removeAllStoredValues();
}

// Holds what a model asked for, in order, so that a test can check that nothing happened as well
// as that something did.
struct Recorded
{
    std::vector<FinishResponse> finishes;
    std::vector<bool> pauses;
    int starts = 0;
    int asked = 0;
    // Empty until the model asks for a confirmation; afterwards a test calls it with true to
    // confirm or false to refuse, whenever it likes.
    std::function<void(bool)> answer;
};

// The handlers keep a reference to `r`, so it must stay alive while the model can still call them.
// A test that needs another view of a request replaces the single handler afterwards.
void watch(ScreencastControlsViewModel &vm, Recorded &r)
{
    vm.finishRecord = [&r](FinishResponse f) { r.finishes.push_back(f); };
    vm.paused = [&r](bool p) { r.pauses.push_back(p); };
    vm.startRecord = [&r](const QVariantMap &, const std::optional<AudioDevice> &) { ++r.starts; };
    vm.askConfirmation
        = [&r](const QString &, const QString &, const QString &, std::function<void(bool)> done) {
              ++r.asked;
              // Keeping the callback instead of calling it leaves the question open, so a test can
              // check the model while it waits for the answer.
              r.answer = std::move(done);
          };
}

// `countdown` and `recorderStarted` are phases set from outside through setState; the other
// actions call the model's own methods.
enum class Action { start, countdown, recorderStarted, draw, finish, confirmAction, reset };

} // namespace

TEST(ControlsViewModelTest, PhasesFollowEachActionFromEachPhase)
{
    resetDefaults();
    struct Case
    {
        ControlsState from;
        Action action;
        ControlsState to;
        // The exact list expected: an empty one means that the action must not ask for any finish.
        std::vector<FinishResponse> finishes;
        int starts;
    };
    using S = ControlsState;
    // A start only asks the window to record and leaves the phase alone: from ready it counts one
    // start and stays ready. While starting or recording it counts none, so a repeated press
    // cannot begin a second take.
    const Case cases[] = {
        {S::ready, Action::start, S::ready, {}, 1},
        {S::initialized, Action::start, S::initialized, {}, 1},
        {S::starting, Action::start, S::starting, {}, 0},
        {S::recording, Action::start, S::recording, {}, 0},
        {S::ready, Action::countdown, S::starting, {}, 0},
        {S::starting, Action::recorderStarted, S::recording, {}, 0},
        {S::ready, Action::draw, S::drawing, {}, 0},
        {S::recording, Action::draw, S::drawing, {}, 0},
        {S::starting, Action::draw, S::starting, {}, 0},
        {S::initialized, Action::draw, S::initialized, {}, 0},
        {S::recording, Action::finish, S::ready, {FinishResponse::save}, 0},
        {S::ready, Action::finish, S::ready, {}, 0},
        {S::drawing, Action::finish, S::drawing, {}, 0},
        {S::recording, Action::confirmAction, S::ready, {FinishResponse::restart}, 0},
        {S::drawing, Action::confirmAction, S::ready, {FinishResponse::restart}, 0},
        // Asked outside recording and drawing: a discard at once, whatever was asked.
        {S::ready, Action::confirmAction, S::ready, {FinishResponse::discard}, 0},
        {S::starting, Action::confirmAction, S::starting, {FinishResponse::discard}, 0},
        {S::recording, Action::reset, S::ready, {}, 0},
        {S::drawing, Action::reset, S::ready, {}, 0},
    };
    for (const Case &c : cases) {
        // Names the failing row by its phase and the action's position in the enum, counted from
        // 0, so a finish shows as 4.
        SCOPED_TRACE(testing::Message() << RecorderControls::rawValue(c.from).toStdString()
                                        << " action " << static_cast<int>(c.action));
        ScreencastControlsViewModel vm;
        Recorded r;
        watch(vm, r);
        // The handlers are already attached here, so a request made merely by entering the phase
        // would also show up in the row's lists.
        vm.setState(c.from);
        switch (c.action) {
        case Action::start:
            vm.startRecording();
            break;
        case Action::countdown:
            vm.setState(S::starting);
            EXPECT_FALSE(vm.isEnabled);
            break;
        case Action::recorderStarted:
            vm.setState(S::recording);
            EXPECT_TRUE(vm.isEnabled);
            break;
        case Action::draw:
            vm.toggleDrawing();
            break;
        case Action::finish:
            vm.finishRecording();
            break;
        case Action::confirmAction:
            // Every row passes restart, so a row that expects discard shows that the model chose
            // that response itself.
            vm.confirm(QStringLiteral("Restart"), QStringLiteral("Restart recording?"),
                       QStringLiteral("Do you want to restart your recording?"),
                       FinishResponse::restart);
            // The answer stays empty when the model finishes without asking, and calling an empty
            // std::function throws.
            if (r.answer)
                r.answer(true);
            break;
        case Action::reset:
            // Set by hand first, so that the check below proves that reset clears the pause and
            // does not just see the initial value.
            vm.isPaused = true;
            vm.reset();
            EXPECT_FALSE(vm.isPaused);
            break;
        }
        EXPECT_EQ(vm.state(), c.to);
        EXPECT_EQ(r.finishes, c.finishes);
        EXPECT_EQ(r.starts, c.starts);
    }
}

TEST(ControlsViewModelTest, DrawingReturnsToTheEarlierPhaseAndBlurAndDrawingExcludeEachOther)
{
    resetDefaults();
    ScreencastControlsViewModel vm;
    Recorded r;
    watch(vm, r);
    std::vector<std::optional<QColor>> colours;
    vm.annotationColor = [&](const std::optional<QColor> &c) { colours.push_back(c); };
    // Drawing can also be entered from ready, so starting from recording shows that leaving it
    // returns to the phase before and not to a fixed one.
    vm.setState(ControlsState::recording);

    vm.toggleDrawing();
    EXPECT_EQ(vm.toolState(), ToolsState::drawing);
    EXPECT_TRUE(vm.showAnnotationTools);
    vm.toggleBlur(); // blur is not switched while drawing
    EXPECT_FALSE(vm.blurOn());
    vm.toggleDrawing();
    EXPECT_EQ(vm.state(), ControlsState::recording);
    EXPECT_EQ(vm.toolState(), ToolsState::none);
    // One report for each of the two drawing toggles; the refused blur between them adds none. The
    // assertion stops the test here because the next lines index the list.
    ASSERT_EQ(colours.size(), 2u);
    EXPECT_TRUE(colours[0].has_value());
    EXPECT_FALSE(colours[1].has_value()); // leaving drawing sends no colour

    // Blur during a recording pauses it; drawing is refused while blur is on; leaving blur
    // restores the tool that was on before it and does not resume.
    vm.setNotesEnabled(true);
    // Notes are switched on beforehand to give blur an earlier tool to restore; without them the
    // tool after blur could not be told from a plain reset to none.
    vm.setBlur(true);
    EXPECT_TRUE(vm.blurOn());
    EXPECT_TRUE(vm.isPaused);
    EXPECT_EQ(r.pauses, std::vector<bool>{true});
    vm.toggleDrawing();
    EXPECT_EQ(vm.state(), ControlsState::recording);
    vm.setBlur(false);
    EXPECT_EQ(vm.toolState(), ToolsState::notes);
    EXPECT_EQ(r.pauses, std::vector<bool>{true});
}

TEST(ControlsViewModelTest, AConfirmedDiscardInBlurModeLeavesBlurSoTheFinishIsNotRefused)
{
    resetDefaults();
    ScreencastControlsViewModel vm;
    Recorded r;
    watch(vm, r);
    vm.setState(ControlsState::recording);
    vm.setBlur(true); // pauses the recording
    vm.confirm(QStringLiteral("Discard"), QStringLiteral("Discard recording?"),
               QStringLiteral("Do you want to discard your recording?"), FinishResponse::discard);
    ASSERT_EQ(r.asked, 1);
    EXPECT_EQ(r.pauses, std::vector<bool>{true}); // already paused: no second pause
    // Starts as true so that the test also fails if the finish handler is never called.
    bool blurWhenFinished = true;
    // Replaces the handler from `watch` to read the blur state at the moment of the request.
    // Checking after the answer would not show whether blur was left before the finish or after
    // it.
    vm.finishRecord = [&](FinishResponse) { blurWhenFinished = vm.blurOn(); };
    r.answer(true);
    EXPECT_FALSE(blurWhenFinished);
    EXPECT_EQ(vm.state(), ControlsState::ready);
}

TEST(ControlsViewModelTest, ResumeAfterAConfirmationUnpausesAMomentLater)
{
    resetDefaults();
    ScreencastControlsViewModel vm;
    Recorded r;
    watch(vm, r);
    vm.setState(ControlsState::recording);
    vm.requestDiscard();
    // The question is waited for because it need not arrive within the call to requestDiscard.
    ASSERT_TRUE(qvtest::waitUntil([&] { return r.asked == 1; }));
    EXPECT_TRUE(vm.isPaused);
    r.answer(false);
    // Refusing does not resume within the call itself: the pause must still hold here and ends
    // only once the event loop has run.
    EXPECT_TRUE(vm.isPaused);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !vm.isPaused; }));
    EXPECT_EQ(r.pauses, (std::vector<bool>{true, false}));
    EXPECT_TRUE(r.finishes.empty());
}

TEST(ControlsViewModelTest, StoredSettingsAndDerivedTexts)
{
    resetDefaults();
    auto &d = qv::UserDefaults::standard();
    struct Quality
    {
        // No value means that the key is absent, which is a different case from a stored -1.
        std::optional<qint64> stored;
        QSizeF preset;
    };
    // Stored 0 and 2 select their own presets, while 7, -1 and an absent key all fall back to 1280
    // x 720.
    for (const Quality &q :
         {Quality{0, {3840, 2160}}, Quality{2, {1920, 1080}}, Quality{7, {1280, 720}},
          Quality{-1, {1280, 720}}, Quality{std::nullopt, {1280, 720}}}) {
        // The store keeps the previous round's value, so the round without one has to remove the
        // key.
        if (q.stored)
            d.setInteger(QStringLiteral("screencast.quality"), *q.stored);
        else
            d.removeObject(QStringLiteral("screencast.quality"));
        // Built anew after the setting is written, so each round starts from the stored value with
        // no state left from the round before.
        ScreencastControlsViewModel vm;
        QVariantMap sent;
        vm.startRecord
            = [&](const QVariantMap &o, const std::optional<AudioDevice> &) { sent = o; };
        vm.startRecording();
        EXPECT_EQ(sent.value(QStringLiteral("preset")).toSizeF(), q.preset);
    }

    d.setString(QStringLiteral("screencast.annotationcolor"), QStringLiteral("2F94F9"));
    EXPECT_EQ(ScreencastControlsViewModel().selectedColorHex, QStringLiteral("2F94F9"));
    // Also six hex digits, like the colour kept above, yet it is replaced by FA3970: a well-formed
    // text is not enough for a stored colour to be accepted.
    d.setString(QStringLiteral("screencast.annotationcolor"), QStringLiteral("123456"));
    ScreencastControlsViewModel vm;
    EXPECT_EQ(vm.selectedColorHex, QStringLiteral("FA3970"));
    EXPECT_EQ(d.doubleForKey(QStringLiteral("recAnnotationThickness")), 5.0);
    double delivered = 0;
    // Handing over the handler is enough to receive the current width at once, so a new receiver
    // needs no later change to learn it.
    vm.setAnnotationLineWidth([&](double w) { delivered = w; });
    EXPECT_EQ(delivered, 5.0);

    // A stored microphone no device has still names that id.
    d.setString(QStringLiteral("screencast.audio"), QStringLiteral("gone-mic"));
    // The id was stored after `vm` was built, so the model has to follow the setting as it is now.
    ASSERT_TRUE(vm.selectedMicrophone().has_value());
    EXPECT_EQ(vm.selectedMicrophone()->id, QStringLiteral("gone-mic"));
    vm.type = Screencast::RecordingType::audio;
    EXPECT_FALSE(vm.selectedMicrophone().has_value()); // audio takes read "screencast.audiorecord"

    using A = RecorderControls::AudioStates;
    struct Meter
    {
        qint64 states;
        int level;
        Screencast::RecordingType type;
        const char *name;
    };
    // The level shows in the name only in some cases: the microphone alone gives "-mic" at level 0
    // but "-2" at level 2, both sources at level 3 give "both-3", and system audio alone ignores
    // its level 4. With no source, a video take shows the disabled image and an audio take still
    // shows its level.
    const Meter meters[] = {
        {A::microphone, 0, Screencast::RecordingType::video, "recorder-audio-active-mic"},
        {A::microphone, 2, Screencast::RecordingType::video, "recorder-audio-active-2"},
        {A::microphone | A::systemAudio, 3, Screencast::RecordingType::video,
         "recorder-audio-active-both-3"},
        {A::systemAudio, 4, Screencast::RecordingType::video, "recorder-audio-active-system"},
        {0, 0, Screencast::RecordingType::video, "recorder-audio-disabled-both"},
        {0, 0, Screencast::RecordingType::audio, "recorder-audio-only-active-0"},
    };
    for (const Meter &m : meters) {
        AudioMeterDisplay meter;
        // The sources are bit flags, so a row combines them with | and sets the raw value
        // directly.
        meter.audioStates.rawValue = m.states;
        meter.audioLevel = m.level;
        EXPECT_EQ(meter.imageName(m.type), QLatin1String(m.name));
    }
}

TEST(ControlsViewModelTest, ConfettiRunsOnceForThreeSeconds)
{
    resetDefaults();
    ScreencastControlsViewModel vm;
    int bursts = 0;
    vm.didStartConfetti = [&](bool) { ++bursts; };
    vm.fireConfetti();
    // Comes while the first burst is still running, so it must not add a second report.
    vm.fireConfetti();
    EXPECT_EQ(bursts, 1);
    EXPECT_EQ(vm.toolState(), ToolsState::confetti);
    // The limit of 10 s is only an upper bound for a slow machine; the test checks that the burst
    // ends, not its exact length.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !vm.isConfettiEnabled; }, 10000));
    EXPECT_EQ(vm.toolState(), ToolsState::none);
}

TEST(ControlsTypesTest, TextConversions)
{
    using namespace RecorderControls;
    // Phase names are read whatever their case, but only as whole words; tool names below must
    // match in case too, so "Blur" gives nothing.
    for (const char *text : {"Recording", "RECORDING", "recording"})
        EXPECT_EQ(stateFromRaw(QLatin1String(text)), ControlsState::recording);
    EXPECT_FALSE(stateFromRaw(QStringLiteral("record")));
    EXPECT_FALSE(toolFromRaw(QStringLiteral("Blur")));
    EXPECT_EQ(toolFromRaw(QStringLiteral("blur")), ToolsState::blur);
    // Shape 4 is accepted and 5 gives an empty result, whereas the ratio and highlight lookups
    // below answer unknown text with a default value.
    EXPECT_FALSE(cameraShapeFromRaw(5));
    EXPECT_EQ(cameraShapeFromRaw(4), CameraShape::cutout);
    EXPECT_EQ(aspectRatioFromStoredTitle(std::nullopt), AspectRatioOption::custom);
    // The ratio alone is not a stored title: "16:9" falls back to custom, while the full "Standard
    // (4:3)" is recognised.
    EXPECT_EQ(aspectRatioFromStoredTitle(QStringLiteral("16:9")), AspectRatioOption::custom);
    EXPECT_EQ(aspectRatioFromStoredTitle(QStringLiteral("Custom")), AspectRatioOption::custom);
    EXPECT_EQ(aspectRatioFromStoredTitle(QStringLiteral("Standard (4:3)")),
              AspectRatioOption::ratio4_3);
    // Adding or removing a ratio option means changing this count as well.
    EXPECT_EQ(allAspectRatioOptions().size(), 12u);
    EXPECT_EQ(clickHighlightFromStoredName(QStringLiteral("yellow")), ClickHighlightColor::none);
    EXPECT_EQ(clickHighlightFromStoredName(QStringLiteral("Green")), ClickHighlightColor::green);
    EXPECT_EQ(menuImage(ClickHighlightColor::green), QStringLiteral("screencast_green"));
}
