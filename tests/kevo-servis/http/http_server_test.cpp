/*
 * Runs HttpServer behind a real port and checks routing, request framing, admission, timeouts,
 * lanes, logging and shutdown from the client's side. A test starts a RunningServer with its
 * routes, and where needed with timeouts or a policy, then uses sendRequest for a single exchange
 * or RawConnection to control the exact bytes and their timing. Handlers and policy callbacks run
 * on the server's threads and share promises, counters and mutexes with the test; these are
 * declared before the server so that they outlive it. A test that blocks a handler must release it
 * on each way out, or the server could not end.
 */
#include "http_server.h"

#include "access_control.h"
#include "running_server.h"
#include "test_client.h"
#include "vimra/log/service_log.h"
#include "vimra/manager/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kevo {
namespace {

using namespace std::chrono_literals;
using testing::ClientReply;
using testing::RawConnection;
using testing::requestBytes;
using testing::RunningServer;
using testing::sendRequest;

// Reflects method, path and body with single spaces between them, so that a reply shows what the
// server parsed. An empty body leaves the last space in place: GET /echo gives "GET /echo ", ten
// bytes.
HttpReply echo(const HttpRequest& request, const OneShotSignal&)
{
    return {200, "text/plain", request.method + " " + request.path + " " + request.body};
}

TEST(HttpServer, ExactPathsTakeEveryMethod)
{
    RunningServer server({{"/echo", {echo}}});
    for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
        const auto reply = sendRequest(server.port(), method, "/echo", "{}");
        EXPECT_EQ(reply.status, 200u) << method;
        EXPECT_EQ(reply.body, std::string(method) + " /echo {}");
    }
    // The query is cut off before the route is matched and is not part of request.path, so ?x=1
    // leaves no trace in the echoed text.
    EXPECT_EQ(sendRequest(server.port(), "GET", "/echo?x=1").body, "GET /echo ");
}

TEST(HttpServer, HandlersSeeQueryAndHeadersAndAddReplyHeaders)
{
    RunningServer server({{"/echo", {[](const HttpRequest& request, const OneShotSignal&) {
                               // Header lookup ignores case: the client sends X-Token and the
                               // handler asks for x-Token. An absent header gives an empty
                               // optional, which shows up as "none".
                               HttpReply reply{200, "text/plain",
                                               request.query + "|" + request.header("x-Token").value_or("none") + "|"
                                                   + request.header("X-Absent").value_or("none")};
                               reply.headers.push_back({"Kevo-Test", "yes"});
                               return reply;
                           }}}});
    RawConnection connection(server.port());
    // The query reaches the handler as it was sent, so %20 stays encoded. Connection: close makes
    // the end of the connection mark the end of the reply, which lets the test take everything
    // received as one reply.
    connection.send("GET /echo?a=1&b=%20 HTTP/1.1\r\nHost: x\r\nX-Token: abc\r\nConnection: close\r\n\r\n");
    std::string received;
    ASSERT_TRUE(connection.waitForClose(5s, received));
    EXPECT_NE(received.find("\r\nKevo-Test: yes\r\n"), std::string::npos) << received;
    // Adding 4 skips the "\r\n\r\n" that ends the headers, leaving the body alone.
    EXPECT_EQ(received.substr(received.find("\r\n\r\n") + 4), "a=1&b=%20|abc|none");
}

TEST(HttpServer, OtherPathsGetTheServersNotFound)
{
    RunningServer server({{"/echo", {echo}}});
    // Each path is a near miss of /echo: a trailing slash, another case, a longer path, the root
    // and a prefix. A matcher by prefix or without regard to case would fail here.
    for (const char* path : {"/echo/", "/ECHO", "/echo/x", "/", "/ech"}) {
        const auto reply = sendRequest(server.port(), "GET", path);
        EXPECT_EQ(reply.status, 404u) << path;
        EXPECT_EQ(reply.body, "404 page not found\n");
    }
}

TEST(HttpServer, HeadGetsHeadersWithoutBody)
{
    RunningServer server({{"/echo", {echo}}});
    RawConnection connection(server.port());
    connection.send("HEAD /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::string received;
    ASSERT_TRUE(connection.waitForClose(5s, received));
    EXPECT_NE(received.find("HTTP/1.1 200"), std::string::npos);
    // The length is that of the body a handler returns for this method: "HEAD /echo " is 4 + 1 + 5
    // + 1 = 11 bytes. The next check shows that these bytes are announced but not sent.
    EXPECT_NE(received.find("Content-Length: 11\r\n"), std::string::npos);
    EXPECT_EQ(received.substr(received.size() - 4), "\r\n\r\n");
}

TEST(HttpServer, KeepsTheConnectionForPipelinedRequests)
{
    RunningServer server({{"/echo", {echo}}});
    RawConnection connection(server.port());
    // Both requests leave in one write, so the server may read the start of the second along with
    // the first. Those surplus bytes have to be kept for the next read, and the replies must come
    // in the order of the requests.
    connection.send(requestBytes("POST", "/echo", "one") + requestBytes("POST", "/echo", "two"));
    EXPECT_EQ(connection.readReply().body, "POST /echo one");
    EXPECT_EQ(connection.readReply().body, "POST /echo two");
    connection.send(requestBytes("GET", "/echo"));
    EXPECT_EQ(connection.readReply().body, "GET /echo ");
}

TEST(HttpServer, AnswersExpectContinueBeforeTheBody)
{
    RunningServer server({{"/echo", {echo}}});
    RawConnection connection(server.port());
    // The four body bytes are held back until the interim reply has come. A server that read the
    // body first would wait for the client while the client waits for it.
    connection.send("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    // The interim 100 is read as a reply of its own, so the next readReply gets the final one.
    EXPECT_EQ(connection.readReply().status, 100u);
    connection.send("body");
    EXPECT_EQ(connection.readReply().body, "POST /echo body");
}

TEST(HttpServer, MalformedRequestGetsBadRequest)
{
    RunningServer server({{"/echo", {echo}}});
    RawConnection connection(server.port());
    connection.send("GET /echo HTTP/1.1\r\nBad Header Line\r\n\r\n");
    std::string received;
    ASSERT_TRUE(connection.waitForClose(5s, received));
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test for a prefix.
    EXPECT_EQ(received.rfind("HTTP/1.1 400", 0), 0u) << received;
}

// A body that a reader could take for the next request is never read as
// one: such a request is refused and the connection closed, whatever follows.
TEST(HttpServer, AmbiguousFramingGetsBadRequestAndClose)
{
    // Raised on server threads and read by the test, hence atomic.
    std::atomic<int> served{0};
    RunningServer server({{"/echo", {[&served](const HttpRequest& request, const OneShotSignal& gone) {
                               ++served;
                               return echo(request, gone);
                           }}}});
    // A complete request, put where the body of another one would be. If the server misjudged
    // where that body ends, it would serve this one, and a 200 or a raised count would give it
    // away.
    const std::string hidden = "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n";
    // The zero-size chunk ends a chunked body at once, so a reader that honours chunked finds the
    // hidden request directly behind it.
    const std::string chunkedHidden = "0\r\n\r\n" + hidden;
    const struct {
        const char* name;
        std::string request;
    } cases[] = {
        {"HTTP/1.1 without Host", "GET /echo HTTP/1.1\r\n\r\n"},
        {"two Hosts", "GET /echo HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"},
        {"gzip", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + hidden},
        {"identity", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n" + hidden},
        {"chunked, identity",
         "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n" + chunkedHidden},
        {"gzip, chunked", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + chunkedHidden},
        {"chunked twice",
         "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n"
             + chunkedHidden},
        {"chunked with a length",
         "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n" + chunkedHidden},
        {"HTTP/1.0 with gzip", "POST /echo HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\n" + hidden},
    };
    // Each case needs a connection of its own, since the server closes it after the refusal.
    for (const auto& c : cases) {
        RawConnection connection(server.port());
        connection.send(c.request);
        std::string received;
        ASSERT_TRUE(connection.waitForClose(5s, received)) << c.name;
        EXPECT_EQ(received.rfind("HTTP/1.1 400", 0), 0u) << c.name << "\n" << received;
        EXPECT_EQ(received.find("HTTP/1.1 200"), std::string::npos) << c.name << "\n" << received;
    }
    EXPECT_EQ(served.load(), 0);

    // What stays allowed: chunked alone, HTTP/1.0 without Host.
    RawConnection chunked(server.port());
    // The coding's name is matched without regard to case, so "Chunked" is accepted. One chunk of
    // size 4 carries the body, and the zero chunk ends it.
    chunked.send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n");
    EXPECT_EQ(chunked.readReply().body, "POST /echo body");
    RawConnection old(server.port());
    old.send("GET /echo HTTP/1.0\r\n\r\n");
    EXPECT_EQ(old.readReply().body, "GET /echo ");
}

// The access rules see the header alone: a refused request's body is never
// waited for, and the connection is closed since that body stays unread.
TEST(HttpServer, AdmissionAnswersBeforeTheBody)
{
    std::atomic<int> served{0};
    RequestPolicy policy;
    // Called once the header is parsed, so the body is still empty even for a request that will
    // carry one. An Admission returned without an answer lets the request go on to its handler.
    policy.admit = [](const HttpRequest& request) {
        Admission admission;
        EXPECT_EQ(request.body, "");
        if (!request.header("Authorization"))
            admission.answer = HttpReply{401, "text/plain", "no"};
        return admission;
    };
    RunningServer server({{"/echo", {[&served](const HttpRequest& request, const OneShotSignal& gone) {
                               ++served;
                               return echo(request, gone);
                           }}}},
                         {}, policy);
    RawConnection refused(server.port());
    // Announces a million bytes and sends none of them, so an answer can come only from a server
    // that does not wait for the body.
    refused.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n");
    std::string received;
    ASSERT_TRUE(refused.waitForClose(5s, received));
    EXPECT_EQ(received.rfind("HTTP/1.1 401", 0), 0u) << received;

    // A refused request without a body leaves the connection usable.
    RawConnection kept(server.port());
    kept.send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(kept.readReply().status, 401u);
    // The same connection again, this time with the header that the rule asks for. It is the one
    // request that reaches the handler, hence the count of 1 below.
    kept.send(requestBytes("POST", "/echo", "body", {{"Authorization", "yes"}}));
    EXPECT_EQ(kept.readReply().body, "POST /echo body");
    EXPECT_EQ(served.load(), 1);
}

// Beyond the cap a connection is closed at once; one that ends frees its place.
TEST(HttpServer, OpenConnectionsAreCapped)
{
    RequestPolicy policy;
    policy.maxConnections = 3;
    RunningServer server({{"/echo", {echo}}}, {}, policy);
    std::vector<std::unique_ptr<RawConnection>> open;
    for (int i = 0; i < 3; ++i) {
        open.push_back(std::make_unique<RawConnection>(server.port()));
        // A full exchange proves that the server has accepted and counted this connection before
        // the next one is opened. A successful connect alone would not, as the system can complete
        // it before the server accepts.
        open.back()->send(requestBytes("GET", "/echo"));
        EXPECT_EQ(open.back()->readReply().status, 200u);
    }
    RawConnection beyond(server.port());
    std::string received;
    ASSERT_TRUE(beyond.waitForClose(5s, received));
    // The surplus connection gets no bytes at all, not even an error reply.
    EXPECT_EQ(received, "");

    open.front()->send("GET /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(open.front()->waitForClose(5s, received));
    // The session ends just after its last write; a few tries cover that gap.
    unsigned status = 0;
    for (int attempt = 0; attempt < 100 && status != 200u; ++attempt) {
        RawConnection again(server.port());
        again.send(requestBytes("GET", "/echo"));
        status = again.readReply().status;
    }
    EXPECT_EQ(status, 200u);
}

// The read limit covers headers and body together; the idle limit the pause
// between requests. Either way the connection is closed without a reply.
TEST(HttpServer, SlowOrIdleClientsAreCut)
{
    // The limits stand in the order read, idle, write. Read and idle are equal here, so the cases
    // below need not depend on which of the two ends them.
    const ServerTimeouts timeouts{300ms, 300ms, 200s};
    RunningServer server({{"/echo", {echo}}}, timeouts);
    const std::string request = requestBytes("POST", "/echo", "body");
    // The second case drops the last two bytes of the request, so its body stops at "bo" and the
    // server goes on waiting for the rest.
    const struct {
        const char* name;
        std::string sent;
    } cases[] = {
        {"headers never finished", "GET /echo HTTP/1.1\r\nHost: x\r\n"},
        {"body never finished", request.substr(0, request.size() - 2)},
        {"nothing sent", ""},
    };
    for (const auto& c : cases) {
        RawConnection connection(server.port());
        const auto start = std::chrono::steady_clock::now();
        connection.send(c.sent);
        std::string received;
        ASSERT_TRUE(connection.waitForClose(5s, received)) << c.name;
        // The lower bound shows that a limit ended the connection and not an immediate refusal.
        // The clock starts after the connection is made, so the server's limit may have begun a
        // little earlier; 250 ms leaves room for that below the 300 ms.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms) << c.name;
        EXPECT_EQ(received, "") << c.name;
    }

    // Trickling header bytes does not extend the limit.
    RawConnection trickle(server.port());
    bool closed = false;
    // Forty rounds with waits of 25 ms come to about a second, well past the 300 ms limit. If each
    // byte restarted the limit, the connection would still be open after the last round.
    for (int i = 0; i < 40 && !closed; ++i) {
        try {
            trickle.send("X");
        } catch (const boost::system::system_error&) {
            // A send to a connection that the server has already closed can fail before the close
            // is seen by reading, so the error counts as closed too.
            closed = true;
        }
        std::string received;
        closed = closed || trickle.waitForClose(25ms, received);
    }
    EXPECT_TRUE(closed);

    // After one answered request nothing more is sent, so the pause between requests is what runs
    // out here.
    RawConnection idle(server.port());
    idle.send(requestBytes("GET", "/echo"));
    EXPECT_EQ(idle.readReply().status, 200u);
    std::string received;
    EXPECT_TRUE(idle.waitForClose(5s, received));
}

// A kept-alive connection waits up to the idle limit for its next request,
// but once that request has begun it has only the read limit to finish.
TEST(HttpServer, ARequestBegunAfterAPauseHasTheReadLimit)
{
    // The idle limit is far longer than the 5 s that the test waits. If the half-sent second
    // request were still held to it, waitForClose would give up first and the test would fail.
    const ServerTimeouts timeouts{300ms, 30s, 200s};
    RunningServer server({{"/echo", {echo}}}, timeouts);
    RawConnection connection(server.port());
    connection.send(requestBytes("GET", "/echo"));
    EXPECT_EQ(connection.readReply().status, 200u);
    connection.send("GET /echo HTTP/1.1\r\nHost: x\r\n");
    std::string received;
    EXPECT_TRUE(connection.waitForClose(5s, received));
    EXPECT_EQ(received, "");
}

// A handler that runs longer than the write limit still gets its reply out:
// the limit starts only when the reply is written.
TEST(HttpServer, LongHandlerReplyIsNotCutByTheWriteLimit)
{
    // Only the write limit is short. If it ran from the start of the request, it would expire
    // after 100 ms, while the handler still sleeps.
    const ServerTimeouts timeouts{5s, 30s, 100ms};
    RunningServer server({{"/slow", {[](const HttpRequest&, const OneShotSignal&) {
                               std::this_thread::sleep_for(400ms);  // four times the write limit
                               return HttpReply{200, "text/plain", std::string(256 * 1024, 'x')};
                           }}}},
                         timeouts);
    const auto reply = sendRequest(server.port(), "POST", "/slow", "{}");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body.size(), 256u * 1024);
}

// A blocking handler on one connection leaves the others served.
TEST(HttpServer, ConnectionsRunConcurrently)
{
    std::promise<void> release;
    // The future is shared and copied into the handler, because a plain std::future can neither be
    // copied nor waited on through several copies.
    std::shared_future<void> released = release.get_future().share();
    RunningServer server({{"/block", {[released](const HttpRequest&, const OneShotSignal&) {
                               released.wait();
                               return HttpReply{200, "text/plain", "done"};
                           }}},
                          {"/echo", {echo}}});
    RawConnection blocked(server.port());
    blocked.send(requestBytes("POST", "/block"));
    // This has to return while /block cannot finish, since the release comes only on the next
    // line. A server that took one connection at a time could hang here.
    EXPECT_EQ(sendRequest(server.port(), "GET", "/echo").status, 200u);
    release.set_value();
    EXPECT_EQ(blocked.readReply().body, "done");
}

// Reads the server's own table, so the tests follow a change of its limits. maxRequests counts the
// running and the waiting requests of a lane together; a lane that is not in the table gives 0.
std::size_t capacityOf(Lane lane)
{
    for (const auto& limits : kLaneLimits)
        if (limits.lane == lane)
            return limits.maxRequests;
    return 0;
}

// A full device lane answers its next request 503 at once, while requests
// that need no device thread and the other lanes are still served.
TEST(HttpServer, AFullLaneRefusesWithoutHoldingUpTheOthers)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mu;
    std::condition_variable refused;
    int busyReplies = 0;
    RequestPolicy policy;
    // The server asks for this reply when a lane is full, on a thread of its own. The counter
    // tells the test that the refusal has happened, so it need not guess with a sleep.
    policy.busy = [&] {
        std::lock_guard<std::mutex> lock(mu);
        ++busyReplies;
        refused.notify_all();
        return HttpReply{503, "text/plain", "busy"};
    };
    // Like a device route, it answers another method at once.
    const RouteHandler block = [released](const HttpRequest& request, const OneShotSignal&) {
        if (request.method != "POST")
            return HttpReply{405, "text/plain", "POST only"};
        released.wait();
        return HttpReply{200, "text/plain", "done"};
    };
    RunningServer server({{"/block", {block, Lane::Device, "POST"}},
                          {"/health", {echo, Lane::Inline}},
                          {"/cancel", {echo, Lane::Cancel}},
                          {"/pay", {echo, Lane::Payment}}},
                         {}, std::move(policy));

    std::vector<std::unique_ptr<RawConnection>> waiting;
    // The <= sends one request more than the lane holds: with a capacity of n, n are taken in and
    // exactly one is refused.
    for (std::size_t i = 0; i <= capacityOf(Lane::Device); ++i) {
        waiting.push_back(std::make_unique<RawConnection>(server.port()));
        waiting.back()->send(requestBytes("POST", "/block"));
    }
    bool full = false;
    {
        // The predicate is checked before the first wait, so a refusal that came earlier is not
        // missed. The wait gives up the mutex, which policy.busy needs in order to count.
        std::unique_lock<std::mutex> lock(mu);
        full = refused.wait_for(lock, 10s, [&] { return busyReplies == 1; });
    }
    // ASSERT_TRUE leaves the function on failure, and handlers still blocked would then keep the
    // server from ending, so the release has to come before it.
    if (!full)
        release.set_value();  // lets the server end
    ASSERT_TRUE(full);
    EXPECT_EQ(sendRequest(server.port(), "GET", "/health").status, 200u);
    EXPECT_EQ(sendRequest(server.port(), "GET", "/block").status, 405u);  // another method: answered inline
    EXPECT_EQ(sendRequest(server.port(), "POST", "/cancel").status, 200u);
    EXPECT_EQ(sendRequest(server.port(), "POST", "/pay").status, 200u);

    release.set_value();
    // The requests race to the server, so it is not fixed which connection is refused. Counting
    // the statuses leaves the order out of the comparison.
    std::map<unsigned, std::size_t> statuses;
    for (auto& connection : waiting)
        ++statuses[connection->readReply().status];
    EXPECT_EQ(statuses, (std::map<unsigned, std::size_t>{{200u, capacityOf(Lane::Device)}, {503u, 1}}));
    EXPECT_EQ(sendRequest(server.port(), "POST", "/block").status, 200u);  // room again
}

TEST(HttpServer, ClientClosingDuringTheHandlerFiresItsSignal)
{
    std::promise<void> started;
    std::promise<bool> sawClientGone;
    RunningServer server({{"/wait", {[&](const HttpRequest&, const OneShotSignal& clientGone) {
                               started.set_value();
                               // Waits up to five seconds with the signal passed in; fired() then
                               // tells whether the close was noticed within that time.
                               SystemClock().sleepFor(5s, {&clientGone});
                               sawClientGone.set_value(clientGone.fired());
                               return HttpReply{200, "text/plain", "late"};
                           }}}});
    RawConnection connection(server.port());
    connection.send(requestBytes("POST", "/wait", "{}"));
    // The close must come while the handler runs; without this wait it could arrive before the
    // handler was even called.
    started.get_future().wait();
    connection.close();
    EXPECT_TRUE(sawClientGone.get_future().get());
}

// A connection broken off in the middle of a request is logged with the step
// that failed; a client that hangs up after its reply, the ordinary end of a
// connection, is not.
TEST(HttpServer, ABrokenConnectionIsLoggedAndAnOrdinaryEndIsNot)
{
    std::mutex mu;
    std::condition_variable logged;
    std::vector<std::string> lines;
    // The sink runs on the threads that log and holds references to these locals, so mu guards
    // lines, and the sink is taken away again before the locals end.
    setLogSink([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(mu);
        lines.push_back(line);
        logged.notify_all();
    });
    {
        // The server lives only in this block, so it has ended by the time the sink is removed and
        // lines is read without the lock.
        RunningServer server({{"/echo", {echo}}});
        // The ordinary end comes first. Were it logged, lines would hold an entry too many and the
        // size check below would fail.
        EXPECT_EQ(sendRequest(server.port(), "GET", "/echo").status, 200);
        RawConnection broken(server.port());
        broken.send("GET /echo HTTP/1.1\r\nHost: x\r\n");
        // The header still lacks its blank line, so the reset meets the server in the middle of a
        // read.
        broken.reset();
        // Declared after the server and so released before it ends; a line logged during the
        // server's end can still take the mutex.
        std::unique_lock<std::mutex> lock(mu);
        EXPECT_TRUE(logged.wait_for(lock, 5s, [&] { return !lines.empty(); }));
    }
    setLogSink(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[UYARI] HTTP bağlantısı kapandı (read): ", 0), 0u) << lines[0];
}

// A handler that throws, on a lane or inline, is logged and answered 500 with
// the service's envelope; its lane's threads and the I/O threads go on
// serving, so every lane still answers after more throws than it has threads.
TEST(HttpServer, AHandlerThatThrowsIsLoggedAndAnswered500)
{
    std::mutex mu;
    std::vector<std::string> lines;
    setLogSink([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(mu);
        lines.push_back(line);
    });
    // The return type is spelled out because a lambda that only throws would be deduced to return
    // void, which does not convert to the HttpReply that a RouteHandler returns.
    const RouteHandler outOfMemory = [](const HttpRequest&, const OneShotSignal&) -> HttpReply {
        throw std::bad_alloc();
    };
    const RouteHandler faulty = [](const HttpRequest&, const OneShotSignal&) -> HttpReply {
        throw std::runtime_error("bozuk");
    };
    {
        // This policy comes from makeRequestPolicy and is not put together by hand as in other
        // tests, because the expected 500 body is the service's own envelope.
        RunningServer server({{"/lane", {outOfMemory, Lane::Payment}},
                              {"/inline", {faulty, Lane::Inline}},
                              {"/echo", {echo, Lane::Payment}}},
                             {}, makeRequestPolicy({}));
        for (int round = 0; round < 3; ++round) {  // more than the payment lane has threads
            for (const char* path : {"/lane", "/inline"}) {
                const auto reply = sendRequest(server.port(), "POST", path);
                EXPECT_EQ(reply.status, 500u) << path;
                EXPECT_EQ(reply.body,
                          "{\"success\":false,\"error\":\"Beklenmeyen iç hata: işlemin sonucu doğrulanamadı\"}\n")
                    << path;
            }
        }
        // /echo shares the payment lane with the throwing route, so this reply needs a worker of
        // that lane to be still at work.
        EXPECT_EQ(sendRequest(server.port(), "POST", "/echo", "x").body, "POST /echo x");
    }
    setLogSink(nullptr);
    std::lock_guard<std::mutex> lock(mu);
    // The requests go out one at a time, /lane before /inline, so the first two entries can be
    // checked by position. The size is asserted first, since indexing past the end is undefined.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[HATA] /lane: beklenmeyen istisna: std::bad_alloc");
    EXPECT_EQ(lines[1], "[HATA] /inline: beklenmeyen istisna: bozuk");
}

// Number of workers in the lane, from the same table as capacityOf, and likewise 0 for a lane that
// is not listed.
unsigned threadsOf(Lane lane)
{
    for (const auto& limits : kLaneLimits)
        if (limits.lane == lane)
            return limits.threads;
    return 0;
}

// The orderly stop answers the requests that wait in a lane, and those that
// come later, with the policy's shutdown reply at once and never runs them;
// it waits for the running handlers, which are not told that their clients
// went away, and delivers their replies.
TEST(HttpServer, DrainingRefusesWaitingRequestsAndLetsTheRunningOnesAnswer)
{
    const unsigned workers = threadsOf(Lane::Device);
    // The capacity includes the running requests. With a capacity of 10 and 4 workers, for
    // instance, 4 would run and 6 wait.
    const auto waitingRequests = static_cast<unsigned>(capacityOf(Lane::Device)) - workers;
    std::mutex mu;
    std::condition_variable counted;
    unsigned started = 0;
    unsigned busyReplies = 0;
    unsigned shutdownReplies = 0;
    bool sawClientGone = false;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Locks mu itself, and std::mutex is not recursive, so a caller must not hold it. The handler
    // below therefore counts first and locks afterwards.
    const auto count = [&](unsigned& counter) {
        std::lock_guard<std::mutex> lock(mu);
        ++counter;
        counted.notify_all();
    };
    // A wait that fails lets the handlers go, so that the server can end.
    const auto reached = [&](const unsigned& counter, unsigned target) {
        std::unique_lock<std::mutex> lock(mu);
        if (counted.wait_for(lock, 10s, [&] { return counter >= target; }))
            return true;
        // A promise can be fulfilled only once and a second set_value throws, so after a false
        // result the test must end before its own release. The ASSERT_TRUE around each call sees
        // to that.
        release.set_value();
        return false;
    };
    RequestPolicy policy;
    policy.busy = [&] {
        count(busyReplies);
        return HttpReply{503, "text/plain", "busy"};
    };
    policy.shuttingDown = [&] {
        count(shutdownReplies);
        return HttpReply{503, "text/plain", "closing"};
    };
    const RouteHandler block = [&](const HttpRequest&, const OneShotSignal& clientGone) {
        count(started);
        released.wait();
        std::lock_guard<std::mutex> lock(mu);
        // Gathers the signal over all running handlers. Their clients stay connected throughout,
        // so it may not fire merely because the server is draining.
        sawClientGone = sawClientGone || clientGone.fired();
        return HttpReply{200, "text/plain", "done"};
    };
    // /block names no lane, and the counts taken from Lane::Device hold only because that is the
    // default.
    RunningServer server({{"/block", {block}}, {"/health", {echo, Lane::Inline}}}, {}, std::move(policy));
    RawConnection later(server.port());
    // A finished exchange puts this connection in the server's hands before the drain begins, so
    // the request sent on it later does not depend on a new connection being accepted.
    later.send(requestBytes("GET", "/health"));
    ASSERT_EQ(later.readReply().status, 200u);  // the server holds this connection

    // One request past the lane's share is refused as busy: the lane is
    // full, its workers run their requests and the others wait.
    std::vector<std::unique_ptr<RawConnection>> connections;
    // workers + waitingRequests is the lane's capacity, so the <= again sends one request too
    // many.
    for (unsigned i = 0; i <= workers + waitingRequests; ++i) {
        connections.push_back(std::make_unique<RawConnection>(server.port()));
        connections.back()->send(requestBytes("POST", "/block"));
    }
    ASSERT_TRUE(reached(busyReplies, 1));
    // A full lane does not yet mean that its workers have begun. Draining earlier could refuse a
    // request that was about to run, and the split between "done" and "closing" would vary.
    ASSERT_TRUE(reached(started, workers));

    // Draining waits for the running handlers, which are released only further down, so calling it
    // on this thread would block for good.
    auto draining = std::async(std::launch::async, [&] { server.drainAndStop(); });
    // The refusals must arrive while the workers are still blocked. Should this fail, the
    // destructor of the future from std::async waits for the drain, which can end because reached
    // has released the handlers.
    ASSERT_TRUE(reached(shutdownReplies, waitingRequests));
    later.send(requestBytes("POST", "/block"));
    EXPECT_EQ(later.readReply().body, "closing");

    release.set_value();
    std::map<std::string, unsigned> replies;
    for (auto& connection : connections)
        ++replies[connection->readReply().body];
    // With 4 workers and a capacity of 10 this would be 1 busy, 6 closing and 4 done, 11
    // connections in all. The refusal on the later connection is not among them.
    EXPECT_EQ(replies, (std::map<std::string, unsigned>{{"busy", 1}, {"closing", waitingRequests}, {"done", workers}}));
    draining.get();
    // An unchanged count shows that no waiting request was run once the workers came free. The
    // handlers have ended by now, so the lock is not needed.
    EXPECT_EQ(started, workers);
    EXPECT_FALSE(sawClientGone);
}

TEST(HttpServer, ReportsAPortInUse)
{
    RunningServer first({{"/echo", {echo}}});
    HttpServer second({{"/echo", {echo}}});
    // The first server lives until the end of the test and still holds the port. listen returns an
    // error text on failure, which must name the step that failed.
    const auto error = second.listen("127.0.0.1", first.port());
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("bind"), std::string::npos) << *error;
}

}  // namespace
}  // namespace kevo
