/*
 * Checks packing numbers, dates and times into binary coded decimal, two digits to a byte, and
 * reading such bytes back. Expected bytes are written as hex text, which shows the decimal digits
 * directly. Tables cover the edge cases, and a final round trip ties the packing to the reading.
 */
#include "ExtDevice/gmp3_util/bcd.h"

#include "test_bytes.h"

#include <QDate>
#include <QTime>

#include <gtest/gtest.h>

using namespace vimraext;

namespace {

TEST(Bcd, MinimalLengthAndFixedWidth)
{
    // Fixed width pads with zero bytes on the left but cuts on the right: 12345 packs to 01 23 45,
    // and width 2 keeps 01 23, losing the low digits.
    struct Case {
        uint64_t number;
        int width;
        const char* minimal;
        const char* fixed;
    } cases[] = {
        {0, 1, "00", "00"},
        {7, 3, "07", "00 00 07"},
        {42, 1, "42", "42"},
        {99, 2, "99", "00 99"},
        {100, 2, "01 00", "01 00"},
        {1234, 4, "12 34", "00 00 12 34"},
        {12345, 2, "01 23 45", "01 23"},
        {123456789012ULL, 6, "12 34 56 78 90 12", "12 34 56 78 90 12"},
        {18446744073709551615ULL, 6, "18 44 67 44 07 37 09 55 16 15", "18 44 67 44 07 37"},
        {5, 0, "05", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bcd(c.number), hex(c.minimal)) << c.number;
        EXPECT_EQ(bcdFixed(c.number, c.width), hex(c.fixed)) << c.number << " width " << c.width;
    }
}

TEST(Bcd, DatesAndTimes)
{
    EXPECT_EQ(bcdDate(QDate(2024, 3, 5), false), hex("24 03 05"));
    EXPECT_EQ(bcdDate(QDate(2024, 3, 5), true), hex("20 24 03 05"));
    EXPECT_EQ(bcdDate(QDate(2000, 12, 31), false), hex("00 12 31"));
    // Invalid dates and times give zeros of the normal length, so an invalid time packs the same
    // as midnight.
    EXPECT_EQ(bcdDate(QDate(), false), hex("00 00 00"));
    EXPECT_EQ(bcdDate(QDate(), true), hex("00 00 00 00"));
    EXPECT_EQ(bcdTime(QTime(13, 5, 9), false), hex("13 05 09"));
    EXPECT_EQ(bcdTime(QTime(0, 0, 0), false), hex("00 00 00"));
    EXPECT_EQ(bcdTime(QTime(23, 59, 58), true), hex("23 59"));
    EXPECT_EQ(bcdTime(QTime(), false), hex("00 00 00"));
    EXPECT_EQ(bcdTime(QTime(), true), hex("00 00"));
}

TEST(Bcd, ToIntReadsPairsAndCountsBadNibblesAs255)
{
    // Each byte adds to the total times 100, and one with a nibble above 9 counts as 255: 01 0A
    // gives 100 + 255 = 355.
    struct Case {
        const char* bytes;
        uint64_t value;
    } cases[] = {
        {"", 0},     {"05", 5},      {"01 23", 123},       {"99 99", 9999}, {"0A", 255},
        {"A0", 255}, {"01 0A", 355}, {"12 34 56", 123456}, {"00 00 01", 1}, {"FF 00", 25500},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bcdToInt(hex(c.bytes)), c.value) << c.bytes;
    }
    // The largest value fills ten bytes and just fits 64 bits.
    for (const uint64_t n : {0ULL, 9ULL, 10ULL, 100ULL, 65535ULL, 18446744073709551615ULL}) {
        EXPECT_EQ(bcdToInt(bcd(n)), n);
    }
}

}  // namespace
