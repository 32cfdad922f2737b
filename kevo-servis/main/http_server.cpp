#include "http_server.h"

#include "http_reply_writing.h"
#include "http_request_reading.h"
#include "vimra/log/service_log.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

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
using Clock = std::chrono::steady_clock;
// A connection lives on one I/O thread's event loop; the concrete executor
// type spares every step a type-erased executor.
using Executor = net::io_context::executor_type;
using Socket = net::basic_stream_socket<tcp, Executor>;
using Timer = net::basic_waitable_timer<Clock, net::wait_traits<Clock>, Executor>;

// Bytes a client may send ahead while its request's handler runs; reading
// stops there (the handler then no longer learns that the client left).
constexpr std::size_t kReadAheadLimit = 64 * 1024;
// The most one read from a socket takes in.
constexpr std::size_t kLargestRead = 64 * 1024;
// Threads that parse requests, answer the ones that need no device and write
// replies; two keep both cores of a small till busy.
constexpr unsigned kIoThreads = 2;

// The client-gone signal of handlers that run inline: they return before the
// client could be seen leaving.
const OneShotSignal kNeverFires;

// The route of a request that matched none (a malformed one included).
constexpr std::string_view kNoRoute = "other";

HttpReply plainReply(unsigned status, std::string text)
{
    return {status, "text/plain; charset=utf-8", std::move(text)};
}

// A 503 in the service's words when its policy gives them, else the plain one.
HttpReply unavailableReply(const std::function<HttpReply()>& worded)
{
    return worded ? worded() : plainReply(503, "503 Service Unavailable\n");
}

// A connection's one time limit at a time. Moving the limit later costs no
// timer operation: the timer wakes at the limit it was set for, finds the
// limit moved and sleeps again until then. So a busy kept-alive connection
// sets its timer about once per idle period instead of at every step of
// every request; only a limit earlier than the one waited for sets it at once.
class Deadline {
public:
    explicit Deadline(const Executor& executor) : timer_(executor) {}

    // What runs once a limit passes. The timer's wait may end after the
    // connection is gone, so it runs only while `owner` lives.
    void onExpiry(std::weak_ptr<void> owner, std::function<void()> expired)
    {
        owner_ = std::move(owner);
        expired_ = std::move(expired);
    }

    void set(Clock::time_point limit)
    {
        limit_ = limit;
        if (limit_ < waitingFor_)
            wait();
    }

    void clear() { limit_ = kNever; }

private:
    static constexpr Clock::time_point kNever = Clock::time_point::max();

    void wait()
    {
        waitingFor_ = limit_;
        timer_.expires_at(limit_);
        timer_.async_wait([this, owner = owner_](const beast::error_code& ec) {
            if (const auto alive = owner.lock())
                onWake(ec);
        });
    }

    void onWake(const beast::error_code& ec)
    {
        // Cancelled, or woken just before being set for another time: the
        // wait for that time is under way.
        if (ec || timer_.expiry() > Clock::now())
            return;
        waitingFor_ = kNever;
        if (limit_ == kNever)
            return;
        if (limit_ > Clock::now())
            return wait();
        limit_ = kNever;
        expired_();
    }

    Timer timer_;
    std::weak_ptr<void> owner_;
    std::function<void()> expired_;
    Clock::time_point limit_ = kNever;
    Clock::time_point waitingFor_ = kNever;
};

// One client connection: reads a request, runs its handler, writes the reply,
// and again while the client keeps the connection. All its steps run on its
// I/O thread's event loop.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(Socket&& socket, HttpServer& server)
        : socket_(std::move(socket)), deadline_(socket_.get_executor()), server_(server)
    {
        ++server_.openConnections();
    }
    ~Session() { --server_.openConnections(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void start()
    {
        net::dispatch(socket_.get_executor(), [self = shared_from_this()] {
            // A time-out closes the socket; the pending read or write then
            // ends with an error and the session with it.
            self->deadline_.onExpiry(self, [session = self.get()] { session->closeSocket(); });
            beast::error_code ignored;
            // Each reply leaves in one send; nothing is gained by holding it back.
            self->socket_.set_option(tcp::no_delay(true), ignored);
            self->readRequest();
        });
    }

private:
    // Ends the session after a failed step. A client that hangs up, or a
    // time-out or shutdown that closed the socket, is how connections
    // ordinarily end; anything else is logged with the step that failed.
    void fail(beast::error_code ec, const char* step)
    {
        if (ec != net::error::eof && ec != http::error::end_of_stream && ec != net::error::operation_aborted)
            logf("[UYARI] HTTP bağlantısı kapandı (%s): %s", step, ec.message().c_str());
        close();
    }

    // On a kept-alive connection the next request may come after a pause of up
    // to the idle time; its read time-out starts with its first byte.
    void awaitNextRequest()
    {
        if (buffer_.size() > 0)
            return readRequest();
        deadline_.set(Clock::now() + server_.timeouts().idle);
        socket_.async_read_some(prepareRead(), [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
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
        route_ = nullptr;
        startRequestParser(parser_);
        head_ = false;
        replyHeaders_.clear();
        // One bound for headers and body together, so a slow sender cannot
        // hold the connection. It applies once the socket is read: a request
        // that has arrived whole sets no timer.
        readLimit_ = Clock::now() + server_.timeouts().read;
        readUpTo(ReadUpTo::Header);
    }

    // Parses what has arrived and reads more until the request has reached
    // `upTo`.
    void readUpTo(ReadUpTo upTo)
    {
        if (const auto ec = parseReceived(*parser_, buffer_, upTo))
            return onRead(ec);
        if (reached(*parser_, upTo))
            return upTo == ReadUpTo::Header ? onHeader() : onRead({});
        deadline_.set(readLimit_);
        socket_.async_read_some(prepareRead(),
                                [self = shared_from_this(), upTo](beast::error_code ec, std::size_t bytes) {
                                    self->onReceived(upTo, ec, bytes);
                                });
    }

    void onReceived(ReadUpTo upTo, beast::error_code ec, std::size_t bytes)
    {
        if (ec == net::error::eof)
            return onRead(parseEndOfStream(*parser_));
        if (ec)
            return onRead(ec);
        buffer_.commit(bytes);
        readUpTo(upTo);
    }

    // The header decides before any body is read: a request framed so that
    // its body could pass for another request is refused, and the access
    // rules answer a request they turn away without reading its body. A
    // client that asks before sending its body (Expect: 100-continue) and may
    // go on is told so at once instead of waiting for its own time-out.
    void onHeader()
    {
        if (const auto ec = checkFraming(*parser_))
            return onRead(ec);
        const auto& header = parser_->get();
        keepAlive_ = header.keep_alive();
        head_ = header.method() == http::verb::head;
        const HttpRequest request = requestOf(header);
        const auto found = server_.routes().find(request.path);
        route_ = found == server_.routes().end() ? nullptr : &*found;
        // Access rules come before routing, so no route can forget them.
        if (server_.policy().admit) {
            Admission admission = server_.policy().admit(request);
            replyHeaders_ = std::move(admission.replyHeaders);
            if (admission.answer) {
                // A body left unread cannot be told from the next request.
                keepAlive_ = keepAlive_ && parser_->is_done();
                return writeReply(std::move(*admission.answer));
            }
        }
        if (!beast::iequals(header[http::field::expect], "100-continue"))
            return readUpTo(ReadUpTo::Message);
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        deadline_.set(readLimit_);
        net::async_write(socket_, net::buffer(kContinue, sizeof kContinue - 1),
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec)
                                 return self->fail(ec, "continue");
                             self->readUpTo(ReadUpTo::Message);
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

        if (!route_)
            return writeReply(plainReply(404, "404 page not found\n"));
        HttpRequest request = requestOf(parser_->get());
        const Route& route = route_->second;
        if (route.lane == Lane::Inline || (!route.method.empty() && request.method != route.method))
            return writeReply(server_.replyOf(route, request, kNeverFires));
        runHandler(route, std::move(request));
    }

    void runHandler(const Route& route, HttpRequest request)
    {
        clientGone_ = std::make_shared<OneShotSignal>();
        replyReady_ = false;
        auto refusal = server_.runOnLane(
            route.lane, {clientGone_,
                         [&server = server_, &route, request = std::move(request), clientGone = clientGone_] {
                             return server.replyOf(route, request, *clientGone);
                         },
                         [self = shared_from_this()](HttpReply reply) {
                             net::post(self->socket_.get_executor(), [self, reply = std::move(reply)]() mutable {
                                 self->onHandlerDone(std::move(reply));
                             });
                         }});
        if (refusal)
            return writeReply(*refusal);
        // The handler's reply comes back through this event loop, so it
        // cannot overtake the watch started here.
        watchClient();
    }

    // While the handler runs, a read on the socket tells whether the client
    // has closed its connection; bytes it sends ahead stay in the buffer for
    // the next request. No time limit: a payment may run for minutes.
    void watchClient()
    {
        deadline_.clear();
        watching_ = true;
        socket_.async_read_some(prepareRead(), [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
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
        socket_.cancel(ignored);
    }

    void writeReply(const HttpReply& reply)
    {
        if (server_.policy().replied)
            server_.policy().replied(route_ ? std::string_view(route_->first) : kNoRoute, reply.status);
        if (reply.stream) {
            // The stream ends the connection.
            keepAlive_ = false;
            stream_ = reply.stream;
        }
        wire_.clear();
        appendReplyBytes(wire_, reply, replyHeaders_, keepAlive_, head_);
        // The write gets its own bound, starting now rather than when the
        // request was read.
        deadline_.set(Clock::now() + server_.timeouts().write);
        net::async_write(socket_, net::buffer(wire_),
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onWrite(ec); });
    }

    void onWrite(beast::error_code ec)
    {
        if (replyOwed_) {
            replyOwed_ = false;
            server_.replyDone();
        }
        if (ec)
            return fail(ec, "write");
        if (stream_) {
            watchStreamClient();
            return awaitStream();
        }
        if (!keepAlive_)
            return close();
        awaitNextRequest();
    }

    // A streamed reply waits without a time limit for its next bytes; each
    // write of them has the write bound.
    void awaitStream()
    {
        deadline_.clear();
        stream_->next([self = shared_from_this()](std::optional<std::string> bytes) {
            net::post(self->socket_.get_executor(),
                      [self, bytes = std::move(bytes)]() mutable { self->onStreamBytes(std::move(bytes)); });
        });
    }

    // A stream's client sends nothing more; a read ends when it goes, so its
    // place is freed at once rather than at the next write.
    void watchStreamClient()
    {
        socket_.async_read_some(prepareRead(), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec)
                return self->close();
            self->watchStreamClient();
        });
    }

    void onStreamBytes(std::optional<std::string> bytes)
    {
        if (!bytes)
            return close();
        wire_ = std::move(*bytes);
        deadline_.set(Clock::now() + server_.timeouts().write);
        net::async_write(socket_, net::buffer(wire_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec)
                return self->fail(ec, "stream");
            self->awaitStream();
        });
    }

    net::mutable_buffer prepareRead() { return buffer_.prepare(beast::read_size(buffer_, kLargestRead)); }

    void closeSocket()
    {
        beast::error_code ignored;
        socket_.close(ignored);
    }

    void close()
    {
        if (stream_)
            stream_->cancel();
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        closeSocket();
    }

    Socket socket_;
    Deadline deadline_;
    HttpServer& server_;
    beast::flat_buffer buffer_;
    std::optional<RequestParser> parser_;
    Clock::time_point readLimit_;
    std::string wire_;  // the reply being written
    bool keepAlive_ = true;
    bool head_ = false;
    std::shared_ptr<OneShotSignal> clientGone_;
    bool watching_ = false;
    bool replyReady_ = false;
    bool replyOwed_ = false;  // a handler's reply, counted in the server's repliesPending_ until written
    HttpReply pendingReply_;
    std::vector<HttpHeader> replyHeaders_;           // from the admission of the current request
    const RouteTable::value_type* route_ = nullptr;  // the current request's route, once its header is read
    std::shared_ptr<ReplyStream> stream_;            // the streamed reply being sent
};

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const
{
    for (const auto& header : headers)
        if (beast::iequals(header.name, name))
            return header.value;
    return std::nullopt;
}

// Fixed threads that run the queued requests of one lane in order of arrival.
class HttpServer::WorkerLane {
public:
    WorkerLane(HttpServer& server, unsigned threads, std::size_t maxRequests)
        : server_(server), maxRequests_(maxRequests)
    {
        for (unsigned i = 0; i < threads; ++i)
            threads_.emplace_back([this] { work(); });
    }

    // Runs what is queued still, then joins the threads.
    ~WorkerLane()
    {
        {
            locking::MutexLock lock(mu_);
            closing_ = true;
        }
        ready_.notify_all();
        for (auto& thread : threads_)
            thread.join();
    }

    WorkerLane(const WorkerLane&) = delete;
    WorkerLane& operator=(const WorkerLane&) = delete;

    bool tryPost(LaneRequest request) EXCLUDES(mu_)
    {
        {
            locking::MutexLock lock(mu_);
            if (inHand_ >= maxRequests_)
                return false;
            ++inHand_;
            requests_.push_back(std::move(request));
        }
        ready_.notify_one();
        return true;
    }

    // Moves the requests no worker has taken yet to `into`.
    void takeQueued(std::vector<LaneRequest>& into) EXCLUDES(mu_)
    {
        locking::MutexLock lock(mu_);
        inHand_ -= requests_.size();
        std::move(requests_.begin(), requests_.end(), std::back_inserter(into));
        requests_.clear();
    }

private:
    void work() EXCLUDES(mu_)
    {
        locking::UniqueLock lock(mu_);
        for (;;) {
            lock.wait(ready_, [this]() REQUIRES(mu_) { return closing_ || !requests_.empty(); });
            if (requests_.empty())
                return;
            LaneRequest request = std::move(requests_.front());
            requests_.pop_front();
            lock.unlock();
            // The handler's own exceptions become its reply (replyOf); this
            // keeps the lane's thread, and the process, alive past any other.
            runContained("HTTP işçi hattı", [&] { server_.finish(request, request.handle()); });
            lock.lock();
            --inHand_;
        }
    }

    HttpServer& server_;
    const std::size_t maxRequests_;
    locking::Mutex mu_;
    std::condition_variable ready_;
    std::deque<LaneRequest> requests_ GUARDED_BY(mu_);
    std::size_t inHand_ GUARDED_BY(mu_) = 0;  // queued or running
    bool closing_ GUARDED_BY(mu_) = false;
    std::vector<std::thread> threads_;
};

HttpServer::HttpServer(RouteTable routes, ServerTimeouts timeouts, RequestPolicy policy)
    : routes_(std::move(routes)), timeouts_(timeouts), policy_(std::move(policy)), ioContexts_(makeIoContexts()),
      keepRunning_(keepRunning(ioContexts_)), acceptor_(*ioContexts_.front())
{
    for (const auto& limits : kLaneLimits)
        lanes_.push_back(std::make_unique<WorkerLane>(*this, limits.threads, limits.maxRequests));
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

HttpServer::IoContexts HttpServer::makeIoContexts()
{
    IoContexts contexts;
    for (unsigned i = 0; i < kIoThreads; ++i)
        contexts.push_back(std::make_unique<net::io_context>(1));  // run by one thread
    return contexts;
}

std::vector<HttpServer::KeepRunning> HttpServer::keepRunning(const IoContexts& contexts)
{
    std::vector<KeepRunning> guards;
    for (const auto& context : contexts)
        guards.push_back(net::make_work_guard(*context));
    return guards;
}

void HttpServer::serve()
{
    if (!acceptor_.is_open())
        return;
    accept();
    std::vector<std::thread> more;
    for (std::size_t i = 1; i < ioContexts_.size(); ++i)
        more.emplace_back([context = ioContexts_[i].get()] { runIoContext(*context); });
    runIoContext(*ioContexts_.front());
    for (auto& thread : more)
        thread.join();
}

// An exception from a completion handler leaves run(), which may be called
// again at once: the connection whose step threw is dropped, the others go on.
void HttpServer::runIoContext(boost::asio::io_context& context)
{
    while (!runContained("HTTP G/Ç", [&context] { context.run(); })) {
    }
}

net::io_context& HttpServer::nextIoContext()
{
    net::io_context& context = *ioContexts_[nextIoContext_];
    nextIoContext_ = (nextIoContext_ + 1) % ioContexts_.size();
    return context;
}

void HttpServer::accept()
{
    acceptor_.async_accept(nextIoContext().get_executor(), [this](boost::system::error_code ec, Socket socket) {
        if (ec == net::error::operation_aborted || !acceptor_.is_open())
            return;
        if (ec) {
            // Out of descriptors and the like: try again shortly rather than spin.
            auto timer = std::make_shared<net::steady_timer>(acceptor_.get_executor(), std::chrono::milliseconds(50));
            timer->async_wait([this, timer](boost::system::error_code) { accept(); });
            return;
        }
        // Beyond the cap the socket is dropped here, which closes it; no
        // operation of another thread is pending on it yet.
        // Accepting goes on whatever becomes of this connection.
        runContained("HTTP bağlantı kabulü", [&] {
            if (openConnections_.load() < policy_.maxConnections)
                std::make_shared<Session>(std::move(socket), *this)->start();
        });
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

std::optional<HttpReply> HttpServer::runOnLane(Lane lane, LaneRequest request)
{
    // How the policy words the refusal; the reply is built outside the lock.
    const std::function<HttpReply()>* refusal = &policy_.shuttingDown;
    {
        locking::MutexLock lock(handlersMu_);
        if (!draining_) {
            if (stopping_)
                request.clientGone->fire();
            auto clientGone = request.clientGone;
            // Under the lock, so a drain that begins now finds the request
            // queued and refuses it.
            if (laneFor(lane).tryPost(std::move(request))) {
                runningHandlers_.insert(std::move(clientGone));
                return std::nullopt;
            }
            refusal = &policy_.busy;
        }
    }
    return unavailableReply(*refusal);
}

HttpReply HttpServer::replyOf(const Route& route, const HttpRequest& request, const OneShotSignal& clientGone) const
{
    try {
        return route.handler(request, clientGone);
    } catch (...) {
        logEscapedException(request.path.c_str());
    }
    return policy_.failed ? policy_.failed() : plainReply(500, "500 Internal Server Error\n");
}

void HttpServer::finish(LaneRequest& request, HttpReply reply)
{
    {
        // Counted before the request counts as done, so a draining server
        // never sees neither.
        locking::MutexLock lock(handlersMu_);
        ++repliesPending_;
    }
    request.deliver(std::move(reply));
    const auto clientGone = std::move(request.clientGone);
    request = {};  // drop the session before the server may go
    locking::MutexLock lock(handlersMu_);
    runningHandlers_.erase(clientGone);
    handlersDone_.notify_all();
}

void HttpServer::replyDone()
{
    locking::MutexLock lock(handlersMu_);
    --repliesPending_;
    handlersDone_.notify_all();
}

void HttpServer::refuseUnstarted()
{
    std::vector<LaneRequest> queued;
    {
        locking::MutexLock lock(handlersMu_);
        draining_ = true;
        for (const auto& lane : lanes_)
            lane->takeQueued(queued);
    }
    for (auto& request : queued)
        finish(request, unavailableReply(policy_.shuttingDown));
}

void HttpServer::drainAndStop()
{
    net::post(acceptor_.get_executor(), [this] {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
    });
    refuseUnstarted();
    {
        locking::UniqueLock lock(handlersMu_);
        lock.wait(handlersDone_,
                  [this]() REQUIRES(handlersMu_) { return runningHandlers_.empty() && repliesPending_ == 0; });
    }
    stop();
}

void HttpServer::stop()
{
    {
        locking::MutexLock lock(handlersMu_);
        stopping_ = true;
        for (const auto& clientGone : runningHandlers_)
            clientGone->fire();
    }
    for (const auto& context : ioContexts_)
        context->stop();
}

}  // namespace kevo
