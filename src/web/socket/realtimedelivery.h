#pragma once

// What the real-time socket hands to the GUI thread, gathered so that a flood of events (a
// service that pushes thousands at once) never floods the GUI thread's queue: item changes go
// over in batches, one batch waiting there at a time, and notices pass a few a second, the rest
// summed up in one notice once the flood has calmed down.
//
// Both take their events on any thread (the socket's queue) and may be dropped at any time:
// the work already handed on holds what it needs.

#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

// Item changes, handed to the main queue in the order they came, in batches of at most
// `batchLimit`: one delivery waits on the main queue at a time, and what comes meanwhile joins
// the next batch, so the GUI thread runs other work between two batches however many wait.
class RealtimeChangeBatches
{
public:
    static constexpr int kBatchLimit = 200;
    using Deliver = std::function<void(const QVariantList &changes)>;

    // `deliver` runs on the main queue.
    explicit RealtimeChangeBatches(Deliver deliver, int batchLimit = kBatchLimit);
    ~RealtimeChangeBatches();
    RealtimeChangeBatches(const RealtimeChangeBatches &) = delete;
    RealtimeChangeBatches &operator=(const RealtimeChangeBatches &) = delete;

    void add(const QVariantList &changes);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// Notices of the real-time socket, shown at most `kNoticesPerSecond` within any one second.
// Those beyond make a flood: none of them is shown, they are counted, and once no notice has
// come for `kCalm` seconds one notice sums them up ("12 more notifications"); a flood that does
// not calm down is summed up every `kLongestWait` seconds.
class RealtimeNoticeThrottle
{
public:
    static constexpr int kNoticesPerSecond = 3;
    static constexpr double kCalm = 1.0;
    static constexpr double kLongestWait = 5.0;
    using Show = std::function<void(const QVariantMap &notice)>;

    // `show` runs on the thread that added the notice, and on a worker for a summary.
    explicit RealtimeNoticeThrottle(Show show);
    ~RealtimeNoticeThrottle();
    RealtimeNoticeThrottle(const RealtimeNoticeThrottle &) = delete;
    RealtimeNoticeThrottle &operator=(const RealtimeNoticeThrottle &) = delete;

    void add(const QVariantMap &notice);

    // The notice that sums up `count` notices that were not shown.
    static QVariantMap summary(int count);

    struct State;

private:
    std::shared_ptr<State> m_state;
};
