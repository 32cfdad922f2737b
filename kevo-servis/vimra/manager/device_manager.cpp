// The device session: connection, login, status, sections, keypad lock,
// reconnection and the common state query.
#include "vimra/manager/device_manager.h"

#include "metrics/service_metrics.h"
#include "vimra/config/device_config.h"
#include "vimra/log/service_log.h"
#include "vimra/manager/reconnect_retry.h"

#include <vimraext.h>

#include <chrono>

namespace kevo {
namespace {

// Slept after every failed connection attempt, so a reconnection that fails all ten default
// attempts spends 5 s in pauses alone, with the device lock held.
constexpr auto kReconnectPause = std::chrono::milliseconds(500);
constexpr const char* kDefaultCashier = "KASIYER 1";

}  // namespace

std::string ecrStateName(int32_t ecrState)
{
    switch (ecrState) {
    case VIMRA_ECR_INITIALIZATION: return "Initialization";
    case VIMRA_ECR_IDLE: return "Idle";
    case VIMRA_ECR_NOT_USABLE: return "NotUsable";
    case VIMRA_ECR_ERROR: return "Error";
    case VIMRA_ECR_LOGIN: return "Login";
    case VIMRA_ECR_SALE: return "Sale";
    case VIMRA_ECR_SALE_WITH_INVOICE: return "SaleWithInvoice";
    case VIMRA_ECR_MAIN_MENU: return "MainMenu";
    case VIMRA_ECR_REPORTS: return "Reports";
    case VIMRA_ECR_Z_REPORT_REQUIRED: return "ZReportRequired";
    case VIMRA_ECR_PRINTING_MERCHANT_SLIP: return "PrintingMerchantSlip";
    case VIMRA_ECR_INSERTED_CARD_CHECK: return "InsertedCardCheck";
    case VIMRA_ECR_PAYMENT_APPLICATION_ACTIVE: return "PaymentApplicationActive";
    case VIMRA_ECR_SALE_WITH_CARD_PAYMENT_CANCELED: return "SaleWithCardPaymentCanceled";
    default: return format("Ecr(%d)", ecrState);
    }
}

std::string saleStateName(int32_t saleState)
{
    switch (saleState) {
    case VIMRA_SALE_IDLE: return "Idle";
    case VIMRA_SALE_WAITING_FOR_INPUT: return "WaitingForInput";
    case VIMRA_SALE_WAITING_FOR_TRANSACTION_COMPLETED: return "WaitingForTransactionCompleted";
    case VIMRA_SALE_DATA_FINALIZED: return "DataFinalized";
    default: return format("Sale(%d)", saleState);
    }
}

DeviceManager::DeviceManager(std::shared_ptr<DeviceDriver> deviceDriver, std::shared_ptr<Clock> deviceClock)
    : driver_(std::move(deviceDriver)), clock_(std::move(deviceClock))
{
    // A state report wakes a sleeping payment watcher; the poll that follows
    // reads the ECR and decides, so a lost report costs one poll interval.
    // A report of the card terminal at work is kept for the watcher: the
    // terminal may have read and declined the card between two polls.
    driver_->SetStateReportHandler([this](int32_t ecrState, int32_t saleState) { onStateReport(ecrState, saleState); });
}

// The handler captures this, and the driver is shared and may outlive the manager, so it is
// detached before the members it uses are destroyed.
DeviceManager::~DeviceManager()
{
    driver_->SetStateReportHandler(nullptr);
}

// The device is remembered only after the library connected: a failed call leaves the earlier
// serial, address and port in place for later reconnections. A keypad that does not unlock is only
// logged and does not fail the connection.
Error DeviceManager::Connect(const std::string& serial, const std::string& address, int32_t listenPort)
{
    locking::MutexLock guard(deviceMutex_);
    // Holding the device lock does not prove that no payment runs, because a payment gives it up
    // while it sleeps between polls. Without this check a new connection could replace the session
    // under a waiting payment.
    if (Error error = requireNoActivePaymentWaitLocked()) {
        return error;
    }
    const std::string usedIp = address.empty() ? "0.0.0.0" : address;
    const int32_t usedPort = listenPort == 0 ? kDefaultDevicePort : listenPort;
    const CallResult connected = driver_->Connect(serial, usedIp, usedPort);
    if (!connected.ok()) {
        return withCodes("cihaza bağlanılamadı", connected);
    }
    const CallResult keys = driver_->UnblockEcrKeys();
    if (!keys.ok()) {
        logf("[UYARI] Bağlantı sonrası tuş açma başarısız: kod=%d detay=%d", keys.code, 0);
    }
    serialNo_ = serial;
    ip_ = usedIp;
    port_ = usedPort;
    return std::nullopt;
}

Error DeviceManager::Login(const std::string& cashierName)
{
    locking::MutexLock guard(deviceMutex_);
    if (Error error = requireNoActivePaymentWaitLocked()) {
        return error;
    }
    const std::string name = cashierName.empty() ? kDefaultCashier : cashierName;
    Error reconnectError;
    const CallResult login = callWithReconnectLocked([&] { return driver_->Login(name); }, reconnectError);
    // Checked before the login codes, so that a link that could not be restored is reported as
    // such and not as a refused login.
    if (reconnectError) {
        return reconnectError;
    }
    if (!login.ok()) {
        return withCodes("kasiyer girişi yapılamadı", login);
    }
    return std::nullopt;
}

// Not refused during a payment, so it can run while the payment sleeps. If it has to reconnect
// then, saleKeypadHeld_ makes the reconnection lock the keypad again.
Result<DeviceStatus> DeviceManager::GetStatus()
{
    locking::MutexLock guard(deviceMutex_);
    return checkEcrSaleStateLocked();
}

// Asks for each section in turn, so a large maxSection means as many device queries under one hold
// of the lock. A section whose query fails is left out, and a maxSection of 0 or less asks nothing
// and ends in the error.
Result<std::vector<SectionInfo>> DeviceManager::GetSections(int maxSection)
{
    locking::MutexLock guard(deviceMutex_);
    Result<std::vector<SectionInfo>> result;
    // Section numbers travel as uint8_t: 300 is cut to 255, since 256 would wrap to 0. The counter
    // stays an int so that the loop can step past 255 and end.
    const int last = maxSection > 255 ? 255 : maxSection;
    for (int number = 1; number <= last; ++number) {
        const SectionDataAnswer answer = driver_->GetSectionData(static_cast<uint8_t>(number));
        // An answer with neither a name nor a VAT rate counts as an undefined section; a named
        // section with rate 0 is kept.
        if (answer.result.ok() && (!answer.name.empty() || answer.vatRate != 0)) {
            result.value.push_back({static_cast<uint8_t>(number), answer.name, answer.vatRate});
        }
    }
    if (result.value.empty()) {
        result.error = Failure{ErrorKind::Device, "cihazdan tanımlı kısım bilgisi alınamadı"};
    }
    return result;
}

bool DeviceManager::IsSalePaymentPending()
{
    return paymentRunning();
}

Error DeviceManager::SetKeypadLock(bool lock)
{
    locking::MutexLock guard(deviceMutex_);
    if (Error error = requireNoActivePaymentWaitLocked()) {
        return error;
    }
    return setKeypadLockLocked(lock, false);
}

// saleKeypadHeld_ tells a reconnection which keypad state to restore, so it is set before the
// library call, which may itself reconnect. A sale lock sets it and any unlock clears it; a lock
// outside a sale leaves it as it was.
Error DeviceManager::setKeypadLockLocked(bool lock, bool forSale)
{
    const bool saleLock = lock && forSale;
    if (saleLock) {
        saleKeypadHeld_ = true;
    } else if (!lock) {
        saleKeypadHeld_ = false;
    }
    Error reconnectError;
    const CallResult keys = callWithReconnectLocked(
        [&] { return lock ? driver_->BlockEcrKeys() : driver_->UnblockEcrKeys(); }, reconnectError);
    if (reconnectError || !keys.ok()) {
        // A sale lock that failed must not linger in the flag, or a later reconnection would lock
        // the keypad with no payment there to release it.
        if (saleLock) {
            saleKeypadHeld_ = false;
        }
        if (reconnectError) {
            return reconnectError;
        }
        return withCodes("tuş kilidi işlemi başarısız", {keys.code, 0});
    }
    return std::nullopt;
}

// Ends a payment's hold on the keypad. The unlock is sent without an answer,
// so a link that broke just before it would swallow it: a state query behind
// it confirms the link carried it, and a lost link is reconnected (which
// unlocks too) and the unlock sent again, a bounded number of times.
void DeviceManager::releasePaymentKeypadLocked(const char* flowName)
{
    constexpr int kUnlockRounds = 3;
    for (int round = 1; round <= kUnlockRounds; ++round) {
        if (Error error = setKeypadLockLocked(false, false)) {
            logf("[UYARI] %s sonrası tuş kilidi açılamadı: %s", flowName, error->text.c_str());
            return;
        }
        const EcrSaleStateAnswer confirm = driver_->GetEcrAndSaleState();
        // Any other error code still counts as an answer over a working link, so only a
        // communication failure or state 0 starts another round.
        if (confirm.result.code != kCommunicationFailure && confirm.ecrState != VIMRA_ECR_INITIALIZATION) {
            return;
        }
        // The unlock above already cleared saleKeypadHeld_, so this reconnection unlocks the
        // keypad instead of restoring the payment's lock.
        if (Error error = reconnectLocked(kReconnectAttempts)) {
            logf("[UYARI] %s sonrası tuş kilidi açılamadı: %s", flowName, error->text.c_str());
            return;
        }
    }
    logf("[UYARI] %s sonrası tuş kilidi açılamadı: bağlantı doğrulanamadı", flowName);
}

// Closes the old session, then tries the remembered device up to maxAttempts times; a value of 0
// or less means kReconnectAttempts. The keypad is put back into the state saleKeypadHeld_ asks
// for, and a failure there is only logged because the link itself is up. When every attempt fails,
// the error carries the codes of the last one.
Error DeviceManager::reconnectLocked(int maxAttempts)
{
    if (serialNo_.empty()) {
        return Failure{ErrorKind::Refused,
                       "yeniden bağlanılamadı: kayıtlı cihaz bilgisi yok (önce /device/connect çağırın)"};
    }
    if (maxAttempts <= 0) {
        maxAttempts = kReconnectAttempts;
    }
    logf("[RECONNECT] Yeniden bağlanılıyor: serial=%s port=%d (max=%d)", serialNo_.c_str(), port_, maxAttempts);
    metrics::reconnectStarted();
    driver_->Close();
    CallResult last;
    for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
        last = driver_->Connect(serialNo_, ip_, port_);
        if (last.ok()) {
            logf("[RECONNECT] Bağlantı kuruldu (deneme=%d)", attempt);
            if (saleKeypadHeld_) {
                const CallResult keys = driver_->BlockEcrKeys();
                if (!keys.ok()) {
                    logf("[UYARI] Reconnect sonrası satış tuş kilidi yeniden basılamadı: kod=%d "
                         "detay=%d",
                         keys.code, 0);
                } else {
                    logLine("[RECONNECT] Satış tuş kilidi korundu (BlockEcrKeys)");
                }
            } else {
                const CallResult keys = driver_->UnblockEcrKeys();
                if (!keys.ok()) {
                    logf("[UYARI] Reconnect sonrası tuş açma başarısız: kod=%d detay=%d", keys.code, 0);
                }
            }
            return std::nullopt;
        }
        logf("[RECONNECT] Deneme %d/%d başarısız: kod=%d detay=%d", attempt, maxAttempts, last.code, last.detail);
        // No waker is passed, so neither a cancel request nor a departed client shortens this
        // pause.
        clock_->sleepFor(kReconnectPause);
    }
    return withCodes("yeniden bağlanılamadı", last);
}

// Reconnects and asks again at most once. The second answer is judged by its result code alone, so
// a state of 0 that comes with a successful code is then returned as the device's real state.
Result<DeviceStatus> DeviceManager::checkEcrSaleStateLocked()
{
    Result<DeviceStatus> result;
    EcrSaleStateAnswer answer = driver_->GetEcrAndSaleState();
    // An ECR state of 0 is also what an unanswered query leaves behind.
    if (answer.result.code == kCommunicationFailure || answer.ecrState == VIMRA_ECR_INITIALIZATION) {
        if (Error error = reconnectLocked(kReconnectAttempts)) {
            result.error = error;
            return result;
        }
        answer = driver_->GetEcrAndSaleState();
    }
    if (!answer.result.ok()) {
        result.error = withCodes("durum sorgusu başarısız", answer.result);
        return result;
    }
    result.value = {answer.ecrState, answer.saleState};
    return result;
}

}  // namespace kevo
