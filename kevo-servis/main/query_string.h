// Reading a request's query ("a=1&b=x%20y").
#pragma once

#include "layer.h"

#include <optional>
#include <string>
#include <string_view>

namespace kevo {

// The decoded value of the first parameter of that name (percent escapes and
// '+' for space); none when absent or badly escaped.
std::optional<std::string> queryParameter(std::string_view query, std::string_view name);

}  // namespace kevo
