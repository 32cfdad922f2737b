/*
 * Turns received bytes into a request with Beast's parser, in steps the caller orders: start a
 * parser, feed it up to the header, check the framing, feed it the rest, then copy the message
 * out.
 */
#include "http_request_reading.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include <string>

namespace kevo {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

std::string pathOf(beast::string_view target)
{
    // Without a '?' this is npos and substr keeps the whole target. Only the first one splits:
    // "/a?b=1?c" gives "/a" and "b=1?c".
    const auto query = target.find('?');
    return std::string(target.substr(0, query));
}

std::string queryOf(beast::string_view target)
{
    const auto query = target.find('?');
    return query == beast::string_view::npos ? std::string() : std::string(target.substr(query + 1));
}

}  // namespace

void startRequestParser(std::optional<RequestParser>& parser)
{
    // A parser serves one message, so the former one is destroyed and rebuilt.
    parser.emplace();
    parser->body_limit(kRequestBodyLimit);
}

beast::error_code parseReceived(RequestParser& parser, beast::flat_buffer& received, ReadUpTo upTo)
{
    beast::error_code ec;
    while (received.size() > 0 && !reached(parser, upTo)) {
        const std::size_t used = parser.put(received.data(), ec);
        received.consume(used);
        if (ec == http::error::need_more)
            return {};
        // Stopping when nothing was consumed keeps the loop from spinning.
        if (ec || used == 0)
            return ec;
    }
    return ec;
}

bool reached(const RequestParser& parser, ReadUpTo upTo)
{
    return upTo == ReadUpTo::Header ? parser.is_header_done() : parser.is_done();
}

beast::error_code parseEndOfStream(RequestParser& parser)
{
    if (!parser.got_some())
        return http::error::end_of_stream;
    beast::error_code ec;
    parser.put_eof(ec);
    return ec;
}

bool isMalformedRequest(const beast::error_code& ec)
{
    // Socket errors belong to another category and give false; a body over the limit is an error
    // of this one and counts as malformed.
    return ec && &ec.category() == &http::make_error_code(http::error::end_of_stream).category()
           && ec != http::error::end_of_stream && ec != http::error::partial_message;
}

beast::error_code checkFraming(const RequestParser& parser)
{
    const auto& header = parser.get();
    const auto hosts = header.count(http::field::host);
    // Version 11 is HTTP/1.1; HTTP/1.0 may omit Host.
    if (hosts > 1 || (hosts == 0 && header.version() >= 11))
        return http::error::bad_field;
    const auto encodings = header.count(http::field::transfer_encoding);
    if (encodings == 0)
        return {};
    if (encodings > 1 || header.count(http::field::content_length) > 0
        || !beast::iequals(header[http::field::transfer_encoding], "chunked"))
        return http::error::bad_transfer_encoding;
    return {};
}

HttpRequest requestOf(const RequestParser::value_type& message)
{
    // Everything is copied, so the request can outlive the parser.
    HttpRequest request{
        std::string(message.method_string()), pathOf(message.target()), message.body(), queryOf(message.target()), {}};
    for (const auto& field : message)
        request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    return request;
}

}  // namespace kevo
