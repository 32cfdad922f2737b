// The metrics scrape end to end: after a sale and a lost link the real
// service's /metrics passes promtool's check and counts what happened.
#include "service_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace kevo::testing {
namespace {

// The value of the sample whose line starts with `series` (name and labels
// as the scrape writes them); -1 when there is none.
double sample(const std::string& scrape, const std::string& series)
{
    const std::string start = "\n" + series + " ";
    const auto at = ("\n" + scrape).find(start);
    if (at == std::string::npos)
        return -1;
    return std::stod(scrape.substr(at + start.size() - 1));
}

TEST_F(ServiceEndToEnd, MetricsScrapeCountsSalesLinkAndReplies)
{
    startConnected();
    const auto paid = api("POST", "/api/v1/sale/checkout",
                          R"({"items":[{"section":1,"price":12.5,"quantity":2,"name":"Cay"}],"payment_type":1})");
    ASSERT_EQ(paid.status, 200u) << paid.body;
    // The register drops its link; the next status query reconnects.
    ASSERT_TRUE(ecr_.send("drop"));
    ASSERT_EQ(api("GET", "/api/v1/device/status").status, 200u);

    const auto scraped = api("GET", "/metrics");
    ASSERT_EQ(scraped.status, 200u) << scraped.body;
    EXPECT_EQ(scraped.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    const std::string& text = scraped.body;
    EXPECT_EQ(sample(text, R"(kevo_payments_total{outcome="paid",type="cash"})"), 1) << text;
    EXPECT_EQ(sample(text, R"(kevo_payment_duration_seconds_count{type="cash"})"), 1);
    EXPECT_EQ(sample(text, "kevo_device_link_up"), 1);
    EXPECT_GE(sample(text, "kevo_device_reconnects_total"), 1);
    EXPECT_GT(sample(text, R"(kevo_ecr_call_duration_seconds_count{export="vimraext_sale_state"})"), 0);
    EXPECT_GE(sample(text, "kevo_journal_write_duration_seconds_count"), 2);  // the payment's row, twice
    EXPECT_EQ(sample(text, "kevo_journal_write_failures_total"), 0);
    EXPECT_EQ(sample(text, R"(kevo_http_requests_total{route="/api/v1/sale/checkout",status="200"})"), 1);
    EXPECT_GT(sample(text, "process_resident_memory_bytes"), 0);
    EXPECT_GT(sample(text, "process_open_fds"), 0);

    // A path that is no route is counted under one label, not its own.
    EXPECT_EQ(api("GET", "/no/such/path").status, 404u);
    EXPECT_EQ(sample(api("GET", "/metrics").body, R"(kevo_http_requests_total{route="other",status="404"})"), 1);

    const std::string file = dir_.path() + "/scrape.txt";
    std::ofstream(file) << text;
    const std::string check = std::string(KEVO_PROMTOOL) + " check metrics < " + file;
    EXPECT_EQ(std::system(check.c_str()), 0) << text;
}

}  // namespace
}  // namespace kevo::testing
