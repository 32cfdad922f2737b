// The JSON envelope every API reply carries, and its encoding.
#pragma once

#include "layer.h"

#include "http_server.h"

#include <boost/json/value.hpp>

#include <optional>
#include <string>

namespace kevo {

// The envelope of every reply the API writes.
struct Response {
    bool success = false;
    std::string message;                     // written only when not empty
    std::optional<boost::json::value> data;  // written only when present
    std::string error;                       // written only when not empty
};

// Appends `value` as compact JSON. Texts escape <, > and & as \u003c, \u003e
// and \u0026 (the reply may be embedded in HTML by a client); numbers take
// their shortest round-trip form in plain decimal notation (100, 12.5).
void appendJson(std::string& out, const boost::json::value& value);

// The envelope as the body of a reply: keys in the order success, message,
// data, error, then one line feed.
std::string encodeResponse(const Response& response);

// A reply whose body is the encoded envelope.
HttpReply jsonReply(unsigned status, const Response& response);

}  // namespace kevo
