#include "platform/dispatch/dispatchqueue.h"
#include "testsupport.h"
#include "web/socket/realtimedelivery.h"

#include <QRegularExpression>

#include <mutex>
#include <thread>

namespace {

QVariantList changes(int from, int count)
{
    QVariantList list;
    for (int i = from; i < from + count; ++i)
        list.append(QVariantMap{{QStringLiteral("code"), QString::number(i)}});
    return list;
}

} // namespace

// A flood of changes from the socket's thread reaches the main queue in batches, in order, one
// batch waiting there at a time: work handed to the main queue after the flood runs before the
// flood is through.
TEST(RealtimeChangeBatches, AFloodGoesOverInOrderedBatchesWithOtherWorkBetween)
{
    QList<qsizetype> batches;
    QStringList codes;
    int batchesBeforeMarker = -1;
    RealtimeChangeBatches relay(
        [&](const QVariantList &batch) {
            batches.append(batch.size());
            for (const QVariant &change : batch)
                codes.append(change.toMap().value(QStringLiteral("code")).toString());
        },
        100);
    std::thread socket([&relay] {
        for (int i = 0; i < 1000; i += 10)
            relay.add(changes(i, 10));
    });
    socket.join();
    qv::DispatchQueue::main().async([&] { batchesBeforeMarker = int(batches.size()); });

    ASSERT_TRUE(qvtest::waitUntil([&] { return codes.size() == 1000; }));
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(codes.at(i), QString::number(i));
    EXPECT_EQ(batches, QList<qsizetype>(10, 100));
    EXPECT_EQ(batchesBeforeMarker, 1);

    // Once through, a later change goes over on its own.
    relay.add(changes(1000, 1));
    ASSERT_TRUE(qvtest::waitUntil([&] { return codes.size() == 1001; }));
    EXPECT_EQ(batches.last(), 1);
}

namespace {

class NoticeThrottleTest : public ::testing::Test
{
protected:
    void SetUp() override { qv::DispatchClock::useManualClock(); }
    void TearDown() override { qv::DispatchClock::useRealClock(); }

    void notice(int n)
    {
        throttle.add({{QStringLiteral("title"), QStringLiteral("Comment")},
                      {QStringLiteral("message"), QString::number(n)}});
    }
    QStringList shownNow()
    {
        qvtest::spin(30);
        std::lock_guard lock(mutex);
        return shown;
    }
    // Moves the clock on and waits for a summary that falls due then.
    void advance(double seconds)
    {
        qv::DispatchClock::advance(seconds);
        qvtest::spin(50);
    }
    // The notices that a summary shown stands for, and the number of notices shown on their own.
    static int summed(const QStringList &notices)
    {
        int count = 0;
        static const QRegularExpression more(QStringLiteral("^More notifications: (\\d+) more "));
        for (const QString &n : notices)
            if (const auto m = more.match(n); m.hasMatch())
                count += m.captured(1).toInt();
        return count;
    }

    std::mutex mutex;
    QStringList shown;
    RealtimeNoticeThrottle throttle{[this](const QVariantMap &n) {
        std::lock_guard lock(mutex);
        shown.append(n.value(QStringLiteral("title")).toString() + QStringLiteral(": ")
                     + n.value(QStringLiteral("message")).toString());
    }};
};

} // namespace

// A burst: the first few are shown, the rest summed up in one notice once the burst is over;
// then notices pass again.
TEST_F(NoticeThrottleTest, ABurstShowsAFewAndSumsUpTheRestOnceItCalmsDown)
{
    for (int i = 0; i < 10; ++i)
        notice(i);
    EXPECT_EQ(shownNow(), (QStringList{"Comment: 0", "Comment: 1", "Comment: 2"}));
    advance(0.5);
    for (int i = 10; i < 15; ++i)
        notice(i);
    advance(0.9); // not calm yet: the last came 0.9 s ago
    EXPECT_EQ(shownNow().size(), 3);
    advance(0.2);
    ASSERT_TRUE(qvtest::waitUntil([&] { return shownNow().size() == 4; }));
    EXPECT_EQ(shownNow().last(), "More notifications: 12 more notifications arrived meanwhile");

    advance(1.0);
    notice(15);
    EXPECT_EQ(shownNow().last(), "Comment: 15");
    EXPECT_EQ(shownNow().size(), 5);
}

// A flood that never calms down is summed up every few seconds, and every notice is either
// shown or counted in a summary.
TEST_F(NoticeThrottleTest, ALastingFloodIsSummedUpEveryFewSeconds)
{
    int sent = 0;
    for (int step = 0; step < 60; ++step) { // 30 s, 20 notices every half second
        for (int i = 0; i < 20; ++i)
            notice(sent++);
        advance(0.5);
    }
    advance(RealtimeNoticeThrottle::kCalm + 0.1);
    ASSERT_TRUE(qvtest::waitUntil([&] {
        const QStringList all = shownNow();
        return summed(all) + all.filter(QRegularExpression("^Comment: ")).size() == sent;
    })) << shownNow().join(" | ").toStdString();
    const QStringList all = shownNow();
    EXPECT_EQ(all.filter(QRegularExpression("^Comment: ")).size(),
              RealtimeNoticeThrottle::kNoticesPerSecond);
    const int summaries = int(all.size()) - RealtimeNoticeThrottle::kNoticesPerSecond;
    EXPECT_GE(summaries, 6);
    EXPECT_LE(summaries, 8);
}
