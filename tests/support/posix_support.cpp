/*
 * Runs a child program over a socket pair and a pipe, and finds a free TCP port for the tests. A
 * successful start() leaves the parent's ends in input_ and output_: write() and closeInput() work
 * on the first, read() on the second. A pid_ above 0 stands for a child that has not been reaped
 * yet, and signal(), wait() and the destructor act on a process only then.
 */
#include "child_process.h"
#include "simulator_process.h"

#include <cerrno>
#include <csignal>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vimratest {

namespace {

// Resetting the descriptor to -1 makes a second call do nothing, so closeInput() can run before
// the destructor calls it again.
void closeIfOpen(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

ChildProcess::~ChildProcess()
{
    closeInput();
    // wait() sets pid_ to -1 once it has reaped the child, so no signal goes to a process id that
    // the system may have reused.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    closeIfOpen(output_);
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments)
{
    // The input is a socket pair rather than a pipe so that writing to a
    // child that is gone fails instead of raising SIGPIPE in the test.
    int input[2];
    int output[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
        return false;
    }
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return false;
    }
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls are allowed in a multi-threaded parent.
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change or go away before execv.
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    // The copies made by dup2 lose close-on-exec, so only standard input and output survive execv.
    // If execv fails, start() has still returned true and the failure shows up as exit status 127.
    // The parent must close its copy of output[1], or read() would never see the end of the
    // output.
    if (pid == 0) {
        ::dup2(input[1], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(input[1]);
    ::close(output[1]);
    if (pid < 0) {
        ::close(input[0]);
        ::close(output[0]);
        return false;
    }
    pid_ = pid;
    input_ = input[0];
    output_ = output[0];
    return true;
}

bool ChildProcess::write(const std::string& text)
{
    size_t done = 0;
    // send may take only part of the text, so the loop goes on from done until all of it is
    // written.
    while (input_ >= 0 && done < text.size()) {
        const ssize_t n = ::send(input_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += size_t(n);
    }
    // With the input closed the loop is skipped, and even an empty text reports failure.
    return input_ >= 0;
}

void ChildProcess::closeInput()
{
    closeIfOpen(input_);
}

long ChildProcess::read(char* buffer, unsigned long size)
{
    for (;;) {
        const ssize_t n = ::read(output_, buffer, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Errors and the end of the output both come back as 0, so callers have one end condition.
        return n < 0 ? 0 : long(n);
    }
}

bool ChildProcess::signal(int signalNumber)
{
    return pid_ > 0 && ::kill(pid_, signalNumber) == 0;
}

int ChildProcess::wait(std::chrono::milliseconds timeout)
{
    if (pid_ <= 0) {
        return -1;
    }
    // Only used when tearing a test down, after the child was told to end.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    pid_t done = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs. The status is checked before the
    // clock, so even a zero timeout looks once.
    while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    // A time-out leaves done at 0 and a death by signal fails WIFEXITED; both give -1.
    return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint16_t freeTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname then tells which port it was. If any step fails,
    // the result is 0.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

}  // namespace vimratest
