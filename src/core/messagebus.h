#pragma once

// The in-process message bus. A sender posts a named message with optional data; every listener
// registered under the name receives it later, on a worker thread of the concurrent delivery
// queue, as a task of its own. Nothing replies.

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <unordered_map>
#include <vector>

namespace qv {
class DispatchQueue;
}

class QVMessage
{
public:
    explicit QVMessage(const QString &name)
        : m_name(name)
    { }
    QVMessage(const QVariant &data, const QString &name)
        : m_name(name)
        , m_data(data)
    { }

    // A null QString is a missing name; an invalid QVariant is no data.
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QVariant data() const { return m_data; }
    void setData(const QVariant &data) { m_data = data; }

    // "Message: " followed by the name.
    QString description() const { return QStringLiteral("Message: ") + m_name; }

private:
    QString m_name;
    QVariant m_data;
};

using QVMessagePtr = std::shared_ptr<QVMessage>;

inline QVMessagePtr makeMessage(const QString &name, const QVariant &data = {})
{
    return std::make_shared<QVMessage>(data, name);
}

class QVMessageListener
{
public:
    virtual ~QVMessageListener() = default;

    // The names the listener wants. Elements that are not texts make the whole list invalid.
    QVariantList listenTo;
    void setListenTo(const QStringList &names)
    {
        listenTo.clear();
        for (const auto &n : names)
            listenTo.append(n);
    }

    // Called once per delivery, on a worker thread, never on the main thread.
    virtual void receiveMessage(const QVMessagePtr &message) { Q_UNUSED(message); }
};

using QVMessageListenerPtr = std::shared_ptr<QVMessageListener>;

class QVMessageManager
{
public:
    static QVMessageManager &sharedManager();

    void addMessageListener(const QVMessageListenerPtr &listener);
    void removeMessageListener(const QVMessageListenerPtr &listener, const QStringList &names);
    void sendMessage(const QVMessagePtr &message);

    // Convenience: posts a new message with the name and data.
    void send(const QString &name, const QVariant &data = {})
    {
        sendMessage(makeMessage(name, data));
    }

    // The number of listeners registered under a name (tests and diagnostics).
    int listenerCount(const QString &name);

    QVMessageManager();
    ~QVMessageManager();

private:
    std::shared_ptr<qv::DispatchQueue> m_stateQueue;
    std::shared_ptr<qv::DispatchQueue> m_deliveryQueue;
    std::unordered_map<QString, std::vector<QVMessageListenerPtr>> m_listeners;
};

Q_DECLARE_METATYPE(QVMessagePtr)
