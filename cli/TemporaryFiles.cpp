/*
 * Keeps paths in a fixed table whose slots change hands by atomic state, so the signal handler can
 * walk it without a lock or an allocation. Slots in state 1 are passed over there, as their path
 * may be half written.
 */
#include "cli/TemporaryFiles.h"

#include <atomic>
#include <cstring>
#include <unistd.h>

namespace trackmend::cli {

namespace {

constexpr int kSlots = 256;
constexpr std::size_t kPathLength = 4096;

struct Slot {
    std::atomic<int> state{0};   // 0 free, 1 being written, 2 holds a path
    char path[kPathLength];
};
Slot g_slots[kSlots];

}  // namespace

void trackTemporaryFile(const std::string& path, bool created)
{
    // The terminator takes a byte, so 4095 characters is the longest path kept. A longer path, or
    // one that finds all 256 slots taken, goes untracked.
    if (path.size() >= kPathLength)
        return;
    if (created) {
        for (auto& slot : g_slots) {
            int expected = 0;
            if (slot.state.compare_exchange_strong(expected, 1)) {
                std::memcpy(slot.path, path.c_str(), path.size() + 1);
                slot.state.store(2);
                return;
            }
        }
        return;
    }
    for (auto& slot : g_slots) {
        int expected = 2;
        if (slot.state.load() == 2 && std::strcmp(slot.path, path.c_str()) == 0 &&
            slot.state.compare_exchange_strong(expected, 0))
            return;
    }
}

void removeTrackedTemporaryFiles()
{
    for (auto& slot : g_slots)
        if (slot.state.load() == 2)
            ::unlink(slot.path);
}

}  // namespace trackmend::cli
