/*
 * Plays a cash register in memory, with a main menu, at most one open sale with running totals,
 * and an archive of closed receipts. StartSale opens a sale, AddSaleItem raises the amount due,
 * and cash payments or EndSale bring it to zero, at which point closeReceipt files the totals and
 * returns to the main menu. Device calls add their text to a shared list even when they then
 * refuse. One mutex guards that list and the sale state, so a test can watch while another thread
 * drives the register.
 */
#include "scripted_register.h"

#include <algorithm>
#include <cmath>

namespace kevo::testing {
namespace {

// The library's answers: a sale-state query or a cancel without an open
// sale, and a receipt-data query the register refuses.
constexpr CallResult kNoOpenSale{6, 0};
constexpr CallResult kRefused{8, 0};

}  // namespace

std::vector<std::string> ScriptedRegister::calls() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
}

bool ScriptedRegister::keypadLocked() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return keypadLocked_;
}

int32_t ScriptedRegister::ecrState() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return ecr_;
}

// The predicate is checked before the first wait and covers the whole history, so a call made
// earlier also satisfies it. Only the leading text counts: "AddPaymentCents 1" also matches
// "AddPaymentCents 10 500".
bool ScriptedRegister::waitForCall(const std::string& prefix, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, timeout, [&] {
        return std::any_of(calls_.begin(), calls_.end(),
                           [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
    });
}

// The caller must hold mu_. It is not taken here because std::mutex is not recursive and the
// device calls already own it.
void ScriptedRegister::record(std::string call)
{
    calls_.push_back(std::move(call));
    changed_.notify_all();
}

CallResult ScriptedRegister::Connect(const std::string& serialNo, const std::string& listenIp, int32_t port)
{
    std::lock_guard<std::mutex> lock(mu_);
    record("Connect " + serialNo + " " + listenIp + " " + std::to_string(port));
    // Tested after recording, so a refused attempt still appears in calls(), and before
    // connectAnswer, so a wrong length fails whatever answer a test has set.
    if (serialNo.size() != 12)
        return {4, 1024};
    return connectAnswer;
}

CallResult ScriptedRegister::Login(const std::string& cashierName)
{
    std::lock_guard<std::mutex> lock(mu_);
    record("Login " + cashierName);
    return {};
}

EcrSaleStateAnswer ScriptedRegister::GetEcrAndSaleState()
{
    std::lock_guard<std::mutex> lock(mu_);
    record("GetEcrAndSaleState");
    return {ecr_, sale_, {}};
}

FullSaleStateAnswer ScriptedRegister::GetFullSaleState()
{
    std::lock_guard<std::mutex> lock(mu_);
    record("GetFullSaleState");
    // closeReceipt leaves the last sale's figures in totals_, so the menu state decides first
    // whether they may be reported.
    if (ecr_ == VIMRA_ECR_MAIN_MENU)
        return {0, {}, {}, kNoOpenSale};
    return {sale_, totals_, receipt, {}};
}

ReceiptDataAnswer ScriptedRegister::GetReceiptData(const VimraReceiptInfo& asked)
{
    std::lock_guard<std::mutex> lock(mu_);
    record("GetReceiptData");
    const auto found = closed_.find({asked.ReceiptNo, asked.ZNo});
    if (found == closed_.end())
        return {{}, kRefused};
    return {found->second, {}};
}

// Needs mu_ held. The totals are filed before the number goes up: a sale on receipt 42 is stored
// under 42, and the next sale gets 43.
void ScriptedRegister::closeReceipt()
{
    closed_[{receipt.ReceiptNo, receipt.ZNo}] = totals_;
    ++receipt.ReceiptNo;
    ecr_ = VIMRA_ECR_MAIN_MENU;
    sale_ = VIMRA_SALE_IDLE;
}

SectionDataAnswer ScriptedRegister::GetSectionData(uint8_t section)
{
    std::lock_guard<std::mutex> lock(mu_);
    record("GetSectionData " + std::to_string(section));
    const auto found = sections.find(section);
    if (found == sections.end())
        return {"", 0, {6, 0}};
    return {found->second.first, found->second.second, {}};
}

CallResult ScriptedRegister::StartSale()
{
    std::lock_guard<std::mutex> lock(mu_);
    record("StartSale");
    if (ecr_ != VIMRA_ECR_MAIN_MENU)
        return {6, 0};
    ecr_ = VIMRA_ECR_SALE;
    sale_ = VIMRA_SALE_WAITING_FOR_INPUT;
    totals_ = {};
    return {};
}

CallResult ScriptedRegister::AddSaleItem(uint8_t section, double price, double quantity, const std::string& name)
{
    std::lock_guard<std::mutex> lock(mu_);
    // std::to_string writes a double with six decimals, so a price of 1.5 is recorded as
    // "1.500000".
    record("AddSaleItem " + std::to_string(section) + " " + std::to_string(price) + " " + std::to_string(quantity) + " "
           + name);
    // Rounding is needed because 0.29 * 100 comes out just below 29 and a plain cast would give
    // 28. Price 1.50 with quantity 2 adds 300 cents, 30 of them as VAT; that division drops the
    // remainder.
    const auto cents = static_cast<uint64_t>(std::llround(price * 100 * quantity));
    totals_.TotalAmount += cents;
    totals_.TotalVat += cents / 10;
    totals_.AmountToPay += cents;
    ++totals_.ItemCount;
    return {};
}

CallResult ScriptedRegister::AddPaymentCents(int32_t paymentType, uint64_t amountCents)
{
    std::lock_guard<std::mutex> lock(mu_);
    record("AddPaymentCents " + std::to_string(paymentType) + " " + std::to_string(amountCents));
    if (ecr_ != VIMRA_ECR_SALE)
        return {6, 0};
    if (paymentType == 1) {
        totals_.CashPaymentAmount += amountCents;
        // The amounts are unsigned, so the subtraction is capped: 500 paid on 300 due leaves 0
        // instead of wrapping round, while the cash total still grows by 500.
        totals_.AmountToPay -= std::min(totals_.AmountToPay, amountCents);
        if (totals_.AmountToPay == 0)
            closeReceipt();
    }
    return {};
}

CallResult ScriptedRegister::EndSale(int32_t paymentType)
{
    std::lock_guard<std::mutex> lock(mu_);
    record("EndSale " + std::to_string(paymentType));
    if (ecr_ != VIMRA_ECR_SALE)
        return {6, 0};
    // The rest is booked as cash whatever paymentType says. With 100 of 300 already paid, the
    // remaining 200 brings the cash total to 300.
    totals_.CashPaymentAmount += totals_.AmountToPay;
    totals_.AmountToPay = 0;
    closeReceipt();
    return {};
}

CallResult ScriptedRegister::CancelSale()
{
    std::lock_guard<std::mutex> lock(mu_);
    record("CancelSale");
    if (ecr_ != VIMRA_ECR_SALE || totals_.CashPaymentAmount > 0 || totals_.CreditCardPaymentAmount > 0)
        return {6, 0};
    // A cancelled sale is not filed in closed_ and does not use up its receipt number, so the next
    // sale gets the same one.
    ecr_ = VIMRA_ECR_MAIN_MENU;
    sale_ = VIMRA_SALE_IDLE;
    totals_ = {};
    return {};
}

CallResult ScriptedRegister::ZReport()
{
    std::lock_guard<std::mutex> lock(mu_);
    record("ZReport");
    return {};
}

CallResult ScriptedRegister::BlockEcrKeys()
{
    std::lock_guard<std::mutex> lock(mu_);
    record("BlockEcrKeys");
    keypadLocked_ = true;
    return {};
}

CallResult ScriptedRegister::UnblockEcrKeys()
{
    std::lock_guard<std::mutex> lock(mu_);
    record("UnblockEcrKeys");
    keypadLocked_ = false;
    return {};
}

void ScriptedRegister::Close()
{
    std::lock_guard<std::mutex> lock(mu_);
    record("Close");
}

}  // namespace kevo::testing
