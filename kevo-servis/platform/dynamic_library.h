// Loading the device library by plain file name, from beside the program
// first, and looking up its exports by name.
#pragma once

#include <string>

namespace kevo::platform {

// The device library's file name on this platform.
const char* deviceLibraryFileName();

// A loaded library handle, or nullptr with the loader's reason in error. A
// plain file name is taken from beside the program when it is there, else
// searched in the ordinary order.
void* loadLibrary(const char* fileName, std::string& error);
// An export's address, or nullptr with the loader's reason in error.
void* findSymbol(void* library, const char* name, std::string& error);

}  // namespace kevo::platform
