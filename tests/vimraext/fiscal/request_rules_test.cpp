// The argument rules and key sequences the fiscal exports build before they
// talk to the ECR: identity and tax numbers, line checks, typed amounts,
// start-of-sale keys and the slip's line attributes.
#include "fiscal/print_buffer.h"
#include "fiscal/sale_items.h"
#include "fiscal/validators.h"

#include <gtest/gtest.h>

#include <QDataStream>
#include <QList>

using namespace vimraext;

namespace {

// Turns each character into one qint32 key code and stops at the terminator, so "0,05" gives the
// four codes 48, 44, 48, 53. An empty string gives an empty list.
QVector<qint32> keys(const char* text)
{
    QVector<qint32> result;
    for (const char* c = text; *c; ++c)
        result.append(qint32(*c));
    return result;
}

// Worked through for 12345678950: the odd places sum to 25 and the even places before the tenth to
// 20, so 25 × 7 − 20 = 155 gives tenth digit 5. The first ten digits then sum to 50, which gives
// last digit 0. 11111111111 passes the first step but its ten digits sum to 10, so its last digit
// would have to be 0. Only that row separates the two identity checks.
TEST(IdentityAndTaxNumbers, ChecksumRules)
{
    struct Case {
        const char* digits;
        bool identity;
        bool acceptedIdentity;
        bool tax;
    };
    const Case cases[] = {
        {"10000000146", true, true, false},   {"12345678950", true, true, false},
        {"12345678951", false, false, false},  // last check digit
        {"12345678940", false, false, false},  // tenth check digit
        {"02345678950", false, false, false},  // leading zero
        {"11111111111", false, true, false},   // the placeholder the ECR accepts
        {"1234567890", false, false, true},   {"1234567891", false, false, false},
        {"123456789O", false, false, false},  {"", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digits);
        EXPECT_EQ(isValidIdentityNumber(c.digits), c.identity);
        EXPECT_EQ(isAcceptedIdentityNumber(c.digits), c.acceptedIdentity);
        EXPECT_EQ(isValidTaxNumber(c.digits), c.tax);
    }
}

TEST(SaleItemRules, SingleAndMultipleLineChecks)
{
    struct Case {
        const char* name;
        uint64_t price;
        uint32_t multiplier;
        int32_t rate;
        uint64_t discount;
        uint8_t section;
        int32_t unit;
        EcrModel model;
        // Expected result when the line is checked on its own, where 0 means accepted. The
        // multiple check is stricter for free lines: without a section, or with a discount, they
        // pass here and fail there.
        int32_t single;
        int32_t multiple;
    };
    const Case cases[] = {
        {"plain line", 250, 2000, 0, 0, 1, 0, EcrModel::T410, 0, 0},
        {"free line without section", 0, 1000, 0, 0, 0, 0, EcrModel::T410, 0, 1030},
        {"section 9", 250, 1000, 0, 0, 9, 0, EcrModel::T410, 1030, 1030},
        {"rate -101", 250, 1000, -101, 0, 1, 0, EcrModel::T410, 1031, 1031},
        {"rate -100", 250, 1000, -100, 0, 1, 0, EcrModel::T410, 0, 0},
        {"discount equal to the line", 333, 1500, 0, 500, 1, 0, EcrModel::T410, 0, 0},
        {"discount one above the line", 333, 1500, 0, 501, 1, 0, EcrModel::T410, 1032, 1032},
        {"discount with a rate", 333, 1500, 10, 99999, 1, 0, EcrModel::T410, 0, 0},
        {"free line with a discount", 0, 1000, 0, 1, 1, 0, EcrModel::T410, 0, 1032},
        {"unit 8 on T870", 250, 1000, 0, 0, 1, 8, EcrModel::T870, 0, 0},
        {"unit 8 on T410", 250, 1000, 0, 0, 1, 8, EcrModel::T410, 1033, 1033},
        {"unit -1", 250, 1000, 0, 0, 1, -1, EcrModel::Other, 1033, 1033},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VimraEcrSaleItem item{};
        item.UnitPrice = c.price;
        item.Multiplier = c.multiplier;
        item.DiscountRate = c.rate;
        item.DiscountAmount = c.discount;
        item.Section = c.section;
        item.Unit = c.unit;
        EXPECT_EQ(checkSaleItem(item, false, c.model), c.single);
        EXPECT_EQ(checkSaleItem(item, true, c.model), c.multiple);
    }
}

// The amount is in hundredths and is typed as whole units, a comma and exactly two digits: 5
// becomes "0,05", with the leading zero kept.
TEST(TypedAmounts, IntegerPartCommaAndHundredths)
{
    struct Case {
        uint64_t amount;
        const char* typed;
    };
    const Case cases[] = {
        {100, "1,00"}, {5, "0,05"}, {105, "1,05"}, {1, "0,01"}, {123456, "1234,56"}, {999999999999ULL, "9999999999,99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(amountKeys(c.amount), keys(c.typed));
    }
    // The bound is exclusive: twelve digits fill six BCD bytes, so 999999999999 can still be
    // typed, while the bound itself yields an empty key list instead of a shortened amount.
    EXPECT_TRUE(amountKeys(kMaxTypableAmount).isEmpty()) << "six BCD bytes cannot type 10^12 hundredths";
}

// An empty list is a valid result and means that no key is needed, as on the T870 in state 1. With
// the first argument true, the T870 types the same keys in both states, while the T410 needs "M"
// first in state 1.
TEST(StartOfSaleKeys, ByModelScreenAndKind)
{
    const QVector<qint32> enter{Qt::Key_Enter};
    EXPECT_EQ(startOfSaleKeys(false, EcrModel::T870, 1), QVector<qint32>{});
    EXPECT_EQ(startOfSaleKeys(false, EcrModel::T870, 7), enter);
    EXPECT_EQ(startOfSaleKeys(false, EcrModel::T410, 1), keys("E"));
    EXPECT_EQ(startOfSaleKeys(false, EcrModel::Other, 7), keys("EE"));
    EXPECT_EQ(startOfSaleKeys(true, EcrModel::T870, 1), keys("31"));
    EXPECT_EQ(startOfSaleKeys(true, EcrModel::T870, 7), keys("31"));
    EXPECT_EQ(startOfSaleKeys(true, EcrModel::T410, 1), keys("M3"));
    EXPECT_EQ(startOfSaleKeys(true, EcrModel::T410, 7), keys("3"));
}

// The match is case-sensitive and looks only at the start of the serial. An unknown prefix is not
// an error but yields EcrModel::Other.
TEST(ModelBySerial, PrefixesInOrder)
{
    EXPECT_EQ(modelOfSerial("KQ0000000001"), EcrModel::T410);
    EXPECT_EQ(modelOfSerial("VIMRA0000001"), EcrModel::T410);
    EXPECT_EQ(modelOfSerial("ZW0000000001"), EcrModel::T870);
    EXPECT_EQ(modelOfSerial("X40000000001"), EcrModel::T870);
    EXPECT_EQ(modelOfSerial("kq0000000001"), EcrModel::Other);
    EXPECT_EQ(modelOfSerial("AB0000000001"), EcrModel::Other);
}

// The second field sets bit 0 and the third bit 1, while the first field s sets bit s + 2: 1 gives
// 0x08, 5 gives 0x80, and 6 or 40 fall outside the byte and leave nothing. Justified lines use the
// fixed bits 0x14 instead of the size, so both flags set give 0x17.
TEST(SlipLines, AttributeBytes)
{
    EXPECT_EQ(textAttribute(VimraTextFormat{1, 1, 0}), 0x09);
    EXPECT_EQ(textAttribute(VimraTextFormat{0, 1, 1}), 0x07);
    EXPECT_EQ(textAttribute(VimraTextFormat{5, 0, 0}), 0x80);
    EXPECT_EQ(textAttribute(VimraTextFormat{6, 1, 0}), 0x01) << "size bits outside the byte";
    EXPECT_EQ(textAttribute(VimraTextFormat{40, 0, 1}), 0x02);
    EXPECT_EQ(justifiedAttribute(VimraTextFormat{3, 1, 1}), 0x17) << "justified lines ignore the size";
    EXPECT_EQ(kJustifiedLineMarker, QByteArray::fromHex("5f5f40c2a323245f5f"));
}

// Line feeds are split into lines of at most five, so 12 becomes 5 + 5 + 2, and a count of 0 adds
// no line. take() also forgets the encoding, so the next slip has to choose one again.
TEST(SlipLines, BufferSerialisesAndEmpties)
{
    PrintBuffer buffer;
    EXPECT_FALSE(buffer.encodingChosen());
    buffer.addEncoding("UTF-8");
    buffer.addLine(0x09, "TOPLAM");
    buffer.addLineFeeds(12);
    buffer.addLineFeeds(0);
    const QByteArray serialized = buffer.take();
    EXPECT_FALSE(buffer.encodingChosen());
    EXPECT_TRUE(buffer.isEmpty());

    QDataStream in(serialized);
    in.setVersion(QDataStream::Qt_4_6);
    QList<QByteArray> lines;
    in >> lines;
    const QList<QByteArray> expected{QByteArray("\x40UTF-8"), QByteArray("\x09TOPLAM"), QByteArray("\x06\n\n\n\n\n"),
                                     QByteArray("\x06\n\n\n\n\n"), QByteArray("\x06\n\n")};
    EXPECT_EQ(lines, expected);
}

}  // namespace
