/*
 * Reads and changes the ECR's session and settings through small requests of one command code plus
 * at most two fields. Three patterns recur. Readers check the output pointer, call exchange and
 * pass the body to a decoder, which writes to the caller only once the fields it needs have
 * decoded. Commands answered by the accepted flag go through exchangeAccepted or decodeAccepted.
 * Key blocking, the sale limit and the invoice types are sent without waiting for an answer. The
 * serial number needs no request, as it comes from the device data.
 */
#include "fiscal/session_settings.h"

#include "fiscal/fiscal_common.h"

#include <QString>

#include <cstring>

namespace vimraext {

namespace {

constexpr int32_t kLoginCommand = 1;
constexpr int32_t kLogoutCommand = 2;
constexpr int32_t kSectionDataCommand = 10;
constexpr int32_t kSaleLimitCommand = 15;
constexpr int32_t kCashierNameCommand = 21;
constexpr int32_t kBlockKeysCommand = 23;
constexpr int32_t kKeyBlockingStatusCommand = 24;
constexpr int32_t kSaleTypeCommand = 28;
constexpr int32_t kSetSaleLimitCommand = 43;
constexpr int32_t kSetInvoiceTypesCommand = 45;
constexpr int32_t kInvoiceTypesCommand = 46;
constexpr int32_t kSetSaleTypeCommand = 48;
// The Name buffer must hold one byte more than this, for the terminator.
constexpr int kMaxSectionNameBytes = 96;
constexpr quint8 kMaxInvoiceType = 2;
constexpr int kSerialNumberLength = 12;

}  // namespace

int32_t decodeKeyBlockingAnswer(const QByteArray& body, int32_t* blocked)
{
    AnswerReader in(body);
    // The flag read here is the blocking status itself; no accepted flag comes before it, so false
    // is a valid answer and not a refusal.
    bool isBlocked = false;
    if (!in.read(&isBlocked))
        return VIMRAEXT_BAD_ANSWER;
    *blocked = isBlocked ? 1 : 0;
    return VIMRAEXT_OK;
}

int32_t decodeSaleTypeAnswer(const QByteArray& body, int32_t* saleType)
{
    AnswerReader in(body);
    // A refusal returns here, before the type is read, so the caller's value survives it.
    if (const int32_t accepted = readAccepted(in))
        return accepted;
    qint32 type = 0;
    if (!in.read(&type))
        return VIMRAEXT_BAD_ANSWER;
    *saleType = type;
    return VIMRAEXT_OK;
}

int32_t decodeSaleLimitAnswer(const QByteArray& body, uint64_t* limit)
{
    AnswerReader in(body);
    // The limit is the first field of the answer, with no accepted flag ahead of it as in the sale
    // type answer.
    qint64 value = 0;
    if (!in.read(&value))
        return VIMRAEXT_BAD_ANSWER;
    *limit = uint64_t(value);
    return VIMRAEXT_OK;
}

int32_t decodeInvoiceTypesAnswer(const QByteArray& body, int32_t* firstType, int32_t* secondType)
{
    AnswerReader in(body);
    quint8 first = 0;
    quint8 second = 0;
    // The types are unsigned, so only the upper bound needs a test: 2 passes, while 3 in either
    // place makes the whole answer VIMRAEXT_BAD_ANSWER.
    if (!in.read(&first) || !in.read(&second) || first > kMaxInvoiceType || second > kMaxInvoiceType)
        return VIMRAEXT_BAD_ANSWER;
    *firstType = first;
    *secondType = second;
    return VIMRAEXT_OK;
}

int32_t decodeSectionDataAnswer(const QByteArray& body, VimraEcrSaleItem* item)
{
    AnswerReader in(body);
    QByteArray name;
    qint32 vatRate = 0;
    if (!in.read(&name) || !in.read(&vatRate))
        return VIMRAEXT_BAD_ANSWER;
    // A name of 100 bytes is cut to 96 and its terminator goes to Name[96]; an empty name leaves
    // only the terminator at Name[0].
    const int length = qMin(name.size(), kMaxSectionNameBytes);
    std::memcpy(item->Name, name.constData(), size_t(length));
    item->Name[length] = '\0';
    // The VAT rate is handed back in Multiplier, so after this call that field is no quantity.
    // Section and the remaining fields keep the caller's values.
    item->Multiplier = uint32_t(vatRate);
    return VIMRAEXT_OK;
}

int32_t login(const ExportDevice& device, uint32_t timeoutMs)
{
    return exchangeAccepted(device, timeoutMs, Request(kLoginCommand));
}

int32_t logout(const ExportDevice& device, uint32_t timeoutMs)
{
    return exchangeAccepted(device, timeoutMs, Request(kLogoutCommand));
}

int32_t setCashierName(const ExportDevice& device, uint32_t timeoutMs, const char* name)
{
    if (!name)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_CASHIER_NAME);
    Request request(kCashierNameCommand);
    // The name is taken as UTF-8 and appended as a QString, unlike the line names in appendItem,
    // which are appended as raw bytes.
    request << QString::fromUtf8(name);
    return exchangeAccepted(device, timeoutMs, request);
}

int32_t blockEcrKeys(const ExportDevice& device, bool blocked)
{
    Request request(kBlockKeysCommand);
    // Appended as a bool, the same type that decodeKeyBlockingAnswer reads back.
    request << blocked;
    return sendWithoutAnswer(device, request);
}

int32_t readKeyBlockingStatus(const ExportDevice& device, uint32_t timeoutMs, int32_t* blocked)
{
    if (!blocked)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_KEY_BLOCKED);
    QByteArray answer;
    if (const int32_t sent = exchange(device, timeoutMs, Request(kKeyBlockingStatusCommand), &answer))
        return sent;
    return decodeKeyBlockingAnswer(answer, blocked);
}

int32_t readSaleType(const ExportDevice& device, uint32_t timeoutMs, int32_t* saleType)
{
    if (!saleType)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_SALE_TYPE);
    QByteArray answer;
    if (const int32_t sent = exchange(device, timeoutMs, Request(kSaleTypeCommand), &answer))
        return sent;
    return decodeSaleTypeAnswer(answer, saleType);
}

ExportResult setSaleType(const ExportDevice& device, uint32_t timeoutMs, int32_t saleType)
{
    Request request(kSetSaleTypeCommand);
    // The value is not checked here; whether it is acceptable shows in the accepted flag of the
    // answer.
    request << qint32(saleType);
    QByteArray answer;
    if (const int32_t sent = exchange(device, timeoutMs, request, &answer))
        return sent;
    // Only this result is marked as unrecorded; a failed exchange returns above as an ordinary
    // result.
    return ExportResult::unrecorded(decodeAccepted(answer));
}

int32_t readSaleLimit(const ExportDevice& device, uint32_t timeoutMs, uint64_t* limit)
{
    if (!limit)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_SALE_LIMIT);
    QByteArray answer;
    if (const int32_t sent = exchange(device, timeoutMs, Request(kSaleLimitCommand), &answer))
        return sent;
    return decodeSaleLimitAnswer(answer, limit);
}

int32_t setSaleLimit(const ExportDevice& device, uint64_t limit)
{
    // A limit of 0 is refused before anything is sent. As no answer is awaited, this is the only
    // check whose outcome the caller learns.
    if (limit == 0)
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_SALE_LIMIT);
    Request request(kSetSaleLimitCommand);
    request << qint64(limit);
    return sendWithoutAnswer(device, request);
}

int32_t readInvoiceTypes(const ExportDevice& device, uint32_t timeoutMs, int32_t* firstInvoiceType,
                         int32_t* secondInvoiceType)
{
    // Each pointer has its own detail code, so the caller can tell which one was null; with both
    // null the first is reported.
    if (!firstInvoiceType)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_FIRST_INVOICE_TYPE);
    if (!secondInvoiceType)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_SECOND_INVOICE_TYPE);
    QByteArray answer;
    if (const int32_t sent = exchange(device, timeoutMs, Request(kInvoiceTypesCommand), &answer))
        return sent;
    return decodeInvoiceTypesAnswer(answer, firstInvoiceType, secondInvoiceType);
}

int32_t setInvoiceTypes(const ExportDevice& device, uint32_t firstInvoiceType, uint32_t secondInvoiceType)
{
    // The range must be checked before the narrowing to qint8 below: 258 would otherwise be sent
    // as 2, a valid type.
    if (firstInvoiceType > kMaxInvoiceType)
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_FIRST_INVOICE_TYPE);
    if (secondInvoiceType > kMaxInvoiceType)
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_SECOND_INVOICE_TYPE);
    Request request(kSetInvoiceTypesCommand);
    request << qint8(firstInvoiceType) << qint8(secondInvoiceType);
    return sendWithoutAnswer(device, request);
}

int32_t readSectionData(const ExportDevice& device, uint32_t timeoutMs, VimraEcrSaleItem* item)
{
    if (!item)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_ITEM);
    // The item is input and output at once: Section selects what to ask for and must be 1 to 8,
    // while name and rate come back in the same structure.
    if (item->Section < 1 || item->Section > 8)
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_SECTION);
    Request request(kSectionDataCommand);
    request << qint8(item->Section);
    QByteArray answer;
    if (const int32_t sent = exchange(device, timeoutMs, request, &answer))
        return sent;
    return decodeSectionDataAnswer(answer, item);
}

// Answers from the serial number kept in the device data, without any exchange with the ECR.
int32_t copyEcrSerialNumber(const ExportDevice& device, char* serial)
{
    if (!serial)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_SERIAL);
    // The caller's buffer holds a 12-character serial number and its terminator;
    // a longer number learnt from the ECR must not run past it.
    const QByteArray number = device.pairedSerial.left(kSerialNumberLength);
    // At most 12 bytes are copied, so the terminator lands no further than serial[12]. An empty
    // number yields an empty string and still VIMRAEXT_OK.
    std::memcpy(serial, number.constData(), size_t(number.size()));
    serial[number.size()] = '\0';
    return VIMRAEXT_OK;
}

}  // namespace vimraext
