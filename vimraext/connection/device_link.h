// The worker's send and receive steps as the messaging layer calls them.
#pragma once

#include "connection/layer.h"

#include <QByteArray>

#include <cstdint>

namespace vimraext {

class DeviceSocket;

// True when the whole message (length prefix and bytes) was accepted for sending.
bool send_to_device(DeviceSocket* connection, const QByteArray& message);
// True and the answer in *out, or false with detail 517 (time-out) or 520 (woken empty).
bool get_from_device(DeviceSocket* connection, uint32_t timeoutMs, QByteArray* out);
// send_to_device then get_from_device; true only if both succeed.
bool send_and_receive(DeviceSocket* connection, uint32_t timeoutMs, const QByteArray& request, QByteArray* out);

}  // namespace vimraext
