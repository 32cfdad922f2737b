// X and Z reports, report texts without printing, ERU copies, Z and slip
// numbers, and the ECR's dates.
#pragma once

#include "fiscal/layer.h"

#include <QByteArray>

#include <cstdint>

namespace vimraext {

// The text of a compressed report block (4-byte big-endian length, zlib
// stream); empty when it does not inflate or claims an absurd size.
QByteArray inflateReportText(const QByteArray& compressed);

// Copies the report text into text and sets *length (the capacity on entry);
// 4 / 1044 when text and terminator do not fit. Without text the ECR's own
// non-zero code is the result (5 for a zero code).
int32_t decodeReportTextAnswer(const QByteArray& body, char* text, int32_t* length);
// The number is written whatever the accepted flag says.
int32_t decodeNumberAnswer(const QByteArray& body, int32_t* number);
int32_t decodeDateTimeAnswer(const QByteArray& body, uint32_t* seconds);

// The ECR count read as local wall-clock time (T870): the UTC date and time
// the value denotes, taken as host local time, in seconds since 1970 UTC.
uint32_t localWallClockToUtc(uint32_t seconds);

}  // namespace vimraext
