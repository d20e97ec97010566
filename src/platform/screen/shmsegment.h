#pragma once

// One MIT-SHM segment attached to an X connection, into which the server copies rectangles of a
// drawable. The segment is grown when a larger rectangle is asked for and reused for every later
// copy; it is marked for removal as soon as it is attached, so it goes away with the last
// detach, also when the process dies. Used by the one-shot grabber and the continuous capture
// source alike.
//
// One segment serves one connection on one thread.

#include <QRect>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>

namespace qv {

class ShmSegment
{
public:
    enum class Reserve {
        ok,
        // The process could not get or map shared memory.
        noMemory,
        // The X server would not attach the segment (a remote display).
        refused,
    };

    explicit ShmSegment(xcb_connection_t *connection);
    ~ShmSegment();
    ShmSegment(const ShmSegment &) = delete;
    ShmSegment &operator=(const ShmSegment &) = delete;

    // Whether the server offers the extension.
    static bool serverSupports(xcb_connection_t *connection);

    // Makes the segment at least `bytes` large; a segment that is large enough is kept.
    Reserve reserve(size_t bytes);
    // Has the server copy the rectangle of the drawable into the segment (Z-pixmap, all planes);
    // the rows are tightly packed. False when there is no segment or the server refused.
    bool copyFrom(xcb_drawable_t drawable, const QRect &rect);
    // copyFrom in two halves, so that other requests can go out before the wait: the request
    // (a cookie of sequence 0 when nothing could be asked), then the wait for its reply.
    xcb_shm_get_image_cookie_t requestCopy(xcb_drawable_t drawable, const QRect &rect);
    bool awaitCopy(xcb_shm_get_image_cookie_t cookie);
    // Detaches and forgets the segment.
    void release();

    bool isAttached() const { return m_address != nullptr; }
    const uint8_t *data() const { return m_address; }
    size_t size() const { return m_size; }

private:
    xcb_connection_t *m_connection;
    xcb_shm_seg_t m_segment = 0;
    uint8_t *m_address = nullptr;
    size_t m_size = 0;
};

} // namespace qv
