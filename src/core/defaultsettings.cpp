/*
 * Fills a settings store in two passes that share one hot key table. The first-launch pass writes
 * without looking at what is stored, so a stored flag keeps it from running twice. The repair pass
 * looks at each value first, and also supplies some settings the first-launch pass does not write.
 * After its own repairs it calls the registered populators, kept in a process-wide list under a
 * mutex; a populator has to be registered before a pass starts to be run by it.
 */
#include "core/defaultsettings.h"

#include "core/shortcuttext.h"
#include "platform/foundation/userdefaults.h"

#include <mutex>
#include <utility>
#include <vector>

namespace {

using qv::MacModifier::Command;
using qv::MacModifier::Control;
using qv::MacModifier::Option;
using qv::MacModifier::Shift;

// One row of the first-launch table. The pointers refer to string literals, so a row owns nothing
// and stays valid for the whole run.
struct HotkeyDefault
{
    const char *key;
    const char *characters;
    const char *charactersIgnoringModifiers;
    int keyCode;
    qint64 modifiers;
};

// Row order is both the order of writing and the order of the key list. Rows may share a key: two
// use "6" with code 22 and differ only in Command against Option. Letter rows with Shift hold the
// upper-case letter as the second text, while digit rows repeat the digit. Adding modifiers equals
// combining their flags as long as they have no bits in common and none is added twice.
const HotkeyDefault kHotkeys[] = {
    {"hotkeyuploadclipboard", "u", "u", 32, Control + Option},
    {"hotkeyannotation", "6", "6", 22, Shift + Command},
    {"hotkeyscrollingscreenshot", "6", "6", 22, Shift + Option},
    {"hotkeyrecord", "7", "7", 26, Shift + Command},
    {"hotkeyRecordGif", "8", "8", 28, Shift + Command},
    {"hotkeynote", "9", "9", 25, Shift + Command},
    {"hotkeyVoice", "0", "0", 29, Shift + Command},
    {"hotkeyRecStartStop", "s", "S", 1, Shift + Option},
    {"hotkeyRecPauseResume", "p", "P", 35, Shift + Option},
    {"hotkeyRecRestart", "r", "R", 15, Shift + Option},
    {"hotkeyRecToggleAnnotation", "d", "D", 2, Shift + Option},
    {"hotkeyRecDiscard", "q", "Q", 12, Shift + Option},
    {"hotkeyRecConfetti", "c", "C", 8, Shift + Option},
    {"hotkeyRecPlayNotes", "t", "T", 17, Shift + Option},
    {"hotkeyRecToggleBlur", "b", "B", 11, Shift + Option},
    {"hotkeyRecToggleNotes", "n", "N", 45, Shift + Option},
    {"hotkeyAnnotateCopy", "c", "C", 8, Shift + Command},
    {"hotkeyAnnotateSave", "s", "S", 1, Shift + Command},
    {"hotkeyAnnotateUpload", "u", "U", 32, Shift + Command},
};

// Guards the list below, so that registering a populator cannot change the vector while a repair
// pass copies it.
std::mutex g_populatorsMutex;
std::vector<std::function<void()>> g_populators;

QString k(const char *key)
{
    return QString::fromLatin1(key);
}

} // namespace

QVariantMap DefaultSettings::hotkey(const QString &characters,
                                    const QString &charactersIgnoringModifiers, int keyCode,
                                    qint64 modifierFlags)
{
    return {{QStringLiteral("characters"), characters},
            {QStringLiteral("charactersIgnoringModifiers"), charactersIgnoringModifiers},
            {QStringLiteral("keyCode"), keyCode},
            {QStringLiteral("modifierFlags"), modifierFlags}};
}

QStringList DefaultSettings::firstLaunchHotkeyKeys()
{
    QStringList keys;
    for (const auto &h : kHotkeys)
        keys.append(k(h.key));
    return keys;
}

QVariantMap DefaultSettings::firstLaunchHotkey(const QString &key)
{
    // The match is exact and case-sensitive: "hotkeyrecord" yields characters "7" with key code
    // 26, while "hotkeyRecord" yields an empty map. Callers that store the result therefore have
    // to pass a key from the table.
    for (const auto &h : kHotkeys) {
        if (key == QLatin1String(h.key))
            return hotkey(k(h.characters), k(h.charactersIgnoringModifiers), h.keyCode,
                          h.modifiers);
    }
    return {};
}

void DefaultSettings::initializeDefaultSettings()
{
    initializeDefaultSettings(qv::UserDefaults::standard());
}

void DefaultSettings::initializeDefaultSettings(qv::UserDefaults &d)
{
    // Everything below overwrites unconditionally, so without this return a later start would
    // reset the user's own choices.
    if (d.boolForKey(QStringLiteral("appinitialized")))
        return;
    d.setInteger(QStringLiteral("primaryaction"), 1);
    d.setInteger(QStringLiteral("screencast.showrecordingcontrols"), 2);
    d.setInteger(QStringLiteral("secondaryaction"), 2);
    d.setInteger(QStringLiteral("videoframerate"), 30);
    d.setInteger(QStringLiteral("drawingseconds"), 3);
    // Zero is a real value here. The repair pass tests this key for presence only and so leaves it
    // at 0.
    d.setInteger(QStringLiteral("screencast.quality"), 0);
    d.setInteger(QStringLiteral("screenshotformat"), 1);
    d.setBool(QStringLiteral("appinitialized"), true);
    d.setBool(QStringLiteral("streamingRecorder"), true);
    d.setBool(QStringLiteral("playnotificationsound"), true);
    d.setBool(QStringLiteral("downscaleScreenshots"), false);
    d.setBool(QStringLiteral("uploadScreenshotDesktop"), false);
    d.setBool(QStringLiteral("UploadCompleteNotification"), true);
    d.setBool(QStringLiteral("LinkCopiedNotification"), true);
    d.setBool(QStringLiteral("TeamUploadNotification"), true);
    d.setBool(QStringLiteral("TeamCommentNotification"), true);
    d.setObject(
        QStringLiteral("autouploadscreenshot"),
        QVariantMap{{QStringLiteral("enabled"), false}, {QStringLiteral("showdialog"), true}});
    d.setString(QStringLiteral("screencast.clickhighlight"), QStringLiteral("Yellow"));
    d.setBool(QStringLiteral("screencast.recordCursor"), true);
    d.setBool(QStringLiteral("screencast.recordingcountdown"), true);
    d.setBool(QStringLiteral("screencast.snaptocorner"), false);
    d.setString(QStringLiteral("appearance"), QStringLiteral("System Default"));
    d.setString(QStringLiteral("gifrecordingquality"), QStringLiteral("Medium (6 fps)"));
    d.setString(QStringLiteral("notificationselectedsound"), QStringLiteral("Default"));
    d.setString(QStringLiteral("listOptionItemsFrom"), QStringLiteral("all"));
    d.setString(QStringLiteral("duplicatefileaction"), QStringLiteral("Always Ask"));
    for (const auto &h : kHotkeys)
        d.setObject(k(h.key), firstLaunchHotkey(k(h.key)));
    d.synchronize();
}

void DefaultSettings::fixMissingDefaultSettings()
{
    fixMissingDefaultSettings(qv::UserDefaults::standard());
}

void DefaultSettings::fixMissingDefaultSettings(qv::UserDefaults &d)
{
    // A stored false, 0 or empty text counts as present and is kept. The zero test below is for
    // settings where 0 is not an accepted value, so a stored 0 is replaced there.
    const auto missing = [&d](const QString &key) { return !d.contains(key); };
    const auto zero = [&d](const QString &key) { return d.integerForKey(key) == 0; };
    const auto hotkeyIfMissing = [&d, &missing](const QString &key) {
        if (missing(key))
            d.setObject(key, firstLaunchHotkey(key));
    };

    // Moves the value to its new key, replacing whatever "user" held. The copy has to come before
    // the removal, and the removal keeps later passes from overwriting "user" again.
    if (!missing(QStringLiteral("useraccountinfo"))) {
        d.setObject(QStringLiteral("user"), d.object(QStringLiteral("useraccountinfo")));
        d.removeObject(QStringLiteral("useraccountinfo"));
    }
    if (missing(QStringLiteral("screenshotcapturesound")))
        d.setBool(QStringLiteral("screenshotcapturesound"), true);
    // A stored 1 is turned into 2 on every pass, so 1 never outlasts a repair; other stored
    // values, 0 included, stay.
    if (missing(QStringLiteral("screencast.showrecordingcontrols"))
        || d.integerForKey(QStringLiteral("screencast.showrecordingcontrols")) == 1)
        d.setInteger(QStringLiteral("screencast.showrecordingcontrols"), 2);
    if (missing(QStringLiteral("UploadCompleteNotification")))
        d.setBool(QStringLiteral("UploadCompleteNotification"), true);
    // A store lacking this key gets 3, unlike a first launch, which writes 0.
    if (missing(QStringLiteral("screencast.quality")))
        d.setInteger(QStringLiteral("screencast.quality"), 3);
    if (missing(QStringLiteral("screencast.recordCursor")))
        d.setBool(QStringLiteral("screencast.recordCursor"), true);
    if (missing(QStringLiteral("screencast.recordingcountdown")))
        d.setBool(QStringLiteral("screencast.recordingcountdown"), true);
    if (missing(QStringLiteral("screencast.snaptocorner")))
        d.setBool(QStringLiteral("screencast.snaptocorner"), false);
    for (const char *key :
         {"LinkCopiedNotification", "TeamUploadNotification", "TeamCommentNotification"}) {
        if (missing(k(key)))
            d.setBool(k(key), true);
    }
    // The two are reset as a pair: with primary 3 and secondary 0 the result is 1 and 2, so the
    // valid 3 is given up too.
    if (zero(QStringLiteral("primaryaction")) || zero(QStringLiteral("secondaryaction"))) {
        d.setInteger(QStringLiteral("primaryaction"), 1);
        d.setInteger(QStringLiteral("secondaryaction"), 2);
    }
    if (zero(QStringLiteral("videoframerate")))
        d.setInteger(QStringLiteral("videoframerate"), 30);
    if (zero(QStringLiteral("screenshotformat")))
        d.setInteger(QStringLiteral("screenshotformat"), 1);
    if (zero(QStringLiteral("drawingseconds")))
        d.setInteger(QStringLiteral("drawingseconds"), 3);
    if (missing(QStringLiteral("streamingRecorder")))
        d.setBool(QStringLiteral("streamingRecorder"), true);
    // A one-time switch of every installation to the streaming recorder.
    if (!d.boolForKey(QStringLiteral("streamingRecorderDefaultEnabled"))) {
        // This overrides even a stored false. The marker set next lets a false chosen afterwards
        // survive later passes. The first-launch pass does not set the marker, so a new store goes
        // through here once as well.
        d.setBool(QStringLiteral("streamingRecorder"), true);
        d.setBool(QStringLiteral("streamingRecorderDefaultEnabled"), true);
    }
    // These texts repeat those of the first launch; change both places together, or new and
    // repaired stores will differ.
    const std::pair<const char *, const char *> texts[] = {
        {"gifrecordingquality", "Medium (6 fps)"},
        {"notificationselectedsound", "Default"},
        {"duplicatefileaction", "Always Ask"},
        {"appearance", "System Default"},
    };
    for (const auto &[key, value] : texts) {
        if (missing(k(key)))
            d.setString(k(key), k(value));
    }
    if (missing(QStringLiteral("screenshot.windowtitlename")))
        d.setBool(QStringLiteral("screenshot.windowtitlename"), true);
    if (missing(QStringLiteral("cache.uploads")))
        d.setBool(QStringLiteral("cache.uploads"), true);
    // Only the hot keys named from here on are restored. Another one that is absent, such as
    // "hotkeynote", stays absent.
    hotkeyIfMissing(QStringLiteral("hotkeyscrollingscreenshot"));
    hotkeyIfMissing(QStringLiteral("hotkeyRecPlayNotes"));
    // The missing confetti key is the only trigger. Once it is stored, a changed discard hot key
    // is left alone.
    if (missing(QStringLiteral("hotkeyRecConfetti"))) {
        // Both were added together: an older "hotkeyRecDiscard" is replaced as well.
        d.setObject(QStringLiteral("hotkeyRecDiscard"),
                    firstLaunchHotkey(QStringLiteral("hotkeyRecDiscard")));
        d.setObject(QStringLiteral("hotkeyRecConfetti"),
                    firstLaunchHotkey(QStringLiteral("hotkeyRecConfetti")));
    }
    hotkeyIfMissing(QStringLiteral("hotkeyRecToggleBlur"));
    hotkeyIfMissing(QStringLiteral("hotkeyRecToggleNotes"));
    d.synchronize();

    // The list is copied so that the populators run without the lock: one that registers another
    // would otherwise block on the mutex its own thread holds. A populator added meanwhile waits
    // for the next pass. They are not told which store was repaired.
    std::vector<std::function<void()>> populators;
    {
        std::lock_guard lock(g_populatorsMutex);
        populators = g_populators;
    }
    for (const auto &populate : populators)
        populate();
}

void DefaultSettings::addBackgroundPopulator(std::function<void()> populate)
{
    // Duplicates are kept, so a function registered twice runs twice per pass. It must be
    // callable, since the pass invokes it unchecked.
    std::lock_guard lock(g_populatorsMutex);
    g_populators.push_back(std::move(populate));
}
