#pragma once

// The frames of a streamed take on their way to its writer, in the one order the writer takes
// them: grab order. They come from three sources, and this queue is where their order is kept:
//  - grabbedEarly: what a capture made beforehand grabbed from the take's start until the take
//    started it, handed over in one go; taken only as the queue's first frames;
//  - capture: what the take's own capture grabs while the writer is not open yet, or has not
//    yet taken what waits; a frame grabbed before one taken in already is refused;
//  - the frame repeater's copy of the last picture (a tick without a change) never waits: it
//    may go to the writer only while nothing waits or what waits is being handed on, so it
//    cannot overtake a frame grabbed before it.
// Within their memory the waiting frames are kept as EarlyFrames keeps them. Video queue only.

#include "recording/engine/earlyframes.h"

#include <QSize>

#include <cstddef>
#include <cstdint>
#include <limits>

class WriterFrameQueue
{
public:
    enum class Source { grabbedEarly, capture };
    struct Next
    {
        qv::CapturedFramePtr frame; // null when nothing waits
        Source source = Source::capture;
    };

    // The take's own waiting room: `asGrabbed` pictures in the capture's memory, the others
    // copied at `copySize`.
    WriterFrameQueue(int asGrabbed, QSize copySize);

    // What a capture grabbed before the take started it, in its own waiting room. Taken only
    // while nothing waits and the take's capture brought nothing yet; false otherwise (they go).
    bool takeGrabbedEarly(EarlyFrames frames);
    // The next frame of the take's capture, behind those that wait. Returns how many pictures
    // were let go meanwhile (this one when it came out of order, or ones kept before).
    int add(const qv::CapturedFramePtr &frame);
    // The oldest frame waiting, taken out, and where it came from.
    Next takeFirst();

    // As EarlyFrames::keepWhatFits: once the writer takes frames.
    void keepWhatFits() { m_frames.keepWhatFits(); }
    bool empty() const { return m_frames.empty(); }
    size_t size() const { return m_frames.size(); }
    // The repeater's copy may be written now: nothing waits, or what waits is being handed on.
    bool mayRepeat(bool handingOn) const { return handingOn || m_frames.empty(); }

private:
    EarlyFrames m_frames;
    // The grab time of the newest frame taken in, and of the last one grabbed early.
    int64_t m_newest = std::numeric_limits<int64_t>::min();
    int64_t m_earlyUntil = std::numeric_limits<int64_t>::min();
    bool m_tookAny = false;
};
