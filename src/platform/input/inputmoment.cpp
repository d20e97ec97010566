#include "platform/input/inputmoment.h"

#include "platform/screen/capturesource.h"

#include <QInputEvent>

#include <utility>

namespace qv {

namespace {

// The moment of the input being handled on this thread, when one is and its time is plausible.
thread_local std::optional<int64_t> t_handledMoment;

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
    : m_previous(std::exchange(t_handledMoment, inputMoment(event)))
{ }

HandlingInput::~HandlingInput()
{
    t_handledMoment = m_previous;
}

int64_t askedMoment()
{
    return t_handledMoment ? *t_handledMoment : monotonicNanos();
}

} // namespace qv
