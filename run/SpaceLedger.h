// Free-space decisions of a run whose files are converted side by side: taken in the
// order of the files, each counting what the files still being written will add.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

namespace trackmend {

class SpaceLedger {
public:
    // Waits for the turn of file `index`, then decides whether `needed` bytes fit into
    // `freeBytes` beside what the running files reserved; a yes reserves them.
    bool decide(std::size_t index, std::uint64_t freeBytes, std::uint64_t needed);
    // File `index` needs no space (or has decided): the next file's turn.
    void pass(std::size_t index);
    // File `index` has been written: its reservation is in the free space now.
    void release(std::size_t index);
    // No later decision may succeed (the run ended for lack of space or was stopped).
    void close();
    // File `index` gave up its turn (it ran short of memory or descriptors and will be run
    // again): its reservation goes, and the files after it do not wait for it. Its next
    // decision is taken in its turn, or at once when that has passed.
    void withdraw(std::size_t index);

private:
    void skipWithdrawn();   // under the mutex

    std::mutex m_mutex;
    std::condition_variable m_turn;
    std::size_t m_next = 0;
    bool m_closed = false;
    std::map<std::size_t, std::uint64_t> m_reserved;
    std::set<std::size_t> m_withdrawn;   // turns not yet reached whose file gave them up
};

}  // namespace trackmend
