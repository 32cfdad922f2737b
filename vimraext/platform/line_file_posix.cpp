#include "platform/line_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vimraext {

namespace {

constexpr mode_t kCreatedFileMode = 0640;

// Whether name still leads to the open file: false after a deletion, a
// rotation, or a change of the current directory.
bool leadsTo(const char* name, const LineFile::OpenFile& file)
{
    struct stat status;
    return file.descriptor >= 0 && ::stat(name, &status) == 0 && status.st_dev == file.device
           && status.st_ino == file.inode;
}

void closeFile(LineFile::OpenFile& file)
{
    if (file.descriptor >= 0)
        ::close(file.descriptor);
    file = LineFile::OpenFile();
}

LineFile::OpenFile openForAppending(const char* name)
{
    LineFile::OpenFile file;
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

void LineFile::append(const char* line, size_t size)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // One stat per line costs far less than opening and closing the file.
    if (!leadsTo(fileName_, file_)) {
        closeFile(file_);
        file_ = openForAppending(fileName_);
    }
    while (file_.descriptor >= 0 && size > 0) {
        const ssize_t written = ::write(file_.descriptor, line, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return;
        line += written;
        size -= static_cast<size_t>(written);
    }
}

}  // namespace vimraext
