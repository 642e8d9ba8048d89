// Helpers shared by the test folders: temporary folders, fixture bytes, reference data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace trackmend::test
