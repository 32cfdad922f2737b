// The control page's request reader: one HTTP/1.x request from the start of
// a buffer, within fixed limits. Nothing but the page's own small requests is
// expected, so anything larger or unusual is refused instead of handled.
#pragma once

#include <QByteArray>
#include <QMap>

namespace sim {

constexpr int kMaxRequestHeadBytes = 8192;  // request line and headers
constexpr int kMaxRequestBodyBytes = 1024;

struct HttpRequest {
    QByteArray method;
    QByteArray path;                       // the target without its query
    QMap<QByteArray, QByteArray> headers;  // names in lower case, values trimmed
    QByteArray body;

    QByteArray header(const QByteArray& lowerCaseName) const { return headers.value(lowerCaseName); }
};

enum class RequestRead {
    Incomplete,  // wait for more bytes
    Complete,
    HeadTooLarge,  // no end of headers within kMaxRequestHeadBytes
    BodyTooLarge,  // Content-Length above kMaxRequestBodyBytes
    Malformed,     // bad request line, header, length, or a transfer coding
};

RequestRead readRequest(const QByteArray& buffer, HttpRequest* request);

}  // namespace sim
