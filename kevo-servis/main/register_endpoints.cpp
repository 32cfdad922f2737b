/*
 * Turns the register's report, document and device requests into device manager calls, and their
 * results into JSON replies. Handlers that take input check it first, so a refused request never
 * reaches the manager. The Z report takes a longer path: it claims a journal row, asks the
 * register, then stores the reply in that row before returning it. X and Z reports also announce
 * their start and end through the shared services, which the other handlers do not receive.
 */
#include "register_endpoints.h"

#include "device_route.h"
#include "event_endpoint.h"
#include "idempotency.h"
#include "journal/utc_time.h"
#include "journal/z_report_journal.h"
#include "register_requests.h"
#include "replies.h"
#include "vimra/log/service_log.h"
#include "vimra/manager/device_manager.h"

#include <boost/json/object.hpp>

namespace kevo {
namespace {

namespace json = boost::json;
using journal::ZReportJournal;
using journal::ZReportState;

// Drops the result's value: a caller that has data to return builds its reply itself.
template <typename T> HttpReply replyOf(const Result<T>& result, const std::string& message)
{
    if (!result.ok())
        return failure(*result.error);
    return success(message);
}

// Seconds since 1970 as RFC 3339 UTC; null for the register's "never".
json::value registerTime(uint32_t seconds)
{
    if (seconds == 0)
        return nullptr;
    // The widening comes before the multiplication, since 1,700,000,000 seconds times 1000 does
    // not fit in 32 bits.
    return json::value(journal::rfc3339Utc(static_cast<std::int64_t>(seconds) * 1000));
}

// Announces a report's start or end on the event stream.
void reportEvent(const PaymentServices& services, const char* kind, const char* state, json::object more = {})
{
    json::object data{{"kind", kind}, {"state", state}};
    // emplace leaves an existing key alone, so a "kind" or "state" in `more` cannot replace the
    // ones set above.
    for (auto& field : more)
        data.emplace(field.key(), std::move(field.value()));
    publishEvent(services.events, "report", data);
}

HttpReply xReport(DeviceManager& manager, const PaymentServices& services, const HttpRequest&)
{
    reportEvent(services, "x", "started");
    const RegisterDone printed = manager.PrintXReport();
    // "ended" is published for a failure too, with its text, so a listener that saw "started" is
    // not left waiting.
    reportEvent(services, "x", "ended", printed.ok() ? json::object{} : json::object{{"error", printed.error->text}});
    return replyOf(printed, "X raporu yazdırıldı");
}

HttpReply replayOf(const journal::ZReportRecord& record)
{
    // The stored body goes out unchanged with its stored status, or 500 when the row has none; the
    // header lets the client tell a replay from a fresh report.
    HttpReply reply{record.httpStatus.value_or(500), "application/json; charset=utf-8", record.replyBody, {}};
    reply.headers.push_back({"Idempotent-Replayed", "true"});
    return reply;
}

// A Z report closes the fiscal day for good: each request is journalled
// before the register is asked, and a known Idempotency-Key answers from the
// journal instead of asking again.
HttpReply zReport(DeviceManager& manager, const PaymentServices& services, const HttpRequest& request)
{
    const auto key = request.header(kIdempotencyKeyHeader);
    // The key is optional, but a malformed one is refused before a row exists. Without a key the
    // row carries an empty string.
    if (key && !validIdempotencyKey(*key))
        return failure(invalidIdempotencyKey());
    ZReportJournal reports(services.journal);
    journal::ZReportRecord record{newSaleId(), key.value_or(""),    ZReportState::InProgress, std::nullopt,
                                  "",          journal::unixMsNow()};
    const ZReportJournal::ClaimResult claimed = reports.claim(record);
    // Only Started goes on to the register. When the row could not be written the report is not
    // taken at all, because nothing would then show that it had been asked for.
    switch (claimed.claim) {
    case ZReportJournal::Claim::Running:
        return failure({ErrorKind::InProgress, "bu Idempotency-Key ile istenen Z raporu sürüyor"});
    case ZReportJournal::Claim::Finished: return replayOf(claimed.existing);
    case ZReportJournal::Claim::Failed:
        logf("[HATA] Z raporu kaydı yazılamadı, rapor alınmadı: %s", claimed.error->c_str());
        return failure({ErrorKind::Journal, "Z raporu kaydı yazılamadı; Z raporu alınmadı"});
    case ZReportJournal::Claim::Started: break;
    }

    // Announced only after the claim, so replays and refused requests put no report events on the
    // stream.
    reportEvent(services, "z", "started");
    const Result<uint32_t> closed = manager.PrintZReport();
    reportEvent(services, "z", "ended",
                closed.ok() ? json::object{{"z_no", closed.value}} : json::object{{"error", closed.error->text}});
    // This check must come before the reply is stored: finishing the row with this passing refusal
    // would tie the key to it. If the row cannot be removed, that is logged and the client still
    // gets the 409.
    if (!closed.ok() && closed.error->kind == ErrorKind::InProgress) {
        // Nothing was sent: the key stays free for when the register is.
        if (auto error = reports.forget(record.reportId))
            logf("[HATA] Z raporu kaydı silinemedi (rapor=%s): %s", record.reportId.c_str(), error->c_str());
        return failure(*closed.error);
    }
    // Built once, then both stored and returned, so that a later replay matches what the first
    // caller received.
    const HttpReply reply =
        closed.ok() ? success("Z raporu alındı", json::object{{"z_no", closed.value}}) : failure(*closed.error);
    if (closed.ok())
        logf("[RAPOR] Z raporu alındı (z=%u)", closed.value);
    else
        logf("[RAPOR] Z raporu alınamadı: %s", closed.error->text.c_str());
    // The register has answered by now, so a journal that does not take the result changes only
    // the log; the caller still gets the real reply. A failed report is stored with its reply as
    // well.
    if (auto error = reports.finish(record.reportId, closed.ok() ? ZReportState::Done : ZReportState::Failed,
                                    reply.status, reply.body, journal::unixMsNow()))
        logf("[HATA] Z raporu sonucu kayda yazılamadı (rapor=%s): %s", record.reportId.c_str(), error->c_str());
    return reply;
}

// Shared end of the two report text routes; the query must already have been checked. The text
// travels in the data, with an empty message.
HttpReply reportText(DeviceManager& manager, const ReportQuery& query)
{
    const Result<std::string> text = manager.GetReportText(query);
    if (!text.ok())
        return failure(*text.error);
    return success("", json::object{{"text", text.value}});
}

HttpReply reportData(DeviceManager& manager, const HttpRequest& request)
{
    ReportQuery query;
    // An Error holds a value only on refusal, so past this line the query is completely filled.
    if (Error error = reportDataQuery(request.query, query))
        return failure(*error);
    return reportText(manager, query);
}

HttpReply fiscalMemory(DeviceManager& manager, const HttpRequest& request)
{
    ReportQuery query;
    if (Error error = fiscalMemoryQuery(request.query, query))
        return failure(*error);
    return reportText(manager, query);
}

HttpReply receiptCopy(DeviceManager& manager, const HttpRequest& request)
{
    ReceiptCopyRequest body;
    if (Error error = decodeCopyRequest(request.body, body))
        return failure(*error);
    // Both numbers are at least 1 here, since decodeCopyRequest refuses zero.
    return replyOf(manager.PrintReceiptCopy(body.ZNo, body.ReceiptNo), "Fiş kopyası yazdırıldı");
}

HttpReply slip(DeviceManager& manager, const HttpRequest& request)
{
    SlipRequest body;
    if (Error error = decodeSlipRequest(request.body, body))
        return failure(*error);
    return replyOf(manager.PrintSlip(body.Lines), "Bilgi fişi yazdırıldı");
}

HttpReply deviceInfo(DeviceManager& manager, const HttpRequest&)
{
    const Result<DeviceInfo> info = manager.GetDeviceInfo();
    if (!info.ok())
        return failure(*info.error);
    const DeviceInfo& device = info.value;
    // The two times become null when the register reports 0, so clients must accept null for
    // "ecr_time" and "last_z_time".
    return success("", json::object{
                           {"ecr_time", registerTime(device.EcrSeconds)},
                           {"keys_blocked", device.KeysBlocked},
                           {"last_z_time", registerTime(device.LastZSeconds)},
                           {"paper_present", device.PaperPresent},
                           {"serial_no", device.SerialNo},
                           {"slip_no", device.SlipNo},
                           {"z_no", device.ZNo},
                       });
}

HttpReply logout(DeviceManager& manager, const HttpRequest&)
{
    return replyOf(manager.Logout(), "Kasiyer çıkışı yapıldı");
}

HttpReply cashier(DeviceManager& manager, const HttpRequest& request)
{
    CashierRequest body;
    if (Error error = decodeCashierRequest(request.body, body))
        return failure(*error);
    return replyOf(manager.SetCashierName(body.Name), "Kasiyer adı ayarlandı");
}

}  // namespace

// Nobody can tell here whether the day was closed, so the text sends the user to compare the Z
// number on the register instead of asking for a retry. The Interrupted kind makes the status 500.
HttpReply interruptedZReportReply()
{
    return failure({ErrorKind::Interrupted,
                    "Z raporu sonucu belirsiz: servis rapor sırasında durdu; ECR'deki Z numarasını kontrol edin"});
}

RouteTable registerRoutes(DeviceManager& manager, PaymentServices services)
{
    // Only the report routes need the services, hence their lambdas. Each lambda copies the
    // struct, but its members are references and pointers, so the journal and the event hub must
    // outlive the returned table.
    return {
        {"/api/v1/reports/x", deviceRoute("POST", Lane::Device, manager,
                                          [services](DeviceManager& device, const HttpRequest& request) {
                                              return xReport(device, services, request);
                                          })},
        {"/api/v1/reports/z", deviceRoute("POST", Lane::Device, manager,
                                          [services](DeviceManager& device, const HttpRequest& request) {
                                              return zReport(device, services, request);
                                          })},
        {"/api/v1/reports/data", deviceRoute("GET", Lane::Device, manager, reportData)},
        {"/api/v1/reports/fiscal-memory", deviceRoute("GET", Lane::Device, manager, fiscalMemory)},
        {"/api/v1/receipts/copy", deviceRoute("POST", Lane::Device, manager, receiptCopy)},
        {"/api/v1/print/slip", deviceRoute("POST", Lane::Device, manager, slip)},
        {"/api/v1/device/info", deviceRoute("GET", Lane::Device, manager, deviceInfo)},
        {"/api/v1/device/logout", deviceRoute("POST", Lane::Device, manager, logout)},
        {"/api/v1/device/cashier", deviceRoute("POST", Lane::Device, manager, cashier)},
    };
}

}  // namespace kevo
