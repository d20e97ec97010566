#include "upload/partbuffers.h"

PartBuffers::PartBuffers(int capacity)
    : m_capacity(capacity)
{ }

int PartBuffers::kept() const
{
    std::lock_guard lock(m_mutex);
    return int(m_slots.size());
}

std::optional<QByteArray>
PartBuffers::fill(qsizetype size, const std::function<bool(char *data, qsizetype size)> &fill)
{
    Slot *slot = nullptr;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &candidate : m_slots) {
            // A busy slot's bytes belong to the thread filling them: not even looked at here.
            if (candidate->busy)
                continue;
            // Free when no request holds its bytes any more. The acquire pairs with the release
            // of the last holder letting go, so its reads are over before ours start.
            const auto *data = candidate->bytes.data_ptr().d_ptr();
            if (data && data->ref_.loadAcquire() == 1) {
                slot = candidate.get();
                break;
            }
        }
        if (!slot && int(m_slots.size()) < m_capacity) {
            m_slots.push_back(std::make_unique<Slot>());
            slot = m_slots.back().get();
        }
        if (slot)
            slot->busy = true;
    }
    if (!slot) {
        QByteArray own(size, Qt::Uninitialized);
        if (!fill(own.data(), size))
            return std::nullopt;
        return own;
    }
    // Ours alone while busy. Shrinking keeps the allocation; data() copies only if a holder
    // appeared, which cannot happen while the slot is busy.
    if (slot->bytes.capacity() < size)
        slot->bytes = QByteArray(size, Qt::Uninitialized);
    else
        slot->bytes.resize(size);
    const bool filled = fill(slot->bytes.data(), size);
    std::lock_guard lock(m_mutex);
    slot->busy = false;
    if (!filled)
        return std::nullopt;
    return slot->bytes;
}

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
