#pragma once

// The stand-in's library service, installed on a running stand-in web service: the dashboards'
// lists by role ("all", "shared", "team_uploads", "favorites"), item files at
// "/standin/files/<code>" (the item's "download_url"), previews at "/standin/thumbs/<code>", the
// download-readiness check answering "ready" or "queued" with a claim, and the real-time push of
// "items_updated" through an attached real-time stand-in.

#include <QByteArray>
#include <QJsonObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QVariantList>

#include <memory>
#include <mutex>

namespace qvstandin {

class StandinServer;
class RealtimeStandin;

class LibraryStandin
{
public:
    explicit LibraryStandin(StandinServer &server);
    ~LibraryStandin();

    struct ItemSpec
    {
        QString name = QStringLiteral("Item");
        QString ext = QStringLiteral("png"); // empty: no extension
        QString parent = QStringLiteral("root");
        QString type = QStringLiteral("file"); // or "folder"
        QByteArray bytes = QByteArrayLiteral("file bytes");
        double modified = 0; // seconds since 1970; 0: now
        bool favorite = false;
        bool shared = false;
        QSize thumbSize; // a preview of this size when valid
        bool embed = true;
        QJsonObject extra; // merged last
    };
    // Stores an item with a file and (optionally) a preview; returns the record.
    QJsonObject addItem(const ItemSpec &spec);
    // Makes `count` items named "<prefix> <n>", newest first.
    QList<QJsonObject> addItems(int count, const QString &prefix = QStringLiteral("Shot"));

    // The readiness check answers "queued" with the claim "claim-<code>" for these codes.
    void setQueued(const QString &code, bool queued);
    static QString claimFor(const QString &code) { return QStringLiteral("claim-") + code; }

    // The real-time socket on the web stand-in's own port.
    RealtimeStandin &realtime();
    void pushItemsUpdated(const QVariantList &changes);

private:
    StandinServer &m_server;
    std::unique_ptr<RealtimeStandin> m_realtime;
    std::shared_ptr<std::mutex> m_mutex;
    std::shared_ptr<QSet<QString>> m_queued;
    std::shared_ptr<QHash<QString, QByteArray>> m_files;
    std::shared_ptr<QHash<QString, QByteArray>> m_thumbs;
    int m_counter = 0;
};

} // namespace qvstandin
