// What following a payment after its request finds on the ECR: a table of
// screens, open sales and receipt data against the verdict, and whether an
// open sale is cancelled.
#include "manager_fixture.h"

namespace kevo::testing {
namespace {

using Verdict = SaleFollowUp::Verdict;

struct FollowCase {
    const char* name;
    std::vector<EcrSaleStateAnswer> states;
    FullSaleStateAnswer openSale;
    ReceiptDataAnswer receiptData;
    bool recovering;
    Verdict verdict;
    bool cancels;
};

void PrintTo(const FollowCase& c, std::ostream* os)
{
    *os << c.name;
}

FullSaleStateAnswer openSale(uint32_t receiptNo, uint64_t cash)
{
    FullSaleStateAnswer answer;
    answer.saleState = 1;
    answer.totals.TotalAmount = 1000;
    answer.totals.AmountToPay = 1000 - cash;
    answer.totals.CashPaymentAmount = cash;
    answer.receipt = {receiptNo, 3, 0, 0};
    return answer;
}

ReceiptDataAnswer receiptPaidByCard()
{
    ReceiptDataAnswer answer;
    answer.totals.TotalAmount = 1000;
    answer.totals.CreditCardPaymentAmount = 1000;
    return answer;
}

const ReceiptDataAnswer kNoSuchReceipt{{}, {8, 0}};
const ReceiptDataAnswer kLinkLost{{}, {kCommunicationFailure, 0}};

class FollowSale : public ManagerFixture, public ::testing::WithParamInterface<FollowCase> {};

TEST_P(FollowSale, VerdictFromTheEcr)
{
    connectDevice();
    const FollowCase& c = GetParam();
    driver_->scriptStates(c.states);
    driver_->scriptSaleStates({c.openSale});
    const PaymentStart card{"ABCDEFGHIJKL", 3, 12, 1000, 2};
    driver_->scriptReceipt({card.ReceiptNo, card.ZNo, 0, 0}, c.receiptData);
    if (c.cancels) {
        driver_->script("CancelSale", {});
    }
    const SaleFollowUp found = manager_.FollowSale(card, c.recovering);
    EXPECT_EQ(found.verdict, c.verdict) << found.note;
    EXPECT_EQ(driver_->count("CancelSale"), c.cancels ? 1 : 0);
    if (c.verdict == Verdict::Paid) {
        EXPECT_EQ(found.result.ReceiptNo, 12u);
        EXPECT_EQ(found.result.TotalAmount, 10.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FollowSale,
    ::testing::Values(
        FollowCase{"CardStillRuns", {{12, 6, {}}}, {}, {}, true, Verdict::Pending, false},
        FollowCase{"PrintingStill", {{10, 15, {}}}, {}, {}, true, Verdict::Pending, false},
        FollowCase{"OpenWithoutMoneyIsCancelledOnRecovery",
                   {{5, 1, {}}, {7, 0, {}}},
                   openSale(12, 0),
                   {},
                   true,
                   Verdict::NotPaid,
                   true},
        FollowCase{
            "OpenWithMoneyStaysForTheCashier", {{5, 1, {}}}, openSale(12, 400), {}, true, Verdict::Uncertain, false},
        FollowCase{"OpenIsFollowedNotCancelledOutsideRecovery",
                   {{5, 1, {}}},
                   openSale(12, 0),
                   {},
                   false,
                   Verdict::Pending,
                   false},
        FollowCase{"AnotherSaleOpenAndOursUnknownToTheEcr",
                   {{5, 1, {}}},
                   openSale(13, 0),
                   kNoSuchReceipt,
                   true,
                   Verdict::NotPaid,
                   false},
        FollowCase{"ClosedWithItsPayment", {{7, 0, {}}}, {}, receiptPaidByCard(), false, Verdict::Paid, false},
        FollowCase{"NoSuchReceiptMeansCancelled", {{7, 0, {}}}, {}, kNoSuchReceipt, false, Verdict::NotPaid, false},
        FollowCase{"ReceiptUnreadableIsAskedAgain", {{7, 0, {}}}, {}, kLinkLost, false, Verdict::Pending, false},
        // Only the register's own word that it closed no such receipt is
        // "not paid"; a library that cannot tell says nothing about it.
        FollowCase{"LibraryNotReadyIsAskedAgain", {{7, 0, {}}}, {}, {{}, {1, 0}}, false, Verdict::Pending, false},
        FollowCase{"UndecodableAnswerIsAskedAgain", {{7, 0, {}}}, {}, {{}, {5, 0}}, false, Verdict::Pending, false},
        FollowCase{"ProtectionFailureIsAskedAgain", {{7, 0, {}}}, {}, {{}, {11, 0}}, false, Verdict::Pending, false},
        FollowCase{"FramingFailureIsAskedAgain", {{7, 0, {}}}, {}, {{}, {12, 0}}, false, Verdict::Pending, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A payment never handed to the ECR has no receipt to look for, and an
// open sale it finds is not its own: it is left alone.
TEST_F(ManagerFixture, FollowSaleOfAPaymentNeverHandedOver)
{
    connectDevice();
    driver_->scriptStates({{7, 0, {}}});
    EXPECT_EQ(manager_.FollowSale(PaymentStart{}, true).verdict, Verdict::NotPaid);

    driver_->scriptStates({{5, 1, {}}});
    driver_->scriptSaleStates({openSale(12, 0)});
    EXPECT_EQ(manager_.FollowSale(PaymentStart{"ABCDEFGHIJKL", 0, 0, 1000, 1}, true).verdict, Verdict::NotPaid);
    EXPECT_EQ(driver_->count("GetReceiptData"), 0);
    EXPECT_EQ(driver_->count("CancelSale"), 0) << "the open sale is not the one the payment names";
}

TEST_F(ManagerFixture, FollowSaleWaitsForTheDevice)
{
    EXPECT_EQ(manager_.FollowSale(PaymentStart{"ABCDEFGHIJKL", 3, 12, 1000, 2}, true).verdict, Verdict::Pending);
    EXPECT_TRUE(driver_->calls().empty());
}

}  // namespace
}  // namespace kevo::testing
