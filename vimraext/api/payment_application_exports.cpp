// The payment application exports.
#include "base/export_table.h"
#include "fiscal/payment_applications.h"

using namespace vimraext;

extern "C" {

// The table entry makes the frame hold the API lock and require a paired, connected device first.
// A failure is recorded under the step "send_message_without_data", so only the trace scope names
// this export.
VIMRAEXT_API int32_t vimraext_open_eftpos_application(int32_t timeoutMs) noexcept
{
    // The cast keeps the bits of the timeout: 5000 stays 5000, while -1 arrives as 4294967295.
    return runExport(exports::vimraext_open_eftpos_application,
                     [&](const ExportDevice& device) { return openEftPosApplication(device, uint32_t(timeoutMs)); });
}

VIMRAEXT_API int32_t vimraext_open_mealcard_application(int32_t timeoutMs) noexcept
{
    return runExport(exports::vimraext_open_mealcard_application,
                     [&](const ExportDevice& device) { return openMealCardApplication(device, uint32_t(timeoutMs)); });
}

VIMRAEXT_API int32_t vimraext_open_collection_application(int32_t timeoutMs) noexcept
{
    return runExport(exports::vimraext_open_collection_application, [&](const ExportDevice& device) {
        return openCollectionApplication(device, uint32_t(timeoutMs));
    });
}

// No ERROR line comes from the frame here, as the table entry says None; the caller sees a failure
// only in the returned code.
VIMRAEXT_API int32_t vimraext_active_collection_applications(int32_t timeoutMs, int32_t* applications) noexcept
{
    return runExport(exports::vimraext_active_collection_applications, [&](const ExportDevice& device) {
        return readActiveCollectionApplications(device, uint32_t(timeoutMs), applications);
    });
}

VIMRAEXT_API int32_t vimraext_send_application_message(int32_t timeoutMs, int32_t messageType, const char* content,
                                                       int32_t contentLength) noexcept
{
    return runExport(exports::vimraext_send_application_message, [&](const ExportDevice& device) {
        // Only the timeout is converted; messageType and contentLength go on signed.
        return sendApplicationMessage(device, uint32_t(timeoutMs), messageType, content, contentLength);
    });
}

}  // extern "C"
