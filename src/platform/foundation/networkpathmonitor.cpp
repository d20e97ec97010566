#include "platform/foundation/networkpathmonitor.h"

#include "platform/foundation/networkpathmonitor_p.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <atomic>

namespace qv {

namespace {

const QString kNetworkManager = QStringLiteral("org.freedesktop.NetworkManager");
const QString kNetworkManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");

// NetworkManager's overall state (NMState). Only a path known to be gone counts as unsatisfied;
// an unknown, connecting, local-only or site-only path is left alone rather than tearing working
// connections down on a guess.
NetworkPathMonitor::Status statusOf(uint networkManagerState)
{
    constexpr uint disconnected = 20; // NM_STATE_DISCONNECTED
    return networkManagerState == disconnected ? NetworkPathMonitor::Status::Unsatisfied
                                               : NetworkPathMonitor::Status::Satisfied;
}

// Reads NetworkManager's state on the system bus and follows its StateChanged signal. Without
// NetworkManager (no system bus, no such service) the path is reported satisfied once: other
// network services give no such state, and a machine without one is not taken for offline. The
// signal is followed all the same, so a NetworkManager that starts later is heard.
// (QNetworkInformation, used before, loads every network-information plug-in of Qt, one of them
// bringing GIO and GObject into an otherwise idle program, to end up with the same answers.)
class SystemNetworkPathMonitor : public NetworkPathMonitor
{
public:
    void start(DispatchQueuePtr queue, Handler handler) override
    {
        auto state = std::make_shared<State>();
        state->queue = std::move(queue);
        state->handler = std::move(handler);
        {
            std::lock_guard lock(m_mutex);
            if (m_state)
                m_state->cancelled = true;
            m_state = state;
        }
        // The bus's signals are delivered on the application's thread.
        DispatchQueue::main().async([state] {
            if (state->cancelled)
                return;
            QDBusConnection bus = QDBusConnection::systemBus();
            if (!bus.isConnected()) {
                state->post(Status::Satisfied);
                return;
            }
            // Followed whether or not NetworkManager answers now: one that starts later is
            // heard from its first change on.
            state->receiver = std::make_unique<NetworkManagerStateReceiver>(
                [weak = std::weak_ptr<State>(state)](uint changed) {
                    if (const auto s = weak.lock())
                        s->post(statusOf(changed));
                });
            bus.connect(kNetworkManager, kNetworkManagerPath, kNetworkManager,
                        QStringLiteral("StateChanged"), state->receiver.get(),
                        SLOT(onStateChanged(uint)));
            QDBusMessage ask = QDBusMessage::createMethodCall(
                kNetworkManager, kNetworkManagerPath,
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            ask << kNetworkManager << QStringLiteral("State");
            auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask, 10000));
            QObject::connect(
                watcher, &QDBusPendingCallWatcher::finished, watcher, [state, watcher] {
                    watcher->deleteLater();
                    const QDBusPendingReply<QDBusVariant> reply = *watcher;
                    if (state->cancelled)
                        return;
                    bool known = false;
                    const uint now = reply.isError() ? 0 : reply.value().variant().toUInt(&known);
                    state->post(known ? statusOf(now) : Status::Satisfied);
                });
        });
    }

    void cancel() override
    {
        std::shared_ptr<State> state;
        {
            std::lock_guard lock(m_mutex);
            state.swap(m_state);
        }
        if (!state)
            return;
        state->cancelled = true;
        // The receiver belongs to the application's thread; deleting it disconnects it.
        DispatchQueue::main().async([state] { state->receiver.reset(); });
    }

    ~SystemNetworkPathMonitor() override { cancel(); }

private:
    struct State : std::enable_shared_from_this<State>
    {
        DispatchQueuePtr queue;
        Handler handler;
        std::atomic<bool> cancelled{false};
        std::unique_ptr<NetworkManagerStateReceiver> receiver; // on the application's thread

        void post(Status status)
        {
            if (cancelled)
                return;
            queue->async([self = shared_from_this(), status] {
                if (!self->cancelled)
                    self->handler(status);
            });
        }
    };

    std::mutex m_mutex;
    std::shared_ptr<State> m_state;
};

} // namespace

std::shared_ptr<NetworkPathMonitor> NetworkPathMonitor::createSystemMonitor()
{
    return std::make_shared<SystemNetworkPathMonitor>();
}

ManualNetworkPathMonitor::ManualNetworkPathMonitor(Status initial)
    : m_status(initial)
{ }

void ManualNetworkPathMonitor::start(DispatchQueuePtr queue, Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_queue = std::move(queue);
    m_handler = std::make_shared<Handler>(std::move(handler));
}

void ManualNetworkPathMonitor::cancel()
{
    std::lock_guard lock(m_mutex);
    m_handler.reset();
    m_queue.reset();
}

void ManualNetworkPathMonitor::setStatus(Status status)
{
    DispatchQueuePtr queue;
    std::shared_ptr<Handler> handler;
    {
        std::lock_guard lock(m_mutex);
        m_status = status;
        queue = m_queue;
        handler = m_handler;
    }
    if (!queue || !handler)
        return;
    queue->async([handler, status] { (*handler)(status); });
}

NetworkPathMonitor::Status ManualNetworkPathMonitor::status() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

} // namespace qv
