// The ECR state exports.
#include "base/export_table.h"
#include "fiscal/state_model.h"

using namespace vimraext;

extern "C" {

VIMRAEXT_API int32_t vimraext_ecr_state(int32_t timeoutMs, int32_t* ecrState) noexcept
{
    return runExport(exports::vimraext_ecr_state, [&](const ExportDevice& device) {
        // Only the ECR state is requested here; the last two arguments stay null.
        return queryEcrState(device, uint32_t(timeoutMs), ecrState, nullptr, nullptr);
    });
}

VIMRAEXT_API int32_t vimraext_ecr_sale_state(int32_t timeoutMs, int32_t* ecrState, int32_t* saleState) noexcept
{
    return runExport(exports::vimraext_ecr_sale_state, [&](const ExportDevice& device) {
        // The cast to unsigned wraps a negative timeoutMs: -1 is passed on as 4294967295. Both
        // output pointers are handed over unchecked.
        return readEcrSaleState(device, uint32_t(timeoutMs), ecrState, saleState);
    });
}

}  // extern "C"
