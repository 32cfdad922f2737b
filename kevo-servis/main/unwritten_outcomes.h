// Payment outcomes the journal did not take when they were final: the reply
// went out, and the row is written as soon as the journal accepts it. Until
// then a retry with the same Idempotency-Key and the result endpoint answer
// from here, so a client that lost the reply is never told "still running"
// about a payment that has ended.
#pragma once

#include "layer.h"

#include "common/annotated_mutex.h"
#include "journal/payment_journal.h"

#include <map>
#include <optional>
#include <string>

namespace kevo {

class UnwrittenOutcomes {
public:
    // The final fields of a row: state, reply, end time and closed receipt.
    struct Outcome {
        journal::PaymentState state = journal::PaymentState::Uncertain;
        unsigned httpStatus = 0;
        std::string replyBody;
        std::int64_t finishedAtMs = 0;
        std::optional<journal::ClosedReceipt> receipt;
    };

    // Writes one outcome as the row's final fields.
    static journal::DbError write(journal::PaymentJournal& journal, const std::string& saleId, const Outcome& outcome);

    void keep(const std::string& saleId, Outcome outcome) EXCLUDES(mu_);
    // The row with the outcome kept for it laid over it; the row unchanged
    // when none is kept.
    journal::PaymentRecord overlaid(journal::PaymentRecord row) const EXCLUDES(mu_);
    // Writes every kept outcome the journal now takes; returns how many are
    // still unwritten.
    std::size_t writeTo(journal::PaymentJournal& journal) EXCLUDES(mu_);

private:
    mutable locking::Mutex mu_;
    std::map<std::string, Outcome> bySaleId_ GUARDED_BY(mu_);
};

}  // namespace kevo
