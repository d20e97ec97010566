#pragma once

// Keeps the messages of some names that reach the bus, for tests to look at from any thread.
// Header only: the test programs that use it link the bus themselves.

#include "core/messagebus.h"

#include <QList>
#include <QStringList>

#include <mutex>

namespace qvtest {

class BusProbe : public QVMessageListener
{
public:
    explicit BusProbe(const QStringList &names) { setListenTo(names); }
    void receiveMessage(const QVMessagePtr &m) override
    {
        std::lock_guard lock(m_mutex);
        m_messages.append(m);
    }
    QList<QVMessagePtr> all() const
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    QList<QVMessagePtr> named(const QString &name) const
    {
        QList<QVMessagePtr> out;
        for (const auto &m : all())
            if (m->name() == name)
                out.append(m);
        return out;
    }
    int count(const QString &name) const { return int(named(name).size()); }

private:
    mutable std::mutex m_mutex;
    QList<QVMessagePtr> m_messages;
};

} // namespace qvtest
