// Loading the device library by plain file name through the system's ordinary
// search order, and looking up its exports by name.
#pragma once

#include <string>

namespace kevo::platform {

// The device library's file name on this platform.
const char* deviceLibraryFileName();

// A loaded library handle, or nullptr with the loader's reason in error. A
// plain file name is searched in the ordinary order, then beside the program.
void* loadLibrary(const char* fileName, std::string& error);
// An export's address, or nullptr with the loader's reason in error.
void* findSymbol(void* library, const char* name, std::string& error);

}  // namespace kevo::platform
