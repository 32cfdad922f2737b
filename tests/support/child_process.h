// A child process with a pipe to its standard input and one from its standard
// output; standard error is shared with the test. Built on POSIX calls, which
// the test support keeps in posix_support.cpp alone.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vimratest {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // kills a child that is still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool start(const std::string& program, const std::vector<std::string>& arguments);
    // Writes all of text to the child's input; false once the child is gone.
    bool write(const std::string& text);
    void closeInput();
    // Blocks until output arrives: the number of bytes read, 0 at its end.
    long read(char* buffer, unsigned long size);
    // Sends the child a signal (SIGTERM, SIGINT, ...); false when it is gone.
    bool signal(int signalNumber);
    // Waits for the child to end; -1 if it did not within timeout (it is then
    // killed) or ended by a signal.
    int wait(std::chrono::milliseconds timeout);
    // The child's process id; -1 before start.
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

}  // namespace vimratest
