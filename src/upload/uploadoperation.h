#pragma once

// The shape every network step of an upload shares: an asynchronous operation on one of a
// manager's operation queues that runs its body off the caller's thread, awaits one request and
// reports one result record to its owner.
//
// - start on a cancelled operation finishes at once; nothing is sent and nobody is told;
// - an operation that was not cancelled reports exactly once, on its delivery queue (the main
//   queue unless told otherwise), and then finishes;
// - cancel stops the running request and, while executing, finishes at once; whatever the
//   request brings afterwards is dropped without a report.

#include "platform/dispatch/operationqueue.h"

#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace qv {
class DispatchQueue;
}

// A result record: "file" or "filepart", "didfail" always, and as the operation has them
// "item", "upload_id", "error", "stopImmediately", "reschedfile", "foldercode".
using UploadResult = QVariantMap;

class UploadOperation : public qv::Operation
{
public:
    UploadOperation();
    ~UploadOperation() override;

    bool isAsynchronous() const override { return true; }
    void start() override;
    void cancel() override;

    // Where results are delivered; the main queue by default.
    void setDeliveryQueue(std::shared_ptr<qv::DispatchQueue> queue);

protected:
    // The operation's body: runs on a worker thread once the operation executes. It starts the
    // network step and eventually calls deliver() (or finishes itself on cancel).
    virtual void run() = 0;

    // The request under way; cancel() calls it.
    void setNetworkCancel(std::function<void()> cancel);

    // Hands the outcome to the delivery queue: unless the operation was cancelled (then it just
    // finishes), the handler runs once there and the operation finishes after it. A second
    // delivery does nothing.
    void deliver(std::function<void()> handler);

    // Finishes without a report (cancelled paths).
    void finishSilently() { finish(); }

    bool hasReported() const { return m_reported.load(); }

    // Runs a handler on the delivery queue without counting as the report (status updates).
    void post(std::function<void()> handler);

private:
    std::shared_ptr<qv::DispatchQueue> m_deliveryQueue;
    std::mutex m_cancelMutex;
    std::function<void()> m_networkCancel;
    std::atomic<bool> m_reported{false};
};

// Whether a result says the step failed.
inline bool resultDidFail(const UploadResult &result)
{
    return result.value(QStringLiteral("didfail")).toBool();
}
