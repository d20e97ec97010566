#pragma once

// When the user asked for what the program does now, on the monotonic clock its recordings
// stamp their samples with (qv::monotonicNanos). An input event carries the time it was made:
// under X11 the server's milliseconds, which Xorg and Xvfb (and Xwayland) take from
// CLOCK_MONOTONIC, so a click's moment is known to the millisecond however long the program took
// to get to it. A button that acts on an event marks it as the input being handled while it runs
// its action (HandlingInput), and what the action sets off at once asks for askedMoment().

#include <QtGlobal>

#include <cstdint>
#include <optional>

class QInputEvent;

namespace qv {

// The oldest an input's own time may be and still count as on the monotonic clock: older, it is
// taken for another clock's (a server's own, a made-up event's).
inline constexpr int64_t kMostInputAgeNanos = 2'000'000'000;

// The moment, on the monotonic clock, of an input whose own time is `timestampMs` (milliseconds
// that wrap at 32 bits, as the X server's do) seen at `nowNanos`: the start of that millisecond.
// None when that time cannot be on the monotonic clock: later than now, or more than
// kMostInputAgeNanos before it (events a test or the program made up, other servers' clocks).
std::optional<int64_t> inputMoment(quint64 timestampMs, int64_t nowNanos);
std::optional<int64_t> inputMoment(const QInputEvent &event);

// Marks an input event as the one being handled on this thread while the mark lives; marks
// nest.
class HandlingInput
{
public:
    explicit HandlingInput(const QInputEvent &event);
    ~HandlingInput();
    HandlingInput(const HandlingInput &) = delete;
    HandlingInput &operator=(const HandlingInput &) = delete;

private:
    std::optional<int64_t> m_previous;
};

// The moment the input being handled on this thread happened, when one is marked and its time
// is on the monotonic clock; otherwise now (a timer, a key taken globally, a message from
// another program: they are handled as they come).
int64_t askedMoment();

} // namespace qv
