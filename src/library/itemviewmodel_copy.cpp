// Links, files and embed data of an item to the clipboard; the item's download into Downloads.
#include "core/datahelper.h"
#include "core/log.h"
#include "library/downloads.h"
#include "library/itemviewmodel.h"
#include "library/libraryservices.h"
#include "library/syncmanager.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/atomicfile.h"
#include "platform/http/httpsession.h"
#include "web/apiclient.h"
#include "web/endpoints.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QStandardPaths>
#include <QUrl>

#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace {

// Guards g_downloadsFolder, since the folder may be set on one thread while another asks for it.
std::mutex g_downloadsMutex;
QString g_downloadsFolder;

QString safeExt(const std::optional<QString> &ext)
{
    // A missing and an empty extension both give an empty string, so callers need no case of their
    // own. Any other value passes through safeComponent because it becomes part of a file name.
    return ext && !ext->isEmpty() ? Library::safeComponent(*ext) : QString();
}

} // namespace

void ItemViewModel::copyLink(bool direct)
{
    // Both links are taken as they stand in the record, not built from the code. The test comes
    // before the clipboard is touched, so an item without the wanted link leaves the old contents
    // in place.
    const auto link = direct ? m_model.directURL : m_model.copyLink;
    if (!link)
        return;
    QGuiApplication::clipboard()->clear();
    QGuiApplication::clipboard()->setText(*link);
    Library::sendNotice({{QStringLiteral("title"),
                          QString(QStringLiteral("'") + Library::shortName(m_nameWithExt, 30)
                                  + QStringLiteral("' copied"))},
                         {QStringLiteral("message"),
                          QStringLiteral("Link copied to clipboard (use Ctrl+V to paste)")},
                         {QStringLiteral("link"), *link},
                         {QStringLiteral("sourceWindow"), QStringLiteral("mainList")},
                         {QStringLiteral("hideSource"), true}});
}

void ItemViewModel::copyFile()
{
    if (!m_name || !m_code)
        return;
    // A copy the sync manager already has saves the transfer. The lookup takes the raw name, while
    // the temporary path below needs the name made fit for a file system.
    if (const auto cached = QVSyncManager::shared().cachePath(*m_name, *m_code, m_fileExtension)) {
        copyFileAt(*cached);
        return;
    }
    const QString temp = DataHelper::getTempCachePath(Library::safeComponent(*m_name),
                                                      safeExt(m_fileExtension), true, true);
    // The transfer may outlast the row, so the completion holds it weakly. If the row is gone or
    // no path arrives, copyFileAt is not reached and the clipboard keeps what it had.
    std::weak_ptr<ItemViewModel> weak = weak_from_this();
    download(temp, [weak](std::optional<QString> path) {
        auto self = weak.lock();
        if (self && path)
            self->copyFileAt(*path); // the temporary copy is kept: the clipboard refers to it
    });
}

void ItemViewModel::copyFileAt(const QString &path)
{
    QGuiApplication::clipboard()->clear();
    // An unset file kind differs from both values, so it also ends here.
    if (m_fileType != FileType::image && m_fileType != FileType::video)
        return;
    const QUrl url = QUrl::fromLocalFile(path);
    if (!url.isValid())
        return;
    auto *data = new QMimeData();
    data->setUrls({url});
    data->setData(QStringLiteral("x-special/gnome-copied-files"),
                  QByteArray("copy\n") + url.toEncoded());
    // The clipboard takes ownership of the data here, so it must not be deleted or used
    // afterwards.
    QGuiApplication::clipboard()->setMimeData(data);
    Library::sendNotice({{QStringLiteral("title"),
                          QString(QStringLiteral("'") + Library::shortName(m_nameWithExt, 24)
                                  + QStringLiteral("' copied"))},
                         {QStringLiteral("message"), QStringLiteral("Copied to clipboard")}});
}

void ItemViewModel::embed(const QString &entry)
{
    // The entry is compared with the literal English text, so whoever calls perform with an embed
    // option must pass exactly these strings.
    if (entry == QLatin1String("Copy Thumbnail")) {
        if (!m_code)
            return;
        QMimeData *card = linkPasteboardItem();
        if (!card)
            return;
        // Ownership of the card passes from this method to the clipboard, which is why there is no
        // delete.
        QGuiApplication::clipboard()->setMimeData(card);
        Library::sendNotice({{QStringLiteral("title"), QStringLiteral("Embed Thumbnail")},
                             {QStringLiteral("message"), QStringLiteral("Copied to clipboard")}});
    } else if (entry == QLatin1String("Copy HTML Code")) {
        QGuiApplication::clipboard()->clear();
        QGuiApplication::clipboard()->setText(
            m_model.embed && m_model.embed->code ? *m_model.embed->code : QString());
        Library::sendNotice({{QStringLiteral("title"), QStringLiteral("Embed Code")},
                             {QStringLiteral("message"), QStringLiteral("Copied to clipboard")}});
    } else if (entry == QLatin1String("Advanced Options")) {
        if (const auto path = m_model.sharePath())
            openPage(siteOrigin() + *path + QStringLiteral("?embed=1"));
    } else {
        std::fprintf(stdout, "what\n");
    }
}

void ItemViewModel::setDownloadsFolderForTesting(const QString &folder)
{
    std::lock_guard lock(g_downloadsMutex);
    g_downloadsFolder = folder;
}

QString ItemViewModel::downloadsFolder()
{
    {
        // The lock covers the test and the copy into the return value. It is released before the
        // desktop's folder is looked up, which needs no shared state.
        std::lock_guard lock(g_downloadsMutex);
        if (!g_downloadsFolder.isEmpty())
            return g_downloadsFolder;
    }
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Qt returns an empty string when it cannot determine the location; the folder under the home
    // directory then stands in.
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/Downloads");
    return folder;
}

void ItemViewModel::startDownload(bool skipReadyCheck)
{
    const auto url = m_model.downloadURL;
    if (!url || !m_name)
        return;
    // Name, extension and full name are copied now because the answer may come much later. A
    // rename in between does not change what this download is called.
    std::optional<QString> ext = m_fileExtension;
    const QString name = *m_name;
    const QString nameWithExt = m_nameWithExt;
    // The check wants only the last part of the address: "files/x/abc" gives "abc".
    const QString checkCode = url->section(QLatin1Char('/'), -1);
    bool playlist = false;
    // A playlist is saved as the MP4 made from it, so "clip.m3u8" becomes "clip" with "mp4". Only
    // ext changes; nameWithExt keeps the old ending and is used just for the notices. The
    // comparison is case-sensitive.
    if (ext && (*ext == QLatin1String("m3u8") || *ext == QLatin1String("mpd"))) {
        ext = QStringLiteral("mp4");
        playlist = true;
    }
    if (!playlist || skipReadyCheck) {
        startFileDownload(*url, name, ext, nameWithExt);
        return;
    }
    const QString code = m_code.value_or(QString());
    std::weak_ptr<ItemViewModel> weak = weak_from_this();
    APIClient::checkDownloadStreamingUpload(
        checkCode,
        [weak, url = *url, name, ext, nameWithExt,
         code](std::optional<StreamingDownloadResponse> reply, std::optional<WebError> error) {
            if (error || !reply) {
                if (error)
                    std::fprintf(stdout, "%d\n", error->code());
                Library::postBottombar(QStringLiteral("Preparing download\u2026"), false);
                return;
            }
            // Starting the transfer is a row method, so it goes through the main queue and is
            // dropped if the row has gone by then.
            if (reply->isReady()) {
                qv::DispatchQueue::main().async([weak, url, name, ext, nameWithExt] {
                    if (auto self = weak.lock())
                        self->startFileDownload(url, name, ext, nameWithExt);
                });
                return;
            }
            // Relies on a reply that is not ready holding the queued alternative; std::get throws
            // for any other.
            const auto &queued = std::get<DownloadQueuedResponse>(reply->value);
            // Uses the captured code and not the row, so the claim is recorded even when the row
            // no longer exists.
            DownloadClaimStore::shared().addClaim(queued.downloadClaim, code);
            Library::sendNotice(
                {{QStringLiteral("title"), QStringLiteral("Preparing Download\u2026")},
                 {QStringLiteral("message"), nameWithExt}});
            // This text stays posted after the method is done. startFileDownload later posts the
            // same text with false, so the wording must match in both places.
            Library::postBottombar(QStringLiteral("Preparing download\u2026"), true);
            Logger::log(QStringLiteral("preparing downloading file"), LogType::General);
        });
}

void ItemViewModel::startFileDownload(const QString &downloadURL, const QString &name,
                                      const std::optional<QString> &ext, const QString &nameWithExt)
{
    Library::sendNotice({{QStringLiteral("title"), QStringLiteral("Downloading\u2026")},
                         {QStringLiteral("message"), nameWithExt}});
    Logger::log(QStringLiteral("Starting downloading file"), LogType::General);
    Library::postBottombar(QStringLiteral("Preparing download\u2026"), false);
    Library::postBottombar(QStringLiteral("Downloading file\u2026"), true);
    // The body goes to a private temporary file first; its name in Downloads is chosen once it
    // has arrived, so a failed transfer leaves nothing in Downloads.
    const QString staging = DataHelper::getTempCachePath(
        QStringLiteral("download-") + QString::number(QDateTime::currentMSecsSinceEpoch()),
        QString(), true, true);
    qv::http::HttpRequest request;
    request.url = downloadURL;
    request.headers = Library::headersForURL(downloadURL);
    request.followWithoutCredentials = true;
    request.downloadFilePath = staging;
    // Limits success to 2xx, so that the body of a 404 answer is not taken for the file.
    request.acceptableStatus = std::make_pair(200, 299);
    // The handler below captures these strings and no row, and downloadsFolder is static. A
    // download therefore finishes even if its row is destroyed meanwhile.
    const QString safeName = Library::safeComponent(name);
    const QString extension = safeExt(ext);
    qv::http::HttpSession::shared().start(
        request,
        {{qv::http::queueRef(qv::DispatchQueue::main()),
          [safeName, extension, nameWithExt](const qv::http::HttpReply &reply) {
              // Comes before the error test so that the text is taken back on every outcome.
              Library::postBottombar(QStringLiteral("Downloading file\u2026"), false);
              if (reply.error || reply.downloadedFilePath.isEmpty()) {
                  std::fprintf(stdout, "Error Downloading\n");
                  return;
              }
              const QString folder = downloadsFolder();
              QDir().mkpath(folder);
              // The folder must exist before the move, and the free name is picked only now,
              // against what the folder holds at the end of the transfer.
              const QString target = DataHelper::getNewFilePath(folder, safeName, extension);
              // Neither QFile::rename nor QFile::copy overwrites an existing file. If the move
              // fails, a plain copy is tried, and the staging file is removed whether or not that
              // worked.
              if (!QFile::rename(reply.downloadedFilePath, target)) {
                  const bool copied = QFile::copy(reply.downloadedFilePath, target);
                  QFile::remove(reply.downloadedFilePath);
                  if (!copied) {
                      std::fprintf(stdout, "Error Downloading\n");
                      return;
                  }
              }
              // Downloaded is said once the file and its name outlast a power cut.
              QFile written(target);
              // A read-only handle is enough for fsync. The contents are flushed first, then the
              // folder, because the new name is an entry in the folder and not part of the file.
              // If either step fails, the file stays in Downloads but is not announced.
              if (!written.open(QIODevice::ReadOnly) || ::fsync(written.handle()) != 0
                  || !qv::syncParentFolder(target)) {
                  Logger::log(QStringLiteral("The download could not be written to the disk: ")
                                  + target,
                              LogType::Error);
                  std::fprintf(stdout, "Error Downloading\n");
                  return;
              }
              // The title shows the item's name, while "path" gives the real file, which can
              // differ: "clip.m3u8" may have been saved as "clip.mp4".
              Library::sendNotice(
                  {{QStringLiteral("title"),
                    QString(QStringLiteral("'") + Library::shortName(nameWithExt, 30)
                            + QStringLiteral("' downloaded"))},
                   {QStringLiteral("message"), QStringLiteral("File downloaded successfully")},
                   {QStringLiteral("path"), target}});
              Logger::log(QStringLiteral("File Downloaded to: ") + target, LogType::General);
          }}});
}
