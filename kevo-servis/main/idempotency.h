// The pieces of an idempotent payment request: the key's rule, the request's
// fingerprint and the id under which every payment is journalled.
#pragma once

#include "layer.h"

#include "base/result.h"

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace kevo {

// The request header that names a payment for retries.
constexpr const char* kIdempotencyKeyHeader = "Idempotency-Key";

// 1 to 64 printable ASCII characters, no space.
bool validIdempotencyKey(std::string_view key);
// The failure of a request whose key breaks that rule.
Failure invalidIdempotencyKey();

// The SHA-1 (hex) of the endpoint and the decoded request written as compact
// JSON: two bodies that decode to the same request (key case, spacing, key
// order, unknown keys) have the same fingerprint.
std::string requestFingerprint(std::string_view endpoint, const boost::json::value& decodedRequest);

// A new random sale id (a version 4 UUID in its text form).
std::string newSaleId();

}  // namespace kevo
