// The payment journal: one durable row per payment request in an SQLite file,
// so the outcome of every sale survives a lost reply, a vanished client and a
// restart. WAL mode with synchronous=FULL: each call that changes a row has
// reached the disk when it returns.
#pragma once

#include "journal/layer.h"

#include "common/annotated_mutex.h"
#include "journal/sqlite_database.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kevo::journal {

// A payment's state; the names are those of the API ("in_progress", "paid",
// "not_paid", "uncertain", "partial").
enum class PaymentState { InProgress, Paid, NotPaid, Uncertain, Partial };
const char* paymentStateName(PaymentState state);
std::optional<PaymentState> paymentStateFromName(std::string_view name);

// The receipt a paid sale closed on the ECR, beyond its receipt and Z
// numbers: total and VAT in kuruş, the receipt's date-time as the ECR gave it
// (empty when it gave none).
struct ClosedReceipt {
    std::uint64_t totalCents = 0;
    std::uint64_t vatCents = 0;
    std::string dateTime;
};

struct PaymentRecord {
    std::string saleId;          // generated, unique
    std::string idempotencyKey;  // empty when the request had none
    std::string endpoint;        // the request's path
    std::string requestHash;     // of the decoded request, endpoint included
    std::string requestBody;     // as received
    std::int32_t paymentType = 0;
    std::uint64_t amountCents = 0;  // requested, then the amount handed to the ECR
    // The ECR and the receipt being built when the payment was handed over;
    // empty and 0 until then.
    std::string serialNo;
    std::uint32_t zNo = 0;
    std::uint32_t receiptNo = 0;
    PaymentState state = PaymentState::InProgress;
    std::optional<unsigned> httpStatus;  // the stored reply, none while in progress
    std::string replyBody;
    std::int64_t startedAtMs = 0;  // milliseconds since 1970, UTC
    std::optional<std::int64_t> finishedAtMs;
    // Known once the ECR showed the receipt closed with its payment.
    std::optional<ClosedReceipt> receipt;
};

// A lookup's row (none when unknown) or the database's failure.
struct Lookup {
    std::optional<PaymentRecord> record;
    DbError error;
};

class PaymentJournal {
public:
    // The file's name in the service's working directory.
    static constexpr const char* kFileName = "kevo_journal.sqlite3";
    // Finished rows older than this are removed when the journal opens, and
    // again by the first payment a day after the last removal, so a service
    // that runs for months keeps no more than this either.
    static constexpr std::int64_t kKeepMs = 90LL * 24 * 60 * 60 * 1000;
    static constexpr std::int64_t kPruneEveryMs = 24LL * 60 * 60 * 1000;
    // Runs `deleteSql` with ?1 bound to the oldest time still kept: the one
    // retention of the payments and of the tables kept beside them.
    static DbError removeExpired(SqliteDatabase& db, const char* deleteSql, std::int64_t nowMs);

    struct Opened {
        std::unique_ptr<PaymentJournal> journal;  // none on failure
        DbError error;
        std::string movedAside;  // where a corrupt file was put, empty otherwise
        int pruned = 0;          // rows removed for age
    };
    // Opens path, creating it (mode 0640) with its schema when missing,
    // proves that it can be written, and prunes old rows. A file that is not
    // a sound database, or whose write-ahead log is damaged, is renamed to "<path>.corrupt-<UTC time>" (with its
    // -wal and -shm files) and a new one is made. Any other failure (cannot
    // open, read-only, disk full) is an error.
    static Opened open(const std::string& path, std::int64_t nowMs);

    enum class Claim {
        Started,    // recorded as in progress: go on with the payment
        Running,    // the key's payment is still in progress
        Finished,   // the key's payment has ended: replay its reply
        KeyReused,  // the key came with a different request
        Failed,     // the journal could not be read or written
    };
    struct ClaimResult {
        Claim claim = Claim::Failed;
        PaymentRecord existing;  // the key's row for Running, Finished, KeyReused
        DbError error;
    };
    // Records `fresh` as in progress unless its idempotency key is known.
    ClaimResult claim(const PaymentRecord& fresh);
    // What was handed to the ECR.
    DbError recordStart(const std::string& saleId, const std::string& serialNo, std::uint32_t zNo,
                        std::uint32_t receiptNo, std::uint64_t amountCents);
    // The final state and the reply, written before the reply is sent, with
    // the closed receipt of a paid sale.
    DbError finish(const std::string& saleId, PaymentState state, unsigned httpStatus, const std::string& replyBody,
                   std::int64_t nowMs, const std::optional<ClosedReceipt>& receipt = std::nullopt);
    // A state learnt after the reply (following the receipt on the ECR); the
    // stored reply is kept, since replays repeat what was answered.
    DbError settle(const std::string& saleId, PaymentState state, std::int64_t nowMs,
                   const std::optional<ClosedReceipt>& receipt = std::nullopt);

    Lookup bySaleId(const std::string& saleId);
    Lookup byIdempotencyKey(const std::string& key);
    Lookup latest();
    // Rows in that state, oldest first.
    std::vector<PaymentRecord> inState(PaymentState state, DbError& error);
    // The connection's own synchronous level, a setting no other connection
    // sees (SQLite's number: 2 is FULL); none when it cannot be read.
    std::optional<std::int64_t> synchronousLevel();

    // The journal's connection under its lock, for the tables kept beside the
    // payments in the same file: one writer, one WAL, one retention.
    template <typename Work> auto withDatabase(Work work)
    {
        locking::MutexLock lock(mu_);
        return work(db_);
    }

private:
    PaymentJournal(SqliteDatabase db, std::int64_t prunedAtMs) : db_(std::move(db)), prunedAtMs_(prunedAtMs) {}
    void pruneIfDueLocked(std::int64_t nowMs) REQUIRES(mu_);
    Lookup lookupLocked(const char* sql, const std::string* parameter) REQUIRES(mu_);
    DbError insertLocked(const PaymentRecord& record) REQUIRES(mu_);

    locking::Mutex mu_;
    SqliteDatabase db_ GUARDED_BY(mu_);
    std::int64_t prunedAtMs_ GUARDED_BY(mu_);  // when old rows were last removed
};

}  // namespace kevo::journal
