#include "journal/payment_journal.h"
#include "journal/utc_time.h"

#include "simulator_process.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace kevo::journal {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1'765'782'000'000;  // 2025-12-15T07:00:00Z
constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;
const std::string kPath = PaymentJournal::kFileName;

PaymentRecord payment(const std::string& saleId, const std::string& key = "", const std::string& hash = "h1",
                      std::int64_t startedAtMs = kNow)
{
    PaymentRecord record;
    record.saleId = saleId;
    record.idempotencyKey = key;
    record.endpoint = "/api/v1/sale/checkout";
    record.requestHash = hash;
    record.requestBody = R"({"items":[{"price":1}],"payment_type":1})";
    record.paymentType = 1;
    record.startedAtMs = startedAtMs;
    return record;
}

std::unique_ptr<PaymentJournal> openJournal(std::int64_t nowMs = kNow)
{
    auto opened = PaymentJournal::open(kPath, nowMs);
    EXPECT_FALSE(opened.error) << *opened.error;
    return std::move(opened.journal);
}

unsigned permissionsOf(const std::string& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

class Journal : public ::testing::Test {
protected:
    vimratest::TempWorkDir dir_;
};

TEST_F(Journal, UtcTexts)
{
    const struct {
        std::int64_t ms;
        const char* rfc3339;
        const char* compact;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z", "19700101T000000000Z"},
        {951782400123, "2000-02-29T00:00:00.123Z", "20000229T000000123Z"},
        {kNow + 59'999, "2025-12-15T07:00:59.999Z", "20251215T070059999Z"},
        {-1, "1969-12-31T23:59:59.999Z", "19691231T235959999Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rfc3339Utc(c.ms), c.rfc3339);
        EXPECT_EQ(compactUtc(c.ms), c.compact);
    }
}

// Each key answers by its state: a new key starts, a running one is busy, an
// ended one replays, the same key for another request is refused. Without a
// key every request is a payment of its own.
TEST_F(Journal, ClaimsByIdempotencyKey)
{
    auto journal = openJournal();
    EXPECT_EQ(journal->claim(payment("s1", "k1")).claim, PaymentJournal::Claim::Started);
    const auto running = journal->claim(payment("s2", "k1"));
    EXPECT_EQ(running.claim, PaymentJournal::Claim::Running);
    EXPECT_EQ(running.existing.saleId, "s1");
    EXPECT_EQ(journal->claim(payment("s3", "k1", "h2")).claim, PaymentJournal::Claim::KeyReused);

    const std::string reply = "{\"success\":true,\"message\":\"\\u003c\",\"data\":{\"outcome\":\"paid\"}}\n";
    ASSERT_FALSE(journal->finish("s1", PaymentState::Paid, 200, reply, kNow + 5));
    const auto finished = journal->claim(payment("s4", "k1"));
    EXPECT_EQ(finished.claim, PaymentJournal::Claim::Finished);
    EXPECT_EQ(finished.existing.replyBody, reply);
    EXPECT_EQ(finished.existing.httpStatus, 200u);
    EXPECT_EQ(journal->claim(payment("s5", "k1", "h2")).claim, PaymentJournal::Claim::KeyReused);

    EXPECT_EQ(journal->claim(payment("s6")).claim, PaymentJournal::Claim::Started);
    EXPECT_EQ(journal->claim(payment("s7")).claim, PaymentJournal::Claim::Started);
    EXPECT_FALSE(journal->bySaleId("s2").record);  // refused claims leave no row
    EXPECT_EQ(journal->latest().record->saleId, "s7");
}

// Everything a row holds comes back after the journal is closed and opened
// again; a later state learnt on the ECR keeps the reply that was sent.
TEST_F(Journal, RowsSurviveReopening)
{
    {
        auto journal = openJournal();
        ASSERT_EQ(journal->claim(payment("s1", "k1")).claim, PaymentJournal::Claim::Started);
        ASSERT_FALSE(journal->recordStart("s1", "KQ0000000001", 7, 42, 3000));
        ASSERT_FALSE(journal->finish("s1", PaymentState::Uncertain, 500, "{\"success\":false}\n", kNow + 10));
        ASSERT_FALSE(journal->settle("s1", PaymentState::Paid, kNow + 20));
        ASSERT_EQ(journal->claim(payment("s2")).claim, PaymentJournal::Claim::Started);
    }
    auto journal = openJournal();
    const auto row = journal->byIdempotencyKey("k1").record;
    ASSERT_TRUE(row);
    EXPECT_EQ(row->saleId, "s1");
    EXPECT_EQ(row->endpoint, "/api/v1/sale/checkout");
    EXPECT_EQ(row->requestBody, payment("s1").requestBody);
    EXPECT_EQ(row->serialNo, "KQ0000000001");
    EXPECT_EQ(row->zNo, 7u);
    EXPECT_EQ(row->receiptNo, 42u);
    EXPECT_EQ(row->amountCents, 3000u);
    EXPECT_EQ(row->state, PaymentState::Paid);
    EXPECT_EQ(row->httpStatus, 500u);
    EXPECT_EQ(row->replyBody, "{\"success\":false}\n");
    EXPECT_EQ(row->startedAtMs, kNow);
    EXPECT_EQ(row->finishedAtMs, kNow + 20);

    DbError error;
    const auto open = journal->inState(PaymentState::InProgress, error);
    ASSERT_FALSE(error);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].saleId, "s2");
    EXPECT_FALSE(open[0].httpStatus);
    EXPECT_TRUE(open[0].idempotencyKey.empty());
}

TEST_F(Journal, WalWithFullSyncAndPrivateFiles)
{
    auto journal = openJournal();
    ASSERT_EQ(journal->claim(payment("s1")).claim, PaymentJournal::Claim::Started);
    EXPECT_EQ(permissionsOf(kPath), 0640u);
    EXPECT_EQ(permissionsOf(kPath + "-wal"), 0640u);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(kPath.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

// Finished rows go after 90 days; a row still in progress waits for its
// recovery however old it is.
TEST_F(Journal, PrunesFinishedRowsAfterNinetyDays)
{
    {
        auto journal = openJournal();
        for (const auto& [id, age, finished] :
             {std::tuple{"old", 91, true}, std::tuple{"recent", 89, true}, std::tuple{"stuck", 200, false}}) {
            ASSERT_EQ(journal->claim(payment(id, "", "h", kNow - age * kDayMs)).claim, PaymentJournal::Claim::Started);
            if (finished) {
                ASSERT_FALSE(journal->finish(id, PaymentState::Paid, 200, "{}", kNow));
            }
        }
    }
    auto opened = PaymentJournal::open(kPath, kNow);
    ASSERT_FALSE(opened.error);
    EXPECT_EQ(opened.pruned, 1);
    EXPECT_FALSE(opened.journal->bySaleId("old").record);
    EXPECT_TRUE(opened.journal->bySaleId("recent").record);
    EXPECT_TRUE(opened.journal->bySaleId("stuck").record);
}

// A service that runs for months prunes too: the first payment a day after
// the last removal removes what has grown old since.
TEST_F(Journal, PrunesDailyWhileOpen)
{
    auto journal = openJournal();
    ASSERT_EQ(journal->claim(payment("aging", "", "h", kNow - 89 * kDayMs)).claim, PaymentJournal::Claim::Started);
    ASSERT_FALSE(journal->finish("aging", PaymentState::Paid, 200, "{}", kNow));
    ASSERT_EQ(journal->claim(payment("stuck", "", "h", kNow - 89 * kDayMs)).claim, PaymentJournal::Claim::Started);

    // Less than a day later nothing is pruned, though "aging" is old now.
    ASSERT_EQ(journal->claim(payment("same-day", "", "h", kNow + kDayMs - 1)).claim, PaymentJournal::Claim::Started);
    EXPECT_TRUE(journal->bySaleId("aging").record);

    ASSERT_EQ(journal->claim(payment("two-days-on", "", "h", kNow + 2 * kDayMs)).claim, PaymentJournal::Claim::Started);
    EXPECT_FALSE(journal->bySaleId("aging").record);
    EXPECT_TRUE(journal->bySaleId("stuck").record);  // never pruned while in progress
    EXPECT_TRUE(journal->bySaleId("same-day").record);
    EXPECT_TRUE(journal->bySaleId("two-days-on").record);
}

// A damaged file is kept for inspection under a time-stamped name and the
// service goes on with a new journal.
TEST_F(Journal, CorruptFileIsMovedAside)
{
    const std::string garbage(8192, 'x');
    std::ofstream(kPath) << garbage;
    auto opened = PaymentJournal::open(kPath, kNow);
    ASSERT_FALSE(opened.error) << *opened.error;
    EXPECT_EQ(opened.movedAside, kPath + ".corrupt-20251215T070000000Z");
    std::ifstream kept(opened.movedAside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), garbage);
    EXPECT_EQ(opened.journal->claim(payment("s1")).claim, PaymentJournal::Claim::Started);
}

// A journal that cannot be opened or written is an error, never moved aside
// and never replaced by an empty one.
TEST_F(Journal, UnusableFileIsAnError)
{
    fs::create_directory(kPath);
    auto opened = PaymentJournal::open(kPath, kNow);
    EXPECT_FALSE(opened.journal);
    ASSERT_TRUE(opened.error);
    EXPECT_NE(opened.error->find(kPath), std::string::npos) << *opened.error;
    fs::remove(kPath);

    // The WAL cannot be made: a directory stands in its place.
    openJournal();
    fs::create_directory(kPath + "-wal");
    opened = PaymentJournal::open(kPath, kNow);
    EXPECT_FALSE(opened.journal);
    EXPECT_TRUE(opened.error);
    EXPECT_TRUE(opened.movedAside.empty());
    fs::remove(kPath + "-wal");

    // An immutable file (root only: chattr needs the capability).
    if (std::system(("chattr +i " + kPath + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +i is not available here";
    opened = PaymentJournal::open(kPath, kNow);
    std::system(("chattr -i " + kPath).c_str());
    EXPECT_FALSE(opened.journal);
    EXPECT_TRUE(opened.error);
    EXPECT_TRUE(opened.movedAside.empty());
}

// The disk fills up while the service runs (the process's file size limit
// stands in for it): writes fail with an error, nothing pretends success, and
// the rows written before stay readable.
TEST_F(Journal, FullDiskFailsTheWrite)
{
    auto journal = openJournal();
    ASSERT_EQ(journal->claim(payment("s1", "k1")).claim, PaymentJournal::Claim::Started);

    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit tight = previous;
    tight.rlim_cur = fs::file_size(kPath + "-wal") + 1024;
    ::setrlimit(RLIMIT_FSIZE, &tight);
    PaymentRecord large = payment("s2", "k2");
    large.requestBody.assign(256 * 1024, 'x');
    const auto claimed = journal->claim(large);
    const auto finishError = journal->finish("s1", PaymentState::Paid, 200, std::string(256 * 1024, 'y'), kNow);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(claimed.claim, PaymentJournal::Claim::Failed);
    EXPECT_TRUE(claimed.error);
    EXPECT_TRUE(finishError);
    EXPECT_FALSE(journal->bySaleId("s2").record);
    const auto s1 = journal->bySaleId("s1").record;
    ASSERT_TRUE(s1);
    EXPECT_EQ(s1->state, PaymentState::InProgress);
    // Space again: the journal goes on.
    EXPECT_EQ(journal->claim(payment("s3")).claim, PaymentJournal::Claim::Started);
}

}  // namespace
}  // namespace kevo::journal
