// The ECR state report (answer of the state query and body of message 515),
// the state query and the sale precondition shared by the sale operations.
#pragma once

#include "fiscal/payload.h"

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

// Asks the ECR for its state (command code 0) under the caller's API lock;
// in the service mode a cached state answers without asking. Results as the
// fiscal exports; failures are recorded as "vimraext_ecr_state_impl".
int32_t queryEcrState(uint32_t timeoutMs, int32_t* ecrState, int32_t* saleState, int32_t* saleMode);

// The precondition of payments, end of sale and cancellation: the state query,
// then 6 unless the ECR is in Sale, 7 unless the sale waits for input, and
// when checkSaleMode also 8 unless the sale mode is 0 or 8.
int32_t checkSalePrecondition(uint32_t timeoutMs, bool checkSaleMode);

}  // namespace vimraext
