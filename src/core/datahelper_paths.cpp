/*
 * Builds file and folder paths below the caches, temporary and application support roots, and also
 * writes thumbnails, creates dated folders and removes items. The folder getters create their
 * folder on demand, and the file getters put a title or name into one of them. Where a new name is
 * wanted, the plain one is tried first and then " (1)", " (2)" and so on until no such file
 * exists. This probing creates nothing, so two calls made before the file is written can return
 * the same path.
 */
#include "core/datahelper.h"
#include "core/log.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/userdefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QLocale>
#include <QUuid>

#include <cstdio>

namespace {

const QString kBundleIdentifier = QStringLiteral("com.quorvella.Quorvella");

// Flushes after each line, since stdout is usually buffered in blocks when it goes to a pipe or
// file and the message would otherwise show up late.
void printOut(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Returns the path even when the folder could not be made; the failure is just printed, and the
// caller meets it when it opens a file there.
QString ensureFolder(const QString &path)
{
    if (!QFileInfo::exists(path) && !QDir().mkpath(path))
        printOut(QStringLiteral("Could not create the folder ") + path);
    return path;
}

QString joinName(const QString &folder, const QString &name)
{
    QString n = name;
    // Strips leading slashes so that titles such as "/Screen Shot" don't double the separator:
    // "/c" and "//a" give "/c/a".
    while (n.startsWith(QLatin1Char('/')))
        n.remove(0, 1);
    return folder + QLatin1Char('/') + n;
}

// An empty extension adds no dot, which lets callers build a bare base name and put a counter
// behind it.
QString withExtension(const QString &name, const QString &extension)
{
    return extension.isEmpty() ? name : name + QLatin1Char('.') + extension;
}

// The dated path, or its first free numbered form when a file of that name exists already.
QString freeDatedPath(const QString &folder, const QString &title, const QString &extension)
{
    // The clock is read once for both names. A second reading could fall in the next second, and
    // the numbered form would then no longer match the name that was taken.
    const QDateTime now = QDateTime::currentDateTime();
    const QString candidate = joinName(folder, DataHelper::datedName(title, extension, now));
    if (!QFileInfo::exists(candidate))
        return candidate;
    // The base leaves the extension out so that the counter lands before it, as in "Text ...
    // (1).txt".
    const QString base = joinName(folder, DataHelper::datedName(title, QString(), now));
    for (int n = 1;; ++n) {
        const QString numbered = DataHelper::numberedName(base, n, extension);
        if (!QFileInfo::exists(numbered))
            return numbered;
    }
}

} // namespace

// Uses dots in the time, as colons are not allowed in file names on some systems. In an English
// locale 14:07:09 reads "2.07.09 PM"; the AM/PM text follows the user's locale, while the date
// part has a fixed form.
QString DataHelper::datedName(const QString &title, const QString &extension, const QDateTime &when)
{
    const QLocale locale;
    const QString name = title + QLatin1Char(' ') + when.toString(QStringLiteral("yyyy-MM-dd"))
        + QStringLiteral(" at ") + locale.toString(when.time(), QStringLiteral("h.mm.ss AP"));
    return withExtension(name, extension);
}

QString DataHelper::numberedName(const QString &base, int counter, const QString &extension)
{
    return withExtension(base + QStringLiteral(" (") + QString::number(counter) + QLatin1Char(')'),
                         extension);
}

// Gives 17 digits: eight for the date, two for the hour and seven for minutes, seconds and
// milliseconds. The hour is on a 12-hour clock, so 15 becomes "03" and 0 becomes "12".
QString DataHelper::datedFolderName(const QDateTime &when)
{
    const QTime t = when.time();
    int hour12 = t.hour() % 12;
    if (hour12 == 0)
        hour12 = 12;
    return when.toString(QStringLiteral("yyyyMMdd"))
        + QStringLiteral("%1").arg(hour12, 2, 10, QLatin1Char('0'))
        + when.toString(QStringLiteral("mmsszzz"));
}

QString DataHelper::getCacheDirectory()
{
    return ensureFolder(qv::Paths::cachesRoot() + QStringLiteral("/Quorvella/TempCache"));
}

QString DataHelper::getAssetsDirectory()
{
    return ensureFolder(qv::Paths::cachesRoot() + QStringLiteral("/Quorvella/Assets"));
}

QString DataHelper::getLogsDirectory()
{
    return ensureFolder(qv::Paths::cachesRoot() + QStringLiteral("/Quorvella/Logs"));
}

QString DataHelper::getTempDirectory()
{
    return ensureFolder(qv::Paths::userTemporaryDirectory() + QStringLiteral("/Quorvella/Temp"));
}

// Failed uploads share the cache folder, so whatever empties that folder removes them too.
QString DataHelper::getFailedUploadsPath()
{
    return getCacheDirectory();
}

QString DataHelper::getCacheFilePathWithTitle(const QString &title, const QString &extension)
{
    return freeDatedPath(getCacheDirectory(), title, extension);
}

QString DataHelper::getCachePathWithTitle(const QString &title, const QString &extension)
{
    return getCacheFilePathWithTitle(title, extension);
}

QString DataHelper::getTempFilePathWithTitle(const QString &title, const QString &extension)
{
    return freeDatedPath(getTempDirectory(), title, extension);
}

QString DataHelper::getScreenshotPath()
{
    // A stored 2 selects jpeg; other numbers fall to png.
    const QString ext
        = qv::UserDefaults::standard().integerForKey(QStringLiteral("screenshotformat")) == 2
        ? QStringLiteral("jpeg")
        : QStringLiteral("png");
    Logger::log(QStringLiteral("Screenshot format data: ") + ext, LogType::General);
    return getCacheFilePathWithTitle(QStringLiteral("/Screen Shot"), ext);
}

QString DataHelper::getTextPath()
{
    return getCacheFilePathWithTitle(QStringLiteral("/Text"), QStringLiteral("txt"));
}

QString DataHelper::getRecordingPath(int recordingType)
{
    switch (recordingType) {
    case 1:
        return getCacheFilePathWithTitle(QStringLiteral("GIF Recording"), QStringLiteral("gif"));
    case 2:
        return getCacheFilePathWithTitle(QStringLiteral("Webcam Recording"), QStringLiteral("mp4"));
    case 3:
        return getCacheFilePathWithTitle(QStringLiteral("Voice Note"), QStringLiteral("m4a"));
    // An unknown type is treated as a screen recording instead of failing, so the caller gets a
    // usable path for it.
    default:
        return getCacheFilePathWithTitle(QStringLiteral("Screen Recording"), QStringLiteral("mp4"));
    }
}

// An explicit extension wins over the gif flag. The "GIF Recording" title needs both flags, so gif
// alone gives a "Screen Recording" name ending in ".gif".
QString DataHelper::getScreencastPath(bool gif, const QString &extension, bool applicationDir)
{
    const QString title = (gif && applicationDir) ? QStringLiteral("GIF Recording")
                                                  : QStringLiteral("/Screen Recording");
    const QString ext
        = !extension.isEmpty() ? extension : (gif ? QStringLiteral("gif") : QStringLiteral("mp4"));
    return getCacheFilePathWithTitle(title, ext);
}

QString DataHelper::getTempCachePath(const QString &name, const QString &fileExtension,
                                     bool shouldNew, bool isTemp)
{
    const QString folder = isTemp ? getTempDirectory() : getCacheDirectory();
    const QString candidate = joinName(folder, withExtension(name, fileExtension));
    // With shouldNew false the path is returned even if a file is there, so the caller can reuse
    // or overwrite it. With true, a taken "a.png" leads to "a (1).png".
    if (!shouldNew || !QFileInfo::exists(candidate))
        return candidate;
    const QString base = joinName(folder, name);
    for (int n = 1;; ++n) {
        const QString numbered = numberedName(base, n, fileExtension);
        if (!QFileInfo::exists(numbered))
            return numbered;
    }
}

// Keeps just the last component of the path and places it in the cache folder. The split is at the
// last dot, so "/x/a.tar.gz" becomes "a.tar.gz" there, or "a.tar (1).gz" when that is taken and
// shouldNew is set.
QString DataHelper::getCachePath(const QString &path, bool shouldNew)
{
    const QFileInfo info(path);
    return getTempCachePath(info.completeBaseName().isEmpty() ? info.fileName()
                                                              : info.completeBaseName(),
                            info.suffix(), shouldNew, false);
}

QString DataHelper::getCachePathWithFileName(const QString &path)
{
    return getCachePath(path, true);
}

// The folder is used as given and not created here, so it must exist before the caller writes to
// the path.
QString DataHelper::getNewFilePath(const QString &folder, const QString &fileName,
                                   const QString &ext)
{
    const QString first = joinName(folder, withExtension(fileName, ext));
    if (!QFileInfo::exists(first))
        return first;
    const QString base = joinName(folder, fileName);
    for (int n = 1;; ++n) {
        const QString numbered = numberedName(base, n, ext);
        if (!QFileInfo::exists(numbered))
            return numbered;
    }
}

// Keeps the result beside the original: "/d/a.txt" comes back unchanged when free and otherwise as
// "/d/a (1).txt", then "/d/a (2).txt".
QString DataHelper::uniqueFilePath(const QString &filePath)
{
    if (!QFileInfo::exists(filePath))
        return filePath;
    const QFileInfo info(filePath);
    const QString base = info.dir().filePath(info.completeBaseName());
    for (int n = 1;; ++n) {
        const QString numbered = numberedName(base, n, info.suffix());
        if (!QFileInfo::exists(numbered))
            return numbered;
    }
}

// The flag chooses the folder, not whether it is made: true gives "Backgrounds/Thumbs", false
// gives "Backgrounds", and either is created when missing. An empty root or a failed creation
// gives no value.
std::optional<QString> DataHelper::applicationSupportDirectory(bool create)
{
    const QString root = qv::Paths::applicationSupportRoot();
    if (root.isEmpty())
        return std::nullopt;
    const QString appDir = root + QLatin1Char('/') + kBundleIdentifier;
    if (!QFileInfo::exists(appDir) && !QDir().mkpath(appDir)) {
        printOut(QStringLiteral("Error creating app directory in Application Support: ") + appDir);
        return std::nullopt;
    }
    QString dir = appDir + QStringLiteral("/Backgrounds");
    if (create)
        dir += QStringLiteral("/Thumbs");
    if (!QFileInfo::exists(dir) && !QDir().mkpath(dir)) {
        printOut(QStringLiteral("Error creating Backgrounds directory in Application Support: ")
                 + dir);
        return std::nullopt;
    }
    printOut(QStringLiteral("Directory: ") + dir);
    return dir;
}

std::optional<QString> DataHelper::writeThumbnail(const QString &sourceFile, const QString &folder,
                                                  QSizeF size)
{
    QFile file(sourceFile);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImage image;
    // Decodes from the bytes without naming a format, so Qt detects it from the content and a
    // misleading file suffix doesn't matter.
    if (!image.loadFromData(file.readAll()) || image.isNull())
        return std::nullopt;
    // Fit inside the requested size; an image that already fits keeps its own size.
    if (size.width() <= 0 || size.height() <= 0)
        return std::nullopt;
    if (image.width() > size.width() || image.height() > size.height()) {
        // Scales by the tighter side: 4000 by 2000 fitted into 400 by 400 becomes 400 by 200.
        image = image.scaled(size.toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (image.isNull())
            return std::nullopt;
    }
    // A fresh UUID per call keeps thumbnails of the same source from replacing one another.
    const QString destination = joinName(
        folder,
        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".jp2"));
    QImageWriter writer(destination, "tiff");
    if (!writer.canWrite())
        writer.setFormat("png"); // no TIFF plug-in: PNG bytes read back just as well
    if (!writer.write(image)) {
        printOut(QStringLiteral("Error writing thumbnail image to ") + destination
                 + QStringLiteral(": ") + writer.errorString());
        return std::nullopt;
    }
    return destination;
}

// With create false this just composes a name and leaves the disk alone. With create true it makes
// the folder, and each retry reads the clock again so that the milliseconds can differ. Starting
// at attempt 0, four dated names are tried before the UUID name takes over.
QString DataHelper::datedFileName(bool create, int attempt)
{
    const QString tempRoot = qv::Paths::userTemporaryDirectory();
    for (;;) {
        const QString candidate
            = tempRoot + QLatin1Char('/') + datedFolderName(QDateTime::currentDateTime());
        if (!create)
            return candidate;
        // mkdir fails on an existing folder, so success means this call made it. mkpath would
        // report success for a folder that is already in use.
        if (QDir().mkdir(candidate))
            return candidate;
        std::fprintf(stderr, "Unable to create directory %s\n", qPrintable(candidate));
        if (attempt <= 2) {
            ++attempt;
            continue;
        }
        const QString fallback = tempRoot + QLatin1Char('/')
            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        QDir().mkdir(fallback);
        return fallback;
    }
}

void DataHelper::removeItem(const QString &path)
{
    const QFileInfo info(path);
    bool ok = false;
    // isDir follows symbolic links, so the second test is what sends a link to a folder to
    // QFile::remove. That drops the link and leaves the contents of its target in place.
    if (info.isDir() && !info.isSymLink())
        ok = QDir(path).removeRecursively();
    else
        ok = QFile::remove(path);
    // A path that doesn't exist also ends here, since QFile::remove reports failure for it.
    if (!ok)
        printOut(QStringLiteral("ERROR: could not remove ") + path);
}
