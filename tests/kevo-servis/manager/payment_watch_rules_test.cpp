// The watcher's rules alone: where the watch stands and what it has seen,
// the screen the ECR shows, and the step that follows.
#include "vimra/manager/payment_watch_rules.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kevo {
namespace {

using std::chrono::seconds;
using S = WatchState;
using A = WatchAction;

// A card payment about which nothing has been seen yet; with() adds what a row needs.
WatchFacts card()
{
    WatchFacts f;
    f.isCard = true;
    return f;
}
// Value initialisation leaves the facts at their defaults; isCard stays false, which is all that
// makes this a cash payment.
WatchFacts cash()
{
    return {};
}
// Takes and returns the facts by value, so shared constants such as paidCard stay unchanged and
// calls can be nested. The pointer to member names the flag to raise; there is no way here to
// lower one.
WatchFacts with(WatchFacts f, bool WatchFacts::*fact)
{
    f.*fact = true;
    return f;
}

// An ECR state for a row whose state query did not answer.
constexpr int32_t kNoAnswer = -1;

// One call of nextWatchStep: the five fields after the name go in, the rest is expected back. The
// time in the state is handed over as a plain number, so a row can stand at the very edge of a
// grace period without any clock.
struct Row {
    const char* name;
    WatchState state;
    seconds inState;
    int32_t ecr;  // or kNoAnswer
    // Without meaning when ecr is kNoAnswer, as the test then sends zeros for both; those rows put
    // VIMRA_SALE_IDLE here.
    int32_t sale;
    WatchFacts facts;
    WatchState next;
    WatchAction action;
    const char* failure = "";
    // Uncertain is the default because a failed watch may leave money booked; a row must name
    // NotPaid where the payment is known not to have been taken.
    PaymentOutcome outcome = PaymentOutcome::Uncertain;
};

// Rows with the same state and growing times fix the edges, and a grace period counts as over once
// its length is reached. A refused card that was seen sleeps at 7 s and fails at 8 s; one never
// seen has 10 s; the lost sale screen has 10 s, and the cash receipt wait sleeps at 4 s and
// confirms at 5 s. Changing a grace period means changing the rows at its edge.
TEST(PaymentWatchRules, ScreensAndFactsGiveTheNextStep)
{
    // moneySeen changes what a failure means: the texts then speak of a payment already made, and
    // the outcome is Uncertain rather than NotPaid.
    const WatchFacts paidCard = with(card(), &WatchFacts::moneySeen);
    // A card transaction was seen but no money. This picks the 8 s grace and the text for a
    // refused or cancelled card; card() without it gets 10 s and the text for a card that never
    // started.
    const WatchFacts seenCard = with(card(), &WatchFacts::cardSeen);
    // Settled cash carries both flags. It takes the watch from AwaitingPayment to CashReceiptWait
    // on each screen tried below, even past the bound, where unsettled cash goes to PastLimit and
    // AskAgain instead.
    const WatchFacts settled = with(with(cash(), &WatchFacts::moneySeen), &WatchFacts::cashSettled);
    // The bound has passed with money seen. On another screen or without an answer the first step
    // is AskAgain into PastLimit; from there the main menu leaves the decision to the receipt, and
    // a screen that still shows the sale ends in Fail.
    const WatchFacts paidPastLimit = with(paidCard, &WatchFacts::limitPassed);
    // Some rows fit two rules at once and show which one wins. Card at work past the bound fails
    // without AskAgain, while a silent ECR past the bound is asked again first. partBooked on a
    // sale screen ends in SucceedPartial instead of starting the refusal grace, and keyPressLost
    // on the same screen asks for another press.
    const Row rows[] = {
        {"card terminal at work", S::AwaitingPayment, seconds(0), VIMRA_ECR_PAYMENT_APPLICATION_ACTIVE,
         VIMRA_SALE_WAITING_FOR_INPUT, card(), S::CardAtWork, A::Sleep},
        {"waiting for the card transaction", S::AwaitingPayment, seconds(0), VIMRA_ECR_SALE,
         VIMRA_SALE_WAITING_FOR_TRANSACTION_COMPLETED, card(), S::CardAtWork, A::Sleep},
        {"card at work past the bound", S::CardAtWork, seconds(180), VIMRA_ECR_PAYMENT_APPLICATION_ACTIVE,
         VIMRA_SALE_WAITING_FOR_INPUT, with(card(), &WatchFacts::limitPassed), S::CardAtWork, A::Fail,
         "kart/banka işlemi zaman aşımına uğradı"},
        {"slip printing", S::CardAtWork, seconds(3), VIMRA_ECR_PRINTING_MERCHANT_SLIP, VIMRA_SALE_IDLE, paidCard,
         S::Printing, A::Sleep},
        {"printing forever once nobody waits", S::Printing, seconds(100), VIMRA_ECR_PRINTING_MERCHANT_SLIP,
         VIMRA_SALE_IDLE, with(with(paidCard, &WatchFacts::clientGone), &WatchFacts::limitPassed), S::Printing, A::Fail,
         "ödeme alındı ancak fiş tamamlanamadı (ana menüye dönülmedi)"},
        {"main menu", S::Printing, seconds(1), VIMRA_ECR_MAIN_MENU, VIMRA_SALE_IDLE, paidCard, S::Printing,
         A::ReceiptClosed},
        {"cancelled on the card screen, no money", S::CardAtWork, seconds(1), VIMRA_ECR_SALE_WITH_CARD_PAYMENT_CANCELED,
         VIMRA_SALE_IDLE, seenCard, S::CardAtWork, A::Fail, "kart ödemesi iptal edildi", PaymentOutcome::NotPaid},
        {"asked again after a card transaction: grace starts", S::CardAtWork, seconds(2), VIMRA_ECR_SALE,
         VIMRA_SALE_WAITING_FOR_INPUT, seenCard, S::PaymentRefused, A::Sleep},
        {"asked again, 7 s into the 8 s grace", S::PaymentRefused, seconds(7), VIMRA_ECR_SALE,
         VIMRA_SALE_WAITING_FOR_INPUT, seenCard, S::PaymentRefused, A::Sleep},
        {"asked again, the 8 s grace over", S::PaymentRefused, seconds(8), VIMRA_ECR_SALE, VIMRA_SALE_WAITING_FOR_INPUT,
         seenCard, S::PaymentRefused, A::Fail, "ödeme alınamadı (kart reddi veya iptal)", PaymentOutcome::NotPaid},
        {"card never started, the 10 s grace over", S::PaymentRefused, seconds(10), VIMRA_ECR_SALE,
         VIMRA_SALE_WAITING_FOR_INPUT, card(), S::PaymentRefused, A::Fail,
         "ödeme alınamadı (kart işlemi başlamadı veya terk edildi)", PaymentOutcome::NotPaid},
        {"cash asked again: no grace, the bound decides", S::AwaitingPayment, seconds(50), VIMRA_ECR_SALE,
         VIMRA_SALE_WAITING_FOR_INPUT, cash(), S::AwaitingPayment, A::Sleep},
        {"asked again after the link broke under the key press", S::AwaitingPayment, seconds(1), VIMRA_ECR_SALE,
         VIMRA_SALE_WAITING_FOR_INPUT, with(cash(), &WatchFacts::keyPressLost), S::AwaitingPayment, A::PressAgain},
        {"a partial payment booked, the rest asked for", S::CardAtWork, seconds(1), VIMRA_ECR_SALE,
         VIMRA_SALE_WAITING_FOR_INPUT, with(paidCard, &WatchFacts::partBooked), S::AwaitingPayment, A::SucceedPartial},
        {"NotUsable after money: grace starts", S::Printing, seconds(1), VIMRA_ECR_NOT_USABLE, VIMRA_SALE_IDLE,
         paidCard, S::SaleScreenLost, A::Sleep},
        {"NotUsable after money for 10 s", S::SaleScreenLost, seconds(10), VIMRA_ECR_NOT_USABLE, VIMRA_SALE_IDLE,
         paidCard, S::SaleScreenLost, A::Fail, "ödeme sonrası cihaz satış ekranını kaybetti (ecr=NotUsable)"},
        {"another screen after money for 10 s", S::SaleScreenLost, seconds(10), VIMRA_ECR_REPORTS, VIMRA_SALE_IDLE,
         paidCard, S::SaleScreenLost, A::Fail, "ödeme sonrası cihaz satış ekranını kaybetti (ecr=Reports)"},
        {"back on the sale screen ends the lost-screen grace", S::SaleScreenLost, seconds(9), VIMRA_ECR_SALE,
         VIMRA_SALE_IDLE, paidCard, S::AwaitingPayment, A::Sleep},
        {"NotUsable without money past the bound", S::AwaitingPayment, seconds(180), VIMRA_ECR_NOT_USABLE,
         VIMRA_SALE_IDLE, with(cash(), &WatchFacts::limitPassed), S::AwaitingPayment, A::Fail,
         "cihaz kullanılamaz durumda; ödeme/fiş tamamlanamadı"},
        {"no answer before the bound: the watch stays where it stands", S::PaymentRefused, seconds(3), kNoAnswer,
         VIMRA_SALE_IDLE, seenCard, S::PaymentRefused, A::Sleep},

        // Cash that covers the sale: the receipt is all that is left, whatever else the screen shows.
        {"cash settled on the sale screen: the service ends the sale", S::AwaitingPayment, seconds(0), VIMRA_ECR_SALE,
         VIMRA_SALE_WAITING_FOR_INPUT, settled, S::CashReceiptWait, A::EndCashSale},
        {"cash settled while the receipt prints on the sale screen", S::AwaitingPayment, seconds(0), VIMRA_ECR_SALE,
         VIMRA_SALE_DATA_FINALIZED, settled, S::CashReceiptWait, A::EndCashSale},
        {"cash settled on the main menu: the receipt is read at once", S::AwaitingPayment, seconds(0),
         VIMRA_ECR_MAIN_MENU, VIMRA_SALE_IDLE, settled, S::CashReceiptWait, A::ConfirmPaid},
        {"cash settled on NotUsable: nothing to end, the grace starts", S::AwaitingPayment, seconds(0),
         VIMRA_ECR_NOT_USABLE, VIMRA_SALE_IDLE, settled, S::CashReceiptWait, A::Sleep},
        {"cash settled without an answer: nothing is ended blind", S::AwaitingPayment, seconds(0), kNoAnswer,
         VIMRA_SALE_IDLE, settled, S::CashReceiptWait, A::Sleep},
        {"cash settled past the bound", S::AwaitingPayment, seconds(181), VIMRA_ECR_SALE, VIMRA_SALE_WAITING_FOR_INPUT,
         with(settled, &WatchFacts::limitPassed), S::CashReceiptWait, A::EndCashSale},
        {"cash receipt wait, 4 s on the sale screen", S::CashReceiptWait, seconds(4), VIMRA_ECR_SALE,
         VIMRA_SALE_WAITING_FOR_INPUT, settled, S::CashReceiptWait, A::Sleep},
        {"cash receipt wait, the receipt prints", S::CashReceiptWait, seconds(2), VIMRA_ECR_PRINTING_MERCHANT_SLIP,
         VIMRA_SALE_IDLE, settled, S::CashReceiptWait, A::Sleep},
        {"cash receipt wait, the 5 s grace over", S::CashReceiptWait, seconds(5), VIMRA_ECR_SALE,
         VIMRA_SALE_WAITING_FOR_INPUT, settled, S::CashReceiptWait, A::ConfirmPaid},
        {"cash receipt wait, main menu", S::CashReceiptWait, seconds(1), VIMRA_ECR_MAIN_MENU, VIMRA_SALE_IDLE, settled,
         S::CashReceiptWait, A::ConfirmPaid},
        {"cash receipt wait, idle", S::CashReceiptWait, seconds(1), VIMRA_ECR_IDLE, VIMRA_SALE_IDLE, settled,
         S::CashReceiptWait, A::ConfirmPaid},
        {"cash receipt wait cut short by a cancel request or the client", S::CashReceiptWait, seconds(1),
         VIMRA_ECR_SALE, VIMRA_SALE_WAITING_FOR_INPUT, with(settled, &WatchFacts::interrupted), S::CashReceiptWait,
         A::ConfirmPaid},
        {"cash receipt wait, NotUsable and lost money never end it early", S::CashReceiptWait, seconds(4),
         VIMRA_ECR_NOT_USABLE, VIMRA_SALE_IDLE, with(settled, &WatchFacts::limitPassed), S::CashReceiptWait, A::Sleep},

        // The overall bound: the screen is asked once more, and that answer ends the watch.
        {"cash asked again past the bound", S::AwaitingPayment, seconds(181), VIMRA_ECR_SALE,
         VIMRA_SALE_WAITING_FOR_INPUT, with(cash(), &WatchFacts::limitPassed), S::PastLimit, A::AskAgain},
        {"money on another screen past the bound", S::SaleScreenLost, seconds(3), VIMRA_ECR_REPORTS, VIMRA_SALE_IDLE,
         paidPastLimit, S::PastLimit, A::AskAgain},
        {"no answer past the bound", S::CardAtWork, seconds(181), kNoAnswer, VIMRA_SALE_IDLE, paidPastLimit,
         S::PastLimit, A::AskAgain},
        {"past the bound, main menu, no money seen: the receipt decides", S::PastLimit, seconds(0), VIMRA_ECR_MAIN_MENU,
         VIMRA_SALE_IDLE, with(cash(), &WatchFacts::limitPassed), S::PastLimit, A::PaidOrFail,
         "ödeme alınamadı (zaman aşımı)"},
        {"past the bound, main menu after money: the receipt decides", S::PastLimit, seconds(0), VIMRA_ECR_MAIN_MENU,
         VIMRA_SALE_WAITING_FOR_TRANSACTION_COMPLETED, paidPastLimit, S::PastLimit, A::PaidOrFail,
         "ödeme alındı ancak fiş tamamlanamadı (ana menüye dönülmedi)"},
        {"past the bound, still the sale screen after money", S::PastLimit, seconds(0), VIMRA_ECR_SALE,
         VIMRA_SALE_WAITING_FOR_INPUT, paidPastLimit, S::PastLimit, A::Fail,
         "ödeme alındı ancak fiş tamamlanamadı (ana menüye dönülmedi)"},
        {"past the bound, no answer again", S::PastLimit, seconds(0), kNoAnswer, VIMRA_SALE_IDLE,
         with(card(), &WatchFacts::limitPassed), S::PastLimit, A::Fail, "ödeme alınamadı (zaman aşımı)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A failed query carries its error in the third member. The states are zeros then, so a
        // rule that read them without looking at the error first would judge a screen the ECR
        // never showed.
        const EcrSaleStateAnswer shown =
            row.ecr == kNoAnswer ? EcrSaleStateAnswer{0, 0, {2, 520}} : EcrSaleStateAnswer{row.ecr, row.sale, {}};
        const WatchStep step = nextWatchStep(row.state, row.inState, shown, row.facts);
        EXPECT_EQ(step.next, row.next);
        EXPECT_EQ(step.action, row.action);
        // PaidOrFail is checked together with Fail because it needs the same text and outcome: the
        // receipt is read first, and they apply when it does not show the payment.
        if (row.action == A::Fail || row.action == A::PaidOrFail) {
            EXPECT_EQ(step.failure, row.failure);
            EXPECT_EQ(step.outcome, row.outcome);
        }
    }
}

// One classifier for the watch and for following a payment afterwards; a
// state that fits two kinds is the first of them.
TEST(PaymentWatchRules, ScreensAreToldApartInOneOrder)
{
    using F = FollowStep;
    // The pairs show which question comes first. ecr 7 is MainMenu with sale 0, but CardAtWork
    // with 6 and Printing with 15, so the sale state is judged before the main menu; 2 with 6 is
    // NotUsable, so that screen is judged before the sale state.
    const struct {
        int32_t ecr;
        int32_t sale;
        Screen screen;
        // Not decided by the screen alone: 5/1 and 8/0 are both Other, yet the first leads to
        // CheckOpenSale and the second to ReadReceipt. The CardAtWork, Printing and CardCancelled
        // rows all mean Wait.
        FollowStep follow;
    } rows[] = {
        {2, 6, Screen::NotUsable, F::ReadReceipt}, {13, 0, Screen::CardCancelled, F::Wait},
        {11, 0, Screen::CardAtWork, F::Wait},      {12, 1, Screen::CardAtWork, F::Wait},
        {5, 6, Screen::CardAtWork, F::Wait},       {10, 0, Screen::Printing, F::Wait},
        {5, 15, Screen::Printing, F::Wait},        {7, 6, Screen::CardAtWork, F::Wait},
        {7, 15, Screen::Printing, F::Wait},        {7, 0, Screen::MainMenu, F::ReadReceipt},
        {5, 1, Screen::Other, F::CheckOpenSale},   {6, 1, Screen::Other, F::CheckOpenSale},
        {8, 0, Screen::Other, F::ReadReceipt},     {1, 0, Screen::Other, F::ReadReceipt},
    };
    for (const auto& row : rows) {
        // The traced pair, such as 7/15, is what identifies a failing row, as these rows have no
        // names.
        SCOPED_TRACE(std::to_string(row.ecr) + "/" + std::to_string(row.sale));
        EXPECT_EQ(classifyScreen(row.ecr, row.sale), row.screen);
        EXPECT_EQ(nextFollowStep(row.ecr, row.sale), row.follow);
    }
}

}  // namespace
}  // namespace kevo
