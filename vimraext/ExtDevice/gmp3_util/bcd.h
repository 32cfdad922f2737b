// Packed BCD values of GMP-3 elements: two decimal digits per byte, most
// significant byte first.
#pragma once

#include "ExtDevice/gmp3_util/layer.h"

#include <QByteArray>

#include <cstdint>

class QDate;
class QTime;

namespace vimraext {

// Minimal length: 7 -> 07, 1234 -> 12 34, 100 -> 01 00, 12345 -> 01 23 45.
QByteArray bcd(uint64_t number);
// bcd(number) with leading zero bytes up to width bytes; when longer, only
// its first (most significant) width bytes: bcdFixed(12345, 2) -> 01 23.
QByteArray bcdFixed(uint64_t number, int width);
// YYMMDD (YYYYMMDD with fourDigitYear); an invalid date gives zero bytes.
QByteArray bcdDate(const QDate& date, bool fourDigitYear);
// HHMMSS (HHMM withoutSeconds); an invalid time gives zero bytes.
QByteArray bcdTime(const QTime& time, bool withoutSeconds);
// Sum of each byte's two-digit value times 100 to the power of the bytes
// after it; a byte with a nibble above 9 counts as 255. 01 23 -> 123.
uint64_t bcdToInt(const QByteArray& bytes);

}  // namespace vimraext
