/*
 * Keeps one row per payment in an SQLite file, so that a repeated request can be matched to the
 * payment it belongs to and its stored reply. open checks, repairs the layout of and prunes the
 * file, moving a corrupt one aside and starting a new one. claim then inserts a row as in
 * progress, recordStart adds the receipt's numbers, and finish or settle writes the outcome. The
 * public operations on an open journal take mu_ around the shared connection; helpers ending in
 * Locked expect the caller to hold it.
 */
#include "journal/payment_journal.h"

#include "journal/utc_time.h"
#include "journal/wal_check.h"
#include "platform/files.h"

#include <algorithm>
#include <filesystem>

namespace kevo::journal {
namespace {

// Times are milliseconds since 1970 (UTC); amounts kuruş. The stored reply is
// the exact body that was sent. A payment touches a handful of pages, so a
// 256 KiB page cache (SQLite's default is 2 MB) keeps the service's memory
// flat early in a long run instead of growing until the default bound.
constexpr const char* kSchema = R"sql(
PRAGMA journal_mode=WAL;
PRAGMA synchronous=FULL;
PRAGMA cache_size=-256;
CREATE TABLE IF NOT EXISTS payments (
    sale_id         TEXT PRIMARY KEY,
    idempotency_key TEXT UNIQUE,
    endpoint        TEXT NOT NULL,
    request_hash    TEXT NOT NULL,
    request_body    TEXT NOT NULL,
    payment_type    INTEGER NOT NULL,
    amount_cents    INTEGER NOT NULL,
    serial_no       TEXT NOT NULL DEFAULT '',
    z_no            INTEGER NOT NULL DEFAULT 0,
    receipt_no      INTEGER NOT NULL DEFAULT 0,
    state           TEXT NOT NULL,
    http_status     INTEGER,
    reply_body      TEXT,
    started_at      INTEGER NOT NULL,
    finished_at     INTEGER,
    receipt_total   INTEGER,
    receipt_vat     INTEGER,
    receipt_time    TEXT
);
CREATE INDEX IF NOT EXISTS payments_by_start ON payments(started_at);
CREATE INDEX IF NOT EXISTS payments_by_state ON payments(state);
CREATE TABLE IF NOT EXISTS journal_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
)sql";

// recordOf reads these columns by position, 0 for sale_id through 17 for receipt_time. Adding or
// moving a name here means changing the indexes there as well.
constexpr const char* kColumns =
    "sale_id, idempotency_key, endpoint, request_hash, request_body, payment_type, amount_cents, serial_no, z_no, "
    "receipt_no, state, http_status, reply_body, started_at, finished_at, receipt_total, receipt_vat, receipt_time";

// Columns added after the first release, for files made before them: name
// and declaration. A closed receipt's figures stay null until it is known.
const char* const kLaterColumns[][2] = {
    {"receipt_total", "INTEGER"},
    {"receipt_vat", "INTEGER"},
    {"receipt_time", "TEXT"},
};

// Indexed by the numeric value of PaymentState, so the order must follow the enum. The names are
// stored in the file: after a rename, rows written with the old name would read back as uncertain.
const char* const kStateNames[] = {"in_progress", "paid", "not_paid", "uncertain", "partial"};

PaymentRecord recordOf(const SqliteStatement& row)
{
    PaymentRecord record;
    record.saleId = row.text(0);
    record.idempotencyKey = row.text(1);
    record.endpoint = row.text(2);
    record.requestHash = row.text(3);
    record.requestBody = row.text(4);
    record.paymentType = static_cast<std::int32_t>(row.integer(5));
    // SQLite integers are signed 64-bit. Amounts are cast to int64 when bound and back here, which
    // returns the same value.
    record.amountCents = static_cast<std::uint64_t>(row.integer(6));
    record.serialNo = row.text(7);
    record.zNo = static_cast<std::uint32_t>(row.integer(8));
    record.receiptNo = static_cast<std::uint32_t>(row.integer(9));
    // A name this version does not know is left as uncertain: never as paid.
    record.state = paymentStateFromName(row.text(10)).value_or(PaymentState::Uncertain);
    if (!row.isNull(11))
        record.httpStatus = static_cast<unsigned>(row.integer(11));
    record.replyBody = row.text(12);
    record.startedAtMs = row.integer(13);
    if (!row.isNull(14))
        record.finishedAtMs = row.integer(14);
    // The total alone decides whether there is a receipt, because bindReceipt writes its three
    // columns together, all set or all null.
    if (!row.isNull(15))
        record.receipt = ClosedReceipt{static_cast<std::uint64_t>(row.integer(15)),
                                       static_cast<std::uint64_t>(row.integer(16)), row.text(17)};
    return record;
}

// Corrupt makes open move the file aside and try once more with a new one; Failed leaves the file
// where it is and ends the opening.
enum class Preparation { Ready, Corrupt, Failed };

// Adds the columns a file made by an earlier version lacks.
DbError addLaterColumns(SqliteDatabase& db)
{
    DbError error;
    SqliteStatement columns = db.prepare("SELECT name FROM pragma_table_info('payments')", error);
    if (error)
        return error;
    std::vector<std::string> present;
    for (auto step = columns.step(); step != SqliteStatement::Step::Done; step = columns.step()) {
        if (step == SqliteStatement::Step::Failed)
            return columns.error();
        present.push_back(columns.text(0));
    }
    // Lets go of the select on the table's columns before the table is altered.
    columns = {};
    for (const auto& column : kLaterColumns) {
        // SQLite rejects adding a column that exists. A file just created by kSchema has all
        // three, so nothing is altered there.
        if (std::find(present.begin(), present.end(), column[0]) != present.end())
            continue;
        const std::string sql = std::string("ALTER TABLE payments ADD COLUMN ") + column[0] + " " + column[1];
        if (auto added = db.execute(sql.c_str()))
            return added;
    }
    return std::nullopt;
}

// Binds a closed receipt's figures, or nulls, at index, index + 1, index + 2.
void bindReceipt(SqliteStatement& statement, int index, const std::optional<ClosedReceipt>& receipt)
{
    if (!receipt) {
        statement.bindNull(index).bindNull(index + 1).bindNull(index + 2);
        return;
    }
    statement.bind(index, static_cast<std::int64_t>(receipt->totalCents))
        .bind(index + 1, static_cast<std::int64_t>(receipt->vatCents))
        .bind(index + 2, receipt->dateTime);
}

// Removes the finished rows older than the journal keeps.
DbError pruneOld(SqliteDatabase& db, std::int64_t nowMs, int& pruned)
{
    // Age counts from the start of the payment, not its end. A row still in progress stays however
    // old it is, since its outcome has not been recorded.
    if (auto error = PaymentJournal::removeExpired(
            db, "DELETE FROM payments WHERE started_at < ?1 AND state <> 'in_progress'", nowMs))
        return error;
    pruned = db.changes();
    return std::nullopt;
}

// Opens the file and makes it ready for use; tells a file that is not a sound
// database apart from one that cannot be opened or written.
Preparation prepareFile(SqliteDatabase& db, const std::string& path, std::int64_t nowMs, int& pruned, DbError& error)
{
    const auto failed = [&](Preparation kind, std::string reason) {
        error = std::move(reason);
        return kind;
    };
    // Sorts the failure by the connection's last error code, so it must be called before another
    // statement runs on db and replaces that code.
    const auto failedByCode = [&](std::string reason) {
        return failed(isCorruptionCode(db.lastErrorCode()) ? Preparation::Corrupt : Preparation::Failed,
                      std::move(reason));
    };
    // SQLite gives its -wal and -shm files the main file's permissions.
    if (auto created = platform::createFileIfMissing(path, 0640))
        return failed(Preparation::Failed, *created);
    // A file that cannot be opened counts as Failed, not Corrupt, so a wrong path or permission
    // does not get a good journal renamed.
    if (auto opened = db.open(path))
        return failed(Preparation::Failed, *opened);
    // SQLite may open a file it cannot write as read-only without an error, so this is asked
    // separately.
    if (db.readOnly())
        return failed(Preparation::Failed, path + ": read-only");

    DbError sqlError;
    SqliteStatement check = db.prepare("PRAGMA quick_check", sqlError);
    if (sqlError)
        return failedByCode(*sqlError);
    if (check.step() != SqliteStatement::Step::Row)
        return failedByCode(check.error());
    // A sound file gives the single row "ok"; otherwise each row describes a problem, and the
    // first one becomes the reason.
    if (check.text(0) != "ok")
        return failed(Preparation::Corrupt, "quick_check: " + check.text(0));
    // The check was stepped only to its first row and is still an open read. SQLite refuses to
    // switch a file into WAL mode while another statement is running, so it is released before
    // kSchema.
    check = {};

    if (auto schema = db.execute(kSchema))
        return failedByCode(*schema);
    // Comes after kSchema, which guarantees that the payments table exists to be altered.
    if (auto columns = addLaterColumns(db))
        return failedByCode(*columns);
    // Written on every start, so a file that cannot take a write is found
    // now and not at the first payment.
    SqliteStatement probe = db.prepare("INSERT INTO journal_meta(key, value) VALUES('last_open', ?1) "
                                       "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                                       sqlError);
    if (sqlError)
        return failedByCode(*sqlError);
    if (auto written = probe.bind(1, rfc3339Utc(nowMs)).run())
        return failedByCode(*written);
    probe = {};

    if (auto removed = pruneOld(db, nowMs, pruned))
        return failedByCode(*removed);
    return Preparation::Ready;
}

// Moves the database and its companion files aside under one time stamp; the
// new name of the main file, or an error.
DbError moveAside(const std::string& path, std::int64_t nowMs, std::string& newName)
{
    namespace fs = std::filesystem;
    // The suffix goes after the stamp, giving names such as path.corrupt-STAMP and
    // path.corrupt-STAMP-wal. SQLite finds the log by adding -wal to the main file's name, so the
    // set can still be opened together.
    newName = path + ".corrupt-" + compactUtc(nowMs);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code ec;
        const fs::path from = path + suffix;
        // The companion files need not exist, for example after a clean close, so an absent one is
        // skipped.
        if (!fs::exists(from, ec))
            continue;
        fs::rename(from, newName + suffix, ec);
        if (ec)
            return "rename " + from.string() + ": " + ec.message();
    }
    return std::nullopt;
}

}  // namespace

const char* paymentStateName(PaymentState state)
{
    return kStateNames[static_cast<int>(state)];
}

// Compares exactly, case included. An unknown name gives no value, and the caller decides what
// that means; recordOf takes it as uncertain.
std::optional<PaymentState> paymentStateFromName(std::string_view name)
{
    for (int i = 0; i < static_cast<int>(std::size(kStateNames)); ++i)
        if (name == kStateNames[i])
            return static_cast<PaymentState>(i);
    return std::nullopt;
}

// Runs a DELETE whose ?1 is the oldest time to keep; with a "<" comparison, a row exactly kKeepMs
// old stays. It takes the database rather than a journal, so it can run during open, before a
// journal exists, and on the connection that withDatabase hands to the event log.
DbError PaymentJournal::removeExpired(SqliteDatabase& db, const char* deleteSql, std::int64_t nowMs)
{
    DbError error;
    SqliteStatement expired = db.prepare(deleteSql, error);
    if (error)
        return error;
    return expired.bind(1, nowMs - kKeepMs).run();
}

// Returns a journal only when the file ended up ready; otherwise error holds the reason. After a
// successful restart with a new file, error is empty and movedAside names the old one, which is
// how the caller learns that the earlier records are no longer in use.
PaymentJournal::Opened PaymentJournal::open(const std::string& path, std::int64_t nowMs)
{
    Opened opened;
    SqliteDatabase db;
    // A damaged log is kept with its file before SQLite drops what follows
    // the damage.
    Preparation preparation =
        walDamaged(path + "-wal") ? Preparation::Corrupt : prepareFile(db, path, nowMs, opened.pruned, opened.error);
    if (preparation == Preparation::Corrupt) {
        // The connection must be closed before the renames, or SQLite would go on using the moved
        // files and could still change them.
        db.close();
        if (auto moved = moveAside(path, nowMs, opened.movedAside)) {
            // When the log check found the damage, prepareFile did not run and error is empty, so
            // the log is named as the reason. The rename failure is added after it.
            opened.error = opened.error.value_or(path + "-wal: damaged") + "; " + *moved;
            return opened;
        }
        // Clears the first attempt's reason, so that error speaks only for the second. That
        // attempt is the last: a second Corrupt is returned as a failure.
        opened.error.reset();
        preparation = prepareFile(db, path, nowMs, opened.pruned, opened.error);
    }
    if (preparation != Preparation::Ready)
        return opened;
    opened.journal.reset(new PaymentJournal(std::move(db), nowMs));
    return opened;
}

// Decides whether a request starts a new payment or belongs to a known one. The lock is held from
// the lookup through the insert, so of two simultaneous requests with the same key one gets
// Started and the other finds its row.
PaymentJournal::ClaimResult PaymentJournal::claim(const PaymentRecord& fresh)
{
    locking::MutexLock lock(mu_);
    ClaimResult result;
    // Without a key there is nothing to match, and the request is recorded as a new payment.
    if (!fresh.idempotencyKey.empty()) {
        const Lookup known = lookupLocked("WHERE idempotency_key = ?1", &fresh.idempotencyKey);
        if (known.error) {
            result.error = known.error;
            return result;
        }
        if (known.record) {
            result.existing = *known.record;
            // The hash is compared before the state, so a different request under a known key is
            // told KeyReused even while the first payment is running. With equal hashes, an
            // in-progress row gives Running and any other state Finished, with the stored record
            // in existing.
            if (known.record->requestHash != fresh.requestHash)
                result.claim = Claim::KeyReused;
            else
                result.claim = known.record->state == PaymentState::InProgress ? Claim::Running : Claim::Finished;
            return result;
        }
    }
    // Done only for a new payment and after the lookup, so a key past the retention time is still
    // recognised until a later prune removes its row.
    pruneIfDueLocked(fresh.startedAtMs);
    result.error = insertLocked(fresh);
    // A sale id that is already recorded ends here too, as the primary key makes the insert fail.
    result.claim = result.error ? Claim::Failed : Claim::Started;
    return result;
}

void PaymentJournal::pruneIfDueLocked(std::int64_t nowMs)
{
    // The start time of the new payment serves as the clock. If that clock is set back, the
    // difference is negative and pruning waits until it has caught up.
    if (nowMs - prunedAtMs_ < kPruneEveryMs)
        return;
    // A failure is tried again at the next payment; the payment itself goes on.
    int pruned = 0;
    if (!pruneOld(db_, nowMs, pruned))
        prunedAtMs_ = nowMs;
}

// Writes the state as in progress whatever record.state says. The receipt's numbers keep the
// defaults '' and 0 until recordStart, and the outcome columns stay null.
DbError PaymentJournal::insertLocked(const PaymentRecord& record)
{
    DbError error;
    SqliteStatement statement = db_.prepare(
        "INSERT INTO payments(sale_id, idempotency_key, endpoint, request_hash, request_body, payment_type, "
        "amount_cents, state, started_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        error);
    if (error)
        return error;
    // An empty key is stored as null because the column is UNIQUE: SQLite accepts many nulls
    // there, but only one empty string.
    statement.bind(1, record.saleId)
        .bindTextOrNull(2, record.idempotencyKey)
        .bind(3, record.endpoint)
        .bind(4, record.requestHash)
        .bind(5, record.requestBody)
        .bind(6, std::int64_t{record.paymentType})
        .bind(7, static_cast<std::int64_t>(record.amountCents))
        .bind(8, std::string(paymentStateName(PaymentState::InProgress)))
        .bind(9, record.startedAtMs);
    return statement.run();
}

// Replaces the amount stored by claim along with setting the register's numbers. The state is left
// alone.
DbError PaymentJournal::recordStart(const std::string& saleId, const std::string& serialNo, std::uint32_t zNo,
                                    std::uint32_t receiptNo, std::uint64_t amountCents)
{
    locking::MutexLock lock(mu_);
    DbError error;
    SqliteStatement statement = db_.prepare(
        "UPDATE payments SET serial_no = ?2, z_no = ?3, receipt_no = ?4, amount_cents = ?5 WHERE sale_id = ?1", error);
    if (error)
        return error;
    return statement.bind(1, saleId)
        .bind(2, serialNo)
        .bind(3, std::int64_t{zNo})
        .bind(4, std::int64_t{receiptNo})
        .bind(5, static_cast<std::int64_t>(amountCents))
        .run();
}

// Stores the outcome together with the reply, in one UPDATE, so a row cannot be found finished
// with its reply still absent. A later claim with the same key and hash gets both back in
// existing.
DbError PaymentJournal::finish(const std::string& saleId, PaymentState state, unsigned httpStatus,
                               const std::string& replyBody, std::int64_t nowMs,
                               const std::optional<ClosedReceipt>& receipt)
{
    locking::MutexLock lock(mu_);
    DbError error;
    SqliteStatement statement =
        db_.prepare("UPDATE payments SET state = ?2, http_status = ?3, reply_body = ?4, finished_at = ?5, "
                    "receipt_total = ?6, receipt_vat = ?7, receipt_time = ?8 WHERE sale_id = ?1",
                    error);
    if (error)
        return error;
    statement.bind(1, saleId)
        .bind(2, std::string(paymentStateName(state)))
        .bind(3, std::int64_t{httpStatus})
        .bind(4, replyBody)
        .bind(5, nowMs);
    bindReceipt(statement, 6, receipt);
    return statement.run();
}

// Sets the outcome without a reply: http_status and reply_body keep what they held, unlike in
// finish.
DbError PaymentJournal::settle(const std::string& saleId, PaymentState state, std::int64_t nowMs,
                               const std::optional<ClosedReceipt>& receipt)
{
    locking::MutexLock lock(mu_);
    DbError error;
    SqliteStatement statement =
        db_.prepare("UPDATE payments SET state = ?2, finished_at = ?3, receipt_total = ?4, receipt_vat = ?5, "
                    "receipt_time = ?6 WHERE sale_id = ?1",
                    error);
    if (error)
        return error;
    statement.bind(1, saleId).bind(2, std::string(paymentStateName(state))).bind(3, nowMs);
    // The receipt takes ?4 to ?6 here and ?6 to ?8 in finish; the first index must follow the SQL
    // text above.
    bindReceipt(statement, 4, receipt);
    return statement.run();
}

// Reads at most one record. The where text becomes part of the SQL, so it must be fixed text, with
// the value passed through parameter as ?1. Finding nothing is not an error: both record and error
// are then empty.
Lookup PaymentJournal::lookupLocked(const char* where, const std::string* parameter)
{
    Lookup found;
    const std::string sql = std::string("SELECT ") + kColumns + " FROM payments " + where;
    SqliteStatement statement = db_.prepare(sql.c_str(), found.error);
    if (found.error)
        return found;
    if (parameter)
        statement.bind(1, *parameter);
    switch (statement.step()) {
    case SqliteStatement::Step::Row: found.record = recordOf(statement); break;
    case SqliteStatement::Step::Done: break;
    case SqliteStatement::Step::Failed: found.error = statement.error(); break;
    }
    return found;
}

Lookup PaymentJournal::bySaleId(const std::string& saleId)
{
    locking::MutexLock lock(mu_);
    return lookupLocked("WHERE sale_id = ?1", &saleId);
}

Lookup PaymentJournal::byIdempotencyKey(const std::string& key)
{
    locking::MutexLock lock(mu_);
    return lookupLocked("WHERE idempotency_key = ?1", &key);
}

Lookup PaymentJournal::latest()
{
    locking::MutexLock lock(mu_);
    // The row id settles equal start times: of two payments started in the same millisecond with
    // row ids 7 and 8, row 8 is returned.
    return lookupLocked("ORDER BY started_at DESC, rowid DESC LIMIT 1", nullptr);
}

// Asks the journal's own connection, because SQLite keeps this setting per connection and not in
// the file. The FULL set by kSchema reads back as 2.
std::optional<std::int64_t> PaymentJournal::synchronousLevel()
{
    locking::MutexLock lock(mu_);
    DbError error;
    SqliteStatement statement = db_.prepare("PRAGMA synchronous", error);
    if (error || statement.step() != SqliteStatement::Step::Row)
        return std::nullopt;
    return statement.integer(0);
}

// Returns the matching payments with the earliest start first. An empty list means none only if
// error is empty too.
std::vector<PaymentRecord> PaymentJournal::inState(PaymentState state, DbError& error)
{
    locking::MutexLock lock(mu_);
    std::vector<PaymentRecord> records;
    const std::string sql = std::string("SELECT ") + kColumns + " FROM payments WHERE state = ?1 ORDER BY started_at";
    SqliteStatement statement = db_.prepare(sql.c_str(), error);
    if (error)
        return records;
    statement.bind(1, std::string(paymentStateName(state)));
    for (;;) {
        const auto step = statement.step();
        if (step == SqliteStatement::Step::Row) {
            records.push_back(recordOf(statement));
            continue;
        }
        // The records read before a failed step are still returned, so the list may be partial
        // when error is set.
        if (step == SqliteStatement::Step::Failed)
            error = statement.error();
        return records;
    }
}

}  // namespace kevo::journal
