// Paying a sale: the open one (ProcessSale) or a whole basket
// (CompleteCheckout). Both take a snapshot, hand exactly one payment to the
// library, watch it to the end and cancel the sale when it did not complete.
#include "vimra/driver/units.h"
#include "vimra/log/service_log.h"
#include "vimra/manager/device_manager.h"
#include "vimra/manager/ecr_states.h"
#include "vimra/manager/reconnect_retry.h"
#include "vimra/manager/sale_result.h"

namespace kevo {
namespace {

void logSnapshot(const char* flow, const FullSaleStateAnswer& snapshot, bool withItems)
{
    const VimraEcrSaleTotals& t = snapshot.totals;
    const std::string items = withItems ? format(" items=%u", t.ItemCount) : "";
    logf("[%s] Ödeme öncesi totals: total=%llu vat=%llu toPay=%llu cash=%llu card=%llu%s | fiş=%u "
         "z=%u",
         flow, static_cast<unsigned long long>(t.TotalAmount), static_cast<unsigned long long>(t.TotalVat),
         static_cast<unsigned long long>(t.AmountToPay), static_cast<unsigned long long>(t.CashPaymentAmount),
         static_cast<unsigned long long>(t.CreditCardPaymentAmount), items.c_str(), snapshot.receipt.ReceiptNo,
         snapshot.receipt.ZNo);
}

// The line's share of the local total: kuruş × thousandths ÷ 1000, rounded down.
uint64_t lineTotalCents(const SaleItem& item)
{
    return toCents(item.Price) * toThousandths(item.Quantity) / 1000;
}

}  // namespace

// Hands the payment to the library. After a lost link the payment is sent
// again only when the ECR is seen still waiting for it: a payment that reached
// the ECR before the link broke must never be typed twice.
CallResult DeviceManager::addPaymentOnceLocked(const char* flow, int32_t paymentType, uint64_t amountCents,
                                               const VimraEcrSaleTotals& beforeTotals, Error& reconnectError)
{
    forgetReportedCard();
    const CallResult paid = driver_->AddPaymentCents(paymentType, amountCents);
    if (paid.code != kCommunicationFailure) {
        return paid;
    }
    reconnectError = reconnectLocked(kReconnectAttempts);
    if (reconnectError) {
        return paid;
    }
    const EcrSaleStateAnswer state = driver_->GetEcrAndSaleState();
    const FullSaleStateAnswer sale = driver_->GetFullSaleState();
    const bool stillWaiting = state.result.ok() && state.ecrState == VIMRA_ECR_SALE
                              && state.saleState == VIMRA_SALE_WAITING_FOR_INPUT && sale.result.ok()
                              && !paymentTotalsChanged(beforeTotals, sale.totals);
    if (!stillWaiting) {
        logf("[%s] AddPayment sonrası bağlantı koptu; ödeme cihaza ulaşmış olabilir, tekrar "
             "gönderilmedi (ecr=%s)",
             flow, state.result.ok() ? ecrStateName(state.ecrState).c_str() : "?");
        return {};
    }
    return driver_->AddPaymentCents(paymentType, amountCents);
}

// Adds one line to the open sale. After a lost answer the line is sent again
// only when the sale is still open and its line count does not hold the
// line yet: a second copy would be charged. Without a count from before,
// the line is sent again.
CallResult DeviceManager::addLineOnceLocked(const char* flow, const SaleItem& item, std::optional<uint32_t> linesBefore,
                                            Error& reconnectError)
{
    const auto add = [&] { return driver_->AddSaleItem(item.Section, item.Price, item.Quantity, item.Name); };
    const CallResult added = add();
    if (added.code != kCommunicationFailure) {
        return added;
    }
    if ((reconnectError = reconnectLocked(kReconnectAttempts)) || (reconnectError = requireSaleActiveLocked())) {
        return added;
    }
    if (linesBefore) {
        const FullSaleStateAnswer sale = driver_->GetFullSaleState();
        if (sale.result.ok() && sale.totals.ItemCount > *linesBefore) {
            logf("[%s] ürün (%s) bağlantı kopmadan önce eklenmiş; tekrar gönderilmedi", flow, item.Name.c_str());
            return {};
        }
    }
    return add();
}

// A failed payment's receipt is cancelled, unless the ECR is already back on
// its main menu, the sale was cancelled already, or money was seen on it: a
// receipt that carries a payment is the cashier's to settle, never the
// clean-up's to void. A cancel the ECR accepts proves that nothing was booked.
void DeviceManager::cancelAfterFailedPaymentLocked(const char* flow, WatchEnd& end)
{
    if (end.saleCancelled) {
        return;
    }
    if (end.moneySeen) {
        logf("[%s] Başarısız; fişte ödeme görüldü — CancelSale yapılmadı, fişi cihazda kontrol "
             "edin",
             flow);
        return;
    }
    const EcrSaleStateAnswer state = driver_->GetEcrAndSaleState();
    if (state.result.ok() && state.ecrState == VIMRA_ECR_MAIN_MENU) {
        logf("[%s] Başarısız ama cihaz zaten ana menüde; CancelSale atlandı", flow);
        return;
    }
    logf("[%s] Başarısız — CancelSale deneniyor (ecr=%d)", flow, state.result.ok() ? state.ecrState : 0);
    if (driver_->CancelSale().ok()) {
        end.result.outcome = PaymentOutcome::NotPaid;
    }
}

// The receipt's identity is what lets anyone find out later what became of
// the money, so without it, or without its record, no payment key is pressed.
Error DeviceManager::reportPaymentStartLocked(const PaymentStartSink& onStart, const VimraReceiptInfo& receipt,
                                              uint64_t amountCents, int32_t paymentType) const
{
    if (!receiptIdentified(receipt)) {
        logf("[UYARI] Ödeme öncesi fiş kimliği yok (fiş=%u z=%u); ödeme başlatılmadı", receipt.ReceiptNo, receipt.ZNo);
        return Failure{ErrorKind::Device, "ödeme öncesi fiş numarası okunamadı; ödeme başlatılmadı"};
    }
    if (!onStart) {
        return std::nullopt;
    }
    if (Error error = onStart({serialNo_, receipt.ZNo, receipt.ReceiptNo, amountCents, paymentType})) {
        logf("[HATA] Ödeme kaydı yazılamadı, ödeme başlatılmadı: %s", error->text.c_str());
        return Failure{ErrorKind::Journal, "ödeme kaydı yazılamadı; ödeme başlatılmadı"};
    }
    return std::nullopt;
}

// A cancel request that arrived while the payment was being prepared is
// carried out before anything more is sent: the request that fired it is
// waited for, and its answer is returned (no payment key was pressed).
std::shared_ptr<DeviceManager::PaymentCancel>
DeviceManager::cancelRequestedBeforePaymentLocked(locking::UniqueLock& lock)
{
    const std::shared_ptr<PaymentCancel> cancel = currentCancel();
    if (!cancel || !cancel->requested.fired()) {
        return nullptr;
    }
    logLine("[CHECKOUT] ödeme öncesi iptal isteği alındı — ödeme yapılmayacak");
    awaitCancelVerdictLocked(lock, *cancel);
    return cancel;
}

// Nothing was booked; "işlem iptal edildi" only when the ECR took the
// cancel, the cancel's own failure text otherwise.
PaymentResult DeviceManager::cancelledPayment(const PaymentCancel& cancel)
{
    PaymentResult result;
    result.outcome = PaymentOutcome::NotPaid;
    const Failure cancelled{ErrorKind::Cancelled, "işlem iptal edildi"};
    result.error = cancel.accepted ? cancelled : cancel.refusal.value_or(cancelled);
    return result;
}

PaymentResult DeviceManager::watchAndCleanUpLocked(locking::UniqueLock& lock, const char* flow,
                                                   const OneShotSignal& ctx, const PaymentPlan& plan)
{
    WatchEnd end = waitPaymentAndSaleEndLocked(lock, ctx, plan);
    if (end.result.error) {
        cancelAfterFailedPaymentLocked(flow, end);
    }
    return end.result;
}

// The frame of both payment operations: refused while another payment runs;
// the keypad is locked for the payment and released under the same device
// lock, so one payment never unlocks the keypad under another.
template <typename Pay> PaymentResult DeviceManager::runPayment(const char* flowName, Pay pay)
{
    locking::UniqueLock lock(deviceMutex_);
    PaymentResult result;
    if ((result.error = requireNoActivePaymentWaitLocked())) {
        return result;
    }
    if (Error error = setKeypadLockLocked(true, true)) {
        logf("[UYARI] %s öncesi tuş kilidi başarısız: %s", flowName, error->text.c_str());
        result.error = refused("Tuşlar kilitlenemedi: " + error->text);
        return result;
    }
    armAbort();
    result = pay(lock);
    releasePaymentKeypadLocked(flowName);
    clearAbort();
    return result;
}

PaymentResult DeviceManager::ProcessSale(const OneShotSignal& ctx, int32_t paymentType, double amount,
                                         const PaymentStartSink& onStart)
{
    return runPayment("Process", [&](locking::UniqueLock& lock) REQUIRES(deviceMutex_) {
        return processLocked(lock, ctx, paymentType, amount, onStart);
    });
}

PaymentResult DeviceManager::CompleteCheckout(const OneShotSignal& ctx, const std::vector<SaleItem>& items,
                                              int32_t paymentType, const PaymentStartSink& onStart)
{
    return runPayment("Checkout", [&](locking::UniqueLock& lock) REQUIRES(deviceMutex_) {
        return checkoutLocked(lock, ctx, items, paymentType, onStart);
    });
}

PaymentResult DeviceManager::processLocked(locking::UniqueLock& lock, const OneShotSignal& ctx, int32_t paymentType,
                                           double amount, const PaymentStartSink& onStart)
{
    static const char* const flow = "PROCESS";
    PaymentResult result;
    if ((result.error = requireSaleActiveLocked())) {
        return result;
    }
    PaymentPlan plan;
    plan.paymentType = paymentType;
    uint64_t amountCents = toCents(amount);

    Error reconnectError;
    const FullSaleStateAnswer snapshot =
        callWithReconnectLocked([&] { return driver_->GetFullSaleState(); }, reconnectError);
    if (reconnectError) {
        result.error = reconnectError;
        return result;
    }
    if (!snapshot.result.ok()) {
        // Without the snapshot neither the receipt nor the money already on
        // it is known: the payment could not be told from an earlier one.
        logf("[PROCESS] Ödeme öncesi sale_state hata: kod=%d detay=%d", snapshot.result.code, snapshot.result.detail);
        result.error = withPaymentCodes("ödeme öncesi satış tutarı okunamadı", snapshot.result);
        return result;
    }
    plan.beforeTotals = snapshot.totals;
    logSnapshot(flow, snapshot, false);
    const uint64_t toPay = snapshot.totals.AmountToPay;
    if (toPay > 0 && (toPay == amountCents + 1 || toPay + 1 == amountCents)) {
        logf("[PROCESS] tutar sapması: istek=%llu cihaz_toPay=%llu (cihaz esas alınacak)",
             static_cast<unsigned long long>(amountCents), static_cast<unsigned long long>(toPay));
        amountCents = toPay;
    }
    plan.partial = amountCents < toPay;
    if (plan.partial) {
        logf("[PROCESS] kısmi ödeme: tutar_kuruş=%llu < cihaz_toPay=%llu — fiş açık kalacak",
             static_cast<unsigned long long>(amountCents), static_cast<unsigned long long>(toPay));
    }
    plan.beforeReceipt = snapshot.receipt;
    plan.expectedTotalCents = amountCents;

    if (const auto cancel = cancelRequestedBeforePaymentLocked(lock)) {
        return cancelledPayment(*cancel);
    }
    if ((result.error = reportPaymentStartLocked(onStart, snapshot.receipt, amountCents, paymentType))) {
        return result;
    }
    logf("[PROCESS] AddPayment başlıyor: tip=%d tutar_kuruş=%llu", paymentType,
         static_cast<unsigned long long>(amountCents));
    const CallResult paid = addPaymentOnceLocked(flow, paymentType, amountCents, plan.beforeTotals, reconnectError);
    if (reconnectError) {
        result.error = reconnectError;
        result.outcome = PaymentOutcome::Uncertain;
        return result;
    }
    if (!paid.ok()) {
        result.error = withPaymentCodes("ödeme eklenemedi", paid);
        return result;
    }
    logLine("[PROCESS] AddPayment kabul edildi, ödeme tamamlanması bekleniyor...");
    return watchAndCleanUpLocked(lock, flow, ctx, plan);
}

PaymentResult DeviceManager::checkoutLocked(locking::UniqueLock& lock, const OneShotSignal& ctx,
                                            const std::vector<SaleItem>& items, int32_t paymentType,
                                            const PaymentStartSink& onStart)
{
    static const char* const flow = "CHECKOUT";
    PaymentResult result;
    if ((result.error = ensureReadyForSaleLocked())) {
        return result;
    }
    // From here on a new sale is open; every failure before the payment
    // removes it again.
    const auto failAndCancel = [&](Failure error) {
        driver_->CancelSale();
        result.error = std::move(error);
        return result;
    };
    // A cancel request the ECR refused leaves the new sale open: it goes too.
    const auto cancelledCheckout = [&](const PaymentCancel& cancel) {
        if (!cancel.accepted) {
            driver_->CancelSale();
        }
        return cancelledPayment(cancel);
    };

    uint64_t localTotalCents = 0;
    uint32_t linesAdded = 0;
    for (SaleItem item : items) {
        if (const auto cancel = cancelRequestedBeforePaymentLocked(lock)) {
            return cancelledCheckout(*cancel);
        }
        if (item.Section == 0) {
            item.Section = 1;
        }
        if (!(item.Quantity > 0)) {
            item.Quantity = 1;
        }
        Error reconnectError;
        const CallResult added = addLineOnceLocked(flow, item, linesAdded, reconnectError);
        if (reconnectError) {
            return failAndCancel(*reconnectError);
        }
        if (!added.ok()) {
            return failAndCancel({ErrorKind::Device, format("ürün (%s) eklenirken hata! Hata Kodu: %d | Detay: %d",
                                                            item.Name.c_str(), added.code, added.detail)});
        }
        localTotalCents += lineTotalCents(item);
        ++linesAdded;
    }

    Error reconnectError;
    const FullSaleStateAnswer snapshot =
        callWithReconnectLocked([&] { return driver_->GetFullSaleState(); }, reconnectError);
    if (reconnectError) {
        return failAndCancel(*reconnectError);
    }
    if (!snapshot.result.ok()) {
        logf("[CHECKOUT] Ödeme öncesi sale_state hata: kod=%d detay=%d", snapshot.result.code, snapshot.result.detail);
        return failAndCancel(withPaymentCodes("ödeme öncesi satış tutarı okunamadı", snapshot.result));
    }
    logSnapshot(flow, snapshot, true);

    const uint64_t amountCents = snapshot.totals.AmountToPay;
    if (amountCents == 0) {
        return failAndCancel(refused("ödenecek tutar 0; satış boş veya zaten kapalı"));
    }
    if (amountCents != localTotalCents) {
        logf("[CHECKOUT] tutar sapması: lokal=%llu cihaz_toPay=%llu (cihaz esas alınacak)",
             static_cast<unsigned long long>(localTotalCents), static_cast<unsigned long long>(amountCents));
    }
    if (const auto cancel = cancelRequestedBeforePaymentLocked(lock)) {
        return cancelledCheckout(*cancel);
    }

    if (Error error = reportPaymentStartLocked(onStart, snapshot.receipt, amountCents, paymentType)) {
        return failAndCancel(*error);
    }
    logf("[CHECKOUT] AddPayment başlıyor: tip=%d tutar_kuruş=%llu", paymentType,
         static_cast<unsigned long long>(amountCents));
    const CallResult paid = addPaymentOnceLocked(flow, paymentType, amountCents, snapshot.totals, reconnectError);
    if (reconnectError) {
        // The key press may have reached the ECR before the link broke, and
        // there is no link left to look: nothing is cancelled on a guess.
        result.error = reconnectError;
        result.outcome = PaymentOutcome::Uncertain;
        return result;
    }
    if (!paid.ok()) {
        return failAndCancel(withPaymentCodes("ödeme eklenemedi", paid));
    }
    logLine("[CHECKOUT] AddPayment kabul edildi, ödeme tamamlanması bekleniyor...");

    PaymentPlan plan;
    plan.beforeTotals = snapshot.totals;
    plan.beforeReceipt = snapshot.receipt;
    plan.expectedTotalCents = amountCents;
    plan.paymentType = paymentType;
    return watchAndCleanUpLocked(lock, flow, ctx, plan);
}

}  // namespace kevo
