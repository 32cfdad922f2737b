// The session and settings exports.
#include "base/export_table.h"
#include "fiscal/session_settings.h"

using namespace vimraext;

extern "C" {

// Login and logout share the step "send_message_without_data" with the exports that open payment
// applications, and their ERROR lines carry that name. The trace scope is what tells them apart.
VIMRAEXT_API int32_t vimraext_login(int32_t timeoutMs) noexcept
{
    return runExport(exports::vimraext_login,
                     [&](const ExportDevice& device) { return login(device, uint32_t(timeoutMs)); });
}

VIMRAEXT_API int32_t vimraext_logout(int32_t timeoutMs) noexcept
{
    return runExport(exports::vimraext_logout,
                     [&](const ExportDevice& device) { return logout(device, uint32_t(timeoutMs)); });
}

VIMRAEXT_API int32_t vimraext_set_cashier_name(int32_t timeoutMs, const char* name) noexcept
{
    return runExport(exports::vimraext_set_cashier_name,
                     [&](const ExportDevice& device) { return setCashierName(device, uint32_t(timeoutMs), name); });
}

// Blocking and unblocking are one call with opposite flags: true here, false below. Both record a
// failure as "block_ecr_keys", so that line alone does not show which was asked for.
VIMRAEXT_API int32_t vimraext_block_ecr_keys(void) noexcept
{
    return runExport(exports::vimraext_block_ecr_keys,
                     [](const ExportDevice& device) { return blockEcrKeys(device, true); });
}

VIMRAEXT_API int32_t vimraext_unblock_ecr_keys(void) noexcept
{
    return runExport(exports::vimraext_unblock_ecr_keys,
                     [](const ExportDevice& device) { return blockEcrKeys(device, false); });
}

// The blocking state comes back through the pointer; the return value is only the result code, so
// the two must not be mixed up.
VIMRAEXT_API int32_t vimraext_ecr_key_blocking_status(int32_t timeoutMs, int32_t* blocked) noexcept
{
    return runExport(exports::vimraext_ecr_key_blocking_status, [&](const ExportDevice& device) {
        return readKeyBlockingStatus(device, uint32_t(timeoutMs), blocked);
    });
}

VIMRAEXT_API int32_t vimraext_sale_type(int32_t timeoutMs, int32_t* saleType) noexcept
{
    return runExport(exports::vimraext_sale_type,
                     [&](const ExportDevice& device) { return readSaleType(device, uint32_t(timeoutMs), saleType); });
}

// The sale type stays signed on its way to setSaleType; only the timeout is cast.
VIMRAEXT_API int32_t vimraext_set_sale_type(int32_t timeoutMs, int32_t saleType) noexcept
{
    return runExport(exports::vimraext_set_sale_type,
                     [&](const ExportDevice& device) { return setSaleType(device, uint32_t(timeoutMs), saleType); });
}

VIMRAEXT_API int32_t vimraext_sale_limit(int32_t timeoutMs, uint64_t* limit) noexcept
{
    return runExport(exports::vimraext_sale_limit,
                     [&](const ExportDevice& device) { return readSaleLimit(device, uint32_t(timeoutMs), limit); });
}

// There is no timeout parameter, unlike in the export that reads the limit, and the full 64-bit
// value is handed on.
VIMRAEXT_API int32_t vimraext_set_sale_limit(uint64_t limit) noexcept
{
    return runExport(exports::vimraext_set_sale_limit,
                     [&](const ExportDevice& device) { return setSaleLimit(device, limit); });
}

// Both types come back signed, while the setter below takes them unsigned. A caller that writes
// back what it read converts them: 3 stays 3, and -1 would become 4294967295.
VIMRAEXT_API int32_t vimraext_invoice_types(int32_t timeoutMs, int32_t* firstInvoiceType,
                                            int32_t* secondInvoiceType) noexcept
{
    return runExport(exports::vimraext_invoice_types, [&](const ExportDevice& device) {
        return readInvoiceTypes(device, uint32_t(timeoutMs), firstInvoiceType, secondInvoiceType);
    });
}

// The order of the two types matches the reading export, and since both have one type a swap would
// compile unnoticed.
VIMRAEXT_API int32_t vimraext_set_invoice_types(uint32_t firstInvoiceType, uint32_t secondInvoiceType) noexcept
{
    return runExport(exports::vimraext_set_invoice_types, [&](const ExportDevice& device) {
        return setInvoiceTypes(device, firstInvoiceType, secondInvoiceType);
    });
}

// The caller's item is handed on writable, in the same record type that vimraext_add_sale_item
// takes as input. A failure is returned without an ERROR line from the frame.
VIMRAEXT_API int32_t vimraext_section_data(int32_t timeoutMs, VimraEcrSaleItem* item) noexcept
{
    return runExport(exports::vimraext_section_data,
                     [&](const ExportDevice& device) { return readSectionData(device, uint32_t(timeoutMs), item); });
}

// The frame wants a device record with a serial number but no connection, through
// knownDeviceCheckLocked(false). It is the one export here that passes that check while the ECR is
// disconnected.
VIMRAEXT_API int32_t vimraext_ecr_serialno(char* serial) noexcept
{
    return runExport(exports::vimraext_ecr_serialno,
                     [&](const ExportDevice& device) { return copyEcrSerialNumber(device, serial); });
}

}  // extern "C"
