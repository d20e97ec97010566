/*
 * Hands out a fixed number of send slots, queueing callers in arrival order; a release with
 * someone waiting leaves m_free unchanged.
 */
#include "upload/partbuffers.h"

PartSendSlots::PartSendSlots(int count)
    : m_free(count)
{ }

void PartSendSlots::acquire(std::function<void()> granted)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_free <= 0) {
            m_waiting.push_back(std::move(granted));
            return;
        }
        --m_free;
    }
    // Called after the lock is dropped, since `granted` may call release(), which takes the same
    // mutex.
    granted();
}

void PartSendSlots::release()
{
    std::function<void()> next;
    {
        std::lock_guard lock(m_mutex);
        if (m_waiting.empty()) {
            ++m_free;
            return;
        }
        // The slot passes straight to the first part waiting.
        next = std::move(m_waiting.front());
        m_waiting.pop_front();
    }
    next();
}

int PartSendSlots::available() const
{
    std::lock_guard lock(m_mutex);
    return m_free;
}
