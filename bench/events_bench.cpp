// The live event stream and the metrics scrape, through the service's own
// routes and HTTP server in this process, timed by the wall clock:
// - event delivery: from the screen change the binding reports (the observer
//   the library's state reports call) to the event's bytes read by each of
//   16 subscribers over loopback HTTP; one event at a time, each awaited by
//   all before the next, median and p99 over every (event, subscriber);
// - GET /metrics with PAYMENTS payments journalled and counted.
//
//   events_bench [EVENTS [PAYMENTS [SCRAPES]]]   (defaults 1000, 10000, 200)

#include "event_endpoint.h"
#include "event_hub.h"
#include "handlers.h"
#include "journal/event_log.h"
#include "journal/payment_journal.h"
#include "journal/utc_time.h"
#include "metrics/service_metrics.h"
#include "payment_endpoints.h"
#include "test_client.h"
#include "vimra/driver/driver.h"
#include "vimra/manager/device_manager.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;
namespace net = boost::asio;
namespace fs = std::filesystem;

// Arrivals waits for exactly this many times per event id, so it must match the number of
// subscribers that main starts.
constexpr int kSubscribers = 16;

// Picks the sorted value at index share * size, rounded down and capped at the last one. Of 16000
// values, 0.99 picks index 15840, while 1.0 would give 16000 and is capped to 15999, the maximum.
// No values give 0.
double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

// What every subscriber has read: the arrival time of each event id.
class Arrivals {
public:
    // Called from the subscribers' reader threads. The time is passed in rather than read here, so
    // waiting for the lock does not count as latency.
    void arrived(std::int64_t id, Clock::time_point at)
    {
        std::lock_guard<std::mutex> lock(mu_);
        times_[id].push_back(at);
        changed_.notify_all();
    }
    // The arrival times of `id` once every subscriber has it; empty after
    // 10 s without.
    std::vector<Clock::time_point> awaitAll(std::int64_t id)
    {
        std::unique_lock<std::mutex> lock(mu_);
        // Each arrival wakes the waiter, but the predicate holds only at the last subscriber's. It
        // tests for equality, so a subscriber must report an id just once.
        changed_.wait_for(lock, std::chrono::seconds(10),
                          [&] { return static_cast<int>(times_[id].size()) == kSubscribers; });
        // Returns a copy made under the lock, because readers may still be adding to the map once
        // it is released.
        return static_cast<int>(times_[id].size()) == kSubscribers ? times_[id] : std::vector<Clock::time_point>{};
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
    std::map<std::int64_t, std::vector<Clock::time_point>> times_;
};

// One subscriber: reads the stream on its own thread and notes when each
// event id's bytes came.
class Subscriber {
public:
    // Connects and sends the request with blocking calls, so the io_context never has to run. The
    // reader thread starts last, when the members it uses are all in place.
    Subscriber(std::uint16_t port, Arrivals& arrivals) : socket_(ioc_), arrivals_(arrivals)
    {
        socket_.connect({net::ip::make_address("127.0.0.1"), port});
        net::write(socket_, net::buffer(std::string("GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                    "Accept: text/event-stream\r\n\r\n")));
        reader_ = std::thread([this] { read(); });
    }
    // The shutdown makes the reader's blocking read end with an error, which is its only regular
    // way out of the loop; without it the join would wait for as long as the stream stays open.
    // The socket itself is closed after the join, when the members are destroyed.
    ~Subscriber()
    {
        boost::system::error_code ignored;
        socket_.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
        reader_.join();
    }

private:
    void read()
    {
        std::string text;
        char bytes[4096];
        boost::system::error_code ec;
        for (;;) {
            const std::size_t got = socket_.read_some(net::buffer(bytes), ec);
            // Read straight after the bytes come and before parsing, so the parsing does not
            // count. Ids completed by the same read share this time.
            const auto now = Clock::now();
            if (ec)
                return;
            text.append(bytes, got);
            for (std::size_t at; (at = text.find("id: ")) != std::string::npos;) {
                const std::size_t end = text.find('\n', at);
                // The id's line is cut off by the end of this read. The text stays for the next
                // read to complete: "id: 1" followed by "2\n" must count as id 12, not as id 1.
                if (end == std::string::npos)
                    break;
                arrivals_.arrived(std::stoll(text.substr(at + 4, end - at - 4)), now);
                // Drops everything through the id's line, so the next search cannot find the same
                // id again.
                text.erase(0, end + 1);
            }
        }
    }

    // Declared before the socket that is built on it, so that it is also destroyed after it.
    net::io_context ioc_;
    net::ip::tcp::socket socket_;
    Arrivals& arrivals_;
    std::thread reader_;
};

// Journals and counts `count` paid cash payments as the payment endpoints do.
bool journalPayments(kevo::journal::PaymentJournal& journal, int count)
{
    using kevo::journal::PaymentJournal;
    for (int number = 1; number <= count; ++number) {
        kevo::journal::PaymentRecord record;
        record.saleId = "sale-" + std::to_string(number);
        record.idempotencyKey = "key-" + std::to_string(number);
        record.endpoint = "/api/v1/sale/checkout";
        record.requestHash = "0123456789abcdef0123456789abcdef01234567";
        record.requestBody = R"({"items":[{"section":1,"price":2.5,"quantity":1,"name":"Cay"}],"payment_type":1})";
        record.paymentType = 1;
        record.startedAtMs = kevo::journal::unixMsNow();
        // The three steps run in the order of a payment's life, and the first failure skips the
        // rest. recordStart and finish return something that tests true when they fail. The
        // remainder keeps the number within 16 bits: payment 60001 gets 1.
        if (journal.claim(record).claim != PaymentJournal::Claim::Started
            || journal.recordStart(record.saleId, "KQ0000000001", 3, static_cast<std::uint16_t>(number % 60000), 250)
            || journal.finish(record.saleId, kevo::journal::PaymentState::Paid, 200,
                              R"({"success":true})"
                              "\n",
                              kevo::journal::unixMsNow()))
            return false;
        // Spreads the durations from 0.05 to 1.04 s in steps of 10 ms, so they are not all alike;
        // payment 42 counts as 0.47 s.
        kevo::metrics::paymentEnded(1, "paid", 0.05 + (number % 100) * 0.01);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const int events = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int payments = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int scrapes = argc > 3 ? std::atoi(argv[3]) : 200;

    // The time in the name gives each run a directory of its own, so the journal starts empty.
    const fs::path dir =
        fs::temp_directory_path() / ("kevo_events_bench_" + std::to_string(kevo::journal::unixMsNow()));
    fs::create_directories(dir);
    using kevo::journal::PaymentJournal;
    auto journal = PaymentJournal::open((dir / PaymentJournal::kFileName).string(), kevo::journal::unixMsNow()).journal;
    // Set by EventLog::prepare and handed to the hub as the point its numbering goes on from; the
    // ids awaited below are counted from it.
    std::int64_t lastId = 0;
    if (!journal || kevo::journal::EventLog::prepare(*journal, kevo::journal::unixMsNow(), lastId)) {
        std::fprintf(stderr, "journal could not be opened in %s\n", dir.c_str());
        return EXIT_FAILURE;
    }
    // Once the serving thread runs, failures are noted here instead of returning at once: the
    // thread must be joined first, as destroying a joinable std::thread ends the program.
    int status = EXIT_SUCCESS;
    {
        // The hub, the server and the rest are built on the journal, so they live in this inner
        // block and are gone before journal.reset() below.
        kevo::EventHub hub(kevo::journal::EventLog(*journal), lastId);
        kevo::DeviceEvents deviceEvents(hub);
        const auto driver = std::make_shared<kevo::Driver>();
        driver->setObserver(deviceEvents.observer());
        kevo::DeviceManager manager(driver);
        kevo::PaymentGate gate;
        kevo::UnwrittenOutcomes unwritten;
        kevo::HttpServer server(
            kevo::makeRoutes(manager, kevo::PaymentServices{*journal, gate, unwritten, &hub, &deviceEvents}));
        // Port 0 lets the system choose a free one, which server.port() then reports to the
        // clients.
        if (const auto error = server.listen("127.0.0.1", 0)) {
            std::fprintf(stderr, "listen: %s\n", error->c_str());
            return EXIT_FAILURE;
        }
        std::thread serving([&] { server.serve(); });
        // The same callback the driver was given. Calling it directly stands in for a state
        // report, so no device is needed.
        const auto screen = deviceEvents.observer().screen;

        {
            // Declared before the subscribers, whose threads write to it until their destructors
            // have joined them.
            Arrivals arrivals;
            std::vector<std::unique_ptr<Subscriber>> subscribers;
            for (int i = 0; i < kSubscribers; ++i)
                subscribers.push_back(std::make_unique<Subscriber>(server.port(), arrivals));
            // Every subscriber is in once it has the first event.
            screen(VIMRA_ECR_IDLE, VIMRA_SALE_IDLE);
            if (arrivals.awaitAll(lastId + 1).empty()) {
                std::fprintf(stderr, "the subscribers did not get the first event\n");
                status = EXIT_FAILURE;
            }
            std::vector<double> latencies;
            for (int i = 1; i <= events && status == EXIT_SUCCESS; ++i) {
                const auto reported = Clock::now();
                // Alternates between two screens, starting with the main menu because the first
                // event reported idle, so no two reports in a row are the same.
                screen(i % 2 ? VIMRA_ECR_MAIN_MENU : VIMRA_ECR_IDLE, VIMRA_SALE_IDLE);
                // The first event took lastId + 1, so event i of this loop has lastId + 1 + i:
                // with lastId 0, the first one timed is id 2. Waiting here before the next report
                // keeps events from queueing behind one another.
                const auto times = arrivals.awaitAll(lastId + 1 + i);
                if (times.empty()) {
                    std::fprintf(stderr, "event %d did not reach every subscriber\n", i);
                    status = EXIT_FAILURE;
                }
                // Each event adds one latency per subscriber, so 1000 events give 16000 values.
                for (const auto at : times)
                    latencies.push_back(Millis(at - reported).count());
            }
            std::printf("event delivery, %d subscribers, %d events: median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                        kSubscribers, events, percentile(latencies, 0.5), percentile(latencies, 0.99),
                        percentile(latencies, 1.0));
        }

        // Done after the delivery figures are taken and the subscribers are gone, so neither
        // measurement weighs on the other.
        if (status == EXIT_SUCCESS && !journalPayments(*journal, payments)) {
            std::fprintf(stderr, "journal write failed\n");
            status = EXIT_FAILURE;
        }
        std::vector<double> scrapeTimes;
        std::size_t bytes = 0;
        for (int i = 0; i < scrapes && status == EXIT_SUCCESS; ++i) {
            const auto start = Clock::now();
            const auto reply = kevo::testing::sendRequest(server.port(), "GET", "/metrics", "");
            scrapeTimes.push_back(Millis(Clock::now() - start).count());
            bytes = reply.body.size();
            if (reply.status != 200) {
                std::fprintf(stderr, "/metrics answered %u\n", reply.status);
                status = EXIT_FAILURE;
            }
        }
        if (status == EXIT_SUCCESS)
            std::printf("GET /metrics, %d payments journalled, %d scrapes: median %.3f ms, p99 %.3f ms (%zu bytes)\n",
                        payments, scrapes, percentile(scrapeTimes, 0.5), percentile(scrapeTimes, 0.99), bytes);

        // The streams' hub is closed before the server is stopped, and the thread is joined before
        // the block's end destroys the server it runs in.
        hub.close();
        server.stop();
        serving.join();
    }
    // Lets go of the journal before its directory is deleted.
    journal.reset();
    fs::remove_all(dir);
    return status;
}
