#include "platform/foundation/networkpathmonitor.h"

#include <QCoreApplication>
#include <QNetworkInformation>

#include <atomic>

namespace qv {

namespace {

NetworkPathMonitor::Status statusOf(QNetworkInformation::Reachability reachability)
{
    // Only a path known to be gone counts as unsatisfied; an unknown, local-only or site-only
    // path is left alone rather than tearing working connections down on a guess.
    return reachability == QNetworkInformation::Reachability::Disconnected
        ? NetworkPathMonitor::Status::Unsatisfied
        : NetworkPathMonitor::Status::Satisfied;
}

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
        // QNetworkInformation belongs to the application's thread.
        DispatchQueue::main().async([state] {
            if (state->cancelled)
                return;
            QNetworkInformation *info = QNetworkInformation::instance();
            if (!info) {
                if (QNetworkInformation::loadBackendByFeatures(
                        QNetworkInformation::Feature::Reachability))
                    info = QNetworkInformation::instance();
            }
            if (!info) {
                state->post(Status::Satisfied);
                return;
            }
            state->connection = QObject::connect(
                info, &QNetworkInformation::reachabilityChanged, info,
                [state](QNetworkInformation::Reachability r) { state->post(statusOf(r)); });
            state->post(statusOf(info->reachability()));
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
        DispatchQueue::main().async([state] { QObject::disconnect(state->connection); });
    }

    ~SystemNetworkPathMonitor() override { cancel(); }

private:
    struct State : std::enable_shared_from_this<State>
    {
        DispatchQueuePtr queue;
        Handler handler;
        std::atomic<bool> cancelled{false};
        QMetaObject::Connection connection;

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
