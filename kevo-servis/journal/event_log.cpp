/*
 * Stores numbered events in a table inside the payment journal's database and reads them back by
 * id range. Every operation goes through the journal's withDatabase and reports an SQLite failure
 * as a DbError. The static prepare creates the table, so it has to run before the other calls; the
 * id it hands back is the point from which the caller numbers the next event.
 */
#include "journal/event_log.h"

namespace kevo::journal {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS events (
    id    INTEGER PRIMARY KEY,
    type  TEXT NOT NULL,
    data  TEXT NOT NULL,
    at    INTEGER NOT NULL
);
)sql";

}  // namespace

DbError EventLog::prepare(PaymentJournal& journal, std::int64_t nowMs, std::int64_t& lastId)
{
    return journal.withDatabase([&](SqliteDatabase& db) -> DbError {
        if (auto schema = db.execute(kSchema))
            return schema;
        // The newest event always stays, so that ids go on from it and never
        // repeat one a client may hold.
        if (auto pruned = PaymentJournal::removeExpired(
                db, "DELETE FROM events WHERE at < ?1 AND id < (SELECT MAX(id) FROM events)", nowMs))
            return pruned;
        DbError error;
        SqliteStatement newest = db.prepare("SELECT COALESCE(MAX(id), 0) FROM events", error);
        if (error)
            return error;
        // MAX over an empty table still gives one row, holding null, which COALESCE turns into 0.
        // No row here therefore means a failure, not an empty log.
        if (newest.step() != SqliteStatement::Step::Row)
            return newest.error();
        lastId = newest.integer(0);
        return std::nullopt;
    });
}

DbError EventLog::append(const LoggedEvent& event, std::int64_t nowMs)
{
    return journal_->withDatabase([&](SqliteDatabase& db) -> DbError {
        DbError error;
        SqliteStatement insert = db.prepare("INSERT INTO events(id, type, data, at) VALUES(?1, ?2, ?3, ?4)", error);
        if (error)
            return error;
        // The id is the primary key, so storing an id twice fails instead of replacing the earlier
        // event.
        return insert.bind(1, event.id).bind(2, event.type).bind(3, event.data).bind(4, nowMs).run();
    });
}

// The range is open below and closed above: afterId 10 and throughId 13 give 11, 12 and 13. With
// limit 2 the result is 11 and 12, and a further call with afterId 12 gets the rest.
std::vector<LoggedEvent> EventLog::between(std::int64_t afterId, std::int64_t throughId, int limit, DbError& error)
{
    return journal_->withDatabase([&](SqliteDatabase& db) {
        std::vector<LoggedEvent> events;
        SqliteStatement select =
            db.prepare("SELECT id, type, data FROM events WHERE id > ?1 AND id <= ?2 ORDER BY id LIMIT ?3", error);
        if (error)
            return events;
        select.bind(1, afterId).bind(2, throughId).bind(3, std::int64_t{limit});
        for (;;) {
            const auto step = select.step();
            if (step == SqliteStatement::Step::Row) {
                events.push_back({select.integer(0), select.text(1), select.text(2)});
                continue;
            }
            // Rows read before a failure are still returned, so the caller must look at error
            // before taking the list as complete.
            if (step == SqliteStatement::Step::Failed)
                error = select.error();
            return events;
        }
    });
}

std::int64_t EventLog::oldestId(DbError& error)
{
    return journal_->withDatabase([&](SqliteDatabase& db) -> std::int64_t {
        SqliteStatement oldest = db.prepare("SELECT COALESCE(MIN(id), 0) FROM events", error);
        if (error)
            return 0;
        if (oldest.step() != SqliteStatement::Step::Row) {
            error = oldest.error();
            return 0;
        }
        return oldest.integer(0);
    });
}

}  // namespace kevo::journal
