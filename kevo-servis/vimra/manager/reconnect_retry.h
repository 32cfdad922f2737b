// The reconnect-and-retry rule shared by the device manager's operations:
// after result code 2 the manager reconnects and makes the same call once
// more. Included only by the manager's own sources.
#pragma once

#include "vimra/manager/layer.h"

#include "vimra/manager/device_errors.h"
#include "vimra/manager/device_manager.h"

namespace kevo {

// Makes the call; on code 2 reconnects (its failure goes to reconnectError and
// the first answer is returned) and makes the call once more. A second code 2
// is not retried.
template <typename Call>
std::invoke_result_t<Call&> DeviceManager::callWithReconnectLocked(Call call, Error& reconnectError)
{
    auto answer = call();
    if (resultOf(answer).code != kCommunicationFailure) {
        return answer;
    }
    reconnectError = reconnectLocked(kReconnectAttempts);
    if (reconnectError) {
        return answer;
    }
    return call();
}

}  // namespace kevo
