// The two exports that need no device and no lock. vimraext_error_detail runs
// outside the export frame: it writes no trace, so that it may be called at
// any time, also from a callback.
#include "base/export_table.h"
#include "base/version.h"

using namespace vimraext;

extern "C" {

VIMRAEXT_API int32_t vimraext_error_detail(void) noexcept
{
    return detailCode();
}

VIMRAEXT_API const char* vimraext_version(void) noexcept
{
    return runExport(exports::vimraext_version, [] { return kLibraryVersion; });
}

}  // extern "C"
