/*
 * Parses one HTTP/1.x request from the start of a buffer that may still be growing. The caller
 * passes the whole buffer again after each arrival; parsing keeps no state between calls and
 * starts over. Size limits are checked as early as possible, and request is complete only when the
 * result is Complete.
 */
#include "http_request.h"

#include <QList>

namespace sim {

namespace {

// Nine digits at most keep the value below the int limit, so toInt() cannot overflow. Signs and
// blanks are refused.
bool isDecimal(const QByteArray& text)
{
    if (text.isEmpty() || text.size() > 9) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Exactly one space may separate the three parts, since a second one yields an extra empty part.
// "/state?x=1" is stored as "/state".
bool readRequestLine(const QByteArray& line, HttpRequest* request)
{
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || parts[0].isEmpty() || !parts[1].startsWith('/') || !parts[2].startsWith("HTTP/1.")) {
        return false;
    }
    request->method = parts[0];
    const int query = parts[1].indexOf('?');
    request->path = query < 0 ? parts[1] : parts[1].left(query);
    return true;
}

// Splits at the first colon, so "Host: localhost:80" keeps its port. A space before the colon is
// refused, which also rules out continuation lines that begin with one.
bool readHeader(const QByteArray& line, HttpRequest* request)
{
    const int colon = line.indexOf(':');
    if (colon <= 0 || line.left(colon).contains(' ')) {
        return false;
    }
    const QByteArray name = line.left(colon).toLower();
    if (request->headers.contains(name)) {
        return false;  // a repeated header (two lengths, two hosts) is never the page's
    }
    request->headers.insert(name, line.mid(colon + 1).trimmed());
    return true;
}

}  // namespace

RequestRead readRequest(const QByteArray& buffer, HttpRequest* request)
{
    const int headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        return buffer.size() > kMaxRequestHeadBytes ? RequestRead::HeadTooLarge : RequestRead::Incomplete;
    }
    if (headEnd + 4 > kMaxRequestHeadBytes) {
        return RequestRead::HeadTooLarge;
    }
    *request = HttpRequest();
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        // The cut at headEnd took the last line's '\r' away, so only that line may lack it; a bare
        // '\n' elsewhere is malformed.
        if (!line.endsWith('\r') && i + 1 < lines.size()) {
            return RequestRead::Malformed;
        }
        const QByteArray text = line.endsWith('\r') ? line.chopped(1) : line;
        if (i == 0 ? !readRequestLine(text, request) : !readHeader(text, request)) {
            return RequestRead::Malformed;
        }
    }
    if (request->headers.contains("transfer-encoding")) {
        return RequestRead::Malformed;
    }
    int length = 0;
    if (request->headers.contains("content-length")) {
        const QByteArray text = request->header("content-length");
        if (!isDecimal(text)) {
            return RequestRead::Malformed;
        }
        length = text.toInt();
    }
    // Judged from the announced length, before waiting for the body.
    if (length > kMaxRequestBodyBytes) {
        return RequestRead::BodyTooLarge;
    }
    const int bodyStart = headEnd + 4;
    if (buffer.size() - bodyStart < length) {
        return RequestRead::Incomplete;
    }
    request->body = buffer.mid(bodyStart, length);
    return RequestRead::Complete;
}

}  // namespace sim
