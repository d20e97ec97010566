// Fetching a text and downloading a file into a folder.
#include "core/datahelper.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/http/httpsession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cstdio>

namespace {

// Sends a text request or a file download through the shared HTTP session and turns the reply into
// a completion call. Both take their headers from headersFor, which adds the token only for an
// address of the service and only when one is stored. A text is decoded and handed over on the
// main queue. A file is first received in the temporary folder, then moved under a free name from
// downloadTargetPath, and its path or error is reported from a global queue.
qv::http::HttpHeaders headersFor(const QString &url)
{
    qv::http::HttpHeaders headers;
    headers.append({"User-Agent", DataHelper::userAgent().toUtf8()});
    // The token is the user's key to the service: never sent anywhere else.
    if (DataHelper::isServiceAddress(url)) {
        const QString token = DataHelper::accessToken().value_or(QString());
        if (!token.isEmpty())
            headers.append({"Authorization", "Token " + token.toUtf8()});
    }
    return headers;
}

} // namespace

void DataHelper::downloadText(const QString &url,
                              std::function<void(const std::optional<QString> &)> completion)
{
    qv::http::HttpRequest request;
    request.url = url;
    request.headers = headersFor(url);
    // headersFor judged the first address only; a redirect may lead to another origin, where the
    // token must not go.
    request.followWithoutCredentials = true;
    // An error page is no note text.
    request.acceptableStatus = std::make_pair(200, 299);
    const auto main = qv::http::queueRef(qv::DispatchQueue::main());
    qv::http::HttpSession::shared().start(
        request,
        {{main,
          [completion](const qv::http::HttpReply &reply) {
              // Stays none for an error and for an empty body alike, so the caller cannot tell the
              // two apart.
              std::optional<QString> text;
              if (reply.error) {
                  std::printf("Download Error: %s\n",
                              qPrintable(reply.error->localizedDescription()));
                  std::fflush(stdout);
              } else if (reply.data && !reply.data->isEmpty()) {
                  text = QString::fromUtf8(*reply.data);
              }
              if (completion)
                  completion(text);
          }}},
        {},
        [](qint64 done, qint64 total) {
            // A total that is unknown or zero prints 0 instead of dividing by it; 512 of 2048
            // bytes print 0.25.
            std::printf("Download Progress: %g\n", total > 0 ? double(done) / double(total) : 0.0);
            std::fflush(stdout);
        },
        main);
}

void DataHelper::downloadData(const QUrl &source, const QString &folder,
                              std::function<void(const DownloadResult &)> completion)
{
    const auto finish = [completion](const DownloadResult &result) {
        if (completion)
            completion(result);
    };
    // Received into a file of its own first; the target's name is chosen once it is complete.
    const QString staging = QDir::temp().filePath(
        QStringLiteral("quorvella-download-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    qv::http::HttpRequest request;
    request.url = source.toString(QUrl::FullyEncoded);
    request.headers = headersFor(request.url);
    request.followWithoutCredentials = true;
    // The UUID in the name keeps simultaneous downloads from writing into the same file.
    request.downloadFilePath = staging;
    request.acceptableStatus = std::make_pair(200, 299);
    qv::http::HttpSession::shared().start(
        request,
        {{qv::http::queueRef(qv::DispatchQueue::global()),
          [finish, source, folder, staging](const qv::http::HttpReply &reply) {
              const QString downloaded = reply.downloadedFilePath;
              if (reply.error || downloaded.isEmpty()) {
                  // A failed reply may name no file, so the path chosen above is removed; if
                  // nothing was written there, this does nothing.
                  QFile::remove(staging);
                  finish({std::nullopt,
                          reply.error ? reply.error->localizedDescription()
                                      : QStringLiteral("DownloadError -1")});
                  return;
              }
              if (!QDir().mkpath(folder)) {
                  QFile::remove(downloaded);
                  finish({std::nullopt, QStringLiteral("Cannot create the folder ") + folder});
                  return;
              }
              // Another download may take the free name first: then the next one is taken.
              for (int attempt = 0; attempt < 100; ++attempt) {
                  const QString target = downloadTargetPath(folder, source);
                  // QFile::rename never overwrites: if "a.pdf" appeared since the check, it fails
                  // and the next pass tries "a-1.pdf". Across file systems it falls back to
                  // copying.
                  if (QFile::rename(downloaded, target)) {
                      finish({target, std::nullopt});
                      return;
                  }
                  // The name is still free, so it was not the obstacle and another one would not
                  // help.
                  if (!QFileInfo::exists(target))
                      break;
              }
              // Reached after such a failure or 100 lost names; the received file would otherwise
              // stay in the temporary folder.
              QFile::remove(downloaded);
              finish({std::nullopt, QStringLiteral("Cannot save the download in ") + folder});
          }}});
}
