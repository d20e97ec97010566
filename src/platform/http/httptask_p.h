#pragma once

// The shared state of a started request, between its task handle and the session running it.

#include "platform/dispatch/dispatchqueue.h"
#include "platform/http/httpsession.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

namespace qv::http {

struct HttpTask::State
{
    // Lives on the QtNetwork session's thread for the whole process; none for a request that
    // watches `cancelled` itself.
    QObject *context = nullptr;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    QPointer<QNetworkReply> reply; // session thread only
};

// Runs `fn` on `queue`, or at once on this thread when there is none.
inline void runOn(const std::shared_ptr<DispatchQueue> &queue, std::function<void()> fn)
{
    if (queue)
        queue->async(std::move(fn));
    else
        fn();
}

} // namespace qv::http
