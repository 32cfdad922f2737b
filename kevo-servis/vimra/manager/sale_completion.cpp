// Ending a sale without the ordinary close: cash that already covers the
// sale, and the receipt data that decides whether a sale closed paid.
#include "vimra/log/service_log.h"
#include "vimra/manager/device_manager.h"
#include "vimra/manager/ecr_states.h"
#include "vimra/manager/sale_result.h"
#include "vimra/manager/watch_log.h"

#include <chrono>

namespace kevo {
namespace {

constexpr auto kCashReceiptWait = std::chrono::seconds(5);
constexpr auto kCashReceiptPoll = std::chrono::seconds(1);

}  // namespace

void DeviceManager::finishCashSaleEarly(const OneShotSignal& ctx, const OneShotSignal& abort,
                                        const VimraEcrSaleTotals& totals)
{
    logf("[CHECKOUT] nakit borç kapandı (cash=%llu toPay=%llu) — erken kapanış yolu", kurus(totals.CashPaymentAmount),
         kurus(totals.AmountToPay));

    // Settled cash leaves nothing to pay (ending a sale books whatever is
    // still to pay as cash), so ending it here books nothing more.
    const EcrSaleStateAnswer state = driver_->GetEcrAndSaleState();
    if (state.result.ok() && ecr::isSaleOpen(state.ecrState)) {
        const CallResult ended = driver_->EndSale(ecr::kCashPayment);
        if (!ended.ok()) {
            logf("[UYARI] EndSale best-effort başarısız: kod=%d detay=%d", ended.code, ended.detail);
        } else {
            logf("[CHECKOUT] EndSale gönderildi, kısa fiş beklemesi (%s)...", durationText(kCashReceiptWait).c_str());
        }
    }

    // The receipt's own data decides afterwards; a cancel or a vanished
    // client only shortens the wait for it to close.
    const Clock::TimePoint deadline = clock_->now() + kCashReceiptWait;
    while (clock_->now() < deadline) {
        if (ctx.fired()) {
            break;
        }
        if (abort.fired()) {
            logLine("[CHECKOUT] erken nakit kapanışında abort — fiş doğrulamasına geçiliyor");
            break;
        }
        const EcrSaleStateAnswer now = driver_->GetEcrAndSaleState();
        if (now.result.ok()) {
            if (now.ecrState == VIMRA_ECR_PRINTING_MERCHANT_SLIP || now.saleState == VIMRA_SALE_DATA_FINALIZED) {
                logLine("[CHECKOUT] nakit sonrası fiş/slip basımı görüldü");
            }
            if (now.ecrState == VIMRA_ECR_MAIN_MENU || now.ecrState == VIMRA_ECR_IDLE) {
                logf("[CHECKOUT] nakit sonrası ecr=%s — fiş kapandı", ecrStateName(now.ecrState).c_str());
                break;
            }
        }
        if (Error error = waitPollInterval(ctx, abort, kCashReceiptPoll)) {
            logf("[CHECKOUT] nakit erken bekleme kesildi (%s) — fiş doğrulamasına geçiliyor", error->c_str());
            break;
        }
    }
}

DeviceManager::ReceiptCheck DeviceManager::checkReceipt(const VimraReceiptInfo& receipt,
                                                        const VimraEcrSaleTotals& beforeTotals,
                                                        uint64_t expectedTotalCents, int32_t paymentType,
                                                        CheckoutResult& paidResult)
{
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
    if (!receiptLooksPaid(t, expectedTotalCents, paymentType)) {
        logLine("[CHECKOUT] receipt_data ödeme doğrulamıyor (iptal/eksik tahsilat)");
        return ReceiptCheck::Unpaid;
    }
    paidResult = buildCheckoutResult(t, receipt, beforeTotals, expectedTotalCents);
    logf("[CHECKOUT] BAŞARILI (fiş doğrulama): fiş=%u z=%u tutar=%.2f kdv=%.2f", paidResult.ReceiptNo, paidResult.ZNo,
         paidResult.TotalAmount, paidResult.TotalVat);
    return ReceiptCheck::Paid;
}

}  // namespace kevo
