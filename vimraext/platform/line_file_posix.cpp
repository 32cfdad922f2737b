/*
 * Appends lines through one descriptor kept open between writes. Before each append the link count
 * is checked, and the name is looked up too once the interval has passed; if either check fails,
 * the file is closed and opened again by name.
 */
#include "platform/line_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vimraext {

namespace {

constexpr mode_t kCreatedFileMode = 0640;

// False once the open file has lost its last name: deleted.
bool stillLinked(const LineFile::OpenFile& file)
{
    struct stat status;
    return ::fstat(file.descriptor, &status) == 0 && status.st_nlink > 0;
}

// Whether name still leads to the open file: false after a rotation or a
// change of the current directory.
bool leadsTo(const char* name, const LineFile::OpenFile& file)
{
    struct stat status;
    return ::stat(name, &status) == 0 && status.st_dev == file.device && status.st_ino == file.inode;
}

void closeFile(LineFile::OpenFile& file)
{
    if (file.descriptor >= 0)
        ::close(file.descriptor);
    // The descriptor is back at -1, so closing again does nothing.
    file = LineFile::OpenFile();
}

LineFile::OpenFile openForAppending(const char* name)
{
    LineFile::OpenFile file;
    // O_APPEND moves each write to the current end, even if another process has written meanwhile.
    file.descriptor = ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kCreatedFileMode);
    struct stat status;
    if (file.descriptor >= 0 && ::fstat(file.descriptor, &status) == 0) {
        file.device = status.st_dev;
        file.inode = status.st_ino;
    }
    return file;
}

}  // namespace

LineFile::LineFile(const char* fileName) : fileName_(fileName) {}

LineFile::~LineFile()
{
    closeFile(file_);
}

bool LineFile::stillCurrent()
{
    if (file_.descriptor < 0 || !stillLinked(file_))
        return false;
    const auto now = std::chrono::steady_clock::now();
    // With a lookup at 10.0 s, a write at 10.4 s skips it and one at 11.2 s repeats it.
    if (now - nameCheckedAt_ < kNameCheckInterval)
        return true;
    nameCheckedAt_ = now;
    return leadsTo(fileName_, file_);
}

void LineFile::append(const char* bytes, size_t size)
{
    if (!stillCurrent()) {
        closeFile(file_);
        file_ = openForAppending(fileName_);
        nameCheckedAt_ = std::chrono::steady_clock::now();
    }
    // A write may take only part: if 60 of 100 bytes go out, the next round sends the other 40.
    while (file_.descriptor >= 0 && size > 0) {
        const ssize_t written = ::write(file_.descriptor, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
}

}  // namespace vimraext
