/*
 * Checks identity and tax numbers by recomputing their check digits, rounds a line amount, and
 * turns an amount into keypad key codes. The functions keep no state; the number checks test
 * length and digits before indexing.
 */
#include "fiscal/validators.h"

#include "ExtDevice/gmp3_util/bcd.h"

#include <cmath>

namespace vimraext {

namespace {

bool allDigits(const QByteArray& text)
{
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

int digitAt(const QByteArray& text, int index)
{
    return text.at(index) - '0';
}

}  // namespace

bool isValidIdentityNumber(const QByteArray& digits)
{
    if (digits.size() != 11 || !allDigits(digits) || digits.at(0) == '0')
        return false;
    int odd = 0;
    int even = 0;
    for (int i = 0; i < 9; ++i)
        (i % 2 == 0 ? odd : even) += digitAt(digits, i);
    // The remainder can be negative: odd 1 and even 36 give -29, remainder -9, so adding 10 yields
    // 1.
    const int tenth = ((7 * odd - even) % 10 + 10) % 10;
    if (digitAt(digits, 9) != tenth)
        return false;
    int sum = 0;
    for (int i = 0; i < 10; ++i)
        sum += digitAt(digits, i);
    return digitAt(digits, 10) == sum % 10;
}

bool isAcceptedIdentityNumber(const QByteArray& digits)
{
    // The placeholder needs its own test: its first ten digits sum to 10, requiring a final 0, not
    // 1.
    return digits == "11111111111" || isValidIdentityNumber(digits);
}

bool isValidTaxNumber(const QByteArray& digits)
{
    if (digits.size() != 10 || !allDigits(digits))
        return false;
    int sum = 0;
    for (int i = 0; i < 9; ++i) {
        const int t = (digitAt(digits, i) + 9 - i) % 10;
        int u = (t * (1 << (9 - i))) % 9;
        // Only t = 9 gets here, since powers of two share no factor with 9.
        if (u == 0 && t != 0)
            u = 9;
        sum += u;
    }
    return digitAt(digits, 9) == (10 - sum % 10) % 10;
}

uint64_t lineAmount(uint64_t unitPrice, uint32_t multiplier)
{
    // 333 at multiplier 1500 gives 499.5, hence 500.
    return uint64_t(std::floor(double(unitPrice) * multiplier / 1000.0 + 0.5));
}

QVector<qint32> amountKeys(uint64_t amount)
{
    if (amount >= kMaxTypableAmount)
        return {};
    const QByteArray bcd = bcdFixed(amount, 6);
    QVector<qint32> keys;
    for (int i = 0; i < 5; ++i) {
        for (const int digit : {uchar(bcd.at(i)) >> 4, uchar(bcd.at(i)) & 0x0F}) {
            // Zeros are skipped only until the first key: 12345 types 1 2 3 , 4 5.
            if (digit != 0 || !keys.isEmpty())
                keys.append('0' + digit);
        }
    }
    if (keys.isEmpty())
        keys.append('0');
    keys.append(',');
    keys.append('0' + (uchar(bcd.at(5)) >> 4));
    keys.append('0' + (uchar(bcd.at(5)) & 0x0F));
    return keys;
}

}  // namespace vimraext
