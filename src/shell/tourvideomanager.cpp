/*
 * Fetches the tour clips that are not yet on disk, one after another, and looks up those that are.
 * startDownloads() enters each clip it needs in m_downloadTasks and queues an operation on a queue
 * of width 1. The operation downloads to a temporary file, moves it into place, reports the result
 * and finishes, after which its completion block takes the name out of the map again. The map is
 * shared between threads and guarded by m_mutex.
 */
#include "shell/tourvideomanager.h"

#include "core/datahelper.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "platform/http/httpsession.h"
#include "web/apiclient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#define QV_DEFAULT_ASSETS_ORIGIN "https://assets.quorvella.invalid"

namespace {

// One clip's download; it counts as running until its answer has been handled, so with one
// operation at a time the next clip starts only when this one is done.
class DownloadVideoOperation : public qv::Operation
{
public:
    DownloadVideoOperation(QString videoName, QString baseURL,
                           std::function<void(const std::optional<QString> &)> downloaded)
        : m_videoName(std::move(videoName))
        , m_baseURL(std::move(baseURL))
        , m_downloaded(std::move(downloaded))
    { }

    // main() returns as soon as the transfer is started, so only finish() ends the operation. Each
    // early exit must call it too, or the queue of width 1 would never reach the next clip.
    bool isAsynchronous() const override { return true; }

    void main() override
    {
        if (isCancelled()) {
            finish();
            return;
        }
        const QString source = m_baseURL + m_videoName;
        const QUrl url(source, QUrl::StrictMode);
        // An origin without a scheme or host, such as a bare host name, ends the operation here
        // without calling the callback.
        if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
            finish();
            return;
        }
        // The temporary file sits in the same folder, so the final rename needs no copy between
        // file systems, and its differing name keeps startDownloads() from taking a partial file
        // for a finished clip.
        const QString destination
            = DataHelper::getAssetsDirectory() + QLatin1Char('/') + m_videoName;
        // Downloaded beside the destination under a name of its own, moved into place only when
        // complete.
        const QString temporary = DataHelper::getAssetsDirectory() + QStringLiteral("/.")
            + m_videoName + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::WithoutBraces)
            + QStringLiteral(".part");
        auto self = std::static_pointer_cast<DownloadVideoOperation>(shared_from_this());
        // Held weakly so that the pending request does not itself keep the operation alive.
        const std::weak_ptr<DownloadVideoOperation> weak = self;
        qv::http::HttpSession::shared().start(
            TourVideoManager::downloadRequest(source, temporary),
            {{qv::http::queueRef(qv::DispatchQueue::main()),
              [weak, destination, temporary](const qv::http::HttpReply &reply) {
                  const auto op = weak.lock();
                  std::optional<QString> stored;
                  const QFileInfo file(temporary);
                  // An empty file counts as a failure even when the transfer reported no error.
                  const bool complete = !reply.error && file.exists() && file.size() > 0;
                  if (complete) {
                      bool ok = true;
                      // QFile::rename() does not overwrite, so an older file has to go first. If
                      // it cannot be removed, stored stays empty.
                      if (QFile::exists(destination))
                          ok = QFile::remove(destination);
                      if (ok && QFile::rename(temporary, destination))
                          stored = destination;
                  }
                  // After a successful rename there is nothing left under this name; otherwise
                  // this discards the leftover. It comes before the check on op so that it happens
                  // even when the operation is gone.
                  QFile::remove(temporary);
                  if (!op)
                      return;
                  // A failed transfer makes no call. An empty path is reported when the download
                  // was complete but could not be moved into place.
                  if (complete && op->m_downloaded)
                      op->m_downloaded(stored);
                  // Comes after the callback, so the next clip does not start until the callback
                  // has returned.
                  op->finish();
              }}});
    }

private:
    QString m_videoName;
    QString m_baseURL;
    std::function<void(const std::optional<QString> &)> m_downloaded;
};

} // namespace

TourVideoManager &TourVideoManager::shared()
{
    // Never deleted, so this instance outlives the operations whose callbacks hold a plain pointer
    // to it.
    static auto *manager = new TourVideoManager();
    return *manager;
}

TourVideoManager::TourVideoManager()
    : m_downloadQueue(qv::OperationQueue::create(QStringLiteral("TourVideoManager"), 1))
{ }

TourVideoManager::~TourVideoManager()
{
    m_downloadQueue->cancelAllOperations();
}

QString TourVideoManager::assetsOrigin()
{
    // A value of spaces alone is trimmed to nothing and falls through to the next source.
    QString origin = qEnvironmentVariable("QUORVELLA_ASSETS_ORIGIN").trimmed();
    if (origin.isEmpty())
        origin
            = qv::UserDefaults::standard().stringForKey(QStringLiteral("assetsorigin")).trimmed();
    if (origin.isEmpty())
        origin = QStringLiteral(QV_DEFAULT_ASSETS_ORIGIN);
    // Strips repeated slashes too: an origin ending in "//" loses both, so baseURL() has exactly
    // one before "mac".
    while (origin.endsWith(QLatin1Char('/')))
        origin.chop(1);
    return origin;
}

QString TourVideoManager::baseURL() const
{
    // The closing slash is needed because the operation appends the clip's name directly.
    return assetsOrigin() + QStringLiteral("/mac/");
}

const QStringList &TourVideoManager::videoNames()
{
    // Each name is both the remote file and the local one, so renaming an entry makes an already
    // stored clip count as absent. The list order is also the order of download.
    static const QStringList names{
        QStringLiteral("1-launch-quorvella.mp4"), QStringLiteral("2-screen-recording.mp4"),
        QStringLiteral("3-screenshot-and-annotation.mp4"), QStringLiteral("4-drag-and-drop.mp4"),
        QStringLiteral("5-get-started.mp4")};
    return names;
}

qv::http::HttpRequest TourVideoManager::downloadRequest(const QString &url, const QString &target)
{
    qv::http::HttpRequest request;
    request.url = url;
    request.method = "GET";
    // The assets host is not the web service: it gets the user agent and nothing else.
    request.headers = APIClient::makeHeaders(std::nullopt);
    request.downloadFilePath = target;
    // The reply handler looks at reply.error and not at the status, so it relies on this range to
    // have an answer such as 404 reported as an error.
    request.acceptableStatus = std::make_pair(200, 299);
    return request;
}

std::optional<QUrl> TourVideoManager::localVideoURL(const std::optional<QString> &name)
{
    // Only a plain file name passes: "a/b.mp4" and ".." give no URL, so the lookup stays inside
    // the assets folder.
    if (!name || name->isEmpty() || name->contains(QLatin1Char('/')) || *name == QLatin1String("..")
        || *name == QLatin1String("."))
        return std::nullopt;
    const QString path = DataHelper::getAssetsDirectory() + QLatin1Char('/') + *name;
    if (!QFileInfo::exists(path))
        return std::nullopt;
    return QUrl::fromLocalFile(path);
}

QStringList TourVideoManager::queuedNames() const
{
    const std::lock_guard lock(m_mutex);
    QStringList names;
    for (const auto &entry : m_downloadTasks)
        names << entry.first;
    return names;
}

void TourVideoManager::startDownloads()
{
    for (const QString &name : videoNames()) {
        if (QFileInfo::exists(DataHelper::getAssetsDirectory() + QLatin1Char('/') + name))
            continue;
        {
            // The lock covers only the test and the entry. It is released before addOperation(),
            // since the completion block takes the same non-recursive mutex.
            const std::lock_guard lock(m_mutex);
            if (m_downloadTasks.count(name))
                continue;
            m_downloadTasks[name] = true; // entered before the operation can complete
        }
        auto operation = std::make_shared<DownloadVideoOperation>(
            name, baseURL(), [this, name](const std::optional<QString> &path) {
                if (downloaded)
                    downloaded(name, path);
            });
        // Erasing the name when the operation ends lets a later startDownloads() try a failed clip
        // again.
        operation->setCompletionBlock([this, name] {
            const std::lock_guard lock(m_mutex);
            m_downloadTasks.erase(name);
        });
        m_downloadQueue->addOperation(operation);
    }
}
