/*
 * Sends the commands for payment applications and decodes what comes back. Arguments are checked
 * before a request is built, so a refused call sends nothing. The commands answered by the flag
 * alone share one exchange helper, while the active-applications query decodes a value behind the
 * flag.
 */
#include "fiscal/payment_applications.h"

#include "fiscal/fiscal_common.h"

namespace vimraext {

namespace {

constexpr int32_t kOpenEftPosCommand = 38;
constexpr int32_t kOpenMealCardCommand = 39;
constexpr int32_t kOpenCollectionCommand = 40;
constexpr int32_t kActiveCollectionCommand = 41;
constexpr int32_t kApplicationMessageCommand = 525;

}  // namespace

// *applications is written only when the flag is true and the value has been read; a refusal or a
// short body leaves it unchanged.
int32_t decodeCollectionApplicationsAnswer(const QByteArray& body, int32_t* applications)
{
    AnswerReader in(body);
    if (const int32_t accepted = readAccepted(in))
        return accepted;
    qint32 value = 0;
    if (!in.read(&value))
        return VIMRAEXT_BAD_ANSWER;
    *applications = value;
    return VIMRAEXT_OK;
}

int32_t openEftPosApplication(const ExportDevice& device, uint32_t timeoutMs)
{
    // The temporary request lives until the whole call has returned, so its bytes stay valid
    // during the exchange.
    return exchangeAccepted(device, timeoutMs, Request(kOpenEftPosCommand));
}

int32_t openMealCardApplication(const ExportDevice& device, uint32_t timeoutMs)
{
    return exchangeAccepted(device, timeoutMs, Request(kOpenMealCardCommand));
}

int32_t openCollectionApplication(const ExportDevice& device, uint32_t timeoutMs)
{
    return exchangeAccepted(device, timeoutMs, Request(kOpenCollectionCommand));
}

int32_t readActiveCollectionApplications(const ExportDevice& device, uint32_t timeoutMs, int32_t* applications)
{
    if (!applications)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_APPLICATIONS);
    QByteArray answer;
    if (const int32_t sent = exchange(device, timeoutMs, Request(kActiveCollectionCommand), &answer))
        return sent;
    return decodeCollectionApplicationsAnswer(answer, applications);
}

int32_t sendApplicationMessage(const ExportDevice& device, uint32_t timeoutMs, int32_t messageType, const char* content,
                               int32_t contentLength)
{
    // The first check that fails decides the detail code: a bad type together with null content is
    // reported as a bad type.
    if (messageType != 1 && messageType != 4)
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_MESSAGE_TYPE);
    if (!content)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_DATA);
    // This also keeps negative lengths from QByteArray, which would take them as a request to
    // measure the text up to its terminating zero.
    if (contentLength <= 0)
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_CAPACITY);
    Request request(kApplicationMessageCommand);
    // Zeros inside the content are kept: the three bytes 41 00 42 are streamed as 00 00 00 03 41
    // 00 42.
    request << qint32(messageType) << QByteArray(content, contentLength);
    return exchangeAccepted(device, timeoutMs, request);
}

}  // namespace vimraext
