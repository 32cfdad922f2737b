#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace kevo::platform {
namespace {

std::string lastLoaderError()
{
    const char* reason = dlerror();
    return reason != nullptr ? reason : "unknown loader error";
}

// The directory of the running program, with a trailing slash; empty when
// unknown.
std::string executableDirectory()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return {};
    }
    const std::string executable(path, static_cast<std::size_t>(length));
    return executable.substr(0, executable.find_last_of('/') + 1);
}

}  // namespace

const char* deviceLibraryFileName()
{
    return "libvimraext.so";
}

void* loadLibrary(const char* fileName, std::string& error)
{
    dlerror();
    void* handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) {
        return handle;
    }
    error = lastLoaderError();
    // The program's RUNPATH ($ORIGIN) normally finds a library beside it; the
    // explicit look beside the executable also covers loaders that search on
    // behalf of another object (sanitizer interceptors do).
    const std::string directory = executableDirectory();
    if (std::string(fileName).find('/') == std::string::npos && !directory.empty()) {
        dlerror();
        handle = dlopen((directory + fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    return handle;
}

void* findSymbol(void* library, const char* name, std::string& error)
{
    dlerror();
    void* address = dlsym(library, name);
    if (address == nullptr) {
        error = lastLoaderError();
    }
    return address;
}

}  // namespace kevo::platform
