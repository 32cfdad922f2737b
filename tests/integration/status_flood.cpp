#include "status_flood.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kevo::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// mu guards replies and answers, which the io thread writes and the test thread reads. ioc holds
// the pending handlers and, through them, the clients.
struct StatusFlood::State {
    net::io_context ioc;
    tcp::endpoint endpoint;
    std::atomic<bool> stopping{false};
    std::mutex mu;
    std::condition_variable answered;
    std::map<unsigned, long> replies;
    long answers = 0;  // replies with a status

    // Status 0 stands for a failure: it is tallied but neither raises answers nor wakes the
    // waiter, so a server refusing connections cannot satisfy waitForReplies().
    void record(unsigned status)
    {
        std::lock_guard<std::mutex> lock(mu);
        ++replies[status];
        if (status != 0) {
            ++answers;
            answered.notify_all();
        }
    }
};

namespace {

// One client: connect, then status requests one after the other; after a
// failure it connects again, after a 503 it waits a moment as a polite
// client would.
class FloodClient : public std::enable_shared_from_this<FloodClient> {
public:
    // The state outlives every client: they live in its io_context's handlers.
    explicit FloodClient(StatusFlood::State& state) : state_(state), stream_(state.ioc), pause_(state.ioc)
    {
        request_.method(http::verb::get);
        request_.target("/api/v1/device/status");
        request_.version(11);
        request_.set(http::field::host, "127.0.0.1");
        request_.keep_alive(true);
    }

    void connect()
    {
        if (state_.stopping)
            return;
        stream_.async_connect(state_.endpoint, [self = shared_from_this()](beast::error_code ec) {
            if (ec)
                return self->failed();
            self->ask();
        });
    }

private:
    void ask()
    {
        if (state_.stopping)
            return;
        // self is what keeps the client alive while the operation is pending, since the
        // constructor drops its own pointer right after connect().
        http::async_write(stream_, request_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec)
                return self->failed();
            self->reply_ = {};
            http::async_read(self->stream_, self->buffer_, self->reply_,
                             [self](beast::error_code ec, std::size_t) { self->onReply(ec); });
        });
    }

    void onReply(beast::error_code ec)
    {
        if (ec)
            return failed();
        const unsigned status = reply_.result_int();
        state_.record(status);
        if (status != 503)
            return ask();
        pause_.expires_after(std::chrono::milliseconds(10));
        pause_.async_wait([self = shared_from_this()](beast::error_code) { self->ask(); });
    }

    void failed()
    {
        if (state_.stopping)
            return;
        state_.record(0);
        beast::error_code ignored;
        stream_.socket().close(ignored);
        // Bytes left over from the broken connection would otherwise be parsed as the start of the
        // next reply.
        buffer_.clear();
        connect();
    }

    StatusFlood::State& state_;
    beast::tcp_stream stream_;
    net::steady_timer pause_;
    beast::flat_buffer buffer_;
    http::request<http::empty_body> request_;
    http::response<http::string_body> reply_;
};

}  // namespace

StatusFlood::StatusFlood(std::uint16_t port, int clients) : state_(std::make_unique<State>())
{
    state_->endpoint = tcp::endpoint(net::ip::make_address("127.0.0.1"), port);
    for (int i = 0; i < clients; ++i)
        std::make_shared<FloodClient>(*state_)->connect();
    // The connects are started before run(), which returns at once when the io_context has no
    // work.
    thread_ = std::thread([state = state_.get()] { state->ioc.run(); });
}

StatusFlood::~StatusFlood()
{
    stop();
}

// Returns false when the count is not reached within 30 seconds, so a dead server fails a test
// instead of hanging it.
bool StatusFlood::waitForReplies(long count)
{
    std::unique_lock<std::mutex> lock(state_->mu);
    return state_->answered.wait_for(lock, std::chrono::seconds(30), [&] { return state_->answers >= count; });
}

std::map<unsigned, long> StatusFlood::stop()
{
    // The destructor calls stop() too. After an explicit stop the state is gone, and this return
    // avoids joining the thread twice.
    if (!state_)
        return {};
    state_->stopping = true;
    state_->ioc.stop();
    thread_.join();
    // No lock is needed here: after the join no handler can still be recording.
    const auto replies = state_->replies;
    state_.reset();  // with its io_context go the clients and their connections
    return replies;
}

}  // namespace kevo::testing
