// Texts of the service that test programs on every level compare whole: the
// manager's tests, the HTTP layer's and the end-to-end tests.
#pragma once

#include <string>

namespace kevo::testing {

// The refusal of a sale step or of a second payment while a payment runs.
inline const std::string kPaymentRunning =
    "devam eden bir ödeme işlemi var; önce mevcut checkout/process bitsin veya /sale/cancel çağırın";

}  // namespace kevo::testing
