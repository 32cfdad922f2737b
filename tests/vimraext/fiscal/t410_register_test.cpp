// The fiscal exports against a simulated T410 register: argument checks
// before any device contact, whole sales with cash and card, and every
// family of exports with the request bytes the register receives.
#include "register_session.h"

#include <QDate>
#include <QList>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace fiscaltest {
namespace {

// Shares one simulated register and one library connection among the tests of the suite, while the
// inherited SetUp resets the register before each test. Receipt and Z numbers can therefore be
// expected to start at 1, but a test that breaks the connection has to restore it for the tests
// that follow.
class T410Register : public RegisterSession {
protected:
    // The KQ prefix is what makes the library treat the device as a T410, and with it chooses the
    // keys, units and payment types that the tests expect.
    static void SetUpTestSuite() { open("KQ0000000801"); }
    static void TearDownTestSuite() { close(); }

    // Opens a receipt with lines of 10.00 (section 1) and 5.50 × 2 (section 2).
    void openSaleWithLines(VimraEcrSaleTotals* totals)
    {
        // A failed ASSERT in this helper only leaves the helper, not the calling test; the failure
        // is still recorded.
        ASSERT_EQ(vimraext_start_sale(5000), VIMRAEXT_OK) << vimraext_error_detail();
        VimraEcrSaleItem bread = saleItem(1000, 1000, 1, "EKMEK");
        VimraEcrSaleItem soap = saleItem(550, 2000, 2, "SABUN");
        ASSERT_EQ(vimraext_add_sale_item(5000, &bread, totals), VIMRAEXT_OK);
        ASSERT_EQ(vimraext_add_sale_item(5000, &soap, totals), VIMRAEXT_OK);
        // One wait for each of the two lines. Skipping what is left then drops the start-of-sale
        // key input, so that the caller's next requestFields(3) finds the caller's own keys. The
        // receipt stands at 1000 + 550 × 2 = 2100 hundredths.
        ASSERT_TRUE(ecr().waitFor("answered 4"));
        ASSERT_TRUE(ecr().waitFor("answered 4"));
        ecr().skipPending();
    }
};

// One call that the library has to refuse by itself, with the export's return value and the detail
// code expected right after it. In the table, null pointers give 3 and bad values 4; the rows with
// 8 concern the model or a slip without encoding and carry detail 0.
struct RefusalCase {
    const char* name;
    std::function<int32_t()> call;
    int32_t result;
    int32_t detail;
};

// The register is connected and on its main menu, so a call that slipped past its argument check
// would really send a request. The query at the end relies on this.
TEST_F(T410Register, ArgumentsAreCheckedBeforeAnyRequest)
{
    VimraEcrSaleTotals totals{};
    VimraReceiptInfo receipt{5, 1, 0, 0};
    VimraEcrSaleItem good = saleItem(1000, 1000, 1, "X");
    int32_t value = 0;
    char text[64];
    int32_t length = sizeof text;
    int64_t amounts[4];
    VimraPrinterData printerData{};
    // The multiplier is fixed at 1000, that is a quantity of one, so the line amount equals the
    // price and a discount of 101 on a price of 100 is just one too much.
    auto item = [](uint64_t price, uint8_t section, int32_t rate, uint64_t discount, int32_t unit) {
        VimraEcrSaleItem line = saleItem(price, 1000, section, "X");
        line.DiscountRate = rate;
        line.DiscountAmount = discount;
        line.Unit = unit;
        return line;
    };
    // The list is static so that the returned pointer outlives the lambda; the next call
    // overwrites it. Every slot gets the same line, so with the valid line a count of 0 or 11 is
    // the only fault.
    auto list = [](uint16_t count, VimraEcrSaleItem line) {
        static VimraEcrSaleItemList items;
        items = VimraEcrSaleItemList{};
        items.Count = count;
        for (VimraEcrSaleItem& slot : items.Items)
            slot = line;
        return &items;
    };
    // Static for the same reason as the item list. Clearing it first keeps values of an earlier
    // row out of the next one, and strncpy pads shorter texts with zeros.
    auto invoice = [](int32_t type, int32_t customer, const char* tax, const char* number, int32_t mode) {
        static VimraInvoiceInfo info;
        info = VimraInvoiceInfo{};
        info.InvoiceType = type;
        info.CustomerType = customer;
        std::strncpy(info.TaxNumber, tax, sizeof info.TaxNumber);
        std::strncpy(info.InvoiceNo, number, sizeof info.InvoiceNo);
        info.InvoiceMode = mode;
        return &info;
    };
    // Each of these lines breaks one rule at a time, so the detail code shows which check refused
    // it. The free line without a section is valid alone and is refused only in a list.
    const VimraEcrSaleItem freeLine = item(0, 0, 0, 0, 0);
    const VimraEcrSaleItem freeDiscounted = item(0, 1, 0, 1, 0);
    const VimraEcrSaleItem section9 = item(100, 9, 0, 0, 0);
    const VimraEcrSaleItem rate = item(100, 1, -101, 0, 0);
    const VimraEcrSaleItem discount = item(100, 1, 0, 101, 0);
    const VimraEcrSaleItem unit = item(100, 1, 0, 0, 8);
    // These two are not const because vimraext_section_data takes the item as input and output:
    // the section number goes in and the section's data comes back.
    VimraEcrSaleItem section0 = item(0, 0, 0, 0, 0);
    VimraEcrSaleItem sectionItem9 = item(0, 9, 0, 0, 0);
    const VimraTextFormat format{0, 0, 0};

    // The lambdas run in the loop below, not while the table is built. Rows using list() or
    // invoice() therefore refill the static structure just before the export reads it, and changes
    // to captured variables are seen by later rows.
    const RefusalCase cases[] = {
        {"state: null ECR state", [] { return vimraext_ecr_state(1000, nullptr); }, 3, 770},
        {"sale state of ECR: null", [&] { return vimraext_ecr_sale_state(1000, &value, nullptr); }, 3, 771},
        {"line: null item", [&] { return vimraext_add_sale_item(1000, nullptr, &totals); }, 3, 774},
        {"line: null totals", [&] { return vimraext_add_sale_item(1000, &good, nullptr); }, 3, 772},
        {"line: section 9", [&] { return vimraext_add_sale_item(1000, &section9, &totals); }, 4, 1030},
        {"line: rate", [&] { return vimraext_add_sale_item(1000, &rate, &totals); }, 4, 1031},
        {"line: discount", [&] { return vimraext_add_sale_item(1000, &discount, &totals); }, 4, 1032},
        {"line: unit 8 on T410", [&] { return vimraext_add_sale_item(1000, &unit, &totals); }, 4, 1033},
        {"lines: null list", [&] { return vimraext_add_multiple_sale_items(1000, nullptr, &totals); }, 3, 775},
        {"lines: null totals", [&] { return vimraext_add_multiple_sale_items(1000, list(1, good), nullptr); }, 3, 772},
        {"lines: none", [&] { return vimraext_add_multiple_sale_items(1000, list(0, good), &totals); }, 4, 1034},
        {"lines: eleven", [&] { return vimraext_add_multiple_sale_items(1000, list(11, good), &totals); }, 4, 1034},
        {"lines: free line", [&] { return vimraext_add_multiple_sale_items(1000, list(2, freeLine), &totals); }, 4,
         1030},
        {"lines: free discounted",
         [&] { return vimraext_add_multiple_sale_items(1000, list(1, freeDiscounted), &totals); }, 4, 1032},
        {"delete: null totals", [] { return vimraext_delete_last_sale_item(1000, nullptr); }, 3, 772},
        {"medical: identity", [] { return vimraext_add_medical_contribution(1000, 100, 12345678951ULL); }, 4, 1027},
        {"sale state: null state", [&] { return vimraext_sale_state(1000, nullptr, &totals, &receipt); }, 3, 771},
        {"sale state: null totals", [&] { return vimraext_sale_state(1000, &value, nullptr, &receipt); }, 3, 772},
        {"sale state: null receipt", [&] { return vimraext_sale_state(1000, &value, &totals, nullptr); }, 3, 773},
        {"receipt: null", [&] { return vimraext_receipt_data(1000, nullptr, &totals); }, 3, 773},
        {"receipt: null totals", [&] { return vimraext_receipt_data(1000, &receipt, nullptr); }, 3, 772},
        {"receipt: number 0",
         [&] {
             // Only the receipt number is wrong here; the Z number is valid, so 1039 comes from
             // the receipt number check.
             VimraReceiptInfo zero{0, 1, 0, 0};
             return vimraext_receipt_data(1000, &zero, &totals);
         },
         4, 1039},
        {"receipt: Z 0",
         [&] {
             VimraReceiptInfo zero{5, 0, 0, 0};
             return vimraext_receipt_data(1000, &zero, &totals);
         },
         4, 1040},
        {"receipt ext: T410",
         [&] {
             // Left uninitialised on purpose of the row: the export is refused for the model, and
             // the test reads nothing from it.
             VimraReceiptDataExt data;
             return vimraext_receipt_data_ext(1000, &receipt, &data);
         },
         8, 0},
        {"amounts: null", [&] { return vimraext_transaction_amounts_of_sale(1000, nullptr, &value); }, 3, 789},
        {"amounts: null count", [&] { return vimraext_transaction_amounts_of_sale(1000, amounts, nullptr); }, 3, 790},
        {"VAT: null", [] { return vimraext_vat_data_of_sale(1000, nullptr); }, 3, 791},
        {"acquirers: null", [&] { return vimraext_active_acquirers(1000, nullptr, &value); }, 3, 777},
        {"acquirers of sale: null count", [&] { return vimraext_acquirers_of_sale(1000, &value, nullptr); }, 3, 778},
        {"X data: null text", [&] { return vimraext_x_data(1000, 1, nullptr, &length); }, 3, 793},
        {"Z data: null length", [&] { return vimraext_z_data(1000, 1, text, nullptr); }, 3, 794},
        {"FM by Z: reversed", [&] { return vimraext_fm_data_z_no(1000, 5, 4, text, &length); }, 4, 1040},
        {"FM by Z: from 0", [&] { return vimraext_fm_data_z_no(1000, 0, 4, text, &length); }, 4, 1040},
        {"FM by date: 30 February", [&] { return vimraext_fm_data_date(1000, 20250230, 20250301, text, &length); }, 4,
         1047},
        {"FM by date: reversed", [&] { return vimraext_fm_data_date(1000, 20250302, 20250301, text, &length); }, 4,
         1047},
        {"ERU copy: first 0", [] { return vimraext_print_eru_copy(1000, 0, 1, 1); }, 4, 1048},
        {"ERU copy: Z 0", [] { return vimraext_print_eru_copy(1000, 1, 0, 1); }, 4, 1040},
        {"current Z: null", [] { return vimraext_current_z(1000, nullptr); }, 3, 779},
        {"slip number: null", [] { return vimraext_current_slip_no(1000, nullptr); }, 3, 796},
        {"last Z time: null", [] { return vimraext_last_z_datetime(1000, nullptr); }, 3, 780},
        {"ECR time: null", [] { return vimraext_ecr_datetime(1000, nullptr); }, 3, 780},
        {"cashier: null", [] { return vimraext_set_cashier_name(1000, nullptr); }, 3, 785},
        {"key blocking: null", [] { return vimraext_ecr_key_blocking_status(1000, nullptr); }, 3, 786},
        {"sale type: null", [] { return vimraext_sale_type(1000, nullptr); }, 3, 787},
        {"sale limit: null", [] { return vimraext_sale_limit(1000, nullptr); }, 3, 784},
        {"set sale limit: 0", [] { return vimraext_set_sale_limit(0); }, 4, 1051},
        {"invoice types: null first", [&] { return vimraext_invoice_types(1000, nullptr, &value); }, 3, 797},
        {"invoice types: null second", [&] { return vimraext_invoice_types(1000, &value, nullptr); }, 3, 798},
        {"set invoice types: first 3", [] { return vimraext_set_invoice_types(3, 0); }, 4, 1052},
        {"set invoice types: second 3", [] { return vimraext_set_invoice_types(0, 3); }, 4, 1053},
        {"section: null", [] { return vimraext_section_data(1000, nullptr); }, 3, 774},
        {"section: 0", [&] { return vimraext_section_data(1000, &section0); }, 4, 1030},
        {"section: 9", [&] { return vimraext_section_data(1000, &sectionItem9); }, 4, 1030},
        {"serial: null", [] { return vimraext_ecr_serialno(nullptr); }, 3, 768},
        {"encoding: null", [] { return vimraext_printer_set_encoding(nullptr); }, 3, 781},
        {"encoding: unknown", [] { return vimraext_printer_set_encoding("NO-SUCH-CODEC"); }, 4, 1041},
        {"text before encoding", [&] { return vimraext_printer_add_text("A", &format); }, 8, 0},
        {"slip before encoding", [] { return vimraext_print_slip(1000, 0); }, 8, 0},
        {"printer write: null", [] { return vimraext_external_printer_write(1000, nullptr); }, 3, 793},
        {"printer write: length 0", [&] { return vimraext_external_printer_write(1000, &printerData); }, 4, 1046},
        {"printer read: null", [] { return vimraext_external_printer_read(1000, nullptr); }, 3, 792},
        {"printer read: 513",
         [&] {
             // Changes the shared printerData. The write row above needs its length still at 0, so
             // this row has to stay after it.
             printerData.Length = 513;
             return vimraext_external_printer_read(1000, &printerData);
         },
         4, 1046},
        {"collection: null", [] { return vimraext_active_collection_applications(1000, nullptr); }, 3, 795},
        {"message: type 2", [] { return vimraext_send_application_message(1000, 2, nullptr, 0); }, 4, 1049},
        {"message: null", [] { return vimraext_send_application_message(1000, 1, nullptr, 3); }, 3, 793},
        {"message: empty", [] { return vimraext_send_application_message(1000, 4, "x", 0); }, 4, 1044},
        {"payment: amount 0", [] { return vimraext_add_payment(1, 0); }, 4, 1042},
        {"payment: 10^12", [] { return vimraext_add_payment(1, 1000000000000ULL); }, 4, 1042},
        {"payment ext: type 2 on T410", [] { return vimraext_add_payment_ext(2, 100, 0, 0); }, 8, 0},
        {"returned slip: type 3", [] { return vimraext_end_sale_with_returned_items_slip(3); }, 4, 0},
        {"invoice: null", [] { return vimraext_end_sale_with_invoice(nullptr); }, 3, 776},
        {"invoice: type 3", [&] { return vimraext_end_sale_with_invoice(invoice(3, 0, "", "", 1)); }, 4, 1035},
        {"invoice: customer 2", [&] { return vimraext_end_sale_with_invoice(invoice(1, 2, "", "", 1)); }, 4, 1036},
        {"invoice: mode 0", [&] { return vimraext_end_sale_with_invoice(invoice(1, 0, "", "", 0)); }, 4, 1037},
        {"invoice: number short",
         [&] { return vimraext_end_sale_with_invoice(invoice(0, 0, "11111111111", "12345", 1)); }, 4, 1038},
        {"invoice: identity", [&] { return vimraext_end_sale_with_invoice(invoice(1, 0, "12345678951", "", 1)); }, 4,
         1027},
        {"invoice: tax number", [&] { return vimraext_end_sale_with_invoice(invoice(1, 1, "1234567891", "", 1)); }, 4,
         1028},
    };
    // The detail is read directly after the call it belongs to, before another export can replace
    // it. EXPECT lets the remaining rows run after a mismatch.
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(vimraext_error_detail(), c.detail);
    }
    // A harmless query serves as a marker: SetUp skipped all older output, so the first request
    // line seen from here must be command 0. A request from any row above would stand before it.
    int32_t ecrState = 0;
    ASSERT_EQ(vimraext_ecr_state(5000, &ecrState), VIMRAEXT_OK);
    const auto first = ecr().waitFor("request");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "request 0") << "no refused call reached the register";
}

TEST_F(T410Register, WholeCashSaleEndsOnTheMainMenuWithANewReceiptNumber)
{
    ASSERT_EQ(vimraext_login(5000), VIMRAEXT_OK);
    ASSERT_EQ(vimraext_set_cashier_name(5000, "KASIYER 1"), VIMRAEXT_OK);
    ASSERT_EQ(vimraext_start_sale(5000), VIMRAEXT_OK) << vimraext_error_detail();
    // The library sends the keys together with the screen it believes it is on, here the main
    // menu, 7, and asks for an answer. A sale start needs that answer, whereas payment keys
    // further down are sent without one.
    EXPECT_EQ(requestFields(3), keyInput(7, 0, 0, keys("EE"), true));

    VimraEcrSaleTotals totals{};
    VimraEcrSaleItem lines[] = {saleItem(1000, 1000, 1, "EKMEK"), saleItem(550, 2000, 2, "SABUN"),
                                saleItem(1999, 500, 3, "CORAP")};
    for (VimraEcrSaleItem& line : lines)
        ASSERT_EQ(vimraext_add_sale_item(5000, &line, &totals), VIMRAEXT_OK) << vimraext_error_detail();
    // Checks the first of the three line requests, with the field order and widths: 64-bit price,
    // 32-bit multiplier and rate, 64-bit discount, 8-bit section, name bytes and 32-bit unit.
    EXPECT_EQ(requestFields(4), hex(AnswerBytes() << qint64(1000) << qint32(1000) << qint32(0) << qint64(0) << qint8(1)
                                                  << QByteArray("EKMEK") << qint32(0)));
    EXPECT_EQ(totals.TotalAmount, 3100u);  // 10.00 + 11.00 + 10.00 (19.99 × 0.5 rounded)
    EXPECT_EQ(totals.ItemCount, 3u);

    int32_t saleState = -1;
    VimraReceiptInfo receipt{};
    // The date is taken before the call and compared again afterwards, so a run that crosses
    // midnight is accepted with either day.
    const uint32_t today = QDate::currentDate().toString("yyyyMMdd").toUInt();
    ASSERT_EQ(vimraext_sale_state(5000, &saleState, &totals, &receipt), VIMRAEXT_OK);
    EXPECT_TRUE(receipt.DateTime == today || receipt.DateTime == QDate::currentDate().toString("yyyyMMdd").toUInt())
        << "the receipt carries the register clock's date: " << receipt.DateTime;
    EXPECT_EQ(saleState, VIMRA_SALE_WAITING_FOR_INPUT);
    EXPECT_EQ(totals.AmountToPay, 3100u);
    // The tax is contained in the gross amount and rounded per rate: 1000 × 1 / 101 = 9.9 gives
    // 10, 1100 × 20 / 120 = 183.3 gives 183, and 1000 × 10 / 110 = 90.9 gives 91.
    EXPECT_EQ(totals.TotalVat, 10u + 183u + 91u);  // VAT contained at 1 %, 20 % and 10 %
    EXPECT_EQ(receipt.ReceiptNo, 1u);
    EXPECT_EQ(receipt.ZNo, 1u);

    ASSERT_EQ(vimraext_add_payment(1, totals.AmountToPay), VIMRAEXT_OK);
    QVector<qint32> typed = keys("31,00");
    typed.append(kF11);
    // Payment keys are sent with the context 4, 1, -1 and without asking for an answer, so
    // VIMRAEXT_OK only says that the keys went out. The test has to follow the register's screens
    // to know that the receipt is finished.
    EXPECT_EQ(requestFields(3), keyInput(4, 1, -1, typed, false));
    ASSERT_TRUE(ecr().waitFor("state 5 15")) << ecr().transcript();
    ASSERT_TRUE(ecr().waitFor("state 7 0 0")) << ecr().transcript();
    // The waits above read the simulator's own output. This checks the other side, that the
    // library passed the same report on to the registered callback.
    EXPECT_TRUE(callbackSaw(VIMRA_ECR_MAIN_MENU));

    // The two exports divide the work: vimraext_sale_state serves only an open sale, while
    // vimraext_receipt_data fetches a finished receipt by its number and Z number, which receipt
    // still holds from the earlier query.
    EXPECT_EQ(vimraext_sale_state(5000, &saleState, &totals, &receipt), VIMRAEXT_WRONG_ECR_STATE);
    VimraEcrSaleTotals finished{};
    ASSERT_EQ(vimraext_receipt_data(5000, &receipt, &finished), VIMRAEXT_OK);
    EXPECT_EQ(finished.TotalAmount, 3100u);
    EXPECT_EQ(finished.CashPaymentAmount, 3100u);
    int32_t slipNo = 0;
    ASSERT_EQ(vimraext_current_slip_no(5000, &slipNo), VIMRAEXT_OK);
    // The number has already moved on: receipt 1 is finished, so the register now stands at 2.
    EXPECT_EQ(slipNo, 2);
}

// The cash payment key gets no answer and the register reports its printing
// screen at once, just as the next export starts: that report, and the main
// menu after the receipt, reach the callback, in order, in every sale.
TEST_F(T410Register, ReportsThatArriveAsAnExportStartsReachTheCallbackInOrder)
{
    // A device's reports reach the library before its answer to any later
    // request: once one is answered, the reports of the screens SetUp
    // showed have all reached the callback.
    int32_t ecrState = -1;
    ASSERT_EQ(vimraext_ecr_state(5000, &ecrState), VIMRAEXT_OK);
    forgetCallbackStates();

    // The timing differs from sale to sale, so the sequence is repeated. Each sale adds three
    // entries, which makes 30 expected states.
    constexpr int kSales = 10;
    std::vector<int32_t> expected;
    for (int sale = 0; sale < kSales; ++sale) {
        VimraEcrSaleTotals totals{};
        openSaleWithLines(&totals);
        ASSERT_EQ(vimraext_add_payment(1, totals.AmountToPay), VIMRAEXT_OK);
        int32_t saleState = -1;
        // Issued straight after the unanswered payment key, so that the printing report arrives
        // while this export is starting. That overlap is what the test is about.
        ASSERT_EQ(vimraext_ecr_sale_state(5000, &ecrState, &saleState), VIMRAEXT_OK);
        // The next sale can only start from the main menu; with the receipt still open,
        // vimraext_start_sale would return VIMRAEXT_WRONG_ECR_STATE.
        ASSERT_TRUE(ecr().waitFor("state 7 0 0")) << ecr().transcript();
        // The first entry is the opened receipt and the second its printing screen. Both read as a
        // sale because the callback stores only the ECR state and drops the sale state that tells
        // them apart.
        expected.insert(expected.end(), {VIMRA_ECR_SALE, VIMRA_ECR_SALE, VIMRA_ECR_MAIN_MENU});
    }
    // Comparing the whole vectors catches a lost report as well as a swapped one. If reports are
    // missing, callbackStates gives up after 5 s and returns what it has, so the test fails
    // instead of hanging.
    EXPECT_EQ(callbackStates(expected.size()), expected);
}

// Type 1 is typed with F11 and type 0 with F10. The amounts are deliberately smaller than the 2100
// due, so the receipt stays open and both payments can be read back from it.
TEST_F(T410Register, PaymentsTypeTheAmountAndThePaymentKey)
{
    VimraEcrSaleTotals totals{};
    openSaleWithLines(&totals);
    ASSERT_EQ(vimraext_add_payment(1, 5), VIMRAEXT_OK);
    QVector<qint32> cash = keys("0,05");
    cash.append(kF11);
    EXPECT_EQ(requestFields(3), keyInput(4, 1, -1, cash, false));

    ASSERT_EQ(vimraext_add_payment(0, 100), VIMRAEXT_OK);
    QVector<qint32> card = keys("1,00");
    card.append(kF10);
    EXPECT_EQ(requestFields(3), keyInput(4, 1, -1, card, false));
    // The card payment runs on after the export has returned. The figures below are only complete
    // once the register shows the sale again.
    ASSERT_TRUE(ecr().waitFor("card approve"));
    ASSERT_TRUE(ecr().waitFor("state 5 1 0")) << "a part payment returns to the sale";

    int32_t saleState = 0;
    VimraReceiptInfo receipt{};
    ASSERT_EQ(vimraext_sale_state(5000, &saleState, &totals, &receipt), VIMRAEXT_OK);
    EXPECT_EQ(totals.CashPaymentAmount, 5u);
    EXPECT_EQ(totals.CreditCardPaymentAmount, 100u);
    // 5 in cash and 100 by card leave 2100 − 105 = 1995 to pay.
    EXPECT_EQ(totals.AmountToPay, 2100u - 105u);

    EXPECT_EQ(vimraext_add_payment(3, 100), VIMRAEXT_INVALID_ARGUMENT) << "F13 exists only on the T870";
    EXPECT_EQ(vimraext_error_detail(), 1050);

    // Ending the sale sends the payment key alone, with no typed amount, and the register settles
    // the remaining 1995 with it.
    ASSERT_EQ(vimraext_end_sale(1), VIMRAEXT_OK);
    EXPECT_EQ(requestFields(3), keyInput(4, 1, -1, {kF11}, false));
    ASSERT_TRUE(ecr().waitFor("state 7 0 0")) << ecr().transcript();
}

// vimraext_add_payment returns VIMRAEXT_OK for each of these outcomes, because it only sends the
// keys. Whether money was booked shows later, in the reported states and in the receipt's figures.
TEST_F(T410Register, CardPaymentOutcomes)
{
    struct Case {
        const char* outcome;
        std::vector<std::string> states;  // reported after the payment key, in order
        // True when the payment was booked and closed the receipt; otherwise the sale is still
        // open with the full amount due.
        bool paid;
    };
    // The last row waits for the simulator's card line instead of a screen, as no screen is
    // expected for a payment that did not start.
    const Case cases[] = {
        {"approve", {"state 11", "state 12", "state 10", "state 5 15", "state 7 0 0"}, true},
        {"decline", {"state 11", "state 12", "state 5 1 0"}, false},
        {"device-cancelled", {"state 11", "state 12", "state 13", "state 5 1 0"}, false},
        {"never-started", {"card never-started"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        // GoogleTest calls SetUp once per test, not per row, so it is called here to give each
        // outcome a fresh register. It has to come before setOption, because it puts card-outcome
        // back to approve.
        SetUp();
        setOption("card-outcome", c.outcome);
        VimraEcrSaleTotals totals{};
        openSaleWithLines(&totals);
        ASSERT_EQ(vimraext_add_payment(0, totals.AmountToPay), VIMRAEXT_OK);
        QVector<qint32> typed = keys("21,00");
        typed.append(kF10);
        EXPECT_EQ(requestFields(3), keyInput(4, 1, -1, typed, false));
        for (const std::string& state : c.states)
            ASSERT_TRUE(ecr().waitFor(state)) << state << ecr().transcript();
        if (c.paid) {
            EXPECT_TRUE(callbackSaw(VIMRA_ECR_PRINTING_MERCHANT_SLIP));
            // Receipt 1 of Z 1, because the row started with a reset register.
            VimraReceiptInfo receipt{1, 1, 0, 0};
            ASSERT_EQ(vimraext_receipt_data(5000, &receipt, &totals), VIMRAEXT_OK);
            EXPECT_EQ(totals.CreditCardPaymentAmount, 2100u);
            // An approved payment closed the receipt, so the sale state query and the cancellation
            // below would be refused.
            continue;
        }
        int32_t saleState = 0;
        VimraReceiptInfo receipt{};
        ASSERT_EQ(vimraext_sale_state(5000, &saleState, &totals, &receipt), VIMRAEXT_OK);
        EXPECT_EQ(totals.CreditCardPaymentAmount, 0u);
        // Nothing was booked: the full 2100 is still due. That is also what allows the
        // cancellation, since a receipt holding a payment cannot be cancelled.
        EXPECT_EQ(totals.AmountToPay, 2100u);
        ASSERT_EQ(vimraext_cancel_sale(5000), VIMRAEXT_OK) << vimraext_error_detail();
        // Cancelling types "C1" and asks for an answer, unlike the payment keys, so the export can
        // report whether the cancellation worked.
        EXPECT_EQ(requestFields(3), keyInput(4, 1, -1, keys("C1"), true));
    }
}

// Money booked on a receipt stays booked: the register ignores the cancel
// keys, and the library reports the sale still open.
TEST_F(T410Register, AReceiptWithAPaymentIsNotCancelled)
{
    VimraEcrSaleTotals totals{};
    openSaleWithLines(&totals);
    // 1000 of 2100 is a part payment, so the receipt stays open and a cancellation can be
    // attempted at all.
    ASSERT_EQ(vimraext_add_payment(1, 1000), VIMRAEXT_OK);
    int32_t saleState = 0;
    VimraReceiptInfo receipt{};
    ASSERT_EQ(vimraext_sale_state(5000, &saleState, &totals, &receipt), VIMRAEXT_OK);
    // Makes sure the payment is booked before cancelling; otherwise the refusal below would prove
    // nothing about paid receipts.
    ASSERT_EQ(totals.CashPaymentAmount, 1000u);
    EXPECT_EQ(vimraext_cancel_sale(5000), VIMRAEXT_WRONG_ECR_STATE);
    // Asks the register again instead of trusting the return value: the payment is unchanged and
    // the sale still takes input, so the caller can go on and finish it.
    ASSERT_EQ(vimraext_sale_state(5000, &saleState, &totals, &receipt), VIMRAEXT_OK);
    EXPECT_EQ(totals.CashPaymentAmount, 1000u);
    EXPECT_EQ(saleState, VIMRA_SALE_WAITING_FOR_INPUT);
}

// Separates three kinds of refusal: the wrong screen, the right screen with an unsuitable sale
// state, and a suitable sale state with a mode that takes no payments.
TEST_F(T410Register, SaleStatePreconditions)
{
    EXPECT_EQ(vimraext_add_payment(1, 100), VIMRAEXT_WRONG_ECR_STATE) << "no receipt is open";
    EXPECT_EQ(vimraext_cancel_sale(5000), VIMRAEXT_WRONG_ECR_STATE);
    // The simulator is put on a sale screen without a real receipt, so only the reported state
    // numbers decide the result.
    showScreen(5, 6, 0);
    EXPECT_EQ(vimraext_end_sale(1), VIMRAEXT_WRONG_SALE_STATE);
    showScreen(5, 1, 3);
    EXPECT_EQ(vimraext_add_payment(1, 100), VIMRAEXT_REFUSED) << "sale mode 3";
    EXPECT_EQ(vimraext_start_sale(5000), VIMRAEXT_WRONG_ECR_STATE) << "a receipt is open already";
    showScreen(5, 1, 8);
    ASSERT_EQ(vimraext_add_payment(1, 100), VIMRAEXT_OK) << "sale mode 8 takes payments";
    QVector<qint32> typed = keys("1,00");
    typed.append(kF11);
    // The request carries the usual context 4, 1, -1 although the screen was reported as 5, 1, 8:
    // the context is fixed for payment keys and not copied from the current screen.
    EXPECT_EQ(requestFields(3), keyInput(4, 1, -1, typed, false));
}

TEST_F(T410Register, LinesDeletionsAndContributions)
{
    ASSERT_EQ(vimraext_start_sale(5000), VIMRAEXT_OK);
    VimraEcrSaleItemList items{};
    items.Count = 2;
    items.Items[0] = saleItem(1000, 1000, 1, "EKMEK");
    items.Items[1] = saleItem(300, 3000, 4, "KALEM");
    VimraEcrSaleTotals totals{};
    // The list is input and output. 300 × 3000 / 1000 = 900 replaces the unit price of the second
    // line, so a caller that needs the original price has to keep its own copy.
    ASSERT_EQ(vimraext_add_multiple_sale_items(5000, &items, &totals), VIMRAEXT_OK) << vimraext_error_detail();
    EXPECT_EQ(items.Count, 2);
    EXPECT_EQ(items.Items[1].UnitPrice, 900u) << "each line's amount comes back in its price field";
    EXPECT_EQ(totals.TotalAmount, 1900u);

    // With amount 0 the identity number is neither checked nor sent, so 12345 is accepted here,
    // although a wrong number with an amount is refused with 1027.
    ASSERT_EQ(vimraext_add_medical_contribution(5000, 0, 12345), VIMRAEXT_OK);
    EXPECT_EQ(requestFields(9), hex(AnswerBytes() << qint64(0))) << "amount 0 sends the amount alone";
    ASSERT_EQ(vimraext_add_medical_contribution(5000, 250, 11111111111ULL), VIMRAEXT_OK);
    EXPECT_EQ(requestFields(9), hex(AnswerBytes() << qint64(250) << qint64(11111111111LL)));

    ASSERT_EQ(vimraext_delete_sale_item(5000, 1, &totals), VIMRAEXT_OK);
    EXPECT_EQ(requestFields(5), hex(AnswerBytes() << qint32(1)));
    EXPECT_EQ(totals.TotalAmount, 900u);
    EXPECT_EQ(totals.ItemCount, 1u);

    // Filled with a pattern so that the zeros expected below can only come from the export writing
    // them, not from untouched memory.
    std::memset(&totals, 0xAB, sizeof totals);
    ASSERT_EQ(vimraext_delete_last_sale_item(5000, &totals), VIMRAEXT_OK)
        << "deleting the last line closes the receipt";
    // Deleting the last line uses the same command 5 but sends no fields, which is how it differs
    // from deleting a numbered line.
    EXPECT_EQ(requestFields(5), "");
    EXPECT_EQ(totals.TotalAmount, 0u);
    EXPECT_EQ(totals.ItemCount, 0u);
    int32_t ecrState = 0;
    ASSERT_EQ(vimraext_ecr_state(5000, &ecrState), VIMRAEXT_OK);
    EXPECT_EQ(ecrState, VIMRA_ECR_MAIN_MENU);

    // Section 6 lies within the 1 to 8 that the library accepts, so this line does reach the
    // register, and the refusal comes from there.
    VimraEcrSaleItem undefinedSection = saleItem(100, 1000, 6, "YOK");
    EXPECT_EQ(vimraext_add_sale_item(5000, &undefinedSection, &totals), VIMRAEXT_REFUSED);

    ASSERT_EQ(vimraext_start_sale(5000), VIMRAEXT_OK);
    VimraEcrSaleItem longName = saleItem(100, 1000, 1, "");
    // The array is filled to its last byte, so the library has to limit the name by the size of
    // the field and not by a terminator. The expected request carries exactly 96 bytes.
    std::memset(longName.Name, 'A', sizeof longName.Name);  // no terminator at all
    ASSERT_EQ(vimraext_add_sale_item(5000, &longName, &totals), VIMRAEXT_OK);
    // Skips the request of the refused section 6 line, which was also command 4, so that the next
    // one read is the long name.
    requestFields(4);
    EXPECT_EQ(requestFields(4), hex(AnswerBytes() << qint64(100) << qint32(1000) << qint32(0) << qint64(0) << qint8(1)
                                                  << QByteArray(96, 'A') << qint32(0)));
}

TEST_F(T410Register, SessionAndSettings)
{
    ASSERT_EQ(vimraext_block_ecr_keys(), VIMRAEXT_OK);
    // Waits for the register to report the block before its status is queried.
    ASSERT_TRUE(ecr().waitFor("keys-blocked 1"));
    int32_t blocked = -1;
    ASSERT_EQ(vimraext_ecr_key_blocking_status(5000, &blocked), VIMRAEXT_OK);
    EXPECT_EQ(blocked, 1);
    ASSERT_EQ(vimraext_unblock_ecr_keys(), VIMRAEXT_OK);
    ASSERT_EQ(vimraext_ecr_key_blocking_status(5000, &blocked), VIMRAEXT_OK);
    EXPECT_EQ(blocked, 0);

    // The literal is split because a hex escape takes every hex digit that follows: without the
    // break, the E of EKER would be read as part of \x9E.
    ASSERT_EQ(vimraext_set_cashier_name(5000, "\xC5\x9E"
                                              "EKER"),
              VIMRAEXT_OK);
    // The cashier name is converted from UTF-8 and sent as a QString, whereas item names go out as
    // plain bytes.
    EXPECT_EQ(requestFields(21), hex(AnswerBytes() << QString::fromUtf8("\xC5\x9E"
                                                                        "EKER")));
    ASSERT_TRUE(ecr().waitFor("cashier"));

    int32_t saleType = 0;
    // Each setting is read back through its own query, which shows that the register stored the
    // value and not merely that the call returned VIMRAEXT_OK.
    ASSERT_EQ(vimraext_set_sale_type(5000, 3), VIMRAEXT_OK);
    ASSERT_EQ(vimraext_sale_type(5000, &saleType), VIMRAEXT_OK);
    EXPECT_EQ(saleType, 3);

    uint64_t limit = 0;
    ASSERT_EQ(vimraext_set_sale_limit(500000), VIMRAEXT_OK);
    ASSERT_EQ(vimraext_sale_limit(5000, &limit), VIMRAEXT_OK);
    EXPECT_EQ(limit, 500000u);

    int32_t first = -1;
    int32_t second = -1;
    ASSERT_EQ(vimraext_set_invoice_types(2, 0), VIMRAEXT_OK);
    ASSERT_EQ(vimraext_invoice_types(5000, &first, &second), VIMRAEXT_OK);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 0);

    VimraEcrSaleItem section{};
    // The section number selects what is read, and the other fields are filled from the answer.
    section.Section = 1;
    ASSERT_EQ(vimraext_section_data(5000, &section), VIMRAEXT_OK);
    EXPECT_STREQ(section.Name, "GIDA");
    EXPECT_EQ(section.Multiplier, 1u);
    section.Section = 5;
    // An undefined section is no error when queried; it comes back with an empty name. Selling to
    // such a section is what the register refuses.
    ASSERT_EQ(vimraext_section_data(5000, &section), VIMRAEXT_OK);
    EXPECT_STREQ(section.Name, "") << "sections 5 to 8 are not defined";

    // Twelve characters and the terminator.
    char serial[13];
    ASSERT_EQ(vimraext_ecr_serialno(serial), VIMRAEXT_OK);
    EXPECT_STREQ(serial, "KQ0000000801");

    // Logging out and in is checked through the reported screens: 4 after the logout and back to
    // the main menu, 7, after the login.
    ASSERT_EQ(vimraext_logout(5000), VIMRAEXT_OK);
    ASSERT_TRUE(ecr().waitFor("state 4"));
    ASSERT_EQ(vimraext_login(5000), VIMRAEXT_OK);
    ASSERT_TRUE(ecr().waitFor("state 7"));
}

TEST_F(T410Register, ReportsAndTheirTexts)
{
    // On this screen the Z report is the way out: an X report is refused, and the Z report returns
    // the register to the main menu.
    showScreen(VIMRA_ECR_Z_REPORT_REQUIRED);
    EXPECT_EQ(vimraext_x_report(), VIMRAEXT_WRONG_ECR_STATE);
    ASSERT_EQ(vimraext_z_report(), VIMRAEXT_OK);
    EXPECT_EQ(requestFields(11), "01");
    ASSERT_TRUE(ecr().waitFor("state 8"));
    ASSERT_TRUE(ecr().waitFor("state 7"));
    int32_t zNo = 0;
    ASSERT_EQ(vimraext_current_z(5000, &zNo), VIMRAEXT_OK);
    // The report closed Z 1, so the register now counts in Z 2, and the text of Z 1 can be fetched
    // below.
    EXPECT_EQ(zNo, 2);

    char text[4096];
    // The length carries the buffer size in and the text length out, without the terminator. It
    // has to be set to the full size again before a later call, or that call would see only the
    // length of the previous text.
    int32_t length = sizeof text;
    ASSERT_EQ(vimraext_z_data(5000, 1, text, &length), VIMRAEXT_OK);
    EXPECT_EQ(std::string(text, 10), "Z RAPORU 1");
    EXPECT_EQ(length, int32_t(std::strlen(text)));
    // Too small a buffer is refused with 1044 and the length is left at 16, so the caller does not
    // learn the size needed from it.
    int32_t small = 16;
    EXPECT_EQ(vimraext_z_data(5000, 1, text, &small), VIMRAEXT_INVALID_ARGUMENT);
    EXPECT_EQ(vimraext_error_detail(), 1044);
    EXPECT_EQ(small, 16);
    length = sizeof text;
    // Z 7 does not exist. The library hands the register's code 17 through unchanged, so callers
    // have to expect results outside the library's own constants.
    EXPECT_EQ(vimraext_z_data(5000, 7, text, &length), 17) << "the register's own code";
    ASSERT_EQ(vimraext_x_data(5000, 3, text, &length), VIMRAEXT_OK);
    EXPECT_EQ(std::string(text, 10), "X RAPORU 3");

    length = sizeof text;
    ASSERT_EQ(vimraext_fm_data_z_no(5000, 1, 1, text, &length), VIMRAEXT_OK);
    // Skips the three Z texts and the X text requested above, all of them command 35. The call
    // with the small buffer counts as well: its request went out, and the size was found too small
    // only afterwards.
    for (int earlierTexts = 0; earlierTexts < 4; ++earlierTexts)
        requestFields(35);
    EXPECT_EQ(requestFields(35), hex(AnswerBytes() << qint8(2) << qint8(2) << qint16(1) << qint16(1)));
    length = sizeof text;
    // The dates go in as yyyyMMdd and travel as Julian day numbers: 1 January 2026 is day 2461042,
    // and 31 December, 364 days later, is 2461406. The second byte, 3 instead of 2, marks the
    // range as dates and not Z numbers.
    ASSERT_EQ(vimraext_fm_data_date(5000, 20260101, 20261231, text, &length), VIMRAEXT_OK);
    EXPECT_EQ(requestFields(35), hex(AnswerBytes() << qint8(2) << qint8(3) << quint32(2461042) << quint32(2461406)));

    ASSERT_EQ(vimraext_print_eru_copy(5000, 1, 1, 0), VIMRAEXT_OK);
    uint32_t seconds = 0;
    ASSERT_EQ(vimraext_ecr_datetime(5000, &seconds), VIMRAEXT_OK);
    EXPECT_EQ(seconds, 1765800000u) << "other models than the T870 pass the value through";
    ASSERT_EQ(vimraext_last_z_datetime(5000, &seconds), VIMRAEXT_OK);
    EXPECT_GT(seconds, 1765800000u);
}

TEST_F(T410Register, SaleFigures)
{
    VimraEcrSaleTotals totals{};
    openSaleWithLines(&totals);
    // The entries follow the rates on the receipt. For the 1100 sold at 20 %, the first amount is
    // the contained tax, 1100 × 20 / 120 = 183 rounded, and the second is the gross amount.
    VimraVatData vat{};
    ASSERT_EQ(vimraext_vat_data_of_sale(5000, &vat), VIMRAEXT_OK);
    EXPECT_EQ(vat.VatRates[0], 1);
    EXPECT_EQ(vat.VatRates[1], 20);
    EXPECT_EQ(vat.FirstAmounts[1], 183);
    EXPECT_EQ(vat.SecondAmounts[1], 1100);

    ASSERT_EQ(vimraext_add_payment(1, 100), VIMRAEXT_OK);
    ASSERT_EQ(vimraext_add_payment(1, 50), VIMRAEXT_OK);
    int64_t amounts[4];
    // The count goes in as the capacity of the array and comes back as the number of payments,
    // which are listed in the order they were made.
    int32_t count = 4;
    ASSERT_EQ(vimraext_transaction_amounts_of_sale(5000, amounts, &count), VIMRAEXT_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(amounts[1], 50);

    int32_t acquirers[8];
    count = 8;
    ASSERT_EQ(vimraext_active_acquirers(5000, acquirers, &count), VIMRAEXT_OK);
    EXPECT_EQ(std::vector<int32_t>(acquirers, acquirers + count), (std::vector<int32_t>{1, 3, 5, 7, 9}));
    // Five acquirers do not fit into four places. The call then fails and sets the count to -1
    // instead of filling part of the list, so the count cannot be reused without setting it again.
    count = 4;
    EXPECT_EQ(vimraext_active_acquirers(5000, acquirers, &count), VIMRAEXT_INVALID_ARGUMENT);
    EXPECT_EQ(count, -1);

    // 2100 − 100 − 50 = 1950, exactly the rest, so the card payment closes the receipt and the
    // register returns to its main menu.
    ASSERT_EQ(vimraext_add_payment(0, 1950), VIMRAEXT_OK);
    ASSERT_TRUE(ecr().waitFor("state 7 0 0")) << ecr().transcript();
    count = 8;
    // Asked after the receipt is finished. The two cash payments have no acquirer, so the card
    // payment gives the only entry.
    ASSERT_EQ(vimraext_acquirers_of_sale(5000, acquirers, &count), VIMRAEXT_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(acquirers[0], 3) << "the acquirer of the card payment";
}

TEST_F(T410Register, EndingWithInvoiceOrReturnedItemsSlip)
{
    VimraEcrSaleTotals totals{};
    openSaleWithLines(&totals);
    VimraInvoiceInfo invoice{};
    invoice.InvoiceType = 1;
    invoice.CustomerType = 1;
    // Customer type 1 makes the library check a tax number; this one passes the checksum, so the
    // invoice gets as far as the register.
    std::memcpy(invoice.TaxNumber, "1234567890", 10);
    // The literal is one character longer than the field: 17 bytes are copied, the letter and 16
    // digits, and the expected request has to end there without reading into the next field.
    std::memcpy(invoice.InvoiceNo, "A12345678901234567", 17);  // all 17 bytes used, no terminator
    invoice.InvoiceMode = 2;
    invoice.InvoiceFlag = 7;
    ASSERT_EQ(vimraext_end_sale_with_invoice(&invoice), VIMRAEXT_OK) << vimraext_error_detail();
    // The number is sent before the tax number, and the flag goes out as a boolean, so 7 arrives
    // as true.
    EXPECT_EQ(requestFields(14), hex(AnswerBytes() << qint32(1) << qint32(1) << QByteArray("A1234567890123456")
                                                   << QByteArray("1234567890") << qint32(2) << true));
    ASSERT_TRUE(ecr().waitFor("state 7 0 0"));

    // A second sale on the same register is possible because the wait above saw the main menu
    // again.
    openSaleWithLines(&totals);
    ASSERT_EQ(vimraext_end_sale_with_returned_items_slip(2), VIMRAEXT_OK);
    // The slip type is sent as four bytes, the most significant first.
    EXPECT_EQ(requestFields(47), "00000002");
    ASSERT_TRUE(ecr().waitFor("state 7 0 0"));
}

TEST_F(T410Register, SlipsAndTheExternalPrinter)
{
    const VimraTextFormat bold{1, 1, 0};
    // Opens the slip: until an encoding is chosen, adding text and printing are refused.
    ASSERT_EQ(vimraext_printer_set_encoding("ISO 8859-9"), VIMRAEXT_OK);
    ASSERT_EQ(vimraext_printer_add_text("TOPLAM", &bold), VIMRAEXT_OK);
    ASSERT_EQ(vimraext_printer_add_justified_text("KDV", "1,83", &bold), VIMRAEXT_OK);
    // Refused as a whole with 1043: none of the 21 feeds shows up in the expected slip below.
    EXPECT_EQ(vimraext_printer_add_line_feed(21), VIMRAEXT_INVALID_ARGUMENT);
    EXPECT_EQ(vimraext_error_detail(), 1043);
    ASSERT_EQ(vimraext_printer_add_line_feed(12), VIMRAEXT_OK);
    // 0x100 has a low byte of 0, so the register receives false although the value passed is not
    // zero.
    ASSERT_EQ(vimraext_print_slip(5000, 0x100), VIMRAEXT_OK);
    // The justified line joins its two texts with the marker between them and uses the attribute
    // 0x14 + 0x01. The 12 feeds are split into 5, 5 and 2, which makes the six lines that the
    // simulator reports.
    const QList<QByteArray> lines{"\x40ISO 8859-9", "\x09TOPLAM",     QByteArray("\x15KDV__@\xC2\xA3#$__1,83"),
                                  "\x06\n\n\n\n\n", "\x06\n\n\n\n\n", "\x06\n\n"};
    // The list is serialised on its own first and then sent as one byte array behind the flag.
    QByteArray serialized;
    QDataStream out(&serialized, QIODevice::WriteOnly);
    out << lines;
    EXPECT_EQ(requestFields(13), hex(AnswerBytes() << false << serialized)) << "only the flag's low byte counts";
    ASSERT_TRUE(ecr().waitFor("slip 6"));
    // Printing emptied the buffer and its encoding, so the next slip is refused until it starts
    // over.
    EXPECT_EQ(vimraext_printer_add_text("TOPLAM", &bold), VIMRAEXT_REFUSED) << "a new slip starts with its encoding";

    ASSERT_EQ(vimraext_check_printer_paper(5000), VIMRAEXT_OK);
    setOption("no-paper", "1");
    EXPECT_EQ(vimraext_check_printer_paper(5000), VIMRAEXT_NO_PAPER);

    VimraPrinterData data{};
    data.Length = 3;
    std::memcpy(data.Data, "abc", 3);
    // The 3 comes from the register and is passed through. It has the same value as the library's
    // result for a null argument, so the number alone does not tell the two apart.
    EXPECT_EQ(vimraext_external_printer_write(5000, &data), 3) << "the register's code: not open";
    ASSERT_EQ(vimraext_external_printer_open(5000), VIMRAEXT_OK);
    ASSERT_EQ(vimraext_external_printer_write(5000, &data), VIMRAEXT_OK);
    VimraPrinterData read{};
    // The length is the number of bytes wanted on the way in and received on the way out. Asking
    // for two of the three bytes written returns the first two.
    read.Length = 2;
    ASSERT_EQ(vimraext_external_printer_read(5000, &read), VIMRAEXT_OK);
    EXPECT_EQ(read.Length, 2);
    EXPECT_EQ(std::string(read.Data, 2), "ab");
    ASSERT_EQ(vimraext_external_printer_close(), VIMRAEXT_OK);
    ASSERT_TRUE(ecr().waitFor("request 32"));
}

// How often text occurs in the library's log file.
int logCount(const std::string& log, const std::string& text)
{
    int count = 0;
    // The search goes on behind each match, so matches do not overlap, and text has to be
    // non-empty for it to advance.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
        ++count;
    return count;
}

// The ERROR lines of a log text, in order, without their time:
// "name - result / detail".
std::vector<std::string> errorLines(const std::string& log)
{
    static const std::string kMarker = "] ERROR: ";
    std::vector<std::string> lines;
    for (size_t start = 0; start < log.size();) {
        // A last line without a newline ends at the end of the log: find returns npos, which min
        // cuts down to the size, and start then moves past it and ends the loop.
        const size_t end = std::min(log.find('\n', start), log.size());
        const size_t at = log.find(kMarker, start);
        // The search for the marker does not stop at the line's end. A hit in a later line, or
        // npos, lies at or behind end, so a line without an error is skipped and the later one is
        // taken in its own turn.
        if (at < end)
            lines.push_back(log.substr(at + kMarker.size(), end - at - kMarker.size()));
        start = end + 1;
    }
    return lines;
}

// Each row is one rule of the header for a failing export: its own line, a
// line under another name, inner steps' lines before its own, or none.
TEST_F(T410Register, FailureRecordsFollowEachExportsRule)
{
    // The expected records are the full ERROR lines of one call as "name - result / detail"; an
    // empty list states that the failure must leave no ERROR line at all.
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        std::vector<std::string> records;  // the ERROR lines expected, in order
    };
    int32_t count = 4;
    VimraEcrSaleTotals totals{};
    char text[64];
    int32_t length = sizeof text;
    VimraPrinterData printerData{};
    const Case cases[] = {
        {"recorded refusal",
         [] { return vimraext_set_cashier_name(1000, nullptr); },
         {"vimraext_set_cashier_name - 3 / 785"}},
        {"recorded refusal of a shared step",
         [] { return vimraext_add_sale_item(1000, nullptr, nullptr); },
         {"vimraext_add_plu_impl - 3 / 774"}},
        {"shared step, then the export",
         [&] { return vimraext_active_acquirers(1000, nullptr, &count); },
         {"acquirers - 3 / 777", "vimraext_active_acquirers - 3 / 777"}},
        {"shared step alone",
         [&] { return vimraext_acquirers_of_sale(1000, nullptr, &count); },
         {"acquirers - 3 / 777"}},
        {"state query, then the export",
         [] { return vimraext_ecr_state(1000, nullptr); },
         {"vimraext_ecr_state_impl - 3 / 770", "vimraext_ecr_state - 3 / 770"}},
        {"start of sale: its shared step alone",
         [] { return vimraext_start_sale(1000); },
         {"vimraext_start_sale_impl - 6 / 0"}},
        {"start with invoice: the shared step, then the export",
         [] { return vimraext_start_sale_with_invoice(1000); },
         {"vimraext_start_sale_impl - 6 / 0", "vimraext_start_sale_with_invoice - 6 / 0"}},
        {"payment type other than 2 is recorded as vimraext_add_payment",
         [] { return vimraext_add_payment_ext(0, 0, 0, 0); },
         {"vimraext_add_payment - 4 / 1042"}},
        {"payment with options refused on the T410",
         [] { return vimraext_add_payment_ext(2, 100, 0, 0); },
         {"vimraext_add_payment_ext - 8 / 0"}},
        {"unrecorded sale state check", [] { return vimraext_add_payment(0, 100); }, {}},
        {"unrecorded null receipt", [&] { return vimraext_receipt_data(1000, nullptr, &totals); }, {}},
        {"unrecorded slip type, refused before the lock",
         [] { return vimraext_end_sale_with_returned_items_slip(3); },
         {}},
        {"unrecorded refusal", [] { return vimraext_ecr_key_blocking_status(1000, nullptr); }, {}},
        {"unrecorded limit", [] { return vimraext_set_sale_limit(0); }, {}},
        {"unrecorded printing", [] { return vimraext_printer_add_line_feed(1); }, {}},
        {"unrecorded external printer write", [] { return vimraext_external_printer_write(1000, nullptr); }, {}},
        {"unrecorded external printer read", [&] { return vimraext_external_printer_read(1000, &printerData); }, {}},
        {"unrecorded report state", [] { return vimraext_x_report(); }, {}},
        {"unrecorded fiscal memory range", [&] { return vimraext_fm_data_z_no(1000, 2, 1, text, &length); }, {}},
    };
    // On the main menu a sale could start and an X report could print. This screen makes those
    // rows fail, and it is set before the first log reading so that its own effects stay out of
    // the comparison.
    showScreen(VIMRA_ECR_Z_REPORT_REQUIRED);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log grows over the whole suite, so its content before the call is remembered and
        // only what was added after it is compared.
        const std::string before = dir().read("libvimraext_log.txt");
        EXPECT_NE(c.call(), VIMRAEXT_OK);
        const std::string after = dir().read("libvimraext_log.txt");
        // The smaller size is used because substr throws when its start lies beyond the end.
        // Comparing whole lists also catches an additional line and a wrong order.
        EXPECT_EQ(errorLines(after.substr(std::min(before.size(), after.size()))), c.records) << after;
    }
}

TEST_F(T410Register, LateAndLostAnswersAreCommunicationFailures)
{
    // The late answer would still come on this connection, so the time-out
    // closes it: no later call can take that answer for its own.
    setOption("late-command", "6");
    // 3000 ms of delay against a time-out of 200 ms makes the call give up well before the answer
    // comes.
    setOption("answer-late-ms", "3000");
    int32_t saleState = -1;
    VimraEcrSaleTotals totals{};
    VimraReceiptInfo receipt{};
    EXPECT_EQ(vimraext_sale_state(200, &saleState, &totals, &receipt), VIMRAEXT_COMM_FAILURE);
    EXPECT_EQ(vimraext_error_detail(), VIMRAEXT_DETAIL_TIMEOUT);
    EXPECT_EQ(logCount(dir().read("libvimraext_log.txt"), "ERROR: vimraext_sale_state - 2 / 517"), 1);
    // The failed call left the output as it was, so the caller still sees its own -1.
    EXPECT_EQ(saleState, -1);
    ASSERT_TRUE(ecr().waitFor("disconnected"));
    // The library does not reconnect by itself: after the time-out, later calls fail at once with
    // their own detail, until the device is closed and initialised again.
    EXPECT_EQ(vimraext_login(5000), VIMRAEXT_COMM_FAILURE);
    EXPECT_EQ(vimraext_error_detail(), VIMRAEXT_DETAIL_NO_CONNECTION);

    vimraext_close();
    ASSERT_EQ(vimraext_initialize(1, "KQ0000000801", "127.0.0.1", port(), 10000), VIMRAEXT_OK)
        << vimraext_error_detail() << ecr().transcript();
    // Waiting for the work connection comes first, as in open(), so that the login below meets a
    // register that is fully attached.
    ASSERT_TRUE(ecr().waitFor("attached"));
    // Here the register takes the request and closes the connection without answering. Only a
    // non-zero detail is required, not a particular one.
    setOption("drop-before-answer", "1");
    EXPECT_EQ(vimraext_login(5000), VIMRAEXT_COMM_FAILURE);
    EXPECT_NE(vimraext_error_detail(), 0);
    ASSERT_TRUE(ecr().waitFor("disconnected"));
    char serial[13] = {};
    // The serial is known from the initialisation, so it can be read even while the connection is
    // gone.
    EXPECT_EQ(vimraext_ecr_serialno(serial), VIMRAEXT_OK) << "the serial number needs no connection";
    EXPECT_STREQ(serial, "KQ0000000801");

    // The register reconnects with its keys; initialising again attaches it.
    vimraext_close();
    ASSERT_EQ(vimraext_initialize(1, "KQ0000000801", "127.0.0.1", port(), 10000), VIMRAEXT_OK)
        << vimraext_error_detail() << ecr().transcript();
    ASSERT_TRUE(ecr().waitFor("attached"));
    setOption("answer-late-ms", "0");
    // Shows that the connection works again, which the following tests of the suite depend on,
    // because they share it.
    ASSERT_EQ(vimraext_login(5000), VIMRAEXT_OK);
}

// Filled by the callback and read by the test, possibly on different threads, so access goes
// through the mutex and the condition variable signals a new entry.
std::mutex messagesMutex;
std::condition_variable messageArrived;
std::vector<std::pair<int32_t, std::string>> messages;

// Copies the message by its length and not up to a terminator, so embedded zero bytes are kept,
// and the stored text does not depend on the library's buffer after the return.
void onApplicationMessage(int32_t type, const char* content, int32_t length)
{
    {
        std::lock_guard<std::mutex> lock(messagesMutex);
        messages.emplace_back(type, std::string(content, size_t(length)));
    }
    messageArrived.notify_all();
}

TEST_F(T410Register, PaymentApplicationsAndMessages)
{
    ASSERT_EQ(vimraext_open_eftpos_application(5000), VIMRAEXT_OK);
    ASSERT_EQ(vimraext_open_mealcard_application(5000), VIMRAEXT_OK);
    ASSERT_EQ(vimraext_open_collection_application(5000), VIMRAEXT_OK);
    // The calls return before the applications are reported; waiting for the last one covers the
    // earlier two, because the register handles requests in order.
    ASSERT_TRUE(ecr().waitFor("application 40"));
    int32_t applications = 0;
    ASSERT_EQ(vimraext_active_collection_applications(5000, &applications), VIMRAEXT_OK);
    EXPECT_EQ(applications, 3);

    // Registered before the message is sent, so that a quick reply cannot arrive without a
    // receiver.
    vimraext_set_application_message_callback(&onApplicationMessage);
    // The zero byte inside the text shows that the given length decides what is sent: all three
    // bytes reach the register.
    ASSERT_EQ(vimraext_send_application_message(5000, 1, "a\0b", 3), VIMRAEXT_OK);
    EXPECT_EQ(requestFields(525), hex(AnswerBytes() << qint32(1) << QByteArray("a\0b", 3)));
    std::unique_lock<std::mutex> lock(messagesMutex);
    // The predicate is checked before waiting as well, so a reply that came while the request was
    // being compared is not missed.
    const bool arrived = messageArrived.wait_for(lock, std::chrono::seconds(5), [] { return !messages.empty(); });
    // Released before the callback is removed, so that a callback still running can take the mutex
    // and finish.
    lock.unlock();
    vimraext_set_application_message_callback(nullptr);
    // Checked only after the callback has been removed, so a missing reply does not leave it
    // registered for later tests.
    ASSERT_TRUE(arrived);
    // The reply has type 2 and repeats the content behind "ACK ": 4 + 3 = 7 bytes, given
    // explicitly because of the zero byte.
    EXPECT_EQ(messages.front(), std::make_pair(2, std::string("ACK a\0b", 7)));
}

}  // namespace
}  // namespace fiscaltest
