// A text file that receives whole lines: the library's trace and log files.
// Not locked: its one owner serialises the calls.
#pragma once

#include <chrono>
#include <cstddef>

namespace vimraext {

class LineFile {
public:
    // fileName is resolved against the current directory whenever the file
    // is (re)opened, so a host that changes its directory writes to the file
    // of the new one from the next check of the name on.
    explicit LineFile(const char* fileName);
    ~LineFile();
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;

    // Appends the bytes (one or more whole lines) with a single write. They
    // have reached the operating system when this returns, so a crash of the
    // host loses none of them. A deleted file is noticed at every write and
    // created anew; a file renamed away (rotated) is noticed by its name at
    // most once a second, and the next write after that goes to a new file.
    // A file created by the library gets mode 0640 (less if the umask says
    // so). When the file cannot be opened the bytes are dropped.
    void append(const char* bytes, size_t size);

    // How long a rotation may go unnoticed: each check of the name is a
    // system call, which would cost more than the write it guards.
    static constexpr std::chrono::seconds kNameCheckInterval{1};

    // The file kept open between writes, and its identity when it was opened.
    struct OpenFile {
        int descriptor = -1;
        unsigned long long device = 0;
        unsigned long long inode = 0;
    };

private:
    // Whether the open file is still the one to write to.
    bool stillCurrent();

    const char* fileName_;
    OpenFile file_;
    std::chrono::steady_clock::time_point nameCheckedAt_;
};

}  // namespace vimraext
