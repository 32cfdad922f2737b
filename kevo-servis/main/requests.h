// The request bodies of the device and sale routes, and their decoding.
#pragma once

#include "layer.h"

#include "vimra/manager/sale_records.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kevo {

// Request bodies of the API. Decoding follows one rule set for all of them:
// keys match without regard to letter case, unknown keys are ignored, missing
// keys leave zero, a value of the wrong type or range fails.

struct ConnectRequest {
    std::string SerialNo;  // "serial_no"
    std::string IP;        // "ip"
    int32_t Port = 0;      // "port"
};

struct LoginRequest {
    std::string CashierName;  // "cashier_name"
};

struct KeypadRequest {
    bool Lock = false;  // "lock"
};

// One line for the open sale: the keys and types of a basket line,
// "section", "price", "quantity", "name".
using AddItemRequest = SaleItem;

struct SaleProcessRequest {
    int32_t PaymentType = 0;  // "payment_type"
    double Amount = 0;        // "amount"
};

struct CheckoutRequest {
    std::vector<SaleItem> Items;  // "items"
    int32_t PaymentType = 0;      // "payment_type"
};

// The most lines one checkout may carry. Nothing in the register's model
// bounds a receipt more tightly; a longer list is refused before it is fully
// decoded.
inline constexpr std::size_t kMaxBasketItems = 500;

// Decodes the JSON value of body into out; false when the body is empty,
// malformed, followed by more than white space, or does not fit the request.
bool decodeRequest(std::string_view body, ConnectRequest& out);
bool decodeRequest(std::string_view body, LoginRequest& out);
bool decodeRequest(std::string_view body, KeypadRequest& out);
bool decodeRequest(std::string_view body, AddItemRequest& out);
bool decodeRequest(std::string_view body, SaleProcessRequest& out);
bool decodeRequest(std::string_view body, CheckoutRequest& out);

// Why a decoded request must not reach the device, as the Turkish text of
// its 400; none when it may. Amounts, prices and quantities must be finite,
// not negative and within the register's ranges (also price × quantity);
// names printable (no control characters); the cashier name within what the
// register takes; a basket at most kMaxBasketItems lines.
Error checkRequest(const LoginRequest& request);
Error checkRequest(const AddItemRequest& request);
Error checkRequest(const SaleProcessRequest& request);
Error checkRequest(const CheckoutRequest& request);

}  // namespace kevo
