// The event log: every event of the live stream, numbered, in the payment
// journal's file (same WAL, same retention), so that a client that comes
// back with the id of the last event it saw gets exactly the ones it missed,
// also after a restart.
#pragma once

#include "journal/layer.h"

#include "journal/payment_journal.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kevo::journal {

struct LoggedEvent {
    std::int64_t id = 0;  // grows by one per event
    std::string type;     // "ecr_state", "link", "payment_started", ...
    std::string data;     // one line of JSON
};

class EventLog {
public:
    // The rows in `journal`'s file; prepare() them once at start.
    explicit EventLog(PaymentJournal& journal) : journal_(&journal) {}

    // Makes the table ready and removes events older than the payments'
    // retention; `lastId` is the newest event's id (0 when none).
    static DbError prepare(PaymentJournal& journal, std::int64_t nowMs, std::int64_t& lastId);

    // Stores one event under the id given, which must be one above the last.
    DbError append(const LoggedEvent& event, std::int64_t nowMs);
    // At most `limit` events with ids after `afterId` and up to `throughId`,
    // in order.
    std::vector<LoggedEvent> between(std::int64_t afterId, std::int64_t throughId, int limit, DbError& error);
    // The oldest id kept; 0 when the log is empty.
    std::int64_t oldestId(DbError& error);

private:
    PaymentJournal* journal_;
};

}  // namespace kevo::journal
