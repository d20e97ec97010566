#pragma once

// Operations and operation queues: units of work with dependencies, cancellation and a limit on
// how many run at once. An asynchronous operation returns from start() while its work goes on and
// calls finish() when it is done; the queue starts the next operation then.

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qv {

class OperationQueue;

class Operation : public std::enable_shared_from_this<Operation>
{
public:
    Operation() = default;
    virtual ~Operation();
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

    // Asynchronous operations finish by calling finish(); synchronous ones when main() returns.
    virtual bool isAsynchronous() const { return false; }

    bool isExecuting() const { return m_executing.load(); }
    bool isFinished() const { return m_finished.load(); }
    bool isCancelled() const { return m_cancelled.load(); }
    // Ready when every dependency has finished, or when cancelled.
    bool isReady() const;

    // Default start: a cancelled operation finishes at once; otherwise main() runs and, for a
    // synchronous operation, the operation finishes when it returns.
    virtual void start();
    virtual void main() { }
    // Marks the operation cancelled. Subclasses extend it (stopping their request) and call the
    // base first.
    virtual void cancel();

    void addDependency(const std::shared_ptr<Operation> &operation);
    void removeDependency(const std::shared_ptr<Operation> &operation);
    std::vector<std::shared_ptr<Operation>> dependencies() const;

    // Runs once, on the finishing thread, after the operation finished.
    void setCompletionBlock(std::function<void()> block);
    // Blocks the caller until the operation finished. Never call it on the operation's own path.
    void waitUntilFinished();

    QString name() const;
    void setName(const QString &name);

    // Called after every change of the executing or finished state (the queue's hook).
    using StateObserver = std::function<void()>;
    void addStateObserver(StateObserver observer);

protected:
    void setExecuting(bool executing);
    // Executing becomes false, then finished becomes true. Finishing twice is harmless.
    void finish();

private:
    void notifyState();

    std::atomic<bool> m_executing{false};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_cancelled{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_finishedCv;
    std::vector<std::shared_ptr<Operation>> m_dependencies;
    std::vector<StateObserver> m_observers;
    std::function<void()> m_completion;
    QString m_name;
};

using OperationPtr = std::shared_ptr<Operation>;

// An operation made of one function.
class BlockOperation : public Operation
{
public:
    explicit BlockOperation(std::function<void()> block)
        : m_block(std::move(block))
    { }
    void main() override
    {
        if (m_block)
            m_block();
    }

private:
    std::function<void()> m_block;
};

class OperationQueue : public std::enable_shared_from_this<OperationQueue>
{
public:
    static constexpr int defaultMaxConcurrentOperationCount = -1;

    static std::shared_ptr<OperationQueue>
    create(const QString &name = {}, int maxConcurrent = defaultMaxConcurrentOperationCount);
    ~OperationQueue();

    QString name() const { return m_name; }

    void addOperation(const OperationPtr &operation);
    OperationPtr addOperation(std::function<void()> block);
    void cancelAllOperations();
    // Operations added and not finished yet.
    std::vector<OperationPtr> operations() const;
    int operationCount() const;
    void waitUntilAllOperationsAreFinished();

    int maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(int count);
    bool isSuspended() const;
    void setSuspended(bool suspended);

private:
    OperationQueue(const QString &name, int maxConcurrent);
    void schedule();

    QString m_name;
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    std::vector<OperationPtr> m_operations; // in the order added
    std::vector<Operation *> m_started;
    int m_maxConcurrent;
    bool m_suspended = false;
    int m_holds = 0;
};

} // namespace qv
