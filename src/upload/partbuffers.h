#pragma once

#include <deque>
#include <functional>
#include <mutex>

// Slots for the PUTs of parts. A part is signed before it waits for a slot, so the next part's
// signature is ready when a PUT ends and the storage never waits for a round trip to the web
// service between two parts. At most `count` PUTs run at once.
class PartSendSlots
{
public:
    explicit PartSendSlots(int count);

    // Runs `granted` once a slot is free: at once (on the caller's thread) when one is, else on
    // the thread of the release that frees it. Every grant is paired with one release().
    void acquire(std::function<void()> granted);
    void release();

    // Slots free now (tests).
    int available() const;

private:
    mutable std::mutex m_mutex;
    int m_free;
    std::deque<std::function<void()>> m_waiting;
};
