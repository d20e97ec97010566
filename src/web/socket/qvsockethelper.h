#pragma once

// QVSocketHelper: the program's one real-time connection to the web service. It connects while
// somebody wants it, authenticates by the access token sent in the upgrade request, repairs
// itself after drops, sleep, network loss and authentication trouble with a jittered back-off,
// hands the server's item, user, preview and notification events to callbacks, joins rooms and
// sends the program's own events with acknowledgements, holding them while not authenticated.
//
// All state lives on the serial queue "com.quorvella.socketioQueue"; every public operation only
// enqueues work there, and the callbacks are called there.

#include "platform/dispatch/dispatchqueue.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace qv {
class NetworkPathMonitor;
}

class QVSocketHelper
{
public:
    struct Options
    {
        // Origin of the real-time server ("https://realtime.host", "http://127.0.0.1:port").
        // Empty: the site origin with "realtime." in front of its host.
        QString socketURL;
        // Source of network path updates; none: the system monitor.
        std::shared_ptr<qv::NetworkPathMonitor> pathMonitor;
        // Picks the reconnect delay for a ceiling; none: uniform from 0 to the ceiling.
        std::function<double(double ceiling)> randomDelay;
        // Starts the system's sleep and wake source (logind). The helper always observes the
        // sleep and wake notifications, whoever posts them.
        bool watchSystemSleep = true;
    };

    using AuthenticatedCallback = std::function<void(bool)>;
    using ItemsCallback = std::function<void(const QVariantList &)>;
    using DictionaryCallback = std::function<void(const QVariantMap &)>;

    // The one instance of the program.
    static QVSocketHelper &shared();

    QVSocketHelper();
    explicit QVSocketHelper(Options options);
    ~QVSocketHelper();
    QVSocketHelper(const QVSocketHelper &) = delete;
    QVSocketHelper &operator=(const QVSocketHelper &) = delete;

    void connect();
    void disconnect();
    void close();
    void reconnect();

    // Sends an event with its data as one JSON array, now when authenticated, else after the
    // next authentication (held at most 60 s, at most 100 events).
    void sendSocketEvent(const QString &name, const QVariantList &data);
    void joinFolderWithCode(const QString &code);
    void joinFolderWithName(const QString &name);

    // Callbacks, called on the socket queue.
    void setAuthenticated(AuthenticatedCallback callback);
    void setItemsUpdated(ItemsCallback callback);
    void setUserUpdate(DictionaryCallback callback);
    void setReceivedNotification(DictionaryCallback callback);
    void setPreviewUpdate(DictionaryCallback callback);
    AuthenticatedCallback authenticated() const;
    ItemsCallback itemsUpdated() const;
    DictionaryCallback userUpdate() const;
    DictionaryCallback receivedNotification() const;
    DictionaryCallback previewUpdate() const;

    // A picture of the state, taken on the socket queue (diagnostics and tests).
    struct State
    {
        bool wantsConnection = false;
        bool offlineRequested = false;
        bool isSleeping = false;
        bool networkAvailable = true;
        bool isAuthenticated = false;
        int retryAttempt = 0;
        int authFailuresWithoutReason = 0;
        int consecutiveAuthUnavailable = 0;
        bool wideBackoff = false;
        bool hasRejectedCredential = false;
        bool hasConnection = false;
        bool socketConnected = false;
        int connectionId = 0;
        int lastConnectionId = 0;
        bool reconnectScheduled = false;
        bool stableResetScheduled = false;
        bool authenticationWaitScheduled = false;
        bool networkLossPending = false;
        double lastReconnectCeiling = 0; // seconds, of the last scheduled reconnect
        double lastReconnectDelay = 0;
        int pendingEvents = 0;
    };
    State state() const;
    qv::DispatchQueue &socketQueue() const;

    // ---- Building blocks ------------------------------------------------------------------
    // The site origin with every "https://" turned into "https://realtime.".
    static QString realtimeURL(const QString &siteOrigin);
    // Eight lower-case characters, made once per process.
    static QString realtimeTag();
    // "user-agent", "authorization" (the bare token, when not empty), "x-workspace" (when
    // present and not empty).
    static QList<QPair<QByteArray, QByteArray>>
    makeHeaders(const std::optional<QString> &token, const std::optional<QString> &workspace);
    static QString credentialKey(const std::optional<QString> &token,
                                 const std::optional<QString> &workspace);
    // The items of an "items_updated" event without the upload noise; none when nothing is
    // left.
    static std::optional<QVariantList> filterUpdatedItems(const QVariant &value);
    // The full-jitter ceiling for a back-off step.
    static double backoffCeiling(int retryAttempt, bool wideBackoff,
                                 int consecutiveAuthUnavailable);

    static constexpr double kConnectTimeout = 20;
    static constexpr double kAuthenticationWait = 25;
    static constexpr double kStableAfter = 45;
    static constexpr double kNetworkLossConfirmation = 2;
    static constexpr double kWakeGuard = 30;
    static constexpr double kJoinAckTimeout = 10;
    static constexpr double kEventAckTimeout = 15;
    static constexpr double kPendingMaxAge = 60;
    static constexpr int kPendingMaxCount = 100;
    static constexpr int kMaxRetryAttempt = 10;
    static constexpr int kGiveUpAfterUnexplainedFailures = 4;
    static constexpr int kWideCapAfterUnavailable = 5;

    struct Private;

private:
    std::shared_ptr<Private> d;
};
