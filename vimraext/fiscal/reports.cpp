/*
 * Prints reports and reads report texts, counters and dates from the ECR. Every query follows one
 * path: check the output pointers and ranges, exchange a single request, then decode the answer
 * body into the caller's variables. Report texts arrive compressed and are inflated before being
 * copied, with *length serving as capacity on entry and text length on return. Printing a report
 * is the exception in that it asks for the ECR state first and sends nothing when the state
 * forbids it.
 */
#include "fiscal/reports.h"

#include "base/frame.h"
#include "fiscal/fiscal_common.h"
#include "fiscal/state_model.h"
#include "vimraext.h"

#include <QDate>
#include <QDateTime>

#include <cstring>

namespace vimraext {

namespace {

constexpr int32_t kPrintReportCommand = 11;
constexpr int32_t kCurrentZCommand = 12;
constexpr int32_t kLastZDateTimeCommand = 17;
constexpr int32_t kEcrDateTimeCommand = 18;
constexpr int32_t kReportDataCommand = 35;
constexpr int32_t kEruCopyCommand = 42;
constexpr int32_t kCurrentSlipNoCommand = 44;

// The first value of a report-data request picks the report; for the fiscal memory a second value
// picks the kind of range. The two constants equal to 2 therefore never compete, as they stand in
// different positions.
constexpr qint8 kZReportData = 0;
constexpr qint8 kXReportData = 1;
constexpr qint8 kFiscalMemoryReport = 2;
constexpr qint8 kRangeByZNumbers = 2;
constexpr qint8 kRangeByDates = 3;

// A protected answer carries at most 65000 bytes and zlib inflates at most
// about 1032:1, so a larger declared size is forged; it must not make us
// allocate it.
constexpr quint32 kMaxReportTextBytes = 1u << 26;

// The exchange and decoding shared by every report-data export.
int32_t fetchReportText(const ExportDevice& device, uint32_t timeoutMs, const Request& request, char* text,
                        int32_t* length)
{
    QByteArray answer;
    if (const int32_t sent = exchange(device, timeoutMs, request, &answer))
        return sent;
    return decodeReportTextAnswer(answer, text, length);
}

// Runs before the exchange, so no request goes out when there is nowhere to put its answer.
int32_t checkReportOutputs(const char* text, const int32_t* length)
{
    if (!text)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_DATA);
    if (!length)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_LENGTH);
    return VIMRAEXT_OK;
}

int32_t reportData(const ExportDevice& device, uint32_t timeoutMs, qint8 report, int16_t number, char* text,
                   int32_t* length)
{
    if (const int32_t refused = checkReportOutputs(text, length))
        return refused;
    Request request(kReportDataCommand);
    request << report << qint16(number);
    return fetchReportText(device, timeoutMs, request, text, length);
}

// nullDetail lets each caller report its own missing pointer, as the Z number and the slip number
// share this code.
int32_t numberQuery(const ExportDevice& device, uint32_t timeoutMs, int32_t commandCode, int32_t* number,
                    int32_t nullDetail)
{
    if (!number)
        return refuse(VIMRAEXT_NULL_ARGUMENT, nullDetail);
    QByteArray answer;
    if (const int32_t sent = exchange(device, timeoutMs, Request(commandCode), &answer))
        return sent;
    return decodeNumberAnswer(answer, number);
}

int32_t dateTimeQuery(const ExportDevice& device, uint32_t timeoutMs, int32_t commandCode, uint32_t* dateTime)
{
    if (!dateTime)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_DATETIME);
    QByteArray answer;
    if (const int32_t sent = exchange(device, timeoutMs, Request(commandCode), &answer))
        return sent;
    // Decoded into a local first, so a failed answer leaves *dateTime alone and the T870
    // conversion is applied before the caller sees a value.
    uint32_t seconds = 0;
    if (const int32_t decoded = decodeDateTimeAnswer(answer, &seconds))
        return decoded;
    *dateTime = modelOf(device) == EcrModel::T870 ? localWallClockToUtc(seconds) : seconds;
    return VIMRAEXT_OK;
}

// 20240315 becomes 15 March 2024. A number that is no calendar date, such as 20241301, gives an
// invalid QDate, which the caller has to test.
QDate dateFromDecimal(int32_t yyyymmdd)
{
    return QDate::fromString(QString::number(yyyymmdd), QStringLiteral("yyyyMMdd"));
}

}  // namespace

QByteArray inflateReportText(const QByteArray& compressed)
{
    if (compressed.size() < 4)
        return QByteArray();
    // The prefix is read most significant byte first: 00 00 01 00 declares 256 bytes. The uchar
    // casts keep bytes from 0x80 up from being sign-extended and spoiling the sum.
    const quint32 declared = (quint32(uchar(compressed.at(0))) << 24) | (quint32(uchar(compressed.at(1))) << 16)
                             | (quint32(uchar(compressed.at(2))) << 8) | quint32(uchar(compressed.at(3)));
    // 65000 times 1032 is 67080000, just under the limit of 67108864. The test must precede
    // qUncompress, which allocates by the declared size.
    if (declared > kMaxReportTextBytes)
        return QByteArray();
    return qUncompress(compressed);
}

int32_t decodeReportTextAnswer(const QByteArray& body, char* text, int32_t* length)
{
    AnswerReader in(body);
    bool hasText = false;
    if (!in.read(&hasText))
        return VIMRAEXT_BAD_ANSWER;
    if (!hasText) {
        qint32 code = 0;
        // A zero code would reach the caller as success although no text was delivered, so it
        // counts as a bad answer.
        if (!in.read(&code) || code == 0)
            return VIMRAEXT_BAD_ANSWER;
        return code;
    }
    QByteArray compressed;
    if (!in.read(&compressed))
        return VIMRAEXT_BAD_ANSWER;
    const QByteArray report = inflateReportText(compressed);
    // One byte is kept for the terminator: a text of 99 bytes needs a capacity of 100, and *length
    // then becomes 99. On refusal neither text nor *length is changed.
    if (qint64(report.size()) + 1 > qint64(*length))
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_CAPACITY);
    std::memcpy(text, report.constData(), size_t(report.size()));
    text[report.size()] = '\0';
    *length = report.size();
    return VIMRAEXT_OK;
}

int32_t decodeNumberAnswer(const QByteArray& body, int32_t* number)
{
    AnswerReader in(body);
    bool accepted = false;
    qint32 value = 0;
    // Both fields must be present before *number is written, so a truncated answer leaves it
    // unchanged.
    if (!in.read(&accepted) || !in.read(&value))
        return VIMRAEXT_BAD_ANSWER;
    *number = value;
    return accepted ? VIMRAEXT_OK : VIMRAEXT_REFUSED;
}

int32_t decodeDateTimeAnswer(const QByteArray& body, uint32_t* seconds)
{
    AnswerReader in(body);
    qint32 value = 0;
    // Read as signed and returned as unsigned, so counts above 2147483647 keep their value.
    if (!in.read(&value))
        return VIMRAEXT_BAD_ANSWER;
    *seconds = uint32_t(value);
    return VIMRAEXT_OK;
}

uint32_t localWallClockToUtc(uint32_t seconds)
{
    // On a host three hours ahead of UTC, 36000 is read as 10:00 and becomes 25200, which is 07:00
    // UTC. The result depends on the time zone set on the host.
    const QDateTime wallClock = QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::UTC);
    return uint32_t(QDateTime(wallClock.date(), wallClock.time(), Qt::LocalTime).toSecsSinceEpoch());
}

int32_t printReport(const ExportDevice& device, bool zReport)
{
    int32_t ecrState = 0;
    if (const int32_t queried = queryEcrState(device, kFixedTimeoutMs, &ecrState, nullptr, nullptr))
        return queried;
    // A pending Z report blocks the X report but not the Z report that clears the way.
    const bool allowed = ecrState == VIMRA_ECR_IDLE || ecrState == VIMRA_ECR_MAIN_MENU
                         || (zReport && ecrState == VIMRA_ECR_Z_REPORT_REQUIRED);
    if (!allowed)
        return VIMRAEXT_WRONG_ECR_STATE;
    Request request(kPrintReportCommand);
    request << zReport;
    return exchangeAccepted(device, kFixedTimeoutMs, request);
}

int32_t readXReportText(const ExportDevice& device, uint32_t timeoutMs, int16_t number, char* text, int32_t* length)
{
    return reportData(device, timeoutMs, kXReportData, number, text, length);
}

int32_t readZReportText(const ExportDevice& device, uint32_t timeoutMs, int16_t number, char* text, int32_t* length)
{
    return reportData(device, timeoutMs, kZReportData, number, text, length);
}

int32_t readFiscalMemoryByZNumbers(const ExportDevice& device, uint32_t timeoutMs, uint16_t firstZ, uint16_t lastZ,
                                   char* text, int32_t* length)
{
    // Equal numbers select a single Z report. A zero lastZ needs no test of its own, being always
    // below a valid firstZ. With several errors at once, the range is reported first, then the
    // device check, then the null outputs.
    if (firstZ == 0 || lastZ < firstZ)
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_Z_NO);
    assumeApiLockHeld();  // the body of an export that takes it
    if (const int32_t known = knownDeviceCheckLocked(true))
        return known;
    if (const int32_t refused = checkReportOutputs(text, length))
        return refused;
    Request request(kReportDataCommand);
    // The casts to qint16 keep all 16 bits, so numbers above 32767 are sent with their bit pattern
    // unchanged.
    request << kFiscalMemoryReport << kRangeByZNumbers << qint16(firstZ) << qint16(lastZ);
    return fetchReportText(device, timeoutMs, request, text, length);
}

int32_t readFiscalMemoryByDates(const ExportDevice& device, uint32_t timeoutMs, int32_t firstDate, int32_t lastDate,
                                char* text, int32_t* length)
{
    if (const int32_t refused = checkReportOutputs(text, length))
        return refused;
    const QDate first = dateFromDecimal(firstDate);
    const QDate last = dateFromDecimal(lastDate);
    // Validity is tested before the order, as comparing invalid dates would say nothing useful;
    // equal dates select one day.
    if (!first.isValid() || !last.isValid() || first > last)
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_DATE_RANGE);
    Request request(kReportDataCommand);
    // Dates travel as Julian day numbers, not in the caller's decimal form: 20000101 is sent as
    // 2451545.
    request << kFiscalMemoryReport << kRangeByDates << quint32(first.toJulianDay()) << quint32(last.toJulianDay());
    return fetchReportText(device, timeoutMs, request, text, length);
}

int32_t printEruCopy(const ExportDevice& device, uint32_t timeoutMs, uint16_t firstNo, uint16_t zNo, uint16_t thirdNo)
{
    // firstNo and zNo must be non-zero, while thirdNo is passed on unchecked, zero included.
    if (firstNo == 0)
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_FIRST_NO);
    if (zNo == 0)
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_Z_NO);
    Request request(kEruCopyCommand);
    request << qint16(firstNo) << qint16(zNo) << qint16(thirdNo);
    return exchangeAccepted(device, timeoutMs, request);
}

int32_t readCurrentZ(const ExportDevice& device, uint32_t timeoutMs, int32_t* zNo)
{
    return numberQuery(device, timeoutMs, kCurrentZCommand, zNo, VIMRAEXT_DETAIL_NULL_Z_NO);
}

int32_t readCurrentSlipNo(const ExportDevice& device, uint32_t timeoutMs, int32_t* slipNo)
{
    return numberQuery(device, timeoutMs, kCurrentSlipNoCommand, slipNo, VIMRAEXT_DETAIL_NULL_SLIP_NO);
}

int32_t readLastZDateTime(const ExportDevice& device, uint32_t timeoutMs, uint32_t* dateTime)
{
    return dateTimeQuery(device, timeoutMs, kLastZDateTimeCommand, dateTime);
}

int32_t readEcrDateTime(const ExportDevice& device, uint32_t timeoutMs, uint32_t* dateTime)
{
    return dateTimeQuery(device, timeoutMs, kEcrDateTimeCommand, dateTime);
}

}  // namespace vimraext
