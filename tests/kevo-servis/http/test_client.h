// Blocking HTTP client for the tests: real sockets to 127.0.0.1.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kevo::testing {

struct ClientReply {
    unsigned status = 0;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers{};

    // The first header of that name (any case); empty when absent.
    std::string header(const std::string& name) const;
};

// Request headers beyond Host, Content-Type and Content-Length.
using ClientHeaders = std::vector<std::pair<std::string, std::string>>;

// One request on a fresh connection. An empty body sends no body.
ClientReply sendRequest(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::string& body = "", const ClientHeaders& headers = {});

// A raw connection for requests the ordinary client cannot make (partial,
// slow, several on one connection) and for closing mid-request.
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port);
    void send(const std::string& bytes);
    // Reads one reply with the ordinary parser; status 0 when the server
    // closed the connection instead.
    ClientReply readReply();
    // Reads until the server closes the connection, at most `limit` long;
    // returns what arrived, and whether the close came in time.
    bool waitForClose(std::chrono::milliseconds limit, std::string& received);
    void close();
    // Breaks the connection off (a reset instead of an orderly close).
    void reset();

private:
    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::socket socket_;
    boost::beast::flat_buffer buffer_;  // bytes read past the last reply
};

// A request as it goes on the wire.
std::string requestBytes(const std::string& method, const std::string& target, const std::string& body = "",
                         const ClientHeaders& headers = {});

}  // namespace kevo::testing
