#pragma once

// Buffers for the bytes of the parts in flight. A part is read whole into memory before its PUT;
// a fresh buffer of several megabytes costs a page fault for every 4 KiB page, every part, which
// on a virtual machine takes longer than reading the bytes. A buffer goes back into use once
// the request that sent it has let go of it, so an upload touches a few buffers, not one per part.

#include <QByteArray>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class PartBuffers
{
public:
    // At most `capacity` buffers are kept; past that each part gets a buffer of its own.
    explicit PartBuffers(int capacity);

    // Fills `size` bytes through `fill` (which answers whether it filled all of them) and
    // answers them; none when `fill` failed. The buffer is never one a request still
    // holds: at worst writing into it copies it first.
    std::optional<QByteArray> fill(qsizetype size,
                                   const std::function<bool(char *data, qsizetype size)> &fill);

    // How many buffers are kept (tests).
    int kept() const;

private:
    struct Slot
    {
        QByteArray bytes;
        bool busy = false;
    };
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<Slot>> m_slots;
    int m_capacity;
};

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
