#pragma once

// Named work queues in the manner the rest of the program expects: serial and concurrent queues
// with async, sync, barrier and delayed work, the main queue bound to the Qt event loop, and a
// handful of shared global queues. Work runs on a shared pool of threads that grows when every
// thread is busy, so a task that waits for another queue never starves it.

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace qv {

class DispatchQueue;
using DispatchQueuePtr = std::shared_ptr<DispatchQueue>;

// A unit of delayed work that can be cancelled before it starts.
class DispatchWorkItem
{
public:
    DispatchWorkItem() = default;

    void cancel();
    bool isCancelled() const;
    bool isValid() const { return static_cast<bool>(m_cancelled); }

private:
    friend class DispatchQueue;
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};

enum class QualityOfService { Background, Utility, Default, UserInitiated, UserInteractive };

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue>
{
public:
    enum class Kind { Serial, Concurrent, Main };

    static DispatchQueuePtr create(const QString &label, Kind kind = Kind::Serial);
    static DispatchQueuePtr serial(const QString &label) { return create(label, Kind::Serial); }
    static DispatchQueuePtr concurrent(const QString &label)
    {
        return create(label, Kind::Concurrent);
    }

    // The queue of the Qt GUI thread. Tasks run from the event loop of the QCoreApplication.
    static DispatchQueue &main();
    // One shared concurrent queue for each quality of service.
    static DispatchQueue &global(QualityOfService qos = QualityOfService::Default);

    // The queue whose task runs on the calling thread, or none.
    static DispatchQueue *current();
    static bool isMainThread();

    virtual ~DispatchQueue();

    const QString &label() const { return m_label; }
    Kind kind() const { return m_kind; }
    bool isCurrent() const;

    void async(std::function<void()> task);
    // Runs the task and returns when it has finished. Called from a task of the same serial
    // queue (or of the main queue on the main thread), the task runs in place.
    void sync(const std::function<void()> &task);

    template<typename T>
    T syncValue(const std::function<T()> &task)
    {
        T result{};
        sync([&] { result = task(); });
        return result;
    }

    // On a concurrent queue a barrier task waits for every earlier task and runs alone; on a
    // serial queue it is an ordinary task.
    void asyncBarrier(std::function<void()> task);
    void syncBarrier(const std::function<void()> &task);

    // Runs the task after the given number of seconds of the dispatch clock.
    DispatchWorkItem asyncAfter(double seconds, std::function<void()> task);

protected:
    DispatchQueue(const QString &label, Kind kind);

private:
    struct Private;
    friend struct Private;
    friend class DispatchClock;
    void submit(std::function<void()> task, bool barrier);
    void pumpConcurrent(const std::shared_ptr<DispatchQueue> &keep);

    QString m_label;
    Kind m_kind;
    std::unique_ptr<Private> d;
};

// The clock behind every "after N seconds". Real time by default; tests switch to a manual clock
// and advance it, which runs the due tasks at once (in deadline order).
class DispatchClock
{
public:
    static double now();
    static void useManualClock();
    static void useRealClock();
    static bool isManual();
    // Manual clock only: moves the clock forward and submits every task that became due.
    static void advance(double seconds);
    // Number of delayed tasks waiting on the clock (cancelled ones included until they fall due).
    static int pendingCount();
    // When the first of them falls due, on this clock; infinity when none waits.
    static double nextDeadline();

private:
    friend class DispatchQueue;
    static void schedule(double deadline, std::function<void()> fire);
};

} // namespace qv
