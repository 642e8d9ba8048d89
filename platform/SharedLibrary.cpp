/*
 * Wraps the dynamic loader and finds the folder of the running program. Opening and symbol lookup
 * each clear the loader's pending error first, so a message read after a failure belongs to that
 * call. Both report failure through a text from the caller, which is left untouched on success.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace trackmend {

namespace {

std::string loaderError(const std::string& fallback)
{
    const char* text = ::dlerror();
    return text != nullptr ? std::string(text) : fallback;
}

}  // namespace

std::optional<SharedLibrary> SharedLibrary::open(const std::string& pathOrSoname, std::string& failure)
{
    ::dlerror();
    // Local binding: the library's symbols never stand in for the program's own.
    void* handle = ::dlopen(pathOrSoname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        failure = loaderError(pathOrSoname + ": cannot be loaded");
        return std::nullopt;
    }
    return SharedLibrary(handle);
}

void* SharedLibrary::symbol(const char* name, std::string& failure) const
{
    ::dlerror();
    void* address = ::dlsym(m_handle, name);
    // A symbol whose address is null also counts as absent; the loader then has no message and the
    // fallback is used.
    if (address == nullptr)
        failure = loaderError(std::string(name) + ": no such symbol");
    return address;
}

std::string executableFolder()
{
    char path[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    std::string folder(path, static_cast<std::size_t>(length));
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos)
        return {};
    // "/opt/bin/tool" gives "/opt/bin"; "/tool" keeps its slash and gives "/".
    folder.resize(slash == 0 ? 1 : slash);
    return folder;
}

}  // namespace trackmend
