// The register's documents and session: X and Z reports, report texts,
// electronic-journal copies, free-text slips, what the register says about
// itself, cashier name and logout.
#include "vimra/log/service_log.h"
#include "vimra/manager/device_manager.h"
#include "vimra/manager/ecr_states.h"
#include "vimra/manager/reconnect_retry.h"

#include <chrono>

namespace kevo {
namespace {

constexpr auto kReportPoll = std::chrono::milliseconds(500);
constexpr auto kReportLimit = std::chrono::seconds(60);

// The register is held by other work the client can finish first (a
// payment, an open sale, a screen it has to leave).
Failure busy(std::string text)
{
    return {ErrorKind::InProgress, std::move(text)};
}

// A print request whose answer was lost may have printed already.
Failure lostPrintAnswer(const char* document, const CallResult& result)
{
    return withCodes(format("%s: cihazın yanıtı alınamadı, yazdırılmış olabilir; tekrar istemeden önce kağıdı kontrol "
                            "edin",
                            document),
                     result);
}

// The failure of a print request, after the reconnection it may have needed.
Failure printFailure(const char* document, const CallResult& result, const Error& reconnectError)
{
    if (reconnectError) {
        return *reconnectError;
    }
    if (result.code == kCommunicationFailure) {
        return lostPrintAnswer(document, result);
    }
    return withCodes(format("%s yazdırılamadı", document), result);
}

}  // namespace

// Paper cannot be taken back: a request is sent again after a reconnection
// only when the library says it never left (no connection), not when its
// answer was lost on the way back.
template <typename Call> CallResult DeviceManager::printOnceLocked(Call call, Error& reconnectError)
{
    const CallResult first = call();
    if (first.code != kCommunicationFailure) {
        return first;
    }
    reconnectError = reconnectLocked(kReconnectAttempts);
    if (reconnectError || first.detail != VIMRAEXT_DETAIL_NO_CONNECTION) {
        return first;
    }
    return call();
}

// One register call on its own, under the device lock and refused while a
// payment is watched: `send` makes it, reconnecting as far as its kind
// allows, and `failureOf` says what a failed call or reconnection means.
template <typename Send, typename FailureOf>
RegisterDone DeviceManager::callOutsidePayment(Send send, FailureOf failureOf)
{
    locking::MutexLock guard(deviceMutex_);
    RegisterDone done;
    if (Error error = requireNoActivePaymentWaitLocked()) {
        done.error = busy(error->text);
        return done;
    }
    Error reconnectError;
    const CallResult answer = send(reconnectError);
    if (reconnectError || !answer.ok()) {
        done.error = failureOf(answer, reconnectError);
    }
    return done;
}

template <typename Call> RegisterDone DeviceManager::printDocument(const char* document, Call call)
{
    return callOutsidePayment([&](Error& reconnectError)
                                  REQUIRES(deviceMutex_) { return printOnceLocked(call, reconnectError); },
                              [&](const CallResult& printed, const Error& reconnectError) {
                                  return printFailure(document, printed, reconnectError);
                              });
}

Error DeviceManager::requireReportScreenLocked(bool zReport, bool& onIdle)
{
    if (Error error = requireNoActivePaymentWaitLocked()) {
        return busy(error->text);
    }
    const Result<DeviceStatus> status = checkEcrSaleStateLocked();
    if (!status.ok()) {
        return status.error;
    }
    const int32_t screen = status.value.EcrState;
    onIdle = screen == VIMRA_ECR_IDLE;
    if (screen == VIMRA_ECR_MAIN_MENU || screen == VIMRA_ECR_IDLE
        || (zReport && screen == VIMRA_ECR_Z_REPORT_REQUIRED)) {
        return std::nullopt;
    }
    if (ecr::isSaleOpen(screen)) {
        return busy(format("açık satış var; rapor alınamaz (önce satışı tamamlayın veya iptal edin, ecr=%s)",
                           ecrStateName(screen).c_str()));
    }
    return busy(format("rapor alınamaz; cihaz uygun ekranda değil (ecr=%s)", ecrStateName(screen).c_str()));
}

// A report ends when the ECR is back on its main menu, or on the idle screen
// it started from; watched as a payment is, with the same reconnection.
Error DeviceManager::waitForReportEndLocked(const char* report, bool startedOnIdle)
{
    const Clock::TimePoint deadline = clock_->now() + kReportLimit;
    while (clock_->now() < deadline) {
        const Result<DeviceStatus> status = checkEcrSaleStateLocked();
        if (!status.ok()) {
            return status.error;
        }
        const int32_t screen = status.value.EcrState;
        if (screen == VIMRA_ECR_MAIN_MENU || (startedOnIdle && screen == VIMRA_ECR_IDLE)) {
            return std::nullopt;
        }
        clock_->sleepFor(kReportPoll);
    }
    return Failure{ErrorKind::Device, format("%s sonrası ana menüye dönülmedi", report)};
}

RegisterDone DeviceManager::PrintXReport()
{
    locking::MutexLock guard(deviceMutex_);
    RegisterDone done;
    bool startedOnIdle = false;
    if ((done.error = requireReportScreenLocked(false, startedOnIdle))) {
        return done;
    }
    logLine("[RAPOR] X raporu alınıyor");
    Error reconnectError;
    const CallResult printed = printOnceLocked([&] { return driver_->XReport(); }, reconnectError);
    if (reconnectError || !printed.ok()) {
        done.error = printFailure("X raporu", printed, reconnectError);
        return done;
    }
    if (Error error = waitForReportEndLocked("X raporu", startedOnIdle)) {
        done.error = error;
    }
    return done;
}

Result<uint32_t> DeviceManager::PrintZReport()
{
    locking::MutexLock guard(deviceMutex_);
    bool startedOnIdle = false;
    if (Error refusal = requireReportScreenLocked(true, startedOnIdle)) {
        return {0, refusal};
    }
    return printZReportLocked(startedOnIdle);
}

// The Z report closes the fiscal day and cannot be undone, so a request whose
// answer was lost is never simply sent again: the period's number tells
// whether the register took it.
Result<uint32_t> DeviceManager::printZReportLocked(bool startedOnIdle)
{
    Result<uint32_t> result;
    Error reconnectError;
    const NumberAnswer before = callWithReconnectLocked([&] { return driver_->CurrentZNo(); }, reconnectError);
    if (reconnectError) {
        result.error = reconnectError;
        return result;
    }
    if (!before.result.ok()) {
        result.error = withCodes("Z numarası okunamadı", before.result);
        return result;
    }
    result.value = static_cast<uint32_t>(before.value);
    logf("[RAPOR] Z raporu alınıyor (z=%u)", result.value);
    CallResult report = driver_->ZReport();
    if (report.code == kCommunicationFailure) {
        if ((result.error = reconnectLocked(kReconnectAttempts))) {
            return result;
        }
        if (report.detail == VIMRAEXT_DETAIL_NO_CONNECTION) {
            report = driver_->ZReport();  // it never left
        } else {
            // It may have reached the ECR: a report being printed is waited
            // for, then the period's number tells.
            if (driver_->GetEcrAndSaleState().ecrState == VIMRA_ECR_REPORTS
                && (result.error = waitForReportEndLocked("Z raporu", startedOnIdle))) {
                return result;
            }
            const NumberAnswer after = driver_->CurrentZNo();
            if (!after.result.ok() || after.value == before.value) {
                result.error = lostPrintAnswer("Z raporu", report);
                return result;
            }
            report = {};
        }
    }
    if (report.code == kCommunicationFailure) {
        result.error = lostPrintAnswer("Z raporu", report);
        return result;
    }
    if (!report.ok()) {
        result.error = withCodes("Z raporu alınamadı", report);
        return result;
    }
    result.error = waitForReportEndLocked("Z raporu", startedOnIdle);
    return result;
}

Result<std::string> DeviceManager::GetReportText(const ReportQuery& query)
{
    locking::MutexLock guard(deviceMutex_);
    Result<std::string> result;
    if (Error error = requireNoActivePaymentWaitLocked()) {
        result.error = busy(error->text);
        return result;
    }
    Error reconnectError;
    const TextAnswer answer = callWithReconnectLocked([&] { return driver_->GetReportText(query); }, reconnectError);
    if (reconnectError) {
        result.error = reconnectError;
    } else if (!answer.result.ok()) {
        result.error = withCodes("rapor metni alınamadı", answer.result);
    } else {
        result.value = answer.text;
    }
    return result;
}

RegisterDone DeviceManager::PrintReceiptCopy(uint16_t zNo, uint16_t receiptNo)
{
    return printDocument("Fiş kopyası", [&] { return driver_->PrintReceiptCopy(zNo, receiptNo); });
}

RegisterDone DeviceManager::PrintSlip(const std::vector<SlipLine>& lines)
{
    return printDocument("Bilgi fişi", [&] { return driver_->PrintSlip(lines); });
}

Result<DeviceInfo> DeviceManager::GetDeviceInfo()
{
    locking::MutexLock guard(deviceMutex_);
    Result<DeviceInfo> result;
    if (Error error = requireNoActivePaymentWaitLocked()) {
        result.error = busy(error->text);
        return result;
    }
    // Each query under the reconnect-and-retry rule; the first failure ends it.
    Error reconnectError;
    const auto ask = [&](auto query, const char* what, auto& into, auto accepted) REQUIRES(deviceMutex_) {
        if (result.error) {
            return;
        }
        const auto answer = callWithReconnectLocked(query, reconnectError);
        if (reconnectError) {
            result.error = reconnectError;
        } else if (!accepted(resultOf(answer))) {
            result.error = withCodes(format("%s okunamadı", what), resultOf(answer));
        } else {
            into = answer;
        }
    };
    const auto succeeded = [](const CallResult& call) { return call.ok(); };
    TextAnswer serial;
    NumberAnswer zNo;
    NumberAnswer slipNo;
    NumberAnswer lastZ;
    NumberAnswer clock;
    NumberAnswer keys;
    CallResult paper;
    ask([&] { return driver_->CurrentZNo(); }, "Z numarası", zNo, succeeded);
    ask([&] { return driver_->SerialNo(); }, "seri numarası", serial, succeeded);
    ask([&] { return driver_->CurrentSlipNo(); }, "fiş numarası", slipNo, succeeded);
    ask([&] { return driver_->LastZDateTime(); }, "son Z zamanı", lastZ, succeeded);
    ask([&] { return driver_->EcrDateTime(); }, "cihaz saati", clock, succeeded);
    ask([&] { return driver_->KeysBlocked(); }, "tuş kilidi durumu", keys, succeeded);
    ask([&] { return driver_->CheckPaper(); }, "kağıt durumu", paper,
        [](const CallResult& call) { return call.ok() || call.code == VIMRAEXT_NO_PAPER; });
    if (!result.error) {
        result.value = {serial.text,
                        zNo.value,
                        slipNo.value,
                        static_cast<uint32_t>(lastZ.value),
                        static_cast<uint32_t>(clock.value),
                        paper.ok(),
                        keys.value != 0};
    }
    return result;
}

template <typename Call> RegisterDone DeviceManager::sessionCall(const char* failureText, Call call)
{
    return callOutsidePayment([&](Error& reconnectError)
                                  REQUIRES(deviceMutex_) { return callWithReconnectLocked(call, reconnectError); },
                              [&](const CallResult& answer, const Error& reconnectError) {
                                  return reconnectError ? *reconnectError : withCodes(failureText, answer);
                              });
}

RegisterDone DeviceManager::Logout()
{
    return sessionCall("kasiyer çıkışı yapılamadı", [&] { return driver_->Logout(); });
}

RegisterDone DeviceManager::SetCashierName(const std::string& name)
{
    return sessionCall("kasiyer adı ayarlanamadı", [&] { return driver_->SetCashierName(name); });
}

}  // namespace kevo
