// File operations the service needs beyond the standard library.
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace kevo::platform {

// Replaces path with data as one step: writes a new file of a name no other
// writer uses (path + ".tmp." and a unique suffix, mode 0640 narrowed by the
// umask), flushes it to the disk and renames it over path. A reader sees the
// old file or the new one, never a mix. On failure the temporary file is
// removed, path is unchanged, and the error names the operation and the
// system's reason, e.g. "open device_config.json.tmp.12.1: Permission denied".
std::optional<std::string> replaceFileDurably(const std::string& path, const std::string& data);

// Creates path as an empty file with exactly these permission bits (POSIX
// mode, e.g. 0640, whatever the umask) unless something of that name exists.
std::optional<std::string> createFileIfMissing(const std::string& path, unsigned mode);

// Reads a file that holds a secret. An error when it cannot be read, is not
// a regular file, belongs to a user other than this process's (or root), or
// gives group or others any permission.
std::optional<std::string> readOwnerOnlyFile(const std::string& path, std::string& contents);
// Reads a secret that systemd handed over as a credential: a regular file in
// a directory only this service may enter. Its permission bits are systemd's
// (an access list for the service's user), so only its kind is checked.
std::optional<std::string> readCredentialFile(const std::string& path, std::string& contents);

// The local calendar time of t.
std::tm localTime(std::time_t t);

}  // namespace kevo::platform
