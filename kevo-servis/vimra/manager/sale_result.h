// Pure decisions over the device's sale totals: whether money was paid, and
// the result record of a finished sale. Amounts in kuruş.
#pragma once

#include "vimra/manager/layer.h"

#include "vimra/driver/device_driver.h"
#include "vimra/driver/records.h"
#include "vimra/manager/sale_records.h"

#include <cstdint>

namespace kevo {

// The cash and card booked on a sale.
uint64_t moneyOn(const VimraEcrSaleTotals& totals);

// Whether money moved between two readings of the sale: the cash or card
// amounts differ, or the amount still to pay went down. A rising amount to pay
// (a reading taken before any baseline, or a line added later) is not money.
bool paymentTotalsChanged(const VimraEcrSaleTotals& before, const VimraEcrSaleTotals& after);

// A whole cash payment is booked: cash was added since the payment's
// snapshot `before` and the ECR asks for nothing more. Cash booked by an
// earlier part of the sale never settles a later one.
bool cashSettled(const VimraEcrSaleTotals& before, const VimraEcrSaleTotals& now);

// A part of the amount to pay is booked: money was added since `before` and
// the ECR's amount to pay went down by exactly the part, with some left.
bool partBooked(const VimraEcrSaleTotals& before, const VimraEcrSaleTotals& now, uint64_t partCents);

// Whether a finished receipt's totals (as the receipt-data query gives them)
// show it paid by the given payment type.
bool receiptLooksPaid(const VimraEcrSaleTotals& totals, uint64_t expectedTotalCents, int32_t paymentType);

// Whether a receipt identification names a receipt (number and Z number),
// so that its data can be asked for.
bool receiptIdentified(const VimraReceiptInfo& receipt);

// The receipt-data query's answer that the ECR knows no closed receipt of
// that number and Z number: the ECR answered and refused (result 8, detail 0).
// Every other failure (link, protection, decoding) says nothing about the
// receipt.
bool noSuchClosedReceipt(const CallResult& receiptDataResult);

// Result codes of the sale-state query that mean "no sale open to ask about".
bool saleStateQueryUnavailable(int32_t code);

// The result of a finished sale. A final total of 0 falls back to the
// snapshot taken before the payment, or to the expected amount.
CheckoutResult buildCheckoutResult(const VimraEcrSaleTotals& finalTotals, const VimraReceiptInfo& finalReceipt,
                                   const VimraEcrSaleTotals& beforeTotals, uint64_t expectedTotalCents);

}  // namespace kevo
