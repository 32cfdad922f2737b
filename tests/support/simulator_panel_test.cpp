// The simulator's control page over real HTTP: what it serves, that its
// buttons run the same control lines as standard input, that the event
// stream follows the register, and that requests from anywhere but the page
// itself are refused. The page in a real browser, driving a sale through the
// service, is tested by tests/browser.
#include "simulator_process.h"
#include "test_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <string>
#include <vector>

namespace vimratest {
namespace {

using kevo::testing::ClientReply;
using kevo::testing::RawConnection;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// A request as the page's browser sends it: Host with the panel's port.
std::string panelRequest(uint16_t port, const std::string& method, const std::string& path,
                         const std::string& body = "", const std::string& extraHeaders = "")
{
    // extraHeaders go in as they are, so each one must bring its own line end.
    std::string bytes =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extraHeaders;
    // Without a body there are no content headers, and the request ends with the blank line added
    // below.
    if (!body.empty()) {
        bytes += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size())
                 + "\r\n";
    }
    return bytes + "\r\n" + body;
}

// Uses a new connection for each request, so no request depends on what an earlier one left
// behind.
ClientReply send(uint16_t port, const std::string& bytes)
{
    RawConnection connection(port);
    connection.send(bytes);
    return connection.readReply();
}

// GET /events held open: each wait looks at what arrived after the last match.
class EventStream {
public:
    explicit EventStream(uint16_t port) : socket_(ioc_)
    {
        socket_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        timeval limit{10, 0};
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        net::write(socket_, net::buffer(panelRequest(port, "GET", "/events")));
    }

    // Matches move forward only: text that arrived before the last match is not looked at again,
    // so callers must wait for things in the order the stream sends them.
    bool waitFor(const std::string& text)
    {
        for (;;) {
            // The search restarts at consumed_ over everything received since, so a text split
            // between two reads is still found.
            const auto found = received_.find(text, consumed_);
            if (found != std::string::npos) {
                consumed_ = found + text.size();
                return true;
            }
            char chunk[4096];
            boost::system::error_code ec;
            const std::size_t n = socket_.read_some(net::buffer(chunk), ec);
            // The end of the stream counts as an error here as well. What arrived before it stays
            // in received_ for the failure message.
            if (ec) {
                return false;
            }
            received_.append(chunk, n);
        }
    }

    const std::string& received() const { return received_; }

private:
    // Must stay declared before socket_, which is built from it and has to be destroyed first.
    net::io_context ioc_;
    tcp::socket socket_;
    std::string received_;
    // Index just past the last match, where the next search begins.
    std::size_t consumed_ = 0;
};

class SimulatorPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Nothing listens on the port given to the connect role, so the simulator stays
        // disconnected throughout these tests. Panel port 0 leaves the choice to the system, which
        // keeps parallel runs from colliding.
        ASSERT_TRUE(simulator_.startConnecting(freeTcpPort(), {"--panel", "127.0.0.1:0", "--panel-request-ms", "300"}));
        const auto announced = simulator_.waitFor("panel");
        ASSERT_TRUE(announced) << simulator_.transcript();
        port_ = uint16_t(std::stoi(announced->substr(std::string("panel http://127.0.0.1:").size())));
    }

    ClientReply get(const std::string& path) { return send(port_, panelRequest(port_, "GET", path)); }

    // Adds the page's own Origin header after the given ones, as a browser does for a POST from
    // that page.
    ClientReply action(const std::string& form, const std::string& headers = "")
    {
        return send(port_, panelRequest(port_, "POST", "/action", form, headers + origin()));
    }

    std::string origin() const { return "Origin: http://127.0.0.1:" + std::to_string(port_) + "\r\n"; }

    SimulatorProcess simulator_;
    uint16_t port_ = 0;
};

// Each address must end the simulator with status 2. Calling stop() also takes the child away from
// the SimulatorProcess, whose destructor would otherwise report that status as a failure.
TEST(SimulatorPanelAddress, OnlyLoopbackAddressesWithAPort)
{
    for (const char* address :
         {"0.0.0.0:3004", "192.0.2.10:3004", "localhost:3004", "3004", "127.0.0.1:x", "[::]:3004"}) {
        SimulatorProcess simulator;
        ASSERT_TRUE(simulator.start({"--connect", "127.0.0.1:1", "--panel", address}));
        EXPECT_EQ(simulator.stop(), 2) << address;
    }
}

TEST_F(SimulatorPanel, ServesThePageAndTheRegister)
{
    const ClientReply page = get("/");
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("data-action=\"card-decline\""), std::string::npos);

    // The query string must not keep the path from being recognised.
    const ClientReply state = get("/state?ignored=1");
    EXPECT_EQ(state.status, 200u);
    EXPECT_EQ(state.contentType, "application/json");
    // These are the values before any control line has run. The link is disconnected because SetUp
    // points the simulator at a port without a listener.
    for (const char* part : {R"("ecr_state":7)", R"("ecr_state_name":"MainMenu")", R"("sale_state_name":"Idle")",
                             R"("link":"disconnected")", R"("finished":[])", R"("card_outcome":"approve")"}) {
        EXPECT_NE(state.body.find(part), std::string::npos) << part << " in " << state.body;
    }
}

TEST_F(SimulatorPanel, ButtonsRunTheControlLines)
{
    struct Case {
        const char* form;
        const char* line;
    };
    // Pairs a posted form with the control line it must turn into: "name=answer-late&value=2500"
    // becomes "set answer-late-ms 2500". The order matters for the check after the loop, because
    // z-report-due has to be the last case that changes the screen.
    const Case cases[] = {
        {"name=card-decline", "set card-outcome decline"},
        {"name=card-device-cancelled", "set card-outcome device-cancelled"},
        {"name=card-never-started", "set card-outcome never-started"},
        {"name=card-approve", "set card-outcome approve"},
        {"name=answer-late&value=2500", "set answer-late-ms 2500"},
        {"name=print-ms&value=0", "set print-ms 0"},
        {"name=card-ms&value=800", "set card-ms 800"},
        {"name=login-due", "screen 4"},
        {"name=z-report-due", "screen 9"},
        {"name=drop-link", "drop"},
    };
    for (const Case& c : cases) {
        const ClientReply reply = action(c.form);
        EXPECT_EQ(reply.status, 204u) << c.form << ": " << reply.body;
        // Status 204 alone shows only that the request was accepted; the "done" line shows that
        // the simulator carried out exactly this control line.
        EXPECT_TRUE(simulator_.waitFor(std::string("done ") + c.line)) << c.form << "\n" << simulator_.transcript();
    }
    // Screen 9 replaced the screen 4 set by login-due, while the late answer of 2500 ms still
    // stands.
    const ClientReply state = get("/state");
    EXPECT_NE(state.body.find(R"("ecr_state_name":"ZReportRequired")"), std::string::npos) << state.body;
    EXPECT_NE(state.body.find(R"("answer_late_ms":2500)"), std::string::npos) << state.body;
}

TEST_F(SimulatorPanel, EventStreamFollowsEveryControlLine)
{
    EventStream stream(port_);
    ASSERT_TRUE(stream.waitFor("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream"));
    // Consumes the start of the first event, which arrives before anything has changed. The card
    // outcome is "approve" at that point, so the match on "never-started" below can only come from
    // a later event.
    ASSERT_TRUE(stream.waitFor(R"(data: {)"));
    // A line from standard input and a button reach the page alike.
    ASSERT_TRUE(simulator_.send("set card-outcome never-started"));
    EXPECT_TRUE(stream.waitFor(R"("card_outcome":"never-started")")) << stream.received();
    ASSERT_EQ(action("name=login-due").status, 204u);
    EXPECT_TRUE(stream.waitFor(R"("ecr_state_name":"Login")")) << stream.received();
}

TEST_F(SimulatorPanel, RefusesWhatThePageNeverSends)
{
    const std::string port = std::to_string(port_);
    const std::string form = "name=card-decline";
    // Content length for the request written out by hand below, which cannot use panelRequest
    // because that fills in the right Host. For this form it is 17.
    const std::string formHead = "Content-Length: " + std::to_string(form.size()) + "\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        unsigned status;
    };
    // The 403 cases are about who is asking, judged by Origin and Host; the others about the path,
    // method, size or form of the request. "%0A" decodes to a line end, so "1%0Aquit" taken over
    // unchecked would add "quit" as a second control line. The large body has 2005 bytes: "name="
    // and 2000 letters.
    const Case cases[] = {
        {"another site's page", panelRequest(port_, "POST", "/action", form, "Origin: http://example.com\r\n"), 403},
        {"an opaque origin", panelRequest(port_, "POST", "/action", form, "Origin: null\r\n"), 403},
        {"another port's page", panelRequest(port_, "POST", "/action", form, "Origin: http://127.0.0.1:1\r\n"), 403},
        {"a name that points at loopback",
         "POST /action HTTP/1.1\r\nHost: attacker.example:" + port + "\r\n" + formHead + "\r\n" + form, 403},
        {"no host", "GET /state HTTP/1.1\r\n\r\n", 403},
        {"two hosts", "GET /state HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nHost: x\r\n\r\n", 400},
        {"unknown path", panelRequest(port_, "GET", "/../etc/passwd"), 404},
        {"page posted", panelRequest(port_, "POST", "/", form), 405},
        {"action by GET", panelRequest(port_, "GET", "/action?name=card-decline"), 405},
        {"unknown action", panelRequest(port_, "POST", "/action", "name=quit"), 400},
        {"a value with another line in it", panelRequest(port_, "POST", "/action", "name=print-ms&value=1%0Aquit"),
         400},
        {"a value with a line end", panelRequest(port_, "POST", "/action", "name=print-ms&value=1%0A"), 400},
        {"a value too large", panelRequest(port_, "POST", "/action", "name=print-ms&value=1000000"), 400},
        {"chunked body",
         "POST /action HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"body too large", panelRequest(port_, "POST", "/action", "name=" + std::string(2000, 'a')), 413},
        {"headers too large", panelRequest(port_, "GET", "/state", "", "X-Fill: " + std::string(9000, 'a') + "\r\n"),
         431},
        {"not HTTP", "HELLO\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(send(port_, c.bytes).status, c.status) << c.name;
    }
    // None of them changed the register, and the simulator still runs.
    const ClientReply state = get("/state");
    // Several refused requests carried card-decline or a print-ms value, so these two settings
    // would show if one had been carried out.
    EXPECT_NE(state.body.find(R"("card_outcome":"approve")"), std::string::npos) << state.body;
    EXPECT_NE(state.body.find(R"("print_ms":50)"), std::string::npos) << state.body;
}

TEST_F(SimulatorPanel, ClientsThatDoNotFinishTheirRequestAreClosed)
{
    RawConnection slow(port_);
    // The blank line that ends the headers is left out, so the request never becomes complete. The
    // panel has to give up by itself, within the 300 ms set in SetUp and well inside the five
    // seconds allowed here.
    slow.send("GET /state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n");
    std::string received;
    EXPECT_TRUE(slow.waitForClose(std::chrono::seconds(5), received));
    // rfind with position 0 can match only at the very start, so this checks how the reply begins.
    EXPECT_EQ(received.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << received;
    // The panel still serves others.
    EXPECT_EQ(get("/state").status, 200u);
}

}  // namespace
}  // namespace vimratest
