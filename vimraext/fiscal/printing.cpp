/*
 * Builds slips in the shared PrintBuffer, sends them to the ECR, and drives the paper check and
 * the external printer. Composing starts with setPrinterEncoding, since text, line feeds and
 * printSlip are refused until an encoding has been chosen. Printing drains the buffer, so the next
 * slip needs its encoding again. Calls that talk to the ECR check their arguments, exchange one
 * request and leave the answer body to a decode function.
 */
#include "fiscal/printing.h"

#include "fiscal/fiscal_common.h"
#include "fiscal/print_buffer.h"

#include <QTextCodec>

#include <cstring>

namespace vimraext {

namespace {

constexpr int32_t kCheckPaperCommand = 8;
constexpr int32_t kPrintSlipCommand = 13;
constexpr int32_t kExternalOpenCommand = 31;
constexpr int32_t kExternalCloseCommand = 32;
constexpr int32_t kExternalWriteCommand = 33;
constexpr int32_t kExternalReadCommand = 34;
constexpr uint32_t kMaxLineFeeds = 20;
constexpr int32_t kMaxPrinterData = 512;

bool isEmptyText(const char* text)
{
    return !text || !*text;
}

bool validPrinterLength(const VimraPrinterData& data)
{
    return data.Length >= 1 && data.Length <= kMaxPrinterData;
}

// The ECR's own failure code after a false flag.
int32_t readEcrCode(AnswerReader& in)
{
    qint32 code = 0;
    return in.read(&code) ? code : VIMRAEXT_BAD_ANSWER;
}

// Shared by open and write, whose answers have the same form: a flag, then a code only when the
// flag is false.
int32_t externalPrinterExchange(const ExportDevice& device, uint32_t timeoutMs, const Request& request)
{
    QByteArray answer;
    if (const int32_t sent = exchange(device, timeoutMs, request, &answer))
        return sent;
    return decodeExternalPrinterAnswer(answer);
}

}  // namespace

int32_t decodePaperAnswer(const QByteArray& body)
{
    AnswerReader in(body);
    bool paper = false;
    if (!in.read(&paper))
        return VIMRAEXT_BAD_ANSWER;
    return paper ? VIMRAEXT_OK : VIMRAEXT_NO_PAPER;
}

int32_t decodeExternalPrinterAnswer(const QByteArray& body)
{
    AnswerReader in(body);
    bool done = false;
    if (!in.read(&done))
        return VIMRAEXT_BAD_ANSWER;
    return done ? VIMRAEXT_OK : readEcrCode(in);
}

int32_t decodeExternalPrinterReadAnswer(const QByteArray& body, VimraPrinterData* data)
{
    AnswerReader in(body);
    bool hasData = false;
    if (!in.read(&hasData))
        return VIMRAEXT_BAD_ANSWER;
    if (!hasData)
        return readEcrCode(in);
    QByteArray bytes;
    // The size is checked before the copy, so an oversized block leaves the caller's record as it
    // was.
    if (!in.read(&bytes) || bytes.size() > kMaxPrinterData)
        return VIMRAEXT_BAD_ANSWER;
    std::memcpy(data->Data, bytes.constData(), size_t(bytes.size()));
    data->Length = bytes.size();
    return VIMRAEXT_OK;
}

int32_t setPrinterEncoding(const char* encoding)
{
    if (!encoding)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_ENCODING);
    // codecForName gives null for a name Qt does not know, so an unknown name never reaches the
    // buffer.
    if (!QTextCodec::codecForName(encoding))
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_ENCODING);
    // A second call does not replace the first encoding; it appends another encoding line after
    // whatever is already composed.
    PrintBuffer::instance().addEncoding(encoding);
    return VIMRAEXT_OK;
}

int32_t addPrintText(const char* text, const VimraTextFormat* format)
{
    // Empty text gets the same code and detail as a null pointer.
    if (isEmptyText(text))
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_PRINT_TEXT);
    if (!format)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_TEXT_FORMAT);
    PrintBuffer& buffer = PrintBuffer::instance();
    if (!buffer.encodingChosen())
        return VIMRAEXT_REFUSED;
    buffer.addLine(textAttribute(*format), text);
    return VIMRAEXT_OK;
}

int32_t addJustifiedPrintText(const char* leftText, const char* rightText, const VimraTextFormat* format)
{
    if (isEmptyText(leftText) || isEmptyText(rightText))
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_PRINT_TEXT);
    if (!format)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_TEXT_FORMAT);
    PrintBuffer& buffer = PrintBuffer::instance();
    if (!buffer.encodingChosen())
        return VIMRAEXT_REFUSED;
    // Both parts travel as one line with the marker between them; the attribute comes from the
    // flags, and the format's Size plays no part.
    buffer.addLine(justifiedAttribute(*format), leftText + kJustifiedLineMarker + rightText);
    return VIMRAEXT_OK;
}

int32_t addPrintLineFeeds(uint32_t count)
{
    PrintBuffer& buffer = PrintBuffer::instance();
    if (!buffer.encodingChosen())
        return VIMRAEXT_REFUSED;
    // Tested after the encoding, so a count of 21 without an encoding yields VIMRAEXT_REFUSED. The
    // largest accepted count, 20, fills four buffer lines.
    if (count > kMaxLineFeeds)
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_LINE_FEED_COUNT);
    buffer.addLineFeeds(count);
    return VIMRAEXT_OK;
}

int32_t printSlip(const ExportDevice& device, uint32_t timeoutMs, int32_t flag)
{
    PrintBuffer& buffer = PrintBuffer::instance();
    if (!buffer.encodingChosen() || buffer.isEmpty())
        return VIMRAEXT_REFUSED;
    Request request(kPrintSlipCommand);
    // Only the low byte of flag counts: 0x100 is sent as false, 0x101 as true. Because take() runs
    // before the exchange, a failed print loses the slip, and the caller must compose it again
    // from the encoding on.
    request << ((flag & 0xFF) != 0) << buffer.take();
    return exchangeAccepted(device, timeoutMs, request);
}

int32_t checkPrinterPaper(const ExportDevice& device, uint32_t timeoutMs)
{
    QByteArray answer;
    if (const int32_t sent = exchange(device, timeoutMs, Request(kCheckPaperCommand), &answer))
        return sent;
    return decodePaperAnswer(answer);
}

int32_t openExternalPrinter(const ExportDevice& device, uint32_t timeoutMs)
{
    return externalPrinterExchange(device, timeoutMs, Request(kExternalOpenCommand));
}

int32_t closeExternalPrinter(const ExportDevice& device)
{
    // No answer is decoded here, so the result carries no code from the ECR about the closing
    // itself.
    return sendWithoutAnswer(device, Request(kExternalCloseCommand));
}

int32_t writeExternalPrinter(const ExportDevice& device, uint32_t timeoutMs, const VimraPrinterData* data)
{
    if (!data)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_DATA);
    if (!validPrinterLength(*data))
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_PRINTER_LENGTH);
    Request request(kExternalWriteCommand);
    // The explicit length keeps zero bytes in the data; without it the array would end at the
    // first one.
    request << QByteArray(data->Data, data->Length);
    return externalPrinterExchange(device, timeoutMs, request);
}

int32_t readExternalPrinter(const ExportDevice& device, uint32_t timeoutMs, VimraPrinterData* data)
{
    if (!data)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_READ_DATA);
    // On entry Length is the number of bytes asked for, 1 to 512; after a successful read it holds
    // the number received.
    if (!validPrinterLength(*data))
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_PRINTER_LENGTH);
    Request request(kExternalReadCommand);
    request << qint32(data->Length);
    QByteArray answer;
    if (const int32_t sent = exchange(device, timeoutMs, request, &answer))
        return sent;
    return decodeExternalPrinterReadAnswer(answer, data);
}

}  // namespace vimraext
