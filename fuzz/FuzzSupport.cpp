/*
 * Hands a fuzz input to readers that need a path. The file name holds the process id, so targets
 * running side by side do not overwrite each other's input, and the path is worked out once, on
 * first use.
 */
#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace trackmend::fuzz {

namespace {

std::string makeScratchPath()
{
    std::string folder = "/dev/shm";
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        const char* tmp = std::getenv("TMPDIR");
        folder = tmp && *tmp ? tmp : "/tmp";
    }
    return folder + "/trackmend-fuzz-" + std::to_string(static_cast<long>(getpid())) + ".bin";
}

void removeScratch()
{
    std::remove(scratchPath().c_str());
}

}  // namespace

const std::string& scratchPath()
{
    static const std::string path = [] {
        std::string p = makeScratchPath();
        std::atexit(removeScratch);
        return p;
    }();
    return path;
}

void writeScratch(const std::uint8_t* data, std::size_t size)
{
    // Opening with "wb" empties the file, so nothing of a longer earlier input remains; size 0
    // leaves it empty.
    std::FILE* file = std::fopen(scratchPath().c_str(), "wb");
    if (!file)
        fail("cannot write the scratch file");
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        fail("cannot write the scratch file");
    std::fclose(file);
}

}  // namespace trackmend::fuzz
