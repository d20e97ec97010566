/*
 * Checks how operations move from waiting to executing to finished on queues with a limit, with
 * dependencies and under cancellation. Plain blocks finish when they return, while LaterOperation
 * stays executing until the test completes or cancels it, which lets a test hold a slot or a
 * dependency open. Cancelled operations still have to reach the finished state, since the waiting
 * calls depend on it.
 */
#include "platform/dispatch/dispatchqueue.h"
#include "platform/dispatch/operationqueue.h"
#include "testsupport.h"

#include <QThread>

#include <atomic>
#include <mutex>

using namespace qv;

namespace {

// Finishes when told to, like a network step that completes later.
class LaterOperation : public Operation
{
public:
    // Tells the queue that returning from main is not the end; the operation stays executing until
    // finish is called.
    bool isAsynchronous() const override { return true; }
    void main() override { ++started; }
    void cancel() override
    {
        Operation::cancel();
        // Only a running operation is finished here. One that has not started is merely marked as
        // cancelled, and the queue ends it when its turn comes.
        if (isExecuting())
            finish();
    }
    void complete() { finish(); }
    std::atomic<int> started{0};
};

} // namespace

TEST(OperationQueue, ConcurrencyLimitHoldsAndEveryOperationRuns)
{
    auto queue = OperationQueue::create(QStringLiteral("test.ops"), 2);
    std::atomic<int> running{0}, maxRunning{0}, done{0};
    for (int i = 0; i < 10; ++i) {
        queue->addOperation([&] {
            const int now = ++running;
            int prev = maxRunning.load();
            while (now > prev && !maxRunning.compare_exchange_weak(prev, now)) { }
            QThread::msleep(5);
            --running;
            ++done;
        });
    }
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(done.load(), 10);
    // An upper bound, not an exact value: how many blocks really overlap depends on scheduling.
    EXPECT_LE(maxRunning.load(), 2);
    EXPECT_EQ(queue->operationCount(), 0);
}

TEST(OperationQueue, DependenciesOrderWorkAcrossQueues)
{
    auto a = OperationQueue::create(QStringLiteral("a"));
    auto b = OperationQueue::create(QStringLiteral("b"));
    std::mutex m;
    QStringList order;
    auto first = std::make_shared<LaterOperation>();
    auto second = std::make_shared<BlockOperation>([&] {
        std::lock_guard lock(m);
        order << QStringLiteral("second");
    });
    second->addDependency(first);
    // The dependent operation is queued first and on a different queue, so neither queue order nor
    // a shared slot can hold it back, only the dependency.
    b->addOperation(second);
    a->addOperation(first);
    ASSERT_TRUE(qvtest::waitUntil([&] { return first->started.load() == 1; }));
    // Leaves time for second to start wrongly while first is executing but not complete.
    qvtest::spin(30);
    EXPECT_FALSE(second->isFinished());
    {
        std::lock_guard lock(m);
        order << QStringLiteral("first");
    }
    first->complete();
    second->waitUntilFinished();
    EXPECT_EQ(order, QStringList({QStringLiteral("first"), QStringLiteral("second")}));
}

TEST(OperationQueue, CancelledBeforeStartNeverRunsAndCancelWhileRunningFinishesAtOnce)
{
    auto queue = OperationQueue::create(QStringLiteral("cancel"));
    // Suspending the queue makes sure the block cannot start before it is cancelled. After
    // resuming, the operation must finish without running its block.
    queue->setSuspended(true);
    std::atomic<bool> ran{false};
    auto never = queue->addOperation([&] { ran = true; });
    never->cancel();
    queue->setSuspended(false);
    never->waitUntilFinished();
    EXPECT_FALSE(ran.load());
    EXPECT_TRUE(never->isFinished());
    EXPECT_FALSE(never->isExecuting());

    auto later = std::make_shared<LaterOperation>();
    std::atomic<int> completions{0};
    later->setCompletionBlock([&] { ++completions; });
    queue->addOperation(later);
    ASSERT_TRUE(qvtest::waitUntil([&] { return later->isExecuting(); }));
    later->cancel();
    EXPECT_TRUE(later->isFinished());
    EXPECT_FALSE(later->isExecuting());
    later->complete(); // finishing twice is harmless
    EXPECT_TRUE(later->isFinished());
    // One cancel and one extra complete both end in finish, yet the completion block may run only
    // once.
    EXPECT_EQ(completions.load(), 1);
    queue->waitUntilAllOperationsAreFinished();
}

TEST(OperationQueue, CancelAllReachesWaitingOperations)
{
    auto queue = OperationQueue::create(QStringLiteral("all"), 1);
    auto blocker = std::make_shared<LaterOperation>();
    queue->addOperation(blocker);
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i)
        queue->addOperation([&] { ++ran; });
    // The blocker must hold the only slot before everything is cancelled, so the five blocks are
    // certain to be still waiting. Cancelling it also finishes it, otherwise the wait below would
    // never return.
    ASSERT_TRUE(qvtest::waitUntil([&] { return blocker->isExecuting(); }));
    queue->cancelAllOperations();
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran.load(), 0);
}
