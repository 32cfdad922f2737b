// The payment watcher's rules as one pure function: from where the watch
// stands, what it has seen and what the ECR shows now, to the next step. The
// watcher (payment_watcher.cpp) only asks the ECR, keeps the facts and acts.
// Following a payment after its request reads the ECR's screen by the same
// classifier.
#pragma once

#include "vimra/manager/layer.h"

#include "vimra/driver/device_driver.h"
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
    CashReceiptWait,  // cash covers the sale and the sale is ended: a short grace for its receipt to close
    PastLimit,        // the overall bound has passed: the ECR's screen is asked once more
};

// What the watch has seen of this payment; nothing is ever unlearnt, except
// `interrupted`, which is this poll's alone.
struct WatchFacts {
    bool isCard = false;        // payment type 0 or 2
    bool moneySeen = false;     // the device showed money paid on this sale
    bool cardSeen = false;      // a card transaction was seen at work
    bool printSeen = false;     // receipt or slip printing was seen
    bool cashSettled = false;   // a whole cash payment was booked and nothing is left to pay
    bool partBooked = false;    // a partial payment: money moved and an amount is still to pay
    bool clientGone = false;    // nobody waits for the reply any more
    bool limitPassed = false;   // the overall bound of the payment has passed
    bool keyPressLost = false;  // the link broke since the payment key press and nothing moved since
    bool interrupted = false;   // this poll began with a cancel request the ECR refused or the client's leaving
};

enum class WatchAction {
    Sleep,           // wait for the next poll
    EndCashSale,     // end the sale with the cash key; its receipt's grace runs from then
    AskAgain,        // ask the ECR's screen once more, straight away and without reconnecting, and step again
    ConfirmPaid,     // paid once the ECR shows the receipt closed with the money, else uncertain
    PaidOrFail,      // paid once the ECR shows the receipt closed with the money, else the step's failure
    SucceedPartial,  // the part was booked and the receipt waits for the rest
    ReceiptClosed,   // back on the main menu: paid or not, from the receipt's own data
    PressAgain,      // press the payment key again
    Fail,            // end with failure and outcome
};

struct WatchStep {
    WatchState next = WatchState::AwaitingPayment;
    WatchAction action = WatchAction::Sleep;
    std::string failure;                                 // Fail and PaidOrFail only
    PaymentOutcome outcome = PaymentOutcome::Uncertain;  // Fail and PaidOrFail only
};

constexpr auto kLostSaleGrace = std::chrono::seconds(10);
constexpr auto kCardRefusedGrace = std::chrono::seconds(8);
constexpr auto kCardNotStartedGrace = std::chrono::seconds(10);
constexpr auto kCashReceiptGrace = std::chrono::seconds(5);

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

// The ECR shows its card terminal at work (ECR 11 or 12, or sale state 6).
bool cardAtWork(int32_t ecrState, int32_t saleState);

// The ECR has left an ended cash sale for its main menu or idle screen: the
// receipt is closed.
bool cashReceiptClosed(int32_t ecrState);

// The grace an ECR asking for the payment again gets before the payment is
// taken as refused; zero: no such grace (a cash payment).
Clock::Duration refusalGrace(const WatchFacts& facts);

// The next step of a watch that stands in `state` (entered `inState` ago)
// when the ECR's state query gave `shown` (which may have failed).
WatchStep nextWatchStep(WatchState state, Clock::Duration inState, const EcrSaleStateAnswer& shown,
                        const WatchFacts& facts);

// What following a payment after its request does on the ECR's screen.
enum class FollowStep {
    Wait,           // the ECR still works on a payment or its receipt: its outcome comes later
    CheckOpenSale,  // a sale is open, perhaps the payment's own
    ReadReceipt,    // no sale open: the receipt's own data tells how the payment ended
};
FollowStep nextFollowStep(int32_t ecrState, int32_t saleState);

}  // namespace kevo
