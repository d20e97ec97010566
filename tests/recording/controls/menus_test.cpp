// The control bar's option menus and sections: device menus by recording type, choices that
// reach the take and the stored settings, the cursor menu, and which buttons each phase shows
// (offscreen).

#include "platform/foundation/userdefaults.h"
#include "recording/aids/recordingwallpaper.h"
#include "recording/aids/speakernotes.h"
#include "recording/controls/screencastwindow.h"
#include "testsupport.h"
#include "ui/windownames.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>

using RecorderControls::AudioStates;
using RecorderControls::CaptureOption;
using Screencast::RecordingType;

namespace {

// Every window and test in the process shares this one store, so a value written through one
// window is seen by the next. The fixture's SetUp() wipes it for that reason.
qv::UserDefaults &defaults()
{
    return qv::UserDefaults::standard();
}

// Renders each action as one string so a whole menu can be compared at once: "-" for a separator,
// otherwise the text, then " (off)" when disabled, then " *" when ticked. Visibility is not looked
// at, so a hidden action is listed too.
QStringList titles(const QMenu *menu)
{
    QStringList out;
    for (const QAction *item : menu->actions())
        out << (item->isSeparator() ? QStringLiteral("-")
                                    : item->text() + (item->isEnabled() ? "" : " (off)")
                        + (item->isChecked() ? " *" : ""));
    return out;
}

// Finds an action by its exact text in this menu alone, without descending into submenus. A miss
// records a test failure and returns null. The tests chain straight onto the result, so the title
// has to be one the menu holds.
QAction *item(const QMenu *menu, const QString &title)
{
    for (QAction *action : menu->actions())
        if (action->text() == title)
            return action;
    ADD_FAILURE() << "no item " << title.toStdString();
    return nullptr;
}

// The id and the name differ on purpose: menus show the name, while the settings store the id, so
// choosing "Headset" is expected to store "mic-b".
const std::vector<AudioDevice> kMicrophones{{"mic-a", "Desk Mic"}, {"mic-b", "Headset"}};
const std::vector<VideoDevice> kCameras{{"/dev/video0", "Front Camera"}, {"test:1", "Studio"}};

// Wraps a real ScreencastWindow whose device lists are fixed and whose outgoing callbacks only
// append to the vectors below. The callbacks capture this, so a Window has to stay where it was
// constructed.
struct Window
{
    explicit Window(RecordingType type = RecordingType::video,
                    std::optional<AudioDevice> microphone = std::nullopt)
    {
        ScreencastWindow::Services services;
        services.microphones = [] { return kMicrophones; };
        services.cameras = [] { return kCameras; };
        // An empty optional here means the system has no default microphone, which is how most
        // tests open the window.
        services.defaultMicrophone = [microphone] { return microphone; };
        // One 1280 by 800 screen at the origin, so the frames the tests set are in plain screen
        // coordinates. The services must be filled in before this line because they are moved into
        // the window.
        w = std::make_unique<ScreencastWindow>(RecordingScreen{1, QRect(0, 0, 1280, 800), true},
                                               static_cast<int>(type), std::move(services));
        // Stands in for the start of a recording. One entry is added per call, and an empty entry
        // means the take was asked for without a microphone.
        w->record = [this](RecordingWindow *, quint32, QRectF, std::optional<AudioDevice> mic,
                           QVariantMap) { takes.push_back(mic); };
        // Keeps the camera switches in the order they arrive. An empty entry means the camera was
        // turned off.
        w->videoSourceSwitched
            = [this](const std::optional<VideoDevice> &camera) { cameras.push_back(camera); };
    }
    RecordingOptionMenus *menus() const { return w->controls()->menus(); }
    std::unique_ptr<ScreencastWindow> w;
    std::vector<std::optional<AudioDevice>> takes;
    std::vector<std::optional<VideoDevice>> cameras;
};

// With QV_SCREENSHOT_DIR set, the bar's look in each phase is saved there (for the docs).
void saveShot(QWidget *widget, const char *name)
{
    // An unset variable and an empty one both end the function here, so an ordinary run writes no
    // pictures. A failed save goes unreported and does not fail the test.
    const QString dir = qEnvironmentVariable("QV_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    // A bar caught in the middle of a fade would be drawn half transparent, so it is left to
    // settle first. Menus are passed in as well; the cast gives null for them and they are grabbed
    // at once.
    if (auto *bar = qobject_cast<ControlBar *>(widget))
        qvtest::waitUntil([bar] { return !bar->isAnimating(); });
    widget->adjustSize();
    widget->grab().save(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

// A panel toggle is highlighted by a normal fill (white at 0.2).
bool highlighted(QAbstractButton *button)
{
    // The cast is unchecked, so only pass buttons that really are ThemedButton objects. A button
    // with no normal style counts as not highlighted.
    const auto &normal = static_cast<ThemedButton *>(button)->styleContent().normal;
    return normal && normal->fill == RecorderPanel::white(0.2);
}

// Base fixture that gives each test an empty settings store, whatever the tests before it wrote.
struct Defaults : ::testing::Test
{
    void SetUp() override
    {
        defaults().removeAllStoredValues();
        // Written after the wipe, which would otherwise remove it. The tests look at the recorded
        // takes straight after startRecording() without waiting, so nothing may delay the start.
        defaults().setBool(QStringLiteral("screencast.recordingcountdown"), false);
    }
};

} // namespace

using OptionMenusTest = Defaults;

TEST_F(OptionMenusTest, MicrophoneMenuByRecordingTypeAndDeviceList)
{
    using Devices = std::optional<std::vector<AudioDevice>>;
    // Two things vary here. The recording type decides whether "None" and "Use System Audio" are
    // offered: gif lacks the second, audio lacks both. The device list decides what stands above
    // them.
    const struct
    {
        RecordingType type;
        // An empty list and no list at all are different cases. The first gives the disabled "No
        // microphone detected" line and no "None"; the second leaves out the device lines and
        // keeps "None".
        Devices devices;
        QStringList expected;
    } rows[] = {
        {RecordingType::video,
         kMicrophones,
         {"Desk Mic", "Headset", "None *", "-", "Use System Audio"}},
        {RecordingType::webcam,
         kMicrophones,
         {"Desk Mic", "Headset", "None *", "-", "Use System Audio"}},
        {RecordingType::gif, kMicrophones, {"Desk Mic", "Headset", "None *"}},
        {RecordingType::audio, kMicrophones, {"Desk Mic", "Headset"}},
        {RecordingType::video,
         std::vector<AudioDevice>{},
         {"No microphone detected (off)", "-", "Use System Audio"}},
        {RecordingType::gif, std::vector<AudioDevice>{}, {"No microphone detected (off)"}},
        {RecordingType::video, std::nullopt, {"None *", "-", "Use System Audio"}},
    };
    for (const auto &row : rows) {
        Window f(row.type);
        f.menus()->buildAudioMenu(row.devices);
        // Selecting after the build puts the tick into the freshly built menu. No microphone ticks
        // "None" where the menu has it; the audio type has no such entry, so nothing is ticked in
        // that row.
        f.menus()->selectAudio(std::nullopt);
        EXPECT_EQ(titles(f.menus()->audioMenu()), row.expected)
            << "type " << static_cast<int>(row.type);
    }
}

TEST_F(OptionMenusTest, TheChosenMicrophoneIsTheTakesAndNoneRecordsWithout)
{
    // The default microphone is ticked when the window opens and is the take's.
    Window f(RecordingType::video, kMicrophones[0]);
    EXPECT_EQ(titles(f.menus()->audioMenu()),
              (QStringList{"Desk Mic *", "Headset", "None", "-", "Use System Audio"}));
    EXPECT_TRUE(f.w->viewModel().audioMeter.audioStates.contains(AudioStates::microphone));

    // trigger() acts as a click on the entry would, so the choice passes through the menu's own
    // handling to the store and on to the take started below.
    item(f.menus()->audioMenu(), "Headset")->trigger();
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("screencast.audio")), "mic-b");
    f.w->selectFullscreen();
    f.w->startRecording();
    // These two have to be ASSERTs: the following lines index the vector and dereference the
    // optional, which would be undefined behaviour if no take or no microphone had arrived.
    ASSERT_EQ(f.takes.size(), 1u);
    ASSERT_TRUE(f.takes[0]);
    EXPECT_EQ(f.takes[0]->id, "mic-b");

    // The store still holds "mic-b" from the first window, and the default given here is that same
    // device. The stored choice and the default therefore agree before "None" is picked.
    Window g(RecordingType::video, kMicrophones[1]);
    item(g.menus()->audioMenu(), "None")->trigger();
    EXPECT_EQ(titles(g.menus()->audioMenu()),
              (QStringList{"Desk Mic", "Headset", "None *", "-", "Use System Audio"}));
    // Choosing "None" keeps the key in the store instead of removing it, so a deliberate choice of
    // no microphone can be told from no choice at all. The click colour further down works the
    // other way and drops its key.
    EXPECT_TRUE(defaults().contains(QStringLiteral("screencast.audio")));
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("screencast.audio")), "");
    EXPECT_FALSE(g.w->viewModel().audioMeter.audioStates.contains(AudioStates::microphone));
    EXPECT_EQ(g.w->controls()->button("audio")->property("imageName").toString(),
              "recorder-audio-disabled-both");
    g.w->selectFullscreen();
    g.w->startRecording();
    ASSERT_EQ(g.takes.size(), 1u);
    EXPECT_FALSE(g.takes[0]);

    // A voice note keeps its microphone under a key of its own.
    Window v(RecordingType::audio);
    item(v.menus()->audioMenu(), "Desk Mic")->trigger();
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("screencast.audiorecord")), "mic-a");
    // Still the value the second window left: the voice note's choice must not overwrite the one
    // shared by the other recordings.
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("screencast.audio")), "");
}

TEST_F(OptionMenusTest, SystemAudioFollowsTheSettingWhereverItIsFlipped)
{
    // Checks both directions. Triggering the item writes the setting, and writing the setting
    // directly updates the item and the view model. No events are processed between the steps, so
    // the updates have to happen within the calls themselves.
    Window f;
    QAction *system = f.menus()->systemAudioItem();
    EXPECT_FALSE(system->isChecked());
    system->trigger();
    EXPECT_TRUE(defaults().boolForKey(RecordingOptionMenus::systemAudioKey));
    EXPECT_TRUE(system->isChecked());
    EXPECT_TRUE(f.w->viewModel().audioMeter.audioStates.contains(AudioStates::systemAudio));
    defaults().setBool(RecordingOptionMenus::systemAudioKey, false); // elsewhere in the program
    EXPECT_FALSE(system->isChecked());
    EXPECT_FALSE(f.w->viewModel().audioMeter.audioStates.contains(AudioStates::systemAudio));
}

TEST_F(OptionMenusTest, ChoosingACameraStoresItAndSwitchesTheRecordingsCamera)
{
    Window f;
    QMenu *menu = f.menus()->videoMenu();
    // With nothing stored yet, the window opens with "None" ticked although cameras are available;
    // it does not pick the first one by itself.
    EXPECT_EQ(titles(menu),
              (QStringList{"Front Camera", "Studio", "None *", "-", "Camera Settings"}));
    item(menu, "Studio")->trigger();
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("screencast.video")), "test:1");
    // Opening the window reported no switch, so the choice of "Studio" is the first and only entry
    // so far.
    ASSERT_EQ(f.cameras.size(), 1u);
    EXPECT_EQ(f.cameras[0], (VideoDevice{"test:1", "Studio"}));
    EXPECT_TRUE(f.w->viewModel().isVideoEnabled);
    EXPECT_EQ(f.w->controls()->button("video")->property("imageName").toString(),
              "recorder-cam-active");

    // A camera the menu does not list changes nothing.
    f.menus()->selectVideo(VideoDevice{"gone", "Gone"}, true);
    // The refused camera leaves the tick on "Studio", and the count below stays at 1 because no
    // switch was announced.
    EXPECT_EQ(titles(menu),
              (QStringList{"Front Camera", "Studio *", "None", "-", "Camera Settings"}));
    EXPECT_EQ(f.cameras.size(), 1u);

    item(menu, "None")->trigger();
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("screencast.video")), "");
    // Turning the camera off is announced like any other switch, with an empty optional as its
    // value.
    ASSERT_EQ(f.cameras.size(), 2u);
    EXPECT_FALSE(f.cameras[1]);
    EXPECT_FALSE(f.w->viewModel().isVideoEnabled);

    // "Camera Settings" with no camera on asks, then turns on the first camera; with one on it
    // opens the effects.
    int asked = 0;
    int effects = 0;
    // Answers yes before returning, so the camera is already on and the effects already opened
    // when trigger() comes back. That is why the counters can be read on the next lines without
    // waiting.
    f.menus()->askTurnOnCamera = [&](std::function<void(bool)> done) {
        ++asked;
        done(true);
    };
    f.menus()->openCameraEffects = [&] { ++effects; };
    f.menus()->cameraSettingsItem()->trigger();
    // The first press counts on both sides: it asks, turns on "/dev/video0" and carries on to the
    // effects, giving 1 and 1. The second press finds a camera on and skips the question, giving 1
    // and 2.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(effects, 1);
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("screencast.video")), "/dev/video0");
    f.menus()->cameraSettingsItem()->trigger();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(effects, 2);

    // Rebuilding refills the same QMenu, so the pointer taken at the top stays valid. With no
    // cameras the single disabled line replaces everything, "None" and "Camera Settings" included.
    f.menus()->buildVideoMenu(std::vector<VideoDevice>{});
    EXPECT_EQ(titles(menu), QStringList{"No webcam detected (off)"});
    // There is no camera to turn on, and the return value says so.
    EXPECT_FALSE(f.menus()->turnOnCamera());
}

TEST_F(OptionMenusTest, CursorMenuStoresRecordCursorAndTheClickColour)
{
    // Stored before the window exists, so the tick on "Blue" below shows that the menu reads the
    // saved colour when it is built.
    defaults().setString(QStringLiteral("screencast.clickhighlight"), QStringLiteral("Blue"));
    Window f;
    QMenu *menu = f.menus()->captureClicksMenu();
    // "Cursor" and "Desktop" are disabled entries that serve as section headings. "Click Tracking"
    // is ticked because a colour is stored; its own submenu holds the choice.
    EXPECT_EQ(titles(menu),
              (QStringList{"Cursor (off)", "Record Cursor", "Click Tracking *", "-",
                           "Desktop (off)", "Hide Desktop Icons", "Wallpaper"}));
    QMenu *colours = item(menu, "Click Tracking")->menu();
    ASSERT_NE(colours, nullptr);
    EXPECT_EQ(titles(colours),
              (QStringList{"Yellow", "Pink", "Red", "Blue *", "Orange", "Green", "None"}));

    item(menu, "Record Cursor")->trigger();
    EXPECT_TRUE(defaults().boolForKey(QStringLiteral("screencast.recordCursor")));
    EXPECT_TRUE(f.w->viewModel().mouseCaptureOptions.contains(CaptureOption::recordCursor));
    item(menu, "Record Cursor")->trigger();
    // Switching the cursor off writes false and keeps the key, so both checks are needed:
    // boolForKey() alone could not tell a stored false from a missing value.
    EXPECT_TRUE(defaults().contains(QStringLiteral("screencast.recordCursor")));
    EXPECT_FALSE(defaults().boolForKey(QStringLiteral("screencast.recordCursor")));

    item(colours, "Green")->trigger();
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("screencast.clickhighlight")), "Green");
    EXPECT_EQ(titles(colours),
              (QStringList{"Yellow", "Pink", "Red", "Blue", "Orange", "Green *", "None"}));
    item(colours, "None")->trigger();
    // "None" removes the colour's key altogether. The parent entry's tick and the view model's
    // option go with it, so click highlighting has no separate switch to keep in step.
    EXPECT_FALSE(defaults().contains(QStringLiteral("screencast.clickhighlight")));
    EXPECT_FALSE(item(menu, "Click Tracking")->isChecked());
    EXPECT_FALSE(f.w->viewModel().mouseCaptureOptions.contains(CaptureOption::highlightClicks));
}

TEST_F(OptionMenusTest, EachPhaseShowsItsColumnAndTheColourReachesTheDrawing)
{
    Window f;
    f.w->setRecordingFrame(QRectF(300, 200, 600, 400));
    ControlBar *bar = f.w->controls();
    bar->show();
    EXPECT_EQ(bar->column(),
              (QStringList{"timer", "record", "captureClicks", "audio", "video", "divider", "draw",
                           "notes", "blur", "confetti", "divider", "discard"}));
    saveShot(bar, "recording-bar-ready");

    // Recording: finish and pause; the pointer over the panel brings the rest.
    f.w->setState(ControlsState::recording);
    // The short column is in place as soon as the state changes. The other buttons wait for the
    // pointer, and they do not come at once, hence the wait after handleHover().
    EXPECT_EQ(bar->column(), (QStringList{"timer", "finish", "pauseResume"}));
    bar->handleHover(true);
    ASSERT_TRUE(qvtest::waitUntil([bar] { return bar->showsButtons(); }));
    EXPECT_EQ(bar->column(),
              (QStringList{"timer", "finish", "pauseResume", "restart", "overflowVideo", "divider",
                           "draw", "notes", "blur", "confetti", "divider", "discard"}));
    EXPECT_EQ(bar->height(), 450);
    EXPECT_EQ(bar->button("discard")->property("imageName").toString(), "recorder-trash");
    f.w->setRecordTime(QStringLiteral("0:42"));
    EXPECT_EQ(bar->timerHeader()->text(), "0:42");
    saveShot(bar, "recording-bar-recording");
    // Blurring swaps the column without leaving the recording phase, and ending it makes the draw
    // button available again for the click below.
    f.w->setBlur(true);
    EXPECT_EQ(bar->column(),
              (QStringList{"timer", "pauseResume", "divider", "blur", "divider", "deleteBlurs"}));
    f.w->setBlur(false);
    bar->button("draw")->click();
    EXPECT_EQ(f.w->state(), ControlsState::drawing);
    EXPECT_EQ(bar->column(),
              (QStringList{"done", "colour", "tool-pencil", "tool-arrow", "tool-square",
                           "tool-numbered", "thickness", "delay"}));
    EXPECT_FALSE(bar->showsButtons()) << "leaving the recording phase folds the extra buttons";
    saveShot(bar, "recording-bar-drawing");

    // The swatch opens the palette in the shared pop-over window; a colour applies to the
    // drawing layer and closes it.
    auto &popovers = RecorderPanel::GlobalMenuWindowManager::shared();
    QAbstractButton *swatch = bar->button("colour");
    swatch->click();
    ASSERT_TRUE(popovers.shown);
    EXPECT_EQ(WindowNames::identifier(popovers.menuWindow()),
              "com.quorvella.ScreenRecorder.picker");
    // The pop-over is placed from the swatch's global rectangle, 20 to the right of it and 6
    // below. A swatch at (100, 50) of size 40 by 30 would put it at (100 + 40 + 20, 50 + 30 + 6),
    // which is (160, 86).
    const QRect anchor(swatch->mapToGlobal(QPoint(0, 0)), swatch->size());
    EXPECT_EQ(popovers.menuWindow()->geometry(),
              QRect(anchor.x() + anchor.width() + 20, anchor.y() + anchor.height() + 6, 240, 120));
    // Palette buttons are found by object name, which carries the colour's hex digits. The same
    // six digits, without a leading "#", are what the setting stores.
    auto *green = popovers.content()->findChild<QAbstractButton *>("swatch-24E529");
    ASSERT_NE(green, nullptr);
    green->click();
    EXPECT_FALSE(popovers.shown);
    EXPECT_FALSE(bar->colourPopoverShown());
    EXPECT_EQ(f.w->drawing()->color, QColor(0x24, 0xE5, 0x29));
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("screencast.annotationcolor")), "24E529");

    // The hide delay: its pop-over replaces the palette's; "Never" pins the drawings.
    swatch->click();
    bar->button("delay")->click();
    ASSERT_TRUE(popovers.shown);
    EXPECT_TRUE(bar->colourPopoverShown()) << "the palette's flag stays until its next press";
    EXPECT_EQ(popovers.menuWindow()->size(), QSize(230, 190));
    // The duration value is part of the object name. "Never" is held as the ordinary value 100,
    // the number selectedDuration() returns below, so code that reads it has to treat 100 as a
    // case of its own.
    auto *never = popovers.content()->findChild<QAbstractButton *>("duration-100");
    ASSERT_NE(never, nullptr);
    EXPECT_EQ(never->text(), "Never");
    never->click();
    EXPECT_FALSE(popovers.shown);
    EXPECT_EQ(f.w->viewModel().selectedDuration(), 100);
    EXPECT_EQ(bar->button("delay")->property("imageName").toString(), "recorder-pin");
    swatch->click(); // only closes what the palette's flag says is open
    EXPECT_FALSE(popovers.shown);
    EXPECT_FALSE(bar->colourPopoverShown());

    // A tool: highlighted, and the drawing layer draws with it.
    bar->button("tool-arrow")->click();
    EXPECT_TRUE(highlighted(bar->button("tool-arrow")));
    EXPECT_FALSE(highlighted(bar->button("tool-pencil")));
    bar->button("done")->click();
    // "Done" goes back to the recording phase, from which drawing was entered, and not to ready.
    EXPECT_EQ(f.w->state(), ControlsState::recording);

    // The option buttons open their menus beside themselves; closing one is announced once.
    f.w->setState(ControlsState::ready);
    int closed = 0;
    // The lambda refers to a local counter while the sender is a shared object that outlives the
    // test, so the connection is cut again at the end.
    const auto counting = QObject::connect(
        &RecorderPanel::Notifications::shared(),
        &RecorderPanel::Notifications::recorderControlsMenuDidClose, [&closed] { ++closed; });
    QAbstractButton *audio = bar->button("audio");
    audio->click();
    EXPECT_TRUE(f.menus()->audioMenu()->isVisible());
    EXPECT_TRUE(RecorderPanel::isControlMenuOpen);
    // The menu opens level with the button, 30 past its right edge and 15 below its top. For a
    // button 40 wide that is an offset of (70, 15).
    EXPECT_EQ(f.menus()->audioMenu()->pos(), audio->mapToGlobal(QPoint(audio->width() + 30, 15)));
    saveShot(f.menus()->audioMenu(), "recording-bar-microphone-menu");
    f.menus()->audioMenu()->hide();
    EXPECT_FALSE(RecorderPanel::isControlMenuOpen);
    // The open flag drops as soon as the menu hides, but the announcement is allowed to come
    // later. The short spin afterwards gives a second announcement time to show up before the
    // count is checked again.
    ASSERT_TRUE(qvtest::waitUntil([&] { return closed == 1; }));
    qvtest::spin(50);
    EXPECT_EQ(closed, 1);
    QObject::disconnect(counting);
}

TEST_F(OptionMenusTest, ThePanelFadesNewControlsInAndFoldsItsExtraButtonsAway)
{
    Window f;
    f.w->setRecordingFrame(QRectF(300, 200, 600, 400));
    ControlBar *bar = f.w->controls();
    bar->show();
    // Looks the button up by name on every call, so the result belongs to the column shown at that
    // moment and not to one from an earlier phase.
    const auto fade = [bar](const char *name) {
        return RecorderPanel::panelFade(bar->button(QLatin1String(name)));
    };
    const auto settled = [bar] { return qvtest::waitUntil([bar] { return !bar->isAnimating(); }); };

    // A new phase: its controls start invisible and fade in while the old ones fade out where
    // they stood, and the panel, window and all, starts from the height it had and only
    // shrinks on its way to the new column.
    ASSERT_TRUE(settled());
    // Taken only after the bar has settled, since it is the height the next change has to start
    // from.
    const int readyHeight = bar->height();
    f.w->setState(ControlsState::recording);
    EXPECT_EQ(bar->column(), (QStringList{"timer", "finish", "pauseResume"}));
    EXPECT_TRUE(bar->isAnimating());
    // No events have run since the state change, so the fade is still at its very start.
    EXPECT_DOUBLE_EQ(fade("finish"), 0.0);
    for (const char *name : {"record", "captureClicks", "draw", "discard"})
        EXPECT_TRUE(bar->fadingOut().contains(name)) << name;
    EXPECT_FALSE(bar->fadingOut().contains("timer")) << "the header stays";
    EXPECT_EQ(bar->height(), readyHeight);
    int lastHeight = readyHeight;
    // The checks inside the predicate run on each poll, so they cover the whole animation and not
    // just its end. The panel's height may be fractional on the way and the window rounds it up:
    // 200.4 needs a window of 201.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        EXPECT_LE(bar->height(), lastHeight);
        EXPECT_EQ(bar->height(), static_cast<int>(std::ceil(bar->backgroundHeight())))
            << "the window follows the panel";
        lastHeight = bar->height();
        return !bar->isAnimating();
    }));
    EXPECT_DOUBLE_EQ(fade("finish"), 1.0);
    EXPECT_DOUBLE_EQ(fade("pauseResume"), 1.0);
    EXPECT_TRUE(bar->fadingOut().isEmpty());
    // The resting height of the short column, used below as the place each later change has to
    // come back to. The plain cast to int two lines on matches the rounded-up window only because
    // this height is a whole number.
    const double collapsed = bar->backgroundHeight();
    EXPECT_LT(collapsed, readyHeight - 200);
    EXPECT_EQ(bar->height(), static_cast<int>(collapsed));

    // Cut short: a phase change in the middle of another goes on from the height drawn then,
    // and hiding the bar lands the change where it was going.
    f.w->setState(ControlsState::ready);
    // A short run of events that leaves the change to ready under way, so that the next state
    // change interrupts it.
    qvtest::spin(40);
    const double drawn = bar->backgroundHeight();
    f.w->setState(ControlsState::recording);
    EXPECT_DOUBLE_EQ(bar->backgroundHeight(), drawn);
    bar->hide();
    // Hiding completes the change within the call. Nothing is waited for here, and the height is
    // already the short column's, the target of the last change.
    EXPECT_FALSE(bar->isAnimating());
    EXPECT_TRUE(bar->fadingOut().isEmpty());
    EXPECT_DOUBLE_EQ(bar->backgroundHeight(), collapsed);
    EXPECT_EQ(bar->height(), static_cast<int>(collapsed));
    EXPECT_DOUBLE_EQ(fade("finish"), 1.0);
    bar->show();

    // The pointer comes: the extra buttons fade in while the background grows to them inside the
    // taller window.
    bar->handleHover(true);
    ASSERT_TRUE(qvtest::waitUntil([bar] { return bar->showsButtons(); }));
    // The window takes its full height in one step while the background is still growing inside
    // it, so the new buttons have room from the first frame.
    EXPECT_EQ(bar->height(), 450);
    ASSERT_TRUE(settled());
    EXPECT_DOUBLE_EQ(fade("restart"), 1.0);
    EXPECT_DOUBLE_EQ(fade("discard"), 1.0);
    const double expanded = bar->backgroundHeight();
    EXPECT_GT(expanded, collapsed + 200);
    EXPECT_LE(expanded, 450);

    // It leaves: the column folds at once, the folded buttons still fade out in their room, and
    // the window shrinks only once they are gone.
    bar->handleHover(false);
    EXPECT_EQ(bar->column(), (QStringList{"timer", "finish", "pauseResume"}));
    EXPECT_TRUE(bar->fadingOut().contains("restart"));
    EXPECT_TRUE(bar->fadingOut().contains("discard"));
    // The column list is short already, but the window keeps its height: shrinking now would clip
    // the buttons that are still fading out.
    EXPECT_GE(bar->height(), expanded);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(bar->fadingOut().isEmpty());
    EXPECT_DOUBLE_EQ(bar->backgroundHeight(), collapsed);
    // The short height state may follow the end of the animation, so it is waited for separately
    // before the window's height is checked.
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return f.w->viewModel().layoutDisplay.heightState == ControlHeightState::short_; }));
    EXPECT_EQ(bar->height(), static_cast<int>(collapsed));

    // Cut short: in and straight out again before the buttons are in; and a phase change in the
    // middle of a fold. Each lands where its last change was going.
    bar->handleHover(true);
    // showsButtons() turns true as the fade begins, not when it ends, so leaving here catches the
    // buttons half way.
    ASSERT_TRUE(qvtest::waitUntil([bar] { return bar->showsButtons(); }));
    bar->handleHover(false);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(bar->showsButtons());
    EXPECT_TRUE(bar->fadingOut().isEmpty());
    EXPECT_DOUBLE_EQ(bar->backgroundHeight(), collapsed);
    bar->handleHover(true);
    ASSERT_TRUE(qvtest::waitUntil([bar] { return bar->showsButtons(); }));
    bar->button("draw")->click();
    ASSERT_TRUE(settled());
    EXPECT_EQ(bar->column(),
              (QStringList{"done", "colour", "tool-pencil", "tool-arrow", "tool-square",
                           "tool-numbered", "thickness", "delay"}));
    EXPECT_TRUE(bar->fadingOut().isEmpty());
    for (const char *name : {"colour", "tool-arrow", "delay"})
        EXPECT_DOUBLE_EQ(fade(name), 1.0) << name;
    // Two separate factors are at work: the fade ends at 1.0, while this control keeps its own
    // opacity of 0.7. Ending a fade must not reset the latter.
    EXPECT_DOUBLE_EQ(RecorderPanel::panelOpacity(bar->button("done")), 0.7)
        << "a control's own dimming outlasts its fade";

    // The panel shown again while recording: the content fades back in.
    f.w->viewModel().layoutDisplay.hideInRec = true;
    // hideInRec is a plain field, so setting it tells nobody; the bar reacts to the changed()
    // signal and the test has to emit it by hand.
    Q_EMIT f.w->viewModel().changed();
    ASSERT_TRUE(settled());
    EXPECT_DOUBLE_EQ(bar->contentOpacity(), 0.0);
    f.w->viewModel().layoutDisplay.hideInRec = false;
    Q_EMIT f.w->viewModel().changed();
    EXPECT_LT(bar->contentOpacity(), 1.0);
    ASSERT_TRUE(settled());
    EXPECT_DOUBLE_EQ(bar->contentOpacity(), 1.0);
    // The panel's content opacity is kept apart from the fades of single buttons, so hiding and
    // showing the content leaves those at 1.0.
    EXPECT_DOUBLE_EQ(fade("colour"), 1.0);
}

TEST_F(OptionMenusTest, TheBarSitsBesideTheSelectionAndFollowsADragOfItsBackground)
{
    // The bar holds a pointer to the model, so the model is declared first and thereby destroyed
    // last.
    ScreencastControlsViewModel model;
    ControlBar bar(&model);
    int frameChanges = 0;
    bar.onFrameChanged = [&] { ++frameChanges; };
    const QRectF screen(0, 0, 1280, 800);
    // A first placement before measuring, because the expected positions below are worked out from
    // the bar's laid-out width and height.
    bar.placeBeside(QRectF(100, 100, 200, 200), screen, false);
    const int w = bar.width();
    const int h = bar.height();
    // The gap is 15 and the bar is centred on the selection's height. In the second row the
    // selection ends at 20 + 400 = 420, so the bar stands at 435. In the third neither side has
    // room, so it goes inside at 20 + 15 = 35, centred on 100 + 300 = 400. Both inside placements
    // report the right side.
    const struct
    {
        QRectF selection;
        bool fullscreen;
        QPoint expected;
        ControlBar::Side side;
    } rows[] = {
        {QRectF(400, 200, 400, 300), false, QPoint(400 - w - 15, 350 - h / 2),
         ControlBar::Side::left},
        // No room on the left: on the right.
        {QRectF(20, 200, 400, 300), false, QPoint(435, 350 - h / 2), ControlBar::Side::right},
        // No room on either side: inside the left edge.
        {QRectF(20, 100, 1250, 600), false, QPoint(35, 400 - h / 2), ControlBar::Side::right},
        {screen, true, QPoint(15, 400 - h / 2), ControlBar::Side::right},
    };
    for (const auto &row : rows) {
        // Reset for each row, since each placement has to report exactly one frame change.
        frameChanges = 0;
        bar.placeBeside(row.selection, screen, row.fullscreen);
        EXPECT_EQ(bar.pos(), row.expected) << row.selection.x();
        EXPECT_EQ(bar.side(), row.side);
        EXPECT_EQ(frameChanges, 1);
        // Tooltips stand away from the selection, where the recording cannot see them.
        EXPECT_EQ(RecorderPanel::GlobalHoverWindowManager::shared().direction,
                  row.side == ControlBar::Side::left
                      ? RecorderPanel::GlobalHoverWindowManager::Direction::left
                      : RecorderPanel::GlobalHoverWindowManager::Direction::right);
    }

    // A press on the background arms a drag; each step moves the bar, the release reports it.
    // The events come through the window, as the window system's do, and reach the bar from
    // whatever lies under the pointer.
    bar.show();
    bar.move(500, 300);
    // The local position is worked out from where the bar is at the moment of sending, so it stays
    // right while the drag moves the bar. The native window handle exists only once the bar has
    // been shown.
    const auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(global - bar.pos()), QPointF(global), Qt::LeftButton,
                          buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(bar.windowHandle(), &event);
    };
    frameChanges = 0;
    // Pressed 2 right of and 2 below the bar's corner at (500, 300). The drag keeps that offset,
    // so releasing at (562, 372) leaves the corner at (560, 370).
    send(QEvent::MouseButtonPress, QPoint(502, 302), Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(502, 302), Qt::LeftButton); // no movement: nothing happens
    EXPECT_FALSE(RecorderPanel::isDraggingControlBar);
    send(QEvent::MouseMove, QPoint(540, 352), Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(562, 372), Qt::LeftButton);
    EXPECT_TRUE(RecorderPanel::isDraggingControlBar);
    // Placement while a drag is under way does nothing.
    bar.placeBeside(QRectF(400, 200, 400, 300), screen, false);
    send(QEvent::MouseButtonRelease, QPoint(562, 372), Qt::NoButton);
    EXPECT_EQ(bar.pos(), QPoint(560, 370));
    EXPECT_FALSE(RecorderPanel::isDraggingControlBar);
    // A lower bound only: how many reports a drag makes is left open.
    EXPECT_GE(frameChanges, 1);
    // A move without an armed drag does nothing.
    send(QEvent::MouseMove, QPoint(700, 500), Qt::LeftButton);
    // The release has disarmed the drag, so a further move is ignored even though it claims the
    // left button is held.
    EXPECT_EQ(bar.pos(), QPoint(560, 370));
}

TEST_F(OptionMenusTest, TheDesktopSectionStoresTheCoverSettingsAndTakesAPictureOfTheUsersOwn)
{
    using RecordingWallpaper::Look;
    // Imported pictures are files on disk, which the fixture's wipe of the settings does not
    // touch. They are removed before the test, so that "Custom" starts out hidden, and again at
    // its end.
    QDir(RecordingWallpaper::wallpapersDirectory()).removeRecursively();
    Window f;
    RecordingOptionMenus *menus = f.menus();
    QMenu *wallpapers = menus->wallpaperMenu();
    menus->updateDesktopMenuStates();
    // "Custom" appears in this list although it is hidden, because titles() ignores visibility.
    // The next check covers that side.
    EXPECT_EQ(titles(wallpapers),
              (QStringList{"Quorvella", "Graphite", "Dusk", "Mint", "Sand", "Ocean", "Custom (off)",
                           "-", "Choose Image\u2026", "Default *"}));
    EXPECT_FALSE(menus->customWallpaperItem()->isVisible()); // no picture of the user's yet
    EXPECT_FALSE(item(wallpapers, "Dusk")->icon().isNull());

    menus->hideDesktopIconsItem()->trigger();
    EXPECT_TRUE(defaults().boolForKey(QStringLiteral("screencast.hideDesktopIcons")));
    EXPECT_TRUE(menus->hideDesktopIconsItem()->isChecked());
    item(wallpapers, "Dusk")->trigger();
    EXPECT_EQ(RecordingWallpaper::current(), Look::dusk);
    // The parent entry is ticked for any look but the default, so the top menu shows that a cover
    // is set without opening the submenu.
    EXPECT_TRUE(menus->wallpaperParentItem()->isChecked());

    // A file that is no picture is refused and changes nothing; a picture becomes "Custom".
    const QString text = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/w/a.png"), "no");
    // The file is named a.png but holds plain text, so the refusal has to come from its content
    // and not from its extension.
    EXPECT_FALSE(menus->importWallpaper(text));
    EXPECT_EQ(RecordingWallpaper::current(), Look::dusk);
    QImage picture(30, 20, QImage::Format_RGB32);
    picture.fill(Qt::magenta);
    // The upper-case extension is deliberate input: the import has to accept it. The format is
    // passed to save() explicitly, so writing the file does not depend on the name.
    const QString path = qvtest::testHome() + QStringLiteral("/w/Mine.PNG");
    ASSERT_TRUE(picture.save(path, "PNG"));
    ASSERT_TRUE(menus->importWallpaper(path));
    EXPECT_EQ(RecordingWallpaper::current(), Look::custom);
    EXPECT_TRUE(menus->customWallpaperItem()->isVisible());
    EXPECT_TRUE(menus->customWallpaperItem()->isChecked());
    EXPECT_FALSE(item(wallpapers, "Dusk")->isChecked());
    menus->defaultWallpaperItem()->trigger();
    EXPECT_EQ(RecordingWallpaper::current(), Look::original);
    EXPECT_FALSE(menus->wallpaperParentItem()->isChecked());

    // Voice notes have no desktop to cover.
    Window voice(RecordingType::audio);
    voice.menus()->updateDesktopMenuStates();
    // The items still exist for a voice note and are merely hidden, so they can be walked and
    // checked one by one.
    for (QAction *a : voice.menus()->desktopSectionItems())
        EXPECT_FALSE(a->isVisible()) << a->text().toStdString();
    QDir(RecordingWallpaper::wallpapersDirectory()).removeRecursively();
}

TEST_F(OptionMenusTest, TheNotesButtonShowsTheSpeakerNotesBesideTheSelection)
{
    Window f;
    f.w->setRecordingFrame(QRectF(100, 100, 600, 400));
    ControlBar *bar = f.w->controls();
    ASSERT_FALSE(bar->button("notes")->isHidden());
    bar->button("notes")->click();
    // Fetched after the click that shows the notes. Hiding keeps the same object, which is why
    // this pointer is used through to the end of the test.
    ScreencastSpeakerNotes *notes = f.w->notes();
    ASSERT_NE(notes, nullptr);
    EXPECT_TRUE(notes->isVisible());
    EXPECT_EQ(WindowNames::identifier(notes),
              QStringLiteral("com.quorvella.ScreenRecorder.SpeakerNotes"));
    EXPECT_FALSE(notes->geometry().intersects(QRect(100, 100, 600, 400)))
        << "the notes stay out of the recorded area";
    EXPECT_TRUE(highlighted(bar->button("notes")));
    // The engine's play/pause command, then the button again hides them.
    f.w->playPauseNotes();
    EXPECT_TRUE(notes->isPlaying());
    f.w->playPauseNotes();
    EXPECT_FALSE(notes->isPlaying());
    bar->button("notes")->click();
    EXPECT_FALSE(notes->isVisible());
    // Closing the window itself turns the button off.
    f.w->toggleNotes();
    ASSERT_TRUE(notes->isVisible());
    // Here the window is closed directly and not through the button, so the highlight can only go
    // out if the close is reported back to the bar.
    notes->close();
    EXPECT_FALSE(highlighted(bar->button("notes")));
}
