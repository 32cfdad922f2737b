/*
 * Runs a payment under a journal row and answers later questions about it from the same journal.
 * journalledPayment claims the row before it calls pay, records the start through a callback, and
 * stores the outcome before it returns the reply; repeating a finished request with its key
 * returns the stored reply instead of paying again. An outcome the journal would not take is held
 * in services.unwritten, and saleResult lays it over the row it reads.
 */
#include "payment_endpoints.h"

#include "device_route.h"
#include "event_endpoint.h"
#include "idempotency.h"
#include "journal/utc_time.h"
#include "metrics/service_metrics.h"
#include "query_string.h"
#include "replies.h"
#include "vimra/log/service_log.h"

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include <chrono>
#include <cmath>

namespace kevo {
namespace {

namespace json = boost::json;
using journal::PaymentJournal;
using journal::PaymentRecord;

constexpr const char* kSaleIdHeader = "Kevo-Sale-Id";

// Needs a row whose httpStatus is set. The Running branch tests this first; the Finished branch
// relies on the claim.
HttpReply replayOf(const PaymentRecord& record)
{
    HttpReply reply{*record.httpStatus, "application/json; charset=utf-8", record.replyBody, {}};
    reply.headers.push_back({"Idempotent-Replayed", "true"});
    // This is the id of the first attempt, not the one generated for the repeated request, so the
    // client can look up the real sale.
    reply.headers.push_back({kSaleIdHeader, record.saleId});
    return reply;
}

json::value optionalTime(const std::optional<std::int64_t>& unixMs)
{
    return unixMs ? json::value(journal::rfc3339Utc(*unixMs)) : json::value(nullptr);
}

// Parses the stored body so that it nests as JSON instead of appearing as a quoted string. A body
// that does not parse is returned as text, and a payment without a reply yet gives null.
json::value storedReply(const PaymentRecord& record)
{
    if (!record.httpStatus)
        return nullptr;
    boost::system::error_code ec;
    json::value reply = json::parse(record.replyBody, ec);
    return ec ? json::value(record.replyBody) : reply;
}

// The receipt a paid sale closed, once known; null before.
json::value receiptData(const PaymentRecord& record)
{
    if (!record.receipt)
        return nullptr;
    // Amounts are kept in cents and shown in whole units: 1250 becomes 12.5. The cast comes before
    // the division, which would otherwise drop the fraction.
    return json::object{
        {"receipt_no", record.receiptNo},
        {"z_no", record.zNo},
        {"total_amount", static_cast<double>(record.receipt->totalCents) / 100},
        {"total_vat", static_cast<double>(record.receipt->vatCents) / 100},
        {"date_time", record.receipt->dateTime},
    };
}

json::value resultData(const PaymentRecord& record)
{
    return json::object{
        {"sale_id", record.saleId},
        {"idempotency_key", record.idempotencyKey.empty() ? json::value(nullptr) : json::value(record.idempotencyKey)},
        {"state", journal::paymentStateName(record.state)},
        {"http_status", record.httpStatus ? json::value(*record.httpStatus) : json::value(nullptr)},
        {"reply", storedReply(record)},
        {"started_at", journal::rfc3339Utc(record.startedAtMs)},
        {"finished_at", optionalTime(record.finishedAtMs)},
        {"receipt", receiptData(record)},
    };
}

}  // namespace

// Rounds instead of truncating, because 1.15 * 100 is slightly below 115 in a double and a plain
// cast would give 114.
journal::ClosedReceipt closedReceiptOf(const CheckoutResult& result)
{
    return {static_cast<std::uint64_t>(std::llround(result.TotalAmount * 100)),
            static_cast<std::uint64_t>(std::llround(result.TotalVat * 100)), result.DateTime};
}

HttpReply journalledPayment(const PaymentServices& services, const HttpRequest& request,
                            const json::value& decodedRequest, int32_t paymentType, uint64_t requestedCents,
                            const PaymentRun& pay)
{
    // Lives until the function returns, so a shutdown that waits for the gate to be idle also
    // waits for the outcome to be stored.
    PaymentAdmission admission(services.gate);
    if (!admission.admitted())
        return shuttingDownReply();
    const auto key = request.header(kIdempotencyKeyHeader);
    if (key && !validIdempotencyKey(*key))
        return failure(invalidIdempotencyKey());

    PaymentRecord record;
    // Every attempt gets a new id, but it only takes effect when the claim below is Started; a
    // replay answers with the id of the existing row.
    record.saleId = newSaleId();
    record.idempotencyKey = key.value_or("");
    record.endpoint = request.path;
    // The path is part of the hash, so the same key and body sent to another endpoint give a
    // different fingerprint.
    record.requestHash = requestFingerprint(request.path, decodedRequest);
    record.requestBody = request.body;
    record.paymentType = paymentType;
    record.amountCents = requestedCents;
    record.startedAtMs = journal::unixMsNow();
    // The claim decides whether money may move: Started alone leaves the switch and reaches pay,
    // and all other results return from here.
    const PaymentJournal::ClaimResult claimed = services.journal.claim(record);
    switch (claimed.claim) {
    case PaymentJournal::Claim::Running:
        // The row can still look running after the payment has ended, when its outcome could not
        // be written. The overlay adds the outcome held in memory, and with a status present the
        // request is replayed rather than reported as in progress.
        if (const PaymentRecord row = services.unwritten.overlaid(claimed.existing); row.httpStatus)
            return replayOf(row);
        return failure({ErrorKind::InProgress,
                        "bu Idempotency-Key ile başlatılan ödeme sürüyor; sonucu /api/v1/sale/result ile sorun"},
                       json::object{{"idempotency_key", record.idempotencyKey}, {"state", "in_progress"}});
    case PaymentJournal::Claim::Finished: return replayOf(claimed.existing);
    case PaymentJournal::Claim::KeyReused:
        return failure({ErrorKind::KeyReused, "bu Idempotency-Key farklı bir ödeme isteğiyle kullanılmış"});
    case PaymentJournal::Claim::Failed:
        logf("[HATA] Ödeme kaydı yazılamadı, ödeme başlatılmadı: %s", claimed.error->c_str());
        // The state not_paid is certain here, as pay has not been called.
        return failure({ErrorKind::Journal, "ödeme kaydı yazılamadı; ödeme başlatılmadı"}, outcomeData("not_paid"));
    case PaymentJournal::Claim::Started: break;
    }

    // A steady clock, so that a change of the system time cannot distort the measured duration;
    // startedAtMs above is wall time for the record.
    const auto started = std::chrono::steady_clock::now();
    const json::value keyValue =
        record.idempotencyKey.empty() ? json::value(nullptr) : json::value(record.idempotencyKey);
    if (services.progress)
        services.progress->paymentAccepted(record.saleId, keyValue);
    // pay calls this with the receipt's numbers once it knows them. The row is updated first: if
    // that fails, the error goes back to pay and no payment_started event is published.
    JournalledReply paid = pay([&](const PaymentStart& start) -> Error {
        if (journal::DbError error = services.journal.recordStart(record.saleId, start.SerialNo, start.ZNo,
                                                                  start.ReceiptNo, start.AmountCents))
            return Failure{ErrorKind::Journal, std::move(*error)};
        publishEvent(services.events, "payment_started",
                     json::object{{"sale_id", record.saleId},
                                  {"idempotency_key", keyValue},
                                  {"payment_type", paymentType},
                                  {"amount", static_cast<double>(start.AmountCents) / 100},
                                  {"z_no", start.ZNo},
                                  {"receipt_no", start.ReceiptNo}});
        return std::nullopt;
    });
    metrics::paymentEnded(paymentType, journal::paymentStateName(paid.state),
                          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    // Built once, so a second write and the copy kept in memory carry the same finish time. It
    // holds the status and body but no headers, which is why replayOf adds the sale id header
    // itself.
    const UnwrittenOutcomes::Outcome outcome{paid.state, paid.reply.status, paid.reply.body, journal::unixMsNow(),
                                             paid.receipt};
    // Returns the error of one attempt. In the condition below the second call runs only when the
    // first failed, and the error logged is that of the second.
    const auto finish = [&] { return UnwrittenOutcomes::write(services.journal, record.saleId, outcome); };
    // Once more before giving up: a write can fail for a moment (a busy or
    // briefly full disk).
    if (journal::DbError error = finish(); error && (error = finish())) {
        logf("[HATA] Ödeme sonucu kayda yazılamadı (satış=%s, durum=%s): %s — sonuç bellekte tutuluyor, kayıt "
             "yazılabildiğinde yazılacak",
             record.saleId.c_str(), journal::paymentStateName(paid.state), error->c_str());
        // From here a repeated key and saleResult find the outcome through overlaid, and main
        // tries to write what is left at shutdown.
        services.unwritten.keep(record.saleId, outcome);
    }
    if (services.progress)
        services.progress->paymentEnded();
    // Published after the outcome is stored or kept, so a client that asks for the result on this
    // event finds it.
    publishEvent(services.events, "payment_ended",
                 json::object{{"sale_id", record.saleId},
                              {"idempotency_key", keyValue},
                              {"outcome", journal::paymentStateName(paid.state)},
                              {"http_status", paid.reply.status}});
    paid.reply.headers.push_back({kSaleIdHeader, record.saleId});
    return paid.reply;
}

// Looks up by idempotency_key first and ignores sale_id when both are given; with neither it
// returns the latest payment.
HttpReply saleResult(const PaymentServices& services, const HttpRequest& request)
{
    if (auto reply = wrongMethod(request, "GET"))
        return *reply;
    journal::Lookup found;
    if (const auto key = queryParameter(request.query, "idempotency_key"))
        found = services.journal.byIdempotencyKey(*key);
    else if (const auto saleId = queryParameter(request.query, "sale_id"))
        found = services.journal.bySaleId(*saleId);
    else
        found = services.journal.latest();
    // A failed read is answered apart from a missing row, so that a client does not take a journal
    // error to mean that the payment never existed.
    if (found.error) {
        logf("[HATA] Ödeme kaydı okunamadı: %s", found.error->c_str());
        return failure({ErrorKind::Journal, "ödeme kaydı okunamadı"});
    }
    if (!found.record)
        return failure({ErrorKind::NotFound, "bu ödeme için kayıt bulunamadı"});
    // The overlay shows a finished payment as finished even while its row still lacks the outcome.
    return success("", resultData(services.unwritten.overlaid(*found.record)));
}

}  // namespace kevo
