// Decoders of the bodies the ECR sends without being asked, which the worker
// reads as they arrive: the state report (body of message 515, also the answer
// of the state query) and the application message (type 525).
#pragma once

#include "connection/layer.h"
#include "connection/payload.h"

#include <QByteArray>

#include <cstdint>

namespace vimraext {

// Decodes a state report: ECR state, a list of sale states whose first is the
// sale state, and the sale mode only when the ECR state is Sale (5). The sale
// state output is zeroed first; on a short or corrupt report the ECR state
// output is left untouched and false returned. Null outputs are read and dropped.
bool parseEcrStateReport(const QByteArray& body, int32_t* ecrState, int32_t* saleState, int32_t* saleMode);

// The same from an answer already being read: 0 or 5 (recorded as "parseEcrState").
int32_t parseEcrState(AnswerReader& in, int32_t* ecrState, int32_t* saleState, int32_t* saleMode);

// An application message body: int32 message type, then the content as a byte
// string. False when the body does not decode (the message is then dropped).
bool parseApplicationMessage(const QByteArray& body, int32_t* messageType, QByteArray* content);

}  // namespace vimraext
