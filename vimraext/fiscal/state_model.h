// The ECR state query and the sale precondition shared by the sale operations.
// The state report itself is decoded where the worker reads it unasked
// (connection/ecr_messages.h).
#pragma once

#include "base/export_frame.h"
#include "fiscal/layer.h"

#include <cstdint>

namespace vimraext {

// Asks the device for its state (command code 0) under the caller's API lock;
// in the service mode a cached state answers without asking. Results as the
// fiscal exports; failures are recorded as "vimraext_ecr_state_impl".
int32_t queryEcrState(const ExportDevice& device, uint32_t timeoutMs, int32_t* ecrState, int32_t* saleState,
                      int32_t* saleMode);

// The precondition of payments, end of sale and cancellation: the state query,
// then 6 unless the ECR is in Sale, 7 unless the sale waits for input, and
// when checkSaleMode also 8 unless the sale mode is 0 or 8.
int32_t checkSalePrecondition(const ExportDevice& device, uint32_t timeoutMs, bool checkSaleMode);

// vimraext_ecr_sale_state: the sale state output is checked first.
int32_t readEcrSaleState(const ExportDevice& device, uint32_t timeoutMs, int32_t* ecrState, int32_t* saleState);

}  // namespace vimraext
