#pragma once

// The five tour clips, fetched one at a time from the assets host into the assets folder, so
// that the tour usually plays them from disk. Only a complete, successful answer is stored: an
// error page never becomes a clip, and the assets host never receives the access token.

#include "platform/dispatch/operationqueue.h"
#include "platform/http/httpsession.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class TourVideoManager
{
public:
    static TourVideoManager &shared();
    TourVideoManager();
    ~TourVideoManager();

    // The assets host's origin: QUORVELLA_ASSETS_ORIGIN, else the setting "assetsorigin", else
    // the build's default. A trailing "/" is dropped.
    static QString assetsOrigin();
    // assetsOrigin() + "/mac/"
    QString baseURL() const;
    static const QStringList &videoNames();

    // Queues a download for every clip neither on disk nor already queued; returns at once.
    void startDownloads();
    // The clip's file in the assets folder when it exists.
    static std::optional<QUrl> localVideoURL(const std::optional<QString> &name);

    // Clips queued or downloading now.
    QStringList queuedNames() const;
    // Told (on the main queue) the stored path of each clip, or none when it was not stored.
    std::function<void(const QString &name, const std::optional<QString> &path)> downloaded;

    // The request of one clip: no Authorization header, any 2xx answer only.
    static qv::http::HttpRequest downloadRequest(const QString &url, const QString &target);

private:
    void download(const QString &name, const std::function<void()> &finished);

    mutable std::mutex m_mutex;
    std::map<QString, bool> m_downloadTasks; // names queued or running
    std::shared_ptr<qv::OperationQueue> m_downloadQueue;
};
