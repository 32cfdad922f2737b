// The HTTP server: requests and replies as handlers see them, the route
// table, the access policy and the limits, and the server that reads
// requests on its I/O threads, runs device work on bounded worker lanes and
// drains them at shutdown.
#pragma once

#include "layer.h"

#include "base/one_shot_signal.h"
#include "common/annotated_mutex.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kevo {

// A header as sent; names compare without regard to case.
struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method;  // as sent, e.g. "POST"
    std::string path;    // the target without its query
    std::string body;
    std::string query;  // the target after its '?', still percent-encoded
    std::vector<HttpHeader> headers{};

    // The value of the first header of that name; none when it is absent.
    std::optional<std::string> header(std::string_view name) const;
};

// A reply body that goes on after the reply's head: server-sent events.
class ReplyStream {
public:
    virtual ~ReplyStream() = default;
    // Calls `ready` once, from any thread, with the next bytes to send, or
    // with none when the stream has ended. One call at a time.
    virtual void next(std::function<void(std::optional<std::string>)> ready) = 0;
    // The client has gone or the server stops; no bytes are wanted any more.
    virtual void cancel() = 0;
};

struct HttpReply {
    unsigned status = 200;
    std::string contentType;
    std::string body;
    // Sent after Content-Type, in this order.
    std::vector<HttpHeader> headers{};
    // Set: the body is the stream's first bytes, the rest follows as the
    // stream gives it, without a length, and the connection closes at its end.
    std::shared_ptr<ReplyStream> stream{};
};

// A route's handler. `clientGone` fires when the client closes its
// connection (or the server stops) while the handler runs.
using RouteHandler = std::function<HttpReply(const HttpRequest&, const OneShotSignal& clientGone)>;

// Where a route's requests run. Requests that never reach the device are
// answered at once on the I/O threads. Device work runs on small fixed worker
// lanes, one per kind, so that a payment that runs for minutes, a cancel and
// the short queries never wait for each other's threads (the device manager's
// own lock still orders their device calls).
enum class Lane {
    Inline,   // never blocks: answered on the I/O thread
    Device,   // short device work: status, connect, sale steps
    Payment,  // a payment, which holds its thread while it is watched
    Cancel,   // the cancel of a running payment
};

struct Route {
    RouteHandler handler;
    Lane lane = Lane::Device;
    // The one method that reaches the device; the handler answers any other
    // method at once (its 405), so such requests run inline. Empty: every
    // method runs on the route's lane.
    std::string method{};
};

// Exact paths to routes.
using RouteTable = std::map<std::string, Route, std::less<>>;

// What the service decides about a request before it is routed.
struct Admission {
    std::optional<HttpReply> answer;         // set: sent instead of routing the request
    std::vector<HttpHeader> replyHeaders{};  // added to whatever reply the request gets
};

// Open client connections at once; beyond it a new connection is closed as
// soon as it is accepted, so a flood of idle connections cannot take every
// descriptor the device and the journal need.
inline constexpr std::size_t kMaxOpenConnections = 512;

// Checks the service puts in front of every route; each runs on an I/O
// thread and must not block.
struct RequestPolicy {
    std::size_t maxConnections = kMaxOpenConnections;
    // Runs once a request's header is complete, before its body is read; the
    // request it is given has an empty body.
    // None admits every request unchanged.
    std::function<Admission(const HttpRequest&)> admit;
    // The reply when a route's lane is full; none gives a plain 503.
    std::function<HttpReply()> busy;
    // The reply to a request for a lane that had not started when the server
    // began to drain, or came later; none gives a plain 503.
    std::function<HttpReply()> shuttingDown;
    // The reply to a request whose handler ended with an exception (logged);
    // none gives a plain 500.
    std::function<HttpReply()> failed;
    // Told of every reply as it is written: the route's path ("other" for a
    // request that matched none) and the status.
    std::function<void(std::string_view route, unsigned status)> replied;
};

// A request handed to a worker lane: its client-gone signal, the work that
// makes its reply, and where the reply goes (also a refusal when the request
// never starts).
struct LaneRequest {
    std::shared_ptr<OneShotSignal> clientGone;
    std::function<HttpReply()> handle;
    std::function<void(HttpReply)> deliver;
};

struct ServerTimeouts {
    // From the first byte of a request until its body has been read.
    std::chrono::milliseconds read{5000};
    // Between two requests on a kept-alive connection.
    std::chrono::milliseconds idle{30000};
    // From the moment the reply starts being written; the handler's own run
    // time does not count, because a payment may take minutes.
    std::chrono::milliseconds write{200000};
};

// Requests that wait for or run in a device handler: at most 64 at once.
// Beyond a lane's share a request is answered 503. Each lane keeps its own
// share and threads, so a flood of queries never crowds out a cancel or the
// running payment. Two device threads: the device lock serialises their work
// anyway, but one takes the next request while the other waits for it.
struct LaneLimits {
    Lane lane;
    unsigned threads;
    std::size_t maxRequests;  // queued or running
};
inline constexpr LaneLimits kLaneLimits[] = {
    {Lane::Device, 2, 56},
    {Lane::Payment, 2, 4},  // the running payment, and one more to refuse a second at once
    {Lane::Cancel, 1, 4},
};
inline constexpr std::size_t kMaxRequestsInHandlers = 64;
static_assert(kLaneLimits[0].maxRequests + kLaneLimits[1].maxRequests + kLaneLimits[2].maxRequests
              == kMaxRequestsInHandlers);

// HTTP/1.1 server: one session per connection on a few I/O threads; each
// device request's handler runs on its route's worker lane, so a long
// payment never holds up the other connections.
class HttpServer {
public:
    explicit HttpServer(RouteTable routes, ServerTimeouts timeouts = {}, RequestPolicy policy = {});
    // Call only once serve() has returned.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Opens the listening socket; an empty host means all interfaces and
    // port 0 any free port. The error text on failure.
    std::optional<std::string> listen(const std::string& host, std::uint16_t port);
    std::uint16_t port() const;

    // Serves on the calling thread, and on further I/O threads it starts,
    // until stop().
    void serve();
    // Makes serve() return and fires the clientGone signal of every running
    // or waiting handler; callable from any thread. The destructor then waits
    // for the handlers to return.
    void stop() EXCLUDES(handlersMu_);
    // The orderly end: stops taking connections, answers the lane requests
    // that have not started (and every later one) with the shuttingDown
    // reply, waits until every running handler has returned and its reply
    // has been written (or has failed), then makes serve() return. Fires no
    // clientGone signal, so a running payment runs to its own end. Call from
    // a thread other than serve()'s.
    void drainAndStop() EXCLUDES(handlersMu_);

    // Used by the sessions.
    std::atomic<std::size_t>& openConnections() { return openConnections_; }
    const RouteTable& routes() const { return routes_; }
    const ServerTimeouts& timeouts() const { return timeouts_; }
    const RequestPolicy& policy() const { return policy_; }
    // Queues the request on the lane's workers with its clientGone
    // registered for stop(). When the lane is full or the server drains,
    // nothing is queued and the reply to send instead is returned.
    std::optional<HttpReply> runOnLane(Lane lane, LaneRequest request) EXCLUDES(handlersMu_);
    // The route handler's reply to request, or the failed reply when the
    // handler throws.
    HttpReply replyOf(const Route& route, const HttpRequest& request, const OneShotSignal& clientGone) const;
    // A delivered reply has been written or dropped; drainAndStop() waits for
    // every delivered reply to be done.
    void replyDone() EXCLUDES(handlersMu_);

private:
    class WorkerLane;

    using IoContexts = std::vector<std::unique_ptr<boost::asio::io_context>>;
    using KeepRunning = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    static IoContexts makeIoContexts();
    static std::vector<KeepRunning> keepRunning(const IoContexts& contexts);
    static void runIoContext(boost::asio::io_context& context);
    void accept();
    boost::asio::io_context& nextIoContext();
    std::optional<std::string> openListener(const boost::asio::ip::tcp::endpoint& endpoint);
    WorkerLane& laneFor(Lane lane);
    // Delivers a lane request's reply and forgets the request.
    void finish(LaneRequest& request, HttpReply reply) EXCLUDES(handlersMu_);
    // From now on lane requests get the shuttingDown reply instead of a
    // worker; those still queued get it at once.
    void refuseUnstarted() EXCLUDES(handlersMu_);

    const RouteTable routes_;
    const ServerTimeouts timeouts_;
    const RequestPolicy policy_;
    // Counted by the sessions, which the event loops below may destroy last.
    std::atomic<std::size_t> openConnections_{0};
    // One event loop per I/O thread, and each connection on one of them, as
    // they come: a connection's steps then run in order without a strand, and
    // the threads share no queue. The first also accepts.
    const IoContexts ioContexts_;
    std::vector<KeepRunning> keepRunning_;  // until stop(), also while a loop has no connection
    std::size_t nextIoContext_ = 0;         // used by the accepting loop only
    boost::asio::ip::tcp::acceptor acceptor_;

    // Taken before a lane's own lock.
    locking::Mutex handlersMu_;
    std::condition_variable handlersDone_;  // a handler returned or a reply went out
    std::set<std::shared_ptr<OneShotSignal>> runningHandlers_ GUARDED_BY(handlersMu_);
    int repliesPending_ GUARDED_BY(handlersMu_) = 0;
    bool draining_ GUARDED_BY(handlersMu_) = false;
    bool stopping_ GUARDED_BY(handlersMu_) = false;
    // Declared last: their threads use everything above until joined.
    std::vector<std::unique_ptr<WorkerLane>> lanes_;
};

}  // namespace kevo
