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

TEST(ZReportJournal, AKeyAnswersFromItsRowAlsoAfterARestart)
{
    vimratest::TempWorkDir dir;
    {
        auto journal = openReady();
        ZReportJournal reports(*journal);
        ASSERT_EQ(reports.claim({"r1", "day-1", ZReportState::InProgress, std::nullopt, "", kNow}).claim,
                  ZReportJournal::Claim::Started);
        EXPECT_EQ(reports.claim({"r2", "day-1", ZReportState::InProgress, std::nullopt, "", kNow}).claim,
                  ZReportJournal::Claim::Running);
        ASSERT_FALSE(reports.finish("r1", ZReportState::Done, 200, "closed", kNow));
        // Requests without a key are journalled too, each on its own row.
        EXPECT_EQ(reports.claim({"r3", "", ZReportState::InProgress, std::nullopt, "", kNow}).claim,
                  ZReportJournal::Claim::Started);
        EXPECT_EQ(reports.claim({"r4", "", ZReportState::InProgress, std::nullopt, "", kNow}).claim,
                  ZReportJournal::Claim::Started);
        // A refusal that sent nothing frees its key.
        ASSERT_EQ(reports.claim({"r5", "day-2", ZReportState::InProgress, std::nullopt, "", kNow}).claim,
                  ZReportJournal::Claim::Started);
        ASSERT_FALSE(reports.forget("r5"));
        EXPECT_EQ(reports.claim({"r6", "day-2", ZReportState::InProgress, std::nullopt, "", kNow}).claim,
                  ZReportJournal::Claim::Started);
    }
    auto journal = openReady(kNow + kDayMs);
    ZReportJournal reports(*journal);
    const auto replayed = reports.claim({"r7", "day-1", ZReportState::InProgress, std::nullopt, "", kNow});
    ASSERT_EQ(replayed.claim, ZReportJournal::Claim::Finished);
    EXPECT_EQ(replayed.existing.reportId, "r1");
    EXPECT_EQ(replayed.existing.httpStatus, 200u);
    EXPECT_EQ(replayed.existing.replyBody, "closed");
    // day-2 was running when the service stopped: nobody knows whether the
    // register took it, so its key gets the prepared reply, never a report.
    const auto interrupted = reports.claim({"r8", "day-2", ZReportState::InProgress, std::nullopt, "", kNow});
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
        ASSERT_EQ(reports.claim({"r1", "old-day", ZReportState::InProgress, std::nullopt, "", kNow}).claim,
                  ZReportJournal::Claim::Started);
        ASSERT_FALSE(reports.finish("r1", ZReportState::Done, 200, "closed", kNow));
    }
    auto journal = openReady(kNow + PaymentJournal::kKeepMs + kDayMs);
    ZReportJournal reports(*journal);
    EXPECT_EQ(reports.claim({"r2", "old-day", ZReportState::InProgress, std::nullopt, "", kNow}).claim,
              ZReportJournal::Claim::Started);
}

}  // namespace
}  // namespace kevo::journal
