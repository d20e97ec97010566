/*
 * Pins down how dispatch queues order work, how the pool grows, how delayed tasks follow a clock
 * and what happens to a job at process exit. Tasks are handed over with async and run on other
 * threads, so a test must wait for them before it reads results or leaves the scope whose locals
 * they capture by reference. On a serial queue an empty sync does this, since it runs after
 * everything queued earlier; elsewhere a barrier or a polled atomic is used. The clock is a
 * process-wide switch, so a test that makes it manual has to set it back.
 */
#include "platform/dispatch/dispatchqueue.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace qv;

TEST(DispatchQueue, SerialQueueRunsInOrderOneAtATime)
{
    auto q = DispatchQueue::serial(QStringLiteral("test.serial"));
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i) {
        q->async([&, i] {
            // fetch_add returns the value before the addition, so anything but 0 means another
            // task is still inside. The vector needs no lock for the same reason: the queue lets
            // one task in at a time.
            if (inside.fetch_add(1) != 0)
                overlapped = true;
            order.push_back(i);
            inside.fetch_sub(1);
        });
    }
    q->sync([] {});
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_FALSE(overlapped);
}

TEST(DispatchQueue, SyncInsideOwnSerialQueueRunsInPlaceAndKnowsItsQueue)
{
    auto q = DispatchQueue::serial(QStringLiteral("test.reentrant"));
    bool ran = false;
    bool current = false;
    q->sync([&] {
        current = q->isCurrent() && DispatchQueue::current() == q.get();
        // Queued normally, this inner task would wait for the outer one, which is itself waiting
        // for it. Running it in place avoids that deadlock.
        q->sync([&] { ran = true; });
    });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(current);
    EXPECT_FALSE(q->isCurrent());
}

TEST(DispatchQueue, SyncOnABusySerialQueueWaitsItsTurnAndWorkQueuedDuringSyncStillRuns)
{
    auto q = DispatchQueue::serial(QStringLiteral("test.synclend"));
    std::vector<int> order;
    std::mutex gateMutex;
    std::condition_variable gateCv;
    bool gateOpen = false;
    // A running task holds the queue: a sync from another thread runs only after it.
    q->async([&] {
        std::unique_lock lock(gateMutex);
        gateCv.wait(lock, [&] { return gateOpen; });
        order.push_back(1);
    });
    std::thread opener([&] {
        // The delay gives the main thread time to reach its sync while the first task still holds
        // the queue. The expected order is 1 then 2 either way.
        QThread::msleep(30);
        std::lock_guard lock(gateMutex);
        gateOpen = true;
        gateCv.notify_all();
    });
    q->sync([&] { order.push_back(2); });
    opener.join();

    // On the idle queue a sync runs alone; tasks queued from inside it run after it, in order.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    // The flag is 1 for as long as this block runs. Tasks 3, 4 and 5 are queued from inside it,
    // and the sleep before the flag is cleared gives a pool thread time to start one too early,
    // which would set overlapped.
    q->sync([&] {
        inside = 1;
        EXPECT_TRUE(q->isCurrent());
        for (int i = 3; i < 6; ++i) {
            q->async([&, i] {
                if (inside.load() != 0)
                    overlapped = true;
                order.push_back(i);
            });
        }
        QThread::msleep(20);
        inside = 0;
    });
    q->sync([] {});
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(overlapped);
}

TEST(DispatchQueue, ConcurrentQueueRunsTogetherAndBarrierRunsAlone)
{
    auto q = DispatchQueue::concurrent(QStringLiteral("test.concurrent"));
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    std::atomic<bool> barrierSawOthers{false};
    std::atomic<int> finishedBeforeBarrier{0};
    auto work = [&] {
        int now = ++running;
        int prev = maxRunning.load();
        // Raises the maximum without a lock. A failed exchange reloads prev with the current
        // maximum, so the loop ends once this value is stored or another thread has stored one at
        // least as large.
        while (now > prev && !maxRunning.compare_exchange_weak(prev, now)) { }
        QThread::msleep(20);
        --running;
    };
    for (int i = 0; i < 4; ++i)
        q->async([&] {
            work();
            ++finishedBeforeBarrier;
        });
    // The barrier must start after the four earlier tasks have ended and before any of the four
    // later ones begins. The later ones submit work directly and do not raise
    // finishedBeforeBarrier, so exactly 4 is expected here.
    q->asyncBarrier([&] {
        if (running.load() != 0 || finishedBeforeBarrier.load() != 4)
            barrierSawOthers = true;
    });
    for (int i = 0; i < 4; ++i)
        q->async(work);
    // Waits for all work queued so far, which also keeps the captured locals alive until the last
    // task is done.
    q->syncBarrier([] {});
    EXPECT_GE(maxRunning.load(), 2);
    EXPECT_FALSE(barrierSawOthers);
}

TEST(DispatchQueue, TasksThatWaitOnEachOtherDoNotStarveThePool)
{
    // Many tasks block until a later one runs: the pool must grow past them.
    auto q = DispatchQueue::concurrent(QStringLiteral("test.grow"));
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> done{0};
    for (int i = 0; i < 64; ++i) {
        // Each of the 64 tasks holds a pool thread while it waits, and the task that opens the
        // gate is queued last. A pool that stopped growing at 64 threads or fewer would never
        // reach it.
        q->async([&] {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return open; });
            ++done;
        });
    }
    q->async([&] {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    });
    EXPECT_TRUE(qvtest::waitUntil([&] { return done.load() == 64; }, 10000));
}

TEST(DispatchQueue, MainQueueRunsOnTheGuiThread)
{
    std::atomic<bool> onMain{false};
    std::atomic<bool> ran{false};
    std::thread worker([&] {
        DispatchQueue::main().async([&] {
            onMain = DispatchQueue::isMainThread() && DispatchQueue::main().isCurrent();
            ran = true;
        });
    });
    // Joining first works because async returns without waiting for the task. For the sync below
    // the order is reversed: that worker ends only after the main thread has run its task, so
    // joining it first would deadlock.
    worker.join();
    ASSERT_TRUE(qvtest::waitUntil([&] { return ran.load(); }));
    EXPECT_TRUE(onMain);

    // sync from a worker waits for the event loop.
    std::atomic<bool> syncRan{false};
    std::thread worker2(
        [&] { DispatchQueue::main().sync([&] { syncRan = DispatchQueue::isMainThread(); }); });
    EXPECT_TRUE(qvtest::waitUntil([&] { return syncRan.load(); }));
    worker2.join();
}

TEST(DispatchClock, ManualClockRunsDueTasksInDeadlineOrderAndHonoursCancel)
{
    DispatchClock::useManualClock();
    auto q = DispatchQueue::serial(QStringLiteral("test.clock"));
    std::vector<int> fired;
    std::mutex m;
    auto record = [&](int v) {
        std::lock_guard lock(m);
        fired.push_back(v);
    };
    q->asyncAfter(2.0, [&] { record(2); });
    q->asyncAfter(1.0, [&] { record(1); });
    auto cancelled = q->asyncAfter(1.5, [&] { record(15); });
    q->asyncAfter(60.0, [&] { record(60); });
    cancelled.cancel();
    EXPECT_TRUE(cancelled.isCancelled());

    // At 1.9 only the task due at 1.0 fires: the one at 1.5 was cancelled and the one at 2.0 is
    // not due. Another 0.2 makes 2.1, which releases it. The task at 60 stays out of both results.
    DispatchClock::advance(1.9);
    // Advancing makes tasks due, but they run on the queue, so the sync lets them finish before
    // the list is read.
    q->sync([] {});
    {
        std::lock_guard lock(m);
        EXPECT_EQ(fired, std::vector<int>({1}));
    }
    DispatchClock::advance(0.2);
    q->sync([] {});
    {
        std::lock_guard lock(m);
        EXPECT_EQ(fired, std::vector<int>({1, 2}));
    }
    EXPECT_DOUBLE_EQ(DispatchClock::now(), 2.1);
    DispatchClock::useRealClock();
}

TEST(DispatchClock, RealClockFiresAfterTheDelay)
{
    DispatchClock::useRealClock();
    auto q = DispatchQueue::serial(QStringLiteral("test.real"));
    std::atomic<bool> fired{false};
    q->asyncAfter(0.05, [&] { fired = true; });
    EXPECT_TRUE(qvtest::waitUntil([&] { return fired.load(); }, 5000));
}

// The child of the next test: hands the pool a job that is still running when main() returns.
TEST(DispatchExit, ChildLeavesAJobRunning)
{
    const QString marker = qEnvironmentVariable("QV_DISPATCH_EXIT_MARKER");
    if (marker.isEmpty())
        GTEST_SKIP() << "run by DispatchExit.AJobInFlightEndsBeforeTheProcessExits";
    std::atomic<bool> started{false};
    // The path is captured by value because the job outlives this function. The started flag is a
    // local captured by reference, so the job may touch it only before the function returns.
    DispatchQueue::global().async([marker, &started] {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        QFile file(marker);
        file.open(QIODevice::WriteOnly);
    });
    // Leaving earlier could end the program before the job has begun, and then nothing would be in
    // flight.
    while (!started)
        std::this_thread::yield();
}

// A job in flight as the program ends gets to finish before the process's exit tears down the
// libraries it may be using (a camera frame in OpenCV aborted the process).
TEST(DispatchExit, AJobInFlightEndsBeforeTheProcessExits)
{
    const QString marker = qvtest::testHome() + QStringLiteral("/job-ended");
    QProcess child;
    ASSERT_TRUE(qvtest::startTestInChild(child,
                                         QStringLiteral("DispatchExit.ChildLeavesAJobRunning"),
                                         {QStringLiteral("QV_DISPATCH_EXIT_MARKER=") + marker}));
    // The limit is scaled for slow machines. A normal exit alone is not enough: the marker is
    // created after the job's sleep, so its presence shows that the job ran to its end.
    ASSERT_TRUE(child.waitForFinished(60000 * qvtest::slowMachineFactor()));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_TRUE(QFile::exists(marker));
}
