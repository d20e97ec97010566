/*
 * Runs units of work on the shared global dispatch queue once their dependencies have finished,
 * within an optional limit on how many are started at once. An operation reports its changes to
 * observers, and a queue registers its schedule() as one of them, so a finish, a cancel or a
 * dependency's finish makes the queue choose again. schedule() is the one place where operations
 * are started and forgotten. Both classes guard their lists with their own mutex and release it
 * before calling observers or completion blocks, because these lead back into methods that take
 * it.
 */
#include "platform/dispatch/operationqueue.h"

#include "platform/dispatch/dispatchqueue.h"

#include <algorithm>

namespace qv {

Operation::~Operation() = default;

bool Operation::isReady() const
{
    // Cancelling overrides unfinished dependencies, so the queue can start the operation and let
    // start() finish it without main().
    if (isCancelled())
        return true;
    std::lock_guard lock(m_mutex);
    // With no dependencies this is true at once. Only the atomic flag of each dependency is read,
    // so no second operation's mutex is taken under this one.
    return std::all_of(m_dependencies.begin(), m_dependencies.end(),
                       [](const OperationPtr &d) { return d->isFinished(); });
}

void Operation::start()
{
    if (isFinished() || isExecuting())
        return;
    // Finishing here still releases waiters and dependents, and frees the operation's place in the
    // queue.
    if (isCancelled()) {
        finish();
        return;
    }
    setExecuting(true);
    main();
    // An asynchronous operation stays executing, and keeps its place in the queue, until it calls
    // finish() itself.
    if (!isAsynchronous())
        finish();
}

void Operation::cancel()
{
    if (m_cancelled.exchange(true))
        return;
    notifyState(); // a cancelled operation is ready: its queue may start it now
}

void Operation::addDependency(const OperationPtr &operation)
{
    // An operation that depended on itself could become ready only by being cancelled.
    if (!operation || operation.get() == this)
        return;
    {
        std::lock_guard lock(m_mutex);
        if (std::find(m_dependencies.begin(), m_dependencies.end(), operation)
            != m_dependencies.end())
            return;
        m_dependencies.push_back(operation);
    }
    // When the dependency finishes, whoever watches this operation re-evaluates it.
    std::weak_ptr<Operation> weakSelf = weak_from_this();
    // The weak pointer keeps the dependency from prolonging this operation's life. The observer
    // stays after removeDependency(), where it only causes an extra evaluation.
    operation->addStateObserver([weakSelf] {
        if (auto self = weakSelf.lock())
            self->notifyState();
    });
}

void Operation::removeDependency(const OperationPtr &operation)
{
    {
        std::lock_guard lock(m_mutex);
        m_dependencies.erase(std::remove(m_dependencies.begin(), m_dependencies.end(), operation),
                             m_dependencies.end());
    }
    // The removed dependency may have been the last unfinished one, so the queue has to look
    // again.
    notifyState();
}

std::vector<OperationPtr> Operation::dependencies() const
{
    std::lock_guard lock(m_mutex);
    return m_dependencies;
}

void Operation::setCompletionBlock(std::function<void()> block)
{
    std::lock_guard lock(m_mutex);
    m_completion = std::move(block);
}

void Operation::waitUntilFinished()
{
    std::unique_lock lock(m_mutex);
    // The predicate covers an operation that has already finished as well as spurious wakeups.
    m_finishedCv.wait(lock, [&] { return m_finished.load(); });
}

QString Operation::name() const
{
    std::lock_guard lock(m_mutex);
    return m_name;
}

void Operation::setName(const QString &name)
{
    std::lock_guard lock(m_mutex);
    m_name = name;
}

void Operation::addStateObserver(StateObserver observer)
{
    std::lock_guard lock(m_mutex);
    m_observers.push_back(std::move(observer));
}

void Operation::setExecuting(bool executing)
{
    if (m_executing.exchange(executing) != executing)
        notifyState();
}

void Operation::finish()
{
    std::function<void()> completion;
    {
        // The flag is tested and set under the lock, so of two racing callers only one goes on,
        // and a waiter cannot miss the change between its test and its sleep.
        std::lock_guard lock(m_mutex);
        if (m_finished.load())
            return;
        m_executing.store(false);
        m_finished.store(true);
        completion = std::move(m_completion);
        m_completion = nullptr;
    }
    // Waiters and observers come before the completion block, so waitUntilFinished() may return,
    // and a dependent may start, before that block has run.
    m_finishedCv.notify_all();
    notifyState();
    if (completion)
        completion();
}

void Operation::notifyState()
{
    // Observers run on a copy without the lock, since a queue's schedule() calls isReady(), which
    // locks the same mutex.
    std::vector<StateObserver> observers;
    {
        std::lock_guard lock(m_mutex);
        observers = m_observers;
    }
    for (const auto &o : observers)
        o();
}

// ---------------------------------------------------------------------------------------------

std::shared_ptr<OperationQueue> OperationQueue::create(const QString &name, int maxConcurrent)
{
    return std::shared_ptr<OperationQueue>(new OperationQueue(name, maxConcurrent));
}

OperationQueue::OperationQueue(const QString &name, int maxConcurrent)
    : m_name(name)
    , m_maxConcurrent(maxConcurrent)
{ }

OperationQueue::~OperationQueue() = default;

void OperationQueue::addOperation(const OperationPtr &operation)
{
    if (!operation)
        return;
    {
        std::lock_guard lock(m_mutex);
        if (std::find(m_operations.begin(), m_operations.end(), operation) != m_operations.end())
            return;
        m_operations.push_back(operation);
    }
    // The queue owns its operations, so a strong pointer in the observer would form a cycle.
    std::weak_ptr<OperationQueue> weakQueue = weak_from_this();
    operation->addStateObserver([weakQueue] {
        if (auto queue = weakQueue.lock())
            queue->schedule();
    });
    schedule();
}

OperationPtr OperationQueue::addOperation(std::function<void()> block)
{
    auto op = std::make_shared<BlockOperation>(std::move(block));
    addOperation(op);
    return op;
}

void OperationQueue::schedule()
{
    std::vector<OperationPtr> toStart;
    {
        std::lock_guard lock(m_mutex);
        // Forget finished operations.
        m_operations.erase(std::remove_if(m_operations.begin(), m_operations.end(),
                                          [&](const OperationPtr &op) {
                                              if (!op->isFinished())
                                                  return false;
                                              // The raw pointer goes before the queue drops its
                                              // shared one, so m_started holds no pointer to a
                                              // destroyed operation.
                                              m_started.erase(std::remove(m_started.begin(),
                                                                          m_started.end(),
                                                                          op.get()),
                                                              m_started.end());
                                              return true;
                                          }),
                           m_operations.end());
        // Counts operations handed to the pool but not yet running too, so the limit holds across
        // quick successive calls.
        int running = static_cast<int>(m_started.size());
        if (!m_suspended && m_holds == 0) {
            for (const auto &op : m_operations) {
                // A negative limit means none, and zero starts nothing. With a limit of 2 and A,
                // B, C, D waiting, A not ready: A is skipped, B and C start, and D stops the loop.
                if (m_maxConcurrent >= 0 && running >= m_maxConcurrent)
                    break;
                if (std::find(m_started.begin(), m_started.end(), op.get()) != m_started.end())
                    continue;
                if (!op->isReady())
                    continue;
                m_started.push_back(op.get());
                toStart.push_back(op);
                ++running;
            }
        }
        if (m_operations.empty())
            m_idle.notify_all();
    }
    // The captured shared pointer keeps the operation alive until start() returns.
    for (const auto &op : toStart)
        DispatchQueue::global().async([op] { op->start(); });
}

void OperationQueue::cancelAllOperations()
{
    // Hold scheduling while cancelling, so that a running operation which finishes on cancel
    // does not start a waiting one that is about to be cancelled too.
    std::vector<OperationPtr> ops;
    {
        std::lock_guard lock(m_mutex);
        // A count lets overlapping calls each hold the queue; starting resumes when the last one
        // brings it to 0.
        ++m_holds;
        ops = m_operations;
    }
    // cancel() notifies the queue, whose schedule() takes m_mutex, so this loop works on a copy
    // without the lock.
    for (const auto &op : ops)
        op->cancel();
    {
        std::lock_guard lock(m_mutex);
        --m_holds;
    }
    schedule();
}

std::vector<OperationPtr> OperationQueue::operations() const
{
    std::lock_guard lock(m_mutex);
    std::vector<OperationPtr> out;
    for (const auto &op : m_operations) {
        // A finished operation can stay in the list until the next schedule() removes it.
        if (!op->isFinished())
            out.push_back(op);
    }
    return out;
}

int OperationQueue::operationCount() const
{
    return static_cast<int>(operations().size());
}

void OperationQueue::waitUntilAllOperationsAreFinished()
{
    // Looks again after each round to catch operations added meanwhile. Called from an operation
    // of this queue, it would wait for that operation itself.
    for (;;) {
        auto ops = operations();
        if (ops.empty())
            return;
        for (const auto &op : ops)
            op->waitUntilFinished();
    }
}

int OperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard lock(m_mutex);
    return m_maxConcurrent;
}

void OperationQueue::setMaxConcurrentOperationCount(int count)
{
    {
        std::lock_guard lock(m_mutex);
        m_maxConcurrent = count;
    }
    // A higher limit may admit waiting operations at once. A lower one stops nothing: with 4
    // started and a new limit of 2, the next starts when only 1 is left.
    schedule();
}

bool OperationQueue::isSuspended() const
{
    std::lock_guard lock(m_mutex);
    return m_suspended;
}

void OperationQueue::setSuspended(bool suspended)
{
    {
        std::lock_guard lock(m_mutex);
        // Suspending holds back only operations not yet handed to the pool; the schedule() below
        // starts the waiting ones on resuming.
        m_suspended = suspended;
    }
    schedule();
}

} // namespace qv
