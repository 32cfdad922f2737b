// The output of a child process as lines, read on a thread of its own and
// kept whole, so that tests can wait on them and print them on failure.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vimratest {

class ChildProcess;

class ChildOutput {
public:
    using Lines = std::vector<std::string>;

    ChildOutput() = default;
    ~ChildOutput();  // waits for the reader: end the child first
    ChildOutput(const ChildOutput&) = delete;
    ChildOutput& operator=(const ChildOutput&) = delete;

    // Reads child's output until it ends, after the lines kept so far. The
    // child must outlive the reading: join() before it goes.
    void start(ChildProcess& child);
    // Returns once the output has ended, which it does when the child is gone.
    void join();
    // Forgets the lines kept so far.
    void clear();

    // Waits until found holds for the lines so far, the output ends or
    // timeout passes, and returns found's last answer. found runs under the
    // lines' lock, so what it keeps beside them is guarded by that lock too.
    bool waitUntil(const std::function<bool(const Lines&)>& found, std::chrono::milliseconds timeout);
    // Waits for a line containing text among the lines from `from` on.
    bool waitFor(const std::string& text, std::size_t from, std::chrono::milliseconds timeout);
    bool contains(const std::string& text, std::size_t from) const;
    // Waits for the end of the output; false on timeout.
    bool waitForEnd(std::chrono::milliseconds timeout);

    std::size_t size() const;
    std::string transcript() const;

private:
    void read(ChildProcess& child);

    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    Lines lines_;
    bool ended_ = false;
};

}  // namespace vimratest
