// Connection, login, status, sections, keypad lock and reconnection.
#include "manager_fixture.h"

#include <algorithm>
#include <chrono>

namespace kevo::testing {
namespace {

using std::chrono::milliseconds;
using Calls = std::vector<std::string>;

class ManagerCoreTest : public ManagerFixture {};

TEST_F(ManagerCoreTest, ConnectAppliesDefaultsAndKeepsTheLastGoodDevice)
{
    ASSERT_FALSE(manager_.Connect("ABCDEFGHIJKL", "", 0));
    EXPECT_EQ(driver_->calls(), (Calls{"Connect", "UnblockEcrKeys"}));

    // This attempt reaches the driver but fails, so SHORT must not replace the remembered device.
    driver_->script("Connect", {{4, 1024}});
    EXPECT_EQ(manager_.Connect("SHORT", "10.0.0.1", 1234),
              (Failure{ErrorKind::Device, "cihaza bağlanılamadı, Hata Kodu: 4 | Detay Kodu: 1024"}));

    // A lost link reconnects to the last device that connected successfully.
    driver_->script("Connect", {});
    // Code 2 on the state query counts as a lost link: the manager reconnects and asks again,
    // which takes the second scripted answer.
    driver_->scriptStates({ecrStateFailure(2, 512), ecrState(VIMRA_ECR_MAIN_MENU)});
    ASSERT_TRUE(manager_.GetStatus().ok());
    EXPECT_EQ(driver_->connectArguments(),
              (Calls{"ABCDEFGHIJKL 0.0.0.0 59000", "SHORT 10.0.0.1 1234", "ABCDEFGHIJKL 0.0.0.0 59000"}));
}

TEST_F(ManagerCoreTest, ConnectSucceedsEvenWhenTheKeypadStaysLocked)
{
    // The link itself is up, so the failed unlock is only logged as a warning and Connect reports
    // success.
    driver_->script("UnblockEcrKeys", {{2, 0}});
    EXPECT_FALSE(manager_.Connect("ABCDEFGHIJKL", "", 0));
    EXPECT_TRUE(logged("[UYARI] Bağlantı sonrası tuş açma başarısız: kod=2 detay=0"));
}

TEST_F(ManagerCoreTest, LoginUsesTheDefaultCashierAndRetriesOnceAfterALostLink)
{
    connectDevice();
    // The first answer is a lost link, so the manager closes, reconnects and logs in once more,
    // which takes the second answer. An empty name stands for KASIYER 1 in both attempts.
    driver_->script("Login", {{2, 517}, {0, 0}});
    EXPECT_FALSE(manager_.Login(""));
    EXPECT_EQ(driver_->cashierNames(), (Calls{"KASIYER 1", "KASIYER 1"}));
    EXPECT_EQ(driver_->count("Close"), 1);

    // The last scripted answer repeats, so the retry fails too and its code goes to the caller.
    // Two logins of two attempts each make the count of 4.
    driver_->script("Login", {{2, 517}});  // the second code 2 is not retried again
    EXPECT_EQ(manager_.Login("AYŞE"),
              (Failure{ErrorKind::Device, "kasiyer girişi yapılamadı, Hata Kodu: 2 | Detay Kodu: 517"}));
    EXPECT_EQ(driver_->count("Login"), 4);
}

TEST_F(ManagerCoreTest, SectionsKeepOnlyDefinedOnesInOrder)
{
    // With no section scripted none can be read, and that is an error, not an empty list.
    EXPECT_EQ(manager_.GetSections(8).error, (Failure{ErrorKind::Device, "cihazdan tanımlı kısım bilgisi alınamadı"}));

    // Scripted out of order, the sections still come back by number. Section 1 has no name but a
    // rate of 18, which is enough to count as defined; section 2 has neither and is dropped.
    driver_->scriptSection(3, {"GIDA", 1, {}});
    driver_->scriptSection(1, {"", 18, {}});
    driver_->scriptSection(2, {"", 0, {}});  // answered, but nothing defined
    const auto sections = manager_.GetSections(8);
    ASSERT_TRUE(sections.ok());
    ASSERT_EQ(sections.value.size(), 2u);
    EXPECT_EQ(sections.value[0].Section, 1);
    EXPECT_EQ(sections.value[0].VatRate, 18u);
    EXPECT_EQ(sections.value[1].Section, 3);
    EXPECT_EQ(sections.value[1].Name, "GIDA");
}

TEST_F(ManagerCoreTest, StatusReconnectsOnAnUnansweredStateAndReportsFailures)
{
    connectDevice();
    // An answer in the initialization state is treated like a lost link even though the query
    // succeeded. The manager reconnects and returns the second state.
    driver_->scriptStates({ecrState(VIMRA_ECR_INITIALIZATION), saleScreen()});
    const auto status = manager_.GetStatus();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status.value.EcrState, VIMRA_ECR_SALE);
    EXPECT_EQ(status.value.SaleState, VIMRA_SALE_WAITING_FOR_INPUT);
    EXPECT_EQ(driver_->count("Connect"), 1 + 1);  // connectDevice's and the reconnection's

    // Code 12 comes back as a failure of the status query itself, with its own code and detail.
    driver_->scriptStates({ecrStateFailure(12, 0)});
    EXPECT_EQ(manager_.GetStatus().error,
              (Failure{ErrorKind::Device, "durum sorgusu başarısız, Hata Kodu: 12 | Detay Kodu: 0"}));
}

TEST_F(ManagerCoreTest, ReconnectionTriesTenTimesHalfASecondApart)
{
    // Code 1 also leads to a reconnection, but no device has connected yet. The manager refuses
    // before it touches the driver, so Close is not called.
    driver_->scriptStates({ecrStateFailure(1, 0)});  // the library was never initialised
    EXPECT_EQ(manager_.GetStatus().error,
              (Failure{ErrorKind::Refused,
                       "yeniden bağlanılamadı: kayıtlı cihaz bilgisi yok (önce /device/connect çağırın)"}));
    EXPECT_EQ(driver_->count("Close"), 0);

    connectDevice();
    driver_->scriptStates({ecrStateFailure(2, 512), ecrState(VIMRA_ECR_MAIN_MENU)});
    // The first attempt fails and the second succeeds, with one wait of 500 ms between them.
    driver_->script("Connect", {{2, 517}, {0, 0}});
    ASSERT_TRUE(manager_.GetStatus().ok());
    EXPECT_TRUE(logged("[RECONNECT] Yeniden bağlanılıyor: serial=ABCDEFGHIJKL port=59000 (max=10)"));
    EXPECT_TRUE(logged("[RECONNECT] Deneme 1/10 başarısız: kod=2 detay=517"));
    EXPECT_TRUE(logged("[RECONNECT] Bağlantı kuruldu (deneme=2)"));
    EXPECT_EQ(clock_->totalSlept(), milliseconds(500));

    driver_->scriptStates({ecrStateFailure(2, 512)});
    // This single answer repeats, so all ten attempts fail and the error carries the connection's
    // code, not the state query's.
    driver_->script("Connect", {{2, 517}});
    EXPECT_EQ(manager_.GetStatus().error,
              (Failure{ErrorKind::Device, "yeniden bağlanılamadı, Hata Kodu: 2 | Detay Kodu: 517"}));
    // One connection from connectDevice, two from the reconnection that succeeded and ten from the
    // one that gave up.
    EXPECT_EQ(driver_->count("Connect"), 1 + 2 + 10);
    // A wait follows each failed attempt, the tenth included: 500 ms from the first reconnection
    // plus 10 times 500 ms make 5500 ms.
    EXPECT_EQ(clock_->totalSlept(), milliseconds(500 + 10 * 500));
}

// A card sale paid on the ECR: the open sale, then a lost link at the first
// poll, then slip printing and the main menu.
void scriptCardSaleWithLostLink(ScriptedDriver& driver)
{
    const VimraEcrSaleTotals unpaid = Totals(1000);
    const VimraEcrSaleTotals paid = Totals(1000).card(1000);
    const VimraReceiptInfo receipt{5, 1, 0, 0};
    // The answers are taken in order: unpaid totals for the open sale, the lost link with code 2,
    // then the same 1000 covered by card.
    driver.scriptSaleStates({saleTotals(unpaid, receipt), saleStateFailure(2, 520), saleTotals(paid, receipt)});
    driver.scriptStates({saleScreen(), ecrState(VIMRA_ECR_PRINTING_MERCHANT_SLIP, VIMRA_SALE_DATA_FINALIZED),
                         ecrState(VIMRA_ECR_MAIN_MENU)});
    driver.scriptReceipt(receipt, closedReceipt(paid));
    driver.script("AddPaymentCents", {});
}

TEST_F(ManagerCoreTest, APaymentHoldsTheKeypadAcrossReconnectionsAndReleasesItAtTheEnd)
{
    connectDevice();
    scriptCardSaleWithLostLink(*driver_);
    OneShotSignal client;
    // The client signal is never fired, so nothing but the ECR's own states can end this payment.
    ASSERT_EQ(manager_.ProcessSale(client, 0, 10).error, std::nullopt) << log();

    const Calls calls = callsSinceConnect();
    // The keypad is locked before any other driver call of the payment.
    ASSERT_EQ(calls.front(), "BlockEcrKeys");
    // While the hold lasts, a reconnection locks the keypad again where it would otherwise unlock
    // it. This keeps the count of unlocks below at 1.
    EXPECT_TRUE(logged("[RECONNECT] Satış tuş kilidi korundu (BlockEcrKeys)"));
    // Released once at the end, and the link confirmed behind the unlock.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "UnblockEcrKeys"), 1);
    EXPECT_EQ(Calls(calls.end() - 2, calls.end()), (Calls{"UnblockEcrKeys", "GetEcrAndSaleState"}));

    // The hold ended with the payment: a later reconnection unlocks.
    driver_->scriptStates({ecrStateFailure(2, 512), ecrState(VIMRA_ECR_MAIN_MENU)});
    manager_.GetStatus();
    // The last call is the repeated state query, so the one before it is what the reconnection did
    // to the keypad.
    EXPECT_EQ(driver_->calls()[driver_->calls().size() - 2], "UnblockEcrKeys");
}

TEST_F(ManagerCoreTest, TheUnlockThatEndsAPaymentIsSentAgainWhenTheLinkDroppedUnderIt)
{
    connectDevice();
    const VimraEcrSaleTotals paid = Totals(1000).card(1000);
    const VimraReceiptInfo receipt{5, 1, 0, 0};
    // The totals are already covered when the payment polls, so the scripted link loss falls on
    // the unlock at the end.
    driver_->scriptSaleStates({saleTotals(paid, receipt)});
    driver_->scriptReceipt(receipt, closedReceipt(paid));
    // The open sale, the main menu the payment ends on, then the query behind
    // the unlock finds the link gone; after the reconnection it answers.
    driver_->scriptStates(
        {saleScreen(), ecrState(VIMRA_ECR_MAIN_MENU), ecrStateFailure(2, 512), ecrState(VIMRA_ECR_MAIN_MENU)});
    driver_->script("AddPaymentCents", {});
    OneShotSignal client;
    ASSERT_EQ(manager_.ProcessSale(client, 0, 10).error, std::nullopt) << log();

    const Calls calls = callsSinceConnect();
    // In order: the unlock, the query that finds the link gone, the close and connect, the
    // reconnection's own unlock, the payment's unlock sent again, and the query that confirms it.
    // The reconnection unlocks and does not lock, so the hold was already given up by then.
    EXPECT_EQ(Calls(calls.end() - 7, calls.end()), (Calls{"UnblockEcrKeys", "GetEcrAndSaleState", "Close", "Connect",
                                                          "UnblockEcrKeys", "UnblockEcrKeys", "GetEcrAndSaleState"}));
}

TEST_F(ManagerCoreTest, AFailedKeypadLockStopsThePaymentAndLeavesNoHold)
{
    connectDevice();
    driver_->scriptStates({saleScreen()});
    // Code 8 is not a lost link, so there is no reconnection and the lock's failure becomes the
    // reason for the refusal.
    driver_->script("BlockEcrKeys", {{8, 0}});
    OneShotSignal client;
    const PaymentResult refused = manager_.ProcessSale(client, 1, 10);
    EXPECT_EQ(refused.error,
              (Failure{ErrorKind::Refused,
                       "Tuşlar kilitlenemedi: tuş kilidi işlemi başarısız, Hata Kodu: 8 | Detay Kodu: 0"}));
    // The refusal comes before the payment key, so NotPaid is certain and the driver has no
    // payment recorded.
    EXPECT_EQ(refused.outcome, PaymentOutcome::NotPaid);
    EXPECT_TRUE(logged("[UYARI] Process öncesi tuş kilidi başarısız: tuş kilidi işlemi başarısız"));
    EXPECT_TRUE(driver_->payments().empty());

    // A lock whose reconnection fails leaves no hold behind either.
    driver_->script("BlockEcrKeys", {{2, 0}});
    // The lock now hits a lost link and the reconnection fails as well, so the message carries the
    // connection's failure in place of the lock's.
    driver_->script("Connect", {{2, 517}});
    EXPECT_EQ(
        manager_.ProcessSale(client, 1, 10).error,
        (Failure{ErrorKind::Refused, "Tuşlar kilitlenemedi: yeniden bağlanılamadı, Hata Kodu: 2 | Detay Kodu: 517"}));
    // An empty script makes the call succeed again.
    driver_->script("Connect", {});
    driver_->scriptStates({ecrStateFailure(2, 512), ecrState(VIMRA_ECR_MAIN_MENU)});
    manager_.GetStatus();
    // Had either refused payment left its hold, the reconnection would have sent BlockEcrKeys
    // here.
    EXPECT_EQ(driver_->calls()[driver_->calls().size() - 2], "UnblockEcrKeys");
    EXPECT_TRUE(driver_->payments().empty());
}

// Numbers without a name, negative ones included, come out as the prefix with the number in
// brackets, so an unknown state can still be read in a log or message.
TEST(StateNames, KnownNumbersAndFallbacks)
{
    EXPECT_EQ(ecrStateName(VIMRA_ECR_INITIALIZATION), "Initialization");
    EXPECT_EQ(ecrStateName(VIMRA_ECR_MAIN_MENU), "MainMenu");
    EXPECT_EQ(ecrStateName(VIMRA_ECR_SALE_WITH_CARD_PAYMENT_CANCELED), "SaleWithCardPaymentCanceled");
    EXPECT_EQ(ecrStateName(14), "Ecr(14)");
    EXPECT_EQ(ecrStateName(-1), "Ecr(-1)");
    EXPECT_EQ(saleStateName(6), "WaitingForTransactionCompleted");
    EXPECT_EQ(saleStateName(15), "DataFinalized");
    EXPECT_EQ(saleStateName(2), "Sale(2)");
}

}  // namespace
}  // namespace kevo::testing
