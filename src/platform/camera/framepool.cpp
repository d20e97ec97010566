/*
 * Lends out image memory and takes it back for the next frame of the same size. take() wraps a
 * buffer in a QImage whose clean-up, release(), runs when the last copy of the image goes, on
 * whatever thread that happens. Each lease shares the state, so images may outlive the pool.
 */
#include "platform/camera/framepool.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace qv::camera {

struct FramePool::State
{
    mutable std::mutex mutex;
    size_t capacity = 4;
    QSize size;
    std::vector<uchar *> free;

    ~State()
    {
        for (uchar *buffer : free) {
            std::free(buffer);
        }
    }
};

// What an image on pooled memory carries to its clean-up.
struct FramePool::Lease
{
    std::shared_ptr<State> state;
    uchar *buffer = nullptr;
    QSize size;
};

void FramePool::release(void *lease)
{
    auto *held = static_cast<Lease *>(lease);
    {
        std::lock_guard lock(held->state->mutex);
        State &state = *held->state;
        // The capacity limits the buffers kept, not those lent: of six returned to an empty pool
        // of four, two are freed.
        if (state.size == held->size && state.free.size() < state.capacity) {
            state.free.push_back(held->buffer);
            held->buffer = nullptr;
        }
    }
    std::free(held->buffer);
    // May drop the last reference to the state, so the lock on its mutex must already be released.
    delete held;
}

FramePool::FramePool(size_t capacity)
    : m_state(std::make_shared<State>())
{
    m_state->capacity = capacity;
}

FramePool::~FramePool() = default;

QImage FramePool::take(QSize size)
{
    if (size.isEmpty()) {
        return {};
    }
    uchar *buffer = nullptr;
    {
        std::lock_guard lock(m_state->mutex);
        // Buffers of the old size still lent out are freed by release(), where their size no
        // longer matches.
        if (m_state->size != size) {
            for (uchar *old : m_state->free) {
                std::free(old);
            }
            m_state->free.clear();
            m_state->size = size;
        } else if (!m_state->free.empty()) {
            buffer = m_state->free.back();
            m_state->free.pop_back();
        }
    }
    const qsizetype bytesPerLine = qsizetype(size.width()) * 4;
    if (!buffer) {
        buffer = static_cast<uchar *>(std::malloc(size_t(bytesPerLine) * size_t(size.height())));
        if (!buffer) {
            return {};
        }
    }
    auto *lease = new Lease{m_state, buffer, size};
    return QImage(buffer, size.width(), size.height(), bytesPerLine,
                  QImage::Format_ARGB32_Premultiplied, &FramePool::release, lease);
}

size_t FramePool::freeBuffers() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->free.size();
}

} // namespace qv::camera
