/*
 * Keeps a mutex-guarded list of observers and hands each posted notification to those whose name
 * matches, in the order they were added, directly or through their queue.
 */
#include "platform/foundation/notificationcenter.h"

#include "platform/dispatch/dispatchqueue.h"

#include <algorithm>

namespace qv {

NotificationCenter &NotificationCenter::defaultCenter()
{
    // Never deleted, so code running while the process ends can still reach it.
    static auto *center = new NotificationCenter;
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString &name, Observer observer,
                                                          DispatchQueue *queue)
{
    std::lock_guard lock(m_mutex);
    const Token token = m_next++;
    m_entries.push_back({token, name, std::make_shared<Observer>(std::move(observer)), queue});
    return token;
}

void NotificationCenter::removeObserver(Token token)
{
    std::lock_guard lock(m_mutex);
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [token](const Entry &e) { return e.token == token; }),
                    m_entries.end());
}

void NotificationCenter::post(const QString &name, const QVariant &object,
                              const QVariantMap &userInfo)
{
    post(Notification{name, object, userInfo});
}

void NotificationCenter::post(const Notification &notification)
{
    // Matching entries are copied and called after the lock is released: the mutex is not
    // recursive, so an observer that posts, adds or removes would otherwise deadlock. One removed
    // after the copy still gets this notification.
    std::vector<Entry> targets;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &e : m_entries) {
            if (e.name.isEmpty() || e.name == notification.name)
                targets.push_back(e);
        }
    }
    for (const auto &e : targets) {
        if (e.queue) {
            // The task shares ownership of the observer, which may be removed before it runs.
            auto observer = e.observer;
            e.queue->async([observer, notification] { (*observer)(notification); });
        } else {
            (*e.observer)(notification);
        }
    }
}

} // namespace qv
