#include "platform/input/inputmoment.h"

#include "platform/screen/capturesource.h"

#include <QInputEvent>

namespace qv {

namespace {

struct Handled
{
    bool marked = false;
    std::optional<int64_t> moment;
};

thread_local Handled t_handled;

constexpr int64_t kNanosPerMs = 1'000'000;

} // namespace

std::optional<int64_t> inputMoment(quint64 timestampMs, int64_t nowNanos)
{
    const int64_t nowMs = nowNanos / kNanosPerMs;
    // The low 32 bits of both: the server's milliseconds wrap there.
    const auto ageMs
        = static_cast<int32_t>(static_cast<uint32_t>(nowMs) - static_cast<uint32_t>(timestampMs));
    if (ageMs < 0 || int64_t(ageMs) * kNanosPerMs > kMostInputAgeNanos) {
        return std::nullopt;
    }
    return (nowMs - ageMs) * kNanosPerMs;
}

std::optional<int64_t> inputMoment(const QInputEvent &event)
{
    return inputMoment(event.timestamp(), monotonicNanos());
}

HandlingInput::HandlingInput(const QInputEvent &event)
    : m_previous(t_handled.moment)
    , m_hadPrevious(t_handled.marked)
{
    t_handled.marked = true;
    t_handled.moment = inputMoment(event);
}

HandlingInput::~HandlingInput()
{
    t_handled.marked = m_hadPrevious;
    t_handled.moment = m_previous;
}

int64_t askedMoment()
{
    if (t_handled.marked && t_handled.moment) {
        return *t_handled.moment;
    }
    return monotonicNanos();
}

} // namespace qv
