#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace kevo::platform {
namespace {

std::string lastLoaderError() {
    const char* reason = dlerror();
    return reason != nullptr ? reason : "unknown loader error";
}

}  // namespace

const char* deviceLibraryFileName() {
    return "libvimraext.so";
}

void* loadLibrary(const char* fileName, std::string& error) {
    dlerror();
    void* handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = lastLoaderError();
    }
    return handle;
}

void* findSymbol(void* library, const char* name, std::string& error) {
    dlerror();
    void* address = dlsym(library, name);
    if (address == nullptr) {
        error = lastLoaderError();
    }
    return address;
}

}  // namespace kevo::platform
