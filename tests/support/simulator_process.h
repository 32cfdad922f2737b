// Test support: the simulated ECR as a child process, and a temporary working
// directory. Links nothing of the library.
//
//   vimratest::TempWorkDir dir;                      // library files land here
//   vimratest::SimulatorProcess sim;
//   ASSERT_TRUE(sim.startConnecting(port, {"--login-due"}));
//   ASSERT_TRUE(sim.waitFor("connected"));
//   ... vimraext_initialize(...) ...
//   ASSERT_TRUE(sim.waitFor("paired"));
//   sim.send("set card-outcome decline");
//
// Events are the simulator's standard output lines (ecr-simulator --help lists
// them). waitFor matches a prefix at a word boundary: "request 1" matches
// "request 1" and "request 1 0a0b" but not "request 10". The matched line is
// consumed; lines that were not matched stay available to later waits, in
// the order they arrived. The destructor ends the simulator and fails the
// running test unless it ended with status 0 (a crash, a hang, a sanitizer
// finding); call stop() to check another status yourself.
#pragma once

#include "child_output.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vimratest {

// The simulator executable of this build.
std::string simulatorPath();

// A TCP port on 127.0.0.1 that was free a moment ago (the system chose it).
uint16_t freeTcpPort();

class ChildProcess;

class SimulatorProcess {
public:
    SimulatorProcess();
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // Starts the simulator with exactly these arguments; false when it could
    // not be started (or one is running already).
    bool start(const std::vector<std::string>& arguments);
    // The connect role: "--connect 127.0.0.1:<port>" followed by extra.
    bool startConnecting(uint16_t port, const std::vector<std::string>& extra = {});
    // The relay role: "--relay 127.0.0.1:<port>" followed by extra; waits for
    // "listening" so the library can connect at once.
    bool startRelay(uint16_t port, const std::vector<std::string>& extra = {});

    // The first unconsumed line matching prefix, waiting up to timeout; none
    // on time-out or when the simulator ended first.
    std::optional<std::string> waitFor(const std::string& prefix,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Drops every line received so far that no wait consumed.
    void skipPending();
    // One control line ("drop", "set card-outcome decline", ...); returns once
    // the simulator says it has taken effect ("done <line>").
    bool send(const std::string& line);
    // Sends the simulator a signal: SIGSTOP freezes the register with its
    // connection and keys, SIGCONT lets it go on. False when none runs.
    bool signal(int signalNumber);

    // Ends the simulator (end of its input, then a kill after a grace period)
    // and returns its exit status (-1 when it had to be killed or never ran).
    int stop();

    // Every line received, for failure messages.
    std::string transcript() const;

private:
    std::unique_ptr<ChildProcess> child_;
    ChildOutput output_;  // every line of every run, for the transcript
    // Lines before this one are not waited on: an earlier run's, or skipped.
    std::atomic<std::size_t> unreadFrom_{0};
    std::vector<bool> consumed_;  // by line; guarded by output_'s lock
};

// Changes into a fresh temporary directory for its lifetime, then back to the
// previous working directory and removes the temporary one.
class TempWorkDir {
public:
    TempWorkDir();
    ~TempWorkDir();
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;

    const std::string& path() const { return path_; }
    // The content of a file in the directory, empty when it does not exist.
    std::string read(const std::string& fileName) const;

private:
    std::string previous_;
    std::string path_;
};

}  // namespace vimratest
