#include "platform/ResourceShortage.h"

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <malloc.h>
#include <sys/resource.h>
#include <new>
#include <system_error>

#include "platform/FileOps.h"
#include "platform/StringTable.h"

namespace trackmend {

namespace {

ResourceShortage::Kind kindOf(int error)
{
    switch (error) {
    case EMFILE:
    case ENFILE:
        return ResourceShortage::Kind::fileHandles;
    case EAGAIN:
        return ResourceShortage::Kind::threads;
    default:
        return ResourceShortage::Kind::memory;
    }
}

// Made while there is memory: what a shortage of it is passed on as when not even the
// exception for it can be made any more.
const std::exception_ptr g_outOfMemory =
    std::make_exception_ptr(ResourceShortage(ENOMEM, ResourceShortage::Kind::memory));

}  // namespace

ResourceShortage::ResourceShortage(int error, Kind kind)
    : std::runtime_error(systemErrorText(error)), m_kind(kind), m_error(error)
{
}

ResourceShortage::ResourceShortage(Kind kind, const std::string& what)
    : std::runtime_error(what), m_kind(kind), m_error(kind == Kind::fileHandles ? EMFILE
                                                       : kind == Kind::threads ? EAGAIN
                                                                               : ENOMEM)
{
}

bool isResourceShortage(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

void throwIfResourceShortage(int error)
{
    if (isResourceShortage(error))
        throw ResourceShortage(error, kindOf(error));
}

std::exception_ptr asResourceShortage(const std::exception_ptr& error)
{
    if (!error)
        return nullptr;
    try {
        try {
            std::rethrow_exception(error);
        } catch (const ResourceShortage&) {
            return error;
        } catch (const std::bad_alloc&) {
            return g_outOfMemory;
        } catch (const std::system_error& e) {
            // std::thread reports a thread it could not start as EAGAIN; the others as they are.
            const int code = e.code().category() == std::generic_category() ||
                                     e.code().category() == std::system_category()
                                 ? e.code().value()
                                 : 0;
            if (isResourceShortage(code) || code == EAGAIN)
                return std::make_exception_ptr(ResourceShortage(code, kindOf(code)));
        } catch (...) {
        }
    } catch (const std::bad_alloc&) {
        return g_outOfMemory;   // no memory left to say so in other words
    }
    return nullptr;
}

void rethrowIfResourceShortage()
{
    if (std::exception_ptr shortage = asResourceShortage(std::current_exception()))
        std::rethrow_exception(shortage);
}

void ensureMemoryFor(std::size_t bytes)
{
    void* room = std::malloc(bytes);
    if (room == nullptr)
        throw ResourceShortage(ENOMEM, ResourceShortage::Kind::memory);
    std::free(room);
}

void adaptToAddressSpaceLimit()
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return;
    // One arena per 256 MiB of the limit: a quarter of it at most goes to reservations.
    const rlim_t arenas = std::max<rlim_t>(1, std::min<rlim_t>(8, limit.rlim_cur / (256u << 20)));
    ::mallopt(M_ARENA_MAX, static_cast<int>(arenas));
}

std::string resourceShortageMessage(const ResourceShortage& shortage)
{
    const int text = shortage.kind() == ResourceShortage::Kind::fileHandles ? 62711
                     : shortage.kind() == ResourceShortage::Kind::threads   ? 62712
                                                                            : 62710;
    return formatText(text, shortage.what());
}

}  // namespace trackmend
