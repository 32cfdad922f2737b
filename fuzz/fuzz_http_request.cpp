// The service's request reading on arbitrary client bytes: requests are read
// one after the other from one connection, as the server does on a kept-alive
// connection, with the parser limits the server uses. The first byte sets
// how many bytes each read from the socket delivers, so the parser's
// incremental paths are reached as over a slow connection; the rest is what
// the client sent.
#include "http_request_reading.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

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
        buffered_.append(sent_.substr(0, n));
        sent_.remove_prefix(n);
        return true;
    }

    std::string& buffered() { return buffered_; }

private:
    std::string_view sent_;
    const std::size_t piece_;
    std::string buffered_;
};

// Reads one request as the server does; false when the connection ends with
// it (malformed, cut off, or not kept alive).
bool readOneRequest(Connection& connection)
{
    std::optional<kevo::RequestParser> parser;
    kevo::startRequestParser(parser);
    beast::error_code ec;
    for (;;) {
        std::string& buffered = connection.buffered();
        std::size_t used = 0;
        if (!buffered.empty()) {
            used = parser->put(boost::asio::buffer(buffered), ec);
            buffered.erase(0, used);
        }
        if (ec == http::error::need_more)
            ec = {};
        if (ec || parser->is_done())
            break;
        if (used > 0)
            continue;
        if (!connection.receive()) {
            // End of stream: a request cut short, or none started.
            if (parser->got_some())
                parser->put_eof(ec);
            else
                ec = http::error::end_of_stream;
            break;
        }
    }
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

} // namespace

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
