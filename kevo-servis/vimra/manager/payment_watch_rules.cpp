#include "vimra/manager/payment_watch_rules.h"

#include "vimra/manager/device_manager.h"
#include "vimra/manager/ecr_states.h"

namespace kevo {
namespace {

WatchStep go(WatchState next, WatchAction action)
{
    return {next, action, {}, PaymentOutcome::Uncertain};
}

WatchStep fail(WatchState state, std::string text, PaymentOutcome outcome)
{
    return {state, WatchAction::Fail, std::move(text), outcome};
}

// Money was seen, then a screen that is no sale: after a grace the sale
// screen counts as lost, with the money's fate unknown.
WatchStep onScreenLost(WatchState state, Clock::Duration inState, const std::string& screen, WatchAction meanwhile)
{
    if (state != WatchState::SaleScreenLost) {
        return go(WatchState::SaleScreenLost, meanwhile);
    }
    if (inState >= kLostSaleGrace) {
        return fail(state, "ödeme sonrası cihaz satış ekranını kaybetti (ecr=" + screen + ")",
                    PaymentOutcome::Uncertain);
    }
    return go(state, meanwhile);
}

}  // namespace

bool cardAtWork(int32_t ecrState, int32_t saleState)
{
    return ecrState == VIMRA_ECR_PAYMENT_APPLICATION_ACTIVE || ecrState == VIMRA_ECR_INSERTED_CARD_CHECK
           || saleState == VIMRA_SALE_WAITING_FOR_TRANSACTION_COMPLETED;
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

bool deviceBusy(Screen screen)
{
    return screen == Screen::CardCancelled || screen == Screen::CardAtWork || screen == Screen::Printing;
}

Clock::Duration refusalGrace(const WatchFacts& facts)
{
    if (facts.cardSeen) {
        return kCardRefusedGrace;
    }
    return facts.isCard ? Clock::Duration(kCardNotStartedGrace) : Clock::Duration::zero();
}

WatchStep nextWatchStep(WatchState state, Clock::Duration inState, int32_t ecrState, int32_t saleState,
                        const WatchFacts& facts)
{
    const bool paymentSeen = facts.moneySeen || facts.printSeen;
    const PaymentOutcome refused = paymentSeen ? PaymentOutcome::Uncertain : PaymentOutcome::NotPaid;

    const Screen screen = classifyScreen(ecrState, saleState);
    if (screen == Screen::NotUsable) {
        if (facts.cashSettled) {
            return go(state, WatchAction::ConfirmPaid);
        }
        if (paymentSeen) {
            return onScreenLost(state, inState, "NotUsable", WatchAction::Sleep);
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
            return fail(WatchState::Printing, "ödeme alındı ancak fiş tamamlanamadı (ana menüye dönülmedi)",
                        PaymentOutcome::Uncertain);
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
        if (facts.cashSettled) {
            return go(state, WatchAction::ConfirmPaid);
        }
        return onScreenLost(state, inState, ecrStateName(ecrState), WatchAction::CheckLimit);
    }
    if (paymentSeen || !askedForPayment) {
        return go(WatchState::AwaitingPayment, WatchAction::CheckLimit);
    }
    // The ECR asks for the payment and no money moved.
    if (facts.keyPressLost) {
        return go(WatchState::AwaitingPayment, WatchAction::PressAgain);
    }
    const Clock::Duration grace = refusalGrace(facts);
    if (grace == Clock::Duration::zero()) {
        return go(WatchState::AwaitingPayment, WatchAction::CheckLimit);
    }
    if (state != WatchState::PaymentRefused) {
        return go(WatchState::PaymentRefused, WatchAction::CheckLimit);
    }
    if (inState >= grace) {
        return fail(state,
                    facts.cardSeen ? "ödeme alınamadı (kart reddi veya iptal)"
                                   : "ödeme alınamadı (kart işlemi başlamadı veya terk edildi)",
                    PaymentOutcome::NotPaid);
    }
    return go(state, WatchAction::CheckLimit);
}

}  // namespace kevo
