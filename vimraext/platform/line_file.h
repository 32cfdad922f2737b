// A text file that receives whole lines from any thread: the library's trace
// and log files.
#pragma once

#include <cstddef>
#include <mutex>

namespace vimraext {

class LineFile {
public:
    // fileName is resolved against the current directory at every line, so a
    // host that changes its directory writes to the file of the new one.
    explicit LineFile(const char* fileName);
    ~LineFile();
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;

    // Appends the bytes (one or more whole lines) with a single write. They
    // have reached the operating system when this returns, so a crash of the
    // host loses none of them. A file deleted or renamed away is created
    // anew; a file created by the library gets mode 0640 (less if the umask
    // says so). When the file cannot be opened the line is dropped.
    void append(const char* line, size_t size);

    // The file kept open between lines, and its identity when it was opened.
    struct OpenFile {
        int descriptor = -1;
        unsigned long long device = 0;
        unsigned long long inode = 0;
    };

private:
    const char* fileName_;
    std::mutex mutex_;  // keeps each line whole when threads write at once
    OpenFile file_;
};

}  // namespace vimraext
