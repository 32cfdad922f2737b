// Whole checkouts through the real service, library and simulated ECR, each
// in its own process, timed by the wall clock:
// - from the simulated ECR finishing the receipt ("receipt" event) to the
//   HTTP reply, for cash and card baskets of 1, 10 and 100 lines;
// - the service's own time per line, from the slope between 1 and 100 lines,
//   beside one status request through the service (one device round trip
//   plus HTTP) measured in the same run;
// - the service's RSS and open descriptors after connecting and after many
//   checkouts.
//
//   checkout_bench [ROUNDS [SOAK_CHECKOUTS]]   (defaults 5 and 1000)

#include "service_process.h"
#include "simulator_process.h"
#include "test_client.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;
using kevo::testing::sendRequest;

constexpr const char* kSerial = "KQ0000000001";

// Takes the vector by value, so sorting leaves the caller's order alone. The result is the element
// at index size / 2: of 5 values the third smallest, of 200 the 101st, with no averaging of a
// middle pair. No values give 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Each line is one unit at 1.25, so a basket of 100 lines comes to 125.00. The index in the name
// makes the lines of one basket differ.
std::string basket(int lines, int paymentType)
{
    std::string items;
    for (int i = 0; i < lines; ++i)
        items += std::string(i ? "," : "") + R"({"section":1,"price":1.25,"quantity":1,"name":"Urun )"
                 + std::to_string(i) + "\"}";
    return R"({"items":[)" + items + R"(],"payment_type":)" + std::to_string(paymentType) + "}";
}

struct CheckoutTiming {
    bool ok = false;
    double total = 0;         // request sent to reply read
    double afterReceipt = 0;  // receipt finished to reply read
};

// Runs one checkout and times it from both ends: the HTTP reply on a second thread, the
// simulator's receipt event on this one. A missing receipt or any status but 200 leaves ok false,
// though the times are filled in all the same.
CheckoutTiming checkout(vimratest::SimulatorProcess& ecr, std::uint16_t apiPort, const std::string& body)
{
    // Done before the request goes out, so that the receipt event awaited below belongs to this
    // checkout and not to an earlier one.
    ecr.skipPending();
    const auto start = Clock::now();
    // The launch policy matters: a deferred call would not send the request until reply.get(), and
    // the wait for the receipt would run out first. The lambda reads the clock itself, so the
    // reply's time does not depend on when this thread collects it.
    auto reply = std::async(std::launch::async, [&] {
        const auto result = sendRequest(apiPort, "POST", "/api/v1/sale/checkout", body);
        return std::make_pair(result.status, Clock::now());
    });
    const bool printed = ecr.waitFor("receipt", std::chrono::seconds(30)).has_value();
    const auto receiptEnd = Clock::now();
    // Blocks until the request has ended, even when no receipt came, so the references the lambda
    // holds stay valid for as long as it runs.
    const auto [status, replied] = reply.get();
    CheckoutTiming timing;
    timing.ok = printed && status == 200;
    timing.total = Millis(replied - start).count();
    timing.afterReceipt = Millis(replied - receiptEnd).count();
    return timing;
}

// Finds the line that starts with the field's name, colon included, and reads the number after it;
// atol skips the blanks and stops at the unit, so "VmRSS:   5120 kB" gives 5120. Without such a
// line, or without the file, the result is -1.
long statusField(int pid, const char* field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::string(field).size());
    return -1;
}

// Counts the entries of the process's fd directory. The descriptor this iteration opens belongs to
// the benchmark, so it does not add to the service's count.
long openDescriptors(int pid)
{
    long count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++count;
    return count;
}

void printFootprint(const char* when, int pid)
{
    std::printf("  %-28s RSS %6ld kB, %3ld open descriptors\n", when, statusField(pid, "VmRSS:"), openDescriptors(pid));
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int soak = argc > 2 ? std::atoi(argv[2]) : 1000;

    vimratest::TempWorkDir dir;
    const std::uint16_t devicePort = vimratest::freeTcpPort();
    std::uint16_t apiPort = vimratest::freeTcpPort();
    // Neither port is bound yet, so the second call may return the first one's number again; the
    // simulator and the service need different ones.
    while (apiPort == devicePort)
        apiPort = vimratest::freeTcpPort();
    vimratest::SimulatorProcess ecr;
    kevo::testing::ServiceProcess service;
    if (!ecr.startConnecting(devicePort, {"--serial", kSerial}) || !service.start(apiPort)) {
        std::fprintf(stderr, "could not start the simulated ECR and the service\n");
        return 1;
    }
    const auto connected = sendRequest(apiPort, "POST", "/api/v1/device/connect",
                                       std::string(R"({"serial_no":")") + kSerial + R"(","ip":"127.0.0.1","port":)"
                                           + std::to_string(devicePort) + "}");
    if (connected.status != 200) {
        std::fprintf(stderr, "connect failed: %s\n", connected.body.c_str());
        return 1;
    }
    printFootprint("after connecting:", service.pid());

    // Measured before any checkout, over the same service and device connection, to serve as the
    // yardstick for the time per line.
    std::vector<double> statusTimes;
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        sendRequest(apiPort, "GET", "/api/v1/device/status");
        statusTimes.push_back(Millis(Clock::now() - start).count());
    }
    const double statusRoundTrip = median(statusTimes);

    std::printf("\nCheckout medians of %d rounds (wall clock, ms)\n", rounds);
    std::printf("  %-6s %6s %12s %22s\n", "pay", "lines", "total", "receipt end to reply");
    for (const int paymentType : {1, 2}) {
        const char* name = paymentType == 1 ? "cash" : "card";
        double totalOf1 = 0;
        double totalOf100 = 0;
        for (const int lines : {1, 10, 100}) {
            std::vector<double> totals;
            std::vector<double> afterReceipt;
            for (int round = 0; round < rounds; ++round) {
                const auto timing = checkout(ecr, apiPort, basket(lines, paymentType));
                // One failed checkout ends the whole run, since its times would distort the
                // medians.
                if (!timing.ok) {
                    std::fprintf(stderr, "%s checkout of %d lines failed\n%s", name, lines,
                                 service.transcript().c_str());
                    return 1;
                }
                totals.push_back(timing.total);
                afterReceipt.push_back(timing.afterReceipt);
            }
            std::printf("  %-6s %6d %12.1f %22.1f\n", name, lines, median(totals), median(afterReceipt));
            if (lines == 1)
                totalOf1 = median(totals);
            if (lines == 100)
                totalOf100 = median(totals);
        }
        // From 1 to 100 lines is 99 more lines, and the cost that every checkout has whatever its
        // length cancels out. Medians of 12 ms and 210 ms give 198 / 99 = 2.00 ms per line.
        const double perLine = (totalOf100 - totalOf1) / 99;
        std::printf("  %s: service's time per line %.2f ms; baseline, one status request through the service "
                    "%.2f ms; ratio %.2f\n",
                    name, perLine, statusRoundTrip, perLine / statusRoundTrip);
    }

    std::printf("\nFootprint over %d one-line cash checkouts\n", soak);
    const auto soakStart = Clock::now();
    for (int i = 1; i <= soak; ++i) {
        if (!checkout(ecr, apiPort, basket(1, 1)).ok) {
            std::fprintf(stderr, "checkout %d failed\n", i);
            return 1;
        }
        // With 1000 checkouts this prints after 100 and after 1000, so growth between the two
        // shows beside the figure taken after connecting. Below 10 checkouts soak / 10 is 0, which
        // i never equals, and just the last one prints.
        if (i == soak / 10 || i == soak) {
            const std::string when = "after " + std::to_string(i) + " checkouts:";
            printFootprint(when.c_str(), service.pid());
        }
    }
    std::printf("  %.1f checkouts per second\n",
                soak / std::chrono::duration<double>(Clock::now() - soakStart).count());
    return 0;
}
