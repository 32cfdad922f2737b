// The two exports that need no device and no lock.
#include "base/frame.h"

extern "C" {

VIMRAEXT_API int32_t vimraext_error_detail(void) {
    return vimraext::detailCode();
}

VIMRAEXT_API const char* vimraext_version(void) {
    vimraext::TraceScope trace("vimraext_version");
    return vimraext::kLibraryVersion;
}

}  // extern "C"
