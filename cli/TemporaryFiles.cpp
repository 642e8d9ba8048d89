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

// Made on first use, so that a run that writes nothing pays nothing for it; the signal
// handler only reads the pointer.
std::atomic<Slot*> g_slots{nullptr};

Slot* slots()
{
    Slot* existing = g_slots.load();
    if (existing == nullptr) {
        static Slot* made = new Slot[kSlots];
        g_slots.store(made);
        existing = made;
    }
    return existing;
}

}  // namespace

void trackTemporaryFile(const std::string& path, bool created)
{
    if (path.size() >= kPathLength)
        return;
    Slot* all = slots();
    if (created) {
        for (int i = 0; i < kSlots; ++i) {
            Slot& slot = all[i];
            int expected = 0;
            if (slot.state.compare_exchange_strong(expected, 1)) {
                std::memcpy(slot.path, path.c_str(), path.size() + 1);
                slot.state.store(2);
                return;
            }
        }
        return;
    }
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = all[i];
        int expected = 2;
        if (slot.state.load() == 2 && std::strcmp(slot.path, path.c_str()) == 0 &&
            slot.state.compare_exchange_strong(expected, 0))
            return;
    }
}

void removeTrackedTemporaryFiles()
{
    Slot* all = g_slots.load();
    if (all == nullptr)
        return;
    for (int i = 0; i < kSlots; ++i)
        if (all[i].state.load() == 2)
            ::unlink(all[i].path);
}

}  // namespace trackmend::cli
