// What following a payment after its request finds on the ECR: a table of
// screens, open sales and receipt data against the verdict, and whether an
// open sale is cancelled.
#include "manager_fixture.h"

namespace kevo::testing {
namespace {

using Verdict = SaleFollowUp::Verdict;

// One row of the table: what the ECR answers, how the payment is followed, and what must come of
// it.
struct FollowCase {
    const char* name;
    std::vector<EcrSaleStateAnswer> states;
    // Answer to the full sale state request. It stays empty in rows whose screens show no open
    // sale.
    FullSaleStateAnswer openSale;
    ReceiptDataAnswer receiptData;
    // True when a payment is picked up again after an interruption. The same open sale without
    // money is cancelled with it and left Pending without it.
    bool recovering;
    Verdict verdict;
    bool cancels;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FollowCase. Failures then print the row's name instead of the raw bytes of the struct.
void PrintTo(const FollowCase& c, std::ostream* os)
{
    *os << c.name;
}

// An open sale of 1000 in period 3 with the given cash already paid. The receipt number decides
// whether it is the followed payment's sale, which is receipt 12 of the same period.
FullSaleStateAnswer openSale(uint32_t receiptNo, uint64_t cash)
{
    return saleTotals(Totals(1000).cash(cash), {receiptNo, 3, 0, 0});
}

// A closed receipt whose whole total of 1000 was paid by card; the Paid verdict reports it as
// 10.0.
ReceiptDataAnswer receiptPaidByCard()
{
    return closedReceipt(Totals(1000).card(1000));
}

const EcrSaleStateAnswer kMainMenu = ecrState(VIMRA_ECR_MAIN_MENU);
const EcrSaleStateAnswer kCardAtWork =
    ecrState(VIMRA_ECR_PAYMENT_APPLICATION_ACTIVE, VIMRA_SALE_WAITING_FOR_TRANSACTION_COMPLETED);
const EcrSaleStateAnswer kSlipPrinting = ecrState(VIMRA_ECR_PRINTING_MERCHANT_SLIP, VIMRA_SALE_DATA_FINALIZED);
// The register's own answer that it has no such receipt, which settles the payment as not paid.
const ReceiptDataAnswer kNoSuchReceipt{{}, {8, 0}};
// The request failed on the way, so it says nothing about the receipt and the verdict must stay
// Pending.
const ReceiptDataAnswer kLinkLost{{}, {kCommunicationFailure, 0}};

// ManagerFixture is already a test class, so only the parameter interface is added to it.
class FollowSale : public ManagerFixture, public ::testing::WithParamInterface<FollowCase> {};

// Scripts the ECR from the row, follows the payment once, and checks the verdict together with
// whether an open sale was cancelled.
TEST_P(FollowSale, VerdictFromTheEcr)
{
    connectDevice();
    const FollowCase& c = GetParam();
    driver_->scriptStates(c.states);
    driver_->scriptSaleStates({c.openSale});
    // Names receipt 12 of period 3 for 1000. These numbers tie the payment to openSale(12, ...)
    // and to the receipt scripted below; openSale(13, ...) is somebody else's sale.
    const PaymentStart card{"ABCDEFGHIJKL", 3, 12, 1000, 2};
    driver_->scriptReceipt({card.ReceiptNo, card.ZNo, 0, 0}, c.receiptData);
    if (c.cancels) {
        driver_->script("CancelSale", {});
    }
    const SaleFollowUp found = manager_.FollowSale(card, c.recovering);
    EXPECT_EQ(found.verdict, c.verdict) << found.note;
    // Checked for the rows without a cancel as well, since cancelling a sale that holds money or
    // belongs to another payment would do harm.
    EXPECT_EQ(driver_->count("CancelSale"), c.cancels ? 1 : 0);
    if (c.verdict == Verdict::Paid) {
        EXPECT_EQ(found.result.ReceiptNo, 12u);
        EXPECT_EQ(found.result.TotalAmount, 10.0);
    }
}

// The screen is judged first, then the open sale, then the closed receipt. Sale 12 without money
// is cancelled on recovery, but with 400 of 1000 paid it stays open as Uncertain. With sale 13
// open, the receipt of the payment is asked for instead, and 13 is left alone. The row names
// become test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FollowSale,
    ::testing::Values(
        FollowCase{"CardStillRuns", {kCardAtWork}, {}, {}, true, Verdict::Pending, false},
        FollowCase{"PrintingStill", {kSlipPrinting}, {}, {}, true, Verdict::Pending, false},
        FollowCase{"OpenWithoutMoneyIsCancelledOnRecovery",
                   {saleScreen(), kMainMenu},
                   openSale(12, 0),
                   {},
                   true,
                   Verdict::NotPaid,
                   true},
        FollowCase{
            "OpenWithMoneyStaysForTheCashier", {saleScreen()}, openSale(12, 400), {}, true, Verdict::Uncertain, false},
        FollowCase{"OpenIsFollowedNotCancelledOutsideRecovery",
                   {saleScreen()},
                   openSale(12, 0),
                   {},
                   false,
                   Verdict::Pending,
                   false},
        FollowCase{"AnotherSaleOpenAndOursUnknownToTheEcr",
                   {saleScreen()},
                   openSale(13, 0),
                   kNoSuchReceipt,
                   true,
                   Verdict::NotPaid,
                   false},
        FollowCase{"ClosedWithItsPayment", {kMainMenu}, {}, receiptPaidByCard(), false, Verdict::Paid, false},
        FollowCase{"NoSuchReceiptMeansCancelled", {kMainMenu}, {}, kNoSuchReceipt, false, Verdict::NotPaid, false},
        FollowCase{"ReceiptUnreadableIsAskedAgain", {kMainMenu}, {}, kLinkLost, false, Verdict::Pending, false},
        // Only the register's own word that it closed no such receipt is
        // "not paid"; a library that cannot tell says nothing about it.
        FollowCase{"LibraryNotReadyIsAskedAgain", {kMainMenu}, {}, {{}, {1, 0}}, false, Verdict::Pending, false},
        FollowCase{"UndecodableAnswerIsAskedAgain", {kMainMenu}, {}, {{}, {5, 0}}, false, Verdict::Pending, false},
        FollowCase{"ProtectionFailureIsAskedAgain", {kMainMenu}, {}, {{}, {11, 0}}, false, Verdict::Pending, false},
        FollowCase{"FramingFailureIsAskedAgain", {kMainMenu}, {}, {{}, {12, 0}}, false, Verdict::Pending, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A payment never handed to the ECR has no receipt to look for, and an
// open sale it finds is not its own: it is left alone.
TEST_F(ManagerFixture, FollowSaleOfAPaymentNeverHandedOver)
{
    connectDevice();
    driver_->scriptStates({kMainMenu});
    EXPECT_EQ(manager_.FollowSale(PaymentStart{}, true).verdict, Verdict::NotPaid);

    driver_->scriptStates({saleScreen()});
    driver_->scriptSaleStates({openSale(12, 0)});
    // Receipt and period are 0 here. Recovery is on and sale 12 holds no money, which would get it
    // cancelled if the payment named it.
    EXPECT_EQ(manager_.FollowSale(PaymentStart{"ABCDEFGHIJKL", 0, 0, 1000, 1}, true).verdict, Verdict::NotPaid);
    // Counts both calls above: neither payment has a receipt number to ask for.
    EXPECT_EQ(driver_->count("GetReceiptData"), 0);
    EXPECT_EQ(driver_->count("CancelSale"), 0) << "the open sale is not the one the payment names";
}

TEST_F(ManagerFixture, FollowSaleWaitsForTheDevice)
{
    // The device was not connected, so nothing can be learned about receipt 12. The verdict must
    // stay Pending rather than NotPaid, and the driver must not be called at all.
    EXPECT_EQ(manager_.FollowSale(PaymentStart{"ABCDEFGHIJKL", 3, 12, 1000, 2}, true).verdict, Verdict::Pending);
    EXPECT_TRUE(driver_->calls().empty());
}

}  // namespace
}  // namespace kevo::testing
