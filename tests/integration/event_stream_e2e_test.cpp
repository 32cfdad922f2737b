// The live event stream end to end: the real service's /api/v1/events over
// HTTP while the real library and the simulated ECR run sales.
#include "service_fixture.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace kevo::testing {
namespace {

using namespace std::chrono_literals;
namespace net = boost::asio;

// One parsed block of the stream; the data is kept as the raw JSON text, which the tests search or
// compare as a string.
struct StreamEvent {
    std::int64_t id = 0;  // 0 for an event without one
    std::string type;
    std::string data;
};

// A client of the stream: sends the request, then reads on its own thread
// whatever comes until the connection ends.
class EventStreamClient {
public:
    // Connecting and sending block, and the reader starts last, when the socket is ready for it.
    // Each extra header must bring its own line end, because the blank line that closes the
    // request head is added right behind them.
    EventStreamClient(std::uint16_t port, const std::string& extraHeaders = "") : socket_(ioc_)
    {
        socket_.connect({net::ip::make_address("127.0.0.1"), port});
        const std::string request =
            "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n" + extraHeaders + "\r\n";
        net::write(socket_, net::buffer(request));
        reader_ = std::thread([this] { read(); });
    }
    // The shutdown makes the blocked read return with an error, which ends the reader. The join
    // must come before the members go, since the thread still uses the socket, the mutex and the
    // text.
    ~EventStreamClient()
    {
        boost::system::error_code ignored;
        socket_.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
        reader_.join();
    }

    // Searches everything received since the connection began, so text that came before the call
    // matches at once. False means the limit ran out.
    bool waitFor(const std::string& part, std::chrono::milliseconds limit = 20s)
    {
        std::unique_lock<std::mutex> lock(mu_);
        return arrived_.wait_for(lock, limit, [&] { return text_.find(part) != std::string::npos; });
    }
    std::string text()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return text_;
    }
    // The events after the reply's head, in the order they came.
    std::vector<StreamEvent> events()
    {
        const std::string all = text();
        std::vector<StreamEvent> parsed;
        std::size_t at = all.find("\r\n\r\n");
        at = at == std::string::npos ? all.size() : at + 4;
        // A block counts only once its closing blank line has arrived; a half-received event at
        // the end is left out and appears in a later call.
        for (std::size_t end; (end = all.find("\n\n", at)) != std::string::npos; at = end + 2) {
            StreamEvent event;
            std::size_t line = at;
            while (line < end) {
                const std::size_t lineEnd = std::min(all.find('\n', line), end);
                const std::string field = all.substr(line, lineEnd - line);
                if (field.rfind("id: ", 0) == 0)
                    event.id = std::stoll(field.substr(4));
                else if (field.rfind("event: ", 0) == 0)
                    event.type = field.substr(7);
                else if (field.rfind("data: ", 0) == 0)
                    event.data = field.substr(6);
                line = lineEnd + 1;
            }
            // Blocks that name no event, such as the opening retry line, are dropped here.
            if (!event.type.empty())
                parsed.push_back(event);
        }
        return parsed;
    }

private:
    void read()
    {
        char bytes[4096];
        boost::system::error_code ec;
        for (;;) {
            // Blocks without holding the mutex, so that waitFor and text can get at what has
            // already arrived.
            const std::size_t got = socket_.read_some(net::buffer(bytes), ec);
            if (ec)
                return;
            {
                std::lock_guard<std::mutex> lock(mu_);
                text_.append(bytes, got);
            }
            arrived_.notify_all();
        }
    }

    net::io_context ioc_;
    net::ip::tcp::socket socket_;
    std::mutex mu_;
    std::condition_variable arrived_;
    std::string text_;
    std::thread reader_;
};

// Every id once and in order: each one above the one before.
void expectConsecutive(const std::vector<StreamEvent>& events)
{
    // 0 means that no id has been seen yet, so a stream may begin at any number: 41, 42, 43
    // passes, while 41, 43 fails.
    std::int64_t last = 0;
    for (const auto& event : events) {
        if (event.id == 0)
            continue;
        if (last != 0) {
            EXPECT_EQ(event.id, last + 1) << event.type << " " << event.data;
        }
        last = event.id;
    }
}

// The first match in stream order, or null. An empty part matches any data of that type. The
// pointer leads into the given vector, which must outlive it.
const StreamEvent* findEvent(const std::vector<StreamEvent>& events, const std::string& type,
                             const std::string& part = "")
{
    for (const auto& event : events)
        if (event.type == type && event.data.find(part) != std::string::npos)
            return &event;
    return nullptr;
}

TEST_F(ServiceEndToEnd, EventsFollowACardSaleThroughALostLinkInOrder)
{
    startConnected({"--card-ms", "1500"});
    EventStreamClient stream(apiPort_);
    // The subscription stands before the checkout is sent, so the payment's first events cannot be
    // missed.
    ASSERT_TRUE(stream.waitFor("retry: 3000\n\n"));
    EXPECT_TRUE(stream.text().rfind("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\n", 0) == 0)
        << stream.text();

    // Runs on its own thread because the reply comes only when the payment has ended, and the link
    // has to be dropped while it is still running.
    auto checkout = std::async(std::launch::async, [this] {
        return api("POST", "/api/v1/sale/checkout", kCardBasket, {{"Idempotency-Key", "order-7"}});
    });
    ASSERT_TRUE(ecr_.waitFor("state 11"));
    ASSERT_TRUE(ecr_.send("drop"));
    const auto reply = checkout.get();
    ASSERT_EQ(reply.status, 200u) << reply.body;
    // The reply and the stream are separate connections, so having the reply does not mean that
    // the last event has been read.
    ASSERT_TRUE(stream.waitFor("event: payment_ended\n"));

    const auto events = stream.events();
    expectConsecutive(events);
    const std::string saleId = reply.header("Kevo-Sale-Id");
    const auto* started = findEvent(events, "payment_started", saleId);
    const auto* ended = findEvent(events, "payment_ended", saleId);
    ASSERT_TRUE(started && ended) << stream.text();
    EXPECT_EQ(ended->data, "{\"sale_id\":\"" + saleId
                               + "\",\"idempotency_key\":\"order-7\",\"outcome\":\"paid\",\"http_status\":200}");
    // The register's card terminal, the lost link and its return, between
    // the payment's start and end.
    const auto* card = findEvent(events, "ecr_state", "\"ecr_state_name\":\"InsertedCardCheck\"");
    const auto* lost = findEvent(events, "link", "\"state\":\"lost\"");
    const auto* back = findEvent(events, "link", "\"state\":\"up\"");
    ASSERT_TRUE(card && lost && back) << stream.text();
    // Ids rise in the order of the events, so comparing them checks what happened first.
    EXPECT_LT(started->id, card->id);
    EXPECT_LT(card->id, lost->id);
    EXPECT_LT(lost->id, back->id);
    EXPECT_LT(back->id, ended->id);
    // The attempts after the loss are numbered from 1, and the link comes
    // back on the last of them.
    int attempts = 0;
    for (const auto& event : events) {
        if (event.type == "link" && event.id > lost->id && event.id <= back->id
            && event.data.find("\"state\":\"connecting\"") != std::string::npos) {
            // Three attempts must carry 1, 2 and 3, and the link's return must then carry 3 as
            // well. The closing brace in the searched text keeps attempt 1 from matching 12.
            EXPECT_NE(event.data.find("\"attempt\":" + std::to_string(++attempts) + "}"), std::string::npos)
                << event.data;
        }
    }
    EXPECT_GE(attempts, 1);
    EXPECT_NE(back->data.find("\"attempt\":" + std::to_string(attempts) + "}"), std::string::npos) << back->data;

    // The payment's stages, each once and in the order the sale went through
    // them, all before its end.
    std::vector<std::string> stages;
    std::int64_t lastStage = 0;
    for (const auto& event : events) {
        if (event.type != "payment_progress")
            continue;
        EXPECT_EQ(event.data.rfind("{\"sale_id\":\"" + saleId + "\",\"idempotency_key\":\"order-7\",\"stage\":\"", 0),
                  0u)
            << event.data;
        // 9 is the length of the searched text, so the position is the first letter of the stage
        // name, which runs up to the next quote.
        const std::size_t at = event.data.find("\"stage\":\"") + 9;
        stages.push_back(event.data.substr(at, event.data.find('"', at) - at));
        lastStage = event.id;
    }
    EXPECT_EQ(stages,
              (std::vector<std::string>{"accepted", "key_pressed", "waiting_for_card", "card_read", "printing"}))
        << stream.text();
    EXPECT_LT(lastStage, ended->id);
    // The accepted stage is announced ahead of payment_started, so a stage event may precede the
    // start event.
    EXPECT_LT(findEvent(events, "payment_progress", "\"stage\":\"accepted\"")->id, started->id);
}

TEST_F(ServiceEndToEnd, EventsMissedAcrossARestartComeAgainByTheLastId)
{
    startConnected();
    std::int64_t lastSeen = 0;
    {
        EventStreamClient stream(apiPort_);
        ASSERT_TRUE(stream.waitFor("retry: 3000\n\n"));
        ASSERT_EQ(api("GET", "/api/v1/device/status").status, 200u);
        ASSERT_EQ(api("POST", "/api/v1/reports/x").status, 200u);
        // The report must have ended before the service is stopped, so that its end event belongs
        // to the first run.
        ASSERT_TRUE(stream.waitFor("\"state\":\"ended\""));
        const auto events = stream.events();
        ASSERT_FALSE(events.empty());
        // Takes the id of the report's start although its end was received too. The resumed stream
        // therefore has to send the end again: after a start with id 7, its first event must be 8.
        lastSeen = findEvent(events, "report", "\"state\":\"started\"")->id;
    }
    EXPECT_EQ(service_.stop(), 0);
    startService();
    ASSERT_EQ(api("GET", "/api/v1/device/status").status, 200u);

    EventStreamClient resumed(apiPort_, "Last-Event-ID: " + std::to_string(lastSeen) + "\r\n");
    ASSERT_TRUE(resumed.waitFor("\"state\":\"started\"}"));  // the new run's service event
    const auto events = resumed.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().id, lastSeen + 1);
    // Spans both runs, so the numbering must go on across the restart instead of beginning anew.
    expectConsecutive(events);
    const auto* reportEnded = findEvent(events, "report", "\"state\":\"ended\"");
    const auto* stopping = findEvent(events, "service", "stopping");
    const auto* started = findEvent(events, "service", "\"started\"");
    ASSERT_TRUE(reportEnded && stopping && started) << resumed.text();
    EXPECT_LT(reportEnded->id, stopping->id);
    EXPECT_LT(stopping->id, started->id);
}

TEST_F(ServiceEndToEnd, SixteenSubscribersAtMostAndAClientThatLeavesFreesItsPlace)
{
    startService();
    std::vector<std::unique_ptr<EventStreamClient>> streams;
    for (std::size_t i = 0; i < 16; ++i) {
        streams.push_back(std::make_unique<EventStreamClient>(apiPort_));
        // Each client waits for its opening line before the next connects, so all sixteen places
        // are really taken when the next request asks.
        ASSERT_TRUE(streams.back()->waitFor("retry: 3000\n\n")) << i;
    }
    // A refused subscriber gets an ordinary JSON reply that ends, which is why the plain request
    // helper can read it.
    const auto refused = api("GET", "/api/v1/events");
    EXPECT_EQ(refused.status, 503u);
    EXPECT_EQ(refused.body, "{\"success\":false,\"error\":\"olay akışına en çok 16 istemci bağlanabilir; biraz sonra "
                            "tekrar deneyin\"}\n");
    // Destroying the client closes its connection, which is the only sign of leaving the service
    // gets.
    streams.pop_back();
    // The service sees the client go as soon as its connection closes; a
    // new subscriber then gets the place (asked until then, for at most 5 s).
    const auto limit = std::chrono::steady_clock::now() + 5s;
    std::unique_ptr<EventStreamClient> next;
    while (!next && std::chrono::steady_clock::now() < limit) {
        auto candidate = std::make_unique<EventStreamClient>(apiPort_);
        // Waits for the end of the reply's head, so the status line is complete when it is
        // compared. A refused candidate is destroyed at the end of the round, and the next round
        // connects anew.
        if (candidate->waitFor("\r\n\r\n", 2s) && candidate->text().rfind("HTTP/1.1 200", 0) == 0)
            next = std::move(candidate);
    }
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->waitFor("retry: 3000\n\n"));
}

}  // namespace
}  // namespace kevo::testing
