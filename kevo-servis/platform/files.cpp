/*
 * Replaces, creates and reads small files through POSIX calls, and reports each failure as a text
 * holding the operation, the path and the system's reason. Replacement runs in a fixed order: a
 * fresh temporary file is written and flushed, renamed over the target, and then its directory is
 * flushed. Both secret readers share one routine that checks the opened file before reading it and
 * differ only in whether owner and permission bits count. An empty optional means success
 * throughout.
 */
#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kevo::platform {
namespace {

// Takes the reason from errno, so it has to run straight after the failing call, before another
// one can overwrite it.
std::string systemError(const char* operation, const std::string& path)
{
    return std::string(operation) + " " + path + ": " + std::strerror(errno);
}

// Keeps the trailing slash, so "/a.json" gives "/" and not an empty name; a plain "a.json" gives
// ".".
std::string directoryOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// Creates a file no one else has: the pid and a counter make the name unique
// among this host's writers, O_EXCL refuses a leftover of that name.
int createUniqueFile(const std::string& prefix, std::string& path)
{
    static std::atomic<unsigned> counter{0};
    path = prefix + std::to_string(::getpid()) + "." + std::to_string(++counter);
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
}

// A single write may take only part of the data, so the loop goes on from the count written so far
// and repeats a call that a signal interrupted. Success is reported only after fsync, which the
// later rename relies on.
std::optional<std::string> writeAll(int fd, const std::string& data, const std::string& path)
{
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return systemError("write", path);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        return systemError("sync", path);
    }
    return std::nullopt;
}

// Flushing the directory is best effort: the new contents are already on the
// disk, and some file systems refuse fsync on a directory.
void syncDirectoryOf(const std::string& path)
{
    const int dir = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

std::optional<std::string> readSecretFile(const std::string& path, std::string& contents, bool ownerOnly)
{
    // Non-blocking, so a FIFO named by mistake is refused instead of waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return systemError("open", path);
    }
    // The checks look at the open descriptor, not the path, so the file checked is the one read
    // even if the path is replaced meanwhile.
    struct stat status {};
    std::optional<std::string> error;
    if (::fstat(fd, &status) != 0) {
        error = systemError("stat", path);
    } else if (!S_ISREG(status.st_mode)) {
        error = path + ": not a regular file";
    } else if (ownerOnly && status.st_uid != ::geteuid() && status.st_uid != 0) {
        error = path + ": owned by another user";
    } else if (ownerOnly && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        error = path + ": group or others have access to it";
    }
    char buffer[4096];
    ssize_t n = 0;
    // A failed check skips the loop and leaves contents untouched. Bytes are appended, and a read
    // error midway leaves the part already read, so contents counts only when no error is
    // returned.
    while (!error && (n = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = systemError("read", path);
        } else {
            contents.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return error;
}

}  // namespace

std::optional<std::string> replaceFileDurably(const std::string& path, const std::string& data)
{
    std::string temporary;
    const int fd = createUniqueFile(path + ".tmp.", temporary);
    // Nothing is unlinked here: a file of that name, if there is one, was not created by this
    // call.
    if (fd < 0) {
        return systemError("open", temporary);
    }
    std::optional<std::string> error = writeAll(fd, data, temporary);
    // The descriptor is closed in either case, but a close failure is reported only when no
    // earlier error explains more.
    if (::close(fd) != 0 && !error) {
        error = systemError("close", temporary);
    }
    // The temporary name extends path itself, so both lie in one directory, where rename can swap
    // the file in one step.
    if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "rename " + temporary + " " + path + ": " + std::strerror(errno);
    }
    if (error) {
        ::unlink(temporary.c_str());
        return error;
    }
    syncDirectoryOf(path);
    return std::nullopt;
}

std::optional<std::string> createFileIfMissing(const std::string& path, unsigned mode)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
        return errno == EEXIST ? std::nullopt : std::optional<std::string>(systemError("create", path));
    }
    // The umask may have removed bits at open; fchmod sets them exactly.
    const bool modeSet = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    const std::optional<std::string> error =
        modeSet ? std::nullopt : std::optional<std::string>(systemError("chmod", path));
    ::close(fd);
    return error;
}

std::optional<std::string> readOwnerOnlyFile(const std::string& path, std::string& contents)
{
    return readSecretFile(path, contents, true);
}

std::optional<std::string> readCredentialFile(const std::string& path, std::string& contents)
{
    return readSecretFile(path, contents, false);
}

std::tm localTime(std::time_t t)
{
    // localtime_r fills this local struct instead of the C library's shared one, so threads do not
    // overwrite each other's result.
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

}  // namespace kevo::platform
