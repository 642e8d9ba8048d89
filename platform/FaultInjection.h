// The places where a test makes the system fail, or answer otherwise than it would, behind
// one interface. The program never installs one: each place then only finds that none is
// installed and asks the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace trackmend {

class FaultInjection {
public:
    virtual ~FaultInjection() = default;

    // A move takes the copy path even within one file system.
    virtual bool movesByCopy() { return false; }
    // A move's copy fails for want of space once this many bytes would be exceeded.
    virtual std::optional<std::uint64_t> copyFailsAfterBytes() { return std::nullopt; }
    // Free space of `folder` as the test has it: true with the answer in `bytes` (nullopt:
    // the question fails); false to ask the system.
    virtual bool freeSpaceOf(const std::string& /*folder*/, std::optional<std::uint64_t>& /*bytes*/) { return false; }
    // The errno PrivateFile::create fails with (a folder that takes no new files); 0: none.
    virtual int privateFileError() { return 0; }
    // The bytes a buffered read of `path` delivers before it fails; -1: it does not fail.
    virtual std::int64_t readsFailAfter(const std::string& /*path*/) { return -1; }
    // The errno with which opening `path` for a buffered read fails (EMFILE: no descriptor
    // left); 0: it opens.
    virtual int openError(const std::string& /*path*/) { return 0; }
    // The errno a write of `length` bytes to a WAVE or RIFF file fails with (a full disk, a
    // quota, a size limit); 0: it is written.
    virtual int riffWriteError(std::size_t /*length*/) { return 0; }
    // The errno with which the executor is refused a thread for a task (EAGAIN: the system's
    // limit of threads), an idle one too; 0: it has one.
    virtual int threadStartError() { return 0; }
    // The errno with which putting a private file in place under `target` fails (a full
    // disk's rename, a quota); 0: it is renamed.
    virtual int commitError(const std::string& /*target*/) { return 0; }
};

// The injection installed, or null.
FaultInjection* installedFaults();
// Installs `faults` while it lives (tests); the one installed before comes back after it.
class ScopedFaultInjection {
public:
    explicit ScopedFaultInjection(FaultInjection& faults);
    ~ScopedFaultInjection();
    ScopedFaultInjection(const ScopedFaultInjection&) = delete;
    ScopedFaultInjection& operator=(const ScopedFaultInjection&) = delete;

private:
    FaultInjection* m_previous;
};

}  // namespace trackmend
