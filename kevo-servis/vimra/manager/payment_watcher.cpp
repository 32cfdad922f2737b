// The payment completion watcher: after the library has accepted a payment it
// polls the ECR once a second (sooner when the ECR reports a new state) until
// the receipt is finished, the payment has failed, or a bound has passed. The
// decisions are nextWatchStep's; this unit asks the ECR, keeps the facts and
// carries the steps out.
#include "vimra/log/service_log.h"
#include "vimra/manager/device_manager.h"
#include "vimra/manager/ecr_states.h"
#include "vimra/manager/reconnect_retry.h"
#include "vimra/manager/sale_result.h"
#include "vimra/manager/watch_log.h"

#include <chrono>

namespace kevo {
namespace {

constexpr auto kPollInterval = std::chrono::seconds(1);
constexpr auto kPaymentLimit = std::chrono::seconds(180);
// A payment key press lost with the link is sent again at most this often.
constexpr int kMaxKeyPressesAgain = 2;

constexpr const char* kClientGone = "işlem iptal edildi (istemci bağlantısı koptu)";
constexpr const char* kCancelled = "işlem iptal edildi";
constexpr const char* kNotCompleted = "satış tamamlanamadı (ödeme yok veya iptal)";
constexpr const char* kReceiptUnconfirmed = "ödeme görüldü ancak fişin ödemeyle kapandığı ECR'de doğrulanamadı";

bool isCardPayment(int32_t paymentType)
{
    return paymentType == 0 || paymentType == 2;
}

}  // namespace

// What one run of the watcher stands at and has seen so far.
struct DeviceManager::PaymentWatch {
    PaymentWatch(const OneShotSignal& ctx, std::shared_ptr<PaymentCancel> cancelHandOver, const PaymentPlan& payment,
                 Clock::TimePoint start)
        : client(&ctx), cancel(std::move(cancelHandOver)), plan(payment), deadline(start + kPaymentLimit),
          stateSince(start)
    {}

    // The request's cancellation token, or neverFires once the client has
    // gone and the sale is followed to its end.
    const OneShotSignal* client;
    std::shared_ptr<PaymentCancel> cancel;
    PaymentPlan plan;
    Clock::TimePoint deadline;
    WatchState state = WatchState::AwaitingPayment;
    Clock::TimePoint stateSince;
    bool paymentOK = false;
    bool sawCardWait = false;
    bool sawPrintPhase = false;
    bool hadReconnect = false;
    // A reconnection since the payment key was last pressed: the press may
    // have been lost with the link.
    bool reconnectSinceKeyPress = false;
    int keyPressesAgain = 0;
    int pollCount = 0;
    // This poll began with a cancel request the ECR refused or with the
    // client's leaving.
    bool interrupted = false;
    // This poll's sale reading, when it succeeded.
    std::optional<VimraEcrSaleTotals> lastTotals;
    VimraEcrSaleTotals finalTotals{};
    VimraReceiptInfo finalReceipt{};
    OneShotSignal neverFires;

    bool paymentSeen() const { return paymentOK || sawPrintPhase; }
    bool isCash() const { return plan.paymentType == ecr::kCashPayment; }
    WatchFacts facts(Clock::TimePoint now) const
    {
        WatchFacts f;
        f.isCard = isCardPayment(plan.paymentType);
        f.moneySeen = paymentOK;
        f.cardSeen = sawCardWait;
        f.printSeen = sawPrintPhase;
        f.cashSettled = isCash() && !plan.partial && cashSettled(plan.beforeTotals, finalTotals);
        f.partBooked =
            plan.partial && lastTotals && partBooked(plan.beforeTotals, *lastTotals, plan.expectedTotalCents);
        f.clientGone = client == &neverFires;
        f.limitPassed = now > deadline;
        f.keyPressLost = reconnectSinceKeyPress && keyPressesAgain < kMaxKeyPressesAgain && lastTotals
                         && !paymentTotalsChanged(plan.beforeTotals, *lastTotals) && !sawCardWait && !paymentSeen();
        f.interrupted = interrupted;
        return f;
    }
    // A receipt that carries money, this payment's or an earlier part's, is
    // never the clean-up's to cancel.
    WatchEnd end(PaymentResult result, bool saleCancelled = false) const
    {
        return {std::move(result), paymentSeen() || moneyOn(plan.beforeTotals) > 0, saleCancelled};
    }
    WatchEnd paid(const CheckoutResult& value) const
    {
        PaymentResult r;
        r.value = value;
        r.outcome = PaymentOutcome::Paid;
        return end(r);
    }
    WatchEnd failed(ErrorKind kind, std::string text, PaymentOutcome outcome, bool saleCancelled = false) const
    {
        PaymentResult r;
        r.error = Failure{kind, std::move(text)};
        r.outcome = outcome;
        return end(r, saleCancelled);
    }
};

// State reports wake the watch from before its first query to its end.
DeviceManager::WatchEnd DeviceManager::waitPaymentAndSaleEndLocked(locking::UniqueLock& lock, const OneShotSignal& ctx,
                                                                   const PaymentPlan& plan)
{
    armStateReportWaker();
    WatchEnd end = watchPaymentLocked(lock, ctx, plan);
    disarmStateReportWaker();
    return end;
}

DeviceManager::WatchEnd DeviceManager::watchPaymentLocked(locking::UniqueLock& lock, const OneShotSignal& ctx,
                                                          const PaymentPlan& plan)
{
    PaymentWatch w(ctx, currentCancel(), plan, clock_->now());
    for (;;) {
        if (auto interrupted = onInterruptionLocked(lock, w)) {
            return *interrupted;
        }

        readSaleLocked(w);
        const EcrSaleStateAnswer shown = pollQueryLocked(
            w, [&] { return driver_->GetEcrAndSaleState(); }, "[CHECKOUT] ecr poll reconnect başarısız: %s");
        // The library hands on the reports sent before this answer first.
        if (cardReportedAtWork()) {
            w.sawCardWait = true;
        }
        WatchStep step = takeStep(w, shown);
        if (step.action == WatchAction::AskAgain) {
            step = takeStep(w, driver_->GetEcrAndSaleState());
        }

        switch (step.action) {
        case WatchAction::EndCashSale:
            endCashSaleLocked();
            w.stateSince = clock_->now();  // the receipt's grace runs from the end of the sale
            break;
        case WatchAction::ConfirmPaid: return confirmPaidLocked(w);
        case WatchAction::PaidOrFail: return paidOrFailLocked(w, step);
        case WatchAction::SucceedPartial: return partialPayment(w);
        case WatchAction::ReceiptClosed: return onMainMenuLocked(w);
        case WatchAction::Fail: return w.failed(ErrorKind::Device, step.failure, step.outcome);
        case WatchAction::PressAgain: pressPaymentAgainLocked(w); break;
        case WatchAction::AskAgain:  // asked once: past the bound every screen ends the watch
        case WatchAction::Sleep: break;
        }
        // A cancel, a vanished client or a state report cuts the sleep short;
        // the next poll's start decides what they mean.
        if (Error cut = waitPollIntervalLocked(lock, *w.client, w.cancel->requested, kPollInterval)) {
            if (w.state == WatchState::CashReceiptWait) {
                logf("[CHECKOUT] nakit erken bekleme kesildi (%s) — fiş doğrulamasına geçiliyor", cut->text.c_str());
            }
        }
    }
}

// The rules' step on what the state query showed, with the watch moved to
// the step's state.
WatchStep DeviceManager::takeStep(PaymentWatch& w, const EcrSaleStateAnswer& shown)
{
    if (!shown.result.ok()) {
        logf("[CHECKOUT] ecr_sale_state hata: kod=%d detay=%d (poll=%d)", shown.result.code, shown.result.detail,
             w.pollCount);
    } else {
        logState(w, shown.ecrState, shown.saleState);
    }
    const Clock::TimePoint now = clock_->now();
    WatchStep step = nextWatchStep(w.state, now - w.stateSince, shown, w.facts(now));
    enterState(w, step.next, shown.ecrState);
    if (w.state == WatchState::CashReceiptWait && shown.result.ok()) {
        logCashReceiptWait(shown.ecrState, shown.saleState);
    }
    return step;
}

// One watcher query with the reconnect-and-retry rule; a failed reconnection
// is only logged and the query's code 2 stands.
template <typename Query>
std::invoke_result_t<Query&> DeviceManager::pollQueryLocked(PaymentWatch& watch, Query query,
                                                            const char* reconnectFailedLine)
{
    auto answer = query();
    if (resultOf(answer).code != kCommunicationFailure) {
        return answer;
    }
    if (Error error = reconnectLocked(kReconnectAttempts)) {
        logf(reconnectFailedLine, error->text.c_str());
        return answer;
    }
    watch.hadReconnect = true;
    watch.reconnectSinceKeyPress = true;
    return query();
}

// The sale-state query of a poll and what it teaches about the money.
void DeviceManager::readSaleLocked(PaymentWatch& w)
{
    const FullSaleStateAnswer sale = pollQueryLocked(
        w, [&] { return driver_->GetFullSaleState(); }, "[CHECKOUT] poll sırasında reconnect başarısız: %s");
    ++w.pollCount;
    w.lastTotals.reset();
    if (!sale.result.ok()) {
        if (w.pollCount % 3 == 1) {
            const bool recoveryCandidate = saleStateQueryUnavailable(sale.result.code) && w.hadReconnect;
            logf("[CHECKOUT] sale_state hata: kod=%d detay=%d (poll=%d)%s", sale.result.code, sale.result.detail,
                 w.pollCount, recoveryCandidate ? " (aktif satış yok — MainMenu kurtarma adayı)" : "");
        }
        return;
    }
    const VimraEcrSaleTotals& totals = sale.totals;
    w.lastTotals = totals;
    const bool changed = paymentTotalsChanged(w.plan.beforeTotals, totals);
    if (changed) {
        w.finalTotals = totals;
        w.paymentOK = true;
    }
    if (sale.receipt.ReceiptNo > 0) {
        w.finalReceipt = sale.receipt;
    }
    if (totals.TotalAmount > 0 || totals.TotalVat > 0 || totals.ItemCount > 0) {
        w.finalTotals = totals;
    }
    // Money of an earlier part of the sale is not this payment's.
    if (moneyOn(totals) > moneyOn(w.plan.beforeTotals)) {
        w.paymentOK = true;
    }
    if (w.pollCount <= 3 || changed || sale.receipt.ReceiptNo > 0 || w.pollCount % 5 == 0) {
        logf("[CHECKOUT] sale_state ok: total=%llu vat=%llu toPay=%llu cash=%llu card=%llu | "
             "fiş=%u z=%u | paymentOK=%s (poll=%d)",
             kurus(totals.TotalAmount), kurus(totals.TotalVat), kurus(totals.AmountToPay),
             kurus(totals.CashPaymentAmount), kurus(totals.CreditCardPaymentAmount), sale.receipt.ReceiptNo,
             sale.receipt.ZNo, boolText(w.paymentOK), w.pollCount);
    }
}

void DeviceManager::logState(const PaymentWatch& w, int32_t ecrState, int32_t saleState) const
{
    if (w.pollCount <= 5 || w.pollCount % 3 == 0 || saleState == VIMRA_SALE_WAITING_FOR_TRANSACTION_COMPLETED
        || ecrState == VIMRA_ECR_MAIN_MENU || ecrState == VIMRA_ECR_PRINTING_MERCHANT_SLIP
        || ecrState == VIMRA_ECR_PAYMENT_APPLICATION_ACTIVE) {
        logf("[CHECKOUT] durum: ecr=%s(%d) sale=%s(%d) | paymentOK=%s cardWait=%s print=%s fiş=%u "
             "(poll=%d)",
             ecrStateName(ecrState).c_str(), ecrState, saleStateName(saleState).c_str(), saleState,
             boolText(w.paymentOK), boolText(w.sawCardWait), boolText(w.sawPrintPhase), w.finalReceipt.ReceiptNo,
             w.pollCount);
    }
}

// Moves the watch to its next state: what a state means is learnt on entry,
// and a grace starts when its state is entered.
void DeviceManager::enterState(PaymentWatch& w, WatchState next, int32_t ecrState)
{
    if (next == WatchState::CardAtWork) {
        w.sawCardWait = true;
    } else if (next == WatchState::Printing) {
        logLine("[CHECKOUT] fiş/slip basımı sürüyor...");
        w.sawPrintPhase = true;
    }
    if (next == w.state) {
        return;
    }
    w.state = next;
    w.stateSince = clock_->now();
    if (next == WatchState::CashReceiptWait) {
        logf("[CHECKOUT] nakit borç kapandı (cash=%llu toPay=%llu) — erken kapanış yolu",
             kurus(w.finalTotals.CashPaymentAmount), kurus(w.finalTotals.AmountToPay));
    } else if (next == WatchState::SaleScreenLost) {
        if (ecrState == VIMRA_ECR_NOT_USABLE) {
            logLine("[CHECKOUT] ödeme sonrası NotUsable — kayıp satış kontrolü başladı");
        } else {
            logf("[CHECKOUT] ödeme sonrası beklenmeyen ecr=%s — kayıp satış kontrolü başladı",
                 ecrStateName(ecrState).c_str());
        }
    } else if (next == WatchState::PaymentRefused) {
        const std::string grace =
            durationText(std::chrono::duration_cast<std::chrono::milliseconds>(refusalGrace(w.facts(w.stateSince))));
        logf(w.sawCardWait ? "[CHECKOUT] kart sonrası WaitingForInput — red/iptal kontrolü başladı (%s)"
                           : "[CHECKOUT] kart WaitingForInput — işlem başlamadı/terk kontrolü başladı (%s)",
             grace.c_str());
    }
}

// What the short wait for a cash receipt sees, for the log.
void DeviceManager::logCashReceiptWait(int32_t ecrState, int32_t saleState) const
{
    if (classifyScreen(ecrState, saleState) == Screen::Printing) {
        logLine("[CHECKOUT] nakit sonrası fiş/slip basımı görüldü");
    }
    if (cashReceiptClosed(ecrState)) {
        logf("[CHECKOUT] nakit sonrası ecr=%s — fiş kapandı", ecrStateName(ecrState).c_str());
    }
}

// A vanished client or a cancel request, looked at when a poll starts.
std::optional<DeviceManager::WatchEnd> DeviceManager::onInterruptionLocked(locking::UniqueLock& lock, PaymentWatch& w)
{
    w.interrupted = false;
    if (w.client != &w.neverFires && w.client->fired()) {
        w.client = &w.neverFires;
        w.interrupted = true;
        if (w.paymentSeen()) {
            logLine("[CHECKOUT] istemci bağlantısı koptu ama ödeme görüldü — satış sonuna kadar "
                    "izleniyor");
        } else {
            logLine("[CHECKOUT] istemci iptali — CancelSale deneniyor");
            const CallResult cancelled = driver_->CancelSale();
            if (cancelled.ok()) {
                return w.failed(ErrorKind::Cancelled, kClientGone, PaymentOutcome::NotPaid, true);
            }
            // The ECR refuses a cancel while its card terminal works, or when
            // the sale has already ended: only the device can say how.
            logf("[CHECKOUT] istemci iptali reddedildi (kod=%d detay=%d) — cihazın kesin sonucu "
                 "bekleniyor",
                 cancelled.code, cancelled.detail);
        }
    }
    if (w.cancel->requested.fired()) {
        logLine("[CHECKOUT] CancelSale ile iptal sinyali alındı");
        awaitCancelVerdictLocked(lock, *w.cancel);
        if (w.cancel->accepted) {
            return w.failed(ErrorKind::Cancelled, kCancelled,
                            w.paymentSeen() ? PaymentOutcome::Uncertain : PaymentOutcome::NotPaid, true);
        }
        logf("[CHECKOUT] iptal isteği satışı kapatmadı (%s) — ödeme izlenmeye devam ediyor",
             w.cancel->refusal ? w.cancel->refusal->text.c_str() : "");
        // A later cancel request gets a hand-over of its own.
        w.cancel = armAbort();
        w.interrupted = true;
    }
    return std::nullopt;
}

// The ECR still asks for the payment, nothing moved, and the link broke
// since the key was pressed: the press was lost with the link.
void DeviceManager::pressPaymentAgainLocked(PaymentWatch& w)
{
    logf("[CHECKOUT] ödeme tuşu bağlantıyla kaybolmuş; cihaz hâlâ ödeme bekliyor — ödeme yeniden "
         "gönderiliyor: tip=%d tutar_kuruş=%llu",
         w.plan.paymentType, kurus(w.plan.expectedTotalCents));
    const CallResult pressed = pollQueryLocked(
        w, [&] { return driver_->AddPaymentCents(w.plan.paymentType, w.plan.expectedTotalCents); },
        "[CHECKOUT] ödeme yeniden gönderilirken reconnect başarısız: %s");
    ++w.keyPressesAgain;
    if (pressed.code == kCommunicationFailure) {
        return;  // the next poll looks again
    }
    w.reconnectSinceKeyPress = false;
    if (!pressed.ok()) {
        logf("[UYARI] Ödeme yeniden gönderilemedi: kod=%d detay=%d", pressed.code, pressed.detail);
    }
}

// The ECR is back on its main menu: the receipt is closed or was dropped.
// Only the receipt's own data tells which, and with what money: a receipt
// number, a print screen or money seen on the way prove nothing on their own.
DeviceManager::WatchEnd DeviceManager::onMainMenuLocked(PaymentWatch& w)
{
    logf("[CHECKOUT] MainMenu: paymentOK=%s cardWait=%s print=%s fiş=%u total=%llu reconnect=%s", boolText(w.paymentOK),
         boolText(w.sawCardWait), boolText(w.sawPrintPhase), w.finalReceipt.ReceiptNo, kurus(w.finalTotals.TotalAmount),
         boolText(w.hadReconnect));
    CheckoutResult verified;
    switch (checkReceiptLocked(w.plan, verified)) {
    case ReceiptCheck::Paid: return w.paid(verified);
    case ReceiptCheck::Unpaid:
    case ReceiptCheck::NoSuchReceipt:
        if (!w.paymentSeen()) {
            return w.failed(ErrorKind::Device, kNotCompleted, PaymentOutcome::NotPaid);
        }
        break;
    case ReceiptCheck::Unknown: break;
    }
    return unconfirmed(w);
}

// Money covers the sale: paid only once the ECR shows the receipt closed
// with it.
DeviceManager::WatchEnd DeviceManager::confirmPaidLocked(PaymentWatch& w)
{
    CheckoutResult verified;
    if (checkReceiptLocked(w.plan, verified) == ReceiptCheck::Paid) {
        return w.paid(verified);
    }
    return unconfirmed(w);
}

// Paid once the ECR shows the receipt closed with the money; otherwise the
// step's own failure.
DeviceManager::WatchEnd DeviceManager::paidOrFailLocked(PaymentWatch& w, const WatchStep& step)
{
    CheckoutResult verified;
    if (checkReceiptLocked(w.plan, verified) == ReceiptCheck::Paid) {
        return w.paid(verified);
    }
    return w.failed(ErrorKind::Device, step.failure, step.outcome);
}

// The ECR does not show how the sale ended: uncertain, and followed after
// the reply until it does.
DeviceManager::WatchEnd DeviceManager::unconfirmed(const PaymentWatch& w) const
{
    logLine("[CHECKOUT] fişin sonu ECR'de doğrulanamadı — sonuç belirsiz, satış izlenmeye devam edecek");
    return w.failed(ErrorKind::Device, w.paymentSeen() ? kReceiptUnconfirmed : kNotCompleted,
                    PaymentOutcome::Uncertain);
}

// The part of the amount to pay that this payment covered is booked and the
// ECR waits for the rest: the receipt stays open.
DeviceManager::WatchEnd DeviceManager::partialPayment(const PaymentWatch& w) const
{
    const VimraEcrSaleTotals& now = *w.lastTotals;
    PaymentResult r;
    r.outcome = PaymentOutcome::Partial;
    r.AmountPaid = static_cast<double>(moneyOn(now) - moneyOn(w.plan.beforeTotals)) / 100;
    r.RemainingAmount = static_cast<double>(now.AmountToPay) / 100;
    logf("[PROCESS] kısmi ödeme alındı: ödenen=%llu kalan=%llu — fiş açık, kalan ödeme bekleniyor",
         kurus(moneyOn(now) - moneyOn(w.plan.beforeTotals)), kurus(now.AmountToPay));
    return w.end(r);
}

// Sleeps between two polls of a payment watch. A state report that came
// while the last poll's queries ran ends the sleep at once: the waker was
// armed before them. The next poll's waker is armed before its queries.
Error DeviceManager::waitPollIntervalLocked(locking::UniqueLock& lock, const OneShotSignal& ctx,
                                            const OneShotSignal& abort, Clock::Duration d)
{
    std::shared_ptr<OneShotSignal> stateReported;
    {
        locking::MutexLock guard(reportMutex_);
        stateReported = stateReportWaker_;
    }
    // The only place that lets other requests at the device during an
    // operation: status queries and cancel requests run while we sleep.
    lock.whileUnlocked([&] { clock_->sleepFor(d, {&ctx, &abort, stateReported.get()}); });
    armStateReportWaker();
    if (abort.fired()) {
        return Failure{ErrorKind::Cancelled, kCancelled};
    }
    if (ctx.fired()) {
        return Failure{ErrorKind::Cancelled, kClientGone};
    }
    return std::nullopt;
}

void DeviceManager::armStateReportWaker()
{
    locking::MutexLock guard(reportMutex_);
    stateReportWaker_ = std::make_shared<OneShotSignal>();
}

void DeviceManager::disarmStateReportWaker()
{
    locking::MutexLock guard(reportMutex_);
    stateReportWaker_.reset();
}

void DeviceManager::onStateReport(int32_t ecrState, int32_t saleState)
{
    locking::MutexLock guard(reportMutex_);
    if (cardAtWork(ecrState, saleState)) {
        cardReportedSincePaymentKey_ = true;
    }
    if (stateReportWaker_) {
        stateReportWaker_->fire();
    }
}

void DeviceManager::forgetReportedCard()
{
    locking::MutexLock guard(reportMutex_);
    cardReportedSincePaymentKey_ = false;
}

bool DeviceManager::cardReportedAtWork()
{
    locking::MutexLock guard(reportMutex_);
    return cardReportedSincePaymentKey_;
}

// Waits, with the device lock released, until the cancel request that fired
// has carried out its cancel on the ECR.
void DeviceManager::awaitCancelVerdictLocked(locking::UniqueLock& lock, PaymentCancel& cancel)
{
    while (!cancel.answered.fired()) {
        lock.whileUnlocked([&] { clock_->sleepFor(kPollInterval, {&cancel.answered}); });
    }
}

}  // namespace kevo
