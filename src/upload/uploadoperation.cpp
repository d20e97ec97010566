/*
 * Takes one upload step from start() over a global queue to run(), then through deliver() onto the
 * delivery queue, where the handler runs and finish() follows. Cancellation is checked again after
 * both hops, since it may arrive while a block waits. Set the delivery queue before starting,
 * because m_deliveryQueue is read without a lock.
 */
#include "upload/uploadoperation.h"

#include "platform/dispatch/dispatchqueue.h"

UploadOperation::UploadOperation() = default;
UploadOperation::~UploadOperation() = default;

void UploadOperation::setDeliveryQueue(std::shared_ptr<qv::DispatchQueue> queue)
{
    m_deliveryQueue = std::move(queue);
}

void UploadOperation::start()
{
    if (isFinished() || isExecuting())
        return;
    if (isCancelled()) {
        finish();
        return;
    }
    setExecuting(true);
    // A started operation keeps itself alive until it ran: one started on its own (not on a
    // queue) may be released by its starter at once.
    auto self = std::static_pointer_cast<UploadOperation>(shared_from_this());
    qv::DispatchQueue::global().async([self] {
        if (self->isCancelled()) {
            self->finish();
            return;
        }
        self->run();
    });
}

void UploadOperation::cancel()
{
    // The cancelled state is set before m_networkCancel is read, while setNetworkCancel stores the
    // function before it reads that state. Whichever way the two threads interleave, at least one
    // of them sees both and stops the request.
    qv::Operation::cancel();
    std::function<void()> networkCancel;
    {
        std::lock_guard lock(m_cancelMutex);
        networkCancel = m_networkCancel;
    }
    if (networkCancel)
        networkCancel();
    if (isExecuting())
        finish();
}

void UploadOperation::setNetworkCancel(std::function<void()> cancel)
{
    bool cancelNow = false;
    {
        std::lock_guard lock(m_cancelMutex);
        m_networkCancel = std::move(cancel);
        cancelNow = isCancelled() && m_networkCancel;
    }
    // A cancel that came while the request was being made stops it now.
    if (cancelNow)
        m_networkCancel();
}

void UploadOperation::deliver(std::function<void()> handler)
{
    if (isCancelled()) {
        finish();
        return;
    }
    auto self = std::static_pointer_cast<UploadOperation>(shared_from_this());
    qv::DispatchQueue &queue = m_deliveryQueue ? *m_deliveryQueue : qv::DispatchQueue::main();
    queue.async([self, handler = std::move(handler)] {
        if (self->isCancelled()) {
            self->finish();
            return;
        }
        // exchange lets only the first delivery through; a later one returns without calling its
        // handler or finishing again.
        if (self->m_reported.exchange(true))
            return;
        handler();
        self->finish();
    });
}

void UploadOperation::post(std::function<void()> handler)
{
    qv::DispatchQueue &queue = m_deliveryQueue ? *m_deliveryQueue : qv::DispatchQueue::main();
    queue.async(std::move(handler));
}
