// Helpers shared by the test folders: temporary folders, fixture bytes, reference data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/FaultInjection.h"

namespace trackmend::test {

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> readFile(const std::string& path);
std::string readText(const std::string& path);

// ../shared beside the project, or nullopt when it is not there (tests then skip).
std::optional<std::string> sharedDir();
std::optional<std::string> vectorsDir();

// True when a program is on PATH (peers such as lame, sox, ffmpeg are optional).
bool haveProgram(const std::string& name);
// Runs a shell command; its exit status.
int runCommand(const std::string& command);
// Integrated loudness (LUFS) as ffmpeg's ebur128 filter reads a file; nullopt without ffmpeg.
std::optional<double> ffmpegLoudness(const std::string& path);
// The gain that takes `reference` to `levelled` (least squares over the samples both have), in dB.
double gainBetween(const std::vector<std::int16_t>& reference, const std::vector<std::int16_t>& levelled);

// The faults a test injects into the platform layer: set a field, and reset the whole with
// `fileOpsTestHooks() = FileOpsTestHooks{}` when done. Installed for the whole test program.
struct FileOpsTestHooks final : FaultInjection {
    bool forceCopyMove = false;
    std::function<std::optional<std::uint64_t>(const std::string& folder)> freeSpace;
    std::optional<std::uint64_t> failCopyAfterBytes;
    // PrivateFile::create fails with this errno (a folder that takes no new files).
    int failTemporaryFiles = 0;
    // Buffered reads of files whose path contains `failReadsOf` fail after this many bytes.
    std::string failReadsOf;
    std::uint64_t failReadsAfterBytes = 0;
    // Writes of WAVE and RIFF files fail with `failWritesWith` once `failWritesAfterBytes`
    // would be passed (`writtenBytes` counts them while a failure is set; one thread only).
    int failWritesWith = 0;
    std::uint64_t failWritesAfterBytes = 0;
    std::uint64_t writtenBytes = 0;
    // Putting a private file in place fails with this errno (a full disk's rename).
    int failPlacementWith = 0;
    // The executor is refused threads with this errno.
    int failThreadsWith = 0;
    // Opens for buffered reads fail with the errno this gives for the path (0: they open);
    // called from any thread.
    std::function<int(const std::string& path)> failOpens;

    bool movesByCopy() override { return forceCopyMove; }
    std::optional<std::uint64_t> copyFailsAfterBytes() override { return failCopyAfterBytes; }
    bool freeSpaceOf(const std::string& folder, std::optional<std::uint64_t>& bytes) override;
    int privateFileError() override { return failTemporaryFiles; }
    std::int64_t readsFailAfter(const std::string& path) override;
    int riffWriteError(std::size_t length) override;
    int commitError(const std::string&) override { return failPlacementWith; }
    int threadStartError() override { return failThreadsWith; }
    int openError(const std::string& path) override { return failOpens ? failOpens(path) : 0; }
};
FileOpsTestHooks& fileOpsTestHooks();

}  // namespace trackmend::test
