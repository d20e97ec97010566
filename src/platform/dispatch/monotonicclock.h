#pragma once

// The program's one clock for what it captures: nanoseconds of CLOCK_MONOTONIC. The screen's
// grabs, the sound's buffers and a take's moments are all stamped on it, so that they can be
// set beside one another.

#include <cstdint>
#include <ctime>

namespace qv {

inline int64_t monotonicNanos()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

} // namespace qv
