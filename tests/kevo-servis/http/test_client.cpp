/*
 * Builds HTTP/1.1 requests by hand and sends them over blocking loopback sockets, so a test
 * controls the exact bytes. sendRequest covers the usual case: it opens a RawConnection, writes
 * the text from requestBytes and parses one reply. Tests that need partial or repeated requests
 * use RawConnection directly, whose buffer carries over from one reply to the next.
 */
#include "test_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <sys/socket.h>
#include <sys/time.h>

namespace kevo::testing {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

std::string requestBytes(const std::string& method, const std::string& target, const std::string& body,
                         const ClientHeaders& headers)
{
    std::string bytes = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers)
        bytes += name + ": " + value + "\r\n";
    // An empty body leaves out both headers; the body "{}" gives Content-Length 2. The caller's
    // own headers are written as given, without a check for duplicates.
    if (!body.empty())
        bytes += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return bytes + "\r\n" + body;
}

ClientReply sendRequest(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::string& body, const ClientHeaders& headers)
{
    RawConnection connection(port);
    connection.send(requestBytes(method, target, body, headers));
    return connection.readReply();
}

std::string ClientReply::header(const std::string& name) const
{
    for (const auto& [headerName, value] : headers)
        if (boost::beast::iequals(headerName, name))
            return value;
    return {};
}

RawConnection::RawConnection(std::uint16_t port) : socket_(ioc_)
{
    // This overload throws when the connection fails, so a missing server shows up as an exception
    // and not as a status 0 reply.
    socket_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    // No test may hang on a server that never answers.
    timeval limit{10, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

void RawConnection::send(const std::string& bytes)
{
    net::write(socket_, net::buffer(bytes));
}

ClientReply RawConnection::readReply()
{
    http::response_parser<http::string_body> parser;
    // A reply body above 16 MiB makes the read fail, which the caller sees as an empty reply.
    parser.body_limit(16 * 1024 * 1024);
    boost::system::error_code ec;
    // The read may take in bytes beyond this reply. They stay in the member buffer_, and a local
    // buffer would lose the start of the next reply.
    http::read(socket_, buffer_, parser, ec);
    // Any read or parse error ends here, not just a closed connection, and what had arrived of the
    // reply is dropped.
    if (ec)
        return {};
    const auto& response = parser.get();
    ClientReply reply{response.result_int(), std::string(response[http::field::content_type]), response.body()};
    // Repeated headers stay separate entries, so header() finds the first.
    for (const auto& field : response)
        reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    return reply;
}

bool RawConnection::waitForClose(std::chrono::milliseconds limit, std::string& received)
{
    // The microsecond part must stay below one million, hence the split: 1500 ms becomes 1 s and
    // 500000 us.
    timeval wait{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char chunk[1024];
    for (;;) {
        boost::system::error_code ec;
        const std::size_t n = socket_.read_some(net::buffer(chunk), ec);
        // Appends without clearing what the caller passed in. On an error n is 0, so nothing is
        // added.
        received.append(chunk, n);
        // An orderly close and a reset both count as closed.
        if (ec == net::error::eof || ec == net::error::connection_reset)
            return true;
        if (ec)
            return false;  // the receive time-out: still open
    }
}

void RawConnection::close()
{
    boost::system::error_code ignored;
    socket_.close(ignored);
}

void RawConnection::reset()
{
    boost::system::error_code ignored;
    // Must be set before the close: with a linger time of zero, closing drops unsent data and
    // sends a reset.
    socket_.set_option(boost::asio::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
}

}  // namespace kevo::testing
