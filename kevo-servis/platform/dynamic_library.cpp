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
    // A plain name is looked for beside the program first, so neither
    // LD_LIBRARY_PATH nor the working directory can slip another library in;
    // the ordinary search order only serves a program without one beside it.
    std::string path = fileName;
    const std::string directory = executableDirectory();
    if (path.find('/') == std::string::npos && !directory.empty() && ::access((directory + path).c_str(), F_OK) == 0)
        path = directory + path;
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = lastLoaderError();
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
