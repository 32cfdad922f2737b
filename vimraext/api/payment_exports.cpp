// The payment exports: payments, end of sale and cancellation.
#include "base/export_table.h"
#include "fiscal/payments.h"

using namespace vimraext;

extern "C" {

// The frame only resets the detail code to 0 for this entry, so any check of pairing or connection
// falls to addPayment, under the lock.
VIMRAEXT_API int32_t vimraext_add_payment(uint32_t paymentType, uint64_t amount) noexcept
{
    return runExport(exports::vimraext_add_payment,
                     [&](const ExportDevice& device) { return addPayment(device, paymentType, amount); });
}

VIMRAEXT_API int32_t vimraext_add_payment_ext(int32_t paymentType, uint64_t amount, int32_t option1,
                                              int32_t option2) noexcept
{
    // Type 2 takes the path with options. Any other value, such as 1, or -1 compared as
    // 4294967295, is a plain payment, and option1 and option2 are ignored.
    if (uint32_t(paymentType) != kPaymentTypeWithOptions) {
        // This description traces as vimraext_add_payment_ext but writes its ERROR line as
        // vimraext_add_payment.
        return runExport(exports::vimraext_add_payment_ext_other_types,
                         [&](const ExportDevice& device) { return addPayment(device, uint32_t(paymentType), amount); });
    }
    return runExport(exports::vimraext_add_payment_ext, [&](const ExportDevice& device) {
        return addPaymentWithOptions(device, amount, option1, option2);
    });
}

VIMRAEXT_API int32_t vimraext_end_sale(uint32_t paymentType) noexcept
{
    return runExport(exports::vimraext_end_sale,
                     [&](const ExportDevice& device) { return endSale(device, paymentType); });
}

// Unlike the other end-of-sale exports, this one has its readiness checked by the frame, so an
// unpaired device is reported before the invoice is looked at.
VIMRAEXT_API int32_t vimraext_end_sale_with_invoice(const VimraInvoiceInfo* invoice) noexcept
{
    return runExport(exports::vimraext_end_sale_with_invoice,
                     [&](const ExportDevice& device) { return endSaleWithInvoice(device, invoice); });
}

VIMRAEXT_API int32_t vimraext_end_sale_with_returned_items_slip(uint32_t slipType) noexcept
{
    // The first lambda runs before the lock and before the frame resets the detail code; a
    // non-zero result returns at once and the second lambda never runs.
    return runExport(
        exports::vimraext_end_sale_with_returned_items_slip, [&] { return checkSlipType(slipType); },
        [&](const ExportDevice& device) { return endSaleWithReturnedItemsSlip(device, slipType); });
}

VIMRAEXT_API int32_t vimraext_cancel_sale(int32_t timeoutMs) noexcept
{
    return runExport(exports::vimraext_cancel_sale,
                     [&](const ExportDevice& device) { return cancelSale(device, uint32_t(timeoutMs)); });
}

}  // extern "C"
