#pragma once

#include "vimra/manager/one_shot_signal.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
    std::string method; // as sent, e.g. "POST"
    std::string path;   // the target without its query
    std::string body;
    std::string query;  // the target after its '?', still percent-encoded
    std::vector<HttpHeader> headers{};

    // The value of the first header of that name; none when it is absent.
    std::optional<std::string> header(std::string_view name) const;
};

struct HttpReply {
    unsigned status = 200;
    std::string contentType;
    std::string body;
    // Sent after Content-Type, in this order.
    std::vector<HttpHeader> headers{};
};

// A route's handler. It runs on a thread of its own and may block for
// minutes; `clientGone` fires when the client closes its connection (or the
// server stops) while the handler runs.
using RouteHandler = std::function<HttpReply(const HttpRequest&, const OneShotSignal& clientGone)>;
// Exact paths to handlers; every method reaches the handler.
using RouteTable = std::map<std::string, RouteHandler, std::less<>>;

struct ServerTimeouts {
    // From the first byte of a request until its body has been read.
    std::chrono::milliseconds read{5000};
    // Between two requests on a kept-alive connection.
    std::chrono::milliseconds idle{30000};
    // From the moment the reply starts being written; the handler's own run
    // time does not count, because a payment may take minutes.
    std::chrono::milliseconds write{200000};
};

// HTTP/1.1 server: one session per connection, each request's handler on a
// thread of its own so a long payment never holds up the other connections.
class HttpServer {
public:
    explicit HttpServer(RouteTable routes, ServerTimeouts timeouts = {});
    // Call only once serve() has returned.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Opens the listening socket; an empty host means all interfaces and
    // port 0 any free port. The error text on failure.
    std::optional<std::string> listen(const std::string& host, std::uint16_t port);
    std::uint16_t port() const;

    // Serves on the calling thread until stop().
    void serve();
    // Makes serve() return and fires the clientGone signal of every running
    // handler; callable from any thread. The destructor then waits for the
    // handlers to return.
    void stop();

    // Used by the sessions.
    const RouteTable& routes() const { return routes_; }
    const ServerTimeouts& timeouts() const { return timeouts_; }
    // Runs handler on a new thread with clientGone registered for stop().
    void runHandler(std::shared_ptr<OneShotSignal> clientGone, std::function<void()> handler);

private:
    void accept();
    std::optional<std::string> openListener(const boost::asio::ip::tcp::endpoint& endpoint);

    const RouteTable routes_;
    const ServerTimeouts timeouts_;
    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;

    std::mutex handlersMu_;
    std::condition_variable handlersDone_;
    std::set<std::shared_ptr<OneShotSignal>> runningHandlers_;
    bool stopping_ = false;
};

} // namespace kevo
