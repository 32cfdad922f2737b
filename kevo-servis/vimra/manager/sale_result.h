// Pure decisions over the device's sale totals: whether money was paid, and
// the result record of a finished sale. Amounts in kuruş.
#pragma once

#include "vimra/driver/records.h"
#include "vimra/manager/sale_records.h"

#include <cstdint>

namespace kevo {

// Whether money moved between two readings of the sale: the cash or card
// amounts differ, or the amount still to pay went down. A rising amount to pay
// (a reading taken before any baseline, or a line added later) is not money.
bool paymentTotalsChanged(const VimraEcrSaleTotals& before, const VimraEcrSaleTotals& after);

// Cash has been paid and covers the sale: nothing left to pay, or the cash
// reaches the expected amount or the sale total.
bool cashSettled(const VimraEcrSaleTotals& totals, uint64_t expectedTotalCents);

// Whether a finished receipt's totals show it paid by the given payment type.
bool receiptLooksPaid(const VimraEcrSaleTotals& totals, uint64_t expectedTotalCents, int32_t paymentType);

// Whether a receipt identification names a receipt (number and Z number),
// so that its data can be asked for.
bool receiptIdentified(const VimraReceiptInfo& receipt);

// Result codes of the sale-state query that mean "no sale open to ask about".
bool saleStateQueryUnavailable(int32_t code);

// The result of a finished sale. A final total of 0 falls back to the
// snapshot taken before the payment, or to the expected amount.
CheckoutResult buildCheckoutResult(const VimraEcrSaleTotals& finalTotals, const VimraReceiptInfo& finalReceipt,
                                   const VimraEcrSaleTotals& beforeTotals, uint64_t expectedTotalCents);

}  // namespace kevo
