// Ending a sale without the ordinary close, when cash already covers it, and
// the receipt data that decides whether a sale closed paid.
#include "vimra/log/service_log.h"
#include "vimra/manager/device_manager.h"
#include "vimra/manager/ecr_states.h"
#include "vimra/manager/sale_result.h"
#include "vimra/manager/watch_log.h"

namespace kevo {

// Cash covers the sale, so nothing is left to pay: ending the sale with the
// cash key (which books whatever is still to pay as cash) books nothing more.
void DeviceManager::endCashSaleLocked()
{
    const CallResult ended = driver_->EndSale(ecr::kCashPayment);
    if (!ended.ok()) {
        logf("[UYARI] EndSale best-effort başarısız: kod=%d detay=%d", ended.code, ended.detail);
    } else {
        logf("[CHECKOUT] EndSale gönderildi, kısa fiş beklemesi (%s)...", durationText(kCashReceiptGrace).c_str());
    }
}

DeviceManager::ReceiptCheck DeviceManager::checkReceiptLocked(const PaymentPlan& plan, CheckoutResult& paidResult)
{
    const VimraReceiptInfo& receipt = plan.beforeReceipt;
    if (!receiptIdentified(receipt)) {
        return ReceiptCheck::Unknown;
    }
    const ReceiptDataAnswer data = driver_->GetReceiptData(receipt);
    if (!data.result.ok()) {
        logf("[CHECKOUT] receipt_data hata: kod=%d detay=%d | fiş=%u z=%u", data.result.code, data.result.detail,
             receipt.ReceiptNo, receipt.ZNo);
        return noSuchClosedReceipt(data.result) ? ReceiptCheck::NoSuchReceipt : ReceiptCheck::Unknown;
    }
    const VimraEcrSaleTotals& t = data.totals;
    logf("[CHECKOUT] receipt_data doğrulama: total=%llu vat=%llu toPay=%llu cash=%llu card=%llu "
         "items=%u | fiş=%u z=%u",
         kurus(t.TotalAmount), kurus(t.TotalVat), kurus(t.AmountToPay), kurus(t.CashPaymentAmount),
         kurus(t.CreditCardPaymentAmount), t.ItemCount, receipt.ReceiptNo, receipt.ZNo);
    if (!receiptLooksPaid(t, plan.expectedTotalCents, plan.paymentType)) {
        logLine("[CHECKOUT] receipt_data ödeme doğrulamıyor (iptal/eksik tahsilat)");
        return ReceiptCheck::Unpaid;
    }
    paidResult = buildCheckoutResult(t, receipt, plan.beforeTotals, plan.expectedTotalCents);
    logf("[CHECKOUT] BAŞARILI (fiş doğrulama): fiş=%u z=%u tutar=%.2f kdv=%.2f", paidResult.ReceiptNo, paidResult.ZNo,
         paidResult.TotalAmount, paidResult.TotalVat);
    return ReceiptCheck::Paid;
}

}  // namespace kevo
