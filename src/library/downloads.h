#pragma once

// Background file downloads of the library, and the claims of downloads the web service is still
// preparing.
//
// A DownloadOperation fetches one address into one local file. It fails when the destination
// exists already, on any transfer error and on any answer outside 2xx; a failure leaves no file
// behind. Every completion withdraws the bottom bar's "Downloading file…" message once and
// then calls `downloaded` on the main queue.

#include "platform/dispatch/operationqueue.h"
#include "platform/http/httpsession.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

class DownloadOperation : public qv::Operation
{
public:
    DownloadOperation(QString downloadURL, QString destination,
                      std::function<void(bool)> downloaded = {});

    bool isAsynchronous() const override { return true; }
    void start() override;
    void cancel() override;

    const QString &downloadURL() const { return m_downloadURL; }
    const QString &destination() const { return m_destination; }
    void setDownloaded(std::function<void(bool)> downloaded);

private:
    void complete(bool success);

    QString m_downloadURL;
    QString m_destination;
    std::mutex m_mutex;
    qv::http::HttpTaskPtr m_request;
    std::function<void(bool)> m_downloaded;
    bool m_completed = false;
};

// Item code to download claim, kept under the user default "pendingDownloadClaims". All
// operations are serialised by one lock.
class DownloadClaimStore
{
public:
    static DownloadClaimStore &shared();
    explicit DownloadClaimStore(QString storageKey = QStringLiteral("pendingDownloadClaims"));

    // Records the claim of an item (replacing an earlier one of that item) and saves.
    void addClaim(const QString &claim, const QString &itemCode);
    // The item code whose claim equals the given one, removed and saved; none when unknown.
    std::optional<QString> takeItemCode(const QString &claim);
    // When one of the lists holds the item, takes the claim and returns the first such list's
    // index; none when no list holds it (the claim stays) or the claim is unknown.
    std::optional<int> resolveClaim(const QString &claim, const QList<bool> &listsHoldItem);
    // The code a claim was recorded for, without taking it.
    std::optional<QString> itemCode(const QString &claim) const;
    QHash<QString, QString> pendingDownloads() const;

private:
    void save();

    QString m_storageKey;
    mutable std::mutex m_mutex;
    QHash<QString, QString> m_pending;
};
