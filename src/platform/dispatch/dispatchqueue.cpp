#include "platform/dispatch/dispatchqueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace qv {

namespace {

// ---------------------------------------------------------------------------------------------
// The worker pool. Up to one thread per core starts as soon as work waits and no thread is idle;
// past that, a watchdog adds one thread per 20 ms tick only while the pool is stalled (work waits
// and no job has started since the last tick), so tasks that block on other queues still get
// threads while a burst of short tasks never starts more than the cores' worth. Threads leave after
// a while without work.

class WorkerPool
{
public:
    static WorkerPool &instance()
    {
        static auto *pool = [] {
            // As the application object goes (before main() returns), the jobs in flight get a
            // moment to end: the process's exit then tears down the libraries they use (OpenCV's
            // thread-local storage, say), and a camera frame still being processed would abort.
            qAddPostRoutine([] {
                WorkerPool::instance().stayToTheEnd();
                WorkerPool::instance().waitIdle(kExitGrace);
            });
            return new WorkerPool; // never destroyed: workers may outlive main()
        }();
        return *pool;
    }

    // Waits until no job waits or runs, at most `limit`.
    void waitIdle(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        m_idleCv.wait_for(lock, limit, [&] { return m_jobs.empty() && m_running == 0; });
    }

    // From here on no idle thread leaves: the process is ending. Qt drops its per-thread
    // clean-up as its library is torn down, so a thread that ended after that would leave the
    // Qt state it made for its jobs (a log line's file, say) behind for good.
    void stayToTheEnd()
    {
        std::lock_guard lock(m_mutex);
        m_stayToTheEnd = true;
    }

    void post(std::function<void()> job)
    {
        std::unique_lock lock(m_mutex);
        m_jobs.push_back(std::move(job));
        const int waiting = static_cast<int>(m_jobs.size());
        if (waiting > m_idle) {
            if (m_threads < m_softLimit) {
                startThread();
            } else if (!m_watching) {
                m_watching = true;
                m_watchCv.notify_one();
            }
        }
        // An idle thread is woken only when one is asleep and not already woken for earlier
        // work: the caller pays for no wake-up the pool does not need.
        if (m_idle > m_waking) {
            ++m_waking;
            m_cv.notify_one();
        }
    }

private:
    static constexpr int kMaxThreads = 256;
    static constexpr auto kIdleLifetime = std::chrono::seconds(10);
    static constexpr auto kStallTick = std::chrono::milliseconds(20);
    static constexpr auto kExitGrace = std::chrono::milliseconds(500);

    WorkerPool()
        : m_softLimit(std::max(4, static_cast<int>(std::thread::hardware_concurrency())))
    {
        std::thread(&WorkerPool::watch, this).detach();
    }

    // Called with the mutex held.
    void startThread()
    {
        ++m_threads;
        std::thread(&WorkerPool::run, this).detach();
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            while (m_jobs.empty()) {
                ++m_idle;
                const auto status = m_cv.wait_for(lock, kIdleLifetime);
                --m_idle;
                // Any wake-up settles one outstanding notification; a stray one costs at most an
                // extra notification later, never a missed one.
                if (m_waking > 0)
                    --m_waking;
                if (status == std::cv_status::timeout && m_jobs.empty() && !m_stayToTheEnd) {
                    --m_threads;
                    return;
                }
            }
            auto job = std::move(m_jobs.front());
            m_jobs.pop_front();
            ++m_started;
            ++m_running;
            lock.unlock();
            job();
            job = nullptr; // the job's captures go before the thread waits again
            lock.lock();
            if (--m_running == 0 && m_jobs.empty())
                m_idleCv.notify_all();
        }
    }

    // The watchdog: while work waits with no idle thread and every thread at the soft limit,
    // checks each tick whether any job started; if none did, the running ones are blocked and one
    // more thread starts.
    void watch()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_watchCv.wait(lock, [&] { return m_watching; });
            const quint64 before = m_started;
            m_watchCv.wait_for(lock, kStallTick);
            const bool backlog = static_cast<int>(m_jobs.size()) > m_idle;
            if (!backlog) {
                m_watching = false;
                continue;
            }
            if (m_started == before && m_threads < kMaxThreads)
                startThread();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::condition_variable m_watchCv;
    std::condition_variable m_idleCv;
    std::deque<std::function<void()>> m_jobs;
    const int m_softLimit;
    int m_threads = 0;
    int m_running = 0;
    int m_idle = 0;
    int m_waking = 0;
    bool m_watching = false;
    bool m_stayToTheEnd = false;
    quint64 m_started = 0;
};

thread_local std::vector<DispatchQueue *> t_queueStack;

struct CurrentQueueScope
{
    explicit CurrentQueueScope(DispatchQueue *q) { t_queueStack.push_back(q); }
    ~CurrentQueueScope() { t_queueStack.pop_back(); }
};

void runGuarded(DispatchQueue *queue, const std::function<void()> &task)
{
    CurrentQueueScope scope(queue);
    task();
}

// ---------------------------------------------------------------------------------------------
// The clock.

struct ClockState
{
    std::mutex mutex;
    std::condition_variable cv;
    bool manual = false;
    double manualNow = 0;
    std::multimap<double, std::function<void()>> timers;
    bool threadStarted = false;
};

ClockState &clockState()
{
    static auto *state = new ClockState;
    return *state;
}

double realNow()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void timerThread()
{
    auto &s = clockState();
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (s.manual || s.timers.empty()) {
            s.cv.wait(lock);
            continue;
        }
        const double next = s.timers.begin()->first;
        const double now = realNow();
        if (next > now) {
            s.cv.wait_for(lock, std::chrono::duration<double>(next - now));
            continue;
        }
        auto fire = std::move(s.timers.begin()->second);
        s.timers.erase(s.timers.begin());
        lock.unlock();
        fire();
        lock.lock();
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------

void DispatchWorkItem::cancel()
{
    if (m_cancelled)
        m_cancelled->store(true);
}

bool DispatchWorkItem::isCancelled() const
{
    return m_cancelled && m_cancelled->load();
}

struct DispatchQueue::Private
{
    std::mutex mutex;
    // Serial: pending tasks and whether a drain is scheduled on the pool.
    // Concurrent: pending tasks wait here only behind a barrier.
    struct Entry
    {
        std::function<void()> task;
        bool barrier;
    };
    std::deque<Entry> pending;
    bool draining = false;
    int running = 0; // concurrent: tasks running now
    bool barrierActive = false; // concurrent: a barrier runs or waits for the running ones

    // Serial: runs the pending tasks on the pool, in order, then clears `draining`.
    static void scheduleDrain(DispatchQueue *queue, const std::shared_ptr<DispatchQueue> &keep);
};

DispatchQueue::DispatchQueue(const QString &label, Kind kind)
    : m_label(label)
    , m_kind(kind)
    , d(std::make_unique<Private>())
{ }

DispatchQueue::~DispatchQueue() = default;

DispatchQueuePtr DispatchQueue::create(const QString &label, Kind kind)
{
    return DispatchQueuePtr(new DispatchQueue(label, kind == Kind::Main ? Kind::Serial : kind));
}

DispatchQueue &DispatchQueue::main()
{
    static auto *queue = new DispatchQueue(QStringLiteral("com.apple.main-thread"), Kind::Main);
    return *queue;
}

DispatchQueue &DispatchQueue::global(QualityOfService qos)
{
    static DispatchQueue *queues[] = {
        new DispatchQueue(QStringLiteral("global.background"), Kind::Concurrent),
        new DispatchQueue(QStringLiteral("global.utility"), Kind::Concurrent),
        new DispatchQueue(QStringLiteral("global.default"), Kind::Concurrent),
        new DispatchQueue(QStringLiteral("global.user-initiated"), Kind::Concurrent),
        new DispatchQueue(QStringLiteral("global.user-interactive"), Kind::Concurrent),
    };
    return *queues[static_cast<int>(qos)];
}

DispatchQueue *DispatchQueue::current()
{
    if (!t_queueStack.empty())
        return t_queueStack.back();
    if (isMainThread())
        return &main();
    return nullptr;
}

bool DispatchQueue::isMainThread()
{
    auto *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool DispatchQueue::isCurrent() const
{
    if (m_kind == Kind::Main)
        return isMainThread();
    for (auto *q : t_queueStack) {
        if (q == this)
            return true;
    }
    return false;
}

void DispatchQueue::submit(std::function<void()> task, bool barrier)
{
    if (m_kind == Kind::Main) {
        auto *app = QCoreApplication::instance();
        if (!app)
            return; // no event loop: nothing would ever run it
        QMetaObject::invokeMethod(
            app, [this, task = std::move(task)] { runGuarded(this, task); }, Qt::QueuedConnection);
        return;
    }

    // Keep the queue alive while it has work: a queue dropped by its owner still finishes.
    // (Global queues are not owned by a shared pointer and live forever.)
    std::shared_ptr<DispatchQueue> keep = weak_from_this().lock();

    if (m_kind == Kind::Serial) {
        std::unique_lock lock(d->mutex);
        d->pending.push_back({std::move(task), false});
        if (d->draining)
            return;
        d->draining = true;
        lock.unlock();
        Private::scheduleDrain(this, keep);
        return;
    }

    // Concurrent queue.
    {
        std::lock_guard lock(d->mutex);
        d->pending.push_back({std::move(task), barrier});
    }
    pumpConcurrent(keep);
}

void DispatchQueue::Private::scheduleDrain(DispatchQueue *queue,
                                           const std::shared_ptr<DispatchQueue> &keep)
{
    WorkerPool::instance().post([queue, keep] {
        Private *d = queue->d.get();
        std::unique_lock lk(d->mutex);
        while (!d->pending.empty()) {
            auto entry = std::move(d->pending.front());
            d->pending.pop_front();
            lk.unlock();
            runGuarded(queue, entry.task);
            entry.task = nullptr; // its captures go outside the lock
            lk.lock();
        }
        d->draining = false;
    });
}

void DispatchQueue::pumpConcurrent(const std::shared_ptr<DispatchQueue> &keep)
{
    std::vector<Private::Entry> toStart;
    {
        std::lock_guard lock(d->mutex);
        while (!d->pending.empty() && !d->barrierActive) {
            auto &front = d->pending.front();
            if (front.barrier) {
                if (d->running > 0)
                    break; // the barrier waits for the running tasks
                d->barrierActive = true;
            }
            ++d->running;
            toStart.push_back(std::move(front));
            d->pending.pop_front();
            if (toStart.back().barrier)
                break; // nothing starts beside a barrier
        }
    }
    for (auto &entry : toStart) {
        WorkerPool::instance().post([this, keep, entry = std::move(entry)] {
            runGuarded(this, entry.task);
            bool more = false;
            {
                std::lock_guard lock(d->mutex);
                --d->running;
                if (entry.barrier)
                    d->barrierActive = false;
                more = !d->pending.empty();
            }
            if (more)
                pumpConcurrent(keep);
        });
    }
}

void DispatchQueue::async(std::function<void()> task)
{
    if (!task)
        return;
    submit(std::move(task), false);
}

void DispatchQueue::asyncBarrier(std::function<void()> task)
{
    if (!task)
        return;
    submit(std::move(task), true);
}

void DispatchQueue::sync(const std::function<void()> &task)
{
    if (!task)
        return;
    if (isCurrent() && m_kind != Kind::Concurrent) {
        task();
        return;
    }
    if (m_kind == Kind::Main) {
        auto *app = QCoreApplication::instance();
        if (!app || isMainThread()) {
            task();
            return;
        }
        QMetaObject::invokeMethod(
            app, [this, &task] { runGuarded(this, task); }, Qt::BlockingQueuedConnection);
        return;
    }
    if (m_kind == Kind::Serial) {
        // An idle serial queue lends the caller its turn: the task runs here, alone on the
        // queue, and whatever was queued meanwhile drains on the pool afterwards.
        std::unique_lock lock(d->mutex);
        if (!d->draining) {
            d->draining = true;
            lock.unlock();
            struct Release
            {
                DispatchQueue *queue;
                ~Release()
                {
                    std::unique_lock lk(queue->d->mutex);
                    if (queue->d->pending.empty()) {
                        queue->d->draining = false;
                        return;
                    }
                    lk.unlock();
                    Private::scheduleDrain(queue, queue->weak_from_this().lock());
                }
            } release{this};
            runGuarded(this, task);
            return;
        }
    }
    std::promise<void> done;
    submit(
        [&] {
            task();
            done.set_value();
        },
        false);
    done.get_future().wait();
}

void DispatchQueue::syncBarrier(const std::function<void()> &task)
{
    if (!task)
        return;
    if (m_kind != Kind::Concurrent) {
        sync(task);
        return;
    }
    std::promise<void> done;
    submit(
        [&] {
            task();
            done.set_value();
        },
        true);
    done.get_future().wait();
}

DispatchWorkItem DispatchQueue::asyncAfter(double seconds, std::function<void()> task)
{
    DispatchWorkItem item;
    item.m_cancelled = std::make_shared<std::atomic<bool>>(false);
    if (!task)
        return item;
    std::shared_ptr<DispatchQueue> keep = weak_from_this().lock();
    auto cancelled = item.m_cancelled;
    DispatchClock::schedule(DispatchClock::now() + std::max(0.0, seconds),
                            [this, keep, cancelled, task = std::move(task)]() mutable {
                                if (cancelled->load())
                                    return;
                                async([cancelled, task = std::move(task)] {
                                    if (!cancelled->load())
                                        task();
                                });
                            });
    return item;
}

// ---------------------------------------------------------------------------------------------

double DispatchClock::now()
{
    auto &s = clockState();
    std::lock_guard lock(s.mutex);
    return s.manual ? s.manualNow : realNow();
}

void DispatchClock::useManualClock()
{
    auto &s = clockState();
    std::lock_guard lock(s.mutex);
    if (s.manual)
        return;
    s.manual = true;
    s.manualNow = 0;
    s.timers.clear();
    s.cv.notify_all();
}

void DispatchClock::useRealClock()
{
    auto &s = clockState();
    std::lock_guard lock(s.mutex);
    if (!s.manual)
        return;
    s.manual = false;
    s.timers.clear();
    s.cv.notify_all();
}

bool DispatchClock::isManual()
{
    auto &s = clockState();
    std::lock_guard lock(s.mutex);
    return s.manual;
}

void DispatchClock::advance(double seconds)
{
    auto &s = clockState();
    std::unique_lock lock(s.mutex);
    if (!s.manual)
        return;
    const double target = s.manualNow + std::max(0.0, seconds);
    for (;;) {
        auto it = s.timers.begin();
        if (it == s.timers.end() || it->first > target)
            break;
        s.manualNow = std::max(s.manualNow, it->first);
        auto fire = std::move(it->second);
        s.timers.erase(it);
        lock.unlock();
        fire();
        lock.lock();
    }
    s.manualNow = target;
}

int DispatchClock::pendingCount()
{
    auto &s = clockState();
    std::lock_guard lock(s.mutex);
    return static_cast<int>(s.timers.size());
}

double DispatchClock::nextDeadline()
{
    auto &s = clockState();
    std::lock_guard lock(s.mutex);
    return s.timers.empty() ? std::numeric_limits<double>::infinity() : s.timers.begin()->first;
}

void DispatchClock::schedule(double deadline, std::function<void()> fire)
{
    auto &s = clockState();
    std::lock_guard lock(s.mutex);
    s.timers.emplace(deadline, std::move(fire));
    if (!s.manual && !s.threadStarted) {
        s.threadStarted = true;
        std::thread(timerThread).detach();
    }
    s.cv.notify_all();
}

} // namespace qv
