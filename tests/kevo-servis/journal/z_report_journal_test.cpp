// The Z report rows beside the payments: a key's reply is kept for its
// retries, across a restart, and a report a stopped run left unfinished is
// never taken again for its key.
#include "journal/payment_journal.h"
#include "journal/z_report_journal.h"

#include "simulator_process.h"

#include <gtest/gtest.h>

namespace kevo::journal {
namespace {

constexpr std::int64_t kNow = 1'765'782'000'000;  // 2025-12-15T07:00:00Z
constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;

std::unique_ptr<PaymentJournal> openReady(std::int64_t nowMs = kNow)
{
    auto opened = PaymentJournal::open(PaymentJournal::kFileName, nowMs);
    EXPECT_FALSE(opened.error) << *opened.error;
    EXPECT_FALSE(ZReportJournal::prepare(*opened.journal, nowMs, 500, "interrupted"));
    return std::move(opened.journal);
}

// A new request's claim: in progress, with no reply yet.
ZReportJournal::ClaimResult claimFresh(ZReportJournal& reports, const std::string& reportId, const std::string& key)
{
    return reports.claim({reportId, key, ZReportState::InProgress, std::nullopt, "", kNow});
}

TEST(ZReportJournal, AKeyAnswersFromItsRowAlsoAfterARestart)
{
    vimratest::TempWorkDir dir;
    {
        auto journal = openReady();
        ZReportJournal reports(*journal);
        ASSERT_EQ(claimFresh(reports, "r1", "day-1").claim, ZReportJournal::Claim::Started);
        EXPECT_EQ(claimFresh(reports, "r2", "day-1").claim, ZReportJournal::Claim::Running);
        ASSERT_FALSE(reports.finish("r1", ZReportState::Done, 200, "closed", kNow));
        // Requests without a key are journalled too, each on its own row.
        EXPECT_EQ(claimFresh(reports, "r3", "").claim, ZReportJournal::Claim::Started);
        EXPECT_EQ(claimFresh(reports, "r4", "").claim, ZReportJournal::Claim::Started);
        // A refusal that sent nothing frees its key.
        ASSERT_EQ(claimFresh(reports, "r5", "day-2").claim, ZReportJournal::Claim::Started);
        ASSERT_FALSE(reports.forget("r5"));
        EXPECT_EQ(claimFresh(reports, "r6", "day-2").claim, ZReportJournal::Claim::Started);
    }
    auto journal = openReady(kNow + kDayMs);
    ZReportJournal reports(*journal);
    const auto replayed = claimFresh(reports, "r7", "day-1");
    ASSERT_EQ(replayed.claim, ZReportJournal::Claim::Finished);
    EXPECT_EQ(replayed.existing.reportId, "r1");
    EXPECT_EQ(replayed.existing.httpStatus, 200u);
    EXPECT_EQ(replayed.existing.replyBody, "closed");
    // day-2 was running when the service stopped: nobody knows whether the
    // register took it, so its key gets the prepared reply, never a report.
    const auto interrupted = claimFresh(reports, "r8", "day-2");
    ASSERT_EQ(interrupted.claim, ZReportJournal::Claim::Finished);
    EXPECT_EQ(interrupted.existing.state, ZReportState::Interrupted);
    EXPECT_EQ(interrupted.existing.httpStatus, 500u);
    EXPECT_EQ(interrupted.existing.replyBody, "interrupted");
}

TEST(ZReportJournal, FinishedRowsGoWithThePayments)
{
    vimratest::TempWorkDir dir;
    {
        auto journal = openReady();
        ZReportJournal reports(*journal);
        ASSERT_EQ(claimFresh(reports, "r1", "old-day").claim, ZReportJournal::Claim::Started);
        ASSERT_FALSE(reports.finish("r1", ZReportState::Done, 200, "closed", kNow));
    }
    auto journal = openReady(kNow + PaymentJournal::kKeepMs + kDayMs);
    ZReportJournal reports(*journal);
    EXPECT_EQ(claimFresh(reports, "r2", "old-day").claim, ZReportJournal::Claim::Started);
}

}  // namespace
}  // namespace kevo::journal
