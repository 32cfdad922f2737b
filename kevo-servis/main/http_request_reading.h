// How the bytes of one request become an HttpRequest: the parser's limits,
// which read errors are the client's fault, and the handler's view of the
// parsed message. The server and the request fuzz target both read requests
// through this unit, so the fuzzer sees exactly what the server accepts.
#pragma once

#include "layer.h"

#include "http_server.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <optional>

namespace kevo {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// No request body of the API comes near this; a larger one is refused
// before it is buffered.
inline constexpr std::uint64_t kRequestBodyLimit = 1024 * 1024;

// A fresh parser for the next request, under the service's limits.
void startRequestParser(std::optional<RequestParser>& parser);

// How much of a request a read waits for: the header alone (so a client that
// asks before sending its body can be told to go on), or the whole message.
enum class ReadUpTo { Header, Message };

// Hands the parser the bytes received so far until it reaches `upTo`, needs
// more bytes or finds the request malformed; the bytes it took leave
// `received`, the rest stays for the next request. Needing more bytes is no
// error: reached() then tells whether another read is due.
boost::beast::error_code parseReceived(RequestParser& parser, boost::beast::flat_buffer& received, ReadUpTo upTo);
bool reached(const RequestParser& parser, ReadUpTo upTo);

// The client ended its side of the connection: the error that ends the
// request (end_of_stream when none had begun, partial_message when one was
// cut short), or none when the message was complete.
boost::beast::error_code parseEndOfStream(RequestParser& parser);

// True when a read ended because the client sent something that is not an
// acceptable request (answered 400), false for a connection that failed or
// ended mid-request.
bool isMalformedRequest(const boost::beast::error_code& ec);

// Once the header is complete: a request whose framing two readers could
// understand differently, so that its body might be taken for a request of
// its own, is malformed. HTTP/1.1 needs exactly one Host; a Transfer-Encoding
// must be exactly "chunked", alone, and without a Content-Length.
boost::beast::error_code checkFraming(const RequestParser& parser);

// The handler's view of a request: the whole message, or its header alone
// (with an empty body) while the body is still to come.
HttpRequest requestOf(const RequestParser::value_type& message);

}  // namespace kevo
