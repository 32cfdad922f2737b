// Payments, end of sale and cancellation: the bodies of their exports.
#pragma once

#include "base/export_frame.h"
#include "fiscal/fiscal_common.h"
#include "fiscal/layer.h"
#include "vimraext.h"

#include <cstdint>

namespace vimraext {

// The payment type that vimraext_add_payment_ext sends as a request of its own.
constexpr uint32_t kPaymentTypeWithOptions = 2;

// The failures of the sale state check are not recorded.
ExportResult addPayment(const ExportDevice& device, uint32_t paymentType, uint64_t amount);
// Payment type 2 with its two options, waiting for the answer.
int32_t addPaymentWithOptions(const ExportDevice& device, uint64_t amount, int32_t option1, int32_t option2);
int32_t endSale(const ExportDevice& device, uint32_t paymentType);
int32_t endSaleWithInvoice(const ExportDevice& device, const VimraInvoiceInfo* invoice);
// The slip-type check made before the API lock: 4 for a type above 2, else 0.
int32_t checkSlipType(uint32_t slipType);
int32_t endSaleWithReturnedItemsSlip(const ExportDevice& device, uint32_t slipType);
int32_t cancelSale(const ExportDevice& device, uint32_t timeoutMs);

}  // namespace vimraext
