// File operations the service needs beyond the standard library.
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace kevo::platform {

// Writes data to path (created or truncated, ordinary read-write
// permissions) and flushes it to the disk before returning. On failure
// returns the operation and the system's reason, e.g.
// "open device_config.json.tmp: Permission denied".
std::optional<std::string> writeFileDurably(const std::string& path, const std::string& data);

// Creates path as an empty file with exactly these permission bits (POSIX
// mode, e.g. 0640, whatever the umask) unless something of that name exists.
std::optional<std::string> createFileIfMissing(const std::string& path, unsigned mode);

// Renames from to to, replacing an existing file, and flushes the directory
// entry so the rename survives a crash.
std::optional<std::string> replaceFile(const std::string& from, const std::string& to);

// The local calendar time of t.
std::tm localTime(std::time_t t);

}  // namespace kevo::platform
