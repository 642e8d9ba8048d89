/*
 * Gives tests throwaway folders, file contents, access to outside programs and switchable platform
 * faults. Outside programs run through the shell, and helpers for optional data or tools answer
 * nullopt where these are absent. Faults live in one shared hooks object: tests set its fields,
 * and its overrides turn them into answers for the platform layer.
 */
#include "TestSupport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <unistd.h>

namespace trackmend::test {

namespace {

// Every test program keeps the results cache in a folder of its own, made before any test
// runs and removed when the program ends, never the user's: the programs the tests start
// inherit it.
class OwnCacheFolder {
public:
    OwnCacheFolder()
    {
        std::string name = (std::filesystem::temp_directory_path() / "trackmend-test-cache-XXXXXX").string();
        // mkdtemp overwrites the six X's in place, so it needs the string's own writable buffer,
        // and `name` is the real path only after success.
        if (::mkdtemp(name.data()) == nullptr) {
            std::perror("trackmend tests: no folder for the results cache");
            std::abort();
        }
        m_path = name;
        ::setenv("XDG_CACHE_HOME", m_path.c_str(), 1);
    }
    ~OwnCacheFolder()
    {
        // The error_code form keeps a failed removal from throwing out of the destructor, which
        // would end the program.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }

private:
    std::string m_path;
};
const OwnCacheFolder g_ownCacheFolder;

}  // namespace

TempDir::TempDir()
{
    std::random_device device;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto candidate = base / ("trackmend-test-" + std::to_string(device()));
        std::error_code ec;
        // Returns false for a folder that already exists, so one left by another run is not
        // adopted; the loop then tries a new number.
        if (std::filesystem::create_directory(candidate, ec)) {
            m_path = candidate.string();
            return;
        }
    }
}

TempDir::~TempDir()
{
    std::error_code ec;
    // A test may have taken rights from the folder to provoke failures; without them back its
    // contents could not be removed.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<unsigned char> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::optional<std::string> sharedDir()
{
    std::filesystem::path dir = std::filesystem::path(TRACKMEND_SOURCE_DIR) / ".." / "shared";
    // The path is made canonical to resolve the "..": "/src/app/../shared" becomes "/src/shared".
    if (std::filesystem::is_directory(dir))
        return std::filesystem::weakly_canonical(dir).string();
    return std::nullopt;
}

std::optional<std::string> vectorsDir()
{
    auto shared = sharedDir();
    if (!shared || !std::filesystem::is_directory(*shared + "/vectors"))
        return std::nullopt;
    return *shared + "/vectors";
}

bool haveProgram(const std::string& name)
{
    return runCommand("command -v " + name + " >/dev/null 2>&1") == 0;
}

int runCommand(const std::string& command)
{
    int status = std::system(command.c_str());
    if (status == -1)
        return -1;
    // Follows the shell's convention for a death by signal: signal 9 gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::optional<double> ffmpegLoudness(const std::string& path)
{
    if (!haveProgram("ffmpeg"))
        return std::nullopt;
    // The filter also prints running values, so awk overwrites `v` at each match and prints the
    // last, the closing summary's.
    const std::string command =
        "ffmpeg -hide_banner -nostats -i '" + path + "' -af ebur128 -f null - 2>&1 | awk '/ I: /{v=$2} END{print v}'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return std::nullopt;
    double value = 0;
    // Without a match awk prints an empty line, no number is read, and the result is nullopt.
    const bool read = std::fscanf(pipe, "%lf", &value) == 1;
    pclose(pipe);
    return read ? std::optional(value) : std::nullopt;
}

double gainBetween(const std::vector<std::int16_t>& reference, const std::vector<std::int16_t>& levelled)
{
    double cross = 0, power = 0;
    for (std::size_t i = 0; i < reference.size() && i < levelled.size(); ++i) {
        // The best factor is cross / power: {100, 200} against {50, 100} gives 25000 / 50000 =
        // 0.5, about -6.02 dB.
        cross += double(reference[i]) * levelled[i];
        power += double(reference[i]) * reference[i];
    }
    return 20.0 * std::log10(cross / power);
}

bool FileOpsTestHooks::freeSpaceOf(const std::string& folder, std::optional<std::uint64_t>& bytes)
{
    // False leaves `bytes` untouched; a set function may itself answer nullopt, and that still
    // returns true.
    if (!freeSpace)
        return false;
    bytes = freeSpace(folder);
    return true;
}

std::int64_t FileOpsTestHooks::readsFailAfter(const std::string& path)
{
    // The empty pattern is ruled out first, since find would match it in every path.
    if (failReadsOf.empty() || path.find(failReadsOf) == std::string::npos)
        return -1;
    return static_cast<std::int64_t>(failReadsAfterBytes);
}

int FileOpsTestHooks::riffWriteError(std::size_t length)
{
    if (failWritesWith == 0)
        return 0;
    // With a limit of 100 and 60 written, 40 more pass and 41 fail; a refused write is not
    // counted.
    if (writtenBytes + length > failWritesAfterBytes)
        return failWritesWith;
    writtenBytes += length;
    return 0;
}

FileOpsTestHooks& fileOpsTestHooks()
{
    // Built before `installed`, so it is destroyed after it and outlives the installation.
    static FileOpsTestHooks hooks;
    static ScopedFaultInjection installed(hooks);
    return hooks;
}

}  // namespace trackmend::test
