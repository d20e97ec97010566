/*
 * The optional that holds the id from GlobalEventMonitor::add() doubles as the running flag that
 * stop() tests.
 */
#include "ui/eventmonitor.h"

#include "core/log.h"

EventMonitor::EventMonitor(quint64 mask, Handler handler, QObject *parent)
    : QObject(parent)
    , m_mask(mask)
    , m_handler(std::move(handler))
{ }

EventMonitor::~EventMonitor()
{
    stop();
}

void EventMonitor::start()
{
    stop(); // never leave an earlier platform monitor running
    m_monitor = qv::GlobalEventMonitor::add(m_mask, m_handler);
    // An empty result means nothing was installed; the reason is logged and start() may be called
    // again.
    if (!m_monitor) {
        QString reason;
        qv::GlobalEventMonitor::isAvailable(&reason);
        Logger::log(QStringLiteral("Global event monitor unavailable: ") + reason,
                    LogType::General);
    }
}

void EventMonitor::stop()
{
    // Lets start() and the destructor call stop() unconditionally.
    if (!m_monitor)
        return;
    qv::GlobalEventMonitor::remove(*m_monitor);
    m_monitor.reset();
}
