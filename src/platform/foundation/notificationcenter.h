#pragma once

// An in-process notification centre with text names. Observers run synchronously on the posting
// thread, in the order they were added, or on a queue when one is given.

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qv {

class DispatchQueue;

struct Notification
{
    QString name;
    QVariant object;
    QVariantMap userInfo;
};

class NotificationCenter
{
public:
    using Observer = std::function<void(const Notification &)>;
    using Token = quint64;

    static NotificationCenter &defaultCenter();

    // Adds an observer for a name (an empty name observes every notification). With a queue the
    // observer runs there asynchronously; without one it runs on the posting thread.
    Token addObserver(const QString &name, Observer observer, DispatchQueue *queue = nullptr);
    void removeObserver(Token token);

    void post(const QString &name, const QVariant &object = {}, const QVariantMap &userInfo = {});
    void post(const Notification &notification);

private:
    struct Entry
    {
        Token token;
        QString name;
        std::shared_ptr<Observer> observer;
        DispatchQueue *queue;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    Token m_next = 1;
};

} // namespace qv
