// Figures of the open sale and of finished receipts: totals with the receipt
// identification, receipt data, transaction amounts, VAT and acquirers.
#pragma once

#include "base/export_frame.h"
#include "fiscal/layer.h"
#include "vimraext.h"

#include <QByteArray>

namespace vimraext {

// A null receipt record is refused without an ERROR line.
int32_t readSaleState(const ExportDevice& device, uint32_t timeoutMs, int32_t* saleState, VimraEcrSaleTotals* totals,
                      VimraReceiptInfo* receipt);
ExportResult readReceiptData(const ExportDevice& device, uint32_t timeoutMs, const VimraReceiptInfo* receipt,
                             VimraEcrSaleTotals* totals);
ExportResult readReceiptDataExt(const ExportDevice& device, uint32_t timeoutMs, const VimraReceiptInfo* receipt,
                                VimraReceiptDataExt* data);
int32_t readTransactionAmounts(const ExportDevice& device, uint32_t timeoutMs, int64_t* amounts, int32_t* count);
int32_t readVatData(const ExportDevice& device, uint32_t timeoutMs, VimraVatData* data);
// The two acquirer lists; both exports run in the step "acquirers".
int32_t readActiveAcquirers(const ExportDevice& device, uint32_t timeoutMs, int32_t* acquirerNumbers, int32_t* count);
int32_t readAcquirersOfSale(const ExportDevice& device, uint32_t timeoutMs, int32_t* acquirerNumbers, int32_t* count);

// saleState is written as soon as the sale-state list decoded; totals and
// receipt only when the whole answer did.
int32_t decodeSaleStateAnswer(const QByteArray& body, int32_t* saleState, VimraEcrSaleTotals* totals,
                              VimraReceiptInfo* receipt);
int32_t decodeReceiptDataAnswer(const QByteArray& body, VimraEcrSaleTotals* totals);
// Zero-fills *data once the accepted flag was read; trailing triples are optional.
int32_t decodeReceiptDataExtAnswer(const QByteArray& body, VimraReceiptDataExt* data);
// *count is the capacity on entry; -1 with 4 / 1044 when the values do not fit.
int32_t decodeTransactionAmountsAnswer(const QByteArray& body, int64_t* amounts, int32_t* count);
int32_t decodeVatDataAnswer(const QByteArray& body, VimraVatData* data);
int32_t decodeAcquirersAnswer(const QByteArray& body, int32_t* acquirers, int32_t* count);

}  // namespace vimraext
