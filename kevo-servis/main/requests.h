#pragma once

#include "vimra/manager/sale_records.h"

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

// Decodes the first JSON value of body into out; false when the body is
// empty, malformed, or does not fit the request.
bool decodeRequest(std::string_view body, ConnectRequest& out);
bool decodeRequest(std::string_view body, LoginRequest& out);
bool decodeRequest(std::string_view body, KeypadRequest& out);
bool decodeRequest(std::string_view body, AddItemRequest& out);
bool decodeRequest(std::string_view body, SaleProcessRequest& out);
bool decodeRequest(std::string_view body, CheckoutRequest& out);

}  // namespace kevo
