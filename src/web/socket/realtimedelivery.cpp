/*
 * Gathers what arrives on the socket's queue and passes it on at a limited pace. Both classes keep
 * their data in a shared state under a mutex, and the blocks they queue hold that state by shared
 * pointer, so pending work outlives its owner. Item changes wait in a deque that is drained batch
 * by batch on the main queue; notices pass straight through until a second is full, and are then
 * only counted until a delayed check reports the count. In both, one flag tells add() whether work
 * is already queued, and callbacks run after the mutex is released.
 */
#include "web/socket/realtimedelivery.h"

#include "platform/dispatch/dispatchqueue.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

// ---- Item changes -----------------------------------------------------------------------------

struct RealtimeChangeBatches::State
{
    std::mutex mutex;
    Deliver deliver;
    int batchLimit = kBatchLimit;
    std::deque<QVariant> waiting;
    bool scheduled = false; // a delivery waits on the main queue
};

namespace {

void deliverBatch(const std::shared_ptr<RealtimeChangeBatches::State> &state);

void scheduleDelivery(const std::shared_ptr<RealtimeChangeBatches::State> &state)
{
    qv::DispatchQueue::main().async([state] { deliverBatch(state); });
}

// Takes at most one batch, so 450 waiting changes with a limit of 200 go out as 200, 200 and 50,
// each in its own block on the main queue.
void deliverBatch(const std::shared_ptr<RealtimeChangeBatches::State> &state)
{
    QVariantList batch;
    bool more = false;
    {
        std::lock_guard lock(state->mutex);
        const auto count = std::min<std::size_t>(state->waiting.size(),
                                                 static_cast<std::size_t>(state->batchLimit));
        batch.reserve(static_cast<qsizetype>(count));
        for (std::size_t i = 0; i < count; ++i) {
            batch.append(std::move(state->waiting.front()));
            state->waiting.pop_front();
        }
        more = !state->waiting.empty();
        // Stays true while changes remain, because this function queues the next delivery itself;
        // clearing it would let add() queue a second one beside it.
        state->scheduled = more;
    }
    // Called without the mutex, so the callback may itself add changes. It is set only in the
    // constructor, which is why it can be read here without the lock.
    if (!batch.isEmpty() && state->deliver)
        state->deliver(batch);
    // The next batch waits behind whatever else reached the main queue meanwhile.
    if (more)
        scheduleDelivery(state);
}

} // namespace

RealtimeChangeBatches::RealtimeChangeBatches(Deliver deliver, int batchLimit)
    : m_state(std::make_shared<State>())
{
    m_state->deliver = std::move(deliver);
    // A limit of 0 would take nothing from the queue and reschedule for ever, so the limit is
    // raised to at least 1.
    m_state->batchLimit = std::max(1, batchLimit);
}

RealtimeChangeBatches::~RealtimeChangeBatches() = default;

void RealtimeChangeBatches::add(const QVariantList &changes)
{
    if (changes.isEmpty())
        return;
    bool schedule = false;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->waiting.insert(m_state->waiting.end(), changes.begin(), changes.end());
        // exchange returns the earlier value: only the add() that finds the flag false queues a
        // delivery, later ones just lengthen the queue.
        schedule = !std::exchange(m_state->scheduled, true);
    }
    if (schedule)
        scheduleDelivery(m_state);
}

// ---- Notices ----------------------------------------------------------------------------------

struct RealtimeNoticeThrottle::State
{
    std::mutex mutex;
    Show show;
    std::deque<double> shown; // when the notices of the last second were shown
    int held = 0; // notices of the flood not shown
    double floodStart = 0;
    double lastArrival = 0;
    bool checkScheduled = false;
};

namespace {

void checkFlood(const std::shared_ptr<RealtimeNoticeThrottle::State> &state);

void scheduleCheck(const std::shared_ptr<RealtimeNoticeThrottle::State> &state, double delay)
{
    qv::DispatchQueue::global().asyncAfter(std::max(0.0, delay), [state] { checkFlood(state); });
}

void checkFlood(const std::shared_ptr<RealtimeNoticeThrottle::State> &state)
{
    int held = 0;
    RealtimeNoticeThrottle::Show show;
    {
        std::lock_guard lock(state->mutex);
        const double now = qv::DispatchClock::now();
        const double calmAt = state->lastArrival + RealtimeNoticeThrottle::kCalm;
        const double dueAt = state->floodStart + RealtimeNoticeThrottle::kLongestWait;
        // Neither calm nor overdue, so look again at the earlier of the two times. With a flood
        // begun at 10.0 and the last notice at 12.4, a check at 13.0 waits 0.4 s, until 13.4,
        // which comes before the longest wait ends at 15.0.
        if (now < calmAt && now < dueAt) {
            scheduleCheck(state, std::min(calmAt, dueAt) - now);
            return;
        }
        held = std::exchange(state->held, 0);
        show = state->show;
        state->shown.assign(1, now); // the summary counts as one of this second's notices
        if (now < calmAt) {
            // Still flooding: the next summary follows after the longest wait at the latest.
            state->floodStart = now;
            scheduleCheck(state,
                          std::min(calmAt, now + RealtimeNoticeThrottle::kLongestWait) - now);
        } else {
            state->checkScheduled = false;
        }
    }
    if (held > 0 && show)
        show(RealtimeNoticeThrottle::summary(held));
}

} // namespace

RealtimeNoticeThrottle::RealtimeNoticeThrottle(Show show)
    : m_state(std::make_shared<State>())
{
    m_state->show = std::move(show);
}

RealtimeNoticeThrottle::~RealtimeNoticeThrottle() = default;

void RealtimeNoticeThrottle::add(const QVariantMap &notice)
{
    Show show;
    {
        std::lock_guard lock(m_state->mutex);
        const double now = qv::DispatchClock::now();
        m_state->lastArrival = now;
        if (m_state->checkScheduled) {
            ++m_state->held;
            return;
        }
        // A notice leaves the window one second after it was shown: with notices at 10.0, 10.2 and
        // 10.4, one at 10.9 starts a flood, while one at 11.0 is shown.
        while (!m_state->shown.empty() && m_state->shown.front() <= now - 1.0)
            m_state->shown.pop_front();
        if (m_state->shown.size() >= static_cast<std::size_t>(kNoticesPerSecond)) {
            ++m_state->held;
            m_state->floodStart = now;
            m_state->checkScheduled = true;
            scheduleCheck(m_state, kCalm);
            return;
        }
        m_state->shown.push_back(now);
        show = m_state->show;
    }
    if (show)
        show(notice);
}

QVariantMap RealtimeNoticeThrottle::summary(int count)
{
    return {{QStringLiteral("title"), QStringLiteral("More notifications")},
            {QStringLiteral("message"),
             count == 1 ? QStringLiteral("1 more notification arrived meanwhile")
                        : QStringLiteral("%1 more notifications arrived meanwhile").arg(count)}};
}
