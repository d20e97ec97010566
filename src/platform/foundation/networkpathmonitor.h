#pragma once

// The network path: whether the machine has a usable route, with updates when that changes.
// The system monitor follows NetworkManager's state on the system bus; where NetworkManager does
// not answer it reports a satisfied path once and stays quiet until one starts and changes its
// state. A manual monitor lets tests and embedders feed updates themselves.

#include "platform/dispatch/dispatchqueue.h"

#include <functional>
#include <memory>
#include <mutex>

namespace qv {

class NetworkPathMonitor
{
public:
    enum class Status { Satisfied, Unsatisfied, RequiresConnection };
    using Handler = std::function<void(Status)>;

    virtual ~NetworkPathMonitor() = default;

    // Starts delivering updates as tasks on the queue. The first update reports the path as it
    // is now (when it is known).
    virtual void start(DispatchQueuePtr queue, Handler handler) = 0;
    // No update is delivered once cancel() returns.
    virtual void cancel() = 0;

    // The machine's monitor (NetworkManager).
    static std::shared_ptr<NetworkPathMonitor> createSystemMonitor();
};

// A monitor whose path is set by hand.
class ManualNetworkPathMonitor : public NetworkPathMonitor
{
public:
    explicit ManualNetworkPathMonitor(Status initial = Status::Satisfied);

    void start(DispatchQueuePtr queue, Handler handler) override;
    void cancel() override;

    // Delivers an update to the started handler (also when the status does not change).
    void setStatus(Status status);
    Status status() const;

private:
    mutable std::mutex m_mutex;
    Status m_status;
    DispatchQueuePtr m_queue;
    std::shared_ptr<Handler> m_handler;
};

} // namespace qv
