/*
 * Serialises free-space decisions by file index: `m_next` is the lowest index whose turn is still
 * open, and threads with a higher one sleep on `m_turn`. Deciding, passing or withdrawing can move
 * it on and wakes the sleepers; closing wakes them all to a refusal.
 */
#include "run/SpaceLedger.h"

namespace trackmend {

bool SpaceLedger::decide(std::size_t index, std::uint64_t freeBytes, std::uint64_t needed)
{
    std::unique_lock lock(m_mutex);
    m_withdrawn.erase(index);   // run again before its turn came: it takes its turn after all
    m_turn.wait(lock, [&] { return m_closed || m_next >= index; });
    if (m_closed)
        return false;
    std::uint64_t reserved = 0;
    for (const auto& [other, bytes] : m_reserved)
        if (other != index)
            reserved += bytes;
    const std::uint64_t available = freeBytes > reserved ? freeBytes - reserved : 0;
    // Strictly greater: with 100 free and 30 reserved by others, 69 fits and 70 does not.
    const bool fits = available > needed;
    if (fits)
        m_reserved[index] = needed;
    // A file run again after its turn has passed must not pull `m_next` back.
    if (m_next <= index) {
        m_next = index + 1;
        skipWithdrawn();
    }
    lock.unlock();
    m_turn.notify_all();
    return fits;
}

void SpaceLedger::pass(std::size_t index)
{
    {
        std::unique_lock lock(m_mutex);
        m_withdrawn.erase(index);
        m_turn.wait(lock, [&] { return m_closed || m_next >= index; });
        if (m_next <= index) {
            m_next = index + 1;
            skipWithdrawn();
        }
    }
    m_turn.notify_all();
}

void SpaceLedger::release(std::size_t index)
{
    std::lock_guard lock(m_mutex);
    m_reserved.erase(index);
}

void SpaceLedger::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_turn.notify_all();
}

void SpaceLedger::withdraw(std::size_t index)
{
    {
        std::lock_guard lock(m_mutex);
        m_reserved.erase(index);
        if (m_next <= index) {
            m_withdrawn.insert(index);
            skipWithdrawn();
        }
    }
    m_turn.notify_all();
}

void SpaceLedger::skipWithdrawn()
{
    // With `m_next` 3 and {3, 4, 6} withdrawn this stops at 5; 6 stays until its turn.
    while (m_withdrawn.erase(m_next) != 0)
        ++m_next;
}

}  // namespace trackmend
