#include "vimra/manager/payment_watch_rules.h"

#include "vimra/manager/device_manager.h"
#include "vimra/manager/ecr_states.h"

namespace kevo {
namespace {

constexpr const char* kPaidReceiptUnfinished = "ödeme alındı ancak fiş tamamlanamadı (ana menüye dönülmedi)";

WatchStep go(WatchState next, WatchAction action)
{
    return {next, action, {}, PaymentOutcome::Uncertain};
}

WatchStep fail(WatchState state, std::string text, PaymentOutcome outcome)
{
    return {state, WatchAction::Fail, std::move(text), outcome};
}

// A poll that decided nothing waits for the next one; past the overall
// bound the ECR's screen is asked once more instead, and that decides.
WatchStep sleepOrPastLimit(WatchState next, const WatchFacts& facts)
{
    if (facts.limitPassed) {
        return go(WatchState::PastLimit, WatchAction::AskAgain);
    }
    return go(next, WatchAction::Sleep);
}

// Money was seen, then a screen that is no sale: after a grace the sale
// screen counts as lost, with the money's fate unknown. Meanwhile the
// overall bound ends the wait only where `bounded`.
WatchStep onScreenLost(WatchState state, Clock::Duration inState, const std::string& screen, bool bounded,
                       const WatchFacts& facts)
{
    if (state == WatchState::SaleScreenLost && inState >= kLostSaleGrace) {
        return fail(state, "ödeme sonrası cihaz satış ekranını kaybetti (ecr=" + screen + ")",
                    PaymentOutcome::Uncertain);
    }
    return bounded ? sleepOrPastLimit(WatchState::SaleScreenLost, facts)
                   : go(WatchState::SaleScreenLost, WatchAction::Sleep);
}

// Cash covers the sale, so its receipt is all that is left: read at once
// when the ECR has already closed it; an open sale is ended with the cash
// key, which books nothing more as nothing is left to pay; any other screen
// (or none) only gets the short grace.
WatchStep onCashSettled(const EcrSaleStateAnswer& shown)
{
    const WatchState next = WatchState::CashReceiptWait;
    if (!shown.result.ok()) {
        return go(next, WatchAction::Sleep);
    }
    if (cashReceiptClosed(shown.ecrState)) {
        return go(next, WatchAction::ConfirmPaid);
    }
    if (ecr::isSaleOpen(shown.ecrState)) {
        return go(next, WatchAction::EndCashSale);
    }
    return go(next, WatchAction::Sleep);
}

// The receipt of a cash sale is read once the ECR leaves it, once the short
// grace has passed, or as soon as a cancel request or the client's leaving
// cuts the wait short: the money is booked whatever happens meanwhile.
WatchStep onCashReceiptWait(Clock::Duration inState, const EcrSaleStateAnswer& shown, const WatchFacts& facts)
{
    const bool closed = shown.result.ok() && cashReceiptClosed(shown.ecrState);
    if (closed || facts.interrupted || inState >= kCashReceiptGrace) {
        return go(WatchState::CashReceiptWait, WatchAction::ConfirmPaid);
    }
    return go(WatchState::CashReceiptWait, WatchAction::Sleep);
}

// Past the overall bound the payment ends: paid only when the ECR, on its
// main menu, shows the receipt closed with the money; otherwise with its
// fate unknown, whatever the screen.
WatchStep onPastLimit(const EcrSaleStateAnswer& shown, const WatchFacts& facts)
{
    const bool paymentSeen = facts.moneySeen || facts.printSeen;
    const bool onMainMenu = shown.result.ok() && shown.ecrState == VIMRA_ECR_MAIN_MENU;
    return {WatchState::PastLimit, onMainMenu ? WatchAction::PaidOrFail : WatchAction::Fail,
            paymentSeen ? kPaidReceiptUnfinished : "ödeme alınamadı (zaman aşımı)", PaymentOutcome::Uncertain};
}

}  // namespace

bool cardAtWork(int32_t ecrState, int32_t saleState)
{
    return ecrState == VIMRA_ECR_PAYMENT_APPLICATION_ACTIVE || ecrState == VIMRA_ECR_INSERTED_CARD_CHECK
           || saleState == VIMRA_SALE_WAITING_FOR_TRANSACTION_COMPLETED;
}

bool cashReceiptClosed(int32_t ecrState)
{
    return ecrState == VIMRA_ECR_MAIN_MENU || ecrState == VIMRA_ECR_IDLE;
}

Screen classifyScreen(int32_t ecrState, int32_t saleState)
{
    if (ecrState == VIMRA_ECR_NOT_USABLE) {
        return Screen::NotUsable;
    }
    if (ecrState == VIMRA_ECR_SALE_WITH_CARD_PAYMENT_CANCELED) {
        return Screen::CardCancelled;
    }
    if (cardAtWork(ecrState, saleState)) {
        return Screen::CardAtWork;
    }
    if (ecrState == VIMRA_ECR_PRINTING_MERCHANT_SLIP || saleState == VIMRA_SALE_DATA_FINALIZED) {
        return Screen::Printing;
    }
    if (ecrState == VIMRA_ECR_MAIN_MENU) {
        return Screen::MainMenu;
    }
    return Screen::Other;
}

Clock::Duration refusalGrace(const WatchFacts& facts)
{
    if (facts.cardSeen) {
        return kCardRefusedGrace;
    }
    return facts.isCard ? Clock::Duration(kCardNotStartedGrace) : Clock::Duration::zero();
}

WatchStep nextWatchStep(WatchState state, Clock::Duration inState, const EcrSaleStateAnswer& shown,
                        const WatchFacts& facts)
{
    if (state == WatchState::CashReceiptWait) {
        return onCashReceiptWait(inState, shown, facts);
    }
    if (state == WatchState::PastLimit) {
        return onPastLimit(shown, facts);
    }
    if (facts.cashSettled) {
        return onCashSettled(shown);
    }
    if (!shown.result.ok()) {
        return sleepOrPastLimit(state, facts);
    }

    const int32_t ecrState = shown.ecrState;
    const int32_t saleState = shown.saleState;
    const bool paymentSeen = facts.moneySeen || facts.printSeen;
    const PaymentOutcome refused = paymentSeen ? PaymentOutcome::Uncertain : PaymentOutcome::NotPaid;

    const Screen screen = classifyScreen(ecrState, saleState);
    if (screen == Screen::NotUsable) {
        if (paymentSeen) {
            return onScreenLost(state, inState, "NotUsable", false, facts);
        }
        if (facts.limitPassed) {
            return fail(state, "cihaz kullanılamaz durumda; ödeme/fiş tamamlanamadı", PaymentOutcome::Uncertain);
        }
        return go(state, WatchAction::Sleep);
    }
    if (screen == Screen::CardCancelled) {
        return fail(state, "kart ödemesi iptal edildi", refused);
    }
    if (screen == Screen::CardAtWork) {
        if (facts.limitPassed) {
            return fail(WatchState::CardAtWork, "kart/banka işlemi zaman aşımına uğradı", PaymentOutcome::Uncertain);
        }
        return go(WatchState::CardAtWork, WatchAction::Sleep);
    }
    if (screen == Screen::Printing) {
        // Printing is bounded by the client, who can give up; once nobody
        // waits any more, the overall bound ends it instead.
        if (facts.clientGone && facts.limitPassed) {
            return fail(WatchState::Printing, kPaidReceiptUnfinished, PaymentOutcome::Uncertain);
        }
        return go(WatchState::Printing, WatchAction::Sleep);
    }
    if (screen == Screen::MainMenu) {
        return go(state, WatchAction::ReceiptClosed);
    }

    const bool saleOpen = ecr::isSaleOpen(ecrState);
    const bool askedForPayment = ecrState == VIMRA_ECR_SALE && saleState == VIMRA_SALE_WAITING_FOR_INPUT;
    if (facts.partBooked && askedForPayment) {
        return go(WatchState::AwaitingPayment, WatchAction::SucceedPartial);
    }
    if (paymentSeen && !saleOpen) {
        return onScreenLost(state, inState, ecrStateName(ecrState), true, facts);
    }
    if (paymentSeen || !askedForPayment) {
        return sleepOrPastLimit(WatchState::AwaitingPayment, facts);
    }
    // The ECR asks for the payment and no money moved.
    if (facts.keyPressLost) {
        return go(WatchState::AwaitingPayment, WatchAction::PressAgain);
    }
    const Clock::Duration grace = refusalGrace(facts);
    if (grace == Clock::Duration::zero()) {
        return sleepOrPastLimit(WatchState::AwaitingPayment, facts);
    }
    if (state != WatchState::PaymentRefused) {
        return sleepOrPastLimit(WatchState::PaymentRefused, facts);
    }
    if (inState >= grace) {
        return fail(state,
                    facts.cardSeen ? "ödeme alınamadı (kart reddi veya iptal)"
                                   : "ödeme alınamadı (kart işlemi başlamadı veya terk edildi)",
                    PaymentOutcome::NotPaid);
    }
    return sleepOrPastLimit(state, facts);
}

FollowStep nextFollowStep(int32_t ecrState, int32_t saleState)
{
    switch (classifyScreen(ecrState, saleState)) {
    case Screen::CardCancelled:
    case Screen::CardAtWork:
    case Screen::Printing: return FollowStep::Wait;
    case Screen::NotUsable:
    case Screen::MainMenu:
    case Screen::Other: break;
    }
    return ecr::isSaleOpen(ecrState) ? FollowStep::CheckOpenSale : FollowStep::ReadReceipt;
}

}  // namespace kevo
