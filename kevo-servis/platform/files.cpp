#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kevo::platform {
namespace {

std::string systemError(const char* operation, const std::string& path) {
    return std::string(operation) + " " + path + ": " + std::strerror(errno);
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

}  // namespace

std::optional<std::string> writeFileDurably(const std::string& path, const std::string& data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return systemError("open", path);
    }
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const std::string error = systemError("write", path);
            ::close(fd);
            return error;
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const std::string error = systemError("sync", path);
        ::close(fd);
        return error;
    }
    if (::close(fd) != 0) {
        return systemError("close", path);
    }
    return std::nullopt;
}

std::optional<std::string> createFileIfMissing(const std::string& path, unsigned mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
        return errno == EEXIST ? std::nullopt : std::optional<std::string>(systemError("create", path));
    }
    const bool modeSet = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    const std::optional<std::string> error =
        modeSet ? std::nullopt : std::optional<std::string>(systemError("chmod", path));
    ::close(fd);
    return error;
}

std::optional<std::string> replaceFile(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return "rename " + from + " " + to + ": " + std::strerror(errno);
    }
    // Flushing the directory is best effort: the new contents are already on
    // the disk, and some file systems refuse fsync on a directory.
    const int dir = ::open(directoryOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

std::tm localTime(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

}  // namespace kevo::platform
