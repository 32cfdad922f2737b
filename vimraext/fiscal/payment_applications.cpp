#include "fiscal/payment_applications.h"

#include "base/frame.h"
#include "fiscal/fiscal_common.h"
#include "fiscal/session_settings.h"

namespace vimraext {

namespace {

constexpr int32_t kOpenEftPosCommand = 38;
constexpr int32_t kOpenMealCardCommand = 39;
constexpr int32_t kOpenCollectionCommand = 40;
constexpr int32_t kActiveCollectionCommand = 41;
constexpr int32_t kApplicationMessageCommand = 525;

}  // namespace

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

}  // namespace vimraext

using namespace vimraext;

extern "C" {

VIMRAEXT_API int32_t vimraext_open_eftpos_application(int32_t timeoutMs)
{
    ExportGuard guard("vimraext_open_eftpos_application");
    return sendCommandWithoutData(uint32_t(timeoutMs), kOpenEftPosCommand);
}

VIMRAEXT_API int32_t vimraext_open_mealcard_application(int32_t timeoutMs)
{
    ExportGuard guard("vimraext_open_mealcard_application");
    return sendCommandWithoutData(uint32_t(timeoutMs), kOpenMealCardCommand);
}

VIMRAEXT_API int32_t vimraext_open_collection_application(int32_t timeoutMs)
{
    ExportGuard guard("vimraext_open_collection_application");
    return sendCommandWithoutData(uint32_t(timeoutMs), kOpenCollectionCommand);
}

VIMRAEXT_API int32_t vimraext_active_collection_applications(int32_t timeoutMs, int32_t* applications)
{
    ExportGuard guard("vimraext_active_collection_applications");
    if (const int32_t ready = readinessCheck())
        return ready;
    if (!applications)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_APPLICATIONS);
    QByteArray answer;
    if (const int32_t sent = exchange(uint32_t(timeoutMs), Request(kActiveCollectionCommand), &answer))
        return sent;
    return decodeCollectionApplicationsAnswer(answer, applications);
}

VIMRAEXT_API int32_t vimraext_send_application_message(int32_t timeoutMs, int32_t messageType, const char* content,
                                                       int32_t contentLength)
{
    ExportGuard guard("vimraext_send_application_message");
    if (const int32_t ready = readinessCheck())
        return ready;
    if (messageType != 1 && messageType != 4)
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_MESSAGE_TYPE);
    if (!content)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_DATA);
    if (contentLength <= 0)
        return refuse(VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_BAD_CAPACITY);
    Request request(kApplicationMessageCommand);
    request << qint32(messageType) << QByteArray(content, contentLength);
    return exchangeAccepted(uint32_t(timeoutMs), request);
}

}  // extern "C"
