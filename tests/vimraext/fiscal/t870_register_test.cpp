// The model branches of the fiscal exports against a simulated T870 register.
#include "register_session.h"

#include <cstdlib>
#include <ctime>

namespace fiscaltest {
namespace {

// One register session is opened for the whole suite and closed after its last test, so the tests
// share it.
class T870Register : public RegisterSession {
protected:
    static void SetUpTestSuite()
    {
        // A zone three hours east of UTC all year, so reading the register's
        // clock as local wall-clock time shows.
        setenv("TZ", "Europe/Istanbul", 1);
        // setenv alone need not reach the C library's time conversion; tzset makes it read the new
        // zone.
        tzset();
        open("ZW0000000802");
    }
    static void TearDownTestSuite() { close(); }

    // A failed ASSERT here returns only from this helper, so the calling test still runs on.
    void openSaleWithALine(VimraEcrSaleTotals* totals)
    {
        ASSERT_EQ(vimraext_start_sale(5000), VIMRAEXT_OK) << vimraext_error_detail();
        VimraEcrSaleItem line = saleItem(2500, 1000, 3, "GOMLEK");
        line.Unit = 8;  // the T870 knows one unit more
        ASSERT_EQ(vimraext_add_sale_item(5000, &line, totals), VIMRAEXT_OK) << vimraext_error_detail();
        // Waits for the add to be answered, then drops the requests so far, so the test's next
        // requestFields sees only its own traffic.
        ASSERT_TRUE(ecr().waitFor("answered 4"));
        ecr().skipPending();
    }
};

TEST_F(T870Register, SaleStartsByScreenAndCancelsWithConfirmation)
{
    ASSERT_EQ(vimraext_start_sale(5000), VIMRAEXT_OK) << vimraext_error_detail();
    EXPECT_EQ(requestFields(3), keyInput(7, 0, 0, {kEnter}, true));
    ASSERT_EQ(vimraext_cancel_sale(5000), VIMRAEXT_OK) << vimraext_error_detail();
    // Cancelling takes two inputs in order: Escape, then "1" once the second field has moved from
    // 1 to 3.
    EXPECT_EQ(requestFields(3), keyInput(4, 1, -1, {kEscape}, true));
    EXPECT_EQ(requestFields(3), keyInput(4, 3, -1, keys("1"), true));
    ASSERT_TRUE(ecr().waitFor("state 7 0 0"));

    showScreen(VIMRA_ECR_IDLE);
    ASSERT_EQ(vimraext_start_sale(5000), VIMRAEXT_OK) << vimraext_error_detail();
    EXPECT_EQ(requestFields(3), keyInput(1, 0, 0, {}, true)) << "from Idle no key is needed";
    ASSERT_EQ(vimraext_cancel_sale(5000), VIMRAEXT_OK);

    ASSERT_EQ(vimraext_start_sale_with_invoice(5000), VIMRAEXT_OK) << vimraext_error_detail();
    // Successive calls return successive requests, so these two are taken unchecked to reach the
    // third, which carries "31".
    requestFields(3);
    requestFields(3);
    EXPECT_EQ(requestFields(3), keyInput(7, 0, 0, keys("31"), true));
}

TEST_F(T870Register, FurtherPaymentKeysAndThePaymentWithOptions)
{
    VimraEcrSaleTotals totals{};
    openSaleWithALine(&totals);
    ASSERT_EQ(vimraext_add_payment(3, 500), VIMRAEXT_OK) << vimraext_error_detail();
    // Amounts are typed with a decimal comma and two decimals, so 500 becomes "5,00"; the key
    // after it selects the payment type, F13 for type 3 and F10 for type 0.
    QVector<qint32> typed = keys("5,00");
    typed.append(kF13);
    EXPECT_EQ(requestFields(3), keyInput(4, 1, -1, typed, false));

    // Type 2 is not typed as keys: request 49 carries the amount in 64 bits, then the type and
    // both options in 32 bits each.
    ASSERT_EQ(vimraext_add_payment_ext(2, 100, 7, 8), VIMRAEXT_OK) << vimraext_error_detail();
    EXPECT_EQ(requestFields(49), hex(AnswerBytes() << qint64(100) << qint32(2) << qint32(7) << qint32(8)));

    // For type 0 the options 7 and 8 do not appear in the request.
    ASSERT_EQ(vimraext_add_payment_ext(0, 2000, 7, 8), VIMRAEXT_OK) << "other types are plain payments";
    typed = keys("20,00");
    typed.append(kF10);
    EXPECT_EQ(requestFields(3), keyInput(4, 1, -1, typed, false));
    ASSERT_TRUE(ecr().waitFor("state 7 0 0")) << ecr().transcript();

    VimraReceiptInfo receipt{1, 1, 0, 0};
    VimraReceiptDataExt data;
    ASSERT_EQ(vimraext_receipt_data_ext(5000, &receipt, &data), VIMRAEXT_OK) << vimraext_error_detail();
    EXPECT_EQ(requestFields(7), hex(AnswerBytes() << qint32(1) << qint32(1) << true));
    EXPECT_EQ(data.Value, 7);
    EXPECT_EQ(data.Amounts[0], 2500);
    EXPECT_EQ(data.FirstPairCount, 2);
    EXPECT_EQ(data.FirstPairs[0].Amount, 500);
    EXPECT_EQ(data.FirstPairs[1].Amount, 2000);
    EXPECT_EQ(data.Triples[1].Code, 2);
    // data was declared without an initializer in this test, so an unsent entry must be zeroed by
    // the type or the call.
    EXPECT_EQ(data.Triples[2].Code, 0) << "only the triples sent";
}

TEST_F(T870Register, ClockIsReadAsLocalWallClock)
{
    uint32_t seconds = 0;
    ASSERT_EQ(vimraext_ecr_datetime(5000, &seconds), VIMRAEXT_OK);
    // 1765800000 is 12:00 when read as UTC; as local time three hours ahead it is 09:00 UTC, hence
    // 10800 seconds less.
    EXPECT_EQ(seconds, 1765800000u - 3 * 3600);
}

}  // namespace
}  // namespace fiscaltest
