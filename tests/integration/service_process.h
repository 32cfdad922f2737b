// kevo-servis as a child process for end-to-end tests: started in the current
// working directory with KEVO_SERVIS_ADDR on a loopback port, its log lines
// (standard error) collected so tests can wait on them.
#pragma once

#include "child_output.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace vimratest {
class ChildProcess;
}

namespace kevo::testing {

class ServiceProcess {
public:
    ServiceProcess();
    ~ServiceProcess();  // kills a service that still runs
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Starts the service on 127.0.0.1:port and waits until its API answers
    // (after its automatic reconnection, which may take a while).
    bool start(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Starts the service without waiting for anything.
    bool launch(std::uint16_t port);
    // The service's exit status once it has ended; -1 if it still ran after
    // timeout (it is then killed).
    int waitForExit(std::chrono::milliseconds timeout);
    void kill();
    // The service's process id, for reading its resource use; -1 when none runs.
    int pid() const;
    // Sends SIGTERM (or another signal) without waiting.
    bool signal(int signalNumber);
    // The orderly stop: SIGTERM, then the exit status (-1 if it did not end
    // within timeout and had to be killed).
    int stop(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool running() const { return child_ != nullptr; }

    // Number of log lines so far: pass it to waitForLog to look only at lines
    // that come later.
    std::size_t mark() const;
    // Waits for a log line containing text, among the lines from `from` on.
    bool waitForLog(const std::string& text, std::size_t from = 0,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool logged(const std::string& text, std::size_t from = 0) const;
    std::string transcript() const;

private:
    std::unique_ptr<vimratest::ChildProcess> child_;
    vimratest::ChildOutput output_;
};

}  // namespace kevo::testing
