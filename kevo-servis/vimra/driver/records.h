// The records that cross the boundary to the device library, laid out exactly
// as the library's exports read and fill them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kevo {

#pragma pack(push, 4)
// Sale totals; amounts in kuruş.
struct VimraEcrSaleTotals {
    uint64_t TotalAmount;
    uint64_t TotalVat;
    uint64_t AmountToPay;
    uint64_t CashPaymentAmount;
    uint64_t CreditCardPaymentAmount;
    uint32_t ItemCount;
};
#pragma pack(pop)

// Receipt identification; EruNo and DateTime are opaque to the service.
struct VimraReceiptInfo {
    uint32_t ReceiptNo;
    uint32_t ZNo;
    uint32_t EruNo;
    uint32_t DateTime;
};

// One sale line; in a section query the library returns the VAT rate in
// Multiplier.
struct VimraEcrSaleItem {
    uint64_t UnitPrice;
    uint32_t Multiplier;
    int32_t DiscountRate;
    uint64_t DiscountAmount;
    char Name[97];
    uint8_t Section;
    uint8_t Padding[2];
    int32_t Unit;
};

static_assert(sizeof(VimraEcrSaleTotals) == 44, "sale totals are 44 bytes");
static_assert(offsetof(VimraEcrSaleTotals, AmountToPay) == 16, "sale totals layout");
static_assert(offsetof(VimraEcrSaleTotals, CreditCardPaymentAmount) == 32, "sale totals layout");
static_assert(offsetof(VimraEcrSaleTotals, ItemCount) == 40, "sale totals layout");
static_assert(sizeof(VimraReceiptInfo) == 16, "receipt identification is 16 bytes");
static_assert(offsetof(VimraReceiptInfo, DateTime) == 12, "receipt identification layout");
static_assert(sizeof(VimraEcrSaleItem) == 128, "sale line is 128 bytes");
static_assert(offsetof(VimraEcrSaleItem, Multiplier) == 8, "sale line layout");
static_assert(offsetof(VimraEcrSaleItem, DiscountRate) == 12, "sale line layout");
static_assert(offsetof(VimraEcrSaleItem, DiscountAmount) == 16, "sale line layout");
static_assert(offsetof(VimraEcrSaleItem, Name) == 24, "sale line layout");
static_assert(offsetof(VimraEcrSaleItem, Section) == 121, "sale line layout");
static_assert(offsetof(VimraEcrSaleItem, Unit) == 124, "sale line layout");

}  // namespace kevo
