// Looking up, between other requests, what became of a payment whose request
// has ended without a certain outcome, and ending the device session.
#include "vimra/manager/sale_follow_up.h"

#include "vimra/log/service_log.h"
#include "vimra/manager/device_errors.h"
#include "vimra/manager/device_manager.h"
#include "vimra/manager/ecr_states.h"
#include "vimra/manager/sale_result.h"

namespace kevo {
namespace {

using Verdict = SaleFollowUp::Verdict;

SaleFollowUp verdict(Verdict kind, std::string note)
{
    return {kind, {}, std::move(note)};
}

std::string moneyText(const VimraEcrSaleTotals& totals)
{
    return format("nakit=%.2f kart=%.2f kalan=%.2f", static_cast<double>(totals.CashPaymentAmount) / 100,
                  static_cast<double>(totals.CreditCardPaymentAmount) / 100,
                  static_cast<double>(totals.AmountToPay) / 100);
}

}  // namespace

SaleFollowUp DeviceManager::FollowSale(const PaymentStart& sale, bool recovering)
{
    locking::MutexLock guard(deviceMutex_);
    if (IsSalePaymentPending()) {
        return verdict(Verdict::Pending, "bir ödeme sürüyor");
    }
    if (serialNo_.empty() || (!sale.SerialNo.empty() && sale.SerialNo != serialNo_)) {
        return verdict(Verdict::Pending, "ödemenin cihazı bağlı değil");
    }
    EcrSaleStateAnswer state = driver_->GetEcrAndSaleState();
    // One reconnection attempt only: the other requests wait meanwhile.
    if (state.result.code == kCommunicationFailure && !reconnectLocked(1)) {
        state = driver_->GetEcrAndSaleState();
    }
    if (!state.result.ok()) {
        return verdict(Verdict::Pending, withCodes("durum sorgusu başarısız", state.result).text);
    }
    const FollowStep step = nextFollowStep(state.ecrState, state.saleState);
    if (step == FollowStep::Wait) {
        return verdict(Verdict::Pending, "cihaz işlemde (ecr=" + ecrStateName(state.ecrState) + ")");
    }
    const VimraReceiptInfo receipt{sale.ReceiptNo, sale.ZNo, 0, 0};
    if (step == FollowStep::CheckOpenSale) {
        const FullSaleStateAnswer open = driver_->GetFullSaleState();
        if (!open.result.ok()) {
            return verdict(Verdict::Pending, withCodes("satış durumu okunamadı", open.result).text);
        }
        // Only the receipt the row names is ours: any other open sale is
        // someone else's to finish or cancel.
        const bool ours =
            receiptIdentified(receipt) && open.receipt.ReceiptNo == sale.ReceiptNo && open.receipt.ZNo == sale.ZNo;
        if (ours) {
            const bool moneyBooked = moneyOn(open.totals) > 0;
            if (!recovering) {
                return verdict(Verdict::Pending, "satış ECR'de açık (" + moneyText(open.totals) + ")");
            }
            if (moneyBooked) {
                return verdict(Verdict::Uncertain, "ECR'de açık satışta ödeme var (" + moneyText(open.totals) + ")");
            }
            // Left open by a stopped service with nothing paid: nobody will
            // finish it, and it would block the next sale.
            driver_->CancelSale();
            const EcrSaleStateAnswer after = driver_->GetEcrAndSaleState();
            if (after.result.ok() && !ecr::isSaleOpen(after.ecrState)) {
                return verdict(Verdict::NotPaid, "ödemesiz açık satış iptal edildi");
            }
            return verdict(Verdict::Pending, "ödemesiz açık satış iptal edilemedi");
        }
    }
    if (!receiptIdentified(receipt)) {
        return verdict(Verdict::NotPaid, "ödeme cihaza hiç verilmedi");
    }
    const ReceiptDataAnswer data = driver_->GetReceiptData(receipt);
    if (noSuchClosedReceipt(data.result)) {
        // No sale of ours is open and the ECR says it closed no such
        // receipt: it was cancelled.
        return verdict(Verdict::NotPaid, withCodes("fiş kapanmamış (iptal)", data.result).text);
    }
    if (!data.result.ok()) {
        return verdict(Verdict::Pending, withCodes("fiş bilgisi okunamadı", data.result).text);
    }
    if (receiptLooksPaid(data.totals, sale.AmountCents, sale.PaymentType)) {
        return {Verdict::Paid, buildCheckoutResult(data.totals, receipt, {}, sale.AmountCents), "fiş ödemeli kapanmış"};
    }
    if (data.totals.CashPaymentAmount > 0 || data.totals.CreditCardPaymentAmount > 0) {
        return verdict(Verdict::Uncertain, "fiş kapanmış ama ödeme tutmuyor (" + moneyText(data.totals) + ")");
    }
    return verdict(Verdict::NotPaid, "fiş ödemesiz");
}

void DeviceManager::CloseSession()
{
    locking::MutexLock guard(deviceMutex_);
    if (serialNo_.empty()) {
        return;  // the library was never used
    }
    saleKeypadHeld_ = false;
    const CallResult keys = driver_->UnblockEcrKeys();
    if (!keys.ok()) {
        logf("[UYARI] Kapanışta tuş kilidi açılamadı: kod=%d detay=%d", keys.code, 0);
    }
    driver_->Close();
}

}  // namespace kevo
