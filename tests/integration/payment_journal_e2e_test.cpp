// The payment journal end to end: idempotent retries across restarts, the
// orderly shutdown, restart recovery, and a table of faults during cash and
// card payments, each checked against the simulated ECR's own record.
#include "service_fixture.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace kevo::testing {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

constexpr const char* kResolvedLog = "[KURTARMA] Yarım kalan ödeme çözüldü";

// The ECR's lines that start with prefix.
std::vector<std::string> ecrLines(const vimratest::SimulatorProcess& ecr, const std::string& prefix)
{
    std::vector<std::string> lines;
    std::istringstream all(ecr.transcript());
    for (std::string line; std::getline(all, line);)
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line);
    return lines;
}

class PaymentJournalEndToEnd : public ServiceEndToEnd {
protected:
    ClientReply pay(const char* basket, const std::string& key)
    {
        return api("POST", "/api/v1/sale/checkout", basket, {{"Idempotency-Key", key}});
    }

    json::object resultOf(const std::string& key)
    {
        const auto reply = api("GET", "/api/v1/sale/result?idempotency_key=" + key);
        EXPECT_EQ(reply.status, 200u) << reply.body;
        return json::parse(reply.body).at("data").as_object();
    }

    // The payment's log lines come before its journal row is final, and a
    // restarted service resolves rows left in progress once it is connected:
    // the row as soon as it has left "in_progress", within a bound.
    json::object settledResultOf(const std::string& key)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        auto row = resultOf(key);
        while (row.at("state") == "in_progress" && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            row = resultOf(key);
        }
        return row;
    }

    // Everything the ECR printed so far has been read.
    void syncWithEcr() { ASSERT_TRUE(ecr_.send("report")); }

    // One receipt at most, no line sent twice, the journal's final state the
    // ECR's truth, the keypad free.
    void expectJournalMatchesEcr(const std::string& key, std::size_t lines)
    {
        auto row = settledResultOf(key);
        if (row.at("state") == "uncertain") {
            // The follower settles it between other requests.
            EXPECT_TRUE(service_.waitForLog("durum=", 0, 30s));
            row = resultOf(key);
        }
        syncWithEcr();
        const auto receipts = ecrLines(ecr_, "receipt ");
        EXPECT_LE(receipts.size(), 1u);
        EXPECT_EQ(row.at("state"), receipts.empty() ? "not_paid" : "paid") << json::serialize(row);
        // The result names the receipt the ECR printed, also when the sale
        // was found paid after its reply.
        if (receipts.empty()) {
            EXPECT_TRUE(row.at("receipt").is_null()) << json::serialize(row);
        } else if (row.at("receipt").is_object()) {
            const auto& receipt = row.at("receipt").as_object();
            EXPECT_EQ("receipt " + json::serialize(receipt.at("receipt_no")) + " "
                          + json::serialize(receipt.at("z_no")),
                      receipts.front());
        } else {
            ADD_FAILURE() << "a paid sale without its receipt: " << json::serialize(row);
        }
        EXPECT_EQ(ecrLines(ecr_, "request 4 ").size(), lines);
        const auto keypad = ecrLines(ecr_, "keys-blocked ");
        ASSERT_FALSE(keypad.empty());
        EXPECT_EQ(keypad.back(), "keys-blocked 0");
    }
};

// A retry after a restart still gets the first reply, and the ECR prints no
// second receipt.
TEST_F(PaymentJournalEndToEnd, ReplayAfterRestart)
{
    startConnected();
    const auto first = pay(kCashBasket, "order-1");
    ASSERT_EQ(first.status, 200u) << first.body;
    EXPECT_EQ(service_.stop(), 0);
    startService();
    const auto again = pay(kCashBasket, "order-1");
    EXPECT_EQ(again.status, 200u);
    EXPECT_EQ(again.body, first.body);
    EXPECT_EQ(again.header("Idempotent-Replayed"), "true");
    EXPECT_EQ(again.header("Kevo-Sale-Id"), first.header("Kevo-Sale-Id"));
    syncWithEcr();
    EXPECT_EQ(ecrLines(ecr_, "receipt ").size(), 1u);
    EXPECT_EQ(pay(kCardBasket, "order-1").status, 422u);
}

// SIGTERM during a card payment: new payments are refused, the running one
// ends paid, its reply arrives, the keypad is unlocked, the service exits 0.
TEST_F(PaymentJournalEndToEnd, ShutdownLetsTheRunningPaymentFinish)
{
    startConnected({"--card-ms", "1500"});
    auto running = std::async(std::launch::async, [this] { return pay(kCardBasket, "kart-1"); });
    ASSERT_TRUE(ecr_.waitFor("state 11"));
    const auto from = service_.mark();
    ASSERT_TRUE(service_.signal(SIGTERM));
    ASSERT_TRUE(service_.waitForLog("Durdurma sinyali", from));
    EXPECT_EQ(pay(kCashBasket, "late").status, 503u);
    const auto reply = running.get();
    EXPECT_EQ(reply.status, 200u) << reply.body;
    EXPECT_EQ(service_.waitForExit(30s), 0);
    EXPECT_TRUE(ecr_.waitFor("keys-blocked 0"));
    syncWithEcr();
    EXPECT_EQ(ecrLines(ecr_, "receipt ").size(), 1u);
}

TEST_F(PaymentJournalEndToEnd, UnusableJournalStopsTheStart)
{
    std::filesystem::create_directory("kevo_journal.sqlite3");
    ASSERT_TRUE(service_.launch(apiPort_));
    EXPECT_EQ(service_.waitForExit(30s), 1);
    EXPECT_NE(service_.transcript().find("[HATA] Ödeme kaydı kevo_journal.sqlite3 açılamadı veya yazılamıyor: "),
              std::string::npos)
        << service_.transcript();
}

TEST_F(PaymentJournalEndToEnd, CorruptJournalIsKeptAsideAndReplaced)
{
    std::ofstream("kevo_journal.sqlite3") << std::string(4096, 'x');
    startService();
    EXPECT_TRUE(service_.logged("[UYARI] Ödeme kaydı dosyası bozuktu; kevo_journal.sqlite3.corrupt-"));
    EXPECT_EQ(api("GET", "/api/v1/sale/result").status, 404u);
}

enum class Fault { DropLink, KillService, Cancel, ClientGone };
enum class Method { Cash, Card };

struct FaultCase {
    Fault fault;
    Method method;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    static const char* const faults[] = {"DropLink", "KillService", "Cancel", "ClientGone"};
    *os << faults[static_cast<int>(c.fault)] << (c.method == Method::Cash ? "Cash" : "Card");
}

class PaymentFault : public PaymentJournalEndToEnd, public ::testing::WithParamInterface<FaultCase> {
protected:
    // Cash is booked the moment the payment key arrives, so its faults are
    // placed around that key: the lines' answers come late enough to change
    // the ECR's behaviour in between. Card faults land while the terminal
    // works (each card step outlasts a poll).
    std::vector<std::string> ecrOptions() const
    {
        if (GetParam().method == Method::Cash)
            return {"--late-command", "4", "--answer-late-ms", "400"};
        if (GetParam().fault == Fault::Cancel || GetParam().fault == Fault::ClientGone)
            return {"--card-outcome", "never-started"};
        return {"--card-ms", "1500"};
    }

    const char* basket() const { return GetParam().method == Method::Cash ? kCashBasket : kCardBasket; }
    std::size_t lines() const { return GetParam().method == Method::Cash ? 2 : 1; }

    // Waits for the moment the fault is injected at.
    void awaitFaultPoint()
    {
        if (GetParam().method == Method::Card) {
            ASSERT_TRUE(GetParam().fault == Fault::Cancel || GetParam().fault == Fault::ClientGone
                            ? ecr_.waitFor("card never-started")
                            : ecr_.waitFor("state 11"));
            return;
        }
        // The last line is on its way; the payment key comes after its answer.
        ASSERT_TRUE(ecr_.waitFor("request 4"));
        ASSERT_TRUE(ecr_.waitFor("request 4"));
        switch (GetParam().fault) {
        case Fault::DropLink:
            // The payment is carried out, then the link drops before its answer.
            ASSERT_TRUE(ecr_.send("set drop-before-answer 3"));
            break;
        case Fault::KillService:
            // The payment is carried out and its answer held back: the
            // service is killed while it waits.
            ASSERT_TRUE(ecr_.send("set late-command 3"));
            ASSERT_TRUE(ecr_.send("set answer-late-ms 5000"));
            ASSERT_TRUE(ecr_.waitFor("receipt "));
            break;
        default: break;
        }
    }
};

TEST_P(PaymentFault, JournalTellsTheEcrsTruth)
{
    startConnected(ecrOptions());
    const std::string key = "fault-1";
    auto checkout = std::make_unique<RawConnection>(apiPort_);
    checkout->send(requestBytes("POST", "/api/v1/sale/checkout", basket(), {{"Idempotency-Key", key}}));
    awaitFaultPoint();
    switch (GetParam().fault) {
    case Fault::DropLink:
        if (GetParam().method == Method::Card) {
            ASSERT_TRUE(ecr_.send("drop"));
        }
        EXPECT_NE(checkout->readReply().status, 0u);
        break;
    case Fault::KillService:
        service_.kill();
        checkout.reset();
        startService();
        break;
    case Fault::Cancel: {
        const auto cancel = api("POST", "/api/v1/sale/cancel");
        EXPECT_TRUE(cancel.status == 200u || cancel.status == 500u) << cancel.body;
        EXPECT_NE(checkout->readReply().status, 0u);
        break;
    }
    case Fault::ClientGone: {
        const auto from = service_.mark();
        checkout.reset();
        EXPECT_TRUE(service_.waitForLog("[SONUÇ] Checkout İŞLEMİ", from, 30s));
        break;
    }
    }
    expectJournalMatchesEcr(key, lines());
}

std::string faultCaseName(const ::testing::TestParamInfo<FaultCase>& info)
{
    std::ostringstream name;
    PrintTo(info.param, &name);
    return name.str();
}

INSTANTIATE_TEST_SUITE_P(
    FaultPoints, PaymentFault,
    ::testing::Values(FaultCase{Fault::DropLink, Method::Cash}, FaultCase{Fault::DropLink, Method::Card},
                      FaultCase{Fault::KillService, Method::Cash}, FaultCase{Fault::KillService, Method::Card},
                      FaultCase{Fault::Cancel, Method::Cash}, FaultCase{Fault::Cancel, Method::Card},
                      FaultCase{Fault::ClientGone, Method::Cash}, FaultCase{Fault::ClientGone, Method::Card}),
    faultCaseName);

// A sale of 100.00 paid in two parts, 60.00 and then 40.00, with a fault
// around the second part's payment key.
enum class SplitFault {
    DropBeforeKey,  // the link drops on the snapshot before the key
    KeyLost,        // the key press is lost with the link
    DropAfterKey,   // the key is carried out, then the link drops
    KillBetween,    // the service is killed and started again between the parts
};

struct SplitCase {
    int32_t first;  // payment type: 1 cash, 2 card
    int32_t second;
    SplitFault fault;
};

void PrintTo(const SplitCase& c, std::ostream* os)
{
    static const char* const faults[] = {"DropBeforeKey", "KeyLost", "DropAfterKey", "KillBetween"};
    const auto method = [](int32_t type) { return type == 1 ? "Cash" : "Card"; };
    *os << method(c.first) << method(c.second) << faults[static_cast<int>(c.fault)];
}

class SplitPaymentFault : public PaymentJournalEndToEnd, public ::testing::WithParamInterface<SplitCase> {
protected:
    ClientReply payPart(int32_t paymentType, int amount, const std::string& key)
    {
        return api("POST", "/api/v1/sale/process",
                   R"({"payment_type":)" + std::to_string(paymentType) + R"(,"amount":)" + std::to_string(amount) + "}",
                   {{"Idempotency-Key", key}});
    }

    // The simulator's control line that places the fault; none for a restart.
    void placeFault()
    {
        switch (GetParam().fault) {
        case SplitFault::DropBeforeKey: ASSERT_TRUE(ecr_.send("set lose-command 6")); break;
        case SplitFault::KeyLost: ASSERT_TRUE(ecr_.send("set lose-command 3")); break;
        case SplitFault::DropAfterKey: ASSERT_TRUE(ecr_.send("set drop-before-answer 3")); break;
        case SplitFault::KillBetween:
            service_.kill();
            startService();
            break;
        }
    }
};

// Whatever breaks, the second part's answer is the ECR's truth: "paid" only
// with the one receipt the ECR printed, the journal agrees, the keypad is
// free; the first part stays "partial".
TEST_P(SplitPaymentFault, TheClaimIsTheEcrsTruth)
{
    startConnected();
    ASSERT_EQ(api("POST", "/api/v1/sale/start").status, 200u);
    ASSERT_EQ(api("POST", "/api/v1/sale/add-item", R"({"section":1,"price":100,"quantity":1,"name":"Kahve"})").status,
              200u);
    const auto first = payPart(GetParam().first, 60, "part-1");
    ASSERT_EQ(first.status, 200u) << first.body;
    ASSERT_EQ(dataOf(first).at("outcome"), "partial") << first.body;

    placeFault();
    const auto second = payPart(GetParam().second, 40, "part-2");
    if (GetParam().fault != SplitFault::KillBetween) {
        EXPECT_TRUE(ecr_.waitFor("dropped ")) << "the fault was placed";
    }
    expectJournalMatchesEcr("part-2", 1);
    // Every fault here leaves the ECR able to finish the receipt, and the
    // service finishes it: one receipt, answered "paid" with its number.
    ASSERT_EQ(second.status, 200u) << second.body;
    EXPECT_EQ(dataOf(second).at("outcome"), "paid");
    const auto receipts = ecrLines(ecr_, "receipt ");
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts.front(), "receipt " + json::serialize(dataOf(second).at("receipt_no")) + " "
                                    + json::serialize(dataOf(second).at("z_no")));
    EXPECT_EQ(resultOf("part-1").at("state"), "partial");
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitPaymentFault,
    ::testing::Values(SplitCase{1, 1, SplitFault::KeyLost}, SplitCase{1, 2, SplitFault::KeyLost},
                      SplitCase{2, 1, SplitFault::KeyLost}, SplitCase{1, 1, SplitFault::DropAfterKey},
                      SplitCase{1, 2, SplitFault::DropAfterKey}, SplitCase{2, 1, SplitFault::DropAfterKey},
                      SplitCase{1, 1, SplitFault::DropBeforeKey}, SplitCase{1, 2, SplitFault::DropBeforeKey},
                      SplitCase{2, 1, SplitFault::DropBeforeKey}, SplitCase{1, 1, SplitFault::KillBetween},
                      SplitCase{1, 2, SplitFault::KillBetween}, SplitCase{2, 1, SplitFault::KillBetween},
                      SplitCase{2, 2, SplitFault::KeyLost}, SplitCase{2, 2, SplitFault::DropAfterKey},
                      SplitCase{2, 2, SplitFault::DropBeforeKey}, SplitCase{2, 2, SplitFault::KillBetween}),
    [](const ::testing::TestParamInfo<SplitCase>& info) {
        std::ostringstream name;
        PrintTo(info.param, &name);
        return name.str();
    });

}  // namespace
}  // namespace kevo::testing
