#pragma once

// A fixture for tests of the API client: a stand-in web service on 127.0.0.1, the program pointed
// at it, a signed-in token, and helpers that wait for completions and count them.

#include "core/datahelper.h"
#include "core/log.h"
#include "core/messagebus.h"
#include "platform/foundation/userdefaults.h"
#include "standinserver.h"
#include "testsupport.h"
#include "web/apiclient.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace webtest {

inline constexpr char kToken[] = "standin-token-1";

// Counts the messages of one name that reach the bus.
class BusProbe : public QVMessageListener
{
public:
    explicit BusProbe(const QString &name) { setListenTo({name}); }
    void receiveMessage(const QVMessagePtr &) override { ++count; }
    std::atomic<int> count{0};
};

// Collects every call of a completion, so a test can check it came exactly once.
template<typename T>
class Calls
{
public:
    void add(T value)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(value));
        m_threads.push_back(qv::DispatchQueue::current() ? qv::DispatchQueue::current()->label()
                                                         : QString());
    }
    // Waits for the first call, then a moment longer to catch a second one.
    bool waitOnce(int timeoutMs = 10000)
    {
        const bool arrived = qvtest::waitUntil([this] { return count() > 0; }, timeoutMs);
        qvtest::spin(30);
        return arrived && count() == 1;
    }
    int count() const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_calls.size());
    }
    T first() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls.front();
    }
    QString firstQueue() const
    {
        std::lock_guard lock(m_mutex);
        return m_threads.front();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<T> m_calls;
    std::vector<QString> m_threads;
};

template<typename T>
struct Decoded
{
    std::optional<T> value;
    std::optional<WebError> error;
    std::optional<Headers> headers;
    int status = -1;
};

template<typename T>
DecodableCompletion<T> into(Calls<Decoded<T>> &calls)
{
    return
        [&calls](std::optional<T> v, std::optional<WebError> e, std::optional<Headers> h, int s) {
            calls.add({std::move(v), std::move(e), std::move(h), s});
        };
}

struct JSONCall
{
    JSONValue value;
    int status = -1;
};

inline JSONCompletion into(Calls<JSONCall> &calls)
{
    return [&calls](const JSONValue &v, int s) { calls.add({v, s}); };
}

class WebTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        qputenv("QUORVELLA_SITE_ORIGIN", server.origin().toUtf8());
        server.addToken(QString::fromLatin1(kToken));
        DataHelper::setAccessToken(QString::fromLatin1(kToken));
        qv::UserDefaults::standard().setBool(QStringLiteral("logging.verbose.enabled"), true);
        logout = std::make_shared<BusProbe>(QStringLiteral("MSG_LOG_OUT"));
        QVMessageManager::sharedManager().addMessageListener(logout);
    }

    void TearDown() override
    {
        QVMessageManager::sharedManager().removeMessageListener(logout,
                                                                {QStringLiteral("MSG_LOG_OUT")});
        DataHelper::setAccessToken(std::nullopt);
        server.stop();
    }

    // The log file's text once every queued line is written.
    static QString logText()
    {
        qvtest::spin(50);
        Logger::flush();
        QFile file(Log::shared().logFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll());
    }

    static bool logContains(const QString &text)
    {
        return qvtest::waitUntil([&] { return logText().contains(text); }, 3000);
    }

    qvstandin::StandinServer server;
    std::shared_ptr<BusProbe> logout;
};

} // namespace webtest
