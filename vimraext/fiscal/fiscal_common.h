// Steps shared by every fiscal export: the device model, the request/answer
// exchange with the export's device and the leading accepted flag.
#pragma once

#include "base/export_frame.h"
#include "connection/payload.h"
#include "fiscal/layer.h"
#include "vimraext.h"

#include <cstdint>

namespace vimraext {

// The fixed time-out of the exports that take none.
constexpr uint32_t kFixedTimeoutMs = 2000;

// The sale state in which the T870 asks to confirm a cancellation.
constexpr int32_t kSaleAwaitingCancelConfirmation = 3;

enum class EcrModel { T410, T870, Other };

// The model named by a serial number's prefix.
EcrModel modelOfSerial(const QByteArray& serialNumber);
// The model of the serial number the device gave while pairing.
EcrModel modelOf(const ExportDevice& device);

// Sets the detail code and returns result: one line for every argument refusal.
int32_t refuse(int32_t result, int32_t detail);

// Sends the request to the device and waits up to timeoutMs for the answer
// body. 0, or 2 / 11 as the send operation reported (and recorded) it.
int32_t exchange(const ExportDevice& device, uint32_t timeoutMs, const Request& request, QByteArray* answer);
// Sends the request without waiting for an answer: 0, 2 or 11.
int32_t sendWithoutAnswer(const ExportDevice& device, const Request& request);

// Reads the accepted flag that leads most answers: 5 when it does not decode,
// 8 when it is false, 0 when true.
int32_t readAccepted(AnswerReader& in);
// The decoder of answers made of the accepted flag alone.
int32_t decodeAccepted(const QByteArray& body);
// exchange() and decodeAccepted() of its answer: the result of a command whose
// answer is only the accepted flag.
int32_t exchangeAccepted(const ExportDevice& device, uint32_t timeoutMs, const Request& request);

}  // namespace vimraext
