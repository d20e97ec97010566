/*
 * Checks the message bus: who receives a message, on which thread, how often, and which messages
 * are dropped. A listener sets the names it wants, is added to the bus, and is then called from a
 * delivery thread, so the tests wait for arrivals and guard what the listeners store. The bus is
 * one object for the whole process, so no two tests use the same message name and leftover
 * listeners cannot disturb each other.
 */
#include "core/datahelper.h"
#include "core/log.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
#include "testsupport.h"

#include <QThread>

#include <atomic>
#include <mutex>

namespace {

// Notes every delivery for the test thread to check. It is called on a delivery thread, hence the
// mutex around the lists and the atomic counter that a test can poll without locking.
class Recorder : public QVMessageListener
{
public:
    void receiveMessage(const QVMessagePtr &message) override
    {
        std::lock_guard lock(mutex);
        names.append(message->name());
        threads.append(QThread::currentThread());
        onMain = onMain || qv::DispatchQueue::isMainThread();
        // Raised last, so a test that has seen the new count can also rely on the name, thread and
        // main-thread flag stored before it.
        ++count;
    }
    int received(const QString &name)
    {
        std::lock_guard lock(mutex);
        return static_cast<int>(names.count(name));
    }
    std::mutex mutex;
    QStringList names;
    QList<QThread *> threads;
    std::atomic<int> count{0};
    bool onMain = false;
};

// Flushes first, because lines still queued for the writer would be missing from the text. Without
// a file the result is empty.
QString logText()
{
    Logger::flush();
    QFile f(DataHelper::getLogsDirectory() + QStringLiteral("/message.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Lets the delivery queue finish whatever was posted.
void settle()
{
    // A message that must not arrive leaves nothing to wait for, so the tests give it a fixed time
    // in which to show up.
    qvtest::spin(50);
}

} // namespace

TEST(MessageBus, DeliversOffTheSendersThreadAndNeverOnTheMainThread)
{
    auto &bus = QVMessageManager::sharedManager();
    EXPECT_EQ(&bus, &QVMessageManager::sharedManager());
    auto r = std::make_shared<Recorder>();
    // The names are set before the listener is added, since adding is what registers them.
    r->setListenTo({QStringLiteral("TEST_DELIVERY")});
    bus.addMessageListener(r);
    bus.send(QStringLiteral("TEST_DELIVERY"), 42);
    ASSERT_TRUE(qvtest::waitUntil([&] { return r->count.load() == 1; }));
    EXPECT_NE(r->threads.first(), QThread::currentThread());
    EXPECT_FALSE(r->onMain);
    EXPECT_TRUE(logText().contains(QStringLiteral("Log General : Message TEST_DELIVERY")));
}

TEST(MessageBus, EmptyOrMissingNamesAreDroppedWithoutALogLine)
{
    auto &bus = QVMessageManager::sharedManager();
    auto r = std::make_shared<Recorder>();
    r->listenTo = {QString()};
    bus.addMessageListener(r);
    // The log may hold message lines from earlier tests, so the count before and after is compared
    // instead of expecting none.
    const int before = static_cast<int>(logText().count(QStringLiteral(" : Message")));
    // Three ways to have no name: a null text, an empty text and no message at all. The listener
    // asks for the null name, so a message that got through would be counted.
    bus.sendMessage(makeMessage(QString()));
    bus.sendMessage(makeMessage(QStringLiteral("")));
    bus.sendMessage(nullptr);
    settle();
    EXPECT_EQ(r->count.load(), 0);
    EXPECT_EQ(static_cast<int>(logText().count(QStringLiteral(" : Message"))), before);
}

TEST(MessageBus, NonTextNameRegistersNothing)
{
    auto &bus = QVMessageManager::sharedManager();
    auto r = std::make_shared<Recorder>();
    // A single entry that is not text makes the whole list invalid: even the proper name beside
    // the 7 is not registered.
    r->listenTo = {QStringLiteral("TEST_MIXED_A"), 7};
    bus.addMessageListener(r);
    EXPECT_EQ(bus.listenerCount(QStringLiteral("TEST_MIXED_A")), 0);
    bus.send(QStringLiteral("TEST_MIXED_A"));
    settle();
    EXPECT_EQ(r->count.load(), 0);
}

TEST(MessageBus, DoubleRegistrationDeliversOnce)
{
    auto &bus = QVMessageManager::sharedManager();
    auto r = std::make_shared<Recorder>();
    // The name is doubled in two ways, inside the list and by adding the listener twice, and both
    // must end in one registration.
    r->setListenTo({QStringLiteral("TEST_TWICE"), QStringLiteral("TEST_TWICE")});
    bus.addMessageListener(r);
    bus.addMessageListener(r);
    EXPECT_EQ(bus.listenerCount(QStringLiteral("TEST_TWICE")), 1);
    bus.send(QStringLiteral("TEST_TWICE"));
    // Delivered once, and no second copy follows.
    ASSERT_TRUE(qvtest::waitUntil([&] { return r->received(QStringLiteral("TEST_TWICE")) >= 1; }));
    settle();
    EXPECT_EQ(r->received(QStringLiteral("TEST_TWICE")), 1);
}

TEST(MessageBus, SubscriptionsAreSnapshotAtPosting)
{
    auto &bus = QVMessageManager::sharedManager();
    auto early = std::make_shared<Recorder>();
    early->setListenTo({QStringLiteral("TEST_SNAPSHOT")});
    bus.addMessageListener(early);
    // The receivers are fixed at this moment. Removing one afterwards does not take the message
    // from it, and a listener added afterwards does not get it. A name that was never registered
    // may be passed for removal.
    bus.send(QStringLiteral("TEST_SNAPSHOT"));
    // Removed after posting: the message still arrives.
    bus.removeMessageListener(early,
                              {QStringLiteral("TEST_SNAPSHOT"), QStringLiteral("TEST_NEVER")});
    auto late = std::make_shared<Recorder>();
    late->setListenTo({QStringLiteral("TEST_SNAPSHOT")});
    bus.addMessageListener(late);
    ASSERT_TRUE(qvtest::waitUntil([&] { return early->count.load() >= 1; }));
    settle();
    EXPECT_EQ(early->count.load(), 1);
    EXPECT_EQ(late->count.load(), 0);
    // The second message goes by the current registrations: early stays at 1 and late gets its
    // first.
    bus.send(QStringLiteral("TEST_SNAPSHOT"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return late->count.load() >= 1; }));
    settle();
    EXPECT_EQ(early->count.load(), 1);
    EXPECT_EQ(late->count.load(), 1);
}

TEST(MessageBus, TwoListenersOfOneNameBothReceiveTheSameObject)
{
    auto &bus = QVMessageManager::sharedManager();
    // Keeps the message pointer itself, so the test can compare addresses and see that both
    // listeners got the sender's object and not a copy.
    struct Keeper : QVMessageListener
    {
        void receiveMessage(const QVMessagePtr &m) override
        {
            std::lock_guard l(mu);
            got = m;
        }
        std::mutex mu;
        QVMessagePtr got;
    };
    auto a = std::make_shared<Keeper>();
    auto b = std::make_shared<Keeper>();
    a->setListenTo({QStringLiteral("MSG_DELETE_UPLOAD_ITEM_TEST")});
    b->setListenTo({QStringLiteral("MSG_DELETE_UPLOAD_ITEM_TEST")});
    bus.addMessageListener(a);
    bus.addMessageListener(b);
    auto msg = makeMessage(QStringLiteral("MSG_DELETE_UPLOAD_ITEM_TEST"),
                           QVariantMap{{QStringLiteral("k"), 1}});
    bus.sendMessage(msg);
    // Both locks are held to look at both pointers together. A delivery takes only the lock of its
    // own listener, so this cannot deadlock.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        std::lock_guard la(a->mu);
        std::lock_guard lb(b->mu);
        return a->got && b->got;
    }));
    EXPECT_EQ(a->got.get(), msg.get());
    EXPECT_EQ(b->got.get(), msg.get());
    EXPECT_EQ(msg->description(), QStringLiteral("Message: MSG_DELETE_UPLOAD_ITEM_TEST"));
}
