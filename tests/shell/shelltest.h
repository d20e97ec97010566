#pragma once

// Helpers of the shell's tests: a bus recorder, the log file's text and a manual capability
// probe installed for one test.

#include "core/log.h"
#include "core/messagebus.h"
#include "platform/permissions/capabilityprobe.h"
#include "testsupport.h"

#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <mutex>

namespace shelltest {

// Records the messages of some names that reach the bus.
class BusRecorder : public QVMessageListener
{
public:
    explicit BusRecorder(const QStringList &names)
        : m_names(names)
    {
        setListenTo(names);
    }
    void receiveMessage(const QVMessagePtr &message) override
    {
        const std::lock_guard lock(m_mutex);
        m_messages.push_back(*message);
    }
    std::vector<QVMessage> messages() const
    {
        const std::lock_guard lock(m_mutex);
        return m_messages;
    }
    std::vector<QVMessage> messages(const QString &name) const
    {
        std::vector<QVMessage> out;
        for (const auto &m : messages()) {
            if (m.name() == name)
                out.push_back(m);
        }
        return out;
    }
    void clear()
    {
        const std::lock_guard lock(m_mutex);
        m_messages.clear();
    }
    QStringList names() const { return m_names; }

private:
    QStringList m_names;
    mutable std::mutex m_mutex;
    std::vector<QVMessage> m_messages;
};

// Subscribes a recorder for the life of the object.
class BusScope
{
public:
    explicit BusScope(const QStringList &names)
        : recorder(std::make_shared<BusRecorder>(names))
    {
        QVMessageManager::sharedManager().addMessageListener(recorder);
    }
    ~BusScope()
    {
        QVMessageManager::sharedManager().removeMessageListener(recorder, recorder->names());
    }
    std::shared_ptr<BusRecorder> recorder;
};

inline QString logText()
{
    qvtest::spin(30);
    Logger::flush();
    QFile file(Log::shared().logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

inline bool logContains(const QString &text, int timeoutMs = 3000)
{
    return qvtest::waitUntil([&] { return logText().contains(text); }, timeoutMs);
}

// A manual probe installed as the shared one until the end of the test.
class ProbeScope
{
public:
    ProbeScope()
        : probe(std::make_shared<qv::ManualCapabilityProbe>())
    {
        qv::CapabilityProbe::setShared(probe);
    }
    ~ProbeScope() { qv::CapabilityProbe::setShared(nullptr); }
    void set(const std::function<void(qv::ManualCapabilityProbe::Answers &)> &change)
    {
        auto a = probe->answers();
        change(a);
        probe->setAnswers(a);
    }
    std::shared_ptr<qv::ManualCapabilityProbe> probe;
};

} // namespace shelltest
