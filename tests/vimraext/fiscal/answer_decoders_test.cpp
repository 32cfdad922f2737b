// The answer decoders fed directly: every valid answer cut at every position,
// and the edge cases of what is written and when.
#include "answer_bytes.h"
#include "base/state.h"
#include "connection/ecr_messages.h"
#include "fiscal/payment_applications.h"
#include "fiscal/printing.h"
#include "fiscal/reports.h"
#include "fiscal/sale_data.h"
#include "fiscal/sale_items.h"
#include "fiscal/session_settings.h"
#include "fiscal/state_model.h"

#include <gtest/gtest.h>

#include <QVector>

#include <cstring>
#include <functional>
#include <set>
#include <string>

using namespace vimraext;

namespace {

using Decoder = std::function<int32_t(const QByteArray&)>;

// The sale answers' common beginning: accepted, Sale, [WaitingForInput], mode 0.
AnswerBytes& saleHeader(AnswerBytes& out)
{
    // Takes 17 bytes: 1 for the flag, 4 for the state, 8 for the list (a 4-byte count and one
    // element) and 4 for the mode. Returning the stream lets calls nest, as in
    // totals(saleHeader(line)), which writes the header first.
    return out << true << qint32(5) << QVector<qint32>{1} << qint32(0);
}

AnswerBytes& totals(AnswerBytes& out)
{
    // Five 8-byte amounts and a 4-byte item count, 44 bytes in all. The second amount is the VAT
    // total.
    return out << qint64(1000) << qint64(180) << qint64(1000) << qint64(0) << qint64(0) << qint32(3);
}

// One valid answer with the decoder that reads it. The decoder is wrapped so that it takes nothing
// but the bytes, whatever outputs it needs.
struct TruncationCase {
    std::string name;
    QByteArray answer;
    Decoder decode;
    std::set<int> completeLengths;  // prefix lengths that are whole answers besides the full one
};

std::vector<TruncationCase> truncationCases()
{
    // The decoders run after this function has returned, so their outputs must be static; ordinary
    // locals would be gone by then. It also lets the lambdas use them without a capture. Cases
    // share these variables and overwrite them, so this table is good for checking return codes,
    // not output values.
    static VimraEcrSaleTotals saleTotals;
    static VimraReceiptInfo receipt;
    static VimraEcrSaleItemList items;
    static VimraReceiptDataExt receiptExt;
    static VimraVatData vat;
    static VimraEcrSaleItem section;
    static VimraPrinterData printerData;
    static char text[256];
    static int64_t amounts[8];
    static int32_t numbers[8];
    static int32_t value;
    static int32_t second;
    static uint32_t seconds;
    static uint64_t limit;

    std::vector<TruncationCase> cases;
    // The bytes are taken when add is called, so an answer must be complete by then. Anything
    // streamed into it later is not part of the case.
    auto add = [&cases](std::string name, const AnswerBytes& out, Decoder decode, std::set<int> complete = {}) {
        cases.push_back({std::move(name), out.bytes(), std::move(decode), std::move(complete)});
    };

    AnswerBytes state;
    // This answer starts directly with the ECR state, without the accepted flag of saleHeader.
    state << qint32(5) << QVector<qint32>{1} << qint32(0);
    add("start sale", state, decodeStartSaleAnswer);

    AnswerBytes line;
    totals(saleHeader(line));
    add("add item", line, [](const QByteArray& b) { return decodeAddItemAnswer(b, &saleTotals); });

    AnswerBytes lines;
    totals(saleHeader(lines)) << QVector<qint64>{400, 600};
    add("add items", lines, [](const QByteArray& b) {
        // The count goes in as the number of lines sent. It is set on each call because the same
        // list serves every cut of the answer.
        items.Count = 2;
        return decodeAddItemsAnswer(b, &items, &saleTotals);
    });

    AnswerBytes deletion;
    totals(saleHeader(deletion));
    add("delete item", deletion, [](const QByteArray& b) { return decodeDeleteItemAnswer(b, &saleTotals); });

    AnswerBytes medical;
    saleHeader(medical);
    add("medical contribution", medical, decodeMedicalContributionAnswer);

    AnswerBytes saleState;
    totals(saleHeader(saleState)) << qint32(12) << qint32(3) << qint32(12) << qint32(20261215);
    add("sale state", saleState,
        [](const QByteArray& b) { return decodeSaleStateAnswer(b, &value, &saleTotals, &receipt); });

    AnswerBytes receiptData;
    // Here the totals follow the flag directly, with no state, list or mode between them.
    totals(receiptData << true);
    add("receipt data", receiptData, [](const QByteArray& b) { return decodeReceiptDataAnswer(b, &saleTotals); });

    AnswerBytes ext;
    // In order: flag, value, five amounts, a counted list of pairs, the extra amount and a second
    // counted list of pairs. Both lists hold one pair here.
    ext << true << qint32(7) << qint64(1) << qint64(2) << qint64(3) << qint64(4) << qint64(5) << quint32(1) << qint32(1)
        << qint64(100) << qint64(9) << quint32(1) << qint32(2) << qint64(200);
    // The mandatory part is 1 + 4 + 40 + 16 + 8 + 16 = 85 bytes. The triple that follows adds 13.
    const int extMandatory = ext.size();
    ext << quint8(1) << qint64(100) << qint32(3);
    std::set<int> extComplete;
    // Triples have no count in front and are read to the end of the body, so a cut at or after the
    // mandatory part is still a whole answer. With these sizes that covers the lengths 85 to 97.
    for (int length = extMandatory; length < ext.size(); ++length)
        extComplete.insert(length);
    add(
        "receipt data ext", ext, [](const QByteArray& b) { return decodeReceiptDataExtAnswer(b, &receiptExt); },
        extComplete);

    AnswerBytes transactionAmounts;
    transactionAmounts << QVector<qint64>{100, 200};
    add("transaction amounts", transactionAmounts, [](const QByteArray& b) {
        // The count is the capacity on entry and is overwritten by the decoder, so each call needs
        // a fresh one. It must not exceed the size of the static array.
        int32_t count = 8;
        return decodeTransactionAmountsAnswer(b, amounts, &count);
    });

    AnswerBytes vatData;
    vatData << QVector<qint32>{1, 20} << QVector<qint64>{10, 20} << QVector<qint64>{110, 120};
    add("VAT data", vatData, [](const QByteArray& b) { return decodeVatDataAnswer(b, &vat); });

    AnswerBytes acquirers;
    acquirers << QVector<qint32>{1, 2};
    // The second list may be missing altogether. The first takes 4 + 8 = 12 bytes, so a cut at 12
    // is a whole answer, while cuts at 13 to 19 fall inside the second list and fail.
    const int firstList = acquirers.size();
    acquirers << QVector<qint32>{3};
    add("acquirers", acquirers,
        [](const QByteArray& b) {
            int32_t count = 8;
            return decodeAcquirersAnswer(b, numbers, &count);
        },
        {firstList});

    AnswerBytes blocked;
    blocked << true;
    add("key blocking", blocked, [](const QByteArray& b) { return decodeKeyBlockingAnswer(b, &value); });

    AnswerBytes saleType;
    saleType << true << qint32(2);
    add("sale type", saleType, [](const QByteArray& b) { return decodeSaleTypeAnswer(b, &value); });

    AnswerBytes saleLimit;
    saleLimit << qint64(5000);
    add("sale limit", saleLimit, [](const QByteArray& b) { return decodeSaleLimitAnswer(b, &limit); });

    AnswerBytes invoiceTypes;
    invoiceTypes << qint8(1) << qint8(2);
    add("invoice types", invoiceTypes,
        [](const QByteArray& b) { return decodeInvoiceTypesAnswer(b, &value, &second); });

    AnswerBytes sectionData;
    sectionData << QByteArray("GIDA") << qint32(1);
    add("section data", sectionData, [](const QByteArray& b) { return decodeSectionDataAnswer(b, &section); });

    AnswerBytes report;
    // A cut here leaves the byte string shorter than its stated length, which makes the answer
    // undecodable. That differs from a block that arrives whole but doesn't inflate, which gives
    // an empty text.
    report << true << qCompress(QByteArray("Z RAPORU 1\n"));
    add("report text", report, [](const QByteArray& b) {
        int32_t length = sizeof text;
        return decodeReportTextAnswer(b, text, &length);
    });

    AnswerBytes number;
    number << true << qint32(4);
    add("current number", number, [](const QByteArray& b) { return decodeNumberAnswer(b, &value); });

    AnswerBytes dateTime;
    dateTime << qint32(1765800000);
    add("date and time", dateTime, [](const QByteArray& b) { return decodeDateTimeAnswer(b, &seconds); });

    AnswerBytes accepted;
    // One byte serves three decoders, and the empty body is its only cut.
    accepted << true;
    add("accepted flag", accepted, decodeAccepted);
    add("paper", accepted, decodePaperAnswer);
    add("external printer", accepted, decodeExternalPrinterAnswer);

    AnswerBytes printerRead;
    printerRead << true << QByteArray("abc");
    add("external printer read", printerRead,
        [](const QByteArray& b) { return decodeExternalPrinterReadAnswer(b, &printerData); });

    AnswerBytes collection;
    collection << true << qint32(3);
    add("collection applications", collection,
        [](const QByteArray& b) { return decodeCollectionApplicationsAnswer(b, &value); });
    return cases;
}

TEST(AnswerDecoders, EveryCutOfAValidAnswerIsUndecodable)
{
    for (const TruncationCase& c : truncationCases()) {
        SCOPED_TRACE(c.name);
        // The uncut answer must decode first, or failures of its cuts would prove nothing. As a
        // fatal check it ends the whole test, so the cases after a failing one don't run.
        ASSERT_EQ(c.decode(c.answer), 0);
        for (int length = 0; length < c.answer.size(); ++length) {
            // Code 5 means that the answer could not be decoded. The full length is not in this
            // loop, since it was checked above.
            const int32_t expected = c.completeLengths.count(length) ? 0 : 5;
            EXPECT_EQ(c.decode(c.answer.left(length)), expected) << "cut at " << length;
        }
    }
}

TEST(AnswerDecoders, ApplicationMessageCutInsideTheContentIsDropped)
{
    AnswerBytes body;
    body << qint32(2) << QByteArray("ACK 123");
    int32_t type = 0;
    QByteArray content;
    ASSERT_TRUE(parseApplicationMessage(body.bytes(), &type, &content));
    EXPECT_EQ(type, 2);
    EXPECT_EQ(content, QByteArray("ACK 123"));
    // The body has 4 + 4 + 7 = 15 bytes. Without the last two, the length field still says 7 but
    // only 5 bytes of content are left.
    EXPECT_FALSE(parseApplicationMessage(body.bytes().chopped(2), &type, &content));
}

TEST(AnswerDecoders, ByteStringLengthIsCheckedAgainstTheBodyLeft)
{
    struct Case {
        const char* name;
        AnswerBytes body;
        bool decodes;
    };
    // AnswerBytes holds a QDataStream, which cannot be copied, so the bodies are created empty in
    // place and filled below by index. A new row must keep those indexes in step.
    Case cases[] = {
        {"null string", {}, true},
        {"empty string", {}, true},
        {"forged length next to the null marker", {}, false},
        {"forged length above the largest int", {}, false},
    };
    // Qt writes a null byte array as the length 0xFFFFFFFF and an empty one as length 0. Both have
    // to decode to empty content.
    cases[0].body << qint32(1) << QByteArray();
    cases[1].body << qint32(1) << QByteArray("");
    // One below the null marker, so it has to be taken as a real length, with just 4 bytes behind
    // it.
    cases[2].body << qint32(1) << quint32(0xFFFFFFFE) << qint32(0);
    // This is 2147483648, one more than a 32-bit int can hold. Converted to int it could turn
    // negative and slip past a plain comparison with the bytes left.
    cases[3].body << qint32(1) << quint32(0x80000000) << qint32(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t type = 0;
        // Not empty at the start, so the check below works both ways: a decoded answer must
        // replace this text and a failed one must leave it.
        QByteArray content("previous");
        EXPECT_EQ(parseApplicationMessage(c.body.bytes(), &type, &content), c.decodes);
        EXPECT_EQ(content.isEmpty(), c.decodes) << "written only when the whole answer decoded";
    }
}

TEST(StateReportParser, ReadsTheSaleModeOnlyInSale)
{
    struct Case {
        const char* name;
        QByteArray body;
        bool ok;
        int32_t ecrState, saleState, saleMode;
    };
    // The sale state is the first list element, so {6, 2} gives 6 and an empty list gives 0.
    // Outside state 5 the list and what follows it don't count: the main menu row carries 3 and 99
    // but reports 0 and -1. The cut row announces two elements and holds one.
    const Case cases[] = {
        {"sale with empty list", (AnswerBytes() << qint32(5) << QVector<qint32>{} << qint32(8)).bytes(), true, 5, 0, 8},
        {"sale", (AnswerBytes() << qint32(5) << QVector<qint32>{6, 2} << qint32(0)).bytes(), true, 5, 6, 0},
        {"main menu with extra bytes", (AnswerBytes() << qint32(7) << QVector<qint32>{3} << qint32(99)).bytes(), true,
         7, 0, -1},
        {"cut inside the list", (AnswerBytes() << qint32(5) << quint32(2) << qint32(1)).bytes(), false, -1, 0, -1},
        {"sale without its mode", (AnswerBytes() << qint32(5) << QVector<qint32>{1}).bytes(), false, -1, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t ecrState = -1;
        // Starts at -1, yet the failing rows expect 0: the parser sets this output even when the
        // report turns out to be broken.
        int32_t saleState = -1;
        int32_t saleMode = -1;
        EXPECT_EQ(parseEcrStateReport(c.body, &ecrState, &saleState, &saleMode), c.ok);
        EXPECT_EQ(ecrState, c.ecrState);
        EXPECT_EQ(saleState, c.saleState);
        EXPECT_EQ(saleMode, c.saleMode);
    }
    // Each output may be null when the caller doesn't want it.
    EXPECT_TRUE(parseEcrStateReport(cases[1].body, nullptr, nullptr, nullptr));
}

TEST(StateQuery, ServiceModeAnswersFromTheCachedReportWithoutAConnection)
{
    // The library state is shared by the whole process, so the cache filled here has to be emptied
    // again before the test ends.
    LibraryState& library = state();
    // The last field turns on the service mode. The two empty byte arrays leave the query no
    // device it could ask.
    const ExportDevice serviceModeDevice{QByteArray(), QByteArray(), true};
    library.cachedState = CachedEcrState{5, 6, 8};
    int32_t ecrState = 0;
    int32_t saleState = 0;
    int32_t saleMode = 0;
    EXPECT_EQ(queryEcrState(serviceModeDevice, 100, &ecrState, &saleState, &saleMode), 0)
        << "no application, no device: the cache serves";
    EXPECT_EQ(ecrState, 5);
    EXPECT_EQ(saleState, 6);
    EXPECT_EQ(saleMode, 8);

    library.cachedState = CachedEcrState{};
    // Result 1 shows that the cache did not serve: the query went on to the ECR, and there is no
    // connection.
    EXPECT_EQ(queryEcrState(serviceModeDevice, 100, &ecrState, nullptr, nullptr), 1) << "an empty cache asks the ECR";
    // The cache is filled again, so the failure below is down to the device's mode and not to an
    // empty cache.
    library.cachedState = CachedEcrState{7, 0, 0};
    EXPECT_EQ(queryEcrState(ExportDevice{}, 100, &ecrState, nullptr, nullptr), 1) << "only the service mode caches";
    // Leaves the shared state as other tests expect it.
    library.cachedState = CachedEcrState{};
}

TEST(SaleAnswers, OutputsAreWrittenOnlyWhenTheWholeAnswerDecoded)
{
    AnswerBytes full;
    totals(saleHeader(full)) << qint32(12) << qint32(3) << qint32(12) << qint32(20261215);
    // Flag, state and a one-element list take 1 + 4 + 8 = 13 bytes, so the cut comes just before
    // the sale mode.
    const QByteArray cutAfterList = full.bytes().left(1 + 4 + 8);

    VimraEcrSaleTotals untouched;
    // A pattern instead of zeros, so that a decoder that clears the record too early is caught as
    // well.
    std::memset(&untouched, 0xAB, sizeof untouched);
    VimraEcrSaleTotals saleTotals = untouched;
    VimraReceiptInfo receipt{99, 99, 99, 99};
    int32_t saleState = -1;
    EXPECT_EQ(decodeSaleStateAnswer(cutAfterList, &saleState, &saleTotals, &receipt), 5);
    EXPECT_EQ(saleState, 1) << "the sale state is written as soon as it decoded";
    EXPECT_EQ(std::memcmp(&saleTotals, &untouched, sizeof untouched), 0);
    EXPECT_EQ(receipt.ReceiptNo, 99u);

    ASSERT_EQ(decodeSaleStateAnswer(full.bytes(), &saleState, &saleTotals, &receipt), 0);
    EXPECT_EQ(saleTotals.TotalAmount, 1000u);
    EXPECT_EQ(saleTotals.TotalVat, 180u);
    EXPECT_EQ(saleTotals.ItemCount, 3u);
    EXPECT_EQ(receipt.ReceiptNo, 12u);
    EXPECT_EQ(receipt.ZNo, 3u);
    EXPECT_EQ(receipt.DateTime, 20261215u);

    AnswerBytes mainMenu;
    // State 7 is not a sale. The answer ends after the list, but the result is 6 and not 5, so the
    // state is judged before the missing mode and totals are looked for.
    mainMenu << true << qint32(7) << QVector<qint32>{0};
    saleState = -1;
    EXPECT_EQ(decodeSaleStateAnswer(mainMenu.bytes(), &saleState, &saleTotals, &receipt), 6);
    EXPECT_EQ(saleState, -1);
}

TEST(SaleAnswers, LineOperationsCheckStateAndMode)
{
    struct Case {
        const char* name;
        qint32 ecrState;
        QVector<qint32> saleStates;
        qint32 saleMode;
        // Expected results of the three decoders for the same answer bytes.
        int32_t addItem, addItems, deletion;
    };
    // Code 6 means the ECR is not in a sale, 7 that the first sale state is not 1 or is missing,
    // and 8 that the sale mode is not 0. Adding one item ignores the mode. A deletion accepts the
    // main menu, because removing the last line can close the receipt, but not another state such
    // as 8.
    const Case cases[] = {
        {"waiting for input", 5, {1}, 0, 0, 0, 0}, {"sale mode 8", 5, {1}, 8, 0, 8, 8},
        {"other sale state", 5, {6}, 0, 7, 7, 7},  {"empty sale states", 5, {}, 0, 7, 7, 7},
        {"main menu", 7, {0}, 0, 6, 6, 0},         {"reports", 8, {0}, 0, 6, 6, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerBytes answer;
        // The trailing price list is there for the multi-line decoder. The other two must succeed
        // with these extra bytes behind the totals.
        totals(answer << true << c.ecrState << c.saleStates << c.saleMode) << QVector<qint64>{500};
        VimraEcrSaleTotals saleTotals{};
        VimraEcrSaleItemList items{};
        items.Count = 1;
        EXPECT_EQ(decodeAddItemAnswer(answer.bytes(), &saleTotals), c.addItem);
        EXPECT_EQ(decodeAddItemsAnswer(answer.bytes(), &items, &saleTotals), c.addItems);
        EXPECT_EQ(decodeDeleteItemAnswer(answer.bytes(), &saleTotals), c.deletion);
    }
    AnswerBytes refused;
    // State and mode are fine here, so the 8 comes from the false flag alone. It is the same code
    // that a wrong sale mode gives.
    totals(refused << false << qint32(5) << QVector<qint32>{1} << qint32(0));
    VimraEcrSaleTotals saleTotals{};
    EXPECT_EQ(decodeAddItemAnswer(refused.bytes(), &saleTotals), 8);
}

TEST(SaleAnswers, DeletionThatClosedTheReceiptZeroesTheTotals)
{
    AnswerBytes answer;
    // The answer ends here without totals, so the zeros expected below must be written by the
    // decoder itself.
    answer << true << qint32(7) << QVector<qint32>{0};
    VimraEcrSaleTotals saleTotals{};
    std::memset(&saleTotals, 0xAB, sizeof saleTotals);
    ASSERT_EQ(decodeDeleteItemAnswer(answer.bytes(), &saleTotals), 0);
    const VimraEcrSaleTotals zero{};
    EXPECT_EQ(std::memcmp(&saleTotals, &zero, sizeof zero), 0);
}

TEST(SaleAnswers, MultipleLinesWriteTheReturnedValuesIntoTheSentLines)
{
    VimraEcrSaleItemList items{};
    // The count tells the decoder how many lines were sent, and so how many entries it may write.
    items.Count = 2;
    items.Items[0].UnitPrice = 1;
    items.Items[1].UnitPrice = 2;
    // A sentinel just behind the lines sent; it must survive the call.
    items.Items[2].UnitPrice = 3;
    AnswerBytes answer;
    // Three prices come back for two lines. The third, 800, has no line to go to and is dropped
    // without an error.
    totals(saleHeader(answer)) << QVector<qint64>{400, 600, 800};
    VimraEcrSaleTotals saleTotals{};
    ASSERT_EQ(decodeAddItemsAnswer(answer.bytes(), &items, &saleTotals), 0);
    EXPECT_EQ(items.Count, 2) << "never above the lines sent";
    EXPECT_EQ(items.Items[0].UnitPrice, 400u);
    EXPECT_EQ(items.Items[1].UnitPrice, 600u);
    EXPECT_EQ(items.Items[2].UnitPrice, 3u);
}

TEST(ReceiptDataExt, StoresEightPairsAndTriplesAndCountsEverything)
{
    AnswerBytes answer;
    // Announces ten pairs, two more than the record can store.
    answer << true << qint32(7) << qint64(1) << qint64(2) << qint64(3) << qint64(4) << qint64(5) << quint32(10);
    for (int i = 0; i < 10; ++i)
        answer << qint32(i) << qint64(100 * i);
    answer << qint64(9) << quint32(0);
    // No count precedes the triples, so the decoder reads them until the body ends. These ten are
    // again more than the record keeps.
    for (int i = 0; i < 10; ++i)
        answer << quint8(200 + i) << qint64(i) << qint32(-i);
    VimraReceiptDataExt data;
    std::memset(&data, 0xAB, sizeof data);
    ASSERT_EQ(decodeReceiptDataExtAnswer(answer.bytes(), &data), 0);
    EXPECT_EQ(data.Value, 7);
    EXPECT_EQ(data.Amounts[4], 5);
    // The count is the number received, not the number stored. It can exceed the eight slots, so
    // it must not be used alone as the bound of a loop over the pairs.
    EXPECT_EQ(data.FirstPairCount, 10);
    // The last slot holds the pair with i = 7, so key 7 and amount 100 * 7 = 700. The pairs for 8
    // and 9 are read but not kept.
    EXPECT_EQ(data.FirstPairs[7].Key, 7);
    EXPECT_EQ(data.FirstPairs[7].Amount, 700);
    EXPECT_EQ(data.ExtraAmount, 9);
    EXPECT_EQ(data.SecondPairCount, 0);
    EXPECT_EQ(data.SecondPairs[0].Amount, 0) << "the record is zero-filled";
    EXPECT_EQ(data.Triples[7].Code, 207);
    EXPECT_EQ(data.Triples[7].Value, -7);

    std::memset(&data, 0xAB, sizeof data);
    // 20 bytes cover the flag, the value, the first amount and 7 bytes of the second. Fields that
    // had already decoded must not show in the record.
    EXPECT_EQ(decodeReceiptDataExtAnswer(answer.bytes().left(20), &data), 5);
    const VimraReceiptDataExt zero{};
    EXPECT_EQ(std::memcmp(&data, &zero, sizeof zero), 0) << "a broken answer leaves the record zero";
}

TEST(ListAnswers, CapacityIsCheckedAgainstEverythingReturned)
{
    AnswerBytes acquirers;
    // Five numbers over two lists, written one after the other into a single array.
    acquirers << QVector<qint32>{1, 2, 3} << QVector<qint32>{4, 5};
    int32_t numbers[5] = {};
    int32_t count = 5;
    ASSERT_EQ(decodeAcquirersAnswer(acquirers.bytes(), numbers, &count), 0);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(numbers[3], 4);
    // Enough for the first list but not for both, and the call must still fail.
    count = 4;
    EXPECT_EQ(decodeAcquirersAnswer(acquirers.bytes(), numbers, &count), 4);
    EXPECT_EQ(count, -1);
    // Set anew, because the failed call left -1. Now not even the first list fits, and the outcome
    // must be the same.
    count = 2;
    EXPECT_EQ(decodeAcquirersAnswer(acquirers.bytes(), numbers, &count), 4);
    EXPECT_EQ(count, -1);

    AnswerBytes transactionAmounts;
    transactionAmounts << QVector<qint64>{10, 20, 30};
    int64_t amounts[3] = {};
    count = 2;
    EXPECT_EQ(decodeTransactionAmountsAnswer(transactionAmounts.bytes(), amounts, &count), 4);
    EXPECT_EQ(count, -1);
    count = 3;
    ASSERT_EQ(decodeTransactionAmountsAnswer(transactionAmounts.bytes(), amounts, &count), 0);
    EXPECT_EQ(amounts[2], 30);

    AnswerBytes vat;
    QVector<qint32> rates;
    QVector<qint64> firstAmounts;
    // Ten rates for eight slots. Unlike the lists above, the surplus is dropped and the call
    // succeeds, so the last slot holds rate 8 and amount 80.
    for (int i = 0; i < 10; ++i) {
        rates.append(i + 1);
        firstAmounts.append(10 * (i + 1));
    }
    // The third list has a single amount, since the lists needn't be equally long.
    vat << rates << firstAmounts << QVector<qint64>{7};
    VimraVatData data;
    std::memset(&data, 0xAB, sizeof data);
    ASSERT_EQ(decodeVatDataAnswer(vat.bytes(), &data), 0);
    EXPECT_EQ(data.VatRates[7], 8);
    EXPECT_EQ(data.FirstAmounts[7], 80);
    EXPECT_EQ(data.SecondAmounts[0], 7);
    EXPECT_EQ(data.SecondAmounts[1], 0) << "an amount missing from a shorter list stays 0";
}

TEST(ListAnswers, AForgedCountDoesNotAllocateBeyondTheBody)
{
    AnswerBytes forged;
    // The count claims 4294967280 elements while 4 bytes follow, so it must be checked against the
    // body before space is reserved.
    forged << quint32(0xFFFFFFF0) << qint32(1);
    int32_t numbers[4] = {};
    int32_t count = 4;
    EXPECT_EQ(decodeAcquirersAnswer(forged.bytes(), numbers, &count), 5);
    // A broken answer leaves the capacity as it was; -1 is kept for an array that is too small.
    EXPECT_EQ(count, 4);
}

TEST(ReportText, FitsWithItsTerminatorOrLeavesTheLengthAlone)
{
    const QByteArray report(20, 'x');
    AnswerBytes answer;
    answer << true << qCompress(report);
    char text[32];
    // The 20 characters need a 21st byte for the terminator, which the returned length leaves out.
    int32_t length = 21;
    ASSERT_EQ(decodeReportTextAnswer(answer.bytes(), text, &length), 0);
    EXPECT_EQ(length, 20);
    EXPECT_EQ(std::string(text), report.toStdString());
    // One byte short. The length stays at 20 here, whereas the list decoders set their count to
    // -1.
    length = 20;
    EXPECT_EQ(decodeReportTextAnswer(answer.bytes(), text, &length), 4);
    EXPECT_EQ(length, 20);

    length = 32;
    // In a refused report a reason code takes the place of the text, and it becomes the result.
    EXPECT_EQ(decodeReportTextAnswer((AnswerBytes() << false << qint32(17)).bytes(), text, &length), 17);
    // A reason of 0 would read as success, so it is reported as undecodable.
    EXPECT_EQ(decodeReportTextAnswer((AnswerBytes() << false << qint32(0)).bytes(), text, &length), 5);
}

TEST(ReportText, BlocksThatDoNotInflateGiveAnEmptyText)
{
    EXPECT_EQ(inflateReportText(qCompress(QByteArray("Z 1"))), QByteArray("Z 1"));
    // The first 4 bytes are the size header that qCompress writes, here claiming 5 bytes, and what
    // follows is not zlib data. The explicit 11 is needed because the leading zero bytes would end
    // a C string.
    EXPECT_TRUE(inflateReportText(QByteArray("\x00\x00\x00\x05garbage", 11)).isEmpty());
    // A header claiming 2 GB must not be allocated.
    QByteArray forged = qCompress(QByteArray("Z 1"));
    // Changing the top byte of the size header turns a claim of 3 bytes into 0x7F000003, which is
    // 2130706435.
    forged[0] = char(0x7F);
    EXPECT_TRUE(inflateReportText(forged).isEmpty());
    char text[8];
    int32_t length = sizeof text;
    // The block arrived whole, so the answer counts as decoded and the caller gets success with a
    // length of 0.
    ASSERT_EQ(decodeReportTextAnswer((AnswerBytes() << true << QByteArray("junk")).bytes(), text, &length), 0);
    EXPECT_EQ(length, 0);
}

TEST(SettingsAnswers, EdgeValues)
{
    int32_t first = -1;
    int32_t second = -1;
    // The first type is valid, but 3 is refused as the second, and then neither output is written.
    EXPECT_EQ(decodeInvoiceTypesAnswer((AnswerBytes() << qint8(1) << qint8(3)).bytes(), &first, &second), 5);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(second, -1);

    VimraEcrSaleItem item{};
    item.Section = 2;
    item.UnitPrice = 77;
    // The 120-character name is cut to 96 plus a terminator, and the call still succeeds.
    ASSERT_EQ(decodeSectionDataAnswer((AnswerBytes() << QByteArray(120, 'N') << qint32(20)).bytes(), &item), 0);
    EXPECT_EQ(std::strlen(item.Name), 96u);
    EXPECT_EQ(item.Multiplier, 20u);
    EXPECT_EQ(item.UnitPrice, 77u) << "other fields are left as they were";

    int32_t number = -1;
    EXPECT_EQ(decodeNumberAnswer((AnswerBytes() << false << qint32(4)).bytes(), &number), 8);
    EXPECT_EQ(number, 4) << "written whatever the flag says";

    int32_t saleType = -1;
    // Unlike the number above, the sale type is written only when the flag is true.
    EXPECT_EQ(decodeSaleTypeAnswer((AnswerBytes() << false << qint32(4)).bytes(), &saleType), 8);
    EXPECT_EQ(saleType, -1);

    VimraPrinterData data{};
    // Too much printer data is refused as undecodable instead of being cut like the section name.
    EXPECT_EQ(decodeExternalPrinterReadAnswer((AnswerBytes() << true << QByteArray(513, 'p')).bytes(), &data), 5);
    // As with a refused report, the number after the false flag is the reason and becomes the
    // result.
    EXPECT_EQ(decodeExternalPrinterReadAnswer((AnswerBytes() << false << qint32(3)).bytes(), &data), 3);
    // A refusal has its own code here, 9 in place of the 8 that other flag answers give.
    EXPECT_EQ(decodePaperAnswer((AnswerBytes() << false).bytes()), 9);
}

}  // namespace
