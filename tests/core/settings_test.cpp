/*
 * Checks the settings layer: how DataHelper reads flags, actions, folder bookmarks and hot-key
 * titles, and what DefaultSettings writes at first launch and repairs later. The DataHelper tests
 * plant raw values in the shared standard store, then read them through its functions, since a
 * settings file may hold missing values or values of the wrong type. The DefaultSettings tests use
 * stores of their own, each with its own file in the test home. First launch fills an empty store
 * once; the repair pass then adds or corrects single keys and must leave the user's choices alone.
 */
#include "core/datahelper.h"
#include "core/defaultsettings.h"
#include "core/shortcuttext.h"
#include "platform/foundation/userdefaults.h"
#include "testsupport.h"

namespace {

qv::UserDefaults &settings()
{
    return qv::UserDefaults::standard();
}

// Builds the expected value with the same function that the program uses, so both maps have the
// same keys and value types and can be compared whole.
QVariantMap hk(const char *c, const char *ci, int code, qint64 mods)
{
    return DefaultSettings::hotkey(QString::fromUtf8(c), QString::fromUtf8(ci), code, mods);
}

using namespace qv::MacModifier;

} // namespace

// ---- Flags ------------------------------------------------------------------------------------

TEST(SettingsFlags, MissingOrWrongTypesReadAsTheDocumentedDefaults)
{
    // The first check relies on the key being absent, so nothing may set it in the standard store
    // before this test.
    EXPECT_TRUE(DataHelper::isFirstLaunch());
    // Text is not accepted as a flag: "no" is not read as false, and the default, true, stays in
    // force.
    settings().setString(QStringLiteral("firstlaunch"), QStringLiteral("no"));
    EXPECT_TRUE(DataHelper::isFirstLaunch());
    DataHelper::setIsFirstLaunch(false);
    EXPECT_FALSE(DataHelper::isFirstLaunch());

    EXPECT_TRUE(DataHelper::isStreamingUpload());
    EXPECT_FALSE(DataHelper::useLegacyRecorder());
    // Stored the other way round: legacy on means "streamingRecorder" is false. Both functions
    // share that one key, so they cannot contradict each other.
    DataHelper::setUseLegacyRecorder(true);
    EXPECT_EQ(settings().object(QStringLiteral("streamingRecorder")), QVariant(false));
    EXPECT_TRUE(DataHelper::useLegacyRecorder());

    EXPECT_FALSE(DataHelper::isAutoUploadScreenshot());
    // Inside the dictionary the text "yes" does not switch the feature on, while the number 1 in
    // the next step does.
    settings().setObject(QStringLiteral("autouploadscreenshot"),
                         QVariantMap{{"enabled", QStringLiteral("yes")}});
    EXPECT_FALSE(DataHelper::isAutoUploadScreenshot());
    settings().setObject(
        QStringLiteral("autouploadscreenshot"),
        QVariantMap{{"enabled", 1}, {"showdialog", false}, {"bookmarkfolder", QByteArray("/x")}});
    EXPECT_TRUE(DataHelper::isAutoUploadScreenshot());
    // Changes only "enabled". The dictionary also holds the dialog flag and the folder, which
    // would be lost if it were replaced as a whole.
    DataHelper::setIsAutoUploadScreenshot(false);
    const QVariantMap dict = settings().dictionaryForKey(QStringLiteral("autouploadscreenshot"));
    EXPECT_EQ(dict.value("enabled"), QVariant(false));
    EXPECT_EQ(dict.value("showdialog"), QVariant(false));
    EXPECT_EQ(dict.value("bookmarkfolder"), QVariant(QByteArray("/x")));
}

TEST(SettingsFlags, UploadActionBits)
{
    // Exactly one of the bits 1, 2, 4, 8 and 16 is a valid action. Combinations such as 3 = 1 + 2
    // or 5 = 1 + 4, the unknown bit 32 and negative numbers all read as 0. The type matters less:
    // 2.0 and the text "4" are converted.
    const struct
    {
        QVariant stored;
        int action;
    } cases[] = {{QVariant(), 0},
                 {0, 0},
                 {1, 1},
                 {2, 2},
                 {3, 0},
                 {4, 4},
                 {8, 8},
                 {16, 16},
                 {5, 0},
                 {32, 0},
                 {-1, 0},
                 {2.0, 2},
                 {QStringLiteral("4"), 4}};
    for (const auto &c : cases) {
        settings().setObject(QStringLiteral("primaryaction"), c.stored);
        // The secondary action stays at 1 while the primary changes, so reading the wrong key
        // shows up in almost every row.
        settings().setObject(QStringLiteral("secondaryaction"), 1);
        EXPECT_EQ(DataHelper::getUploadActionWithSecondary(false), c.action)
            << c.stored.toString().toStdString();
        EXPECT_EQ(DataHelper::getUploadActionWithSecondary(true), 1);
    }
}

TEST(SettingsFlags, FolderBookmarks)
{
    const QString folder = qvtest::testHome() + QStringLiteral("/Shots");
    // The folder must really exist, because a bookmark gives a path only while its folder is
    // there.
    QDir().mkpath(folder);
    EXPECT_EQ(DataHelper::screenshotBookmark(), std::nullopt);
    settings().setObject(QStringLiteral("autouploadscreenshot"),
                         QVariantMap{{"bookmarkfolder", DataHelper::folderBookmarkData(folder)}});
    EXPECT_EQ(DataHelper::screenshotBookmark(), folder);
    // The bookmark must be stored as bytes; text under the same key gives no folder.
    settings().setObject(QStringLiteral("autouploadscreenshot"),
                         QVariantMap{{"bookmarkfolder", QStringLiteral("not data")}});
    EXPECT_EQ(DataHelper::screenshotBookmark(), std::nullopt);

    DataHelper::setAnnotationBookmark(folder);
    EXPECT_EQ(DataHelper::annotationBookmark(), folder);
    QDir(folder).removeRecursively();
    EXPECT_EQ(DataHelper::annotationBookmark(), std::nullopt); // folder gone
    // The bookmark of the deleted folder is still stored here. Setting a folder that does not
    // exist clears the key and does not leave the old value behind.
    DataHelper::setAnnotationBookmark(qvtest::testHome() + QStringLiteral("/missing"));
    EXPECT_FALSE(settings().contains(QStringLiteral("annotationbookmark")));
    // Stores a valid bookmark first, so that clearing it with nullopt has something to remove.
    DataHelper::setAnnotationBookmark(qvtest::testHome());
    DataHelper::setAnnotationBookmark(std::nullopt);
    EXPECT_FALSE(settings().contains(QStringLiteral("annotationbookmark")));
    EXPECT_EQ(DataHelper::annotationBookmark(), std::nullopt);
}

// ---- Hot-key texts ----------------------------------------------------------------------------

TEST(HotkeyTexts, MacModifierBitsGetLinuxNames)
{
    // Command becomes Ctrl, Option becomes Alt and Control becomes Super, written in the fixed
    // order Ctrl, Alt, Shift, Super whatever the order of the bits. The key code names the key, as
    // with 122 for F1 and 49 for Space; the characters step in for an unknown code.
    const struct
    {
        QVariantMap shortcut;
        // Empty when the map names no key: modifiers alone or an empty map give no title, not an
        // empty text.
        std::optional<QString> text;
    } cases[] = {
        {hk("7", "7", 26, Shift + Command), QStringLiteral("Ctrl+Shift+7")},
        {hk("u", "u", 32, Control + Option), QStringLiteral("Alt+Super+U")},
        {hk("d", "d", 2, Option), QStringLiteral("Alt+D")},
        {hk("s", "S", 1, Shift + Option), QStringLiteral("Alt+Shift+S")},
        {hk("", "", 122, Command + Option + Shift + Control),
         QStringLiteral("Ctrl+Alt+Shift+Super+F1")},
        {hk("", "", 49, 0), QStringLiteral("Space")},
        {hk("é", "é", 999, Command), QStringLiteral("Ctrl+É")}, // unknown code: the characters
        {QVariantMap{{"modifierFlags", Command}}, std::nullopt},
        {QVariantMap{}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qv::shortcutDisplayText(c.shortcut), c.text);
}

TEST(HotkeyTexts, ReadFromTheSettingsOnlyForDictionaries)
{
    // The titles are worked out from the stored maps, so the store has to be filled first. Each
    // check ties one title function to its settings key: a mix-up of two keys would show the other
    // shortcut's letter.
    DefaultSettings::initializeDefaultSettings(settings());
    EXPECT_EQ(DataHelper::hotkeyRecordTitle(), QStringLiteral("Ctrl+Shift+7"));
    EXPECT_EQ(DataHelper::hotkeyRecordGifTitle(), QStringLiteral("Ctrl+Shift+8"));
    EXPECT_EQ(DataHelper::hotkeyAnnotationTitle(), QStringLiteral("Ctrl+Shift+6"));
    EXPECT_EQ(DataHelper::hotkeyRecStartStopTitle(), QStringLiteral("Alt+Shift+S"));
    EXPECT_EQ(DataHelper::hotkeyRecPauseResumeTitle(), QStringLiteral("Alt+Shift+P"));
    EXPECT_EQ(DataHelper::hotkeyRecRestartTitle(), QStringLiteral("Alt+Shift+R"));
    EXPECT_EQ(DataHelper::hotkeyRecDiscardTitle(), QStringLiteral("Alt+Shift+Q"));
    EXPECT_EQ(DataHelper::hotkeyRecToggleAnnotationTitle(), QStringLiteral("Alt+Shift+D"));
    EXPECT_EQ(DataHelper::hotkeyRecToggleNotesTitle(), QStringLiteral("Alt+Shift+N"));
    EXPECT_EQ(DataHelper::hotkeyRecToggleBlurTitle(), QStringLiteral("Alt+Shift+B"));
    EXPECT_EQ(DataHelper::hotkeyRecConfettiTitle(), QStringLiteral("Alt+Shift+C"));
    EXPECT_EQ(DataHelper::hotkeyRecPlayNotesTitle(), QStringLiteral("Alt+Shift+T"));
    EXPECT_EQ(DataHelper::hotkeyAnnotateUploadTitle(), QStringLiteral("Ctrl+Shift+U"));
    // A ready-made text is not taken as a title, even if it looks like one: only a dictionary is.
    // A key that does not exist gives nothing either.
    settings().setString(QStringLiteral("hotkeyrecord"), QStringLiteral("Ctrl+7"));
    EXPECT_EQ(DataHelper::hotkeyRecordTitle(), std::nullopt);
    EXPECT_EQ(DataHelper::hotkeyTitle(QStringLiteral("nothing")), std::nullopt);
}

// ---- First launch and repairs -----------------------------------------------------------------

TEST(DefaultSettingsTest, NoDefaultHotKeyTakesAKeyOtherProgramsUse)
{
    // Desktop programs answer to Alt+letter (menus, the address bar), Ctrl+letter and bare keys:
    // a default takes Super or at least two modifiers.
    using namespace qv::MacModifier;
    // The keys come from DefaultSettings, so a hot key added to that list later is checked here
    // without changing the test.
    for (const QString &key : DefaultSettings::firstLaunchHotkeyKeys()) {
        // A hot key without flags reads as 0 and fails the check below, so a missing entry cannot
        // pass unnoticed.
        const qint64 flags = DefaultSettings::firstLaunchHotkey(key)
                                 .value(QStringLiteral("modifierFlags"))
                                 .toLongLong();
        // Each modifier counts once. Shift + Command makes 2 and passes; Option alone makes 1 and
        // fails; Control alone passes because it stands for Super.
        const int modifiers = int((flags & Shift) != 0) + int((flags & Option) != 0)
            + int((flags & Command) != 0) + int((flags & Control) != 0);
        EXPECT_TRUE((flags & Control) != 0 || modifiers >= 2) << key.toStdString();
    }
}

TEST(DefaultSettingsTest, FirstLaunchTable)
{
    // A store with its own file, so the test begins without stored values and leaves the standard
    // settings untouched.
    qv::UserDefaults d(qvtest::testHome() + QStringLiteral("/first.json"));
    DefaultSettings::initializeDefaultSettings(d);
    // The complete content after first launch; a new default must be added here too, because the
    // key lists are compared as a whole. In the hot keys 1179648 is Shift + Command, shown as
    // Ctrl+Shift, and 655360 is Shift + Option, shown as Alt+Shift.
    const QVariantMap expected = {
        {"primaryaction", 1},
        {"screencast.showrecordingcontrols", 2},
        {"secondaryaction", 2},
        {"videoframerate", 30},
        {"drawingseconds", 3},
        {"screencast.quality", 0},
        {"screenshotformat", 1},
        {"appinitialized", true},
        {"streamingRecorder", true},
        {"playnotificationsound", true},
        {"downscaleScreenshots", false},
        {"uploadScreenshotDesktop", false},
        {"UploadCompleteNotification", true},
        {"LinkCopiedNotification", true},
        {"TeamUploadNotification", true},
        {"TeamCommentNotification", true},
        {"autouploadscreenshot", QVariantMap{{"enabled", false}, {"showdialog", true}}},
        {"screencast.clickhighlight", "Yellow"},
        {"screencast.recordCursor", true},
        {"screencast.recordingcountdown", true},
        {"screencast.snaptocorner", false},
        {"appearance", "System Default"},
        {"gifrecordingquality", "Medium (6 fps)"},
        {"notificationselectedsound", "Default"},
        {"listOptionItemsFrom", "all"},
        {"duplicatefileaction", "Always Ask"},
        {"hotkeyuploadclipboard", hk("u", "u", 32, 786432)},
        {"hotkeyannotation", hk("6", "6", 22, 1179648)},
        {"hotkeyscrollingscreenshot", hk("6", "6", 22, 655360)},
        {"hotkeyrecord", hk("7", "7", 26, 1179648)},
        {"hotkeyRecordGif", hk("8", "8", 28, 1179648)},
        {"hotkeynote", hk("9", "9", 25, 1179648)},
        {"hotkeyVoice", hk("0", "0", 29, 1179648)},
        {"hotkeyRecStartStop", hk("s", "S", 1, 655360)},
        {"hotkeyRecPauseResume", hk("p", "P", 35, 655360)},
        {"hotkeyRecRestart", hk("r", "R", 15, 655360)},
        {"hotkeyRecToggleAnnotation", hk("d", "D", 2, 655360)},
        {"hotkeyRecDiscard", hk("q", "Q", 12, 655360)},
        {"hotkeyRecConfetti", hk("c", "C", 8, 655360)},
        {"hotkeyRecPlayNotes", hk("t", "T", 17, 655360)},
        {"hotkeyRecToggleBlur", hk("b", "B", 11, 655360)},
        {"hotkeyRecToggleNotes", hk("n", "N", 45, 655360)},
        {"hotkeyAnnotateCopy", hk("c", "C", 8, 1179648)},
        {"hotkeyAnnotateSave", hk("s", "S", 1, 1179648)},
        {"hotkeyAnnotateUpload", hk("u", "U", 32, 1179648)},
    };
    // Round trip through the file, so the stored types are what a later start reads.
    d.synchronize();
    // A second object on the same file sees only what was really saved, so a value that changes
    // its type on the way through the file is caught.
    qv::UserDefaults reread(d.filePath());
    const QVariantMap stored = reread.storedValues();
    // Both maps are sorted by key, so comparing the key lists finds missing keys as well as extra
    // ones.
    EXPECT_EQ(stored.keys(), expected.keys());
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const QVariant actual = stored.value(it.key());
        // QVariant compares across number types, so 1 would equal true. The type is checked
        // separately to make sure a flag comes back as a flag.
        if (it.value().typeId() == QMetaType::Bool) {
            EXPECT_EQ(actual.typeId(), QMetaType::Bool) << it.key().toStdString();
        }
        EXPECT_EQ(actual, it.value()) << it.key().toStdString();
    }

    // Written once: a second pass leaves a changed value alone.
    reread.setInteger(QStringLiteral("videoframerate"), 60);
    DefaultSettings::initializeDefaultSettings(reread);
    // The user's 60 must survive; a pass that filled the store again would put back 30.
    EXPECT_EQ(reread.integerForKey(QStringLiteral("videoframerate")), 60);

    // After the first launch the repair pass only adds the keys it alone writes.
    DefaultSettings::fixMissingDefaultSettings(reread);
    QVariantMap after = reread.storedValues();
    for (const char *key : {"screenshotcapturesound", "streamingRecorderDefaultEnabled",
                            "screenshot.windowtitlename", "cache.uploads"}) {
        // take() checks a key and removes it in one step. What remains must then equal the state
        // before the repair, which shows that nothing else was added or changed.
        EXPECT_EQ(after.take(QString::fromLatin1(key)), QVariant(true)) << key;
    }
    QVariantMap before = stored;
    // The earlier copy still holds 30, so the change made in between is applied before comparing.
    // The stored quality 0 must also survive: the repair sets 3 only where the key is missing.
    before.insert(QStringLiteral("videoframerate"), 60);
    EXPECT_EQ(after, before);
}

TEST(DefaultSettingsTest, RepairTable)
{
    struct Case
    {
        const char *name;
        QVariantMap before;
        QVariantMap expectChanged; // keys whose value the repair must hold afterwards
        // Keys that must be gone afterwards, for values the repair moves to another name.
        QStringList expectMissing;
    };
    // The default maps for discard and confetti, wrapped as QVariant so that they can stand in the
    // maps of several rows.
    const QVariant q = hk("q", "Q", 12, 655360);
    const QVariant c = hk("c", "C", 8, 655360);
    // Each row starts from a store holding only "before"; an empty map means that every key is
    // missing. For some keys 0 counts as missing, such as the frame rate, which goes to 30, while
    // recording controls 0 is a real choice and stays. Flags are filled in only if absent, so a
    // stored false remains. A discard key without a confetti key is replaced, but with one it is
    // kept.
    const std::vector<Case> cases = {
        {"account info moves to user",
         {{"useraccountinfo", QVariantMap{{"id", 7}}}},
         {{"user", QVariantMap{{"id", 7}}}},
         {"useraccountinfo"}},
        {"recording controls 1 becomes 2",
         {{"screencast.showrecordingcontrols", 1}},
         {{"screencast.showrecordingcontrols", 2}},
         {}},
        {"recording controls 0 stays",
         {{"screencast.showrecordingcontrols", 0}},
         {{"screencast.showrecordingcontrols", 0}},
         {}},
        {"quality missing is 3", {}, {{"screencast.quality", 3}}, {}},
        {"primary 4 with secondary 0 resets both",
         {{"primaryaction", 4}, {"secondaryaction", 0}},
         {{"primaryaction", 1}, {"secondaryaction", 2}},
         {}},
        {"both actions set stay",
         {{"primaryaction", 4}, {"secondaryaction", 8}},
         {{"primaryaction", 4}, {"secondaryaction", 8}},
         {}},
        {"zero numbers",
         {{"videoframerate", 0}, {"screenshotformat", 0}, {"drawingseconds", 0}},
         {{"videoframerate", 30}, {"screenshotformat", 1}, {"drawingseconds", 3}},
         {}},
        {"one-time switch to the streaming recorder",
         {{"streamingRecorder", false}},
         {{"streamingRecorder", true}, {"streamingRecorderDefaultEnabled", true}},
         {}},
        {"switch happened already",
         {{"streamingRecorder", false}, {"streamingRecorderDefaultEnabled", true}},
         {{"streamingRecorder", false}},
         {}},
        {"user's texts stay",
         {{"appearance", "Dark"}, {"duplicatefileaction", "Replace"}},
         {{"appearance", "Dark"},
          {"duplicatefileaction", "Replace"},
          {"gifrecordingquality", "Medium (6 fps)"},
          {"notificationselectedsound", "Default"}},
         {}},
        {"discard without confetti is overwritten",
         {{"hotkeyRecDiscard", hk("x", "X", 7, 0)}},
         {{"hotkeyRecDiscard", q}, {"hotkeyRecConfetti", c}},
         {}},
        {"discard with confetti stays",
         {{"hotkeyRecDiscard", hk("x", "X", 7, 0)}, {"hotkeyRecConfetti", c}},
         {{"hotkeyRecDiscard", hk("x", "X", 7, 0)}},
         {}},
        {"missing hot keys",
         {},
         {{"hotkeyscrollingscreenshot", hk("6", "6", 22, 655360)},
          {"hotkeyRecPlayNotes", hk("t", "T", 17, 655360)},
          {"hotkeyRecToggleBlur", hk("b", "B", 11, 655360)},
          {"hotkeyRecToggleNotes", hk("n", "N", 45, 655360)}},
         {}},
        {"missing flags",
         {},
         {{"screenshotcapturesound", true},
          {"UploadCompleteNotification", true},
          {"screencast.recordCursor", true},
          {"screencast.recordingcountdown", true},
          {"screencast.snaptocorner", false},
          {"LinkCopiedNotification", true},
          {"TeamUploadNotification", true},
          {"TeamCommentNotification", true},
          {"screenshot.windowtitlename", true},
          {"cache.uploads", true}},
         {}},
        {"flags set to false stay",
         {{"UploadCompleteNotification", false}, {"cache.uploads", false}},
         {{"UploadCompleteNotification", false}, {"cache.uploads", false}},
         {}},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.name);
        qv::UserDefaults d(qvtest::testHome() + QStringLiteral("/repair.json"));
        // All rows use the same file, so what the previous row stored has to go first.
        d.removeAllStoredValues();
        for (auto it = t.before.begin(); it != t.before.end(); ++it)
            d.setObject(it.key(), it.value());
        DefaultSettings::fixMissingDefaultSettings(d);
        // Only the listed keys are compared. The repair also fills other missing keys in most
        // rows, and those are covered by rows of their own.
        for (auto it = t.expectChanged.begin(); it != t.expectChanged.end(); ++it)
            EXPECT_EQ(d.object(it.key()), it.value()) << it.key().toStdString();
        for (const QString &key : t.expectMissing)
            EXPECT_FALSE(d.contains(key)) << key.toStdString();
    }
}

TEST(DefaultSettingsTest, RegisteredDefaultsCountAsPresentAndPopulatorsRunAfterRepairs)
{
    qv::UserDefaults d(qvtest::testHome() + QStringLiteral("/registered.json"));
    // Registered defaults answer reads but are not stored. contains() and object() see them, while
    // hasStoredValue() tells whether a value was really written.
    ASSERT_TRUE(d.registerDefaultsFromPropertyList());
    EXPECT_EQ(d.object(QStringLiteral("primaryaction")), QVariant(1));
    // The markers for work already done must not come from the registered list, or a new store
    // would look as if that work had happened.
    EXPECT_FALSE(d.contains(QStringLiteral("appinitialized")));
    EXPECT_FALSE(d.contains(QStringLiteral("defaultscleaned")));
    // Registers 1, which differs from the 3 that the repair writes when the quality is missing, so
    // the checks below can tell which of the two is in effect.
    d.registerDefaults({{QStringLiteral("screencast.quality"), 1}});

    int populated = 0;
    bool repairedFirst = false;
    DefaultSettings::addBackgroundPopulator([&] {
        ++populated;
        // Looks for a key that the repair writes. It is there only if the repairs came before this
        // call, so the flag records the order.
        repairedFirst = d.hasStoredValue(QStringLiteral("streamingRecorderDefaultEnabled"));
    });
    DefaultSettings::fixMissingDefaultSettings(d);
    // The registered value counts as present, so the repair stores nothing and reads still give 1.
    // Writing it would fix the value in the user's file and hide a later change of the registered
    // default.
    EXPECT_FALSE(d.hasStoredValue(QStringLiteral("screencast.quality")));
    EXPECT_EQ(d.integerForKey(QStringLiteral("screencast.quality")), 1);
    EXPECT_FALSE(d.hasStoredValue(QStringLiteral("screenshotcapturesound")));
    // A single repair pass calls the populator exactly once.
    EXPECT_EQ(populated, 1);
    EXPECT_TRUE(repairedFirst);
}
