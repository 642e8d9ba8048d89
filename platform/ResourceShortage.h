// Running out of memory, file handles or threads says nothing about the file at hand: it is
// never a verdict, never a file's failure line. Every place that meets one of these
// throws (or lets through) a ResourceShortage, which the run takes for a reason to go on
// with fewer files at once (run/OrderedWorkerPool.h), and, when even one file at a time
// cannot run, for the end of the run (exit status 4 on the command line).
#pragma once

#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>

namespace trackmend {

class ResourceShortage : public std::runtime_error {
public:
    enum class Kind { memory, fileHandles, threads };

    // The shortage an errno value stands for (ENOMEM, EMFILE, ENFILE; EAGAIN: threads).
    explicit ResourceShortage(int error, Kind kind);
    // For tests and for causes that are not an errno value: `what` is the text.
    ResourceShortage(Kind kind, const std::string& what);

    Kind kind() const { return m_kind; }
    int error() const { return m_error; }

private:
    Kind m_kind;
    int m_error;
};

// EMFILE, ENFILE and ENOMEM: a shortage, not a property of any file.
bool isResourceShortage(int error);
// Throws the ResourceShortage for `error` when it is one; returns otherwise.
void throwIfResourceShortage(int error);
// The shortage that `error` (an exception caught) stands for, as a ResourceShortage:
// std::bad_alloc, a std::system_error of ENOMEM, EMFILE, ENFILE or EAGAIN (a thread that
// could not be started), a ResourceShortage itself; null for anything else.
std::exception_ptr asResourceShortage(const std::exception_ptr& error);
// Inside a catch block: throws the exception being handled again, as a ResourceShortage,
// when it is a shortage; returns otherwise (the handler goes on with the file's failure).
void rethrowIfResourceShortage();

// Throws a ResourceShortage (memory) unless `bytes` can be had right now: for a library that
// does not report an allocation that failed (it would crash instead), before using it.
void ensureMemoryFor(std::size_t bytes);

// Under a limit of the address space (ulimit -v), keeps the allocator to few arenas: each
// thread's own would reserve 64 MiB of it, so that sixteen workers took most of a limit
// that one file at a time fits in, for good. Without a limit nothing changes. Called once,
// before any worker starts.
void adaptToAddressSpaceLimit();

// The message that ends a run for it, in the language in use, with the system's words.
std::string resourceShortageMessage(const ResourceShortage& shortage);

}  // namespace trackmend
