// The session on the ECR and its settings: login and logout, cashier name,
// keypad blocking, sale type and limit, invoice types, sections, serial number.
#pragma once

#include "base/export_frame.h"
#include "fiscal/layer.h"
#include "vimraext.h"

#include <QByteArray>

#include <cstdint>

namespace vimraext {

// Requests made of the command code alone, answered by the accepted flag.
int32_t login(const ExportDevice& device, uint32_t timeoutMs);
int32_t logout(const ExportDevice& device, uint32_t timeoutMs);
int32_t setCashierName(const ExportDevice& device, uint32_t timeoutMs, const char* name);
// Sent without waiting: 0 means only that the request was queued.
int32_t blockEcrKeys(const ExportDevice& device, bool blocked);
int32_t readKeyBlockingStatus(const ExportDevice& device, uint32_t timeoutMs, int32_t* blocked);
int32_t readSaleType(const ExportDevice& device, uint32_t timeoutMs, int32_t* saleType);
// The answer flag's failures are not recorded.
ExportResult setSaleType(const ExportDevice& device, uint32_t timeoutMs, int32_t saleType);
int32_t readSaleLimit(const ExportDevice& device, uint32_t timeoutMs, uint64_t* limit);
int32_t setSaleLimit(const ExportDevice& device, uint64_t limit);
int32_t readInvoiceTypes(const ExportDevice& device, uint32_t timeoutMs, int32_t* firstInvoiceType,
                         int32_t* secondInvoiceType);
int32_t setInvoiceTypes(const ExportDevice& device, uint32_t firstInvoiceType, uint32_t secondInvoiceType);
int32_t readSectionData(const ExportDevice& device, uint32_t timeoutMs, VimraEcrSaleItem* item);
// The serial number the ECR gave while pairing, at most 12 characters.
int32_t copyEcrSerialNumber(const ExportDevice& device, char* serial);

int32_t decodeKeyBlockingAnswer(const QByteArray& body, int32_t* blocked);
// The sale type is written only when the accepted flag is true and it decoded.
int32_t decodeSaleTypeAnswer(const QByteArray& body, int32_t* saleType);
int32_t decodeSaleLimitAnswer(const QByteArray& body, uint64_t* limit);
// Both types are written only when both decoded and are 0 to 2.
int32_t decodeInvoiceTypesAnswer(const QByteArray& body, int32_t* firstType, int32_t* secondType);
// Writes the section's name (at most 96 bytes, terminated) and its VAT rate.
int32_t decodeSectionDataAnswer(const QByteArray& body, VimraEcrSaleItem* item);

}  // namespace vimraext
