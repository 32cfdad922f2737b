// The requests of the register's document routes: bodies and queries decoded
// and checked against the register's limits before anything reaches it.
#pragma once

#include "layer.h"

#include "vimra/driver/device_driver.h"
#include "vimra/manager/sale_records.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kevo {

// The most lines of one slip, and characters of one line, the register's
// paper takes.
constexpr std::size_t kMaxSlipLines = 50;
constexpr std::size_t kMaxSlipLineCharacters = 48;
constexpr std::size_t kMaxCashierNameCharacters = 32;

struct ReceiptCopyRequest {
    uint16_t ZNo = 0;        // "z_no"
    uint16_t ReceiptNo = 0;  // "receipt_no"
};

struct SlipRequest {
    std::vector<SlipLine> Lines;  // "lines": "text", "bold", "double_height", "align"
};

struct CashierRequest {
    std::string Name;  // "name"
};

// Each returns the 400 reply's text when the request is not acceptable:
// "Geçersiz JSON formatı" when the body does not decode, else what is wrong.
Error decodeCopyRequest(std::string_view body, ReceiptCopyRequest& out);
Error decodeSlipRequest(std::string_view body, SlipRequest& out);
Error decodeCashierRequest(std::string_view body, CashierRequest& out);
// "?kind=x|z&number=N".
Error reportDataQuery(std::string_view query, ReportQuery& out);
// "?first_z=A&last_z=B" or "?first_date=YYYY-MM-DD&last_date=YYYY-MM-DD".
Error fiscalMemoryQuery(std::string_view query, ReportQuery& out);

}  // namespace kevo
