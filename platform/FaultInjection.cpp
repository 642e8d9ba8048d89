/*
 * Keeps the installed injection in one process-wide atomic pointer that each scope swaps in and
 * later restores, so nested scopes have to end in reverse order.
 */
#include "platform/FaultInjection.h"

#include <atomic>

namespace trackmend {

namespace {
std::atomic<FaultInjection*> g_installed{nullptr};
}  // namespace

FaultInjection* installedFaults()
{
    return g_installed.load(std::memory_order_acquire);
}

ScopedFaultInjection::ScopedFaultInjection(FaultInjection& faults)
    : m_previous(g_installed.exchange(&faults, std::memory_order_acq_rel))
{
}

ScopedFaultInjection::~ScopedFaultInjection()
{
    g_installed.store(m_previous, std::memory_order_release);
}

}  // namespace trackmend
