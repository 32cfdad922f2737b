// The payment watcher through ProcessSale: one table of ECR behaviours, each
// a script of what the ECR answers poll by poll.
#include "manager_fixture.h"
#include "service_texts.h"

#include <chrono>
#include <functional>

namespace kevo::testing {
namespace {

constexpr uint64_t kAmount = 1000;  // 10.00

// The sale the table pays: one line with its VAT, nothing paid yet.
Totals sale(uint64_t total = kAmount)
{
    return Totals(total).vat(152).lines(1);
}

// 42 is the number that rows expect through paid(42). Snapshot, polls and scriptReceipt share this
// identity, so the closed receipt read at the end can be matched to the sale that was paid.
const VimraReceiptInfo kReceipt{42, 3, 9, 2512151230};
const FullSaleStateAnswer kUnpaid = saleTotals(sale(), kReceipt);
// Failure code 6 stands for a sale query the ECR does not answer with a sale; the mainMenu poll
// uses it, as no sale is open there. It is not the lost link, which is 2 with 520.
const FullSaleStateAnswer kNoOpenSale = saleStateFailure(6);

// One poll: the sale-state answer and the state answer, repeated.
struct Poll {
    FullSaleStateAnswer sale;
    EcrSaleStateAnswer state;
    // Repeats stand for seconds when nothing cuts the sleeps short: one poll, one second on the
    // clock.
    int repeat = 1;
};

// One row of the table: the ECR's answers poll by poll and how the payment
// ends. Built with the setters below so that each row names only what it
// checks.
struct WatchCase {
    const char* name;
    int32_t paymentType;
    std::vector<Poll> polls;
    Error error;  // nothing: success
    PaymentOutcome outcome = PaymentOutcome::Paid;
    uint32_t receiptNo = 0;  // on success
    int cancels = 0;         // CancelSale calls of watcher, clean-up and hook
    // -1 skips the check, since 0 is a real expectation: the rows in which no sleep may wait end
    // after 0 seconds.
    int sleptSeconds = -1;   // time on the clock when it ended, if it matters
    // Runs inside ProcessSale at each interruptible sleep; sleep counts from 1, so 1 is the first
    // pause of the payment. It may cancel, fire client or script new driver answers.
    std::function<void(DeviceManager&, ScriptedDriver&, OneShotSignal& client, int sleep)> duringSleep = nullptr;
    // The receipt the ECR shows closed under the snapshot's number; none: the
    // ECR closed no such receipt.
    std::optional<ReceiptDataAnswer> receiptData = std::nullopt;
    // The answer before the key press. It gives the amount and the receipt number to look for
    // afterwards; if it fails or lacks the number, no key is pressed.
    FullSaleStateAnswer snapshot = saleTotals(sale(), kReceipt);
    int endSales = 0;
    // 0 for a payment stopped at the snapshot, 2 where the link took the first press with it.
    int presses = 1;                                       // payment key presses
    std::vector<EcrSaleStateAnswer> keyPressReports = {};  // sent while the key is pressed
    // The ECR reports its main menu while it answers each state query, so
    // every sleep after a poll must be cut short.
    bool reportsWhileAsked = false;

    // Paid: unless a row says otherwise, the ECR shows the receipt closed
    // with this payment's money.
    WatchCase& paid(uint32_t receipt)
    {
        receiptNo = receipt;
        // A receipt set earlier in the chain is kept, and receipt() called later overwrites this
        // default, so the two setters work in either order. The cash + cash row needs its own: its
        // receipt totals 2500, not 1000.
        if (!receiptData) {
            // Type 1 is cash; the other types used in the table, 0 and 2, are card payments.
            receiptData = closedReceipt(paymentType == 1 ? sale().cash(kAmount) : sale().card(kAmount));
        }
        return *this;
    }
    WatchCase& fails(Failure failure, PaymentOutcome how)
    {
        // An error also turns off the ReceiptNo check. receiptData stays empty unless receipt() is
        // called, which means an ECR that closed no such receipt.
        error = std::move(failure);
        outcome = how;
        return *this;
    }
    WatchCase& cancelCalls(int n)
    {
        // Above 0 this also makes the test script CancelSale with success, which a hook can later
        // turn into a refusal.
        cancels = n;
        return *this;
    }
    WatchCase& endsAfter(int seconds)
    {
        sleptSeconds = seconds;
        return *this;
    }
    WatchCase& during(decltype(duringSleep) hook)
    {
        duringSleep = std::move(hook);
        return *this;
    }
    WatchCase& receipt(ReceiptDataAnswer answer)
    {
        receiptData = answer;
        return *this;
    }
    WatchCase& before(FullSaleStateAnswer answer)
    {
        snapshot = answer;
        return *this;
    }
    WatchCase& endSaleCalls(int n)
    {
        endSales = n;
        return *this;
    }
    WatchCase& keyPresses(int n)
    {
        presses = n;
        return *this;
    }
    WatchCase& reportsAtKeyPress(std::vector<EcrSaleStateAnswer> reports)
    {
        keyPressReports = std::move(reports);
        return *this;
    }
    WatchCase& reportingWhileAsked()
    {
        reportsWhileAsked = true;
        return *this;
    }
};

// Starts as a success with the member defaults. The setters return a reference to this temporary,
// so the finished row must be copied within the same expression, as the table does.
WatchCase watch(const char* name, int32_t paymentType, std::vector<Poll> polls)
{
    return WatchCase{name, paymentType, std::move(polls), std::nullopt};
}

// Found by GoogleTest through the namespace of WatchCase; it prints the row's name instead of the
// raw bytes of the struct.
void PrintTo(const WatchCase& c, std::ostream* os)
{
    *os << c.name;
}

class PaymentWatcherTest : public ManagerFixture, public ::testing::WithParamInterface<WatchCase> {};

// Scripts the ECR from the row, runs one ProcessSale and compares how it ended. What happens
// during the payment enters through two callbacks: onCall while a driver call is made, and
// onInterruptibleSleep between polls.
TEST_P(PaymentWatcherTest, EndsAsTheEcrShows)
{
    const WatchCase& c = GetParam();
    connectDevice();

    // Both lists open with what comes before the key press, then take one entry per poll. The row
    // of a card refused after a seen transaction has 1 + 20 polls, so 22 entries in each list.
    std::vector<FullSaleStateAnswer> sales{c.snapshot};
    // The open sale ProcessSale needs.
    std::vector<EcrSaleStateAnswer> states{saleScreen()};
    for (const Poll& poll : c.polls) {
        for (int i = 0; i < poll.repeat; ++i) {
            sales.push_back(poll.sale);
            states.push_back(poll.state);
        }
    }
    driver_->scriptSaleStates(sales);
    driver_->scriptStates(states);
    driver_->script("AddPaymentCents", {});
    // CancelSale and EndSale are scripted where the row expects them. The exact counts at the end
    // also catch a call in a row that expects none.
    if (c.cancels > 0) {
        driver_->script("CancelSale", {});
    }
    if (c.endSales > 0) {
        driver_->script("EndSale", {});
    }
    if (c.receiptData) {
        driver_->scriptReceipt(kReceipt, *c.receiptData);
    }
    driver_->onCall([&](const std::string& operation) {
        if (operation == "AddPaymentCents") {
            // These screens come and go before the first poll. In the row that uses them they
            // count as a card transaction seen, so the grace is 8 s and not 10 s.
            for (const EcrSaleStateAnswer& report : c.keyPressReports) {
                driver_->reportState(report);
            }
        }
        // A report that arrives during the query must not be lost before the sleep that follows
        // it. If it were, that sleep would run its full time and totalSlept would no longer be 0.
        if (operation == "GetEcrAndSaleState" && c.reportsWhileAsked) {
            driver_->reportState(ecrState(VIMRA_ECR_MAIN_MENU));
        }
    });

    OneShotSignal client;
    bool checkedRunning = false;
    clock_->onInterruptibleSleep = [&](int sleep) {
        // Checked once, at the first sleep and before the row's own hook, since that hook may end
        // the payment. A row that never sleeps skips it.
        if (!checkedRunning) {
            checkedRunning = true;
            EXPECT_TRUE(manager_.IsSalePaymentPending());
            OneShotSignal other;
            // The second payment comes from inside the first, so it must be refused at once:
            // waiting for the first to finish would never return, and a further key press would
            // break the payments() check.
            EXPECT_EQ(manager_.ProcessSale(other, 1, 10).error, (Failure{ErrorKind::Refused, kPaymentRunning}));
        }
        if (c.duringSleep) {
            c.duringSleep(manager_, *driver_, client, sleep);
        }
    };

    const PaymentResult result = manager_.ProcessSale(client, c.paymentType, 10.00);

    EXPECT_EQ(result.error, c.error) << log();
    EXPECT_EQ(paymentOutcomeName(result.outcome), std::string(paymentOutcomeName(c.outcome)));
    if (!c.error) {
        EXPECT_EQ(result.value.ReceiptNo, c.receiptNo);
    }
    EXPECT_EQ(driver_->count("CancelSale"), c.cancels) << log();
    EXPECT_EQ(driver_->count("EndSale"), c.endSales);
    if (c.sleptSeconds >= 0) {
        EXPECT_EQ(clock_->totalSlept(), std::chrono::seconds(c.sleptSeconds));
    }
    // Parentheses matter: this is presses copies of kAmount, two presses giving {1000, 1000} and
    // none an empty list. Braces would give a list of the two numbers instead.
    EXPECT_EQ(driver_->payments(), std::vector<uint64_t>(c.presses, kAmount));
    EXPECT_FALSE(manager_.IsSalePaymentPending()) << "the cancel signal is cleared on every exit";
}

// The sale still reads as unpaid while the terminal works, so the screen alone has to tell the
// watcher that a card payment is going on.
const Poll cardRunning{kUnpaid, ecrState(VIMRA_ECR_PAYMENT_APPLICATION_ACTIVE, VIMRA_SALE_WAITING_FOR_INPUT)};
const Poll printing{kUnpaid, ecrState(VIMRA_ECR_PRINTING_MERCHANT_SLIP, VIMRA_SALE_WAITING_FOR_INPUT)};
const Poll askedAgain{kUnpaid, saleScreen()};
// Once the receipt is closed there is no open sale, so the sale query fails here and the payment
// has to be proved by the receipt itself.
const Poll mainMenu{kNoOpenSale, ecrState(VIMRA_ECR_MAIN_MENU, VIMRA_SALE_IDLE)};
const FullSaleStateAnswer cardPaid = saleTotals(sale().card(kAmount), kReceipt);
const FullSaleStateAnswer cashPaid = saleTotals(sale().cash(kAmount), kReceipt);

// Makes a hook that cancels at one given sleep. atSleep is copied into the inner lambda, which
// outlives this call. An empty Error means that the cancel was accepted.
const auto cancelAt = [](int atSleep) {
    return [atSleep](DeviceManager& manager, ScriptedDriver&, OneShotSignal&, int sleep) {
        if (sleep == atSleep) {
            EXPECT_FALSE(manager.CancelSale());
        }
    };
};
// The refusal is scripted just before the cancel and reaches its caller as a Device error; the
// payment is not ended by it and the watch goes on.
const auto refusedCancelAt = [](int atSleep) {
    return [atSleep](DeviceManager& manager, ScriptedDriver& driver, OneShotSignal&, int sleep) {
        if (sleep == atSleep) {
            driver.script("CancelSale", {{6, 0}});
            EXPECT_EQ(manager.CancelSale(),
                      (Failure{ErrorKind::Device, "satış iptal edilemedi, Hata Kodu: 6 | Detay Kodu: 0"}));
        }
    };
};
// Unlike cancelAt, nothing is cancelled here: firing client leaves it to the watcher to send the
// cancel. Without cancelAnswers the ECR takes it; {{6, 0}} makes it refuse.
const auto clientGoneAt = [](int atSleep, std::vector<CallResult> cancelAnswers = {}) {
    return [atSleep, cancelAnswers](DeviceManager&, ScriptedDriver& driver, OneShotSignal& client, int sleep) {
        if (sleep == atSleep) {
            driver.script("CancelSale", cancelAnswers);
            client.fire();
        }
    };
};
// The sale query fails with the lost link while the state still shows the sale screen: the key
// press had no effect, so the watcher may press again.
const Poll linkLost{saleStateFailure(2, 520), saleScreen()};
constexpr PaymentOutcome kNotPaid = PaymentOutcome::NotPaid;
constexpr const char* kUnconfirmed = "ödeme görüldü ancak fişin ödemeyle kapandığı ECR'de doğrulanamadı";
// A first part of 15.00 paid in cash, 10.00 left to pay.
const VimraEcrSaleTotals firstPartPaid = sale(2500).cash(1500);
constexpr PaymentOutcome kUncertain = PaymentOutcome::Uncertain;

// Grouped by how sure the end is. The seconds follow from the grace periods: a card seen at work
// at 0 s and refused from 1 s on ends at 1 + 8 = 9; known from reports, the grace starts at 0 and
// ends at 8; never started, it ends at 10. For the overall limit, 182 polls on the sale screen
// cover 0 to 181 s, and the main menu after them answers the extra question, asked without another
// sleep.
const WatchCase kCases[] = {
    // Paid.
    watch("cash settled at the first poll, ECR already on the main menu", 1,
          {{saleTotals(sale().cash(kAmount), kReceipt), ecrState(VIMRA_ECR_MAIN_MENU)}})
        .paid(42),
    watch("cash settled while the ECR still shows the sale: the service ends it", 1,
          {{saleTotals(sale().cash(kAmount), {}), saleScreen()},
           {saleTotals(sale().cash(kAmount), kReceipt), saleScreen()},
           {saleTotals(sale().cash(kAmount), kReceipt), ecrState(VIMRA_ECR_MAIN_MENU)}})
        .paid(42)
        .endSaleCalls(1),
    watch("cash settled, then a cancel request during the short receipt wait, refused: still paid", 1,
          {{saleTotals(sale().cash(kAmount), kReceipt), saleScreen()}})
        .paid(42)
        .cancelCalls(1)
        .during(refusedCancelAt(1))
        .endSaleCalls(1),
    watch("card: payment application, slip printing, main menu", 0, {cardRunning, printing, mainMenu}).paid(42),
    watch("card slip and receipt printed while the ECR answered no sale state: the sale's receipt", 0,
          {{kNoOpenSale, ecrState(VIMRA_ECR_PAYMENT_APPLICATION_ACTIVE)},
           {kNoOpenSale, ecrState(VIMRA_ECR_SALE, VIMRA_SALE_DATA_FINALIZED)},
           mainMenu})
        .paid(42),
    watch(
        "cash receipt printing, reported as it ends: no sleep waits for its poll", 1,
        {{cashPaid, ecrState(VIMRA_ECR_SALE, VIMRA_SALE_DATA_FINALIZED), 3}, {cashPaid, ecrState(VIMRA_ECR_MAIN_MENU)}})
        .paid(42)
        .endSaleCalls(1)
        .reportingWhileAsked()
        .endsAfter(0),
    watch("card at work, slip printing, reported as they end: no sleep waits for its poll", 0,
          {cardRunning, printing, mainMenu})
        .paid(42)
        .reportingWhileAsked()
        .endsAfter(0),
    watch("main menu without any sign of payment, the receipt shows the card payment", 0, {mainMenu})
        .paid(42)
        .receipt({sale().card(kAmount), {}}),
    watch("link lost during the card phase: reconnect and go on", 0,
          {cardRunning,
           {saleStateFailure(2, 520), ecrState(VIMRA_ECR_PAYMENT_APPLICATION_ACTIVE, VIMRA_SALE_WAITING_FOR_INPUT)},
           printing,
           mainMenu})
        .paid(42),
    watch("cash key press lost with the link: the ECR still asks, the payment is sent again", 1,
          {linkLost,
           {kUnpaid, ecrState(VIMRA_ECR_MAIN_MENU)},
           {saleTotals(sale().cash(kAmount), kReceipt), ecrState(VIMRA_ECR_MAIN_MENU)}})
        .paid(42)
        .keyPresses(2)
        .endsAfter(1),
    watch("card key press lost with the link: sent again, then approved", 0,
          {linkLost,
           {kUnpaid, ecrState(VIMRA_ECR_PAYMENT_APPLICATION_ACTIVE, VIMRA_SALE_WAITING_FOR_TRANSACTION_COMPLETED)},
           {cardPaid, ecrState(VIMRA_ECR_PRINTING_MERCHANT_SLIP)},
           mainMenu})
        .paid(42)
        .keyPresses(2),
    watch("cash + cash: the first part's cash never settles the second, whose key press was lost with the link", 1,
          {{saleStateFailure(2, 520), saleScreen()},
           {saleTotals(firstPartPaid, kReceipt), ecrState(VIMRA_ECR_MAIN_MENU)},
           {saleTotals(sale(2500).cash(2500), kReceipt), ecrState(VIMRA_ECR_MAIN_MENU)}})
        .before(saleTotals(firstPartPaid, kReceipt))
        .receipt(closedReceipt(sale(2500).cash(2500)))
        .paid(42)
        .keyPresses(2),
    watch("cancel refused while the card terminal works, then the card is approved", 0,
          {cardRunning, cardRunning, cardRunning, printing, mainMenu})
        .paid(42)
        .cancelCalls(1)
        .during(refusedCancelAt(2)),
    watch("client gone while the card terminal works and refuses the cancel, then approved", 0,
          {cardRunning, cardRunning, cardRunning, printing, mainMenu})
        .paid(42)
        .cancelCalls(1)
        .during(clientGoneAt(2, {{6, 0}})),
    watch("the ECR asked once more past the overall limit: on its main menu with the receipt closed", 1,
          {{kUnpaid, saleScreen(), 182}, {kUnpaid, ecrState(VIMRA_ECR_MAIN_MENU)}})
        .paid(42)
        .endsAfter(181),
    watch("client gone after the card was paid: followed to its end, not cancelled", 0,
          {{cardPaid, ecrState(VIMRA_ECR_PRINTING_MERCHANT_SLIP)},
           {cardPaid, ecrState(VIMRA_ECR_PRINTING_MERCHANT_SLIP)},
           mainMenu})
        .paid(42)
        .during(clientGoneAt(1)),

    // Not paid: the ECR showed it, or took a cancel.
    watch("card refused after a seen card transaction: 8 s on WaitingForInput", 2,
          {cardRunning, {askedAgain.sale, askedAgain.state, 20}})
        .fails({ErrorKind::Device, "ödeme alınamadı (kart reddi veya iptal)"}, kNotPaid)
        .cancelCalls(1)
        .endsAfter(9),
    watch("card read and declined between two polls, known from the state reports: 8 s", 2,
          {{askedAgain.sale, askedAgain.state, 20}})
        .fails({ErrorKind::Device, "ödeme alınamadı (kart reddi veya iptal)"}, kNotPaid)
        .cancelCalls(1)
        .endsAfter(8)
        .reportsAtKeyPress(
            {ecrState(VIMRA_ECR_INSERTED_CARD_CHECK), ecrState(VIMRA_ECR_PAYMENT_APPLICATION_ACTIVE), saleScreen()}),
    watch("card never started: 10 s on WaitingForInput", 0, {{askedAgain.sale, askedAgain.state, 20}})
        .fails({ErrorKind::Device, "ödeme alınamadı (kart işlemi başlamadı veya terk edildi)"}, kNotPaid)
        .cancelCalls(1)
        .endsAfter(10),
    watch("card cancelled on the ECR", 0, {cardRunning, {kUnpaid, ecrState(VIMRA_ECR_SALE_WITH_CARD_PAYMENT_CANCELED)}})
        .fails({ErrorKind::Device, "kart ödemesi iptal edildi"}, kNotPaid)
        .cancelCalls(1),
    watch("main menu without any sign of payment, the receipt shows none", 0, {mainMenu})
        .fails({ErrorKind::Device, "satış tamamlanamadı (ödeme yok veya iptal)"}, kNotPaid)
        .receipt({sale(), {}}),
    watch("main menu without any sign of payment, the ECR closed no such receipt", 0,
          {{kUnpaid, ecrState(VIMRA_ECR_SALE, VIMRA_SALE_IDLE)}, mainMenu})
        .fails({ErrorKind::Device, "satış tamamlanamadı (ödeme yok veya iptal)"}, kNotPaid),
    watch("snapshot failed: no payment key is pressed", 0, {cardRunning})
        .fails({ErrorKind::Device, "ödeme öncesi satış tutarı okunamadı, Hata Kodu: 5 | Detay: 0"}, kNotPaid)
        .before(saleStateFailure(5))
        .keyPresses(0),
    watch("snapshot without the receipt's number: no payment key is pressed", 1, {cardRunning})
        .fails({ErrorKind::Device, "ödeme öncesi fiş numarası okunamadı; ödeme başlatılmadı"}, kNotPaid)
        .before(saleTotals(sale(), {}))
        .keyPresses(0),
    watch("main menu after a receipt number only, the receipt shows no payment", 0,
          {{kUnpaid, ecrState(VIMRA_ECR_SALE, VIMRA_SALE_IDLE)}, mainMenu})
        .fails({ErrorKind::Device, "satış tamamlanamadı (ödeme yok veya iptal)"}, kNotPaid)
        .receipt({sale(), {}}),
    watch("cancel request while the card payment waits for the card, the ECR takes the cancel", 0,
          {{askedAgain.sale, askedAgain.state, 10}})
        .fails({ErrorKind::Cancelled, "işlem iptal edildi"}, kNotPaid)
        .cancelCalls(1)
        .during(cancelAt(2)),
    watch("cancel request in the first sleep, before anything was seen", 0, {{askedAgain.sale, askedAgain.state, 10}})
        .fails({ErrorKind::Cancelled, "işlem iptal edildi"}, kNotPaid)
        .cancelCalls(1)
        .during(cancelAt(1))
        .endsAfter(0),
    watch("cancel refused while the card terminal works, then the card is declined", 0,
          {cardRunning, cardRunning, {askedAgain.sale, askedAgain.state, 20}})
        .fails({ErrorKind::Device, "ödeme alınamadı (kart reddi veya iptal)"}, kNotPaid)
        .cancelCalls(2)
        .during(refusedCancelAt(2)),
    watch("client gone while the card payment waits for the card, the ECR takes the cancel", 0,
          {{askedAgain.sale, askedAgain.state, 10}})
        .fails({ErrorKind::Cancelled, "işlem iptal edildi (istemci bağlantısı koptu)"}, kNotPaid)
        .cancelCalls(1)
        .during(clientGoneAt(2)),
    watch("no cash moved before the overall limit, the clean-up's cancel taken", 1, {{kUnpaid, saleScreen(), 200}})
        .fails({ErrorKind::Device, "ödeme alınamadı (zaman aşımı)"}, kNotPaid)
        .cancelCalls(1)
        .endsAfter(181),

    // Uncertain: money may have been booked and the end is not confirmed.
    watch("card past the overall limit while the ECR refuses the cancel", 0,
          {{cardRunning.sale, cardRunning.state, 200}})
        .fails({ErrorKind::Device, "kart/banka işlemi zaman aşımına uğradı"}, kUncertain)
        .cancelCalls(1)
        .endsAfter(181)
        .during([](DeviceManager&, ScriptedDriver& driver, OneShotSignal&, int sleep) {
            // Scripted at the first sleep, after the test has set CancelSale to succeed. The
            // clean-up's cancel at 181 s is then refused, and with the card possibly still being
            // charged the outcome is Uncertain, not NotPaid.
            if (sleep == 1) {
                driver.script("CancelSale", {{6, 0}});
            }
        }),
    watch("NotUsable for 10 s after the payment: the receipt is not cancelled", 0,
          {{cardPaid, ecrState(VIMRA_ECR_NOT_USABLE), 15}})
        .fails({ErrorKind::Device, "ödeme sonrası cihaz satış ekranını kaybetti (ecr=NotUsable)"}, kUncertain)
        .endsAfter(10),
    watch("another screen for 10 s after the payment: the receipt is not cancelled", 0,
          {{cardPaid, ecrState(VIMRA_ECR_REPORTS), 15}})
        .fails({ErrorKind::Device, "ödeme sonrası cihaz satış ekranını kaybetti (ecr=Reports)"}, kUncertain)
        .endsAfter(10),
    watch("client gone after the payment while the slip prints forever: the limit ends it", 0,
          {{cardPaid, ecrState(VIMRA_ECR_PRINTING_MERCHANT_SLIP), 300}})
        .fails({ErrorKind::Device, "ödeme alındı ancak fiş tamamlanamadı (ana menüye dönülmedi)"}, kUncertain)
        .endsAfter(181)
        .during(clientGoneAt(1)),
    watch("main menu after a receipt number only, the ECR refuses the receipt's data", 0,
          {{kUnpaid, ecrState(VIMRA_ECR_SALE, VIMRA_SALE_IDLE)}, mainMenu})
        .fails({ErrorKind::Device, "satış tamamlanamadı (ödeme yok veya iptal)"}, kUncertain)
        .receipt({{}, {7, 0}}),
    watch("cash sale whose link broke, main menu, the receipt's data refused", 1,
          {{saleStateFailure(2, 520), ecrState(VIMRA_ECR_NOT_USABLE)}, {kNoOpenSale, ecrState(VIMRA_ECR_MAIN_MENU)}})
        .fails({ErrorKind::Device, "satış tamamlanamadı (ödeme yok veya iptal)"}, kUncertain)
        .receipt({{}, {7, 0}}),
    watch("cash settled, the ECR keeps the receipt open past the short wait: not paid until it shows it closed", 1,
          {{cashPaid, saleScreen(), 10}})
        .fails({ErrorKind::Device, kUnconfirmed}, kUncertain)
        .endSaleCalls(1),
    watch("cash settled while the ECR is not usable and never shows the receipt closed", 1,
          {{cashPaid, ecrState(VIMRA_ECR_NOT_USABLE), 10}})
        .fails({ErrorKind::Device, kUnconfirmed}, kUncertain),
    watch("card slip printed and main menu, but the ECR shows no receipt closed with it", 0,
          {cardRunning, {cardPaid, ecrState(VIMRA_ECR_PRINTING_MERCHANT_SLIP)}, mainMenu})
        .fails({ErrorKind::Device, kUnconfirmed}, kUncertain),
    watch("a cancel in the first sleep that the ECR no longer needs: main menu, data refused", 0,
          {{askedAgain.sale, askedAgain.state, 1}, mainMenu})
        .fails({ErrorKind::Device, "satış tamamlanamadı (ödeme yok veya iptal)"}, kUncertain)
        .receipt({{}, {7, 0}})
        .during([](DeviceManager& manager, ScriptedDriver& driver, OneShotSignal&, int sleep) {
            if (sleep == 1) {
                // The ECR went to its main menu meanwhile: nothing to cancel.
                driver.scriptStates({ecrState(VIMRA_ECR_MAIN_MENU)});
                // The cancel is refused because there is nothing left to cancel, so the payment is
                // not reported as cancelled. The watcher goes on to the receipt, whose data the
                // ECR refuses, and that leaves the end Uncertain.
                EXPECT_EQ(manager.CancelSale(),
                          (Failure{ErrorKind::Refused, "iptal edilecek açık satış yok (ecr=MainMenu)"}));
            }
        }),
};

INSTANTIATE_TEST_SUITE_P(Table, PaymentWatcherTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WatchCase>& info) {
                             // GoogleTest names take letters, digits and underscores, so the
                             // sentences in name cannot be used. The index follows the table
                             // order: a row put in the middle renames the ones after it.
                             return "case" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace kevo::testing
