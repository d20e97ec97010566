// Settings flags, folder bookmarks, the upload action and the hot-key texts.
#include "core/datahelper.h"
#include "core/shortcuttext.h"
#include "platform/foundation/userdefaults.h"
#include "platform/foundation/variantnumber.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace {

qv::UserDefaults &defaults()
{
    return qv::UserDefaults::standard();
}

// Booleans count: a switch stored as true reads as enabled.
bool isNumber(const QVariant &v)
{
    return v.typeId() == QMetaType::Bool || qv::variantIsNumber(v);
}

// The folder a bookmark names, when it still exists.
std::optional<QString> resolveBookmark(const QByteArray &data, QString *error)
{
    // The data is the UTF-8 text of an absolute path, as folderBookmarkData writes it. A relative
    // path is refused because its meaning would change with the current directory.
    const QString path = QString::fromUtf8(data);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isAbsolute()) {
        *error = QStringLiteral("The bookmark data is not a folder path.");
        return std::nullopt;
    }
    // A path that now names a regular file fails here as well as a missing one.
    if (!info.isDir()) {
        *error = QStringLiteral("The folder \"%1\" does not exist.").arg(path);
        return std::nullopt;
    }
    return QDir::cleanPath(info.absoluteFilePath());
}

// The first key holds a dictionary with "enabled" and "bookmarkfolder", the second holds the
// bookmark bytes directly.
const QString kAutoUpload = QStringLiteral("autouploadscreenshot");
const QString kAnnotationBookmark = QStringLiteral("annotationbookmark");

} // namespace

bool DataHelper::isFirstLaunch()
{
    const QVariant v = defaults().object(QStringLiteral("firstlaunch"));
    // Anything but a stored boolean, including no value at all, counts as a first launch, so this
    // stays true until setIsFirstLaunch(false) has been called.
    return v.typeId() == QMetaType::Bool ? v.toBool() : true;
}

void DataHelper::setIsFirstLaunch(bool firstLaunch)
{
    defaults().setBool(QStringLiteral("firstlaunch"), firstLaunch);
}

bool DataHelper::isStreamingUpload()
{
    const QVariant v = defaults().object(QStringLiteral("streamingRecorder"));
    // Streaming is the default when nothing is stored. Just a real boolean can turn it off; a
    // number is ignored here, unlike in isAutoUploadScreenshot.
    return v.typeId() == QMetaType::Bool ? v.toBool() : true;
}

bool DataHelper::useLegacyRecorder()
{
    return !isStreamingUpload();
}

// Stores the opposite under the streaming key, so true writes false there. Sharing one key means
// the two settings can't contradict each other.
void DataHelper::setUseLegacyRecorder(bool legacy)
{
    defaults().setBool(QStringLiteral("streamingRecorder"), !legacy);
}

bool DataHelper::isAutoUploadScreenshot()
{
    const QVariant dict = defaults().object(kAutoUpload);
    if (dict.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariant enabled = dict.toMap().value(QStringLiteral("enabled"));
    return isNumber(enabled) && enabled.toDouble() != 0;
}

// Reads the whole dictionary and writes it back with one entry changed. Storing a fresh one would
// lose the "bookmarkfolder" that screenshotBookmark reads.
void DataHelper::setIsAutoUploadScreenshot(bool enabled)
{
    QVariantMap dict = defaults().dictionaryForKey(kAutoUpload);
    dict.insert(QStringLiteral("enabled"), enabled);
    defaults().setObject(kAutoUpload, dict);
}

// An empty result means there is no such folder, and setAnnotationBookmark relies on that. The
// path is made absolute and tidied, so "/a/b/../c/" is stored as "/a/c", ready for
// resolveBookmark.
QByteArray DataHelper::folderBookmarkData(const QString &folder)
{
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir())
        return {};
    return QDir::cleanPath(info.absoluteFilePath()).toUtf8();
}

std::optional<QString> DataHelper::screenshotBookmark()
{
    const QVariant dict = defaults().object(kAutoUpload);
    if (dict.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant data = dict.toMap().value(QStringLiteral("bookmarkfolder"));
    // The bookmark must be stored as bytes; a path saved as a string is treated as no bookmark.
    if (data.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    QString error;
    // The reason for a failure is dropped here, whereas annotationBookmark prints it. Callers of
    // both see just a missing value.
    return resolveBookmark(data.toByteArray(), &error);
}

std::optional<QString> DataHelper::annotationBookmark()
{
    const QVariant data = defaults().object(kAnnotationBookmark);
    if (data.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    QString error;
    auto folder = resolveBookmark(data.toByteArray(), &error);
    if (!folder)
        std::fprintf(stdout, "Failed to resolve annotation bookmark: %s\n", qPrintable(error));
    return folder;
}

// No folder, an empty path and a folder that doesn't exist have the same effect: the stored
// bookmark is removed, so an earlier choice doesn't linger.
void DataHelper::setAnnotationBookmark(const std::optional<QString> &folder)
{
    const QByteArray data = folder ? folderBookmarkData(*folder) : QByteArray();
    if (data.isEmpty())
        defaults().removeObject(kAnnotationBookmark);
    else
        defaults().setObject(kAnnotationBookmark, data);
    defaults().synchronize();
}

int DataHelper::getUploadActionWithSecondary(bool secondary)
{
    const qint64 action = defaults().integerForKey(secondary ? QStringLiteral("secondaryaction")
                                                             : QStringLiteral("primaryaction"));
    // Switches on the full 64-bit value before narrowing it; a cast first would let 4294967297
    // pass as 1. Values outside the list, such as 3, fall back to 0.
    switch (action) {
    case 0:
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
        return static_cast<int>(action);
    default:
        return 0;
    }
}

std::optional<QString> DataHelper::hotkeyTitle(const QString &key)
{
    const QVariant v = defaults().object(key);
    // A shortcut that was never stored, or is stored as something other than a dictionary, has no
    // title.
    if (v.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return qv::shortcutDisplayText(v.toMap());
}

// The key must be a string literal, since QStringLiteral is expanded on it at compile time.
#define QV_HOTKEY_TITLE(name, key)                                                                 \
    std::optional<QString> DataHelper::name()                                                      \
    {                                                                                              \
        return hotkeyTitle(QStringLiteral(key));                                                   \
    }

// The key spellings are not uniform, as "hotkeyrecord" beside "hotkeyRecordGif" shows. Keep them
// letter for letter, since stored shortcuts are looked up by them.
QV_HOTKEY_TITLE(hotkeyRecordTitle, "hotkeyrecord")
QV_HOTKEY_TITLE(hotkeyRecordGifTitle, "hotkeyRecordGif")
QV_HOTKEY_TITLE(hotkeyAnnotationTitle, "hotkeyannotation")
QV_HOTKEY_TITLE(hotkeyRecStartStopTitle, "hotkeyRecStartStop")
QV_HOTKEY_TITLE(hotkeyRecPauseResumeTitle, "hotkeyRecPauseResume")
QV_HOTKEY_TITLE(hotkeyRecRestartTitle, "hotkeyRecRestart")
QV_HOTKEY_TITLE(hotkeyRecDiscardTitle, "hotkeyRecDiscard")
QV_HOTKEY_TITLE(hotkeyRecToggleAnnotationTitle, "hotkeyRecToggleAnnotation")
QV_HOTKEY_TITLE(hotkeyRecToggleNotesTitle, "hotkeyRecToggleNotes")
QV_HOTKEY_TITLE(hotkeyRecToggleBlurTitle, "hotkeyRecToggleBlur")
QV_HOTKEY_TITLE(hotkeyRecConfettiTitle, "hotkeyRecConfetti")
QV_HOTKEY_TITLE(hotkeyRecPlayNotesTitle, "hotkeyRecPlayNotes")
QV_HOTKEY_TITLE(hotkeyAnnotateUploadTitle, "hotkeyAnnotateUpload")

#undef QV_HOTKEY_TITLE
