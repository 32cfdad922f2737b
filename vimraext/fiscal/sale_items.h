// Opening a receipt by keys and filling it: lines, deletions, medical
// contribution. The answer decoders are separate so they can be fed directly.
#pragma once

#include "fiscal/fiscal_common.h"
#include "fiscal/layer.h"
#include "vimraext.h"

#include <QByteArray>
#include <QVector>

namespace vimraext {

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
