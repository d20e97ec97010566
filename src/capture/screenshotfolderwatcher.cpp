/*
 * Turns changes in one watched folder into uploads. A directory change starts a settle timer; when
 * it runs out, a scan picks at most one recent screenshot newer than the m_newest mark, copies it
 * into a private folder and sends the copy's path on the message bus. Two tables keyed by the
 * copy's absolute path carry the state from there: folderOf says which folder to delete, under a
 * lock because workers use it, and m_removeAfterUpload says which original to delete, on the
 * watcher's own thread. An entry must be in its table before the message is sent, so that the end
 * of the upload can find it.
 */
#include "capture/screenshotfolderwatcher.h"

#include "core/datahelper.h"
#include "core/log.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/userdefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QImage>
#include <QMimeDatabase>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

void logLine(const QString &text)
{
    Logger::log(text, LogType::Verbose);
}

// When the file came into being: its birth time where the file system keeps one.
QDateTime createdAt(const QFileInfo &info)
{
    const QDateTime birth = info.birthTime();
    // Without a birth time the metadata change time stands in. The one-minute limit and the
    // m_newest mark both use this function, so they compare times of the same kind for a given
    // file.
    return birth.isValid() ? birth : info.metadataChangeTime();
}

// The copies handed to the upload road and the private folder each one lives in. The upload road
// says on a worker thread when it is done with an item's files, hence the lock.
struct Copies
{
    std::mutex mutex;
    // Absolute path of a copy to the folder made for it. prepareUpload adds an entry, and
    // uploadDoneWith takes it out before deleting the folder.
    QHash<QString, QString> folderOf;
};

Copies &copies()
{
    // Built on first use; C++ makes that initialization safe when two threads arrive together.
    static Copies instance;
    return instance;
}

bool mainScreenIsHighDensity()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Rounded down, so a ratio of 1.75 counts as 1 and fails, while 2.5 counts as 2 and passes.
    // With no primary screen the answer is false, and screenshots keep their size.
    return screen && std::floor(screen->devicePixelRatio()) >= 2;
}

} // namespace

// Hears the upload road's completions on the bus and takes them to the main thread.
class ScreenshotFolderWatcher::CompletionListener : public QVMessageListener
{
public:
    explicit CompletionListener(ScreenshotFolderWatcher *owner)
        : m_owner(owner)
    {
        setListenTo({QStringLiteral("MSG_UPLOAD_COMPLETED")});
    }
    void receiveMessage(const QVMessagePtr &message) override
    {
        const QVariant item = message->data();
        QPointer<ScreenshotFolderWatcher> owner = m_owner;
        // Queued on the owner, so uploadCompleted runs from the event loop of the owner's thread
        // and m_removeAfterUpload needs no lock. The guarded pointer is tested when the call runs,
        // not when it is posted.
        QMetaObject::invokeMethod(
            m_owner,
            [owner, item] {
                if (owner)
                    owner->uploadCompleted(item);
            },
            Qt::QueuedConnection);
    }

private:
    ScreenshotFolderWatcher *m_owner;
};

ScreenshotFolderWatcher &ScreenshotFolderWatcher::shared()
{
    // Allocated with new and held by a plain pointer, so the end of the program's static
    // destruction does not run the watcher's destructor.
    static auto *instance = new ScreenshotFolderWatcher;
    return *instance;
}

ScreenshotFolderWatcher::ScreenshotFolderWatcher()
{
    m_settle = new QTimer(this);
    // Single shot, and started anew by each directory change: changes at 0, 0.5 and 1.5 s lead to
    // one scan at 3.5 s, when the file is more likely to be written out in full.
    m_settle->setSingleShot(true);
    m_settle->setInterval(2000);
    connect(m_settle, &QTimer::timeout, this, [this] {
        logLine(QStringLiteral("screenshot start monitoring file change"));
        scan();
    });
    // Kept in a member because the destructor needs the same pointer to take the listener off the
    // bus.
    m_listener = std::make_shared<CompletionListener>(this);
    QVMessageManager::sharedManager().addMessageListener(m_listener);
}

ScreenshotFolderWatcher::~ScreenshotFolderWatcher()
{
    stopMonitoring();
    QVMessageManager::sharedManager().removeMessageListener(
        m_listener, {QStringLiteral("MSG_UPLOAD_COMPLETED")});
}

void ScreenshotFolderWatcher::setItemFiles(std::function<QStringList(const QVariant &)> files)
{
    m_itemFiles = std::move(files);
}

void ScreenshotFolderWatcher::setSettleInterval(int milliseconds)
{
    m_settle->setInterval(milliseconds);
}

void ScreenshotFolderWatcher::startMonitoring()
{
    // A second call changes nothing, even if the stored folder is now another one; that takes
    // refreshMonitoring. Every failure below sets the flag back to false, so a later call can try
    // again.
    if (m_monitoring)
        return;
    m_monitoring = true;
    logLine(QStringLiteral("screenshot start monitoring"));
    const auto folder = DataHelper::screenshotBookmark();
    if (!folder) {
        logLine(QStringLiteral("screenshot bookmark URL is nil, cannot monitor"));
        m_monitoring = false;
        return;
    }
    delete m_watcher;
    m_watcher = nullptr;
    logLine(QStringLiteral("screenshot start monitoring url: %1").arg(*folder));
    // Checked first because the file system watcher would also accept a plain file, which reports
    // through a different signal than the one connected below.
    if (!QFileInfo(*folder).isDir()) {
        logLine(QStringLiteral("screenshot folder doesn't exist or is not a directory: %1")
                    .arg(*folder));
        m_monitoring = false;
        return;
    }
    m_watcher = new QFileSystemWatcher(this);
    if (!m_watcher->addPath(*folder)) {
        logLine(QStringLiteral("screenshot failed to open file descriptor for: %1").arg(*folder));
        delete m_watcher;
        m_watcher = nullptr;
        m_monitoring = false;
        return;
    }
    m_folder = *folder;
    // A screenshot already there is not uploaded: this only moves the mark past it.
    getLatestScreenshotPath();
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { m_settle->start(); });
}

void ScreenshotFolderWatcher::stopMonitoring()
{
    if (!m_monitoring)
        return;
    m_monitoring = false;
    logLine(QStringLiteral("screenshot stop monitoring"));
    // A scan still pending is dropped here. The check in scan alone would not do: after a quick
    // restart m_monitoring is true again. m_newest is kept on purpose of the mark, so a restart
    // does not take up a handled screenshot again.
    m_settle->stop();
    delete m_watcher;
    m_watcher = nullptr;
    m_folder.clear();
}

void ScreenshotFolderWatcher::refreshMonitoring()
{
    logLine(QStringLiteral("screenshot refreshing monitoring due to bookmark change"));
    stopMonitoring();
    QTimer::singleShot(100, this, [this] { startMonitoring(); });
}

void ScreenshotFolderWatcher::scan()
{
    if (!m_monitoring)
        return;
    const auto path = getLatestScreenshotPath();
    logLine(QStringLiteral("screenshot uploading screenshot"));
    if (path)
        uploadScreenshot(*path);
    // Sent for both outcomes: the path of the original, not of the copy, or an empty string when
    // there was nothing new.
    Q_EMIT scanned(path.value_or(QString()));
}

bool ScreenshotFolderWatcher::isSupportedScreenshotType(const QString &mimeType)
{
    return mimeType == QLatin1String("image/png") || mimeType == QLatin1String("image/jpeg")
        || mimeType == QLatin1String("image/heic") || mimeType == QLatin1String("image/heif");
}

bool ScreenshotFolderWatcher::filenameLooksLikeScreenshot(const QString &name)
{
    if (name.isEmpty())
        return false;
    const QString lower = name.toLower();
    // The spelling with a space counts only at the start, the one without it anywhere: "Screen
    // Shot 1.png" and "my-screenshot.png" pass, "my screen shot.png" does not. Case is ignored.
    return lower.startsWith(QLatin1String("screenshot"))
        || lower.startsWith(QLatin1String("screen shot"))
        || lower.contains(QLatin1String("screenshot"));
}

std::optional<QString> ScreenshotFolderWatcher::getLatestScreenshotPath()
{
    logLine(QStringLiteral("screenshot get latest screenshot start"));
    const auto folder = DataHelper::screenshotBookmark();
    if (!folder) {
        logLine(QStringLiteral("screenshot get latest screenshot bookmark URL not found"));
        return std::nullopt;
    }
    logLine(QStringLiteral("screenshot get latest screenshot url found: %1").arg(*folder));
    const QDir dir(*folder);
    if (!dir.exists()) {
        logLine(QStringLiteral("screenshot get latest screenshot folder doesn't exist anymore"));
        return std::nullopt;
    }
    // Read once, so all files are measured against the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    // Regular visible files directly in the folder.
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    logLine(QStringLiteral("screenshot total files found: %1").arg(files.size()));
    static const QMimeDatabase mimes;
    QFileInfoList valid;
    for (const QFileInfo &info : files) {
        const QDateTime created = createdAt(info);
        if (!created.isValid()) {
            logLine(QStringLiteral("screenshot error getting resource values: %1")
                        .arg(info.fileName()));
            continue;
        }
        if (!isSupportedScreenshotType(mimes.mimeTypeForFile(info).name()))
            continue;
        // The age in milliseconds: 59999 passes, 60000 does not. A creation time slightly ahead of
        // the clock gives a negative age and passes.
        if (created.msecsTo(now) >= 60000)
            continue;
        if (!filenameLooksLikeScreenshot(info.fileName()))
            continue;
        logLine(QStringLiteral("screenshot valid screenshot found: %1").arg(info.fileName()));
        valid.append(info);
    }
    logLine(
        QStringLiteral("screenshot total valid screenshots in last minute: %1").arg(valid.size()));
    if (valid.isEmpty()) {
        logLine(QStringLiteral("screenshot no valid screenshots found"));
        return std::nullopt;
    }
    // The last modification picks the file, while the mark below works with creation times. Only
    // this one file is returned, however many are valid.
    const QFileInfo latest = *std::max_element(
        valid.cbegin(), valid.cend(),
        [](const QFileInfo &a, const QFileInfo &b) { return a.lastModified() < b.lastModified(); });
    const QDateTime created = createdAt(latest);
    // An equal time counts as handled, so a second scan that finds the same file returns none. An
    // invalid mark, before the first screenshot, lets any file through.
    if (m_newest.isValid() && created <= m_newest) {
        logLine(QStringLiteral("screenshot no new screenshot detected"));
        return std::nullopt;
    }
    m_newest = created;
    logLine(QStringLiteral("screenshot latest screenshot found: %1 (Created: %2)")
                .arg(latest.fileName(), created.toString(Qt::ISODate)));
    return latest.absoluteFilePath();
}

bool ScreenshotFolderWatcher::downscaleRetinaImageAt(const QString &path,
                                                     const QString &destination)
{
    if (!mainScreenIsHighDensity()
        || !qv::UserDefaults::standard().boolForKey(QStringLiteral("downscaleScreenshots")))
        return false;
    QImage image(path);
    if (image.isNull())
        return false;
    // 144 dots per inch both ways is a 2x image.
    const auto dpi = [](int dotsPerMeter) { return std::lround(dotsPerMeter * 0.0254); };
    // Densities are stored per metre, hence the rounding: 144 dpi is kept as 5669, and 5669 *
    // 0.0254 = 143.99 gives 144. An image without that density is left to the plain copy.
    if (dpi(image.dotsPerMeterX()) != 144 || dpi(image.dotsPerMeterY()) != 144)
        return false;
    const QImage half
        = image.scaled(image.size() / 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage out = half;
    // Half the pixels at half the density keep the printed size: 2880 pixels at 144 dpi and 1440
    // at 72 dpi are both 20 inches. 72 / 0.0254 rounds to 2835 dots per metre.
    out.setDotsPerMeterX(qRound(72 / 0.0254));
    out.setDotsPerMeterY(qRound(72 / 0.0254));
    return out.save(destination, "PNG");
}

std::optional<QString> ScreenshotFolderWatcher::prepareUpload(const QString &path)
{
    const QFileInfo source(path);
    // A new folder of our own (0700, a name nobody could guess) in the shared temporary folder:
    // nothing another user made there can stand in the copy's way or read it, and the copy keeps
    // the screenshot's name, which the upload shows. Not inside the program's own temporary
    // folder: the upload road moves the files it finds there, and the user's screenshot would
    // then never be matched with its completed upload.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/quorvella-screenshot-XXXXXX"));
    if (!folder.isValid()) {
        logLine(QStringLiteral("screenshot copy failed: no temporary folder (%1)")
                    .arg(folder.errorString()));
        return std::nullopt;
    }
    // What is written in it is 0600, whatever the umask.
    qv::Paths::keepFolderPrivate(folder.path());
    const QDir temp(folder.path());
    const QString destination = temp.filePath(source.fileName());
    // A half-size copy is PNG whatever the original was: its name says so.
    const QString asPng = source.suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) == 0
        ? destination
        : temp.filePath(source.completeBaseName() + QStringLiteral(".png"));
    QString copy;
    // False also means that no smaller image was wanted, so it leads to a plain copy under the
    // original name and type rather than to a failure.
    if (downscaleRetinaImageAt(path, asPng)) {
        copy = asPng;
    } else if (QFile::copy(path, destination)) {
        // A copy takes the screenshot's own mode.
        QFile::setPermissions(destination, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        copy = destination;
    } else {
        logLine(QStringLiteral("screenshot copy failed: %1").arg(destination));
        return std::nullopt; // the folder goes with `folder`
    }
    // Up to here every return deletes the folder along with the local object. From here on it
    // outlives this function, and the entry added below is what lets uploadDoneWith find and
    // delete it.
    folder.setAutoRemove(false);
    Copies &all = copies();
    const std::lock_guard lock(all.mutex);
    all.folderOf.insert(QFileInfo(copy).absoluteFilePath(), folder.path());
    return copy;
}

void ScreenshotFolderWatcher::uploadDoneWith(const QStringList &files)
{
    QStringList folders;
    {
        Copies &all = copies();
        const std::lock_guard lock(all.mutex);
        for (const QString &file : files) {
            // Taking the entry out means a file reported twice yields its folder once. A path that
            // is not one of the copies gives an empty string and is skipped.
            const QString folder = all.folderOf.take(QFileInfo(file).absoluteFilePath());
            if (!folder.isEmpty())
                folders.append(folder);
        }
    }
    // Deleting happens after the lock is released, so slow disk work does not hold up
    // prepareUpload on another thread.
    for (const QString &folder : std::as_const(folders)) {
        if (QDir(folder).removeRecursively())
            logLine(QStringLiteral("screenshot copy removed after upload: %1").arg(folder));
        else
            logLine(QStringLiteral("screenshot copy could not be removed: %1").arg(folder));
    }
}

QVariantMap ScreenshotFolderWatcher::uploadRequest(const QString &copy)
{
    return {{QStringLiteral("files"), QStringList{copy}},
            {QStringLiteral("uploadtype"), 4},
            {QStringLiteral("uploadaction"), DataHelper::getUploadActionWithSecondary(false)}};
}

void ScreenshotFolderWatcher::uploadScreenshot(const QString &path)
{
    if (path.isEmpty())
        return;
    logLine(QStringLiteral("screenshot url: %1").arg(path));
    const auto copy = prepareUpload(path);
    if (!copy)
        return;
    // Noted before the message goes out, so a completion cannot come too early for it. The setting
    // is read now: switching it on later does not affect this upload.
    if (qv::UserDefaults::standard().boolForKey(QStringLiteral("removeScreenshot")))
        m_removeAfterUpload.insert(QFileInfo(*copy).absoluteFilePath(), path);
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_FILES_RECEIVED"),
                                           uploadRequest(*copy));
}

void ScreenshotFolderWatcher::showEnableScreenshotFor(const QString &path)
{
    const QVariant stored
        = qv::UserDefaults::standard().object(QStringLiteral("autouploadscreenshot"));
    const QVariantMap setting = stored.toMap();
    // The type is tested as well because a missing setting turns into an empty map, whose
    // "showdialog" reads as false and would pass for an answered offer.
    if (stored.metaType().id() == QMetaType::QVariantMap
        && !setting.value(QStringLiteral("showdialog")).toBool()) {
        if (DataHelper::isLoggedIn() && setting.value(QStringLiteral("enabled")).toBool()) {
            logLine(QStringLiteral("screenshot uploading"));
            uploadScreenshot(path);
        }
        return;
    }
    if (!path.isEmpty())
        QVMessageManager::sharedManager().send(QStringLiteral("MSG_SHOW_ENABLE_SCREENSHOT"), path);
}

void ScreenshotFolderWatcher::uploadCompleted(const QVariant &item)
{
    if (m_removeAfterUpload.isEmpty() || !m_itemFiles)
        return;
    for (const QString &file : m_itemFiles(item)) {
        // Matched by path text alone, so it works even if the copy has already been deleted.
        // Taking the entry makes a repeated completion harmless to a newer file at the original's
        // path; files of other uploads find no entry.
        const QString original = m_removeAfterUpload.take(QFileInfo(file).absoluteFilePath());
        if (original.isEmpty())
            continue;
        if (QFile::remove(original))
            logLine(QStringLiteral("screenshot removed after upload: %1").arg(original));
    }
}
