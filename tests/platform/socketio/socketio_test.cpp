#include "platform/dispatch/dispatchqueue.h"
#include "platform/socketio/socketioclient.h"
#include "standin/realtime/realtimestandin.h"
#include "testsupport.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>
#include <mutex>

using qv::SocketClientEvent;
using qv::SocketIOManager;
using qvstandin::RealtimeStandin;

namespace {

TEST(SocketIOPackets, ParsesTheSocketPacketForms)
{
    // The parts expected from one packet: a packet that names no namespace gives "/", and one
    // without an acknowledgement id gives -1.
    struct Case
    {
        QString text;
        int type;
        QString nsp;
        int id;
        QByteArray payload;
    };
    // The first digit is the type, and digits right before the payload are the id: "212[\"a\"]" is
    // type 2 with id 12, not type 21. A namespace ends at its comma, so "2/admin,3[\"a\"]" gives
    // "/admin" and id 3. In "51-[...]" the "1-" counts binary attachments; it is neither an id nor
    // part of the payload, so the id stays -1.
    const Case cases[] = {
        {QStringLiteral("0"), 0, QStringLiteral("/"), -1, {}},
        {QStringLiteral("0{\"sid\":\"x\"}"), 0, QStringLiteral("/"), -1, "{\"sid\":\"x\"}"},
        {QStringLiteral("2[\"a\",1]"), 2, QStringLiteral("/"), -1, "[\"a\",1]"},
        {QStringLiteral("212[\"a\"]"), 2, QStringLiteral("/"), 12, "[\"a\"]"},
        {QStringLiteral("2/admin,3[\"a\"]"), 2, QStringLiteral("/admin"), 3, "[\"a\"]"},
        {QStringLiteral("37[{\"ok\":true}]"), 3, QStringLiteral("/"), 7, "[{\"ok\":true}]"},
        {QStringLiteral("4{\"message\":\"no\"}"), 4, QStringLiteral("/"), -1,
         "{\"message\":\"no\"}"},
        {QStringLiteral("51-[\"a\",{\"_placeholder\":true,\"num\":0}]"), 5, QStringLiteral("/"), -1,
         "[\"a\",{\"_placeholder\":true,\"num\":0}]"},
    };
    for (const auto &c : cases) {
        qv::socketio::Packet p;
        ASSERT_TRUE(qv::socketio::parsePacket(c.text, &p)) << c.text.toStdString();
        EXPECT_EQ(p.type, c.type) << c.text.toStdString();
        EXPECT_EQ(p.nsp, c.nsp) << c.text.toStdString();
        EXPECT_EQ(p.id, c.id) << c.text.toStdString();
        EXPECT_EQ(p.payload, c.payload) << c.text.toStdString();
    }
    // Three refusals: empty text has no type digit, 9 is no packet type, and a binary event (5)
    // must carry its attachment count and dash before the payload.
    qv::socketio::Packet p;
    EXPECT_FALSE(qv::socketio::parsePacket(QString(), &p));
    EXPECT_FALSE(qv::socketio::parsePacket(QStringLiteral("9[]"), &p));
    EXPECT_FALSE(qv::socketio::parsePacket(QStringLiteral("5[\"a\"]"), &p));

    // The id goes between the type digit and the array, and the event name becomes the array's
    // first element: type 2 with id 4 starts "24[\"join\",".
    EXPECT_EQ(qv::socketio::encodeEvent(
                  QStringLiteral("join"),
                  {QVariantMap{{QStringLiteral("room"), QStringLiteral("folder")}}}, 4),
              QStringLiteral("24[\"join\",{\"room\":\"folder\"}]"));
    // The list is wrapped in a QVariant so that it counts as one argument. It stays nested in the
    // output instead of spreading into two arguments, and without an id nothing follows the type
    // digit.
    EXPECT_EQ(qv::socketio::encodeEvent(QStringLiteral("e"),
                                        {QVariant(QVariantList{1, QStringLiteral("x")})}),
              QStringLiteral("2[\"e\",[1,\"x\"]]"));
    // An acknowledgement without values still carries an empty array: type 3, id 9, then "[]".
    EXPECT_EQ(qv::socketio::encodeAck(9, {}), QStringLiteral("39[]"));
}

TEST(SocketIOPackets, EngineAddressKeepsTheHostAndUsesTheProtocolRevision)
{
    // The scheme follows the origin's: https becomes wss, and http becomes ws below.
    EXPECT_EQ(SocketIOManager::engineUrlFor(QUrl(QStringLiteral("https://realtime.example.org")),
                                            QStringLiteral("/socket.io/"))
                  .toString(),
              QStringLiteral("wss://realtime.example.org/socket.io/?EIO=4&transport=websocket"));
    // An empty path falls back to "/socket.io/", and an explicit port is kept.
    EXPECT_EQ(
        SocketIOManager::engineUrlFor(QUrl(QStringLiteral("http://127.0.0.1:4321")), QString())
            .toString(),
        QStringLiteral("ws://127.0.0.1:4321/socket.io/?EIO=4&transport=websocket"));
    EXPECT_EQ(qv::kEngineIOProtocolVersion, 4);
}

// Records what a socket raises, and on which queue it ran.
struct Recorder
{
    // Guards the log, which handlers write on the queue and the test thread reads.
    std::mutex mutex;
    QStringList log; // "connect", "disconnect:<reason>", "error:<detail>", "<event>:<json>"
    // Atomic because add() sets it before taking the lock. It is never reset, so one call on a
    // wrong queue stays visible to the end of the test.
    std::atomic<bool> offQueue{false};
    // Not owned: the fixture holds the queue, and sets this before any manager exists.
    qv::DispatchQueue *queue = nullptr;

    void add(const QString &entry)
    {
        if (qv::DispatchQueue::current() != queue)
            offQueue = true;
        std::lock_guard lock(mutex);
        log.append(entry);
    }
    // Returns a copy, so the caller can index it while further events arrive.
    QStringList entries()
    {
        std::lock_guard lock(mutex);
        return log;
    }
    // Matches only the start of an entry, so "connect" does not match "disconnect:ping timeout".
    bool has(const QString &prefix)
    {
        std::lock_guard lock(mutex);
        for (const auto &e : log) {
            if (e.startsWith(prefix))
                return true;
        }
        return false;
    }
    int count(const QString &prefix)
    {
        std::lock_guard lock(mutex);
        int n = 0;
        for (const auto &e : log)
            n += e.startsWith(prefix) ? 1 : 0;
        return n;
    }
};

// Gives each test its own server, queue and recorder. The handlers capture the fixture, so
// managers are locals of the test body and are gone before these members are destroyed.
class SocketIOClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(standin.start());
        queue = qv::DispatchQueue::serial(QStringLiteral("test.socketio"));
        recorder.queue = queue.get();
    }

    std::unique_ptr<SocketIOManager> makeManager(const QString &origin = {})
    {
        qv::SocketIOOptions options;
        options.handleQueue = queue;
        options.extraHeaders = {{"authorization", "secret-token"}, {"x-workspace", "w1"}};
        auto manager = std::make_unique<SocketIOManager>(
            QUrl(origin.isEmpty() ? standin.origin() : origin), options);
        auto &socket = manager->defaultSocket();
        socket.on(SocketClientEvent::Connect,
                  [this](const QVariantList &) { recorder.add(QStringLiteral("connect")); });
        socket.on(SocketClientEvent::Disconnect, [this](const QVariantList &d) {
            // value(0) gives an invalid QVariant for an empty list, so a missing reason is logged
            // as empty text rather than read out of range.
            recorder.add(QStringLiteral("disconnect:") + d.value(0).toString());
        });
        socket.on(SocketClientEvent::Error, [this](const QVariantList &d) {
            recorder.add(QStringLiteral("error:")
                         + QString::fromUtf8(qv::socketio::toJsonArray(d)));
        });
        socket.on(QStringLiteral("authentication"), [this](const QVariantList &d) {
            recorder.add(QStringLiteral("authentication:")
                         + QString::fromUtf8(qv::socketio::toJsonArray(d)));
        });
        socket.on(QStringLiteral("items_updated"), [this](const QVariantList &d) {
            recorder.add(QStringLiteral("items_updated:")
                         + QString::fromUtf8(qv::socketio::toJsonArray(d)));
        });
        return manager;
    }

    // Returns once connect() has been called, not once the connection is up, so tests wait for a
    // recorder entry afterwards. Capturing by reference is sound because sync() finishes the block
    // before returning.
    void connectOnQueue(SocketIOManager &manager, double timeout = 20,
                        std::function<void()> onTimeout = {})
    {
        queue->sync([&] { manager.defaultSocket().connect(timeout, std::move(onTimeout)); });
    }

    RealtimeStandin standin;
    qv::DispatchQueuePtr queue;
    Recorder recorder;
};

TEST_F(SocketIOClientTest, ConnectsWithHeadersAndDeliversEventsOnTheHandlerQueue)
{
    auto manager = makeManager();
    connectOnQueue(*manager);
    // The test emits nothing itself: the server sends this event after the connection, so
    // "connect" must already be the entry before it.
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder.has(QStringLiteral("authentication:")); }));
    EXPECT_TRUE(manager->defaultSocket().isConnected());
    EXPECT_EQ(recorder.entries().value(0), QStringLiteral("connect"));
    EXPECT_EQ(recorder.entries().value(1),
              QStringLiteral("authentication:[{\"authenticated\":true}]"));

    const auto handshakes = standin.handshakes();
    ASSERT_EQ(handshakes.size(), 1);
    EXPECT_EQ(handshakes[0].path, QStringLiteral("/socket.io/?EIO=4&transport=websocket"));
    EXPECT_EQ(handshakes[0].authorization, QByteArray("secret-token"));
    EXPECT_EQ(handshakes[0].workspace, QByteArray("w1"));

    // The outer braces are the argument list and the inner list is its single argument, hence the
    // double brackets in the expected "[[{...}]]".
    standin.push(
        QStringLiteral("items_updated"),
        {QVariant(QVariantList{QVariantMap{{QStringLiteral("state"), QStringLiteral("ready")}}})});
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder.has(QStringLiteral("items_updated:")); }));
    EXPECT_TRUE(
        recorder.entries().contains(QStringLiteral("items_updated:[[{\"state\":\"ready\"}]]")));
    EXPECT_FALSE(recorder.offQueue);
}

TEST_F(SocketIOClientTest, AcknowledgementsArriveByIdAndTimeOutWithNoAck)
{
    auto manager = makeManager();
    connectOnQueue(*manager);
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder.has(QStringLiteral("authentication:")); }));

    std::mutex m;
    QStringList answers;
    auto emitOne = [&](const QString &tag, double timeout) {
        // The tag is copied because the answer may come after emitOne has returned. The lock and
        // the list are captured by reference and outlive the wait.
        queue->sync([&, tag, timeout] {
            manager->defaultSocket().emitWithAck(
                QStringLiteral("note"), {QVariant(QVariantList{tag})}, timeout,
                [&, tag](const QVariantList &response) {
                    std::lock_guard lock(m);
                    answers.append(tag + QStringLiteral("=")
                                   + QString::fromUtf8(qv::socketio::toJsonArray(response)));
                });
        });
    };
    emitOne(QStringLiteral("a"), 5);
    emitOne(QStringLiteral("b"), 5);
    ASSERT_TRUE(qvtest::waitUntil([&] {
        std::lock_guard lock(m);
        return answers.size() == 2;
    }));
    // The answers are looked up by tag, since their order is not part of the check.
    EXPECT_TRUE(answers.contains(QStringLiteral("a=[{\"ok\":true}]")));
    EXPECT_TRUE(answers.contains(QStringLiteral("b=[{\"ok\":true}]")));
    const auto events = standin.eventsNamed(QStringLiteral("note"));
    ASSERT_EQ(events.size(), 2);
    EXPECT_NE(events[0].ackId, events[1].ackId);
    EXPECT_EQ(events[0].args, (QVariantList{QVariant(QVariantList{QStringLiteral("a")})}));

    // With the server silent only the time-out can call the handler, and it does so with the
    // single value "NO ACK".
    standin.setAcknowledgeEvents(false);
    emitOne(QStringLiteral("c"), 0.2);
    ASSERT_TRUE(qvtest::waitUntil([&] {
        std::lock_guard lock(m);
        return answers.size() == 3;
    }));
    EXPECT_EQ(answers.last(), QStringLiteral("c=[\"NO ACK\"]"));
}

TEST_F(SocketIOClientTest, ReportsEachWayAConnectionEnds)
{
    struct Case
    {
        const char *name;
        // Ends a live connection in one particular way; the client's own disconnect is run on the
        // queue, as connect is.
        std::function<void(RealtimeStandin &, SocketIOManager &, qv::DispatchQueue &)> end;
        QString expected;
    };
    const Case cases[] = {
        {"server drop",
         [](RealtimeStandin &s, SocketIOManager &, qv::DispatchQueue &) { s.dropAll(); },
         QStringLiteral("disconnect:transport close")},
        {"server disconnect",
         [](RealtimeStandin &s, SocketIOManager &, qv::DispatchQueue &) { s.disconnectAll(); },
         QStringLiteral("disconnect:io server disconnect")},
        {"stalled pings",
         [](RealtimeStandin &s, SocketIOManager &, qv::DispatchQueue &) { s.setStallPings(true); },
         QStringLiteral("disconnect:ping timeout")},
        {"client disconnect",
         [](RealtimeStandin &, SocketIOManager &m, qv::DispatchQueue &q) {
             q.sync([&] { m.disconnect(); });
         },
         QStringLiteral("disconnect:io client disconnect")},
    };
    // Set before connecting because Engine.IO announces the ping times in its opening packet.
    // Short values let the stalled case time out quickly.
    standin.setPingTimes(100, 100);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the stall that an earlier case may have left on the shared server.
        standin.setStallPings(false);
        recorder.log.clear();
        auto manager = makeManager();
        connectOnQueue(*manager);
        ASSERT_TRUE(qvtest::waitUntil([&] { return recorder.has(QStringLiteral("connect")); }));
        c.end(standin, *manager, *queue);
        ASSERT_TRUE(qvtest::waitUntil([&] { return recorder.has(QStringLiteral("disconnect:")); }));
        // One ending must be reported once, whichever side caused it.
        EXPECT_EQ(recorder.count(QStringLiteral("disconnect:")), 1);
        EXPECT_TRUE(recorder.has(c.expected)) << recorder.entries().join(u' ').toStdString();
        EXPECT_FALSE(manager->defaultSocket().isConnected());
        // The next case starts only after the server has seen this connection go.
        ASSERT_TRUE(qvtest::waitUntil([&] { return standin.openConnections() == 0; }));
    }
}

TEST_F(SocketIOClientTest, PingsAreAnsweredSoTheConnectionStays)
{
    standin.setPingTimes(50, 100);
    auto manager = makeManager();
    connectOnQueue(*manager);
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder.has(QStringLiteral("connect")); }));
    // Four times the two ping times together (600 against 50 + 100), so the connection has to last
    // through several pings.
    qvtest::spin(600);
    EXPECT_TRUE(manager->defaultSocket().isConnected());
    EXPECT_EQ(standin.openConnections(), 1);
    EXPECT_FALSE(recorder.has(QStringLiteral("disconnect:")));
}

TEST_F(SocketIOClientTest, RemovedHandlersAreNotCalledAndDestructionIsSilent)
{
    auto manager = makeManager();
    connectOnQueue(*manager);
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder.has(QStringLiteral("connect")); }));
    // Both calls share one block on the serial queue, so no handler can run between the removal
    // and the disconnect.
    queue->sync([&] {
        manager->defaultSocket().removeAllHandlers();
        manager->disconnect();
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return standin.openConnections() == 0; }));
    manager.reset();
    // An empty block waits for everything queued before it, so a late handler call would be in the
    // log by now.
    queue->sync([] {});
    EXPECT_FALSE(recorder.has(QStringLiteral("disconnect:")));
}

TEST_F(SocketIOClientTest, FailuresBeforeConnectingAreErrors)
{
    // Nothing listens: the transport fails.
    const quint16 port = standin.port();
    standin.stop();
    auto refused = makeManager(QStringLiteral("http://127.0.0.1:%1").arg(port));
    connectOnQueue(*refused);
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder.has(QStringLiteral("error:")); }));
    EXPECT_FALSE(recorder.has(QStringLiteral("connect")));
    // A socket that never connected reports an error and no disconnect.
    EXPECT_FALSE(recorder.has(QStringLiteral("disconnect:")));

    // The namespace is refused: the server's payload is the error.
    recorder.log.clear();
    // Set before the restart, so the next connection already meets the refusal.
    standin.setRefuseNamespace(true);
    ASSERT_TRUE(standin.restart());
    auto refusedNamespace = makeManager();
    connectOnQueue(*refusedNamespace);
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder.has(QStringLiteral("error:")); }));
    EXPECT_TRUE(recorder.has(QStringLiteral("error:[{\"message\":\"not allowed\"}]")));
    EXPECT_FALSE(refusedNamespace->defaultSocket().isConnected());
}

TEST_F(SocketIOClientTest, ConnectTimeOutFiresOnlyWithoutAConnection)
{
    // A server that accepts TCP and never answers the upgrade.
    QTcpServer silent;
    // The system completes the TCP connection for a listening socket, and nothing here replies, so
    // the client is left waiting for the upgrade.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    std::atomic<int> timeouts{0};
    auto hanging = makeManager(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
    connectOnQueue(*hanging, 0.2, [&] { ++timeouts; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return timeouts == 1; }));
    EXPECT_FALSE(hanging->defaultSocket().isConnected());

    auto good = makeManager();
    std::atomic<int> goodTimeouts{0};
    connectOnQueue(*good, 0.2, [&] { ++goodTimeouts; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder.has(QStringLiteral("connect")); }));
    // Waits past the 0.2 time-out, so a timer left running after the successful connection would
    // have fired.
    qvtest::spin(400);
    EXPECT_EQ(goodTimeouts, 0);
}

} // namespace
