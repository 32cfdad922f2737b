/*
 * Turns a plaintext request into a protected frame, passes it to the device link and records a
 * separate result code for each stage that can fail. Both operations take this path. They differ
 * only in whether an answer is awaited.
 */
#include "connection/protected_send.h"

#include "ExtDevice/gmp3_util/message_protection.h"
#include "base/frame.h"
#include "connection/device_link.h"

namespace vimraext {

int32_t send_and_receive_encrypted(uint32_t timeoutMs, DeviceSocket* connection, const QByteArray& request,
                                   QByteArray* answer)
{
    static const char kName[] = "send_and_receive_encrypted";
    const TraceScope trace(kName);
    const QByteArray frame = prepareTlvElements(request);
    // An empty frame means that protection failed, so the call ends before the connection is
    // touched.
    if (frame.isEmpty()) {
        return recordResult(VIMRAEXT_PROTECTION_FAILED, kName);
    }
    // Received into a local, so *answer keeps its content when the exchange fails.
    QByteArray received;
    if (!send_and_receive(connection, timeoutMs, frame, &received)) {
        return recordResult(VIMRAEXT_COMM_FAILURE, kName);
    }
    *answer = received;
    return 0;
}

int32_t send_encrypted(DeviceSocket* connection, const QByteArray& request)
{
    static const char kName[] = "send_encrypted";
    const TraceScope trace(kName);
    const QByteArray frame = prepareTlvElements(request);
    if (frame.isEmpty()) {
        return recordResult(VIMRAEXT_PROTECTION_FAILED, kName);
    }
    if (!send_to_device(connection, frame)) {
        return recordResult(VIMRAEXT_COMM_FAILURE, kName);
    }
    return 0;
}

}  // namespace vimraext
