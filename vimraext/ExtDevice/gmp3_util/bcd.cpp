/*
 * Converts between integers, dates or times and packed BCD, where one byte carries two decimal
 * digits. Every encoder ends in bcd, which peels off two digits at a time. bcdFixed pads or cuts
 * that result to a width, and the date and time forms join such pieces. bcdToInt goes the other
 * way through pairValue. The functions share no state and report no errors.
 */
#include "ExtDevice/gmp3_util/bcd.h"

#include <QDate>
#include <QTime>

namespace vimraext {

namespace {

// The tens digit goes into the high nibble: 42 gives 2 + 16 * 4 = 66, which is 0x42.
char bcdPair(uint64_t twoDigits)
{
    return static_cast<char>((twoDigits % 10) + 16 * ((twoDigits / 10) % 10));
}

// 0x42 gives 42. A nibble above 9, as in 0x4A, gives 255, a value no valid byte can produce.
int pairValue(uint8_t byte)
{
    const int high = byte >> 4;
    const int low = byte & 0x0F;
    if (high > 9 || low > 9) {
        return 255;
    }
    return 10 * high + low;
}

}  // namespace

QByteArray bcd(uint64_t number)
{
    QByteArray out;
    // The body runs once even for 0, so zero becomes one 00 byte and not an empty array.
    do {
        out.prepend(bcdPair(number % 100));
        number /= 100;
    } while (number != 0);
    return out;
}

QByteArray bcdFixed(uint64_t number, int width)
{
    if (width <= 0) {
        return QByteArray();
    }
    const QByteArray digits = bcd(number);
    if (digits.size() >= width) {
        return digits.left(width);
    }
    // bcdFixed(7, 3) puts two zero bytes before 07.
    return QByteArray(width - digits.size(), '\0') + digits;
}

QByteArray bcdDate(const QDate& date, bool fourDigitYear)
{
    if (!date.isValid()) {
        return QByteArray(fourDigitYear ? 4 : 3, '\0');
    }
    // 5 March 2024 becomes 24 03 05, or 20 24 03 05 with the four-digit year.
    const QByteArray year = fourDigitYear ? bcdFixed(static_cast<uint64_t>(date.year()), 2)
                                          : bcdFixed(static_cast<uint64_t>(date.year() % 100), 1);
    return year + bcdFixed(static_cast<uint64_t>(date.month()), 1) + bcdFixed(static_cast<uint64_t>(date.day()), 1);
}

QByteArray bcdTime(const QTime& time, bool withoutSeconds)
{
    if (!time.isValid()) {
        return QByteArray(withoutSeconds ? 2 : 3, '\0');
    }
    // Hours, minutes and seconds stay below 100, so bcd gives exactly one byte for each, 00
    // included.
    QByteArray out = bcd(static_cast<uint64_t>(time.hour())) + bcd(static_cast<uint64_t>(time.minute()));
    if (!withoutSeconds) {
        out += bcd(static_cast<uint64_t>(time.second()));
    }
    return out;
}

// Invalid nibbles are not reported: 01 9A gives 1 * 100 + 255 = 355.
uint64_t bcdToInt(const QByteArray& bytes)
{
    // Horner's scheme gives each byte its power of 100; unsigned arithmetic
    // wraps instead of overflowing on absurdly long input.
    uint64_t result = 0;
    for (const char byte : bytes) {
        result = result * 100 + static_cast<uint64_t>(pairValue(static_cast<uint8_t>(byte)));
    }
    return result;
}

}  // namespace vimraext
