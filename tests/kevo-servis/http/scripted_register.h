// A scripted stand-in for the device library behind the real DeviceManager:
// a tiny register (main menu, open sale, card terminal, keypad) that records
// every call and lets a test wait for one.
#pragma once

#include "vimra/driver/device_driver.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kevo::testing {

class ScriptedRegister : public DeviceDriver {
public:
    // It answers only as a register and the library can. A cash payment is
    // booked at once, and the receipt closes itself when nothing is left to
    // pay; a card payment waits for a card that never comes (the sale screen
    // asks for the payment) until the sale is cancelled. A cancel is refused
    // while the card terminal works or once money is booked. Closed receipts
    // are kept by (receipt, Z) number for the receipt-data query; the next
    // sale gets the next receipt number.
    // Settings a test may change before use (under no lock: set them first).
    CallResult connectAnswer{};
    std::map<uint8_t, std::pair<std::string, uint32_t>> sections;
    VimraReceiptInfo receipt{42, 7, 0, 1234567};

    // Calls in order, e.g. "Connect KQ0000000001 0.0.0.0 59000", "BlockEcrKeys".
    std::vector<std::string> calls() const;
    bool keypadLocked() const;
    int32_t ecrState() const;
    // Waits until a call whose text starts with prefix has been made; false
    // after the time-out.
    bool waitForCall(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    CallResult Connect(const std::string& serialNo, const std::string& listenIp, int32_t port) override;
    CallResult Login(const std::string& cashierName) override;
    EcrSaleStateAnswer GetEcrAndSaleState() override;
    FullSaleStateAnswer GetFullSaleState() override;
    ReceiptDataAnswer GetReceiptData(const VimraReceiptInfo& receipt) override;
    SectionDataAnswer GetSectionData(uint8_t section) override;
    CallResult StartSale() override;
    CallResult AddSaleItem(uint8_t section, double price, double quantity, const std::string& name) override;
    CallResult AddPaymentCents(int32_t paymentType, uint64_t amountCents) override;
    CallResult EndSale(int32_t paymentType) override;
    CallResult CancelSale() override;
    CallResult ZReport() override;
    CallResult BlockEcrKeys() override;
    CallResult UnblockEcrKeys() override;
    void Close() override;
    void SetStateReportHandler(StateReportHandler) override {}
    // The register's documents: recorded, and answered as a register on its
    // main menu with paper does.
    CallResult XReport() override { return recorded("XReport"); }
    TextAnswer GetReportText(const ReportQuery&) override { return {"RAPOR\n", recorded("GetReportText")}; }
    CallResult PrintReceiptCopy(uint16_t, uint16_t) override { return recorded("PrintReceiptCopy"); }
    CallResult PrintSlip(const std::vector<SlipLine>&) override { return recorded("PrintSlip"); }
    NumberAnswer CurrentZNo() override { return {receipt.ZNo, recorded("CurrentZNo")}; }
    NumberAnswer CurrentSlipNo() override { return {receipt.ReceiptNo, recorded("CurrentSlipNo")}; }
    NumberAnswer LastZDateTime() override { return {0, recorded("LastZDateTime")}; }
    NumberAnswer EcrDateTime() override { return {0, recorded("EcrDateTime")}; }
    NumberAnswer KeysBlocked() override { return {keypadLocked() ? 1 : 0, recorded("KeysBlocked")}; }
    CallResult CheckPaper() override { return recorded("CheckPaper"); }
    TextAnswer SerialNo() override { return {"KQ0000000001", recorded("SerialNo")}; }
    CallResult Logout() override { return recorded("Logout"); }
    CallResult SetCashierName(const std::string&) override { return recorded("SetCashierName"); }

private:
    void record(std::string call);
    void closeReceipt();
    CallResult recorded(std::string call)
    {
        std::lock_guard<std::mutex> lock(mu_);
        record(std::move(call));
        return {};
    }

    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    std::vector<std::string> calls_;
    int32_t ecr_ = VIMRA_ECR_MAIN_MENU;
    int32_t sale_ = VIMRA_SALE_IDLE;
    VimraEcrSaleTotals totals_{};
    bool keypadLocked_ = false;
    std::map<std::pair<uint32_t, uint32_t>, VimraEcrSaleTotals> closed_;
};

}  // namespace kevo::testing
