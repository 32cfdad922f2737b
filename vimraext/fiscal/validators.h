// Argument rules of the fiscal exports that are more than a range check.
#pragma once

#include "fiscal/layer.h"

#include <QByteArray>
#include <QVector>

#include <cstdint>

namespace vimraext {

// A Turkish identity number: 11 digits, the first not 0, two check digits.
bool isValidIdentityNumber(const QByteArray& digits);
// A valid identity number or the placeholder "11111111111" that the ECR accepts.
bool isAcceptedIdentityNumber(const QByteArray& digits);
// A Turkish tax number: 10 digits, the last a check digit.
bool isValidTaxNumber(const QByteArray& digits);

// The line amount a discount amount may not exceed: price times quantity in
// thousandths, rounded half up.
uint64_t lineAmount(uint64_t unitPrice, uint32_t multiplier);

// Amounts from this many hundredths on do not fit six BCD bytes.
constexpr uint64_t kMaxTypableAmount = 1000000000000ULL;

// The keys that type an amount of hundredths on the keypad: the integer part
// without leading zeros (a single '0' when it is 0), ',', two digits of the
// hundredths. Empty when the amount does not fit six BCD bytes.
QVector<qint32> amountKeys(uint64_t amount);

}  // namespace vimraext
