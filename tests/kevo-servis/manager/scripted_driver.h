// A device driver that answers from a script, for tests of the device
// manager and of whatever sits on top of it. Each operation answers from its
// own queue; the last answer of a queue repeats for every later call, and an
// operation scripted with no answers succeeds with zero values. A call the
// test never scripted fails the test: a register always answers something,
// and a test that did not say what relies on an answer it cannot see. A
// cancel is refused as the library refuses it. Receipt data is answered by
// (receipt, Z) number, as the register keeps it: a receipt not scripted is
// one the register never closed (result 8). Every call is recorded by name.
#pragma once

#include "failure_printing.h"
#include "vimra/driver/device_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kevo::testing {

class ScriptedDriver : public DeviceDriver {
public:
    struct ItemCall {
        uint8_t section;
        double price;
        double quantity;
        std::string name;
    };

    // Answers of the codes-only operations, keyed by the operation's name
    // ("Connect", "Login", "StartSale", "AddSaleItem", "AddPaymentCents",
    // "EndSale", "CancelSale", "ZReport", "BlockEcrKeys", "UnblockEcrKeys").
    void script(const std::string& operation, std::vector<CallResult> answers)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        results_[operation].assign(answers.begin(), answers.end());
    }
    // The register takes the link and locks and unlocks its keypad: what
    // every session relies on before any sale.
    void scriptSession()
    {
        for (const char* operation : {"Connect", "BlockEcrKeys", "UnblockEcrKeys"}) {
            script(operation, {});
        }
    }
    void scriptStates(std::vector<EcrSaleStateAnswer> answers)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        states_ = {answers.begin(), answers.end()};
    }
    void scriptSaleStates(std::vector<FullSaleStateAnswer> answers)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        saleStates_ = {answers.begin(), answers.end()};
    }
    void scriptReceipt(const VimraReceiptInfo& receipt, ReceiptDataAnswer answer)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        receipts_[{receipt.ReceiptNo, receipt.ZNo}] = answer;
    }
    // Answers of the number queries ("CurrentZNo", "CurrentSlipNo",
    // "LastZDateTime", "EcrDateTime", "KeysBlocked").
    void scriptNumbers(const std::string& operation, std::vector<NumberAnswer> answers)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        numbers_[operation].assign(answers.begin(), answers.end());
    }
    void scriptSection(uint8_t section, SectionDataAnswer answer)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        sections_[section] = std::move(answer);
    }

    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return callLog_;
    }
    int count(const std::string& operation) const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return static_cast<int>(std::count(callLog_.begin(), callLog_.end(), operation));
    }
    std::vector<std::string> connectArguments() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return connects_;
    }
    std::vector<uint64_t> payments() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return paidAmounts_;
    }
    std::vector<ItemCall> items() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return itemCalls_;
    }
    std::vector<std::string> cashierNames() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return cashiers_;
    }

    CallResult Connect(const std::string& serialNo, const std::string& listenIp, int32_t port) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        connects_.push_back(serialNo + " " + listenIp + " " + std::to_string(port));
        return codes("Connect");
    }
    CallResult Login(const std::string& cashierName) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        cashiers_.push_back(cashierName);
        return codes("Login");
    }
    EcrSaleStateAnswer GetEcrAndSaleState() override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        callLog_.push_back("GetEcrAndSaleState");
        runHook("GetEcrAndSaleState");
        const EcrSaleStateAnswer answer = scripted(states_, "GetEcrAndSaleState");
        if (answer.result.ok()) {
            shown_ = answer;
            if (answer.ecrState == VIMRA_ECR_MAIN_MENU || answer.ecrState == VIMRA_ECR_IDLE) {
                booked_ = {};  // no receipt open
            }
        }
        return answer;
    }
    FullSaleStateAnswer GetFullSaleState() override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        callLog_.push_back("GetFullSaleState");
        runHook("GetFullSaleState");
        const FullSaleStateAnswer answer = scripted(saleStates_, "GetFullSaleState");
        if (answer.result.ok()) {
            booked_ = answer.totals;
        }
        return answer;
    }
    ReceiptDataAnswer GetReceiptData(const VimraReceiptInfo& receipt) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        callLog_.push_back("GetReceiptData");
        const auto found = receipts_.find({receipt.ReceiptNo, receipt.ZNo});
        if (found == receipts_.end()) {
            return {{}, {8, 0}};
        }
        return found->second;
    }
    SectionDataAnswer GetSectionData(uint8_t section) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        callLog_.push_back("GetSectionData");
        const auto found = sections_.find(section);
        if (found != sections_.end()) {
            return found->second;
        }
        SectionDataAnswer missing;
        missing.result = {8, 0};
        return missing;
    }
    CallResult StartSale() override { return locked("StartSale"); }
    CallResult AddSaleItem(uint8_t section, double price, double quantity, const std::string& name) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        itemCalls_.push_back({section, price, quantity, name});
        return codes("AddSaleItem");
    }
    CallResult AddPaymentCents(int32_t, uint64_t amountCents) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        paidAmounts_.push_back(amountCents);
        return codes("AddPaymentCents");
    }
    CallResult EndSale(int32_t) override { return locked("EndSale"); }
    // As the library: a cancel needs the register's last shown screen to be
    // a sale waiting for input (else result 6 for another screen, 7 for
    // another sale state), and the register ignores the cancel keys once
    // money is booked on the receipt, so the library finds it still in the
    // sale (result 6), whatever the script says.
    CallResult CancelSale() override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        const CallResult scripted = codes("CancelSale");
        if (shown_.ecrState != VIMRA_ECR_SALE) {
            return {6, 0};
        }
        if (shown_.saleState != VIMRA_SALE_WAITING_FOR_INPUT) {
            return {7, 0};
        }
        const bool moneyBooked = booked_.CashPaymentAmount > 0 || booked_.CreditCardPaymentAmount > 0;
        return moneyBooked ? CallResult{6, 0} : scripted;
    }
    CallResult ZReport() override { return locked("ZReport"); }
    CallResult BlockEcrKeys() override { return locked("BlockEcrKeys"); }
    CallResult UnblockEcrKeys() override { return locked("UnblockEcrKeys"); }
    // Closing answers nothing, so there is nothing to script.
    void Close() override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        callLog_.push_back("Close");
        runHook("Close");
    }
    CallResult XReport() override { return locked("XReport"); }
    TextAnswer GetReportText(const ReportQuery&) override { return {"", locked("GetReportText")}; }
    CallResult PrintReceiptCopy(uint16_t, uint16_t) override { return locked("PrintReceiptCopy"); }
    CallResult PrintSlip(const std::vector<SlipLine>&) override { return locked("PrintSlip"); }
    NumberAnswer CurrentZNo() override { return number("CurrentZNo"); }
    NumberAnswer CurrentSlipNo() override { return number("CurrentSlipNo"); }
    NumberAnswer LastZDateTime() override { return number("LastZDateTime"); }
    NumberAnswer EcrDateTime() override { return number("EcrDateTime"); }
    NumberAnswer KeysBlocked() override { return number("KeysBlocked"); }
    CallResult CheckPaper() override { return locked("CheckPaper"); }
    TextAnswer SerialNo() override { return {"KQ0000000001", locked("SerialNo")}; }
    CallResult Logout() override { return locked("Logout"); }
    CallResult SetCashierName(const std::string&) override { return locked("SetCashierName"); }
    void SetStateReportHandler(StateReportHandler onReport) override
    {
        std::lock_guard<std::mutex> guard(reportMutex_);
        reportHandler_ = std::move(onReport);
    }
    // Delivers one state report, as the library's worker thread does.
    void reportState(const EcrSaleStateAnswer& report)
    {
        std::lock_guard<std::mutex> guard(reportMutex_);
        if (reportHandler_) {
            reportHandler_(report.ecrState, report.saleState);
        }
    }
    // Called with the operation's name at the start of every call, outside
    // the driver's lock; a test may block there or act on the manager.
    void onCall(std::function<void(const std::string&)> hook)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        callHook_ = std::move(hook);
    }

private:
    template <typename T> static T next(std::deque<T>& queue)
    {
        if (queue.empty()) {
            return T{};
        }
        T answer = queue.front();
        if (queue.size() > 1) {
            queue.pop_front();
        }
        return answer;
    }
    // A state query always shows a screen: an empty script would show one
    // no register shows.
    template <typename T> static T scripted(std::optional<std::deque<T>>& queue, const std::string& operation)
    {
        if (!queue || queue->empty()) {
            ADD_FAILURE() << operation << " was called but the test scripted no answer";
            return T{};
        }
        return next(*queue);
    }
    template <typename T> static T scripted(std::map<std::string, std::deque<T>>& queues, const std::string& operation)
    {
        const auto found = queues.find(operation);
        if (found == queues.end()) {
            ADD_FAILURE() << operation << " was called but the test scripted no answer";
            return T{};
        }
        return next(found->second);
    }
    CallResult codes(const std::string& operation)
    {
        callLog_.push_back(operation);
        runHook(operation);
        return scripted(results_, operation);
    }
    CallResult locked(const std::string& operation)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return codes(operation);
    }
    NumberAnswer number(const std::string& operation)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        callLog_.push_back(operation);
        runHook(operation);
        return scripted(numbers_, operation);
    }

    // The hook runs with the driver's lock released, so that it may call the
    // manager, which calls the driver again.
    void runHook(const std::string& operation)
    {
        if (!callHook_) {
            return;
        }
        const auto hook = callHook_;
        mutex_.unlock();
        hook(operation);
        mutex_.lock();
    }

    mutable std::mutex mutex_;
    std::function<void(const std::string&)> callHook_;
    std::mutex reportMutex_;
    StateReportHandler reportHandler_;
    std::map<std::string, std::deque<CallResult>> results_;
    std::map<std::string, std::deque<NumberAnswer>> numbers_;
    std::optional<std::deque<EcrSaleStateAnswer>> states_;
    std::optional<std::deque<FullSaleStateAnswer>> saleStates_;
    std::map<std::pair<uint32_t, uint32_t>, ReceiptDataAnswer> receipts_;
    std::map<uint8_t, SectionDataAnswer> sections_;
    // What the register last showed: its screen, and the money on the open
    // receipt.
    EcrSaleStateAnswer shown_;
    VimraEcrSaleTotals booked_{};
    std::vector<std::string> callLog_;
    std::vector<std::string> connects_;
    std::vector<uint64_t> paidAmounts_;
    std::vector<ItemCall> itemCalls_;
    std::vector<std::string> cashiers_;
};

// The register's totals of a sale, built from what a test means: Totals(1000)
// is a 10.00 sale with nothing paid, Totals(1000).cash(400) the same with
// 4.00 paid in cash and 6.00 still to pay. Fields a test does not set stay 0.
class Totals {
public:
    explicit Totals(uint64_t total) : totals_{}
    {
        totals_.TotalAmount = total;
        totals_.AmountToPay = total;
    }
    // Money booked on the receipt, taken off what is still to pay.
    Totals cash(uint64_t amount) const
    {
        return toPay(left(amount)).with([&](VimraEcrSaleTotals& t) { t.CashPaymentAmount = amount; });
    }
    Totals card(uint64_t amount) const
    {
        return toPay(left(amount)).with([&](VimraEcrSaleTotals& t) { t.CreditCardPaymentAmount = amount; });
    }
    // What the register says is still to pay, where that is not the total
    // less the payments.
    Totals toPay(uint64_t amount) const
    {
        return with([&](VimraEcrSaleTotals& t) { t.AmountToPay = amount; });
    }
    Totals vat(uint64_t amount) const
    {
        return with([&](VimraEcrSaleTotals& t) { t.TotalVat = amount; });
    }
    Totals lines(uint32_t count) const
    {
        return with([&](VimraEcrSaleTotals& t) { t.ItemCount = count; });
    }
    operator VimraEcrSaleTotals() const { return totals_; }

private:
    template <typename Change> Totals with(Change change) const
    {
        Totals next = *this;
        change(next.totals_);
        return next;
    }
    uint64_t left(uint64_t paid) const
    {
        const uint64_t toPay = totals_.AmountToPay;
        return toPay - std::min(toPay, paid);
    }

    VimraEcrSaleTotals totals_;
};

// Shorthands for scripts.
inline EcrSaleStateAnswer ecrState(int32_t ecr, int32_t sale = 0, CallResult result = {})
{
    return {ecr, sale, result};
}
// The open sale's screen, waiting for the cashier's input.
inline EcrSaleStateAnswer saleScreen()
{
    return ecrState(VIMRA_ECR_SALE, VIMRA_SALE_WAITING_FOR_INPUT);
}
// The state query failing with the library's result and detail code.
inline EcrSaleStateAnswer ecrStateFailure(int32_t code, int32_t detail = 0)
{
    return ecrState(VIMRA_ECR_INITIALIZATION, VIMRA_SALE_IDLE, {code, detail});
}
inline FullSaleStateAnswer saleTotals(VimraEcrSaleTotals totals, VimraReceiptInfo receipt = {}, int32_t sale = 1)
{
    FullSaleStateAnswer answer;
    answer.saleState = sale;
    answer.totals = totals;
    answer.receipt = receipt;
    return answer;
}
inline ReceiptDataAnswer closedReceipt(VimraEcrSaleTotals totals)
{
    return {totals, {}};
}
inline FullSaleStateAnswer saleStateFailure(int32_t code, int32_t detail = 0)
{
    FullSaleStateAnswer answer;
    answer.result = {code, detail};
    return answer;
}

}  // namespace kevo::testing
