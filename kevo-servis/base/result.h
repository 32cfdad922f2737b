// How an operation of the service reports failure: one line of Turkish text
// that reaches the HTTP client unchanged.
#pragma once

#include "base/layer.h"

#include <optional>
#include <string>

namespace kevo {

// An operation's failure as one line of Turkish text that reaches the HTTP
// client unchanged; no value means success.
using Error = std::optional<std::string>;

// A value together with the error of the operation that produced it; the
// value is meaningful only when there is no error.
template <typename T> struct Result {
    T value{};
    Error error;

    bool ok() const { return !error.has_value(); }
};

}  // namespace kevo
