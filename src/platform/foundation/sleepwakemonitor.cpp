/*
 * Turns logind's PrepareForSleep signal into sleep and wake notifications. startSystemMonitor
 * queues the subscription on the main queue, where a LogindSleepReceiver is connected to the
 * system bus; each signal then passes through onPrepareForSleep to prepareForSleep, which posts on
 * the default notification centre.
 */
#include "platform/foundation/sleepwakemonitor.h"

#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/notificationcenter.h"
#include "platform/foundation/sleepwakemonitor_p.h"

#include <QDBusConnection>

#include <atomic>

namespace qv {

namespace {

std::atomic<bool> g_started{false};
std::atomic<bool> g_active{false};

} // namespace

void SleepWakeMonitor::startSystemMonitor()
{
    // The exchange lets a single caller through when threads race. The flag stays set even if
    // connecting fails, so g_active alone tells the outcome.
    if (g_started.exchange(true))
        return;
    DispatchQueue::main().async([] {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected())
            return;
        auto *receiver = new LogindSleepReceiver; // lives as long as the process
        const bool ok = bus.connect(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
            receiver, SLOT(onPrepareForSleep(bool)));
        g_active = ok;
        if (!ok)
            delete receiver;
    });
}

bool SleepWakeMonitor::isSystemMonitorActive()
{
    return g_active;
}

void SleepWakeMonitor::prepareForSleep(bool start)
{
    NotificationCenter::defaultCenter().post(start ? kWillSleepNotification : kDidWakeNotification);
}

void LogindSleepReceiver::onPrepareForSleep(bool start)
{
    SleepWakeMonitor::prepareForSleep(start);
}

} // namespace qv
