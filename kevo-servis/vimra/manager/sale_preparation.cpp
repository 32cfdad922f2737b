// Bringing the ECR to an open sale, adding single lines, cancelling the open
// sale, and the cancel signal of a running payment.
#include "vimra/log/service_log.h"
#include "vimra/manager/device_errors.h"
#include "vimra/manager/device_manager.h"
#include "vimra/manager/ecr_states.h"
#include "vimra/manager/reconnect_retry.h"

#include <chrono>

namespace kevo {
namespace {

// Slept after a login the ECR accepted and before its state is read again; the device lock stays
// held meanwhile.
constexpr auto kAfterLoginPause = std::chrono::milliseconds(100);
constexpr const char* kSaleCashier = "KASIYER 1";

// Wider than an open sale: a cancel is also sent to the device while it checks a card or shows its
// payment application.
bool canCancelEcrState(int32_t ecrState)
{
    return ecr::isSaleOpen(ecrState) || ecrState == VIMRA_ECR_INSERTED_CARD_CHECK
           || ecrState == VIMRA_ECR_PAYMENT_APPLICATION_ACTIVE;
}

}  // namespace

Error DeviceManager::StartSale()
{
    locking::MutexLock guard(deviceMutex_);
    // Holding the device lock does not prove that no payment runs, because a running payment gives
    // the lock up while it sleeps. Without this check a sale could be started in one of those
    // gaps.
    if (Error error = requireNoActivePaymentWaitLocked()) {
        return error;
    }
    return ensureReadyForSaleLocked();
}

Error DeviceManager::AddSaleItem(uint8_t section, double price, double quantity, const std::string& name)
{
    locking::MutexLock guard(deviceMutex_);
    if (Error error = requireNoActivePaymentWaitLocked()) {
        return error;
    }
    if (Error error = requireSaleActiveLocked()) {
        return error;
    }
    // The line count before the line, so that a lost answer can be told
    // apart from a line that never arrived.
    const FullSaleStateAnswer before = driver_->GetFullSaleState();
    // An unreadable count does not stop the sale: the line is still sent, with nullopt standing
    // for "count unknown" rather than a misleading 0.
    const std::optional<uint32_t> linesBefore =
        before.result.ok() ? std::optional<uint32_t>(before.totals.ItemCount) : std::nullopt;
    Error reconnectError;
    const CallResult added = addLineOnceLocked("BİLGİ", {section, price, quantity, name}, linesBefore, reconnectError);
    // Tested before the device's own answer: when the reconnect failed, its error is what the
    // caller gets, and the call result is not looked at.
    if (reconnectError) {
        return reconnectError;
    }
    if (!added.ok()) {
        return withCodes(format("ürün (%s) eklenemedi", name.c_str()), added);
    }
    return std::nullopt;
}

Error DeviceManager::CancelSale()
{
    // Fired before the device lock: a running payment holds that lock except
    // while it sleeps, and waits for this request's answer once it sees it.
    const std::shared_ptr<PaymentCancel> payment = signalAbort();
    locking::MutexLock guard(deviceMutex_);
    const Error error = cancelOpenSaleLocked();
    // Both answer fields are written before the event fires, since the payment wakes on it and
    // then reads them. This happens for a refused cancel too; otherwise the payment would go on
    // waiting for an answer.
    if (payment) {
        payment->accepted = !error;
        payment->refusal = error;
        payment->answered.fire();
    }
    // A running payment releases its own keypad hold when it ends.
    if (!error && !paymentRunning()) {
        // A failed unlock is only logged. The sale is already cancelled, and returning this error
        // would tell the caller that it is not.
        if (Error unlock = setKeypadLockLocked(false, false)) {
            logf("[UYARI] İptal sonrası tuş kilidi açılamadı: %s", unlock->text.c_str());
        }
    }
    return error;
}

// Reads the state first, so that a cancel on the main menu, for instance, is refused with the
// state's name and no cancel command reaches the device.
Error DeviceManager::cancelOpenSaleLocked()
{
    const Result<DeviceStatus> status = checkEcrSaleStateLocked();
    if (!status.ok()) {
        return status.error;
    }
    if (!canCancelEcrState(status.value.EcrState)) {
        return refused(format("iptal edilecek açık satış yok (ecr=%s)", ecrStateName(status.value.EcrState).c_str()));
    }
    Error reconnectError;
    const CallResult cancelled = callWithReconnectLocked([&] { return driver_->CancelSale(); }, reconnectError);
    if (reconnectError) {
        return reconnectError;
    }
    if (!cancelled.ok()) {
        return withCodes("satış iptal edilemedi", cancelled);
    }
    return std::nullopt;
}

// Picks the way to an open sale from the ECR's present state and reads the state again after each
// login or Z report, because either can end on another screen. The longest path is login, pause, Z
// report, main menu, sale start. There is no loop: a screen that still does not fit after these
// steps is refused.
Error DeviceManager::ensureReadyForSaleLocked()
{
    Result<DeviceStatus> status = checkEcrSaleStateLocked();
    if (!status.ok()) {
        return status.error;
    }
    switch (status.value.EcrState) {
    case VIMRA_ECR_LOGIN: {
        logLine("[STATE] EcrLogin — otomatik kasiyer girişi");
        Error reconnectError;
        const CallResult login = callWithReconnectLocked([&] { return driver_->Login(kSaleCashier); }, reconnectError);
        if (reconnectError) {
            return reconnectError;
        }
        if (!login.ok()) {
            return withCodes("kasiyer girişi yapılamadı", login);
        }
        clock_->sleepFor(kAfterLoginPause);
        status = checkEcrSaleStateLocked();
        if (!status.ok()) {
            return status.error;
        }
        // A login can uncover a Z report that is due. It is taken once here, and the state is read
        // afresh so that the check below does not judge the old screen.
        if (status.value.EcrState == VIMRA_ECR_Z_REPORT_REQUIRED) {
            if (Error error = takeZReportLocked()) {
                return error;
            }
            status = checkEcrSaleStateLocked();
            if (!status.ok()) {
                return status.error;
            }
        }
        if (status.value.EcrState != VIMRA_ECR_MAIN_MENU) {
            return refused(
                format("login sonrası satışa uygun ekran değil (ecr=%s)", ecrStateName(status.value.EcrState).c_str()));
        }
        return startSaleOnMainMenuLocked();
    }
    // Registers other than the T870 end a cancelled or declined sale on Idle,
    // from which a sale starts as from the main menu; refusing it would stop
    // all selling until somebody moved the register by hand.
    case VIMRA_ECR_IDLE:
    case VIMRA_ECR_MAIN_MENU: return startSaleOnMainMenuLocked();
    // The open sale is neither continued nor cancelled on the caller's behalf, so lines of two
    // baskets cannot end up on one receipt unnoticed.
    case VIMRA_ECR_SALE: return refused("açık satış var; yeni satış başlatılamaz (önce iptal edin)");
    case VIMRA_ECR_Z_REPORT_REQUIRED: {
        logLine("[STATE] EcrZReportRequired — Z raporu alınıyor");
        if (Error error = takeZReportLocked()) {
            return error;
        }
        status = checkEcrSaleStateLocked();
        if (!status.ok()) {
            return status.error;
        }
        if (status.value.EcrState != VIMRA_ECR_MAIN_MENU) {
            return refused(format("Z raporu sonrası satışa uygun ekran değil (ecr=%s)",
                                  ecrStateName(status.value.EcrState).c_str()));
        }
        return startSaleOnMainMenuLocked();
    }
    default:
        return refused(format("satışa başlanamaz; cihaz uygun ekranda değil (ecr=%s)",
                              ecrStateName(status.value.EcrState).c_str()));
    }
}

Error DeviceManager::takeZReportLocked()
{
    return printZReportLocked(false).error;
}

Error DeviceManager::startSaleOnMainMenuLocked()
{
    Error reconnectError;
    const CallResult started = callWithReconnectLocked([&] { return driver_->StartSale(); }, reconnectError);
    if (reconnectError) {
        return reconnectError;
    }
    if (!started.ok()) {
        return withCodes("satış başlatılamadı", started);
    }
    return std::nullopt;
}

// Asks the device instead of remembering that a sale was started, since the sale may have ended at
// the register in between. Only the sale screen passes; the card states that a cancel accepts are
// refused here.
Error DeviceManager::requireSaleActiveLocked()
{
    const Result<DeviceStatus> status = checkEcrSaleStateLocked();
    if (!status.ok()) {
        return status.error;
    }
    if (status.value.EcrState != VIMRA_ECR_SALE) {
        return refused(format("aktif satış yok (ecr=%s sale=%s)", ecrStateName(status.value.EcrState).c_str(),
                              saleStateName(status.value.SaleState).c_str()));
    }
    return std::nullopt;
}

// Makes a new object for each payment, so a cancel fired at an earlier one cannot stop the next.
// From here until clearAbort, paymentRunning is true.
std::shared_ptr<DeviceManager::PaymentCancel> DeviceManager::armAbort()
{
    locking::MutexLock guard(paymentCancelMutex_);
    paymentCancel_ = std::make_shared<PaymentCancel>();
    return paymentCancel_;
}

// Hands out a shared owner, so the caller can go on using the object after the mutex is released,
// even if clearAbort drops the member meanwhile.
std::shared_ptr<DeviceManager::PaymentCancel> DeviceManager::currentCancel()
{
    locking::MutexLock guard(paymentCancelMutex_);
    return paymentCancel_;
}

void DeviceManager::clearAbort()
{
    locking::MutexLock guard(paymentCancelMutex_);
    paymentCancel_.reset();
}

// Takes only the short-held cancel mutex, never the device lock, and can therefore reach a payment
// that holds the device. Returns null when no payment runs; CancelSale then has nobody to answer
// and simply cancels.
std::shared_ptr<DeviceManager::PaymentCancel> DeviceManager::signalAbort()
{
    std::shared_ptr<PaymentCancel> payment = currentCancel();
    if (payment) {
        payment->requested.fire();
        logLine("[BİLGİ] İptal isteği çalışan ödemeye iletildi");
    }
    return payment;
}

bool DeviceManager::paymentRunning()
{
    locking::MutexLock guard(paymentCancelMutex_);
    return paymentCancel_ != nullptr;
}

// Call it with the device lock held and before any device command, as StartSale and AddSaleItem
// do.
Error DeviceManager::requireNoActivePaymentWaitLocked()
{
    if (paymentRunning()) {
        return refused("devam eden bir ödeme işlemi var; önce mevcut checkout/process bitsin "
                       "veya /sale/cancel çağırın");
    }
    return std::nullopt;
}

}  // namespace kevo
