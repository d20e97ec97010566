#pragma once

// The clock of one take: the one owner of its time. Every frame and sample of a take is stamped
// on the platform's capture clock (qv::monotonicNanos, platform/dispatch/monotonicclock.h): the
// screen's grabs, the sound's buffers and the moments of the user's input are all on it, and so
// is now().
// The take's own moments are kept here on that clock: when the user began the take (the Record
// press or the countdown's end; its file starts then), and from when it records (the recording
// window has left the screen; nothing grabbed before that is the take's). The controller sets
// them; the capture that grabs early and the recorder read them, on any thread.

#include "platform/screen/capturesource.h"

#include <atomic>
#include <cstdint>
#include <limits>

class TakeClock
{
public:
    static int64_t now() { return qv::monotonicNanos(); }

    // The take began at `at` (the Record press or the countdown's end); 0 while it has not.
    void began(int64_t at) { m_beganAt.store(at); }
    int64_t beganAt() const { return m_beganAt.load(); }
    // The take records what is grabbed from now on, or from `at`.
    void startsNow() { startsAt(now()); }
    void startsAt(int64_t at) { m_startsAt.store(at); }
    // From when the take records; the largest time while it does not yet.
    int64_t startsAt() const { return m_startsAt.load(); }
    // Whether a frame grabbed at `pts` was grabbed before the take records.
    bool isBeforeStart(int64_t pts) const { return pts < startsAt(); }

private:
    std::atomic<int64_t> m_beganAt{0};
    std::atomic<int64_t> m_startsAt{std::numeric_limits<int64_t>::max()};
};
