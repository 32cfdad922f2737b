// Calendar texts of UTC instants given as milliseconds since 1970, computed
// without the C library's time-zone functions (portable and thread-safe).
#pragma once

#include "journal/layer.h"

#include <cstdint>
#include <string>

namespace kevo::journal {

// RFC 3339 with milliseconds: "2026-12-15T06:52:24.123Z".
std::string rfc3339Utc(std::int64_t unixMs);
// For file names: "20261215T065224123Z".
std::string compactUtc(std::int64_t unixMs);
// Milliseconds since 1970 now, from the system clock.
std::int64_t unixMsNow();

}  // namespace kevo::journal
