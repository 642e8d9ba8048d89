// A shared library loaded while the program runs, so that what only a few commands need
// costs nothing at start-up; and the folder of the running program, where such a library
// is looked for first.
#pragma once

#include <optional>
#include <string>

namespace trackmend {

// Once loaded, a library stays for the rest of the process: threads it started and its
// exit handlers may still run its code after its last user is gone.
class SharedLibrary {
public:
    // Loads the library at an absolute path (the loader's own search is not consulted) or
    // by its soname through the system's search; nullopt with the loader's reason in
    // `failure` otherwise.
    static std::optional<SharedLibrary> open(const std::string& pathOrSoname, std::string& failure);

    // The address of an exported symbol; null with the reason in `failure` when it is absent.
    void* symbol(const char* name, std::string& failure) const;

    template <typename Function>
    bool bind(Function*& function, const char* name, std::string& failure) const
    {
        function = reinterpret_cast<Function*>(symbol(name, failure));
        return function != nullptr;
    }

private:
    explicit SharedLibrary(void* handle) : m_handle(handle) {}
    void* m_handle;
};

// The folder holding the running program's file (links resolved); empty when it cannot
// be told.
std::string executableFolder();

}  // namespace trackmend
