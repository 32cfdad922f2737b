// Opening a receipt by keys and filling it: lines, deletions, medical
// contribution. The answer decoders are separate so they can be fed directly.
#pragma once

#include "fiscal/fiscal_common.h"
#include "fiscal/layer.h"
#include "vimraext.h"

#include <QByteArray>
#include <QVector>

namespace vimraext {

// The step shared by the two start-of-sale exports ("vimraext_start_sale_impl"):
// the state query, the start-of-sale keys and the state report after them. It
// records its own failures, not those of the state query.
int32_t startSale(const ExportDevice& device, uint32_t timeoutMs, bool withInvoice);
int32_t addSaleItem(const ExportDevice& device, uint32_t timeoutMs, const VimraEcrSaleItem* item,
                    VimraEcrSaleTotals* totals);
int32_t addSaleItems(const ExportDevice& device, uint32_t timeoutMs, VimraEcrSaleItemList* items,
                     VimraEcrSaleTotals* totals);
// Deletes the line at *lineIndex, or the last line when lineIndex is null.
int32_t deleteSaleItem(const ExportDevice& device, uint32_t timeoutMs, const int32_t* lineIndex,
                       VimraEcrSaleTotals* totals);
int32_t addMedicalContribution(const ExportDevice& device, uint32_t timeoutMs, uint64_t amount,
                               uint64_t identityNumber);

// The keys that open a receipt from the Idle or MainMenu screen.
QVector<qint32> startOfSaleKeys(bool withInvoice, EcrModel model, int32_t ecrState);

// 0, or the detail code of the first rule the line breaks. The single-line
// export checks the section and the discount amount only for a priced line;
// the multiple-line export checks them always (strict).
int32_t checkSaleItem(const VimraEcrSaleItem& item, bool strict, EcrModel model);

// The state report after the start-of-sale keys: 0 only for Sale,
// WaitingForInput and sale mode 0.
int32_t decodeStartSaleAnswer(const QByteArray& body);
int32_t decodeAddItemAnswer(const QByteArray& body, VimraEcrSaleTotals* totals);
// Writes totals, items->Count and the returned per-line values only on success.
int32_t decodeAddItemsAnswer(const QByteArray& body, VimraEcrSaleItemList* items, VimraEcrSaleTotals* totals);
// A deletion that closed the receipt (Idle or MainMenu) zeroes the totals.
int32_t decodeDeleteItemAnswer(const QByteArray& body, VimraEcrSaleTotals* totals);
int32_t decodeMedicalContributionAnswer(const QByteArray& body);

}  // namespace vimraext
