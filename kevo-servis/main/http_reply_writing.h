// The bytes of a reply on the wire, written into one buffer so that a reply
// leaves in a single send.
#pragma once

#include "layer.h"

#include "http_server.h"

#include <string>
#include <vector>

namespace kevo {

// Appends `reply` to `out` as an HTTP/1.1 response: the status line, then
// Content-Type (when set), the reply's own headers, `addedHeaders`,
// "Connection: close" when the connection ends after it, Content-Length (not
// for a streamed reply), the empty line, and the body unless the request was
// HEAD (whose reply keeps the body's Content-Length).
void appendReplyBytes(std::string& out, const HttpReply& reply, const std::vector<HttpHeader>& addedHeaders,
                      bool keepAlive, bool head);

}  // namespace kevo
