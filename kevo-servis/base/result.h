// How an operation of the service reports failure: what kind of failure it
// was, which decides the HTTP status, and one line of Turkish text that
// reaches the HTTP client unchanged.
#pragma once

#include "base/layer.h"

#include <optional>
#include <string>

namespace kevo {

// What kind of failure an operation met. The HTTP layer picks the status of
// the reply from the kind alone (main/replies.cpp, httpStatus).
enum class ErrorKind {
    Device,       // the ECR or the library failed, or did not answer
    Refused,      // the device manager refused the step in the state it found
                  // (a payment running, no open sale, keypad not locked)
    InProgress,   // other work holds what the step needs and will end on its
                  // own or when the client ends it: a payment, an open sale,
                  // a report, a request with the same Idempotency-Key
    Cancelled,    // a cancel request ended the step before it was done
    BadRequest,   // the request itself is malformed or out of range
    NotFound,     // nothing is recorded under what the request names
    KeyReused,    // the Idempotency-Key belongs to a different request
    Journal,      // the SQLite journal could not be read or written
    Settings,     // a settings file of the service could not be read or written
    Interrupted,  // the service stopped during the step; its end is what the
                  // register was found in afterwards, or unknown
    Unavailable,  // the service takes no such request now (shutting down, full)
};

// An operation's failure: its kind and one line of Turkish text that reaches
// the HTTP client unchanged.
struct Failure {
    ErrorKind kind = ErrorKind::Device;
    std::string text;

    bool operator==(const Failure& other) const { return kind == other.kind && text == other.text; }
};

// The failure of an operation; no value means success.
using Error = std::optional<Failure>;

// A value together with the error of the operation that produced it; the
// value is meaningful only when there is no error.
template <typename T> struct Result {
    T value{};
    Error error;

    bool ok() const { return !error.has_value(); }
};

}  // namespace kevo
