/*
 * Runs the simulator as a child process and turns its output lines into events that tests can wait
 * for. start() hands the child to output_, which collects the lines; waitFor() searches them from
 * unreadFrom_ on and marks its match in consumed_, and send() uses it to wait for the simulator's
 * confirmation. stop() has to finish with the reader before it releases the child. TempWorkDir
 * separately gives a test its own working directory.
 */
#include "simulator_process.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace vimratest {

namespace {

// How long a simulator may take to end after its input closed (sanitizer
// builds check for leaks on the way out).
constexpr std::chrono::seconds kExitGrace(10);

bool matches(const std::string& line, const std::string& prefix)
{
    if (line.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    // The order of the tests matters: an empty prefix is accepted before back() is called on it,
    // and equal lengths are accepted before the character after the prefix is read.
    return line.size() == prefix.size() || prefix.empty() || prefix.back() == ' ' || line[prefix.size()] == ' ';
}

}  // namespace

std::string simulatorPath()
{
    return VIMRA_SIMULATOR_PATH;
}

// ---- SimulatorProcess ---------------------------------------------------------

SimulatorProcess::SimulatorProcess() = default;

SimulatorProcess::~SimulatorProcess()
{
    if (!child_) {
        return;
    }
    // A simulator that crashed, hung or ended on a sanitizer finding fails the
    // test that used it; a test that expects another status calls stop().
    const int status = stop();
    // This includes -1, which stop() returns for a simulator that had to be killed or died from a
    // signal.
    if (status != 0) {
        ADD_FAILURE() << "ecr-simulator ended with status " << status << "\n" << transcript();
    }
}

bool SimulatorProcess::start(const std::vector<std::string>& arguments)
{
    if (child_) {
        return false;
    }
    // Kept in a local until it runs, so a failed start leaves child_ empty and start() can be
    // called again.
    auto child = std::make_unique<ChildProcess>();
    if (!child->start(simulatorPath(), arguments)) {
        return false;
    }
    child_ = std::move(child);
    // Lines of an earlier run of this object cannot satisfy a wait.
    unreadFrom_ = output_.size();
    // The reader starts only after unreadFrom_ is set; otherwise the first lines of the new run
    // could be taken for old ones.
    output_.start(*child_);
    return true;
}

bool SimulatorProcess::startConnecting(uint16_t port, const std::vector<std::string>& extra)
{
    std::vector<std::string> arguments{"--connect", "127.0.0.1:" + std::to_string(port)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return start(arguments);
}

bool SimulatorProcess::startRelay(uint16_t port, const std::vector<std::string>& extra)
{
    std::vector<std::string> arguments{"--relay", "127.0.0.1:" + std::to_string(port)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return start(arguments) && waitFor("listening").has_value();
}

std::optional<std::string> SimulatorProcess::waitFor(const std::string& prefix, std::chrono::milliseconds timeout)
{
    std::optional<std::string> found;
    output_.waitUntil(
        [&](const ChildOutput::Lines& lines) {
            // The predicate runs under output_'s lock, which also guards consumed_. Growing it
            // here keeps the earlier marks and adds unconsumed entries for new lines.
            consumed_.resize(lines.size(), false);
            for (std::size_t i = unreadFrom_; i < lines.size(); ++i) {
                if (!consumed_[i] && matches(lines[i], prefix)) {
                    consumed_[i] = true;
                    found = lines[i];
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

void SimulatorProcess::skipPending()
{
    unreadFrom_ = output_.size();
}

bool SimulatorProcess::send(const std::string& line)
{
    if (!child_ || !child_->write(line + "\n"))
        return false;
    // "quit" is not confirmed by a wait. For other lines only the "done" line is consumed: after
    // send("drop"), the line "dropped control" is still there for a later waitFor().
    return line == "quit" || waitFor("done " + line).has_value();
}

bool SimulatorProcess::signal(int signalNumber)
{
    return child_ && child_->signal(signalNumber);
}

int SimulatorProcess::stop()
{
    if (!child_) {
        return -1;
    }
    // The end of its input tells the simulator to finish. Waiting for the output and then for the
    // process each get the grace period, after which wait() kills the child.
    child_->closeInput();
    output_.waitForEnd(kExitGrace);
    const int status = child_->wait(kExitGrace);
    // The child is gone, so its output has ended and the reader returns.
    output_.join();
    // Released only after join(), because the reader was started on this object.
    child_.reset();
    return status;
}

std::string SimulatorProcess::transcript() const
{
    return output_.transcript();
}

// ---- TempWorkDir --------------------------------------------------------------

TempWorkDir::TempWorkDir() : previous_(std::filesystem::current_path().string())
{
    std::random_device random;
    std::filesystem::path path;
    // create_directory returns false when the directory already exists, so a name in use leads to
    // another random number.
    do {
        path = std::filesystem::temp_directory_path() / ("vimra-test-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(path));
    path_ = path.string();
    std::filesystem::current_path(path);
}

TempWorkDir::~TempWorkDir()
{
    std::error_code ignored;
    // Leaves the directory before removing it. The error_code overloads keep a failure from
    // throwing out of the destructor.
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string TempWorkDir::read(const std::string& fileName) const
{
    std::ifstream file(std::filesystem::path(path_) / fileName, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

}  // namespace vimratest
