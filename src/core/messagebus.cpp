/*
 * Delivers named messages to the listeners registered under each name. The listener map is touched
 * only in synchronous tasks on a serial state queue; sending copies the matching list there and
 * hands the copy to a concurrent queue, so no listener code runs while the map is held. Since that
 * queue is concurrent, deliveries can overlap and two messages can arrive in either order.
 */
#include "core/messagebus.h"

#include "core/log.h"
#include "platform/dispatch/dispatchqueue.h"

#include <algorithm>

QVMessageManager &QVMessageManager::sharedManager()
{
    // A function-local static is created exactly once, whatever the number of threads asking.
    static auto *manager = new QVMessageManager; // never destroyed
    return *manager;
}

QVMessageManager::QVMessageManager()
    : m_stateQueue(qv::DispatchQueue::serial(QStringLiteral("com.quorvella.messageManager.state")))
    , m_deliveryQueue(qv::DispatchQueue::concurrent(QStringLiteral("com.quorvella.messageManager")))
{ }

QVMessageManager::~QVMessageManager() = default;

void QVMessageManager::addMessageListener(const QVMessageListenerPtr &listener)
{
    if (!listener)
        return;
    QStringList names;
    for (const auto &element : listener->listenTo) {
        if (element.typeId() != QMetaType::QString)
            return; // one non-text name: registered under none
        names.append(element.toString());
    }
    // The names are read from listenTo once, here; changing it later has no effect until the
    // listener is added again. The map shares ownership, so a listener lives at least until it is
    // removed. Adding it twice under a name keeps one entry.
    m_stateQueue->sync([&] {
        for (const auto &name : names) {
            auto &list = m_listeners[name];
            if (std::find(list.begin(), list.end(), listener) == list.end())
                list.push_back(listener);
        }
    });
}

void QVMessageManager::removeMessageListener(const QVMessageListenerPtr &listener,
                                             const QStringList &names)
{
    if (!listener)
        return;
    // Affects later sends only: a message whose list was already copied still reaches the removed
    // listener.
    m_stateQueue->sync([&] {
        for (const auto &name : names) {
            auto it = m_listeners.find(name);
            if (it == m_listeners.end())
                continue;
            auto &list = it->second;
            list.erase(std::remove(list.begin(), list.end(), listener), list.end());
        }
    });
}

void QVMessageManager::sendMessage(const QVMessagePtr &message)
{
    if (!message || message->name().isEmpty())
        return;
    const QString name = message->name();
    // Logged before the lookup, so messages nobody listens for appear in the log too.
    Logger::log(QStringLiteral("Message ") + name, LogType::General);
    std::vector<QVMessageListenerPtr> snapshot;
    m_stateQueue->sync([&] {
        auto it = m_listeners.find(name);
        if (it != m_listeners.end())
            snapshot = it->second;
    });
    if (snapshot.empty())
        return;
    // The sender pays for one hand-over: a task on the delivery queue gives each listener its own
    // task there, so no listener ever runs on the sender's thread.
    auto queue = m_deliveryQueue;
    // The captured pointers keep the queue, the listeners and the message alive until the tasks
    // have run. All listeners get the same message object, so it should not be changed after
    // sending.
    m_deliveryQueue->async([queue, snapshot = std::move(snapshot), message] {
        for (const auto &listener : snapshot)
            queue->async([listener, message] { listener->receiveMessage(message); });
    });
}

int QVMessageManager::listenerCount(const QString &name)
{
    int count = 0;
    m_stateQueue->sync([&] {
        auto it = m_listeners.find(name);
        if (it != m_listeners.end())
            count = static_cast<int>(it->second.size());
    });
    return count;
}
