// The sale exports: opening a receipt and filling it.
#include "base/export_table.h"
#include "fiscal/sale_items.h"

using namespace vimraext;

extern "C" {

// The flag false opens a sale without invoice; the export below passes true to the same startSale.
// The frame adds no ERROR line here but does for the invoice variant, so their logs differ for the
// same failure.
VIMRAEXT_API int32_t vimraext_start_sale(int32_t timeoutMs) noexcept
{
    return runExport(exports::vimraext_start_sale,
                     [&](const ExportDevice& device) { return startSale(device, uint32_t(timeoutMs), false); });
}

VIMRAEXT_API int32_t vimraext_start_sale_with_invoice(int32_t timeoutMs) noexcept
{
    return runExport(exports::vimraext_start_sale_with_invoice,
                     [&](const ExportDevice& device) { return startSale(device, uint32_t(timeoutMs), true); });
}

// A failure is recorded under the step "vimraext_add_plu_impl", not under this export's name.
VIMRAEXT_API int32_t vimraext_add_sale_item(int32_t timeoutMs, const VimraEcrSaleItem* item,
                                            VimraEcrSaleTotals* totals) noexcept
{
    return runExport(exports::vimraext_add_sale_item, [&](const ExportDevice& device) {
        return addSaleItem(device, uint32_t(timeoutMs), item, totals);
    });
}

// The list is not const, unlike the single item above, so addSaleItems is able to write to the
// caller's list.
VIMRAEXT_API int32_t vimraext_add_multiple_sale_items(int32_t timeoutMs, VimraEcrSaleItemList* items,
                                                      VimraEcrSaleTotals* totals) noexcept
{
    return runExport(exports::vimraext_add_multiple_sale_items, [&](const ExportDevice& device) {
        return addSaleItems(device, uint32_t(timeoutMs), items, totals);
    });
}

VIMRAEXT_API int32_t vimraext_delete_last_sale_item(int32_t timeoutMs, VimraEcrSaleTotals* totals) noexcept
{
    return runExport(exports::vimraext_delete_last_sale_item, [&](const ExportDevice& device) {
        // The null index stands for the last item. It is a pointer so that this case stays apart
        // from every number.
        return deleteSaleItem(device, uint32_t(timeoutMs), nullptr, totals);
    });
}

VIMRAEXT_API int32_t vimraext_delete_sale_item(int32_t timeoutMs, int32_t lineIndex,
                                               VimraEcrSaleTotals* totals) noexcept
{
    return runExport(exports::vimraext_delete_sale_item, [&](const ExportDevice& device) {
        // The address of the parameter stays valid, since runExport finishes the body before this
        // function returns. An index of 0 is passed as a real index, not as the last item.
        return deleteSaleItem(device, uint32_t(timeoutMs), &lineIndex, totals);
    });
}

// The amount and the identity number are both uint64_t, so a swap would compile unnoticed; keep
// their order.
VIMRAEXT_API int32_t vimraext_add_medical_contribution(int32_t timeoutMs, uint64_t amount,
                                                       uint64_t identityNumber) noexcept
{
    return runExport(exports::vimraext_add_medical_contribution, [&](const ExportDevice& device) {
        return addMedicalContribution(device, uint32_t(timeoutMs), amount, identityNumber);
    });
}

}  // extern "C"
