// Connection, login, status, sections, keypad lock and reconnection.
#include "manager_fixture.h"

#include <chrono>

namespace kevo::testing {
namespace {

using std::chrono::milliseconds;
using Calls = std::vector<std::string>;

class ManagerCoreTest : public ManagerFixture {};

TEST_F(ManagerCoreTest, ConnectAppliesDefaultsAndKeepsTheLastGoodDevice) {
    ASSERT_FALSE(manager.Connect("ABCDEFGHIJKL", "", 0));
    EXPECT_EQ(driver->calls(), (Calls{"Connect", "UnblockEcrKeys"}));

    driver->script("Connect", {{4, 1024}});
    EXPECT_EQ(manager.Connect("SHORT", "10.0.0.1", 1234),
              "cihaza bağlanılamadı, Hata Kodu: 4 | Detay Kodu: 1024");

    // A lost link reconnects to the last device that connected successfully.
    driver->script("Connect", {});
    driver->scriptStates({ecrState(0, 0, {2, 512}), ecrState(7)});
    ASSERT_TRUE(manager.GetStatus().ok());
    EXPECT_EQ(driver->connectArguments(),
              (Calls{"ABCDEFGHIJKL 0.0.0.0 59000", "SHORT 10.0.0.1 1234",
                     "ABCDEFGHIJKL 0.0.0.0 59000"}));
}

TEST_F(ManagerCoreTest, ConnectSucceedsEvenWhenTheKeypadStaysLocked) {
    driver->script("UnblockEcrKeys", {{2, 0}});
    EXPECT_FALSE(manager.Connect("ABCDEFGHIJKL", "", 0));
    EXPECT_TRUE(logged("[UYARI] Bağlantı sonrası tuş açma başarısız: kod=2 detay=0"));
}

TEST_F(ManagerCoreTest, LoginUsesTheDefaultCashierAndRetriesOnceAfterALostLink) {
    connectDevice();
    driver->script("Login", {{2, 517}, {0, 0}});
    EXPECT_FALSE(manager.Login(""));
    EXPECT_EQ(driver->cashierNames(), (Calls{"KASIYER 1", "KASIYER 1"}));
    EXPECT_EQ(driver->count("Close"), 1);

    driver->script("Login", {{2, 517}});  // the second code 2 is not retried again
    EXPECT_EQ(manager.Login("AYŞE"), "kasiyer girişi yapılamadı, Hata Kodu: 2 | Detay Kodu: 517");
    EXPECT_EQ(driver->count("Login"), 4);
}

TEST_F(ManagerCoreTest, SectionsKeepOnlyDefinedOnesInOrder) {
    EXPECT_EQ(manager.GetSections(8).error, "cihazdan tanımlı kısım bilgisi alınamadı");

    driver->scriptSection(3, {"GIDA", 1, {}});
    driver->scriptSection(1, {"", 18, {}});
    driver->scriptSection(2, {"", 0, {}});  // answered, but nothing defined
    const auto sections = manager.GetSections(8);
    ASSERT_TRUE(sections.ok());
    ASSERT_EQ(sections.value.size(), 2u);
    EXPECT_EQ(sections.value[0].Section, 1);
    EXPECT_EQ(sections.value[0].VatRate, 18u);
    EXPECT_EQ(sections.value[1].Section, 3);
    EXPECT_EQ(sections.value[1].Name, "GIDA");
}

TEST_F(ManagerCoreTest, StatusReconnectsOnAnUnansweredStateAndReportsFailures) {
    connectDevice();
    driver->scriptStates({ecrState(0), ecrState(5, 1)});
    const auto status = manager.GetStatus();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status.value.EcrState, 5);
    EXPECT_EQ(status.value.SaleState, 1);
    EXPECT_EQ(driver->count("Connect"), 1 + 1);  // connectDevice's and the reconnection's

    driver->scriptStates({ecrState(0, 0, {12, 0})});
    EXPECT_EQ(manager.GetStatus().error,
              "durum sorgusu başarısız, Hata Kodu: 12 | Detay Kodu: 0");
}

TEST_F(ManagerCoreTest, ReconnectionTriesTenTimesHalfASecondApart) {
    EXPECT_EQ(manager.GetStatus().error,
              "yeniden bağlanılamadı: kayıtlı cihaz bilgisi yok (önce /device/connect çağırın)");
    EXPECT_EQ(driver->count("Close"), 0);

    connectDevice();
    driver->scriptStates({ecrState(0, 0, {2, 512}), ecrState(7)});
    driver->script("Connect", {{2, 517}, {0, 0}});
    ASSERT_TRUE(manager.GetStatus().ok());
    EXPECT_TRUE(logged("[RECONNECT] Yeniden bağlanılıyor: serial=ABCDEFGHIJKL port=59000 (max=10)"));
    EXPECT_TRUE(logged("[RECONNECT] Deneme 1/10 başarısız: kod=2 detay=517"));
    EXPECT_TRUE(logged("[RECONNECT] Bağlantı kuruldu (deneme=2)"));
    EXPECT_EQ(clock->totalSlept(), milliseconds(500));

    driver->scriptStates({ecrState(0, 0, {2, 512})});
    driver->script("Connect", {{2, 517}});
    EXPECT_EQ(manager.GetStatus().error, "yeniden bağlanılamadı, Hata Kodu: 2 | Detay Kodu: 517");
    EXPECT_EQ(driver->count("Connect"), 1 + 2 + 10);
    EXPECT_EQ(clock->totalSlept(), milliseconds(500 + 10 * 500));
}

TEST_F(ManagerCoreTest, TheSaleKeypadLockSurvivesReconnectionsUntilUnlocked) {
    connectDevice();
    driver->scriptStates({ecrState(0, 0, {2, 512}), ecrState(5)});

    ASSERT_FALSE(manager.SetSaleKeypadLock(true));
    manager.GetStatus();  // reconnects
    EXPECT_EQ(callsSinceConnect(),
              (Calls{"BlockEcrKeys", "GetEcrAndSaleState", "Close", "Connect", "BlockEcrKeys",
                     "GetEcrAndSaleState"}));
    EXPECT_TRUE(logged("[RECONNECT] Satış tuş kilidi korundu (BlockEcrKeys)"));

    // An ordinary unlock also ends the sale lock.
    ASSERT_FALSE(manager.SetKeypadLock(false));
    driver->scriptStates({ecrState(0, 0, {2, 512}), ecrState(5)});
    manager.GetStatus();
    EXPECT_EQ(driver->calls().back(), "GetEcrAndSaleState");
    EXPECT_EQ(driver->calls()[driver->calls().size() - 2], "UnblockEcrKeys");
}

TEST_F(ManagerCoreTest, AFailedSaleLockIsNotHeldAfterwards) {
    connectDevice();
    driver->script("BlockEcrKeys", {{8, 0}});
    EXPECT_EQ(manager.SetSaleKeypadLock(true),
              "tuş kilidi işlemi başarısız, Hata Kodu: 8 | Detay Kodu: 0");

    // Code 2 on the lock: reconnect (which restores the keypad to its held
    // state), then lock once more.
    driver->script("BlockEcrKeys", {{2, 0}, {0, 0}});
    ASSERT_FALSE(manager.SetSaleKeypadLock(true));
    EXPECT_EQ(callsSinceConnect(),
              (Calls{"BlockEcrKeys", "BlockEcrKeys", "Close", "Connect", "BlockEcrKeys",
                     "BlockEcrKeys"}));

    // A lock whose reconnection fails leaves no hold behind.
    driver->script("BlockEcrKeys", {{2, 0}});
    driver->script("Connect", {{2, 517}});
    EXPECT_EQ(manager.SetSaleKeypadLock(true),
              "yeniden bağlanılamadı, Hata Kodu: 2 | Detay Kodu: 517");
    driver->script("Connect", {});
    driver->scriptStates({ecrState(0, 0, {2, 512}), ecrState(7)});
    manager.GetStatus();
    EXPECT_EQ(driver->calls()[driver->calls().size() - 2], "UnblockEcrKeys");
}

TEST(StateNames, KnownNumbersAndFallbacks) {
    EXPECT_EQ(ecrStateName(0), "Initialization");
    EXPECT_EQ(ecrStateName(7), "MainMenu");
    EXPECT_EQ(ecrStateName(13), "SaleWithCardPaymentCanceled");
    EXPECT_EQ(ecrStateName(14), "Ecr(14)");
    EXPECT_EQ(ecrStateName(-1), "Ecr(-1)");
    EXPECT_EQ(saleStateName(6), "WaitingForTransactionCompleted");
    EXPECT_EQ(saleStateName(15), "DataFinalized");
    EXPECT_EQ(saleStateName(2), "Sale(2)");
}

}  // namespace
}  // namespace kevo::testing
