#pragma once

// The shared state of a started request, between its task handle and the session running it.

#include "platform/http/httpsession.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>

#include <atomic>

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

} // namespace qv::http
