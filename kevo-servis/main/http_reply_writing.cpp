/*
 * Writes a reply as text at the end of the caller's buffer. It never clears that buffer, so the
 * caller must empty it between replies.
 */
#include "http_reply_writing.h"

#include <boost/beast/http/status.hpp>

#include <charconv>

namespace kevo {
namespace {

void appendHeader(std::string& out, std::string_view name, std::string_view value)
{
    out.append(name).append(": ").append(value).append("\r\n");
}

void appendStatusLine(std::string& out, unsigned status)
{
    // Exactly three digits and no terminator, hence the explicit size: 404 gives 404/100%10 = 4,
    // 404/10%10 = 0 and 404%10 = 4.
    const char code[] = {char('0' + status / 100 % 10), char('0' + status / 10 % 10), char('0' + status % 10)};
    out.append("HTTP/1.1 ").append(code, sizeof code).append(" ");
    const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    out.append(reason.data(), reason.size()).append("\r\n");
}

}  // namespace

void appendReplyBytes(std::string& out, const HttpReply& reply, const std::vector<HttpHeader>& addedHeaders,
                      bool keepAlive, bool head)
{
    appendStatusLine(out, reply.status);
    if (!reply.contentType.empty())
        appendHeader(out, "Content-Type", reply.contentType);
    for (const auto& header : reply.headers)
        appendHeader(out, header.name, header.value);
    for (const auto& header : addedHeaders)
        appendHeader(out, header.name, header.value);
    if (!keepAlive)
        appendHeader(out, "Connection", "close");
    // Without a length only the closing connection marks the end of a streamed body, so a stream
    // needs keepAlive false.
    if (!reply.stream) {
        // Room for the 20 digits of the largest 64-bit size, so the conversion cannot run out of
        // space.
        char length[24];
        const auto lengthEnd = std::to_chars(length, length + sizeof length, reply.body.size()).ptr;
        appendHeader(out, "Content-Length", std::string_view(length, lengthEnd - length));
    }
    out.append("\r\n");
    if (!head)
        out.append(reply.body);
}

}  // namespace kevo
