// Soak: the real service, the real library it loads and the simulated ECR,
// each in its own process on 127.0.0.1, through N whole sales in a fixed mix:
// cash, card approved, card declined, card payments cancelled from the POS,
// and card payments whose ECR link drops while the terminal works. Prints
// sales per second and each kind's average time, the service's resident
// memory and open descriptors after 10 %, 50 % and 100 % of the sales, and
// every sale whose outcome differs from what the simulated ECR recorded.
// Exits 1 when any does.
//
//   soak [N]     N sales, 10000 by default
#include "service_process.h"
#include "simulator_process.h"
#include "test_client.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <boost/system/system_error.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kevo::testing::ClientReply;
namespace json = boost::json;

constexpr const char* kSerial = "KQ0000000001";
constexpr const char* kCashBasket =
    R"({"items":[{"section":1,"price":12.5,"quantity":2,"name":"Cay"},{"section":2,"price":5,"name":"Sabun"}],)"
    R"("payment_type":1})";
constexpr const char* kCardBasket =
    R"({"items":[{"section":1,"price":10,"quantity":1,"name":"Kahve"}],"payment_type":2})";

enum class SaleKind { Cash, CardApproved, CardDeclined, CancelledByPos, DroppedLink };

const char* nameOf(SaleKind kind)
{
    switch (kind) {
    case SaleKind::Cash: return "cash";
    case SaleKind::CardApproved: return "card approved";
    case SaleKind::CardDeclined: return "card declined";
    case SaleKind::CancelledByPos: return "card cancelled by the POS";
    case SaleKind::DroppedLink: return "card with a dropped link";
    }
    return "?";
}

// A hundred sales repeat: half cash, 29 card approved, ten card payments
// cancelled from the POS, ten with a dropped link and one declined card. A
// declined card costs the watcher's grace of several seconds on the payment
// screen, so it is rare; the first comes early, so short runs have one too.
SaleKind kindOf(long sale)
{
    constexpr std::array<SaleKind, 10> kTen = {SaleKind::Cash,         SaleKind::CardApproved, SaleKind::Cash,
                                               SaleKind::CardApproved, SaleKind::Cash,         SaleKind::CancelledByPos,
                                               SaleKind::Cash,         SaleKind::DroppedLink,  SaleKind::CardApproved,
                                               SaleKind::Cash};
    const long place = (sale - 1) % 100;
    return place == 3 ? SaleKind::CardDeclined : kTen[static_cast<std::size_t>(place % 10)];
}

// The simulator's step times, shorter than its defaults so that 10,000 sales
// fit in about an hour. The dropped link needs a terminal slow enough to drop
// the link while it reads the card.
constexpr const char* kPrintMs = "10";
constexpr const char* kCardStepMs = "10";
constexpr const char* kSlowCardStepMs = "150";

constexpr const char* kDeclinedText = "ödeme alınamadı (kart reddi veya iptal)";

// The simulator's card outcome and card step time for each kind.
struct CardSetting {
    std::string outcome;
    std::string stepMs;
    bool operator!=(const CardSetting& other) const { return outcome != other.outcome || stepMs != other.stepMs; }
};

CardSetting cardSettingFor(SaleKind kind)
{
    switch (kind) {
    case SaleKind::CardDeclined: return {"decline", kCardStepMs};
    case SaleKind::CancelledByPos: return {"never-started", kCardStepMs};
    case SaleKind::DroppedLink: return {"approve", kSlowCardStepMs};
    default: return {"approve", kCardStepMs};
    }
}

struct Usage {
    long rssKib = -1;
    long descriptors = -1;
};

Usage usageOf(int pid)
{
    Usage usage;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            usage.rssKib = std::strtol(line.c_str() + 6, nullptr, 10);
    std::error_code ec;
    long count = 0;
    for (auto it = std::filesystem::directory_iterator(proc + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++count;
    if (!ec)
        usage.descriptors = count;
    return usage;
}

// What the service answered and what the simulated ECR printed for one sale.
struct SaleRecord {
    ClientReply reply;
    std::optional<std::string> receiptPrinted;  // the simulator's "receipt NO Z" line
    std::optional<std::string> cardOutcome;     // the simulator's "card OUTCOME" line
};

class Soak {
public:
    bool start()
    {
        while (apiPort_ == devicePort_)
            apiPort_ = vimratest::freeTcpPort();
        if (!ecr_.startConnecting(devicePort_, {"--print-ms", kPrintMs, "--card-ms", card_.stepMs})
            || !service_.start(apiPort_))
            return false;
        const std::string connect = std::string(R"({"serial_no":")") + kSerial + R"(","ip":"127.0.0.1","port":)"
                                    + std::to_string(devicePort_) + "}";
        return api("POST", "/api/v1/device/connect", connect).status == 200;
    }

    SaleRecord run(SaleKind kind)
    {
        ecr_.skipPending();
        const CardSetting setting = cardSettingFor(kind);
        if (setting != card_) {
            ecr_.send("set card-outcome " + setting.outcome);
            ecr_.send("set card-ms " + setting.stepMs);
            card_ = setting;
        }
        SaleRecord record;
        switch (kind) {
        case SaleKind::Cash: record.reply = api("POST", "/api/v1/sale/checkout", kCashBasket); break;
        case SaleKind::CardApproved:
        case SaleKind::CardDeclined: record.reply = api("POST", "/api/v1/sale/checkout", kCardBasket); break;
        case SaleKind::CancelledByPos: record.reply = cancelledByPos(); break;
        case SaleKind::DroppedLink: record.reply = withDroppedLink(); break;
        }
        record.receiptPrinted = receiptOfThisSale(record.reply.status == 200);
        record.cardOutcome = ecr_.waitFor("card ", 0ms);
        return record;
    }

    int servicePid() const { return service_.pid(); }
    std::string transcripts() const
    {
        return "--- service log\n" + service_.transcript() + "--- ECR\n" + ecr_.transcript();
    }
    int stopEcr() { return ecr_.stop(); }

private:
    ClientReply api(const std::string& method, const std::string& path, const std::string& body = "")
    {
        return kevo::testing::sendRequest(apiPort_, method, path, body);
    }

    // The cancel goes in once the watcher polls: before that it has no
    // payment to cancel.
    ClientReply cancelledByPos()
    {
        const auto from = service_.mark();
        kevo::testing::RawConnection checkout(apiPort_);
        checkout.send(kevo::testing::requestBytes("POST", "/api/v1/sale/checkout", kCardBasket));
        if (service_.waitForLog("[CHECKOUT] durum:", from, 30s))
            api("POST", "/api/v1/sale/cancel");
        return checkout.readReply();
    }

    // The link drops while the terminal reads the card (ECR state 11).
    ClientReply withDroppedLink()
    {
        kevo::testing::RawConnection checkout(apiPort_);
        checkout.send(kevo::testing::requestBytes("POST", "/api/v1/sale/checkout", kCardBasket));
        if (ecr_.waitFor("state 11", 30s))
            ecr_.send("drop");
        return checkout.readReply();
    }

    // A paid sale's receipt is waited for; for any other sale a control line
    // is the barrier: the simulator answers it after every event before it,
    // so a receipt printed for the sale has been read by then.
    std::optional<std::string> receiptOfThisSale(bool servicePaid)
    {
        if (servicePaid)
            return ecr_.waitFor("receipt", 10s);
        ecr_.send(std::string("set print-ms ") + kPrintMs);
        return ecr_.waitFor("receipt", 0ms);
    }

    vimratest::TempWorkDir dir_;
    vimratest::SimulatorProcess ecr_;
    kevo::testing::ServiceProcess service_;
    std::uint16_t devicePort_ = vimratest::freeTcpPort();
    std::uint16_t apiPort_ = vimratest::freeTcpPort();
    CardSetting card_{"approve", kCardStepMs};
};

// The error text of a failed sale's answer; empty when it has none.
std::string errorTextOf(const ClientReply& reply)
{
    try {
        const json::value answer = json::parse(reply.body);
        const auto* error = answer.as_object().if_contains("error");
        return error && error->is_string() ? std::string(error->as_string()) : "";
    } catch (const std::exception&) {
        return "";
    }
}

// Empty when the service's answer agrees with the simulated ECR: a 200 names
// the printed receipt and Z number, any other answer printed nothing, and a
// card the terminal read and declined is reported as declined.
std::string disagreement(const SaleRecord& record)
{
    if (record.reply.status != 200) {
        if (record.receiptPrinted)
            return "the service failed the sale, the ECR printed \"" + *record.receiptPrinted + "\"";
        if (record.cardOutcome == "card decline" && errorTextOf(record.reply) != kDeclinedText)
            return "the terminal read the card and declined it, the service answered otherwise";
        return "";
    }
    if (!record.receiptPrinted)
        return "the service answered 200, the ECR printed no receipt";
    try {
        const auto data = json::parse(record.reply.body).at("data");
        const std::string expected = "receipt " + std::to_string(data.at("receipt_no").as_int64()) + " "
                                     + std::to_string(data.at("z_no").as_int64());
        return *record.receiptPrinted == expected
                   ? ""
                   : "the service answered " + expected + ", the ECR printed \"" + *record.receiptPrinted + "\"";
    } catch (const std::exception& e) {
        return std::string("unreadable 200 answer: ") + e.what();
    }
}

// The outcome each kind should have: paid, or refused with its text.
bool expectedPaid(SaleKind kind)
{
    return kind == SaleKind::Cash || kind == SaleKind::CardApproved || kind == SaleKind::DroppedLink;
}

struct KindTally {
    long sales = 0;
    double seconds = 0;
    void add(double took)
    {
        ++sales;
        seconds += took;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const long sales = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
    if (sales < 10) {
        std::fprintf(stderr, "usage: %s [N]   N sales, at least 10 (default 10000)\n", argv[0]);
        return 2;
    }
    Soak soak;
    if (!soak.start()) {
        std::fprintf(stderr, "the service or the simulator did not start\n%s", soak.transcripts().c_str());
        return 1;
    }

    const std::array<long, 3> checkpoints = {sales / 10, sales / 2, sales};
    std::map<SaleKind, KindTally> tallies;
    std::vector<std::string> lines;
    long differing = 0;
    long unexpected = 0;
    const auto began = std::chrono::steady_clock::now();
    for (long i = 1; i <= sales; ++i) {
        const SaleKind kind = kindOf(i);
        SaleRecord record;
        const auto saleBegan = std::chrono::steady_clock::now();
        try {
            record = soak.run(kind);
        } catch (const boost::system::system_error& e) {
            std::fprintf(stderr, "sale %ld (%s): the service could not be reached: %s\n", i, nameOf(kind), e.what());
            return 1;
        }
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - saleBegan).count();
        std::fprintf(stderr, "sale %ld (%s): %u in %.2f s\n", i, nameOf(kind), record.reply.status, took);
        tallies[kind].add(took);
        const std::string why = disagreement(record);
        if (!why.empty()) {
            ++differing;
            std::printf("sale %ld (%s): %s; answer %u %s", i, nameOf(kind), why.c_str(), record.reply.status,
                        record.reply.body.c_str());
        }
        // Not a disagreement with the ECR, but worth knowing: a sale that
        // ended otherwise than its kind intends.
        if ((record.reply.status == 200) != expectedPaid(kind)) {
            ++unexpected;
            std::printf("sale %ld (%s) ended otherwise than intended: answer %u %s", i, nameOf(kind),
                        record.reply.status, record.reply.body.c_str());
        }
        for (std::size_t c = 0; c < checkpoints.size(); ++c) {
            if (i != checkpoints[c])
                continue;
            const Usage usage = usageOf(soak.servicePid());
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            std::ostringstream line;
            line << (c == 0   ? "10 %"
                     : c == 1 ? "50 %"
                              : "100 %")
                 << " (" << i << " sales, " << seconds << " s): RSS " << usage.rssKib << " KiB, " << usage.descriptors
                 << " open descriptors";
            lines.push_back(line.str());
            std::fprintf(stderr, "%s\n", line.str().c_str());
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    std::printf("%ld sales in %.1f s: %.2f sales per second\n", sales, seconds, double(sales) / seconds);
    for (const auto& [kind, tally] : tallies)
        std::printf("%s: %ld sales, %.2f s on average\n", nameOf(kind), tally.sales,
                    tally.seconds / double(tally.sales));
    for (const auto& line : lines)
        std::printf("%s\n", line.c_str());
    std::printf("%ld sales whose outcome differs from the ECR's; %ld ended otherwise than their kind intends\n",
                differing, unexpected);
    const int ecrStatus = soak.stopEcr();
    if (ecrStatus != 0)
        std::printf("the simulator ended with status %d\n", ecrStatus);
    return differing == 0 && ecrStatus == 0 ? 0 : 1;
}
