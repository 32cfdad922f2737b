// Bringing the ECR to an open sale, single lines and cancellation.
#include "manager_fixture.h"

#include <chrono>

namespace kevo::testing {
namespace {

using Calls = std::vector<std::string>;
using std::chrono::milliseconds;

// Leaves the device unconnected, since the StartSale tests script the ECR directly; a test that
// needs the connection makes it itself.
class SalePreparationTest : public ManagerFixture {
protected:
    // The register takes the cashier, a Z report that closes period 1 and the
    // new sale.
    void scriptPreparationTaken()
    {
        // An empty answer list means that the operation succeeds.
        for (const char* operation : {"Login", "ZReport", "StartSale"}) {
            driver_->script(operation, {});
        }
        driver_->scriptNumbers("CurrentZNo", {{1, {}}, {2, {}}});
    }
};

// StartSale reads the screen and takes the steps it calls for, such as login or a Z report, before
// opening the sale. The exact list of driver calls is compared, so an additional or missing
// request fails the test as well as a wrong order.
TEST_F(SalePreparationTest, StartSaleFollowsWhatTheEcrShows)
{
    struct Case {
        const char* name;
        std::vector<EcrSaleStateAnswer> states;
        Error error;
        Calls calls;
    };
    // In the "Z report due" row the first read shows the due report; CurrentZNo and ZReport
    // follow; the next reads give Reports and then the main menu. One more read, answered by the
    // repeated last state, comes before StartSale. After a login the screen is read again, because
    // it may show a Z report due or a screen unfit for a sale.
    const std::vector<Case> cases = {
        {"main menu", {ecrState(VIMRA_ECR_MAIN_MENU)}, std::nullopt, {"GetEcrAndSaleState", "StartSale"}},
        {"idle after a cancelled sale", {ecrState(VIMRA_ECR_IDLE)}, std::nullopt, {"GetEcrAndSaleState", "StartSale"}},
        {"open sale",
         {saleScreen()},
         Failure{ErrorKind::Refused, "açık satış var; yeni satış başlatılamaz (önce iptal edin)"},
         {"GetEcrAndSaleState"}},
        {"Z report due",
         {ecrState(VIMRA_ECR_Z_REPORT_REQUIRED), ecrState(VIMRA_ECR_REPORTS), ecrState(VIMRA_ECR_MAIN_MENU)},
         std::nullopt,
         {"GetEcrAndSaleState", "CurrentZNo", "ZReport", "GetEcrAndSaleState", "GetEcrAndSaleState",
          "GetEcrAndSaleState", "StartSale"}},
        {"login, then Z report",
         {ecrState(VIMRA_ECR_LOGIN), ecrState(VIMRA_ECR_Z_REPORT_REQUIRED), ecrState(VIMRA_ECR_MAIN_MENU)},
         std::nullopt,
         {"GetEcrAndSaleState", "Login", "GetEcrAndSaleState", "CurrentZNo", "ZReport", "GetEcrAndSaleState",
          "GetEcrAndSaleState", "StartSale"}},
        {"login to a wrong screen",
         {ecrState(VIMRA_ECR_LOGIN), ecrState(VIMRA_ECR_ERROR)},
         Failure{ErrorKind::Refused, "login sonrası satışa uygun ekran değil (ecr=Error)"},
         {"GetEcrAndSaleState", "Login", "GetEcrAndSaleState"}},
        {"invoice sale",
         {ecrState(VIMRA_ECR_SALE_WITH_INVOICE)},
         Failure{ErrorKind::Refused, "satışa başlanamaz; cihaz uygun ekranda değil (ecr=SaleWithInvoice)"},
         {"GetEcrAndSaleState"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new driver for each row starts with an empty call record, which is why the whole list
        // can be compared. It has to be replaced before scriptPreparationTaken, which scripts
        // whatever driver_ points to.
        driver_ = std::make_shared<ScriptedDriver>();
        driver_->scriptSession();
        DeviceManager fresh(driver_, clock_);
        driver_->scriptStates(c.states);
        scriptPreparationTaken();
        EXPECT_EQ(fresh.StartSale(), c.error);
        EXPECT_EQ(driver_->calls(), c.calls);
    }
}

// The login is automatic, so the cashier name is fixed and the step is logged. The ECR is given
// 100 ms afterwards, the only sleep on this path.
TEST_F(SalePreparationTest, LoginForTheSaleUsesTheFixedCashierAndWaits)
{
    driver_->scriptStates({ecrState(VIMRA_ECR_LOGIN), ecrState(VIMRA_ECR_MAIN_MENU)});
    scriptPreparationTaken();
    // An Error holds a value only on failure, so false means that the sale was started.
    ASSERT_FALSE(manager_.StartSale());
    EXPECT_EQ(driver_->cashierNames(), Calls{"KASIYER 1"});
    EXPECT_EQ(clock_->totalSlept(), milliseconds(100));
    EXPECT_TRUE(logged("[STATE] EcrLogin — otomatik kasiyer girişi"));
}

TEST_F(SalePreparationTest, AZReportThatNeverReturnsToTheMainMenuGivesUpAfterAMinute)
{
    // The second state repeats without end, so the main menu never appears.
    driver_->scriptStates({ecrState(VIMRA_ECR_Z_REPORT_REQUIRED), ecrState(VIMRA_ECR_REPORTS)});
    scriptPreparationTaken();
    EXPECT_EQ(manager_.StartSale(), (Failure{ErrorKind::Device, "Z raporu sonrası ana menüye dönülmedi"}));
    EXPECT_EQ(clock_->totalSlept(), milliseconds(60000));
    // One read finds the Z report due, then 120 reads wait for the main menu: 60000 ms at 500 ms
    // each.
    EXPECT_EQ(driver_->count("GetEcrAndSaleState"), 1 + 120);

    // Here the register refuses the report itself, and its codes must be reported instead of the
    // text about the main menu.
    driver_->scriptStates({ecrState(VIMRA_ECR_Z_REPORT_REQUIRED)});
    driver_->script("ZReport", {{8, 0}});
    EXPECT_EQ(manager_.StartSale(), (Failure{ErrorKind::Device, "Z raporu alınamadı, Hata Kodu: 8 | Detay Kodu: 0"}));
}

// After a lost answer the manager reconnects, then reads the screen and the sale again before
// deciding about the line. It sends the line again if the line count has not grown, takes it as
// added if it has, and refuses if no sale is open any more.
TEST_F(SalePreparationTest, AddSaleItemNeedsAnOpenSaleAgainAfterReconnecting)
{
    connectDevice();
    // No sale is open, so the line is refused from the state alone; the call list below shows a
    // single state read for it.
    driver_->scriptStates({ecrState(VIMRA_ECR_MAIN_MENU, VIMRA_SALE_IDLE)});
    EXPECT_EQ(manager_.AddSaleItem(1, 5, 1, "Simit"),
              (Failure{ErrorKind::Refused, "aktif satış yok (ecr=MainMenu sale=Idle)"}));

    driver_->scriptStates({saleScreen()});
    driver_->scriptSaleStates({saleTotals({})});
    // The first answer is lost and the second request succeeds. The scripted totals stay the same
    // across the reconnection, so the line was not added and is sent again.
    driver_->script("AddSaleItem", {{2, 520}, {0, 0}});
    ASSERT_FALSE(manager_.AddSaleItem(1, 5, 0, "Simit"));
    EXPECT_EQ(callsSinceConnect(),
              (Calls{"GetEcrAndSaleState", "GetEcrAndSaleState", "GetFullSaleState", "AddSaleItem", "Close", "Connect",
                     "UnblockEcrKeys", "GetEcrAndSaleState", "GetFullSaleState", "AddSaleItem"}));
    EXPECT_EQ(driver_->items().back().quantity, 0) << "quantities pass unchanged here";

    // The lost answer was the line's: the line count shows it, so it is not
    // sent twice.
    driver_->scriptSaleStates({saleTotals(Totals(0).lines(3)), saleTotals(Totals(0).lines(4))});
    driver_->script("AddSaleItem", {{2, 520}});
    // The driver records an item when it is asked for, even if the answer is lost, so growth by
    // one means a single request.
    const std::size_t itemsBefore = driver_->items().size();
    ASSERT_FALSE(manager_.AddSaleItem(1, 5, 1, "Simit"));
    EXPECT_EQ(driver_->items().size(), itemsBefore + 1);
    EXPECT_TRUE(logged("[BİLGİ] ürün (Simit) bağlantı kopmadan önce eklenmiş; tekrar gönderilmedi"));

    // The sale vanished during the reconnection: the line is not sent again.
    driver_->scriptStates({saleScreen(), ecrState(VIMRA_ECR_MAIN_MENU)});
    driver_->script("AddSaleItem", {{2, 520}});
    EXPECT_EQ(manager_.AddSaleItem(1, 5, 1, "Simit"),
              (Failure{ErrorKind::Refused, "aktif satış yok (ecr=MainMenu sale=Idle)"}));

    driver_->scriptStates({saleScreen()});
    // This failure is the register's answer and not a lost one, so it is passed on with the
    // product name and both codes.
    driver_->script("AddSaleItem", {{7, 0}});
    EXPECT_EQ(manager_.AddSaleItem(1, 5, 1, "Simit"),
              (Failure{ErrorKind::Device, "ürün (Simit) eklenemedi, Hata Kodu: 7 | Detay Kodu: 0"}));
}

TEST_F(SalePreparationTest, CancelSaleOnlyInStatesWithSomethingToCancel)
{
    // The script lets the cancel succeed. The code 6 in the loop below therefore comes from the
    // driver's own check of the state, as the library would make it.
    driver_->script("CancelSale", {});
    driver_->scriptStates({saleScreen()});
    EXPECT_FALSE(manager_.CancelSale());
    // The ECR is asked, and the library refuses the cancel outside a sale
    // that waits for input: an invoice sale, the card terminal at work.
    for (int32_t state :
         {VIMRA_ECR_SALE_WITH_INVOICE, VIMRA_ECR_INSERTED_CARD_CHECK, VIMRA_ECR_PAYMENT_APPLICATION_ACTIVE}) {
        driver_->scriptStates({ecrState(state)});
        EXPECT_EQ(manager_.CancelSale(),
                  (Failure{ErrorKind::Device, "satış iptal edilemedi, Hata Kodu: 6 | Detay Kodu: 0"}))
            << state;
    }
    // One cancel on the sale screen and three refused ones: the manager passed them all on to the
    // driver.
    EXPECT_EQ(driver_->count("CancelSale"), 4);

    // On the main menu there is nothing to cancel, so the answer is the manager's own refusal with
    // the screen's name and not a device error.
    driver_->scriptStates({ecrState(VIMRA_ECR_MAIN_MENU)});
    EXPECT_EQ(manager_.CancelSale(), (Failure{ErrorKind::Refused, "iptal edilecek açık satış yok (ecr=MainMenu)"}));
    driver_->scriptStates({saleScreen()});
    driver_->script("CancelSale", {{8, 3}});
    EXPECT_EQ(manager_.CancelSale(),
              (Failure{ErrorKind::Device, "satış iptal edilemedi, Hata Kodu: 8 | Detay Kodu: 3"}));
}

}  // namespace
}  // namespace kevo::testing
