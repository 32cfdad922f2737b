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

WatchFacts card()
{
    WatchFacts f;
    f.isCard = true;
    return f;
}
WatchFacts cash()
{
    return {};
}
WatchFacts with(WatchFacts f, bool WatchFacts::*fact)
{
    f.*fact = true;
    return f;
}

struct Row {
    const char* name;
    WatchState state;
    seconds inState;
    int32_t ecr;
    int32_t sale;
    WatchFacts facts;
    WatchState next;
    WatchAction action;
    const char* failure = "";
    PaymentOutcome outcome = PaymentOutcome::Uncertain;
};

TEST(PaymentWatchRules, ScreensAndFactsGiveTheNextStep)
{
    const WatchFacts paidCard = with(card(), &WatchFacts::moneySeen);
    const WatchFacts seenCard = with(card(), &WatchFacts::cardSeen);
    const Row rows[] = {
        {"card terminal at work", S::AwaitingPayment, seconds(0), 12, 1, card(), S::CardAtWork, A::Sleep},
        {"waiting for the card transaction", S::AwaitingPayment, seconds(0), 5, 6, card(), S::CardAtWork, A::Sleep},
        {"card at work past the bound", S::CardAtWork, seconds(180), 12, 1, with(card(), &WatchFacts::limitPassed),
         S::CardAtWork, A::Fail, "kart/banka işlemi zaman aşımına uğradı"},
        {"slip printing", S::CardAtWork, seconds(3), 10, 0, paidCard, S::Printing, A::Sleep},
        {"printing forever once nobody waits", S::Printing, seconds(100), 10, 0,
         with(with(paidCard, &WatchFacts::clientGone), &WatchFacts::limitPassed), S::Printing, A::Fail,
         "ödeme alındı ancak fiş tamamlanamadı (ana menüye dönülmedi)"},
        {"main menu", S::Printing, seconds(1), 7, 0, paidCard, S::Printing, A::ReceiptClosed},
        {"cancelled on the card screen, no money", S::CardAtWork, seconds(1), 13, 0, seenCard, S::CardAtWork, A::Fail,
         "kart ödemesi iptal edildi", PaymentOutcome::NotPaid},
        {"asked again after a card transaction: grace starts", S::CardAtWork, seconds(2), 5, 1, seenCard,
         S::PaymentRefused, A::CheckLimit},
        {"asked again, 7 s into the 8 s grace", S::PaymentRefused, seconds(7), 5, 1, seenCard, S::PaymentRefused,
         A::CheckLimit},
        {"asked again, the 8 s grace over", S::PaymentRefused, seconds(8), 5, 1, seenCard, S::PaymentRefused, A::Fail,
         "ödeme alınamadı (kart reddi veya iptal)", PaymentOutcome::NotPaid},
        {"card never started, the 10 s grace over", S::PaymentRefused, seconds(10), 5, 1, card(), S::PaymentRefused,
         A::Fail, "ödeme alınamadı (kart işlemi başlamadı veya terk edildi)", PaymentOutcome::NotPaid},
        {"cash asked again: no grace, the bound decides", S::AwaitingPayment, seconds(50), 5, 1, cash(),
         S::AwaitingPayment, A::CheckLimit},
        {"asked again after the link broke under the key press", S::AwaitingPayment, seconds(1), 5, 1,
         with(cash(), &WatchFacts::keyPressLost), S::AwaitingPayment, A::PressAgain},
        {"a partial payment booked, the rest asked for", S::CardAtWork, seconds(1), 5, 1,
         with(paidCard, &WatchFacts::partBooked), S::AwaitingPayment, A::SucceedPartial},
        {"NotUsable after money: grace starts", S::Printing, seconds(1), 2, 0, paidCard, S::SaleScreenLost, A::Sleep},
        {"NotUsable after money for 10 s", S::SaleScreenLost, seconds(10), 2, 0, paidCard, S::SaleScreenLost, A::Fail,
         "ödeme sonrası cihaz satış ekranını kaybetti (ecr=NotUsable)"},
        {"another screen after money for 10 s", S::SaleScreenLost, seconds(10), 8, 0, paidCard, S::SaleScreenLost,
         A::Fail, "ödeme sonrası cihaz satış ekranını kaybetti (ecr=Reports)"},
        {"back on the sale screen ends the lost-screen grace", S::SaleScreenLost, seconds(9), 5, 0, paidCard,
         S::AwaitingPayment, A::CheckLimit},
        {"NotUsable with settled cash", S::AwaitingPayment, seconds(0), 2, 0, with(cash(), &WatchFacts::cashSettled),
         S::AwaitingPayment, A::ConfirmPaid},
        {"NotUsable without money past the bound", S::AwaitingPayment, seconds(180), 2, 0,
         with(cash(), &WatchFacts::limitPassed), S::AwaitingPayment, A::Fail,
         "cihaz kullanılamaz durumda; ödeme/fiş tamamlanamadı"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const WatchStep step = nextWatchStep(row.state, row.inState, row.ecr, row.sale, row.facts);
        EXPECT_EQ(step.next, row.next);
        EXPECT_EQ(step.action, row.action);
        if (row.action == A::Fail) {
            EXPECT_EQ(step.failure, row.failure);
            EXPECT_EQ(step.outcome, row.outcome);
        }
    }
}

// One classifier for the watch and for following a payment afterwards; a
// state that fits two kinds is the first of them.
TEST(PaymentWatchRules, ScreensAreToldApartInOneOrder)
{
    const struct {
        int32_t ecr;
        int32_t sale;
        Screen screen;
        bool busy;
    } rows[] = {
        {2, 6, Screen::NotUsable, false},  {13, 0, Screen::CardCancelled, true}, {11, 0, Screen::CardAtWork, true},
        {12, 1, Screen::CardAtWork, true}, {5, 6, Screen::CardAtWork, true},     {10, 0, Screen::Printing, true},
        {5, 15, Screen::Printing, true},   {7, 6, Screen::CardAtWork, true},     {7, 15, Screen::Printing, true},
        {7, 0, Screen::MainMenu, false},   {5, 1, Screen::Other, false},         {8, 0, Screen::Other, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.ecr) + "/" + std::to_string(row.sale));
        EXPECT_EQ(classifyScreen(row.ecr, row.sale), row.screen);
        EXPECT_EQ(deviceBusy(classifyScreen(row.ecr, row.sale)), row.busy);
    }
}

}  // namespace
}  // namespace kevo
