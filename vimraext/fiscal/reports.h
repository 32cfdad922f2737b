// X and Z reports, report texts without printing, ERU copies, Z and slip
// numbers, and the ECR's dates.
#pragma once

#include "base/export_frame.h"
#include "fiscal/layer.h"

#include <QByteArray>

#include <cstdint>

namespace vimraext {

// X or Z report printed, in the ECR states that allow it.
int32_t printReport(const ExportDevice& device, bool zReport);
// Report texts. The fiscal memory by Z numbers checks its range first, then
// runs the readiness check of the report-data exports itself.
int32_t readXReportText(const ExportDevice& device, uint32_t timeoutMs, int16_t number, char* text, int32_t* length);
int32_t readZReportText(const ExportDevice& device, uint32_t timeoutMs, int16_t number, char* text, int32_t* length);
int32_t readFiscalMemoryByZNumbers(const ExportDevice& device, uint32_t timeoutMs, uint16_t firstZ, uint16_t lastZ,
                                   char* text, int32_t* length);
int32_t readFiscalMemoryByDates(const ExportDevice& device, uint32_t timeoutMs, int32_t firstDate, int32_t lastDate,
                                char* text, int32_t* length);
int32_t printEruCopy(const ExportDevice& device, uint32_t timeoutMs, uint16_t firstNo, uint16_t zNo, uint16_t thirdNo);
int32_t readCurrentZ(const ExportDevice& device, uint32_t timeoutMs, int32_t* zNo);
int32_t readCurrentSlipNo(const ExportDevice& device, uint32_t timeoutMs, int32_t* slipNo);
int32_t readLastZDateTime(const ExportDevice& device, uint32_t timeoutMs, uint32_t* dateTime);
int32_t readEcrDateTime(const ExportDevice& device, uint32_t timeoutMs, uint32_t* dateTime);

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
