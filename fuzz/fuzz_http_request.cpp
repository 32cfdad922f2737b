// The service's request reading on arbitrary client bytes: requests are read
// one after the other from one connection, as the server does on a kept-alive
// connection, with the parser limits the server uses. The first byte sets
// how many bytes each read from the socket delivers, so the parser's
// incremental paths are reached as over a slow connection; the rest is what
// the client sent.
#include "http_request_reading.h"

#include <boost/asio/buffer.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;

// What the client sent, handed out piece by piece, and what has arrived but
// is not yet parsed (the server's read buffer).
class Connection {
public:
    Connection(std::string_view sent, std::size_t piece) : sent_(sent), piece_(piece) {}

    bool receive()
    {
        if (sent_.empty())
            return false;
        const std::size_t n = std::min(piece_, sent_.size());
        received_.commit(boost::asio::buffer_copy(received_.prepare(n), boost::asio::buffer(sent_.data(), n)));
        sent_.remove_prefix(n);
        return true;
    }

    beast::flat_buffer& received() { return received_; }

private:
    std::string_view sent_;
    const std::size_t piece_;
    beast::flat_buffer received_;
};

// Reads as the server does: parses what has arrived, receives more only when
// the parser needs it.
beast::error_code readUpTo(Connection& connection, kevo::RequestParser& parser, kevo::ReadUpTo upTo)
{
    for (;;) {
        if (const auto ec = kevo::parseReceived(parser, connection.received(), upTo))
            return ec;
        if (kevo::reached(parser, upTo))
            return {};
        if (!connection.receive())
            return kevo::parseEndOfStream(parser);
    }
}

// Reads one request as the server does, the header first, then the rest;
// false when the connection ends with it (malformed, cut off, or not kept
// alive).
bool readOneRequest(Connection& connection)
{
    std::optional<kevo::RequestParser> parser;
    kevo::startRequestParser(parser);
    beast::error_code ec = readUpTo(connection, *parser, kevo::ReadUpTo::Header);
    if (!ec)
        ec = kevo::checkFraming(*parser);
    if (!ec)
        ec = readUpTo(connection, *parser, kevo::ReadUpTo::Message);
    // A malformed request is answered with 400, a cut one with nothing;
    // either way the connection ends there.
    if (ec)
        return false;

    const auto& message = parser->get();
    const kevo::HttpRequest request = kevo::requestOf(message);
    // What the handlers rely on: the body within the limit, the query apart.
    if (request.body.size() > kevo::kRequestBodyLimit || request.path.find('?') != std::string::npos)
        std::abort();
    return message.keep_alive();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = data[0] == 0 ? size : data[0];
    Connection connection(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), piece);
    while (readOneRequest(connection)) {
    }
    return 0;
}
