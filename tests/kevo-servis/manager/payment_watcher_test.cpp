// The payment watcher through ProcessSale: one table of ECR behaviours, each
// a script of what the ECR answers poll by poll.
#include "manager_fixture.h"

#include <chrono>
#include <functional>

namespace kevo::testing {
namespace {

constexpr uint64_t kAmount = 1000;  // 10.00

VimraEcrSaleTotals totals(uint64_t toPay, uint64_t cash = 0, uint64_t card = 0,
                          uint64_t total = kAmount) {
    VimraEcrSaleTotals t{};
    t.TotalAmount = total;
    t.TotalVat = 152;
    t.AmountToPay = toPay;
    t.CashPaymentAmount = cash;
    t.CreditCardPaymentAmount = card;
    t.ItemCount = 1;
    return t;
}

const VimraReceiptInfo kReceipt{42, 3, 9, 2512151230};
const FullSaleStateAnswer kUnpaid = saleTotals(totals(kAmount), kReceipt);
const FullSaleStateAnswer kNoOpenSale = saleStateFailure(6);

// One poll: the sale-state answer and the state answer, repeated.
struct Poll {
    FullSaleStateAnswer sale;
    EcrSaleStateAnswer state;
    int repeat = 1;
};

struct WatchCase {
    const char* name;
    int32_t paymentType;
    std::vector<Poll> polls;
    Error error;             // nothing: success
    uint32_t receiptNo = 0;  // on success
    int cancels = 0;         // CancelSale calls of watcher, clean-up and hook
    int sleptSeconds = -1;   // time on the clock when it ended, if it matters
    std::function<void(DeviceManager&, ScriptedDriver&, OneShotSignal& client, int sleep)>
        duringSleep = nullptr;
    std::vector<ReceiptDataAnswer> receiptData = {};
    FullSaleStateAnswer snapshot = saleTotals(totals(kAmount), kReceipt);
    int endSales = 0;
};

void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

class PaymentWatcherTest : public ManagerFixture,
                           public ::testing::WithParamInterface<WatchCase> {};

TEST_P(PaymentWatcherTest, EndsAsTheEcrShows) {
    const WatchCase& c = GetParam();
    connectDevice();

    std::vector<FullSaleStateAnswer> sales{c.snapshot};
    std::vector<EcrSaleStateAnswer> states{ecrState(5, 1)};  // the open sale ProcessSale needs
    for (const Poll& poll : c.polls) {
        for (int i = 0; i < poll.repeat; ++i) {
            sales.push_back(poll.sale);
            states.push_back(poll.state);
        }
    }
    driver->scriptSaleStates(sales);
    driver->scriptStates(states);
    driver->scriptReceiptData(c.receiptData);

    OneShotSignal client;
    bool checkedRunning = false;
    clock->onInterruptibleSleep = [&](int sleep) {
        if (!checkedRunning) {
            checkedRunning = true;
            EXPECT_TRUE(manager.IsSalePaymentPending());
            OneShotSignal other;
            EXPECT_EQ(manager.ProcessSale(other, 1, 10).error,
                      "devam eden bir ödeme işlemi var; önce mevcut checkout/process bitsin veya "
                      "/sale/cancel çağırın");
        }
        if (c.duringSleep) {
            c.duringSleep(manager, *driver, client, sleep);
        }
    };

    const PaymentResult result = manager.ProcessSale(client, c.paymentType, 10.00);

    EXPECT_EQ(result.error, c.error) << log();
    if (!c.error) {
        EXPECT_EQ(result.value.ReceiptNo, c.receiptNo);
    }
    EXPECT_EQ(driver->count("CancelSale"), c.cancels) << log();
    EXPECT_EQ(driver->count("EndSale"), c.endSales);
    if (c.sleptSeconds >= 0) {
        EXPECT_EQ(clock->totalSlept(), std::chrono::seconds(c.sleptSeconds));
    }
    EXPECT_EQ(driver->payments(), std::vector<uint64_t>{kAmount});
    EXPECT_FALSE(manager.IsSalePaymentPending()) << "the cancel signal is cleared on every exit";
}

const Poll cardRunning{kUnpaid, ecrState(12, 1)};
const Poll printing{kUnpaid, ecrState(10, 1)};
const Poll askedAgain{kUnpaid, ecrState(5, 1)};
const Poll mainMenu{kNoOpenSale, ecrState(7, 0)};
const FullSaleStateAnswer cardPaid = saleTotals(totals(0, 0, kAmount), kReceipt);

const WatchCase kCases[] = {
    {"cash settled at the first poll, ECR already on the main menu",
     1,
     {{saleTotals(totals(0, kAmount), kReceipt), ecrState(7)}},
     std::nullopt,
     42},
    {"cash settled while the ECR still shows the sale: the service ends it",
     1,
     {{saleTotals(totals(0, kAmount), {}), ecrState(5, 1)},
      {saleTotals(totals(0, kAmount), kReceipt), ecrState(5, 1)},
      {saleTotals(totals(0, kAmount), kReceipt), ecrState(7)}},
     std::nullopt,
     42,
     0,
     -1,
     nullptr,
     {},
     saleTotals(totals(kAmount), kReceipt),
     1},
    {"cash settled, then a cancel request during the short receipt wait: still a success",
     1,
     {{saleTotals(totals(0, kAmount), kReceipt), ecrState(5, 1)}},
     std::nullopt,
     42,
     1,
     -1,
     [](DeviceManager& manager, ScriptedDriver&, OneShotSignal&, int sleep) {
         if (sleep == 1) {
             EXPECT_FALSE(manager.CancelSale());
         }
     },
     {},
     saleTotals(totals(kAmount), kReceipt),
     1},
    {"card: payment application, slip printing, main menu",
     0,
     {cardRunning, printing, mainMenu},
     std::nullopt,
     42},
    {"card refused after a seen card transaction: 8 s on WaitingForInput",
     2,
     {cardRunning, {askedAgain.sale, askedAgain.state, 20}},
     "ödeme alınamadı (kart reddi veya iptal)",
     0,
     1,
     9},
    {"card never started: 10 s on WaitingForInput",
     0,
     {{askedAgain.sale, askedAgain.state, 20}},
     "ödeme alınamadı (kart işlemi başlamadı veya terk edildi)",
     0,
     1,
     10},
    {"card transaction past the overall limit",
     0,
     {{cardRunning.sale, cardRunning.state, 200}},
     "kart/banka işlemi zaman aşımına uğradı",
     0,
     1,
     181},
    {"card cancelled on the ECR",
     0,
     {cardRunning, {kUnpaid, ecrState(13)}},
     "kart ödemesi iptal edildi",
     0,
     1},
    {"main menu without any sign of payment, the receipt shows the card payment",
     0,
     {mainMenu},
     std::nullopt,
     42,
     0,
     -1,
     nullptr,
     {{totals(0, 0, kAmount), {}}}},
    {"main menu without any sign of payment, the receipt shows none",
     0,
     {mainMenu},
     "satış tamamlanamadı (ödeme yok veya iptal)",
     0,
     0,
     -1,
     nullptr,
     {{totals(kAmount), {}}}},
    {"main menu after a receipt number only, the receipt shows no payment",
     0,
     {{kUnpaid, ecrState(5, 0)}, mainMenu},
     "satış tamamlanamadı (ödeme yok veya iptal)",
     0,
     0,
     -1,
     nullptr,
     {{totals(kAmount), {}}}},
    {"main menu after a receipt number only, the receipt cannot be read",
     0,
     {{kUnpaid, ecrState(5, 0)}, mainMenu},
     std::nullopt,
     42,
     0,
     -1,
     nullptr,
     {{{}, {7, 0}}}},
    {"NotUsable for 10 s after the payment",
     0,
     {{cardPaid, ecrState(2), 15}},
     "ödeme sonrası cihaz satış ekranını kaybetti (ecr=NotUsable)",
     0,
    0,
     10},
    {"another screen for 10 s after the payment",
     0,
     {{cardPaid, ecrState(8), 15}},
     "ödeme sonrası cihaz satış ekranını kaybetti (ecr=Reports)",
     0,
    0,
     10},
    {"link lost during the card phase: reconnect and go on",
     0,
     {cardRunning, {saleStateFailure(2, 520), ecrState(12, 1)}, printing, mainMenu},
     std::nullopt,
     42},
    {"cash sale whose link broke: the main menu after reconnecting counts as paid",
     1,
     {{saleStateFailure(2, 520), ecrState(2)}, {kNoOpenSale, ecrState(7)}},
     std::nullopt,
     42,
     0,
     -1,
     nullptr,
     {{{}, {7, 0}}}},
    {"cancel request during a card payment, the ECR cancels the sale",
     0,
     {{cardRunning.sale, cardRunning.state, 10}},
     "işlem iptal edildi",
     0,
     2,
     -1,
     [](DeviceManager& manager, ScriptedDriver&, OneShotSignal&, int sleep) {
         if (sleep == 2) {
             EXPECT_FALSE(manager.CancelSale());
         }
     }},
    {"cancel request before any card transaction was seen: ends at once",
     0,
     {{askedAgain.sale, askedAgain.state, 10}},
     "işlem iptal edildi",
     0,
     3,
     -1,
     [](DeviceManager& manager, ScriptedDriver&, OneShotSignal&, int sleep) {
         if (sleep == 1) {
             EXPECT_FALSE(manager.CancelSale());
         }
     }},
    {"cancel refused while the card terminal works, then the card is approved: success",
     0,
     {cardRunning, cardRunning, cardRunning, printing, mainMenu},
     std::nullopt,
     42,
     1,
     -1,
     [](DeviceManager& manager, ScriptedDriver& driver, OneShotSignal&, int sleep) {
         if (sleep == 2) {
             driver.script("CancelSale", {{6, 0}});
             EXPECT_EQ(manager.CancelSale(), "satış iptal edilemedi, Hata Kodu: 6 | Detay Kodu: 0");
         }
     }},
    {"client gone while the card terminal works and refuses the cancel, then approved: success",
     0,
     {cardRunning, cardRunning, cardRunning, printing, mainMenu},
     std::nullopt,
     42,
     1,
     -1,
     [](DeviceManager&, ScriptedDriver& driver, OneShotSignal& client, int sleep) {
         if (sleep == 2) {
             driver.script("CancelSale", {{6, 0}});
             client.fire();
         }
     }},
    {"cancel refused while the card terminal works, then the card is declined",
     0,
     {cardRunning, cardRunning, {askedAgain.sale, askedAgain.state, 20}},
     "ödeme alınamadı (kart reddi veya iptal)",
     0,
     1 + 1,
     -1,
     [](DeviceManager& manager, ScriptedDriver& driver, OneShotSignal&, int sleep) {
         if (sleep == 2) {
             driver.script("CancelSale", {{6, 0}});
             EXPECT_TRUE(manager.CancelSale());
         }
     }},
    {"client gone during a card payment",
     0,
     {{cardRunning.sale, cardRunning.state, 10}},
     "işlem iptal edildi (istemci bağlantısı koptu)",
     0,
     2,
     -1,
     [](DeviceManager&, ScriptedDriver&, OneShotSignal& client, int sleep) {
         if (sleep == 2) {
             client.fire();
         }
     }},
    {"client gone after the card was paid: the sale is followed to its end, not cancelled",
     0,
     {{cardPaid, ecrState(10)}, {cardPaid, ecrState(10)}, mainMenu},
     std::nullopt,
     42,
     0,
     -1,
     [](DeviceManager&, ScriptedDriver&, OneShotSignal& client, int sleep) {
         if (sleep == 1) {
             client.fire();
         }
     }},
    {"client gone after the payment while the slip prints forever: the overall limit ends it",
     0,
     {{cardPaid, ecrState(10), 300}},
     "ödeme alındı ancak fiş tamamlanamadı (ana menüye dönülmedi)",
     0,
    0,
     181,
     [](DeviceManager&, ScriptedDriver&, OneShotSignal& client, int sleep) {
         if (sleep == 1) {
             client.fire();
         }
     }},
    {"snapshot failed: an amount to pay alone is no payment",
     0,
     {{saleTotals(totals(kAmount), {}), ecrState(5, 0)}, mainMenu},
     "satış tamamlanamadı (ödeme yok veya iptal)",
     0,
     0,
     -1,
     nullptr,
     {},
     saleStateFailure(5)},
    {"snapshot failed: the card payment still completes",
     0,
     {cardRunning, {cardPaid, ecrState(10)}, mainMenu},
     std::nullopt,
     42,
     0,
     -1,
     nullptr,
     {},
     saleStateFailure(5)},
    {"no payment before the overall limit",
     1,
     {{kUnpaid, ecrState(5, 1), 200}},
     "ödeme alınamadı (zaman aşımı)",
     0,
     1,
     181},
};

INSTANTIATE_TEST_SUITE_P(Table, PaymentWatcherTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WatchCase>& info) {
                             return "case" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace kevo::testing
