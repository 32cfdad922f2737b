/*
 * Judges from the ECR's sale totals whether money was booked, and turns a finished receipt into
 * the service's own record. The functions keep no state and call no device; the caller passes in
 * the readings. Some compare a reading taken before the payment with a later one, others judge a
 * closed receipt's totals by themselves, and the last one builds the result.
 */
#include "vimra/manager/sale_result.h"

#include "vimra/manager/ecr_states.h"

#include <string>

namespace kevo {

bool paymentTotalsChanged(const VimraEcrSaleTotals& before, const VimraEcrSaleTotals& after)
{
    return before.CashPaymentAmount != after.CashPaymentAmount
           || before.CreditCardPaymentAmount != after.CreditCardPaymentAmount || after.AmountToPay < before.AmountToPay;
}

uint64_t moneyOn(const VimraEcrSaleTotals& totals)
{
    return totals.CashPaymentAmount + totals.CreditCardPaymentAmount;
}

namespace {

// A closed receipt's cash covers it: nothing left to pay, or the cash reaches
// the expected amount or the receipt's total.
bool receiptCashCovers(const VimraEcrSaleTotals& totals, uint64_t expectedTotalCents)
{
    if (totals.CashPaymentAmount == 0) {
        return false;
    }
    // An expected amount or total of 0 means unknown and is skipped, since any cash at all would
    // reach it.
    return totals.AmountToPay == 0 || (expectedTotalCents > 0 && totals.CashPaymentAmount >= expectedTotalCents)
           || (totals.TotalAmount > 0 && totals.CashPaymentAmount >= totals.TotalAmount);
}

}  // namespace

bool cashSettled(const VimraEcrSaleTotals& before, const VimraEcrSaleTotals& now)
{
    return now.CashPaymentAmount > before.CashPaymentAmount && now.AmountToPay == 0;
}

bool partBooked(const VimraEcrSaleTotals& before, const VimraEcrSaleTotals& now, uint64_t partCents)
{
    // With 10000 to pay and a part of 4000, exactly 6000 must remain. A part of 10000 is no part,
    // and requiring more than the part also keeps the unsigned subtraction from wrapping.
    return moneyOn(now) > moneyOn(before) && now.AmountToPay > 0 && before.AmountToPay > partCents
           && now.AmountToPay == before.AmountToPay - partCents;
}

bool receiptLooksPaid(const VimraEcrSaleTotals& totals, uint64_t expectedTotalCents, int32_t paymentType)
{
    // On a reading with neither a total nor money, an amount to pay of 0 proves nothing.
    if (totals.TotalAmount == 0 && totals.CashPaymentAmount == 0 && totals.CreditCardPaymentAmount == 0) {
        return false;
    }
    switch (paymentType) {
    case ecr::kCashPayment: return receiptCashCovers(totals, expectedTotalCents);
    case 0:
    case 2:
        if (totals.CreditCardPaymentAmount == 0) {
            return false;
        }
        return totals.AmountToPay == 0
               || (expectedTotalCents > 0 && totals.CreditCardPaymentAmount >= expectedTotalCents);
    // For other payment types neither the cash nor the card amount is consulted: a receipt with a
    // total and nothing left to pay counts as paid.
    default: return totals.AmountToPay == 0 && totals.TotalAmount > 0;
    }
}

bool receiptIdentified(const VimraReceiptInfo& receipt)
{
    return receipt.ReceiptNo > 0 && receipt.ZNo > 0;
}

bool noSuchClosedReceipt(const CallResult& receiptDataResult)
{
    return receiptDataResult.code == VIMRAEXT_REFUSED && receiptDataResult.detail == 0;
}

bool saleStateQueryUnavailable(int32_t code)
{
    return code == 6 || code == 7 || code == 8;
}

CheckoutResult buildCheckoutResult(const VimraEcrSaleTotals& finalTotals, const VimraReceiptInfo& finalReceipt,
                                   const VimraEcrSaleTotals& beforeTotals, uint64_t expectedTotalCents)
{
    VimraEcrSaleTotals totals = finalTotals;
    // The earlier reading replaces the whole record, so total and VAT belong together: a final 0
    // after 12550 gives 125.5 with that reading's VAT. If both totals are 0, only the total is
    // filled in and the VAT stays as the final reading had it.
    if (totals.TotalAmount == 0) {
        if (beforeTotals.TotalAmount != 0) {
            totals = beforeTotals;
        } else {
            totals.TotalAmount = expectedTotalCents;
        }
    }
    CheckoutResult result;
    result.ReceiptNo = finalReceipt.ReceiptNo;
    result.ZNo = finalReceipt.ZNo;
    result.TotalAmount = static_cast<double>(totals.TotalAmount) / 100;
    result.TotalVat = static_cast<double>(totals.TotalVat) / 100;
    result.DateTime = finalReceipt.DateTime != 0 ? std::to_string(finalReceipt.DateTime) : "";
    return result;
}

}  // namespace kevo
