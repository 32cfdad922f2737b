// A payment on its own thread with the real clock: other requests reach the
// device while the watcher sleeps between polls, and a cancel wakes it.
#include "manager_fixture.h"

#include <thread>

namespace kevo::testing {
namespace {

class PaymentConcurrencyTest : public ManagerFixture {};

TEST_F(PaymentConcurrencyTest, StatusAndCancelRunWhileACardPaymentWaits) {
    DeviceManager realTime(driver);
    VimraEcrSaleTotals unpaid{};
    unpaid.TotalAmount = unpaid.AmountToPay = 1000;
    driver->scriptSaleStates({saleTotals(unpaid)});
    driver->scriptStates({ecrState(5, 1), ecrState(12, 1)});

    OneShotSignal client;
    PaymentResult payment;
    std::thread paying([&] { payment = realTime.ProcessSale(client, 0, 10); });
    while (!realTime.IsSalePaymentPending()) {
        std::this_thread::yield();
    }

    const auto status = realTime.GetStatus();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status.value.EcrState, 12);
    EXPECT_FALSE(realTime.CancelSale());
    paying.join();

    EXPECT_EQ(payment.error, "işlem iptal edildi");
    EXPECT_FALSE(realTime.IsSalePaymentPending());
}

TEST_F(PaymentConcurrencyTest, AClientThatGoesAwayWakesTheWatcher) {
    DeviceManager realTime(driver);
    driver->scriptStates({ecrState(5, 1), ecrState(11, 1)});

    OneShotSignal client;
    PaymentResult payment;
    std::thread paying([&] { payment = realTime.ProcessSale(client, 2, 10); });
    while (!realTime.IsSalePaymentPending()) {
        std::this_thread::yield();
    }
    client.fire();
    paying.join();

    EXPECT_EQ(payment.error, "işlem iptal edildi (istemci bağlantısı koptu)");
    EXPECT_GE(driver->count("CancelSale"), 1);
}

}  // namespace
}  // namespace kevo::testing
