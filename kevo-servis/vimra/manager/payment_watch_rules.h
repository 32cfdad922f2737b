// The payment watcher's rules as one pure function: from where the watch
// stands, what it has seen and what the ECR shows now, to the next step. The
// watcher (payment_watcher.cpp) only asks the ECR, keeps the facts and acts.
#pragma once

#include "vimra/manager/clock.h"
#include "vimra/manager/sale_records.h"

#include <cstdint>
#include <string>

namespace kevo {

// Where a payment watch stands.
enum class WatchState {
    AwaitingPayment,  // the payment is with the ECR; nothing decisive is on its screen
    CardAtWork,       // the card terminal works (ECR 11 or 12, or sale state 6)
    Printing,         // the receipt or slip prints (ECR 10 or sale state 15)
    PaymentRefused,   // the ECR asks for the payment again and no money moved: a grace runs
    SaleScreenLost,   // money was seen, then a screen that is no sale: a grace runs
};

// What the watch has seen of this payment; nothing is ever unlearnt.
struct WatchFacts {
    bool isCard = false;        // payment type 0 or 2
    bool moneySeen = false;     // the device showed money paid on this sale
    bool cardSeen = false;      // a card transaction was seen at work
    bool printSeen = false;     // receipt or slip printing was seen
    bool cashSettled = false;   // a cash payment that covers the sale
    bool partBooked = false;    // a partial payment: money moved and an amount is still to pay
    bool clientGone = false;    // nobody waits for the reply any more
    bool limitPassed = false;   // the overall bound of the payment has passed
    bool keyPressLost = false;  // the link broke since the payment key press and nothing moved since
};

enum class WatchAction {
    Sleep,           // wait for the next poll
    CheckLimit,      // nothing decided here: the overall bound decides, then sleep
    ConfirmPaid,     // the cash covers the sale: paid once the ECR shows the receipt closed with it
    SucceedPartial,  // the part was booked and the receipt waits for the rest
    ReceiptClosed,   // back on the main menu: paid or not, from the receipt's own data
    PressAgain,      // press the payment key again
    Fail,            // end with failure and outcome
};

struct WatchStep {
    WatchState next = WatchState::AwaitingPayment;
    WatchAction action = WatchAction::CheckLimit;
    std::string failure;                                 // Fail only
    PaymentOutcome outcome = PaymentOutcome::Uncertain;  // Fail only
};

constexpr auto kLostSaleGrace = std::chrono::seconds(10);
constexpr auto kCardRefusedGrace = std::chrono::seconds(8);
constexpr auto kCardNotStartedGrace = std::chrono::seconds(10);

// What the ECR's screen says about a payment, in the order the states are
// told apart: a state that fits two kinds is the first. Shared by the watch
// and by following a payment after its request.
enum class Screen {
    NotUsable,      // ECR 2
    CardCancelled,  // ECR 13: the card payment was cancelled on the device
    CardAtWork,     // ECR 11 or 12, or sale state 6
    Printing,       // ECR 10 or sale state 15
    MainMenu,       // ECR 7
    Other,          // the sale screen, or any other
};
Screen classifyScreen(int32_t ecrState, int32_t saleState);

// The ECR is still working on a payment or its receipt: its outcome comes later.
bool deviceBusy(Screen screen);

// The ECR shows its card terminal at work (ECR 11 or 12, or sale state 6).
bool cardAtWork(int32_t ecrState, int32_t saleState);

// The grace an ECR asking for the payment again gets before the payment is
// taken as refused; zero: no such grace (a cash payment).
Clock::Duration refusalGrace(const WatchFacts& facts);

// The next step of a watch that stands in `state` (entered `inState` ago)
// when the ECR shows ecrState and saleState.
WatchStep nextWatchStep(WatchState state, Clock::Duration inState, int32_t ecrState, int32_t saleState,
                        const WatchFacts& facts);

}  // namespace kevo
