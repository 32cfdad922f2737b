// The exports that read figures of the open sale and of finished receipts.
#include "base/export_table.h"
#include "fiscal/sale_data.h"

using namespace vimraext;

extern "C" {

// All three pointers are writable and go to readSaleState unchanged, after the frame has found the
// device paired and connected.
VIMRAEXT_API int32_t vimraext_sale_state(int32_t timeoutMs, int32_t* saleState, VimraEcrSaleTotals* totals,
                                         VimraReceiptInfo* receipt) noexcept
{
    return runExport(exports::vimraext_sale_state, [&](const ExportDevice& device) {
        return readSaleState(device, uint32_t(timeoutMs), saleState, totals, receipt);
    });
}

// The receipt is input here, hence const, while vimraext_sale_state takes it as a writable record.
VIMRAEXT_API int32_t vimraext_receipt_data(int32_t timeoutMs, const VimraReceiptInfo* receipt,
                                           VimraEcrSaleTotals* totals) noexcept
{
    return runExport(exports::vimraext_receipt_data, [&](const ExportDevice& device) {
        return readReceiptData(device, uint32_t(timeoutMs), receipt, totals);
    });
}

VIMRAEXT_API int32_t vimraext_receipt_data_ext(int32_t timeoutMs, const VimraReceiptInfo* receipt,
                                               VimraReceiptDataExt* data) noexcept
{
    return runExport(exports::vimraext_receipt_data_ext, [&](const ExportDevice& device) {
        return readReceiptDataExt(device, uint32_t(timeoutMs), receipt, data);
    });
}

// A failure leaves no ERROR line from the frame, unlike the VAT and receipt exports, which write
// one under their own names.
VIMRAEXT_API int32_t vimraext_transaction_amounts_of_sale(int32_t timeoutMs, int64_t* amounts, int32_t* count) noexcept
{
    return runExport(exports::vimraext_transaction_amounts_of_sale, [&](const ExportDevice& device) {
        return readTransactionAmounts(device, uint32_t(timeoutMs), amounts, count);
    });
}

VIMRAEXT_API int32_t vimraext_vat_data_of_sale(int32_t timeoutMs, VimraVatData* data) noexcept
{
    return runExport(exports::vimraext_vat_data_of_sale,
                     [&](const ExportDevice& device) { return readVatData(device, uint32_t(timeoutMs), data); });
}

// A recorded failure writes two ERROR lines with the same code, first "acquirers" for the step and
// then this export's name.
VIMRAEXT_API int32_t vimraext_active_acquirers(int32_t timeoutMs, int32_t* acquirers, int32_t* count) noexcept
{
    return runExport(exports::vimraext_active_acquirers, [&](const ExportDevice& device) {
        return readActiveAcquirers(device, uint32_t(timeoutMs), acquirers, count);
    });
}

// The step is again "acquirers", but the table entry says Step, so a recorded failure writes that
// one line only. A lone "acquirers" line therefore points to this export, and one followed by a
// second name to vimraext_active_acquirers.
VIMRAEXT_API int32_t vimraext_acquirers_of_sale(int32_t timeoutMs, int32_t* acquirers, int32_t* count) noexcept
{
    return runExport(exports::vimraext_acquirers_of_sale, [&](const ExportDevice& device) {
        return readAcquirersOfSale(device, uint32_t(timeoutMs), acquirers, count);
    });
}

}  // extern "C"
