// The service's records of a basket line, a department and a finished sale.
#pragma once

#include "vimra/manager/layer.h"

#include "base/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kevo {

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

// What a payment request did to the customer's money.
//   Paid:      the receipt was closed with its payments.
//   NotPaid:   no money was booked; the sale is not open any more, or was
//              never opened.
//   Uncertain: money may have been booked and the receipt's end could not be
//              confirmed in time.
//   Partial:   a part of the amount to pay was booked and the receipt stays
//              open for the rest.
enum class PaymentOutcome { Paid, NotPaid, Uncertain, Partial };

// "paid", "not_paid", "uncertain", "partial".
inline const char* paymentOutcomeName(PaymentOutcome outcome)
{
    switch (outcome) {
    case PaymentOutcome::Paid: return "paid";
    case PaymentOutcome::NotPaid: return "not_paid";
    case PaymentOutcome::Uncertain: return "uncertain";
    case PaymentOutcome::Partial: return "partial";
    }
    return "uncertain";
}

// What a payment request did. value is meaningful when Paid; error is the
// failure text for NotPaid and Uncertain; AmountPaid and RemainingAmount
// (currency units) for Partial.
struct PaymentResult {
    CheckoutResult value;
    Error error;
    PaymentOutcome outcome = PaymentOutcome::NotPaid;
    double AmountPaid = 0;
    double RemainingAmount = 0;
};

// Facts known once the device lock is held and before the first payment key
// press: the device, the receipt being built and the payment about to be made.
// The sink records them durably; when it cannot (an error), the payment key
// is not pressed, since nobody could later find out what became of the money.
struct PaymentStart {
    std::string SerialNo;
    uint32_t ZNo = 0;
    uint32_t ReceiptNo = 0;
    uint64_t AmountCents = 0;
    int32_t PaymentType = 0;
};
using PaymentStartSink = std::function<Error(const PaymentStart&)>;

// The raw state numbers of the ECR and of its sale.
struct DeviceStatus {
    int32_t EcrState = 0;
    int32_t SaleState = 0;
};

}  // namespace kevo
