// The service's view of the device library: every operation the device
// manager needs, each answering with the library's result and detail code.
// The real binding loads the library; tests put a scripted driver in its
// place.
#pragma once

#include "vimra/driver/records.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kevo {

// The library's result code for a lost link to the device.
constexpr int32_t kCommunicationFailure = VIMRAEXT_COMM_FAILURE;

// A library answer: result code (0 is success) and the detail code read after
// a failure (0 after a success).
struct CallResult {
    int32_t code = 0;
    int32_t detail = 0;

    bool ok() const { return code == 0; }
};

struct EcrSaleStateAnswer {
    int32_t ecrState = 0;
    int32_t saleState = 0;
    CallResult result;
};

// The records as the library left them, also on failure.
struct FullSaleStateAnswer {
    int32_t saleState = 0;
    VimraEcrSaleTotals totals{};
    VimraReceiptInfo receipt{};
    CallResult result;
};

struct ReceiptDataAnswer {
    VimraEcrSaleTotals totals{};
    CallResult result;
};

// On failure the name is empty and the VAT rate 0.
struct SectionDataAnswer {
    std::string name;
    uint32_t vatRate = 0;
    CallResult result;
};

class DeviceDriver {
public:
    virtual ~DeviceDriver() = default;

    // Initialises the library for the device (ordinary mode, 10 s wait) and
    // makes it the active device; the first failing call's codes.
    virtual CallResult Connect(const std::string& serialNo, const std::string& listenIp, int32_t port) = 0;
    // Logs in, then sets the cashier name; the codes of the login alone.
    virtual CallResult Login(const std::string& cashierName) = 0;
    virtual EcrSaleStateAnswer GetEcrAndSaleState() = 0;
    virtual FullSaleStateAnswer GetFullSaleState() = 0;
    virtual ReceiptDataAnswer GetReceiptData(const VimraReceiptInfo& receipt) = 0;
    virtual SectionDataAnswer GetSectionData(uint8_t section) = 0;
    virtual CallResult StartSale() = 0;
    // Price in currency units, quantity in units of measure.
    virtual CallResult AddSaleItem(uint8_t section, double price, double quantity, const std::string& name) = 0;
    virtual CallResult AddPaymentCents(int32_t paymentType, uint64_t amountCents) = 0;
    virtual CallResult EndSale(int32_t paymentType) = 0;
    virtual CallResult CancelSale() = 0;
    virtual CallResult ZReport() = 0;
    // The keypad calls report their code only; the detail is always 0.
    virtual CallResult BlockEcrKeys() = 0;
    virtual CallResult UnblockEcrKeys() = 0;
    virtual void Close() = 0;
    // Calls onReport with the reported ECR and sale state, on the library's
    // worker thread, for every state report the ECR sends on its own; an
    // empty function stops the calls. The registration outlives
    // reconnections.
    using StateReportHandler = std::function<void(int32_t ecrState, int32_t saleState)>;
    virtual void SetStateReportHandler(StateReportHandler onReport) = 0;
};

}  // namespace kevo
