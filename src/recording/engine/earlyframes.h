#pragma once

// The frames a take grabs before its writer takes them: while the take is still being set up
// (its record, its sound, its encoder), and while the writer catches up with what waited. They
// are kept in grab order with their grab times, within a bound on memory: the first few as the
// capture made them, the others copied at the size the encoder takes, which gives the capture
// its memory back at once. When the copies fill their memory, every second picture kept goes
// and from then on only every second one is kept, and so on, so a long wait on a busy machine
// leaves fewer pictures spread over all of it, not its first moments alone.

#include "platform/media/picturescaler.h"
#include "platform/screen/capturesource.h"

#include <QSize>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>

class EarlyFrames
{
public:
    // Memory the copies of one take's waiting pictures may take.
    static constexpr size_t kCopiesBytes = size_t(128) << 20;

    // `asGrabbed` pictures are kept in the capture's own memory, the others are copied at
    // `copySize` (an empty size: as grabbed) within `copiesBytes`.
    EarlyFrames(int asGrabbed, QSize copySize, size_t copiesBytes = kCopiesBytes);

    // Takes the next frame grabbed, a picture or a tick without a change (kept only behind the
    // picture it repeats, and not once pictures were let go). Returns how many pictures were let
    // go meanwhile (this one, or ones kept before).
    int add(const qv::CapturedFramePtr &frame);
    // From now on a picture is copied, and let go when the copy does not fit, instead of
    // thinning what is kept: once the writer takes frames, what waits for it goes as fast as it
    // can take it, thinning would only make fewer frames of a start it is already writing, and
    // the writer's own queue holds the capture's memory.
    void keepWhatFits()
    {
        m_thins = false;
        m_most = std::max(m_pictures, m_asGrabbed);
    }
    // The oldest frame kept, taken out; null when none is. Once the last one is taken the
    // frames that follow are kept as from the start.
    qv::CapturedFramePtr takeFirst();
    bool empty() const { return m_kept.empty(); }
    // The grab time of the newest frame kept; the lowest time when none is.
    int64_t newestGrabTime() const
    {
        return m_kept.empty() ? std::numeric_limits<int64_t>::min() : m_kept.back().frame->ptsNanos;
    }
    size_t size() const { return m_kept.size(); }
    // The memory the copies take.
    size_t copiesBytes() const { return m_bytes; }

private:
    struct Kept
    {
        qv::CapturedFramePtr frame;
        int64_t index = 0; // among the pictures offered
        size_t bytes = 0; // of a copy
        bool asGrabbed = false;
    };
    int thin();

    int m_asGrabbed;
    size_t m_budget;
    std::unique_ptr<qv::PictureScaler> m_scaler;
    std::deque<Kept> m_kept;
    int64_t m_offered = 0;
    int64_t m_every = 1;
    size_t m_bytes = 0;
    int m_heldAsGrabbed = 0;
    bool m_lastPictureKept = false;
    int m_pictures = 0;
    bool m_thins = true;
    int m_most = 0; // pictures that may wait once it keeps what fits
};
