#include "http_server.h"

#include "http_request_reading.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <condition_variable>
#include <deque>
#include <iterator>
#include <thread>

namespace kevo {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Bytes a client may send ahead while its request's handler runs; reading
// stops there (the handler then no longer learns that the client left).
constexpr std::size_t kReadAheadLimit = 64 * 1024;
// Threads that parse requests, answer the ones that need no device and write
// replies; two keep both cores of a small till busy.
constexpr unsigned kIoThreads = 2;

// The client-gone signal of handlers that run inline: they return before the
// client could be seen leaving.
const OneShotSignal kNeverFires;

HttpReply plainReply(unsigned status, std::string text)
{
    return {status, "text/plain; charset=utf-8", std::move(text)};
}

// One client connection: reads a request, runs its handler, writes the reply,
// and again while the client keeps the connection.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket&& socket, HttpServer& server)
        : stream_(std::move(socket)), server_(server)
    {
    }

    void start()
    {
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readRequest(); });
    }

private:
    void fail(beast::error_code, const char*) { close(); }

    // On a kept-alive connection the next request may come after a pause of up
    // to the idle time; its read time-out starts with its first byte.
    void awaitNextRequest()
    {
        if (buffer_.size() > 0)
            return readRequest();
        stream_.expires_after(server_.timeouts().idle);
        stream_.async_read_some(buffer_.prepare(4096),
                                [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                                    self->onIdleRead(ec, bytes);
                                });
    }

    void onIdleRead(beast::error_code ec, std::size_t bytes)
    {
        if (ec)
            return fail(ec, "idle");
        buffer_.commit(bytes);
        readRequest();
    }

    void readRequest()
    {
        startRequestParser(parser_);
        head_ = false;
        replyHeaders_.clear();
        // One bound for headers and body together, so a slow sender cannot
        // hold the connection.
        stream_.expires_after(server_.timeouts().read);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    self->onHeader(ec);
                                });
    }

    // A client that asks before sending its body (Expect: 100-continue) is
    // told to go on at once instead of waiting for its own time-out.
    void onHeader(beast::error_code ec)
    {
        if (ec)
            return onRead(ec);
        if (!beast::iequals(parser_->get()[http::field::expect], "100-continue"))
            return readBody();
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        net::async_write(stream_, net::buffer(kContinue, sizeof kContinue - 1),
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec)
                                 return self->fail(ec, "continue");
                             self->readBody();
                         });
    }

    // The body still falls under the request's read time-out set above.
    void readBody()
    {
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             self->onRead(ec);
                         });
    }

    void onRead(beast::error_code ec)
    {
        if (ec == http::error::end_of_stream)
            return close();
        if (isMalformedRequest(ec)) {
            // A malformed request: say so, then close.
            keepAlive_ = false;
            return writeReply(plainReply(400, "400 Bad Request"));
        }
        if (ec)
            return fail(ec, "read");

        const auto& message = parser_->get();
        keepAlive_ = message.keep_alive();
        head_ = message.method() == http::verb::head;
        HttpRequest request = requestOf(message);
        // Access rules come before routing, so no route can forget them.
        if (server_.policy().admit) {
            Admission admission = server_.policy().admit(request);
            replyHeaders_ = std::move(admission.replyHeaders);
            if (admission.answer)
                return writeReply(std::move(*admission.answer));
        }
        const auto found = server_.routes().find(request.path);
        if (found == server_.routes().end())
            return writeReply(plainReply(404, "404 page not found\n"));
        const Route& route = found->second;
        if (route.lane == Lane::Inline || (!route.method.empty() && request.method != route.method))
            return writeReply(route.handler(request, kNeverFires));
        runHandler(route, std::move(request));
    }

    void runHandler(const Route& route, HttpRequest request)
    {
        clientGone_ = std::make_shared<OneShotSignal>();
        replyReady_ = false;
        const bool queued = server_.runOnLane(
            route.lane, clientGone_,
            [self = shared_from_this(), &handler = route.handler, request = std::move(request),
             clientGone = clientGone_] {
                HttpReply reply = handler(request, *clientGone);
                // Counted before the handler counts as returned, so a
                // draining server never sees neither.
                self->server_.replyPending();
                net::post(self->stream_.get_executor(),
                          [self, reply = std::move(reply)]() mutable { self->onHandlerDone(std::move(reply)); });
            });
        if (!queued)
            return writeReply(server_.policy().busy ? server_.policy().busy()
                                                    : plainReply(503, "503 Service Unavailable\n"));
        // The handler's reply comes back through this strand, so it cannot
        // overtake the watch started here.
        watchClient();
    }

    // While the handler runs, a read on the socket tells whether the client
    // has closed its connection; bytes it sends ahead stay in the buffer for
    // the next request.
    void watchClient()
    {
        stream_.expires_never();
        watching_ = true;
        stream_.async_read_some(buffer_.prepare(4096),
                                [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                                    self->onClientData(ec, bytes);
                                });
    }

    void onClientData(beast::error_code ec, std::size_t bytes)
    {
        watching_ = false;
        if (!ec)
            buffer_.commit(bytes);
        else if (ec != net::error::operation_aborted) {
            clientGone_->fire();
            keepAlive_ = false;
        }
        if (replyReady_)
            return writeReply(std::move(pendingReply_));
        if (!ec && buffer_.size() < kReadAheadLimit)
            watchClient();
    }

    void onHandlerDone(HttpReply reply)
    {
        replyReady_ = true;
        replyOwed_ = true;
        if (!watching_)
            return writeReply(std::move(reply));
        // The watching read must end before the reply is written and the
        // next request read.
        pendingReply_ = std::move(reply);
        beast::error_code ignored;
        stream_.socket().cancel(ignored);
    }

    void writeReply(HttpReply reply)
    {
        response_ = {};
        response_.version(11);
        response_.result(reply.status);
        if (!reply.contentType.empty())
            response_.set(http::field::content_type, reply.contentType);
        for (const auto& header : reply.headers)
            response_.insert(header.name, header.value);
        for (const auto& header : replyHeaders_)
            response_.insert(header.name, header.value);
        response_.keep_alive(keepAlive_);
        response_.body() = std::move(reply.body);
        response_.prepare_payload();
        if (head_)
            response_.body().clear(); // HEAD: the headers of the reply, no body
        // The write gets its own bound, starting now rather than when the
        // request was read.
        stream_.expires_after(server_.timeouts().write);
        http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->onWrite(ec);
        });
    }

    void onWrite(beast::error_code ec)
    {
        if (replyOwed_) {
            replyOwed_ = false;
            server_.replyDone();
        }
        if (ec)
            return fail(ec, "write");
        if (!keepAlive_)
            return close();
        awaitNextRequest();
    }

    void close()
    {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    HttpServer& server_;
    beast::flat_buffer buffer_;
    std::optional<RequestParser> parser_;
    http::response<http::string_body> response_;
    bool keepAlive_ = true;
    bool head_ = false;
    std::shared_ptr<OneShotSignal> clientGone_;
    bool watching_ = false;
    bool replyReady_ = false;
    bool replyOwed_ = false; // a handler's reply counted by replyPending()
    HttpReply pendingReply_;
    std::vector<HttpHeader> replyHeaders_; // from the admission of the current request
};

} // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const
{
    for (const auto& header : headers)
        if (beast::iequals(header.name, name))
            return header.value;
    return std::nullopt;
}

// Fixed threads that run the queued handlers of one lane in order of arrival.
class HttpServer::WorkerLane {
public:
    WorkerLane(unsigned threads, std::size_t maxRequests) : maxRequests_(maxRequests)
    {
        for (unsigned i = 0; i < threads; ++i)
            threads_.emplace_back([this] { work(); });
    }

    // Runs what is queued still, then joins the threads.
    ~WorkerLane()
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            closing_ = true;
        }
        ready_.notify_all();
        for (auto& thread : threads_)
            thread.join();
    }

    WorkerLane(const WorkerLane&) = delete;
    WorkerLane& operator=(const WorkerLane&) = delete;

    bool tryPost(std::function<void()> job)
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (inHand_ >= maxRequests_)
                return false;
            ++inHand_;
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
        return true;
    }

private:
    void work()
    {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            ready_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr; // its session goes before the count drops
            lock.lock();
            --inHand_;
        }
    }

    const std::size_t maxRequests_;
    std::mutex mu_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::size_t inHand_ = 0; // queued or running
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

HttpServer::HttpServer(RouteTable routes, ServerTimeouts timeouts, RequestPolicy policy)
    : routes_(std::move(routes)), timeouts_(timeouts), policy_(std::move(policy)), acceptor_(ioc_)
{
    for (const auto& limits : kLaneLimits)
        lanes_.push_back(std::make_unique<WorkerLane>(limits.threads, limits.maxRequests));
}

HttpServer::~HttpServer()
{
    stop();
    // Handlers still use the routes and post to the io context.
    lanes_.clear();
}

std::optional<std::string> HttpServer::listen(const std::string& host, std::uint16_t port)
{
    const std::string shown = "listen tcp " + host + ":" + std::to_string(port) + ": ";
    std::optional<std::string> failure;
    if (host.empty()) {
        // All interfaces: IPv6 and IPv4 on one socket, or IPv4 alone on a
        // machine without IPv6.
        failure = openListener(tcp::endpoint(tcp::v6(), port));
        if (failure)
            failure = openListener(tcp::endpoint(tcp::v4(), port));
    } else {
        boost::system::error_code ec;
        const auto address = net::ip::make_address(host, ec);
        failure = ec ? "address " + host + ": " + ec.message() : openListener(tcp::endpoint(address, port));
    }
    if (failure)
        return shown + *failure;
    return std::nullopt;
}

// The failing step and its reason; the acceptor is closed again then.
std::optional<std::string> HttpServer::openListener(const boost::asio::ip::tcp::endpoint& endpoint)
{
    boost::system::error_code ec;
    const char* step = "socket";
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec && endpoint.protocol() == tcp::v6() && endpoint.address().is_unspecified())
        acceptor_.set_option(net::ip::v6_only(false), ec);
    if (!ec)
        acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) {
        step = "bind";
        acceptor_.bind(endpoint, ec);
    }
    if (!ec) {
        step = "listen";
        acceptor_.listen(net::socket_base::max_listen_connections, ec);
    }
    if (!ec)
        return std::nullopt;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    return std::string(step) + ": " + ec.message();
}

std::uint16_t HttpServer::port() const
{
    boost::system::error_code ec;
    return acceptor_.local_endpoint(ec).port();
}

void HttpServer::serve()
{
    if (!acceptor_.is_open())
        return;
    accept();
    std::vector<std::thread> more;
    for (unsigned i = 1; i < kIoThreads; ++i)
        more.emplace_back([this] { ioc_.run(); });
    ioc_.run();
    for (auto& thread : more)
        thread.join();
}

void HttpServer::accept()
{
    acceptor_.async_accept(net::make_strand(ioc_), [this](boost::system::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !acceptor_.is_open())
            return;
        if (ec) {
            // Out of descriptors and the like: try again shortly rather than spin.
            auto timer = std::make_shared<net::steady_timer>(ioc_, std::chrono::milliseconds(50));
            timer->async_wait([this, timer](boost::system::error_code) { accept(); });
            return;
        }
        std::make_shared<Session>(std::move(socket), *this)->start();
        accept();
    });
}

HttpServer::WorkerLane& HttpServer::laneFor(Lane lane)
{
    for (std::size_t i = 0; i < std::size(kLaneLimits); ++i)
        if (kLaneLimits[i].lane == lane)
            return *lanes_[i];
    return *lanes_.front();
}

bool HttpServer::runOnLane(Lane lane, std::shared_ptr<OneShotSignal> clientGone, std::function<void()> handler)
{
    {
        std::lock_guard<std::mutex> lock(handlersMu_);
        if (stopping_)
            clientGone->fire();
        runningHandlers_.insert(clientGone);
    }
    auto job = [this, clientGone, handler = std::move(handler)]() mutable {
        handler();
        handler = nullptr; // drop the session before the server may go
        std::lock_guard<std::mutex> lock(handlersMu_);
        runningHandlers_.erase(clientGone);
        handlersDone_.notify_all();
    };
    if (laneFor(lane).tryPost(std::move(job)))
        return true;
    std::lock_guard<std::mutex> lock(handlersMu_);
    runningHandlers_.erase(clientGone);
    return false;
}

void HttpServer::replyPending()
{
    std::lock_guard<std::mutex> lock(handlersMu_);
    ++repliesPending_;
}

void HttpServer::replyDone()
{
    std::lock_guard<std::mutex> lock(handlersMu_);
    --repliesPending_;
    handlersDone_.notify_all();
}

void HttpServer::drainAndStop()
{
    net::post(ioc_, [this] {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
    });
    {
        std::unique_lock<std::mutex> lock(handlersMu_);
        handlersDone_.wait(lock, [this] { return runningHandlers_.empty() && repliesPending_ == 0; });
    }
    stop();
}

void HttpServer::stop()
{
    {
        std::lock_guard<std::mutex> lock(handlersMu_);
        stopping_ = true;
        for (const auto& clientGone : runningHandlers_)
            clientGone->fire();
    }
    ioc_.stop();
}

} // namespace kevo
