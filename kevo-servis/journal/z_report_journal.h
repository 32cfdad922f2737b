// The Z reports the API was asked for, one durable row each in the payment
// journal's file, so that a retried request with the same Idempotency-Key
// never closes a second fiscal day: it gets the first request's reply.
#pragma once

#include "journal/layer.h"

#include "journal/payment_journal.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kevo::journal {

// "in_progress", "done", "failed", and "interrupted" for a report a stopped
// run left unfinished.
enum class ZReportState { InProgress, Done, Failed, Interrupted };
const char* zReportStateName(ZReportState state);

struct ZReportRecord {
    std::string reportId;        // generated, unique
    std::string idempotencyKey;  // empty when the request had none
    ZReportState state = ZReportState::InProgress;
    std::optional<unsigned> httpStatus;  // none while in progress
    std::string replyBody;
    std::int64_t startedAtMs = 0;
};

class ZReportJournal {
public:
    // The rows in `journal`'s file; prepare() them once at start.
    explicit ZReportJournal(PaymentJournal& journal) : journal_(&journal) {}

    // Makes the table ready in `journal`'s file, removes finished rows older
    // than the payments' retention, and finishes the rows a stopped run left
    // in progress as interrupted with the given reply: nobody knows whether
    // that report was taken, so it is never taken again for its key.
    static DbError prepare(PaymentJournal& journal, std::int64_t nowMs, unsigned interruptedStatus,
                           const std::string& interruptedReply);

    enum class Claim {
        Started,   // recorded as in progress: go on with the report
        Running,   // the key's report is still in progress
        Finished,  // the key's report has ended: replay its reply
        Failed,    // the journal could not be read or written
    };
    struct ClaimResult {
        Claim claim = Claim::Failed;
        ZReportRecord existing;  // the key's row for Running and Finished
        DbError error;
    };
    // Records `fresh` as in progress unless its idempotency key is known.
    ClaimResult claim(const ZReportRecord& fresh);
    DbError finish(const std::string& reportId, ZReportState state, unsigned httpStatus, const std::string& replyBody,
                   std::int64_t nowMs);
    // Removes a row whose request was refused before anything was sent, so
    // its key can be used again once the register is free.
    DbError forget(const std::string& reportId);

private:
    PaymentJournal* journal_;
};

}  // namespace kevo::journal
