// The payment completion watcher: after the library has accepted a payment it
// polls the ECR once a second until the receipt is finished, the payment has
// failed, or a limit has passed, and decides whether the sale ended paid.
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
constexpr auto kLostSaleGrace = std::chrono::seconds(10);
constexpr auto kCardRefusedGrace = std::chrono::seconds(8);
constexpr auto kCardNotStartedGrace = std::chrono::seconds(10);

constexpr const char* kClientGone = "işlem iptal edildi (istemci bağlantısı koptu)";
constexpr const char* kCancelled = "işlem iptal edildi";

Result<CheckoutResult> failure(const std::string& text) {
    Result<CheckoutResult> result;
    result.error = text;
    return result;
}

Result<CheckoutResult> success(const CheckoutResult& value) {
    Result<CheckoutResult> result;
    result.value = value;
    return result;
}

bool isCardPayment(int32_t paymentType) {
    return paymentType == 0 || paymentType == 2;
}

}  // namespace

// What one run of the watcher has seen so far.
struct DeviceManager::PaymentWatch {
    PaymentWatch(const OneShotSignal& ctx, std::shared_ptr<OneShotSignal> abortSignal,
                 const VimraEcrSaleTotals& before, const VimraReceiptInfo& beforeReceiptInfo,
                 uint64_t expected, int32_t type, Clock::TimePoint limit)
        : client(&ctx), abort(std::move(abortSignal)), beforeTotals(before),
          beforeReceipt(beforeReceiptInfo), expectedTotalCents(expected), paymentType(type),
          deadline(limit), isCard(isCardPayment(type)) {}

    // The request's cancellation token, or neverFires once the client has gone
    // and the sale is still followed to its end (money seen, or a card payment
    // the ECR would not cancel).
    const OneShotSignal* client;
    std::shared_ptr<OneShotSignal> abort;
    VimraEcrSaleTotals beforeTotals;
    VimraReceiptInfo beforeReceipt;
    uint64_t expectedTotalCents;
    int32_t paymentType;
    Clock::TimePoint deadline;
    bool isCard;
    bool paymentOK = false;
    bool sawCardWait = false;
    bool sawPrintPhase = false;
    bool hadReconnect = false;
    bool cancelRequested = false;
    // The ECR showed the payment refused, or took a cancel, with no money seen.
    bool endedUnpaid = false;
    int pollCount = 0;
    VimraEcrSaleTotals finalTotals{};
    VimraReceiptInfo finalReceipt{};
    std::optional<Clock::TimePoint> lostSaleStarted;
    std::optional<Clock::TimePoint> rejectTimerStarted;
    OneShotSignal neverFires;

    bool paymentSeen() const { return paymentOK || sawPrintPhase; }
    // Money was seen, or a card transaction was and has not been refused: a
    // cancel or a vanished client must not end the watch on a guess.
    bool outcomeMayBePaid() const { return paymentSeen() || sawCardWait; }
    // Once a cancel request is being followed up, it no longer cuts sleeps.
    const OneShotSignal& abortWaker() const { return cancelRequested ? neverFires : *abort; }
    bool cashSettledSoFar() const {
        return paymentType == ecr::kCashPayment && cashSettled(finalTotals, expectedTotalCents);
    }
    CheckoutResult result() const {
        return buildCheckoutResult(finalTotals, finalReceipt, beforeTotals, expectedTotalCents);
    }
};

PaymentResult DeviceManager::waitPaymentAndSaleEnd(const OneShotSignal& ctx,
                                                   const VimraEcrSaleTotals& beforeTotals,
                                                   const VimraReceiptInfo& beforeReceipt,
                                                   uint64_t expectedTotalCents,
                                                   int32_t paymentType, bool& moneySeen) {
    std::shared_ptr<OneShotSignal> abort;
    {
        std::lock_guard<std::mutex> guard(abortMu);
        abort = abortCh;
    }
    PaymentWatch watch(ctx, abort, beforeTotals, beforeReceipt, expectedTotalCents, paymentType,
                       clock->now() + kPaymentLimit);
    saleCancelledByRequest = false;
    const Result<CheckoutResult> watched = watchPolls(watch);
    PaymentResult result;
    result.value = watched.value;
    result.error = watched.error;
    result.outcome = watched.ok() ? PaymentOutcome::Paid
                     : !watch.endedUnpaid && watch.outcomeMayBePaid() ? PaymentOutcome::Uncertain
                                                                       : PaymentOutcome::NotPaid;
    moneySeen = watch.paymentSeen();
    return result;
}

// One watcher query with the reconnect-and-retry rule; a failed reconnection
// is only logged and the query's code 2 stands.
template <typename Query>
auto DeviceManager::pollQuery(PaymentWatch& watch, Query query, const char* reconnectFailedLine)
    -> decltype(query()) {
    auto answer = query();
    if (resultOf(answer).code != kCommunicationFailure) {
        return answer;
    }
    if (Error error = reconnectLocked(kReconnectAttempts)) {
        logf(reconnectFailedLine, error->c_str());
        return answer;
    }
    watch.hadReconnect = true;
    return query();
}

Result<CheckoutResult> DeviceManager::watchPolls(PaymentWatch& w) {
    for (;;) {
        if (w.client->fired() && clientGoneEndsWatch(w)) {
            return failure(kClientGone);
        }
        if (!w.cancelRequested && w.abort->fired()) {
            if (!w.outcomeMayBePaid()) {
                logLine("[CHECKOUT] CancelSale ile iptal sinyali alındı");
                return failure(kCancelled);
            }
            // The ECR may refuse the cancel while its card terminal works and
            // then complete the payment: only the device can say how it ended.
            logLine("[CHECKOUT] iptal isteği alındı; kart/ödeme sürüyor olabilir — cihazın kesin "
                    "sonucu bekleniyor");
            w.cancelRequested = true;
        }
        if (w.cancelRequested && saleCancelledByRequest) {
            w.endedUnpaid = !w.paymentSeen();
            logLine("[CHECKOUT] CancelSale ile iptal sinyali alındı — satış cihazda iptal edildi");
            return failure(kCancelled);
        }

        const FullSaleStateAnswer sale =
            pollQuery(w, [&] { return driver->GetFullSaleState(); },
                      "[CHECKOUT] poll sırasında reconnect başarısız: %s");
        ++w.pollCount;
        if (!sale.result.ok()) {
            if (w.pollCount % 3 == 1) {
                const bool recoveryCandidate =
                    saleStateQueryUnavailable(sale.result.code) && w.hadReconnect;
                logf("[CHECKOUT] sale_state hata: kod=%d detay=%d (poll=%d)%s", sale.result.code,
                     sale.result.detail, w.pollCount,
                     recoveryCandidate ? " (aktif satış yok — MainMenu kurtarma adayı)" : "");
            }
        } else {
            const VimraEcrSaleTotals& totals = sale.totals;
            const bool changed = paymentTotalsChanged(w.beforeTotals, totals);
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
            if (totals.CashPaymentAmount > 0 || totals.CreditCardPaymentAmount > 0) {
                w.paymentOK = true;
            }
            if (w.pollCount <= 3 || changed || sale.receipt.ReceiptNo > 0 || w.pollCount % 5 == 0) {
                logf("[CHECKOUT] sale_state ok: total=%llu vat=%llu toPay=%llu cash=%llu card=%llu | "
                     "fiş=%u z=%u | paymentOK=%s (poll=%d)",
                     kurus(totals.TotalAmount), kurus(totals.TotalVat), kurus(totals.AmountToPay),
                     kurus(totals.CashPaymentAmount), kurus(totals.CreditCardPaymentAmount),
                     sale.receipt.ReceiptNo, sale.receipt.ZNo, boolText(w.paymentOK), w.pollCount);
            }
            if (w.paymentType == ecr::kCashPayment && cashSettled(totals, w.expectedTotalCents)) {
                return success(finishCashSaleEarly(*w.client, w.abortWaker(), totals, sale.receipt,
                                                   w.beforeTotals, w.expectedTotalCents));
            }
        }

        const EcrSaleStateAnswer state =
            pollQuery(w, [&] { return driver->GetEcrAndSaleState(); },
                      "[CHECKOUT] ecr poll reconnect başarısız: %s");
        bool sleepNow = false;
        if (!state.result.ok()) {
            logf("[CHECKOUT] ecr_sale_state hata: kod=%d detay=%d (poll=%d)", state.result.code,
                 state.result.detail, w.pollCount);
        } else {
            const StateStep step = onEcrState(w, state.ecrState, state.saleState);
            if (step.finished) {
                return step.outcome;
            }
            sleepNow = step.sleepNow;
        }

        if (!sleepNow && clock->now() > w.deadline) {
            return onPaymentLimit(w);
        }

        if (Error error = waitPollInterval(*w.client, w.abortWaker(), kPollInterval)) {
            if (w.outcomeMayBePaid()) {
                continue;  // the start of the next poll decides
            }
            driver->CancelSale();
            return failure(*error);
        }
    }
}

DeviceManager::StateStep DeviceManager::onEcrState(PaymentWatch& w, int32_t ecrState,
                                                   int32_t saleState) {
    const Clock::TimePoint now = clock->now();
    const auto sleep = [] { return StateStep{false, true, {}}; };
    const auto finish = [](Result<CheckoutResult> outcome) {
        return StateStep{true, false, std::move(outcome)};
    };

    if (w.pollCount <= 5 || w.pollCount % 3 == 0 || saleState == ecr::kSaleWaitingForTransactionCompleted ||
        ecrState == ecr::kMainMenu || ecrState == ecr::kPrintingMerchantSlip ||
        ecrState == ecr::kPaymentApplicationActive) {
        logf("[CHECKOUT] durum: ecr=%s(%d) sale=%s(%d) | paymentOK=%s cardWait=%s print=%s fiş=%u "
             "(poll=%d)",
             ecrStateName(ecrState).c_str(), ecrState, saleStateName(saleState).c_str(), saleState,
             boolText(w.paymentOK), boolText(w.sawCardWait), boolText(w.sawPrintPhase),
             w.finalReceipt.ReceiptNo, w.pollCount);
    }

    if (ecrState == ecr::kNotUsable) {
        if (w.cashSettledSoFar()) {
            return finish(success(w.result()));
        }
        if (w.paymentSeen()) {
            if (!w.lostSaleStarted) {
                w.lostSaleStarted = now;
                logLine("[CHECKOUT] ödeme sonrası NotUsable — kayıp satış kontrolü başladı");
            } else if (now - *w.lostSaleStarted >= kLostSaleGrace) {
                return finish(failure("ödeme sonrası cihaz satış ekranını kaybetti (ecr=NotUsable)"));
            }
        } else if (now > w.deadline) {
            return finish(failure("cihaz kullanılamaz durumda; ödeme/fiş tamamlanamadı"));
        }
        return sleep();
    }

    if (ecrState == ecr::kSaleWithCardPaymentCanceled) {
        w.endedUnpaid = !w.paymentSeen();
        return finish(failure("kart ödemesi iptal edildi"));
    }

    if (ecrState == ecr::kPaymentApplicationActive || ecrState == ecr::kInsertedCardCheck ||
        saleState == ecr::kSaleWaitingForTransactionCompleted) {
        w.rejectTimerStarted.reset();
        w.lostSaleStarted.reset();
        if (now > w.deadline) {
            return finish(failure("kart/banka işlemi zaman aşımına uğradı"));
        }
        w.sawCardWait = true;
        return sleep();
    }

    if (ecrState == ecr::kPrintingMerchantSlip || saleState == ecr::kSaleDataFinalized) {
        w.lostSaleStarted.reset();
        // Printing is bounded by the client, who can give up; once nobody
        // waits any more, the overall limit bounds it instead.
        if (w.client == &w.neverFires && now > w.deadline) {
            return finish(failure("ödeme alındı ancak fiş tamamlanamadı (ana menüye dönülmedi)"));
        }
        logLine("[CHECKOUT] fiş/slip basımı sürüyor...");
        w.sawPrintPhase = true;
        return sleep();
    }

    if (ecrState == ecr::kMainMenu) {
        return finish(onMainMenu(w));
    }

    const bool saleOpen = ecr::isSaleOpen(ecrState);
    if (w.paymentSeen()) {
        if (saleOpen) {
            w.lostSaleStarted.reset();
        } else if (w.cashSettledSoFar()) {
            logf("[CHECKOUT] nakit doğrulandı, ecr=%s — erken başarı", ecrStateName(ecrState).c_str());
            return finish(success(w.result()));
        } else if (!w.lostSaleStarted) {
            w.lostSaleStarted = now;
            logf("[CHECKOUT] ödeme sonrası beklenmeyen ecr=%s — kayıp satış kontrolü başladı",
                 ecrStateName(ecrState).c_str());
        } else if (now - *w.lostSaleStarted >= kLostSaleGrace) {
            return finish(failure(format("ödeme sonrası cihaz satış ekranını kaybetti (ecr=%s)",
                                         ecrStateName(ecrState).c_str())));
        }
    } else if (saleOpen) {
        w.lostSaleStarted.reset();
    }

    const bool askedForPaymentAgain = !w.paymentSeen() && ecrState == ecr::kSale &&
                                      saleState == ecr::kSaleWaitingForInput;
    if (!askedForPaymentAgain) {
        w.rejectTimerStarted.reset();
        return StateStep{};
    }
    const Clock::Duration grace = w.sawCardWait ? Clock::Duration(kCardRefusedGrace)
                                  : w.isCard    ? Clock::Duration(kCardNotStartedGrace)
                                                : Clock::Duration::zero();
    if (grace > Clock::Duration::zero()) {
        const std::string graceText =
            durationText(std::chrono::duration_cast<std::chrono::milliseconds>(grace));
        if (!w.rejectTimerStarted) {
            w.rejectTimerStarted = now;
            logf(w.sawCardWait
                     ? "[CHECKOUT] kart sonrası WaitingForInput — red/iptal kontrolü başladı (%s)"
                     : "[CHECKOUT] kart WaitingForInput — işlem başlamadı/terk kontrolü başladı (%s)",
                 graceText.c_str());
        } else if (now - *w.rejectTimerStarted >= grace) {
            w.endedUnpaid = true;
            return finish(failure(w.sawCardWait
                                      ? "ödeme alınamadı (kart reddi veya iptal)"
                                      : "ödeme alınamadı (kart işlemi başlamadı veya terk edildi)"));
        }
    }
    return StateStep{};
}

// The client has gone. An unpaid sale is cancelled and the watch ends; once
// money was seen, or while a card payment may still complete, the sale is
// followed to a definite outcome instead (the ECR refuses a cancel while its
// terminal works), with nobody left to interrupt the sleeps.
bool DeviceManager::clientGoneEndsWatch(PaymentWatch& w) {
    w.client = &w.neverFires;
    if (w.paymentSeen()) {
        logLine("[CHECKOUT] istemci bağlantısı koptu ama ödeme görüldü — satış sonuna kadar izleniyor");
        return false;
    }
    logLine("[CHECKOUT] istemci iptali — CancelSale deneniyor");
    const CallResult cancelled = driver->CancelSale();
    if (!w.sawCardWait || cancelled.ok()) {
        return true;
    }
    logf("[CHECKOUT] kart işlemi sürerken iptal reddedildi (kod=%d detay=%d) — cihazın kesin sonucu "
         "bekleniyor",
         cancelled.code, cancelled.detail);
    return false;
}

// The ECR is back on its main menu: the receipt is closed, paid or not.
Result<CheckoutResult> DeviceManager::onMainMenu(PaymentWatch& w) {
    logf("[CHECKOUT] MainMenu: paymentOK=%s cardWait=%s print=%s fiş=%u total=%llu reconnect=%s",
         boolText(w.paymentOK), boolText(w.sawCardWait), boolText(w.sawPrintPhase),
         w.finalReceipt.ReceiptNo, kurus(w.finalTotals.TotalAmount), boolText(w.hadReconnect));
    const auto reportSuccess = [&] {
        const CheckoutResult result = w.result();
        logf("[CHECKOUT] BAŞARILI: fiş=%u z=%u tutar=%.2f kdv=%.2f", result.ReceiptNo, result.ZNo,
             result.TotalAmount, result.TotalVat);
        return success(result);
    };
    if (w.paymentSeen()) {
        return reportSuccess();
    }
    if (w.finalReceipt.ReceiptNo > 0) {
        // A receipt number alone is also there while the sale is still open, so
        // it is no proof of payment: ask for the receipt's own totals, and only
        // when the device cannot tell, take the closed receipt as paid.
        const VimraReceiptInfo& receipt =
            receiptIdentified(w.beforeReceipt) ? w.beforeReceipt : w.finalReceipt;
        CheckoutResult verified;
        switch (checkReceipt(receipt, w.beforeTotals, w.expectedTotalCents, w.paymentType,
                             verified)) {
        case ReceiptCheck::Paid: return success(verified);
        case ReceiptCheck::Unpaid: return failure("satış tamamlanamadı (ödeme yok veya iptal)");
        case ReceiptCheck::Unknown: return reportSuccess();
        }
    }
    if (auto recovered = tryRecoverCompletedSale(w.beforeTotals, w.beforeReceipt,
                                                 w.expectedTotalCents, w.paymentType,
                                                 w.hadReconnect)) {
        return success(*recovered);
    }
    return failure("satış tamamlanamadı (ödeme yok veya iptal)");
}

Result<CheckoutResult> DeviceManager::onPaymentLimit(PaymentWatch& w) {
    if (w.cashSettledSoFar()) {
        return success(w.result());
    }
    const EcrSaleStateAnswer state = driver->GetEcrAndSaleState();
    if (state.result.ok() && state.ecrState == ecr::kMainMenu) {
        if (auto recovered = tryRecoverCompletedSale(w.beforeTotals, w.beforeReceipt,
                                                     w.expectedTotalCents, w.paymentType,
                                                     w.hadReconnect)) {
            return success(*recovered);
        }
    }
    return failure(w.paymentSeen() ? "ödeme alındı ancak fiş tamamlanamadı (ana menüye dönülmedi)"
                                   : "ödeme alınamadı (zaman aşımı)");
}

Error DeviceManager::waitPollInterval(const OneShotSignal& ctx, const OneShotSignal& abort,
                                      Clock::Duration d) {
    // The only place that lets other requests at the device during an
    // operation: status queries and cancel requests run while we sleep.
    mu.unlock();
    clock->sleepFor(d, {&ctx, &abort});
    mu.lock();
    if (abort.fired()) {
        return std::string(kCancelled);
    }
    if (ctx.fired()) {
        return std::string(kClientGone);
    }
    return std::nullopt;
}

}  // namespace kevo
