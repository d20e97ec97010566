/*
 * Turns a set of held ids into a single D-Bus inhibition. acquire() and release() change the set
 * under a mutex and queue work only when it stops or starts being empty. The queued job looks at
 * the set again before it calls the bus, so quick changes settle on the latest state. The cookie,
 * the flag and the bus address are used on the serial queue alone, which is why they need no lock.
 */
#include "platform/power/displaysleepinhibitor.h"

#include "platform/dispatch/dispatchqueue.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

#include <mutex>
#include <set>

namespace qv {

namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kTestConnection = QStringLiteral("qv-display-inhibitor-test");
} // namespace

struct DisplaySleepInhibitor::Private
{
    std::shared_ptr<DispatchQueue> queue
        = DispatchQueue::serial(QStringLiteral("com.quorvella.power"));
    // Guards held and nextId. It is not kept during a D-Bus call, so a slow bus does not block
    // acquire() or release().
    mutable std::mutex mutex;
    std::set<quint32> held;
    quint32 nextId = 1;
    // Touched only on the queue.
    quint32 cookie = 0;
    bool inhibited = false;
    QString busAddress;

    QDBusConnection connection()
    {
        if (busAddress.isEmpty())
            return QDBusConnection::sessionBus();
        return QDBusConnection::connectToBus(busAddress, kTestConnection);
    }

    void inhibit(const QString &reason)
    {
        // Two jobs can both find a holder. If A is acquired, A released and B acquired before the
        // queue runs, the first job inhibits, the second sees B and does nothing, and the third
        // ends here instead of overwriting the cookie.
        if (inhibited)
            return;
        QDBusConnection bus = connection();
        if (!bus.isConnected())
            return;
        QDBusInterface iface(kService, kPath, kInterface, bus);
        if (!iface.isValid())
            return;
        iface.setTimeout(2000);
        const QString app = QCoreApplication::applicationName().isEmpty()
            ? QStringLiteral("Quorvella")
            : QCoreApplication::applicationName();
        QDBusReply<uint> reply = iface.call(QStringLiteral("Inhibit"), app, reason);
        // On an error reply the flag stays false, so the next job that finds a holder asks again.
        if (reply.isValid()) {
            cookie = reply.value();
            inhibited = true;
        }
    }

    void uninhibit()
    {
        if (!inhibited)
            return;
        // Cleared before the bus is tried: even if the call below cannot be made, a later first
        // reference asks for a new inhibition.
        inhibited = false;
        QDBusConnection bus = connection();
        if (!bus.isConnected())
            return;
        QDBusInterface iface(kService, kPath, kInterface, bus);
        if (!iface.isValid())
            return;
        iface.setTimeout(2000);
        iface.call(QStringLiteral("UnInhibit"), cookie);
        cookie = 0;
    }
};

DisplaySleepInhibitor &DisplaySleepInhibitor::shared()
{
    // Never destroyed: upload threads may still hand back their reference while the process
    // exits.
    static auto *instance = new DisplaySleepInhibitor;
    return *instance;
}

DisplaySleepInhibitor::DisplaySleepInhibitor()
    : d(std::make_unique<Private>())
{ }

DisplaySleepInhibitor::~DisplaySleepInhibitor()
{
    // Work already queued refers to the private part: let it finish first.
    d->queue->sync([] {});
}

quint32 DisplaySleepInhibitor::acquire(const QString &reason)
{
    bool first = false;
    quint32 id = 0;
    {
        std::lock_guard lock(d->mutex);
        id = d->nextId++;
        // The unsigned counter wraps from 4294967295 to 0, which is skipped because 0 is never a
        // valid id.
        if (d->nextId == 0)
            d->nextId = 1;
        // Must be read before the insert, after which the set is never empty.
        first = d->held.empty();
        d->held.insert(id);
    }
    if (first) {
        Private *p = d.get();
        d->queue->async([p, reason] {
            // Still wanted when the queue gets to it?
            bool wanted = false;
            {
                std::lock_guard lock(p->mutex);
                wanted = !p->held.empty();
            }
            if (wanted)
                p->inhibit(reason);
        });
    }
    return id;
}

void DisplaySleepInhibitor::release(quint32 id)
{
    bool last = false;
    {
        std::lock_guard lock(d->mutex);
        // An unknown id, or one given back twice, erases nothing and returns before the emptiness
        // test, so it queues no second uninhibit.
        if (d->held.erase(id) == 0)
            return;
        last = d->held.empty();
    }
    if (last) {
        Private *p = d.get();
        d->queue->async([p] {
            bool wanted = false;
            {
                std::lock_guard lock(p->mutex);
                wanted = !p->held.empty();
            }
            if (!wanted)
                p->uninhibit();
        });
    }
}

int DisplaySleepInhibitor::referenceCount() const
{
    std::lock_guard lock(d->mutex);
    return static_cast<int>(d->held.size());
}

bool DisplaySleepInhibitor::isInhibited() const
{
    bool out = false;
    // Runs behind the jobs already queued, so the answer includes their effect.
    d->queue->sync([&] { out = d->inhibited; });
    return out;
}

void DisplaySleepInhibitor::flush()
{
    d->queue->sync([] {});
}

void DisplaySleepInhibitor::setBusAddressForTesting(const QString &address)
{
    d->queue->sync([&] {
        // Connections are shared by name: drop the one to the previous bus.
        QDBusConnection::disconnectFromBus(kTestConnection);
        d->busAddress = address;
    });
}

} // namespace qv
