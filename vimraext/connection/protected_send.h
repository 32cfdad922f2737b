// The two ways a fiscal export talks to the ECR: protect the request, hand it
// to the connection worker and, for the first, wait for the answer.
#pragma once

#include "connection/layer.h"

#include <QByteArray>

#include <cstdint>

namespace vimraext {

class DeviceSocket;

// Protects request with the active device's keys, sends it on connection and
// waits up to timeoutMs for the answer, which the worker has already
// unprotected. 0 with the answer's plaintext in *answer; 11 when the request
// could not be protected (nothing is sent); 2 when sending or waiting failed
// (detail code as the worker set it). Failures are recorded under
// "send_and_receive_encrypted"; *answer is only written on success.
int32_t send_and_receive_encrypted(uint32_t timeoutMs, DeviceSocket* connection, const QByteArray& request,
                                   QByteArray* answer);

// The same without waiting for an answer; failures recorded under "send_encrypted".
int32_t send_encrypted(DeviceSocket* connection, const QByteArray& request);

}  // namespace vimraext
