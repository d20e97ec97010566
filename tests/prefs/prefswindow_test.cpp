// The preference panes and the onboarding window, offscreen: every control shows and stores its
// setting, the shortcut rows check their combinations, and the folder and cache questions keep
// what the user chose.

#include "core/messagebus.h"
#include "platform/foundation/userdefaults.h"
#include "prefs/window/enablescreenshotwindow.h"
#include "prefs/window/generalpane.h"
#include "prefs/window/helppopover.h"
#include "prefs/window/hotkeyonboardingwindow.h"
#include "prefs/window/morepane.h"
#include "prefs/window/shortcutrecorder.h"
#include "prefs/window/shortcutspane.h"
#include "testsupport.h"
#include "ui/custombutton.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

namespace {

// Gives the tests direct access to the shared store that the panes read and write. A value set
// here can reach an open pane without a call to that pane, and it can outlive the test that set
// it, so fixtures and tests put the keys they depend on into a known state first.
qv::UserDefaults &settings()
{
    return qv::UserDefaults::standard();
}

// Builds the stored form of a shortcut. The flags are a sum of modifier values: 1179648 is 1048576
// + 131072 (Ctrl+Shift), and 655360 is 524288 + 131072 (Alt+Shift). The two character entries stay
// empty because a row can build its text from the key code and flags alone.
QVariantMap combination(int keyCode, qint64 flags)
{
    return {{QStringLiteral("keyCode"), keyCode},
            {QStringLiteral("modifierFlags"), flags},
            {QStringLiteral("characters"), QString()},
            {QStringLiteral("charactersIgnoringModifiers"), QString()}};
}

// Collects the names of the messages it is registered for, in order of arrival. The mutex lets a
// message be delivered on one thread while a test polls all() on another, so names should be read
// through all() and not directly.
class BusProbe : public QVMessageListener
{
public:
    explicit BusProbe(const QStringList &names) { setListenTo(names); }
    void receiveMessage(const QVMessagePtr &m) override
    {
        std::lock_guard lock(mutex);
        names.append(m->name());
    }
    // Returns a copy taken under the lock, so the caller can search it while further messages
    // arrive.
    QStringList all()
    {
        std::lock_guard lock(mutex);
        return names;
    }
    std::mutex mutex;
    QStringList names;
};

// ---- Shortcuts ---------------------------------------------------------------------------------

class ShortcutsPaneTest : public ::testing::Test
{
protected:
    // Stores four combinations before the pane is built. The tests rely on them: hotkeyrecord is
    // Ctrl+Shift+7 (key code 26), hotkeynote is Ctrl+Shift+9 (25), hotkeyRecStartStop is
    // Alt+Shift+S and hotkeyAnnotateSave is Ctrl+Shift+S (both key code 1). Changing one of them
    // changes which typed combinations count as conflicts.
    void SetUp() override
    {
        settings().setObject(QStringLiteral("hotkeyrecord"), combination(26, 1179648));
        settings().setObject(QStringLiteral("hotkeynote"), combination(25, 1179648));
        settings().setObject(QStringLiteral("hotkeyRecStartStop"), combination(1, 655360));
        settings().setObject(QStringLiteral("hotkeyAnnotateSave"), combination(1, 1179648));
        // The callback reads the fixture's list each time it is called, not a copy made here.
        pane = std::make_unique<ShortcutsPane>([this] { return unavailable; });
        pane->show();
    }

    // Clicks the row and types the key.
    void type(const char *key, Qt::Key qtKey, Qt::KeyboardModifiers modifiers)
    {
        ShortcutRecorder *row = pane->recorder(QString::fromLatin1(key));
        // A failed ASSERT leaves only this helper, not the test that called it; the null check
        // therefore protects the lines below, while the calling test runs on to its own checks.
        ASSERT_NE(row, nullptr);
        row->click();
        // The key only means something to a row that is recording, so this is checked before the
        // key is sent.
        ASSERT_TRUE(row->isRecording());
        QTest::keyClick(row, qtKey, modifiers);
    }

    // Declared before the pane so that it is destroyed after it, since the pane's callback refers
    // to it. It stays empty in these tests.
    QList<std::pair<QString, QString>> unavailable;
    std::unique_ptr<ShortcutsPane> pane;
};

TEST_F(ShortcutsPaneTest, RowsShowTheirSettingsInTheirSections)
{
    ASSERT_EQ(pane->recorders().size(), 17);
    EXPECT_EQ(pane->recorder(QStringLiteral("hotkeyrecord"))->text(), "Ctrl+Shift+7");
    // A key without a row in the pane gives a null recorder, so callers have to check the result
    // before using it.
    EXPECT_EQ(pane->recorder(QStringLiteral("hotkeyRecToggleBlur")), nullptr);
    EXPECT_EQ(pane->recorder(QStringLiteral("hotkeyRecConfetti")), nullptr);
    // A change made elsewhere shows at once.
    settings().setObject(QStringLiteral("hotkeyrecord"), combination(97, 0));
    // Key code 97 with flags 0 gives the bare key name, with no modifier prefix.
    EXPECT_EQ(pane->recorder(QStringLiteral("hotkeyrecord"))->text(), "F6");
}

TEST_F(ShortcutsPaneTest, ACombinationOfAnotherRowIsRefusedWithTheSheet)
{
    // Ctrl+Shift+9 already belongs to hotkeynote from SetUp, so hotkeyrecord must keep its key
    // code 26.
    type("hotkeyrecord", Qt::Key_9, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(settings().dictionaryForKey(QStringLiteral("hotkeyrecord")).value("keyCode"), 26);
    ASSERT_NE(pane->errorSheet(), nullptr);
    EXPECT_EQ(pane->errorSheet()->informativeText(),
              "The key combination \"Ctrl+Shift+9\" can't be used because it's already used. To "
              "use this shortcut, first remove or change the other shortcut.");
    EXPECT_EQ(pane->errorSheet()->text(), "The key combination \"Ctrl+Shift+9\" can't be used!");
    pane->errorSheet()->close();

    // The row's own combination is no conflict.
    type("hotkeyrecord", Qt::Key_7, Qt::ControlModifier | Qt::ShiftModifier);
    // The stored key code is 26 whether the typed combination was accepted or refused, so the
    // check below proves little by itself; the end of the recording is tested as well.
    EXPECT_FALSE(pane->recorder(QStringLiteral("hotkeyrecord"))->isRecording());
    EXPECT_EQ(settings().dictionaryForKey(QStringLiteral("hotkeyrecord")).value("keyCode"), 26);
}

TEST_F(ShortcutsPaneTest, EditorRowsAreNotCheckedAndFunctionKeysNeedNoModifier)
{
    // Shift-Option-S is the start/stop combination: the editor's rows take it all the same.
    type("hotkeyAnnotateSave", Qt::Key_S, Qt::AltModifier | Qt::ShiftModifier);
    // The whole map is compared, so the stored form has exactly these four entries. The flags are
    // 524288 for Alt plus 131072 for Shift, and the two character entries differ in case although
    // Shift was held.
    EXPECT_EQ(settings().dictionaryForKey(QStringLiteral("hotkeyAnnotateSave")),
              (QVariantMap{{"keyCode", 1},
                           {"modifierFlags", 655360},
                           {"characters", "s"},
                           {"charactersIgnoringModifiers", "S"}}));

    // A bare F6 is taken; a bare letter is not, and the row keeps recording.
    type("hotkeyrecord", Qt::Key_F6, Qt::NoModifier);
    // Key code 97 with flags 0 is stored as a complete combination. The flags are checked
    // separately so that leftovers of the earlier Ctrl+Shift value, 1179648, would show.
    EXPECT_EQ(settings().dictionaryForKey(QStringLiteral("hotkeyrecord")).value("keyCode"), 97);
    EXPECT_EQ(settings().dictionaryForKey(QStringLiteral("hotkeyrecord")).value("modifierFlags"),
              0);
    // Without a modifier the letter is not accepted: the row stays in recording mode and the
    // setting keeps key code 25 from SetUp.
    type("hotkeynote", Qt::Key_A, Qt::NoModifier);
    EXPECT_TRUE(pane->recorder(QStringLiteral("hotkeynote"))->isRecording());
    EXPECT_EQ(settings().dictionaryForKey(QStringLiteral("hotkeynote")).value("keyCode"), 25);

    // Backspace clears the row: no combination, so no hot key.
    QTest::keyClick(pane->recorder(QStringLiteral("hotkeynote")), Qt::Key_Backspace);
    // The test is for a missing entry and not for the value 0, because 0 is a real key code: it is
    // the one for the letter A.
    EXPECT_FALSE(settings().dictionaryForKey(QStringLiteral("hotkeynote")).contains("keyCode"));
    EXPECT_EQ(pane->recorder(QStringLiteral("hotkeynote"))->text(), "Record Shortcut");
}

// Checks the static mapping functions directly, without typing into a row. A key is looked up
// together with its modifiers, because the keypad flag can select another code and Shift can
// change which Qt key is reported for the same physical key.
TEST_F(ShortcutsPaneTest, KeysMapToTheStoredKeyCodes)
{
    const std::tuple<int, Qt::KeyboardModifiers, int> cases[] = {
        {Qt::Key_A, Qt::NoModifier, 0},
        {Qt::Key_6, Qt::ShiftModifier, 22},
        {Qt::Key_AsciiCircum, Qt::ShiftModifier, 22}, // Shift+6 as the keyboard reports it
        {Qt::Key_F6, Qt::NoModifier, 97},
        {Qt::Key_F20, Qt::NoModifier, 90},
        {Qt::Key_Space, Qt::NoModifier, 49},
        {Qt::Key_5, Qt::KeypadModifier, 87},
        {Qt::Key_Question, Qt::ShiftModifier, 44},
    };
    // The result is an optional, so a key without a mapping compares unequal to its expected code,
    // even when that code is 0.
    for (const auto &[key, modifiers, code] : cases)
        EXPECT_EQ(ShortcutRecorder::macKeyCode(key, modifiers), code) << key;
    // A key without a code gives an empty optional. Returning 0 instead would make it look like
    // the letter A.
    EXPECT_FALSE(ShortcutRecorder::macKeyCode(Qt::Key_VolumeUp, Qt::NoModifier).has_value());
    // Each modifier adds its own value, so the four together give 1966080. The values are separate
    // bits, so no two combinations of modifiers share a sum.
    EXPECT_EQ(ShortcutRecorder::macFlags(Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier
                                         | Qt::ShiftModifier),
              1048576 + 524288 + 262144 + 131072);
}

TEST_F(ShortcutsPaneTest, HotKeysThatAreNotLiveAreNamed)
{
    // Offscreen there are no global hot keys at all: the pane says so.
    pane->refreshAvailability();
    EXPECT_TRUE(pane->availabilityText().contains("global hot keys need an X11 session"))
        << pane->availabilityText().toStdString();
    // Under Wayland the reason names it.
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    // There is no second refreshAvailability() after the variable is set, so the text has to take
    // the environment into account when it is asked for.
    EXPECT_TRUE(pane->availabilityText().contains("not available under Wayland"));
    // The environment belongs to the whole process, so the variable must not stay set for later
    // tests. The check above is an EXPECT and not an ASSERT, so this line runs even when that
    // check fails.
    qunsetenv("WAYLAND_DISPLAY");
}

// ---- General -----------------------------------------------------------------------------------

class GeneralPaneTest : public ::testing::Test
{
protected:
    // Clears the settings these tests expect to start empty, gives the two actions different
    // values (1 and 2) and replaces the services with recorders: messages go to a list, watcher
    // calls to counters, and the folder question is answered from the answer member.
    void SetUp() override
    {
        for (const char *key : {"autouploadscreenshot", "removeScreenshot", "annotationbookmark",
                                "saverecordingfolder", "urlshortener"})
            settings().removeObject(QString::fromLatin1(key));
        settings().setInteger(QStringLiteral("primaryaction"), 1);
        settings().setInteger(QStringLiteral("secondaryaction"), 2);
        settings().setBool(QStringLiteral("streamingRecorder"), true);
        folder = qvtest::testHome() + QStringLiteral("/Shots");
        QDir().mkpath(folder);
        services.handleMessage = [this](const QVMessagePtr &m) { handled.append(m); };
        services.refreshScreenshotWatcher = [this] { ++refreshes; };
        services.stopScreenshotWatcher = [this] { ++stops; };
        services.userRole = [this] { return role; };
        services.chooseFolder
            = [this](QWidget *, const QString &message, PrefsServices::FolderDone done) {
                  asked.append(message);
                  // The answer is given before chooseFolder returns, so a test can check the
                  // outcome directly after the click. An empty optional stands for a cancelled
                  // chooser.
                  done(answer);
              };
    }

    // The pane is built on request and not in SetUp, so a test can first store the settings that
    // the pane should find when it is created. The reference stays valid until the fixture is
    // destroyed or makePane() is called again.
    GeneralPane &makePane()
    {
        pane = std::make_unique<GeneralPane>(services);
        pane->show();
        return *pane;
    }

    PrefsServices services;
    QString folder;
    // Read through the callback at each call, so a test can change the role while a pane exists.
    QString role = QStringLiteral("owner");
    std::optional<QString> answer;
    QStringList asked;
    QList<QVMessagePtr> handled;
    int refreshes = 0;
    int stops = 0;
    // Declared last so that it is destroyed first, while the counters and lists its callbacks
    // write to still exist.
    std::unique_ptr<GeneralPane> pane;
};

TEST_F(GeneralPaneTest, PrimaryAndSecondaryActionsNeverMatch)
{
    settings().setInteger(QStringLiteral("primaryaction"), 0);
    GeneralPane &p = makePane();
    // A stored primary action of 0 is shown as tag 1. The secondary list then hides both 0 and 1,
    // so the action shown as primary cannot be picked there under either number.
    EXPECT_EQ(GeneralPane::selectedTag(p.primaryActionButton), 1);
    EXPECT_TRUE(GeneralPane::isTagHidden(p.secondaryActionButton, 1));
    EXPECT_TRUE(GeneralPane::isTagHidden(p.secondaryActionButton, 0));
    EXPECT_FALSE(GeneralPane::isTagHidden(p.secondaryActionButton, 4));

    // primary, secondary before, secondary after
    const std::tuple<int, int, int> cases[] = {{4, 4, 1}, {1, 1, 2}, {2, 4, 4}};
    for (const auto &[primary, secondary, expected] : cases) {
        // The secondary action is stored first, so the clash arises when the primary one changes.
        // With 4/4 the secondary moves to 1, with 1/1 it moves to 2, and with 2/4 there is no
        // clash and it stays 4.
        settings().setInteger(QStringLiteral("secondaryaction"), secondary);
        settings().setInteger(QStringLiteral("primaryaction"), primary);
        EXPECT_EQ(settings().integerForKey(QStringLiteral("secondaryaction")), expected)
            << primary << "/" << secondary;
        EXPECT_EQ(GeneralPane::selectedTag(p.secondaryActionButton), expected);
    }
    EXPECT_EQ(p.primaryActionButton->itemText(p.primaryActionButton->findData(4)),
              "Copy direct link");
    EXPECT_EQ(p.screenshotFormatButton->itemText(p.screenshotFormatButton->findData(2)), "JPG");
}

TEST_F(GeneralPaneTest, EveryControlStoresItsSettingAndFollowsIt)
{
    settings().setBool(QStringLiteral("screencast.dnd"), true);
    GeneralPane &p = makePane();
    // The setting was true before the pane was made, so it is creating or showing the pane that
    // switches it off.
    EXPECT_FALSE(settings().boolForKey(QStringLiteral("screencast.dnd")));
    EXPECT_TRUE(p.hideNotificationCheckbox->isHidden());
    EXPECT_TRUE(p.saveRecordingCheckbox->isHidden());

    // Setting the index from code does not emit activated, which Qt keeps for a choice made by the
    // user. The signal is therefore sent by hand; without it, the selection alone would not act
    // like a user's choice.
    const auto choose = [](QComboBox *box, int row) {
        box->setCurrentIndex(row);
        Q_EMIT box->activated(row);
    };
    choose(p.screenshotFormatButton, p.screenshotFormatButton->findData(2));
    EXPECT_EQ(settings().integerForKey(QStringLiteral("screenshotformat")), 2);
    choose(p.drawingSecstButton, p.drawingSecstButton->findData(100));
    EXPECT_EQ(settings().integerForKey(QStringLiteral("drawingseconds")), 100);
    choose(p.recordingQualityOptionButton, p.recordingQualityOptionButton->findData(1));
    EXPECT_EQ(settings().integerForKey(QStringLiteral("screencast.quality")), 1);
    // This setting holds the visible text of the item, while the popups above store the number
    // kept as item data, so its rows are found by text.
    choose(p.gifQualityButton, p.gifQualityButton->findText("High (10 fps)"));
    EXPECT_EQ(settings().stringForKey(QStringLiteral("gifrecordingquality")), "High (10 fps)");
    choose(p.primaryActionButton, p.primaryActionButton->findData(4));
    EXPECT_EQ(settings().integerForKey(QStringLiteral("primaryaction")), 4);

    // check box, setting, stored when checked, stored when unchecked
    const std::tuple<QCheckBox *, const char *, QVariant, QVariant> boxes[] = {
        {p.checkBox_LaunchAtLogin, "launchatlogin", true, false},
        {p.windowTitleCheckBox, "screenshot.windowtitlename", true, false},
        {p.streamingCheckBox, "streamingRecorder", true, false},
        {p.hideControlsInRecordingsCheckbox, "screencast.showrecordingcontrols", 0, 2},
        {p.checkBox_URLShortener, "urlshortener", true, false},
    };
    // setChecked(false) gives a known start without emitting clicked, so the first click always
    // switches the box on and the second off. Not every setting is a bool: the recording controls
    // box stores 0 when checked and 2 when unchecked.
    for (const auto &[box, key, on, off] : boxes) {
        box->setChecked(false);
        box->click();
        EXPECT_EQ(settings().object(QString::fromLatin1(key)), on) << key;
        box->click();
        EXPECT_EQ(settings().object(QString::fromLatin1(key)), off) << key;
        // And the box follows a change made elsewhere.
        settings().setObject(QString::fromLatin1(key), on);
        EXPECT_TRUE(box->isChecked()) << key;
    }
    // The shortener tells the web service through the dispatcher.
    ASSERT_FALSE(handled.isEmpty());
    // The shortener box was last clicked off and then switched on through the settings. The last
    // message still carries false, so following a change of the setting does not send another one.
    EXPECT_EQ(handled.last()->name(), "MSG_TOGGLE_URL_SHORTENER");
    EXPECT_EQ(handled.last()->data(), QVariant(false));

    // Streaming on: the save-recording controls are off.
    settings().setBool(QStringLiteral("streamingRecorder"), true);
    EXPECT_FALSE(p.saveRecordingCheckbox->isEnabled());
    settings().setBool(QStringLiteral("streamingRecorder"), false);
    EXPECT_TRUE(p.saveRecordingCheckbox->isEnabled());

    // A team member cannot change the shortener.
    role = QStringLiteral("member");
    // The role is looked at when the pane is shown, so it has to be hidden and shown again before
    // the new role takes effect.
    p.hide();
    p.show();
    EXPECT_FALSE(p.checkBox_URLShortener->isEnabled());
}

TEST_F(GeneralPaneTest, AutomaticUploadNeedsAFolderAndDrivesTheWatcher)
{
    GeneralPane &p = makePane();
    // No folder yet: the box stays off and the chooser opens; cancelling changes nothing.
    p.autoUploadCheckBox->click();
    // The click itself checks the box, so the pane has to take the check back when no folder was
    // chosen.
    EXPECT_FALSE(p.autoUploadCheckBox->isChecked());
    EXPECT_EQ(asked, QStringList{"Select the folder where your Screenshots are saved:"});
    EXPECT_FALSE(settings().object(QStringLiteral("autouploadscreenshot")).isValid());

    answer = folder;
    p.autoUploadCheckBox->click();
    // The folder is stored as the UTF-8 bytes of its cleaned path, next to the two flags in the
    // same dictionary. The button shows just the last part of the path.
    const QVariantMap dict = settings().dictionaryForKey(QStringLiteral("autouploadscreenshot"));
    EXPECT_EQ(dict.value("enabled"), true);
    EXPECT_EQ(dict.value("showdialog"), false);
    EXPECT_EQ(dict.value("bookmarkfolder").toByteArray(), QDir::cleanPath(folder).toUtf8());
    EXPECT_TRUE(p.autoUploadCheckBox->isChecked());
    EXPECT_TRUE(p.removeScreenshotCheckBox->isEnabled());
    EXPECT_EQ(p.screenshotFolderButton->text(), "Shots");
    // One refresh after two clicks: the cancelled attempt did not touch the watcher.
    EXPECT_EQ(refreshes, 1);

    // Off again: the watcher stops and the folder stays.
    p.autoUploadCheckBox->click();
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(p.removeScreenshotCheckBox->isEnabled());
    // Switching off must keep the bookmarkfolder entry in the dictionary and not remove the whole
    // setting.
    EXPECT_TRUE(settings()
                    .dictionaryForKey(QStringLiteral("autouploadscreenshot"))
                    .contains("bookmarkfolder"));
}

TEST_F(GeneralPaneTest, RemovingScreenshotsNeedsAWritableFolder)
{
    // A privileged user can write to a folder whatever its permission bits say, which would defeat
    // this test. When the helper reports that it has run the test again without those rights,
    // nothing is left to do here.
    if (qvtest::rerunWithoutPrivileges())
        return;
    const QString readOnly = qvtest::testHome() + QStringLiteral("/ReadOnly");
    QDir().mkpath(readOnly);
    // Read and execute let the folder be opened and entered; the missing write bit is what the
    // pane has to notice.
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner);
    settings().setObject(QStringLiteral("autouploadscreenshot"),
                         QVariantMap{{"enabled", true},
                                     {"showdialog", false},
                                     {"bookmarkfolder", readOnly.toUtf8()}});
    GeneralPane &p = makePane();
    p.removeScreenshotCheckBox->click();
    EXPECT_FALSE(p.removeScreenshotCheckBox->isChecked());
    // The refusal leads to the folder question, which is still answered with a cancel here, so box
    // and setting both stay off.
    EXPECT_EQ(asked.size(), 1);
    EXPECT_FALSE(settings().boolForKey(QStringLiteral("removeScreenshot")));

    // A writable folder chosen instead turns it on.
    answer = folder;
    p.removeScreenshotCheckBox->click();
    EXPECT_TRUE(p.removeScreenshotCheckBox->isChecked());
    EXPECT_TRUE(settings().boolForKey(QStringLiteral("removeScreenshot")));
    // Restores the write permission so that no read-only folder is left behind in the test home.
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(GeneralPaneTest, TheAnnotationFolderIsChosenAndForgotten)
{
    GeneralPane &p = makePane();
    EXPECT_EQ(p.annotationFolderButton->text(), "Select folder…");
    // The folder buttons read in the font of every other control of the pane.
    for (QPushButton *button : {p.annotationFolderButton, p.screenshotFolderButton})
        EXPECT_EQ(button->font(), p.annotationCheckBox->font());
    answer = folder;
    p.annotationFolderButton->click();
    // Choosing a folder with the button also checks the box; the user does not have to do both.
    EXPECT_TRUE(p.annotationCheckBox->isChecked());
    EXPECT_EQ(p.annotationFolderButton->text(), "Shots");
    p.annotationCheckBox->click();
    // Unchecking removes the setting itself instead of storing false or an empty path, so a
    // missing value is what means that no folder is chosen.
    EXPECT_FALSE(settings().object(QStringLiteral("annotationbookmark")).isValid());
    EXPECT_FALSE(p.annotationCheckBox->isChecked());
    EXPECT_EQ(p.annotationFolderButton->text(), "Select folder…");
}

TEST_F(GeneralPaneTest, HelpButtonsShowTheirTexts)
{
    GeneralPane &p = makePane();
    p.showTooltip(QStringLiteral("UrlShortener"));
    EXPECT_EQ(p.helpPopover()->text(),
              "Longer URLs are more secure. Shorter URLs are easy to share on social media.");
    EXPECT_EQ(GeneralPane::helpText(QStringLiteral("AnnotaionFolder")),
              "Clicking Save button in Annotation window \nwill save screenshot to this folder.");
}

// ---- More --------------------------------------------------------------------------------------

TEST(MorePaneTest, TheCacheIsClearedOnlyAfterTheUserAgrees)
{
    // Registered before the pane is built, so that no message the pane causes can be missed. The
    // test keeps its own reference for polling and for the removal at the end.
    auto probe = std::make_shared<BusProbe>(
        QStringList{QStringLiteral("MSG_SYNC_CACHE"), QStringLiteral("MSG_CLEAR_CACHE")});
    QVMessageManager::sharedManager().addMessageListener(probe);
    // The box must start checked, because it is the step from checked to unchecked that asks the
    // question.
    settings().setBool(QStringLiteral("cache.uploads"), true);
    MorePane pane{PrefsServices{}};
    pane.show();
    ASSERT_TRUE(pane.cacheUploadsButton->isChecked());

    // Unchecked, then "Cancel": the cache stays.
    pane.cacheUploadsButton->click();
    ASSERT_NE(pane.cacheSheet(), nullptr);
    EXPECT_EQ(pane.cacheSheet()->text(), "Disable Cache");
    EXPECT_EQ(pane.cacheSheet()->informativeText(),
              "Disabling this option will clear your Quorvella app’s cache.");
    // Finds the button by its visible title. A title that no button has clicks nothing, so a
    // changed label shows up in the checks after the call and not here.
    const auto press = [&](const char *title) {
        for (QAbstractButton *b : pane.cacheSheet()->buttons())
            if (b->text() == QLatin1String(title))
                b->click();
    };
    press("Cancel");
    EXPECT_TRUE(settings().boolForKey(QStringLiteral("cache.uploads")));
    EXPECT_TRUE(pane.cacheUploadsButton->isChecked());
    // The sheet can outlast the click that closes it. The next click on the box has to open a new
    // one, so the test waits until the old one is gone.
    ASSERT_TRUE(qvtest::waitUntil([&] { return pane.cacheSheet() == nullptr; }));

    // "Continue": the cache is off and emptied.
    pane.cacheUploadsButton->click();
    press("Continue");
    EXPECT_FALSE(settings().boolForKey(QStringLiteral("cache.uploads")));
    // Messages may arrive after the click has returned, so the probe is polled, while the setting
    // itself is checked straight away.
    EXPECT_TRUE(qvtest::waitUntil([&] { return probe->all().contains("MSG_CLEAR_CACHE"); }));

    // Checked again: on, and filled at once.
    ASSERT_TRUE(qvtest::waitUntil([&] { return pane.cacheSheet() == nullptr; }));
    pane.cacheUploadsButton->click();
    // Switching the cache on asks nothing: the setting is already stored after the click, with no
    // button of a sheet pressed.
    EXPECT_TRUE(settings().boolForKey(QStringLiteral("cache.uploads")));
    EXPECT_TRUE(qvtest::waitUntil([&] { return probe->all().contains("MSG_SYNC_CACHE"); }));
    // The message manager is shared by the whole process, so the probe is taken off it before the
    // test ends.
    QVMessageManager::sharedManager().removeMessageListener(
        probe, {QStringLiteral("MSG_SYNC_CACHE"), QStringLiteral("MSG_CLEAR_CACHE")});
}

TEST(MorePaneTest, EveryControlStoresItsSetting)
{
    // This pane is never shown, so its controls have to store and follow their settings without
    // being visible.
    MorePane pane{PrefsServices{}};
    const std::pair<QCheckBox *, const char *> boxes[] = {
        {pane.uploadNotificationButton, "TeamUploadNotification"},
        {pane.commentNotificationButton, "TeamCommentNotification"},
        {pane.downscaleRetinaButton, "downscaleScreenshots"},
    };
    for (const auto &[box, key] : boxes) {
        // Starting from checked, the click must store false. The setting is then changed directly
        // to test the other direction, from the store to the box.
        box->setChecked(true);
        box->click();
        EXPECT_FALSE(settings().boolForKey(QString::fromLatin1(key))) << key;
        settings().setBool(QString::fromLatin1(key), true);
        EXPECT_TRUE(box->isChecked()) << key;
    }
    const std::pair<QComboBox *, const char *> popups[] = {
        {pane.duplicateFileButton, "duplicatefileaction"},
        {pane.themePopupButton, "appearance"},
    };
    for (const auto &[box, key] : popups) {
        // The last row is used for storing and row 0 for following, so the second half makes the
        // popup move as long as it has more than one row. Both popups store the visible text, not
        // a row number.
        const int last = box->count() - 1;
        box->setCurrentIndex(last);
        Q_EMIT box->activated(last);
        EXPECT_EQ(settings().stringForKey(QString::fromLatin1(key)), box->itemText(last));
        settings().setString(QString::fromLatin1(key), box->itemText(0));
        EXPECT_EQ(box->currentIndex(), 0) << key;
    }
    // The loop ended by storing the text of row 0, so this pins down which entry comes first in
    // the list of themes.
    EXPECT_EQ(settings().stringForKey(QStringLiteral("appearance")), "System Default");
    pane.showTooltip(QStringLiteral("CacheUploads"));
    EXPECT_EQ(pane.helpPopover()->text(),
              "Caching is required for dragging of media files from Quorvella to other web apps.");
}

// ---- Enable-screenshot offer ------------------------------------------------------------------

TEST(EnableScreenshotTest, ConfirmingStoresTheFolderAndUploadsOnlyAScreenshotOfThisRunInIt)
{
    const QString home = qvtest::testHome();
    const QString shots = home + QStringLiteral("/Offer/Shots");
    // The second name begins with the whole of the first, which is the case a plain comparison of
    // path beginnings gets wrong.
    const QString shots2 = home + QStringLiteral("/Offer/Shots2");
    QDir().mkpath(shots);
    QDir().mkpath(shots2);
    // The start of the run is put 30 seconds back, so the files written below clearly count as
    // saved during it.
    settings().setObject(QStringLiteral("launchdate"), QDateTime::currentDateTime().addSecs(-30));
    settings().setObject(QStringLiteral("autouploadscreenshot"),
                         QVariantMap{{"showdialog", true}, {"enabled", false}});

    QList<QVariantMap> uploads;
    PrefsServices services;
    // Other messages sent along the way are ignored; the uploads alone are counted.
    services.handleMessage = [&](const QVMessagePtr &m) {
        if (m->name() == QLatin1String("MSG_FILES_RECEIVED"))
            uploads.append(m->data().toMap());
    };
    std::optional<QString> answer;
    // The lambda reads the local answer at each call, so assigning a folder between two
    // confirmations turns a cancel into a choice.
    services.chooseFolder = [&](QWidget *, const QString &message, PrefsServices::FolderDone done) {
        EXPECT_EQ(message, "Select the folder where your screen shots are saved:");
        done(answer);
    };
    const auto shotIn = [](const QString &folder, const QString &name) {
        return qvtest::writeFile(folder + QLatin1Char('/') + name, "png bytes");
    };

    // A screenshot in a folder whose name only starts like the chosen one is not uploaded.
    EnableScreenshotWindow window(services);
    int finished = 0;
    window.finished = [&] { ++finished; };
    window.screenshotPath = shotIn(shots2, QStringLiteral("Screenshot a.png"));
    window.confirmLocationAction(); // cancelled: nothing changes, the offer stays
    EXPECT_EQ(finished, 0);
    answer = shots;
    window.confirmLocationAction();
    EXPECT_EQ(finished, 1);
    // The screenshot lies in Shots2 and the chosen folder is Shots, so the folder is stored but
    // the file is not sent.
    EXPECT_TRUE(uploads.isEmpty());
    const QVariantMap dict = settings().dictionaryForKey(QStringLiteral("autouploadscreenshot"));
    EXPECT_EQ(dict.value("showdialog"), false);
    EXPECT_EQ(dict.value("enabled"), true);
    EXPECT_EQ(dict.value("bookmarkfolder").toByteArray(), shots.toUtf8());

    // Inside the folder and saved during this run: uploaded as a screenshot.
    window.uploadScreenshot(shotIn(shots, QStringLiteral("Screenshot b.png")), shots);
    ASSERT_EQ(uploads.size(), 1);
    // A copy of it, under its name in a new folder of its own in the temporary folder.
    const QStringList files = uploads.first().value("files").toStringList();
    ASSERT_EQ(files.size(), 1);
    const QFileInfo copy(files.first());
    EXPECT_EQ(copy.fileName(), "Screenshot b.png");
    EXPECT_TRUE(copy.dir().dirName().startsWith(QStringLiteral("quorvella-screenshot-")));
    // absolutePath() gives the folder that contains an entry, so applying it twice climbs two
    // levels: from the copied file to its own new folder, and from there to the temporary folder.
    EXPECT_EQ(QFileInfo(copy.absolutePath()).absolutePath(),
              QFileInfo(QDir::tempPath()).absoluteFilePath());
    EXPECT_TRUE(copy.isFile());
    EXPECT_EQ(uploads.first().value("uploadtype"), 4);
    // Saved before this run began: not uploaded.
    settings().setObject(QStringLiteral("launchdate"), QDateTime::currentDateTime().addSecs(60));
    // The run now seems to begin 60 seconds in the future, so a file written at this moment is
    // older than it and the count stays at 1.
    window.uploadScreenshot(shotIn(shots, QStringLiteral("Screenshot c.png")), shots);
    EXPECT_EQ(uploads.size(), 1);

    // The folder has to match as a complete path part: Shots followed by a separator is inside,
    // Shots2 is not.
    EXPECT_TRUE(EnableScreenshotWindow::isInsideFolder(QStringLiteral("/a/Shots/x.png"),
                                                       QStringLiteral("/a/Shots")));
    EXPECT_FALSE(EnableScreenshotWindow::isInsideFolder(QStringLiteral("/a/Shots2/x.png"),
                                                        QStringLiteral("/a/Shots")));
}

TEST(EnableScreenshotTest, DecliningKeepsAutomaticUploadAsItWas)
{
    settings().setObject(QStringLiteral("autouploadscreenshot"),
                         QVariantMap{{"showdialog", true}, {"enabled", true}});
    QStringList sent;
    PrefsServices services;
    services.handleMessage = [&](const QVMessagePtr &m) { sent.append(m->name()); };
    EnableScreenshotWindow window(services);
    int finished = 0;
    // The callback closes the window while the click is still being handled. The count of 1 below
    // shows that this closing does not report the end a second time.
    window.finished = [&] {
        ++finished;
        window.close();
    };
    window.show();
    window.thanksButton->click();
    EXPECT_EQ(finished, 1);
    // The dictionaries are compared whole: declining clears showdialog, leaves enabled as it was
    // and adds no folder.
    EXPECT_EQ(settings().dictionaryForKey(QStringLiteral("autouploadscreenshot")),
              (QVariantMap{{"showdialog", false}, {"enabled", true}}));
    EXPECT_EQ(sent, QStringList{"MSG_CHECK_DOCK_STATE"});
}

// ---- Onboarding --------------------------------------------------------------------------------

TEST(HotkeyOnboardingTest, KnownApplicationsAreRecognisedAndRemembered)
{
    const std::tuple<const char *, const char *, const char *, const char *> cases[] = {
        {"com.adobe.Photoshop", "Share Photoshop designs with Quorvella", "hadShownPhotoshopPopup",
         "hotkey_popup_photoshop"},
        {"com.adobe.illustrator", "Share vector graphics with Quorvella",
         "hadShownIllustratorPopup", "hotkey_popup_illustrator"},
        {"com.bohemiancoding.sketch3", "Share Sketch designs with Quorvella", "hadShownSketchPopup",
         "hotkey_popup_sketch"},
    };
    for (const auto &[id, title, flag, image] : cases) {
        // The flag is cleared first, so a true value afterwards can only come from
        // setupForAppWithID().
        settings().removeObject(QString::fromLatin1(flag));
        // A new window for each application keeps the title and image of the previous one out of
        // the checks.
        HotkeyOnboardingWindow window;
        window.setupForAppWithID(QString::fromLatin1(id));
        EXPECT_EQ(window.windowTitle(), title);
        EXPECT_EQ(window.imageName(), image);
        EXPECT_TRUE(settings().boolForKey(QString::fromLatin1(flag))) << id;
    }
    // Another application, or a different spelling: the plain window, no flag.
    for (const char *id : {"com.apple.Safari", "com.adobe.photoshop"}) {
        HotkeyOnboardingWindow window;
        // The default title is read from the window itself, so this part does not depend on its
        // wording. The second identifier differs from a known one just in its small p, which shows
        // that upper and lower case count in the comparison.
        const QString before = window.windowTitle();
        window.setupForAppWithID(QString::fromLatin1(id));
        EXPECT_EQ(window.windowTitle(), before);
        EXPECT_TRUE(window.imageName().isEmpty());
    }
}

} // namespace
