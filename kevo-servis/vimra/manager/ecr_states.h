// The ECR and sale state numbers the device manager acts on.
#pragma once

#include <cstdint>

namespace kevo::ecr {

constexpr int32_t kIdle = 1;
constexpr int32_t kNotUsable = 2;
constexpr int32_t kLogin = 4;
constexpr int32_t kSale = 5;
constexpr int32_t kSaleWithInvoice = 6;
constexpr int32_t kMainMenu = 7;
constexpr int32_t kZReportRequired = 9;
constexpr int32_t kPrintingMerchantSlip = 10;
constexpr int32_t kInsertedCardCheck = 11;
constexpr int32_t kPaymentApplicationActive = 12;
constexpr int32_t kSaleWithCardPaymentCanceled = 13;

constexpr int32_t kSaleWaitingForInput = 1;
constexpr int32_t kSaleWaitingForTransactionCompleted = 6;
constexpr int32_t kSaleDataFinalized = 15;

constexpr int32_t kCashPayment = 1;

// States in which a sale is open.
inline bool isSaleOpen(int32_t ecrState) {
    return ecrState == kSale || ecrState == kSaleWithInvoice;
}

}  // namespace kevo::ecr
