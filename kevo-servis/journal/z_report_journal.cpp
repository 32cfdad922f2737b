/*
 * Keeps one row per Z report request in a table beside the payments, so that a repeated
 * idempotency key finds the earlier request instead of starting another. All work goes through the
 * payment journal's withDatabase(), whose lock makes each operation one step for other threads.
 * prepare() must come first, as it creates the table and closes rows left over from an earlier
 * run. After that claim() adds a row in progress, and finish() stores its outcome or forget()
 * deletes it.
 */
#include "journal/z_report_journal.h"

#include <iterator>

namespace kevo::journal {
namespace {

// SQLite lets a UNIQUE column hold many NULLs, so requests without a key never collide. Status,
// reply and finish time stay NULL until finishRow() fills them.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS z_reports (
    report_id       TEXT PRIMARY KEY,
    idempotency_key TEXT UNIQUE,
    state           TEXT NOT NULL,
    http_status     INTEGER,
    reply_body      TEXT,
    started_at      INTEGER NOT NULL,
    finished_at     INTEGER
);
)sql";

// Indexed by the enum's numeric value, so the order must follow ZReportState. The texts are stored
// in rows: renaming one makes existing rows unrecognised.
const char* const kStateNames[] = {"in_progress", "done", "failed", "interrupted"};

ZReportState stateFromName(const std::string& name)
{
    for (int i = 0; i < static_cast<int>(std::size(kStateNames)); ++i)
        if (name == kStateNames[i])
            return static_cast<ZReportState>(i);
    // An unrecognised state counts as ended, so claim() answers Finished for it and not Running.
    return ZReportState::Interrupted;
}

// `where` must be fixed SQL that refers to ?1, which receives `match`; the values go in as ?2 to
// ?5. Matching no row is not an error, so an unknown report id also returns success.
DbError finishRow(SqliteDatabase& db, const char* where, const std::string& match, ZReportState state,
                  unsigned httpStatus, const std::string& replyBody, std::int64_t nowMs)
{
    DbError error;
    const std::string sql =
        std::string("UPDATE z_reports SET state = ?2, http_status = ?3, reply_body = ?4, finished_at = ?5 ") + where;
    SqliteStatement statement = db.prepare(sql.c_str(), error);
    if (error)
        return error;
    return statement.bind(1, match)
        .bind(2, std::string(zReportStateName(state)))
        .bind(3, std::int64_t{httpStatus})
        .bind(4, replyBody)
        .bind(5, nowMs)
        .run();
}

}  // namespace

const char* zReportStateName(ZReportState state)
{
    return kStateNames[static_cast<int>(state)];
}

DbError ZReportJournal::prepare(PaymentJournal& journal, std::int64_t nowMs, unsigned interruptedStatus,
                                const std::string& interruptedReply)
{
    return journal.withDatabase([&](SqliteDatabase& db) -> DbError {
        if (auto schema = db.execute(kSchema))
            return schema;
        // Rows in progress are spared whatever their age. The update below then closes them, and a
        // later prepare() can remove them.
        if (auto pruned = PaymentJournal::removeExpired(
                db, "DELETE FROM z_reports WHERE started_at < ?1 AND state <> 'in_progress'", nowMs))
            return pruned;
        // Rows still in progress are taken to be left from a run that stopped. Calling this after
        // a claim() has started would mark a live report as interrupted.
        return finishRow(db, "WHERE state = ?1", zReportStateName(ZReportState::InProgress), ZReportState::Interrupted,
                         interruptedStatus, interruptedReply, nowMs);
    });
}

ZReportJournal::ClaimResult ZReportJournal::claim(const ZReportRecord& fresh)
{
    return journal_->withDatabase([&](SqliteDatabase& db) {
        ClaimResult result;
        // A request without a key cannot be recognised as a repeat, so it goes straight to the
        // insert.
        if (!fresh.idempotencyKey.empty()) {
            SqliteStatement known =
                db.prepare("SELECT report_id, state, http_status, reply_body, started_at FROM z_reports "
                           "WHERE idempotency_key = ?1",
                           result.error);
            if (result.error)
                return result;
            switch (known.bind(1, fresh.idempotencyKey).step()) {
            case SqliteStatement::Step::Failed: result.error = known.error(); return result;
            case SqliteStatement::Step::Done: break;
            case SqliteStatement::Step::Row:
                // The status starts as none and is set only when the column holds a value, because
                // integer() would read NULL as 0. A NULL reply becomes empty text.
                result.existing = {known.text(0), fresh.idempotencyKey, stateFromName(known.text(1)),
                                   std::nullopt,  known.text(3),        known.integer(4)};
                if (!known.isNull(2))
                    result.existing.httpStatus = static_cast<unsigned>(known.integer(2));
                result.claim = result.existing.state == ZReportState::InProgress ? Claim::Running : Claim::Finished;
                return result;
            }
        }
        // The lock is still held since the lookup, so no other thread can have taken the key in
        // between. A duplicate report id breaks the primary key and ends as Failed.
        SqliteStatement insert =
            db.prepare("INSERT INTO z_reports(report_id, idempotency_key, state, started_at) VALUES(?1, ?2, ?3, ?4)",
                       result.error);
        if (result.error)
            return result;
        result.error = insert.bind(1, fresh.reportId)
                           .bindTextOrNull(2, fresh.idempotencyKey)
                           .bind(3, std::string(zReportStateName(ZReportState::InProgress)))
                           .bind(4, fresh.startedAtMs)
                           .run();
        result.claim = result.error ? Claim::Failed : Claim::Started;
        return result;
    });
}

DbError ZReportJournal::finish(const std::string& reportId, ZReportState state, unsigned httpStatus,
                               const std::string& replyBody, std::int64_t nowMs)
{
    return journal_->withDatabase([&](SqliteDatabase& db) {
        return finishRow(db, "WHERE report_id = ?1", reportId, state, httpStatus, replyBody, nowMs);
    });
}

// Deleting the row also frees its idempotency key, so the next claim() with that key starts anew.
DbError ZReportJournal::forget(const std::string& reportId)
{
    return journal_->withDatabase([&](SqliteDatabase& db) -> DbError {
        DbError error;
        SqliteStatement statement = db.prepare("DELETE FROM z_reports WHERE report_id = ?1", error);
        if (error)
            return error;
        return statement.bind(1, reportId).run();
    });
}

}  // namespace kevo::journal
