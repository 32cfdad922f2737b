// The service's records of a basket line, a department and a finished sale,
// and the errors its device operations return.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kevo {

// An operation's failure as one line of Turkish text that reaches the HTTP
// client unchanged; no value means success.
using Error = std::optional<std::string>;

// A value together with the error of the operation that produced it; the
// value is meaningful only when there is no error.
template <typename T>
struct Result {
    T value{};
    Error error;

    bool ok() const { return !error.has_value(); }
};

// One basket line of a checkout: JSON keys "section", "price", "quantity",
// "name". Price in currency units, quantity in units of measure.
struct SaleItem {
    uint8_t Section = 0;
    double Price = 0;
    double Quantity = 0;
    std::string Name;
};

// A defined department: JSON keys "section", "name", "vat_rate".
struct SectionInfo {
    uint8_t Section = 0;
    std::string Name;
    uint32_t VatRate = 0;
};

// A completed payment: JSON keys in field order "receipt_no", "z_no",
// "total_amount", "total_vat", "date_time". Amounts in currency units;
// DateTime is the decimal text of the receipt's date-time number, empty when
// the device gave 0, and always written.
struct CheckoutResult {
    uint32_t ReceiptNo = 0;
    uint32_t ZNo = 0;
    double TotalAmount = 0;
    double TotalVat = 0;
    std::string DateTime;
};

// The raw state numbers of the ECR and of its sale.
struct DeviceStatus {
    int32_t EcrState = 0;
    int32_t SaleState = 0;
};

}  // namespace kevo
