/*
 * Grab order is kept by checking each frame's time against the newest accepted, a mark that
 * outlasts the frames taken out.
 */
#include "recording/engine/writerframequeue.h"

#include <utility>

WriterFrameQueue::WriterFrameQueue(int asGrabbed, QSize copySize)
    : m_frames(asGrabbed, copySize)
{ }

bool WriterFrameQueue::takeGrabbedEarly(EarlyFrames frames)
{
    // m_tookAny stays set once the queue has drained, so emptiness alone does not let early frames
    // in.
    if (m_tookAny || !m_frames.empty()) {
        return false;
    }
    m_frames = std::move(frames);
    m_tookAny = true;
    m_earlyUntil = m_frames.newestGrabTime();
    m_newest = m_earlyUntil;
    return true;
}

int WriterFrameQueue::add(const qv::CapturedFramePtr &frame)
{
    if (!frame) {
        return 0;
    }
    // With m_newest at 100, 90 is refused and 100 passes; a refused frame without pixels costs no
    // picture.
    if (frame->ptsNanos < m_newest) {
        return frame->pixels ? 1 : 0; // grabbed before one that waits or was written
    }
    m_newest = frame->ptsNanos;
    m_tookAny = true;
    return m_frames.add(frame);
}

WriterFrameQueue::Next WriterFrameQueue::takeFirst()
{
    Next next;
    next.frame = m_frames.takeFirst();
    if (next.frame && next.frame->ptsNanos <= m_earlyUntil) {
        next.source = Source::grabbedEarly;
    }
    return next;
}
