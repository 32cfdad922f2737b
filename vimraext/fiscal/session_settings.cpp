#include "fiscal/session_settings.h"

#include "base/frame.h"
#include "base/state.h"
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
constexpr int kMaxSectionNameBytes = 96;
constexpr quint8 kMaxInvoiceType = 2;
constexpr int kSerialNumberLength = 12;

int32_t blockEcrKeys(bool blocked)
{
    static const char* const kName = "block_ecr_keys";
    TraceScope trace(kName);
    if (const int32_t ready = readinessCheck())
        return recordResult(ready, kName);
    Request request(kBlockKeysCommand);
    request << blocked;
    return recordResult(sendWithoutAnswer(request), kName);
}

}  // namespace

int32_t sendCommandWithoutData(uint32_t timeoutMs, int32_t commandCode)
{
    static const char* const kName = "send_message_without_data";
    TraceScope trace(kName);
    if (const int32_t ready = readinessCheck())
        return recordResult(ready, kName);
    return recordResult(exchangeAccepted(timeoutMs, Request(commandCode)), kName);
}

int32_t decodeKeyBlockingAnswer(const QByteArray& body, int32_t* blocked)
{
    AnswerReader in(body);
    bool isBlocked = false;
    if (!in.read(&isBlocked))
        return VIMRAEXT_BAD_ANSWER;
    *blocked = isBlocked ? 1 : 0;
    return VIMRAEXT_OK;
}

int32_t decodeSaleTypeAnswer(const QByteArray& body, int32_t* saleType)
{
    AnswerReader in(body);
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
    const int length = qMin(name.size(), kMaxSectionNameBytes);
    std::memcpy(item->Name, name.constData(), size_t(length));
    item->Name[length] = '\0';
    item->Multiplier = uint32_t(vatRate);
    return VIMRAEXT_OK;
}

}  // namespace vimraext

using namespace vimraext;

extern "C" {

VIMRAEXT_API int32_t vimraext_login(int32_t timeoutMs)
{
    ExportGuard guard("vimraext_login");
    return sendCommandWithoutData(uint32_t(timeoutMs), kLoginCommand);
}

VIMRAEXT_API int32_t vimraext_logout(int32_t timeoutMs)
{
    ExportGuard guard("vimraext_logout");
    return sendCommandWithoutData(uint32_t(timeoutMs), kLogoutCommand);
}

VIMRAEXT_API int32_t vimraext_set_cashier_name(int32_t timeoutMs, const char* name)
{
    static const char* const kName = "vimraext_set_cashier_name";
    ExportGuard guard(kName);
    if (const int32_t ready = readinessCheck())
        return recordResult(ready, kName);
    if (!name)
        return recordResult(refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_CASHIER_NAME), kName);
    Request request(kCashierNameCommand);
    request << QString::fromUtf8(name);
    return recordResult(exchangeAccepted(uint32_t(timeoutMs), request), kName);
}

VIMRAEXT_API int32_t vimraext_block_ecr_keys(void)
{
    ExportGuard guard("vimraext_block_ecr_keys");
    return blockEcrKeys(true);
}

VIMRAEXT_API int32_t vimraext_unblock_ecr_keys(void)
{
    ExportGuard guard("vimraext_unblock_ecr_keys");
    return blockEcrKeys(false);
}

VIMRAEXT_API int32_t vimraext_ecr_key_blocking_status(int32_t timeoutMs, int32_t* blocked)
{
    ExportGuard guard("vimraext_ecr_key_blocking_status");
    if (const int32_t ready = readinessCheck())
        return ready;
    if (!blocked)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_KEY_BLOCKED);
    QByteArray answer;
    if (const int32_t sent = exchange(uint32_t(timeoutMs), Request(kKeyBlockingStatusCommand), &answer))
        return sent;
    return decodeKeyBlockingAnswer(answer, blocked);
}

VIMRAEXT_API int32_t vimraext_sale_type(int32_t timeoutMs, int32_t* saleType)
{
    static const char* const kName = "vimraext_sale_type";
    ExportGuard guard(kName);
    if (const int32_t ready = readinessCheck())
        return recordResult(ready, kName);
    if (!saleType)
        return recordResult(refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_SALE_TYPE), kName);
    QByteArray answer;
    if (const int32_t sent = exchange(uint32_t(timeoutMs), Request(kSaleTypeCommand), &answer))
        return recordResult(sent, kName);
    return recordResult(decodeSaleTypeAnswer(answer, saleType), kName);
}

VIMRAEXT_API int32_t vimraext_set_sale_type(int32_t timeoutMs, int32_t saleType)
{
    static const char* const kName = "vimraext_set_sale_type";
    ExportGuard guard(kName);
    if (const int32_t ready = readinessCheck())
        return recordResult(ready, kName);
    Request request(kSetSaleTypeCommand);
    request << qint32(saleType);
    QByteArray answer;
    if (const int32_t sent = exchange(uint32_t(timeoutMs), request, &answer))
        return recordResult(sent, kName);
    return decodeAccepted(answer);
}

VIMRAEXT_API int32_t vimraext_sale_limit(int32_t timeoutMs, uint64_t* limit)
{
    static const char* const kName = "vimraext_sale_limit";
    ExportGuard guard(kName);
    if (const int32_t ready = readinessCheck())
        return recordResult(ready, kName);
    if (!limit)
        return recordResult(refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_SALE_LIMIT), kName);
    QByteArray answer;
    if (const int32_t sent = exchange(uint32_t(timeoutMs), Request(kSaleLimitCommand), &answer))
        return recordResult(sent, kName);
    return recordResult(decodeSaleLimitAnswer(answer, limit), kName);
}

VIMRAEXT_API int32_t vimraext_set_sale_limit(uint64_t limit)
{
    ExportGuard guard("vimraext_set_sale_limit");
    if (const int32_t ready = readinessCheck())
        return ready;
    if (limit == 0)
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_SALE_LIMIT);
    Request request(kSetSaleLimitCommand);
    request << qint64(limit);
    return sendWithoutAnswer(request);
}

VIMRAEXT_API int32_t vimraext_invoice_types(int32_t timeoutMs, int32_t* firstInvoiceType, int32_t* secondInvoiceType)
{
    ExportGuard guard("vimraext_invoice_types");
    if (const int32_t ready = readinessCheck())
        return ready;
    if (!firstInvoiceType)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_FIRST_INVOICE_TYPE);
    if (!secondInvoiceType)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_SECOND_INVOICE_TYPE);
    QByteArray answer;
    if (const int32_t sent = exchange(uint32_t(timeoutMs), Request(kInvoiceTypesCommand), &answer))
        return sent;
    return decodeInvoiceTypesAnswer(answer, firstInvoiceType, secondInvoiceType);
}

VIMRAEXT_API int32_t vimraext_set_invoice_types(uint32_t firstInvoiceType, uint32_t secondInvoiceType)
{
    ExportGuard guard("vimraext_set_invoice_types");
    if (const int32_t ready = readinessCheck())
        return ready;
    if (firstInvoiceType > kMaxInvoiceType)
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_FIRST_INVOICE_TYPE);
    if (secondInvoiceType > kMaxInvoiceType)
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_SECOND_INVOICE_TYPE);
    Request request(kSetInvoiceTypesCommand);
    request << qint8(firstInvoiceType) << qint8(secondInvoiceType);
    return sendWithoutAnswer(request);
}

VIMRAEXT_API int32_t vimraext_section_data(int32_t timeoutMs, VimraEcrSaleItem* item)
{
    ExportGuard guard("vimraext_section_data");
    if (const int32_t ready = readinessCheck())
        return ready;
    if (!item)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_ITEM);
    if (item->Section < 1 || item->Section > 8)
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_SECTION);
    Request request(kSectionDataCommand);
    request << qint8(item->Section);
    QByteArray answer;
    if (const int32_t sent = exchange(uint32_t(timeoutMs), request, &answer))
        return sent;
    return decodeSectionDataAnswer(answer, item);
}

VIMRAEXT_API int32_t vimraext_ecr_serialno(char* serial)
{
    static const char* const kName = "vimraext_ecr_serialno";
    ExportGuard guard(kName);
    if (const int32_t known = knownDeviceCheck(false))
        return recordResult(known, kName);
    if (!serial)
        return recordResult(refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_SERIAL), kName);
    // The caller's buffer holds a 12-character serial number and its terminator;
    // a longer number learnt from the ECR must not run past it.
    const QByteArray number = activeRecord()->serialNumber.left(kSerialNumberLength);
    std::memcpy(serial, number.constData(), size_t(number.size()));
    serial[number.size()] = '\0';
    return VIMRAEXT_OK;
}

}  // extern "C"
