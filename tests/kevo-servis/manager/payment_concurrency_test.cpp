// A payment on its own thread with the real clock: other requests reach the
// device while the watcher sleeps between polls, and a cancel, a vanished
// client or a state report wakes it well before its one-second poll.
#include "manager_fixture.h"
#include "service_texts.h"

#include <chrono>
#include <thread>

namespace kevo::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Well below the poll interval: a wake-up that was lost fails the bound.
constexpr auto kWakeBound = milliseconds(500);
const VimraReceiptInfo kReceipt{5, 1, 0, 0};

class PaymentConcurrencyTest : public ManagerFixture {
protected:
    // Waits until the watcher has asked for the ECR's state at least `polls`
    // times (the open-sale check before the payment is the first ask).
    void waitForStateQueries(int count)
    {
        while (driver_->count("GetEcrAndSaleState") < count) {
            std::this_thread::yield();
        }
    }

    DeviceManager realTime_{driver_};
    OneShotSignal client_;
    PaymentResult payment_;
};

// The card payment waits for the customer's card: the sale screen asks for
// the payment, and a cancel is still taken.
TEST_F(PaymentConcurrencyTest, StatusAndCancelRunWhileACardPaymentWaits)
{
    driver_->scriptSaleStates({saleTotals(Totals(1000), kReceipt)});
    driver_->scriptStates({saleScreen()});
    driver_->script("AddPaymentCents", {});
    driver_->script("CancelSale", {});

    std::thread paying([&] { payment_ = realTime_.ProcessSale(client_, 0, 10); });
    waitForStateQueries(2);

    const auto status = realTime_.GetStatus();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status.value.EcrState, VIMRA_ECR_SALE);
    EXPECT_EQ(realTime_.StartSale(), (Failure{ErrorKind::Refused, kPaymentRunning}));
    const auto cancelled = steady_clock::now();
    EXPECT_FALSE(realTime_.CancelSale());
    paying.join();
    EXPECT_LT(steady_clock::now() - cancelled, kWakeBound);

    EXPECT_EQ(payment_.error, (Failure{ErrorKind::Cancelled, "işlem iptal edildi"}));
    EXPECT_EQ(payment_.outcome, PaymentOutcome::NotPaid);
    EXPECT_FALSE(realTime_.IsSalePaymentPending());
}

TEST_F(PaymentConcurrencyTest, AClientThatGoesAwayWakesTheWatcher)
{
    driver_->scriptSaleStates({saleTotals({}, kReceipt)});
    driver_->scriptStates({saleScreen()});
    driver_->script("AddPaymentCents", {});
    driver_->script("CancelSale", {});

    std::thread paying([&] { payment_ = realTime_.ProcessSale(client_, 2, 10); });
    waitForStateQueries(2);
    const auto gone = steady_clock::now();
    client_.fire();
    paying.join();
    EXPECT_LT(steady_clock::now() - gone, kWakeBound);

    EXPECT_EQ(payment_.error, (Failure{ErrorKind::Cancelled, "işlem iptal edildi (istemci bağlantısı koptu)"}));
    EXPECT_GE(driver_->count("CancelSale"), 1);
}

TEST_F(PaymentConcurrencyTest, AStateReportWakesTheWatcherAndThePollDecides)
{
    const VimraEcrSaleTotals unpaid = Totals(1000);
    const VimraEcrSaleTotals paid = Totals(1000).card(1000);
    driver_->scriptSaleStates({saleTotals(unpaid, kReceipt), saleTotals(unpaid, kReceipt), saleTotals(paid, kReceipt)});
    driver_->scriptReceipt(kReceipt, closedReceipt(paid));
    driver_->scriptStates({saleScreen(),
                           ecrState(VIMRA_ECR_PAYMENT_APPLICATION_ACTIVE, VIMRA_SALE_WAITING_FOR_TRANSACTION_COMPLETED),
                           ecrState(VIMRA_ECR_MAIN_MENU)});
    driver_->script("AddPaymentCents", {});

    std::thread paying([&] { payment_ = realTime_.ProcessSale(client_, 0, 10); });
    waitForStateQueries(2);
    const auto reported = steady_clock::now();
    driver_->reportState(ecrState(VIMRA_ECR_MAIN_MENU));
    paying.join();
    EXPECT_LT(steady_clock::now() - reported, kWakeBound);
    EXPECT_EQ(payment_.outcome, PaymentOutcome::Paid) << log();
}

// A cancel that arrives while the lines are still being added (the payment
// holds the device lock, no watcher sleeps yet) ends the checkout before its
// payment key is pressed, with the ECR's answer to the cancel.
TEST_F(PaymentConcurrencyTest, ACancelBeforeThePaymentKeyEndsTheCheckoutWithTheCancelsAnswer)
{
    struct Case {
        const char* name;
        CallResult ecrCancel;
        Error cancelReply;
        Error paymentError;
    };
    const Case cases[] = {
        {"the ECR takes the cancel", {}, std::nullopt, Failure{ErrorKind::Cancelled, "işlem iptal edildi"}},
        {"the ECR refuses the cancel",
         {6, 0},
         Failure{ErrorKind::Device, "satış iptal edilemedi, Hata Kodu: 6 | Detay Kodu: 0"},
         Failure{ErrorKind::Device, "satış iptal edilemedi, Hata Kodu: 6 | Detay Kodu: 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver_ = std::make_shared<ScriptedDriver>();
        driver_->scriptSession();
        DeviceManager manager(driver_);
        logLines_.clear();
        driver_->scriptStates({ecrState(VIMRA_ECR_MAIN_MENU), saleScreen()});
        driver_->script("CancelSale", {c.ecrCancel});
        driver_->script("StartSale", {});
        driver_->script("AddSaleItem", {});
        std::thread canceller;
        Error cancelReply;
        driver_->onCall([&](const std::string& operation) {
            if (operation == "AddSaleItem" && !canceller.joinable()) {
                canceller = std::thread([&] { cancelReply = manager.CancelSale(); });
                while (!logged("İptal isteği çalışan ödemeye iletildi")) {
                    std::this_thread::yield();
                }
            }
        });
        const PaymentResult result = manager.CompleteCheckout(client_, {{1, 1, 1, "Ekmek"}, {1, 2, 1, "Süt"}}, 1);
        canceller.join();

        EXPECT_EQ(cancelReply, c.cancelReply);
        EXPECT_EQ(result.error, c.paymentError) << log();
        EXPECT_EQ(result.outcome, PaymentOutcome::NotPaid);
        EXPECT_EQ(driver_->items().size(), 1u) << "no line after the cancel";
        EXPECT_TRUE(driver_->payments().empty());
        EXPECT_FALSE(manager.IsSalePaymentPending());
    }
}

}  // namespace
}  // namespace kevo::testing
