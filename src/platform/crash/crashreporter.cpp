/*
 * Holds one process-wide sink under a mutex; start replaces it, stop drops it, and captureMessage
 * passes text to it or does nothing.
 */
#include "platform/crash/crashreporter.h"

#include <memory>
#include <mutex>

namespace qv {

namespace {
std::mutex g_mutex;
std::shared_ptr<CrashReporter::MessageSink> g_sink;
} // namespace

bool CrashReporter::isStarted()
{
    std::lock_guard lock(g_mutex);
    return static_cast<bool>(g_sink);
}

void CrashReporter::start(MessageSink sink)
{
    std::lock_guard lock(g_mutex);
    g_sink = std::make_shared<MessageSink>(std::move(sink));
}

void CrashReporter::stop()
{
    std::lock_guard lock(g_mutex);
    g_sink.reset();
}

void CrashReporter::captureMessage(const QString &message)
{
    // The copy keeps the sink alive through a concurrent stop, and calling it unlocked lets it use
    // this class without deadlock.
    std::shared_ptr<MessageSink> sink;
    {
        std::lock_guard lock(g_mutex);
        sink = g_sink;
    }
    if (sink && *sink)
        (*sink)(message);
}

} // namespace qv
