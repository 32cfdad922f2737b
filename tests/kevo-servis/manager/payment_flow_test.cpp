// What ProcessSale and CompleteCheckout do around the watcher: amounts,
// lines, snapshot failures and cancelling a sale that cannot be paid.
#include "manager_fixture.h"

#include <algorithm>

namespace kevo::testing {
namespace {

// A sale of one line, nothing paid yet.
Totals oneLineSale(uint64_t amount)
{
    return Totals(amount).lines(1);
}

const VimraReceiptInfo kReceipt{7, 2, 0, 0};

class PaymentFlowTest : public ManagerFixture {
protected:
    // A cash payment as the register books it: the cash handed in, the rest
    // still to pay; the ECR closes the receipt only when nothing is left.
    void scriptCashSale(uint64_t deviceToPay, uint64_t cash)
    {
        // AmountToPay is what the cash leaves over, and it picks the rest of the script. 1001 paid
        // with 1001 leaves 0, so the main menu and a closed receipt follow; 1005 paid with 1000
        // leaves 5, so the sale screen stays and no receipt is scripted.
        const VimraEcrSaleTotals after = oneLineSale(deviceToPay).cash(cash);
        // The first answer of each list describes the moment before the key press, an unpaid sale
        // on an open sale screen; the second is what the watcher finds afterwards. In the other
        // order the snapshot would already show the cash.
        driver_->scriptSaleStates({saleTotals(oneLineSale(deviceToPay), kReceipt), saleTotals(after, kReceipt)});
        driver_->scriptStates({saleScreen(), after.AmountToPay == 0 ? ecrState(VIMRA_ECR_MAIN_MENU) : saleScreen()});
        driver_->script("AddPaymentCents", {});
        if (after.AmountToPay == 0) {
            driver_->scriptReceipt(kReceipt, closedReceipt(after));
        }
    }

    // The register opens the sale and takes its lines and the payment key.
    void scriptCheckoutTaken()
    {
        for (const char* operation : {"StartSale", "AddSaleItem", "AddPaymentCents"}) {
            driver_->script(operation, {});
        }
    }

    // The client that waits for the result. No test in this file fires it, so no payment here is
    // interrupted by a lost client.
    OneShotSignal client_;
};

// Each row asks for 10.00, which is 1000 cents. When the device says 1001 or 999, one off, the
// device amount is paid and the sale ends Paid. At 1005 the requested 1000 is paid and 5 stays
// open, which is Partial.
TEST_F(PaymentFlowTest, ProcessPaysTheDeviceAmountOnlyWhenItIsOneKurusOff)
{
    struct Case {
        uint64_t deviceToPay;
        uint64_t paid;
        bool deviationLogged;
        PaymentOutcome outcome;
    };
    for (const Case& c : std::vector<Case>{{1001, 1001, true, PaymentOutcome::Paid},
                                           {999, 999, true, PaymentOutcome::Paid},
                                           {1005, 1000, false, PaymentOutcome::Partial}}) {
        SCOPED_TRACE(c.deviceToPay);
        driver_ = std::make_shared<ScriptedDriver>();
        driver_->scriptSession();
        DeviceManager fresh(driver_, clock_);
        // The first two rows log the deviation and the third must not, so lines from earlier rows
        // have to go or logged() would still find them.
        logLines_.clear();
        scriptCashSale(c.deviceToPay, c.paid);
        const auto result = fresh.ProcessSale(client_, 1, 10.00);
        ASSERT_EQ(result.error, std::nullopt);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(driver_->payments(), std::vector<uint64_t>{c.paid});
        EXPECT_EQ(logged("[PROCESS] tutar sapması: istek=1000 cihaz_toPay="), c.deviationLogged);
    }
}

// A payment below the amount to pay books that amount and leaves the
// receipt open for the rest: never ended, never cancelled.
TEST_F(PaymentFlowTest, AnAmountBelowTheAmountToPayIsBookedAndTheReceiptStaysOpen)
{
    // polls must hold at least one entry, because the fill count below is size() - 1 on an
    // unsigned type. booked is the sale as the last poll shows it.
    struct Case {
        const char* name;
        int32_t paymentType;
        std::vector<EcrSaleStateAnswer> polls;  // after the open sale ProcessSale needs
        VimraEcrSaleTotals booked;
    };
    const VimraEcrSaleTotals cashPart = oneLineSale(1000).cash(400);
    const VimraEcrSaleTotals cardPart = oneLineSale(1000).card(400);
    const Case cases[] = {
        {"cash", 1, {saleScreen()}, cashPart},
        {"card, through the card terminal",
         2,
         {ecrState(VIMRA_ECR_PAYMENT_APPLICATION_ACTIVE, VIMRA_SALE_WAITING_FOR_TRANSACTION_COMPLETED),
          ecrState(VIMRA_ECR_PAYMENT_APPLICATION_ACTIVE, VIMRA_SALE_WAITING_FOR_TRANSACTION_COMPLETED), saleScreen()},
         cardPart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver_ = std::make_shared<ScriptedDriver>();
        driver_->scriptSession();
        DeviceManager fresh(driver_, clock_);
        std::vector<EcrSaleStateAnswer> states{saleScreen()};
        states.insert(states.end(), c.polls.begin(), c.polls.end());
        driver_->scriptStates(states);
        std::vector<FullSaleStateAnswer> sales{saleTotals(oneLineSale(1000), kReceipt)};
        // Snapshot first, then an unpaid answer for each poll but the last, then the booked one,
        // so sales and states stay equally long. Cash has one poll: 2 answers, no filler. Card has
        // three: the snapshot, 2 fillers and the booked sale, 4 answers against 4 states.
        sales.insert(sales.end(), c.polls.size() - 1, saleTotals(oneLineSale(1000), kReceipt));
        sales.push_back(saleTotals(c.booked, kReceipt));
        driver_->scriptSaleStates(sales);
        driver_->script("AddPaymentCents", {});

        const PaymentResult result = fresh.ProcessSale(client_, c.paymentType, 4.00);
        EXPECT_EQ(result.error, std::nullopt) << log();
        EXPECT_EQ(result.outcome, PaymentOutcome::Partial);
        EXPECT_DOUBLE_EQ(result.AmountPaid, 4.00);
        EXPECT_DOUBLE_EQ(result.RemainingAmount, 6.00);
        EXPECT_EQ(driver_->payments(), std::vector<uint64_t>{400});
        // Ending the sale would close a receipt with 6.00 missing, and cancelling it would throw
        // away the 4.00 already booked.
        EXPECT_EQ(driver_->count("EndSale"), 0);
        EXPECT_EQ(driver_->count("CancelSale"), 0);
    }
}

TEST_F(PaymentFlowTest, PaymentStartFactsAreToldBeforeTheKeyPress)
{
    connectDevice();
    scriptCashSale(1000, 1000);
    std::vector<std::string> callsAtStart;
    PaymentStart seen;
    // The sink runs inside ProcessSale, after the snapshot and before the key press. It copies the
    // call list at that moment, since the list read after ProcessSale returns would contain
    // AddPaymentCents and prove nothing about the order.
    const auto result = manager_.ProcessSale(client_, 1, 10.00, [&](const PaymentStart& start) -> Error {
        seen = start;
        callsAtStart = callsSinceConnect();
        return std::nullopt;
    });
    ASSERT_EQ(result.error, std::nullopt);
    EXPECT_EQ(seen.SerialNo, "ABCDEFGHIJKL");
    EXPECT_EQ(seen.ReceiptNo, kReceipt.ReceiptNo);
    EXPECT_EQ(seen.ZNo, kReceipt.ZNo);
    EXPECT_EQ(seen.AmountCents, 1000u);
    EXPECT_EQ(seen.PaymentType, 1);
    EXPECT_EQ(std::count(callsAtStart.begin(), callsAtStart.end(), "AddPaymentCents"), 0);
}

// Without a durable record of the receipt it goes to, nobody could later
// find out what became of the money: no payment key is pressed, and the
// sale a checkout opened is cancelled again.
TEST_F(PaymentFlowTest, NoPaymentKeyIsPressedWhenThePaymentStartCannotBeRecorded)
{
    // A sink that returns an error vetoes the payment. Its own text, disk full, does not reach the
    // caller: the result keeps the Journal kind but carries the service's message that the payment
    // was not started.
    const PaymentStartSink journalFull = [](const PaymentStart&) -> Error {
        return Failure{ErrorKind::Journal, "disk full"};
    };
    connectDevice();
    scriptCashSale(1000, 1000);
    PaymentResult result = manager_.ProcessSale(client_, 1, 10.00, journalFull);
    EXPECT_EQ(result.error, (Failure{ErrorKind::Journal, "ödeme kaydı yazılamadı; ödeme başlatılmadı"}));
    EXPECT_EQ(result.outcome, PaymentOutcome::NotPaid);
    EXPECT_TRUE(driver_->payments().empty());
    EXPECT_EQ(driver_->count("CancelSale"), 0) << "the open sale was the client's before the request";

    // Now a checkout: the main menu lets it open a sale, and the sale screen is what its cancel
    // finds. One sale state is enough, as no payment is made that would have to be polled.
    driver_->scriptStates({ecrState(VIMRA_ECR_MAIN_MENU), saleScreen()});
    driver_->scriptSaleStates({saleTotals(oneLineSale(1000), kReceipt)});
    scriptCheckoutTaken();
    driver_->script("CancelSale", {});
    result = manager_.CompleteCheckout(client_, {{1, 10, 1, "Su"}}, 1, journalFull);
    EXPECT_EQ(result.error, (Failure{ErrorKind::Journal, "ödeme kaydı yazılamadı; ödeme başlatılmadı"}));
    EXPECT_EQ(result.outcome, PaymentOutcome::NotPaid);
    EXPECT_TRUE(driver_->payments().empty());
    EXPECT_EQ(driver_->count("CancelSale"), 1);
    EXPECT_FALSE(manager_.IsSalePaymentPending());
}

TEST_F(PaymentFlowTest, ProcessRefusesWithoutAnOpenSaleAndKeepsTheSaleWhenThePaymentIsRefused)
{
    driver_->scriptStates({ecrState(VIMRA_ECR_MAIN_MENU, VIMRA_SALE_IDLE)});
    EXPECT_EQ(manager_.ProcessSale(client_, 1, 10).error,
              (Failure{ErrorKind::Refused, "aktif satış yok (ecr=MainMenu sale=Idle)"}));
    EXPECT_TRUE(driver_->payments().empty());

    driver_->scriptStates({saleScreen()});
    driver_->scriptSaleStates({saleTotals(oneLineSale(1000), kReceipt)});
    // The device refuses the payment with code 8 and detail 4, and both numbers go into the
    // message. The sale stays open, hence no CancelSale, and the client can try another payment.
    driver_->script("AddPaymentCents", {{8, 4}});
    EXPECT_EQ(manager_.ProcessSale(client_, 1, 10).error,
              (Failure{ErrorKind::Device, "ödeme eklenemedi, Hata Kodu: 8 | Detay: 4"}));
    EXPECT_EQ(driver_->count("CancelSale"), 0);
}

TEST_F(PaymentFlowTest, APaymentThatMayHaveReachedTheEcrIsNeverSentTwice)
{
    connectDevice();
    // The link breaks on the payment; after reconnecting the card terminal is
    // already running, so the payment did arrive.
    driver_->script("AddPaymentCents", {{2, 520}, {0, 0}});
    driver_->scriptSaleStates({saleTotals(oneLineSale(1000), kReceipt)});
    // After the open sale comes the screen asked for on reconnecting: the terminal is active, so
    // the key press counts as arrived. The remaining states are the watcher's polls: still active,
    // slip printing, main menu.
    driver_->scriptStates({saleScreen(), ecrState(VIMRA_ECR_PAYMENT_APPLICATION_ACTIVE, VIMRA_SALE_WAITING_FOR_INPUT),
                           ecrState(VIMRA_ECR_PAYMENT_APPLICATION_ACTIVE, VIMRA_SALE_WAITING_FOR_INPUT),
                           ecrState(VIMRA_ECR_PRINTING_MERCHANT_SLIP), ecrState(VIMRA_ECR_MAIN_MENU)});
    driver_->scriptReceipt(kReceipt, closedReceipt(oneLineSale(1000).card(1000)));
    ASSERT_EQ(manager_.ProcessSale(client_, 0, 10).error, std::nullopt) << log();
    EXPECT_EQ(driver_->payments().size(), 1u);

    // Still waiting for a payment and no money moved: it is sent again.
    driver_->script("AddPaymentCents", {{2, 520}, {0, 0}});
    driver_->scriptSaleStates({saleTotals(oneLineSale(1000), kReceipt)});
    // The second state is again the one after reconnecting. It is the sale screen waiting for
    // input and the sale is unpaid, so the first press had no effect and a second is needed.
    driver_->scriptStates({saleScreen(), saleScreen(),
                           ecrState(VIMRA_ECR_PAYMENT_APPLICATION_ACTIVE, VIMRA_SALE_WAITING_FOR_INPUT),
                           ecrState(VIMRA_ECR_PRINTING_MERCHANT_SLIP), ecrState(VIMRA_ECR_MAIN_MENU)});
    ASSERT_EQ(manager_.ProcessSale(client_, 0, 10).error, std::nullopt) << log();
    // One press from the first payment plus the broken and the repeated press of the second: 1 + 2
    // = 3.
    EXPECT_EQ(driver_->payments().size(), 3u);
}

TEST_F(PaymentFlowTest, CheckoutAddsTheLinesAndPaysTheDeviceAmount)
{
    driver_->scriptStates({ecrState(VIMRA_ECR_MAIN_MENU), ecrState(VIMRA_ECR_MAIN_MENU)});
    driver_->scriptSaleStates(
        {saleTotals(oneLineSale(2501), kReceipt), saleTotals(oneLineSale(2501).cash(2501), kReceipt)});
    driver_->scriptReceipt(kReceipt, closedReceipt(oneLineSale(2501).cash(2501)));
    scriptCheckoutTaken();
    // The first field of a line is its section and the third its quantity; 0 in either goes to the
    // ECR as 1, as the checks on items[0] show. The local sum is therefore 12.50 + 12.50 = 2500
    // cents, one less than the device's 2501, and the device amount is the one paid.
    const auto result = manager_.CompleteCheckout(client_, {{0, 12.5, 0, "Ekmek"}, {2, 12.5, 1, "Süt"}}, 1);
    ASSERT_EQ(result.error, std::nullopt);
    const auto items = driver_->items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].section, 1);
    EXPECT_EQ(items[0].quantity, 1);
    EXPECT_EQ(driver_->payments(), std::vector<uint64_t>{2501});
    EXPECT_TRUE(logged("[CHECKOUT] tutar sapması: lokal=2500 cihaz_toPay=2501 (cihaz esas alınacak)"));
    EXPECT_EQ(result.value.ReceiptNo, 7u);
    EXPECT_DOUBLE_EQ(result.value.TotalAmount, 25.01);
}

TEST_F(PaymentFlowTest, ALineThatReachedTheSaleBeforeTheLinkBrokeIsNotAddedTwice)
{
    connectDevice();
    const VimraEcrSaleTotals oneLine = oneLineSale(100);
    const VimraEcrSaleTotals twoLines = Totals(300).lines(2);
    // Ready for a sale, then the open sale the reconnection finds.
    scriptCheckoutTaken();
    // The sale screen is still shown after the cash is booked, so the service has to end the sale
    // itself; this script does not return to the main menu.
    driver_->script("EndSale", {});
    driver_->scriptStates({ecrState(VIMRA_ECR_MAIN_MENU), saleScreen()});
    driver_->script("AddSaleItem", {{0, 0}, {2, 520}, {0, 0}});
    // After reconnecting: first the sale holds only line 1 (send again), then
    // the snapshot, then the paid sale.
    driver_->scriptSaleStates(
        {saleTotals(oneLine), saleTotals(twoLines, kReceipt), saleTotals(oneLineSale(300).cash(300), kReceipt)});
    driver_->scriptReceipt(kReceipt, closedReceipt(oneLineSale(300).cash(300)));
    ASSERT_EQ(manager_.CompleteCheckout(client_, {{1, 1, 1, "Ekmek"}, {1, 2, 1, "Süt"}}, 1).error, std::nullopt)
        << log();
    EXPECT_EQ(driver_->items().size(), 3u) << "line 2 was missing and is sent again";

    driver_->scriptStates({ecrState(VIMRA_ECR_MAIN_MENU), saleScreen()});
    driver_->script("AddSaleItem", {{0, 0}, {2, 520}, {0, 0}});
    driver_->scriptSaleStates(
        {saleTotals(twoLines), saleTotals(twoLines, kReceipt), saleTotals(oneLineSale(300).cash(300), kReceipt)});
    ASSERT_EQ(manager_.CompleteCheckout(client_, {{1, 1, 1, "Ekmek"}, {1, 2, 1, "Süt"}}, 1).error, std::nullopt)
        << log();
    EXPECT_EQ(driver_->items().size(), 3u + 2u) << "line 2 already arrived";
    EXPECT_EQ(driver_->payments().back(), 300u);
}

TEST_F(PaymentFlowTest, CheckoutCancelsTheSaleWhenItCannotBePaid)
{
    struct Case {
        const char* name;
        std::vector<CallResult> addItem;
        FullSaleStateAnswer snapshot;
        std::vector<CallResult> payment;
        Failure error;
        size_t itemsSent;
    };
    const std::vector<Case> cases = {
        {"second line refused",
         {{0, 0}, {8, 12}},
         {},
         {},
         {ErrorKind::Device, "ürün (Süt) eklenirken hata! Hata Kodu: 8 | Detay: 12"},
         2},
        {"snapshot failed",
         {},
         saleStateFailure(5, 0),
         {},
         {ErrorKind::Device, "ödeme öncesi satış tutarı okunamadı, Hata Kodu: 5 | Detay: 0"},
         3},
        {"nothing to pay",
         {},
         saleTotals(oneLineSale(0)),
         {},
         {ErrorKind::Refused, "ödenecek tutar 0; satış boş veya zaten kapalı"},
         3},
        {"payment refused",
         {},
         saleTotals(oneLineSale(100), kReceipt),
         {{8, 1}},
         {ErrorKind::Device, "ödeme eklenemedi, Hata Kodu: 8 | Detay: 1"},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver_ = std::make_shared<ScriptedDriver>();
        driver_->scriptSession();
        DeviceManager fresh(driver_, clock_);
        // Ready for a sale, then the sale the checkout opened, which its
        // cancel finds waiting for input.
        driver_->scriptStates({ecrState(VIMRA_ECR_MAIN_MENU), saleScreen()});
        scriptCheckoutTaken();
        driver_->script("CancelSale", {});
        driver_->script("AddSaleItem", c.addItem);
        driver_->scriptSaleStates({c.snapshot});
        driver_->script("AddPaymentCents", c.payment);
        const auto result = fresh.CompleteCheckout(client_, {{1, 1, 1, "Ekmek"}, {1, 2, 1, "Süt"}, {1, 3, 1, "Su"}}, 1);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(driver_->items().size(), c.itemsSent);
        // The checkout opened this sale itself, and leaving it open would make the next checkout
        // fail with the open sale refusal. One cancel clears it, whichever step failed.
        EXPECT_EQ(driver_->count("CancelSale"), 1);
        EXPECT_FALSE(fresh.IsSalePaymentPending());
    }
}

TEST_F(PaymentFlowTest, CheckoutRefusesWhenTheEcrIsNotReadyWithoutCancelling)
{
    // A sale screen before StartSale means that the sale was opened by somebody else. The checkout
    // refuses before it sends any line and must not cancel what it did not open, unlike the
    // failures after its own StartSale.
    driver_->scriptStates({saleScreen()});
    EXPECT_EQ(manager_.CompleteCheckout(client_, {{1, 1, 1, "Ekmek"}}, 1).error,
              (Failure{ErrorKind::Refused, "açık satış var; yeni satış başlatılamaz (önce iptal edin)"}));
    EXPECT_EQ(driver_->count("CancelSale"), 0);
    EXPECT_TRUE(driver_->items().empty());
}

}  // namespace
}  // namespace kevo::testing
