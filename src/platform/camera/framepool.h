#pragma once

// Frame images of one size whose pixel memory goes back to the pool when the last image on it
// is let go, on whichever thread that happens: a camera delivering frames of a steady size
// allocates nothing after its first few frames, and nothing it hands out is ever written
// while someone still holds it.

#include <QImage>
#include <QSize>

#include <cstddef>
#include <memory>

namespace qv::camera {

class FramePool
{
public:
    // At most `capacity` free buffers are kept; more are freed when let go.
    explicit FramePool(size_t capacity = 4);
    ~FramePool();
    FramePool(const FramePool &) = delete;
    FramePool &operator=(const FramePool &) = delete;

    // An image of the size (premultiplied BGRA, its old pixels left in it) on pooled memory; a
    // null image when the memory cannot be had. A new size lets the buffers of the old one go.
    QImage take(QSize size);

    // Buffers now free in the pool (for tests).
    size_t freeBuffers() const;

private:
    struct State;
    struct Lease;
    // The clean-up of an image on pooled memory: the buffer goes back, or is freed.
    static void release(void *lease);
    std::shared_ptr<State> m_state;
};

} // namespace qv::camera
