// The service's view of the device library: every operation the device
// manager needs, each answering with the library's result and detail code.
// The real binding loads the library; tests put a scripted driver in its
// place.
#pragma once

#include "vimra/driver/layer.h"

#include "vimra/driver/records.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// A number the ECR reports (Z or slip number, seconds since 1970 UTC, or 1
// and 0 for a yes or no).
struct NumberAnswer {
    int64_t value = 0;
    CallResult result;
};

struct TextAnswer {
    std::string text;
    CallResult result;
};

// Which report text to fetch: an X or Z report by its number, or the fiscal
// memory between two Z numbers or two dates (yyyymmdd).
struct ReportQuery {
    enum class Kind { X, Z, FiscalMemoryByZ, FiscalMemoryByDate };
    Kind kind = Kind::X;
    int32_t first = 0;  // the report's number, or the start of the range
    int32_t last = 0;   // the end of the range
};

// One line of a free-text slip. An empty text is an empty line.
struct SlipLine {
    enum class Align { Left, Center, Right };
    std::string text;
    bool bold = false;
    bool doubleHeight = false;
    Align align = Align::Left;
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

    // Reports, copies, slips and the register's own numbers.
    virtual CallResult XReport() = 0;
    virtual TextAnswer GetReportText(const ReportQuery& query) = 0;
    virtual CallResult PrintReceiptCopy(uint16_t zNo, uint16_t receiptNo) = 0;
    // Composes the slip in the library and prints it in one request.
    virtual CallResult PrintSlip(const std::vector<SlipLine>& lines) = 0;
    virtual NumberAnswer CurrentZNo() = 0;
    virtual NumberAnswer CurrentSlipNo() = 0;
    virtual NumberAnswer LastZDateTime() = 0;
    virtual NumberAnswer EcrDateTime() = 0;
    virtual NumberAnswer KeysBlocked() = 0;
    // Code 0 with paper, VIMRAEXT_NO_PAPER without.
    virtual CallResult CheckPaper() = 0;
    // The active device's serial number; needs no link to the ECR.
    virtual TextAnswer SerialNo() = 0;
    virtual CallResult Logout() = 0;
    virtual CallResult SetCashierName(const std::string& name) = 0;
};

}  // namespace kevo
