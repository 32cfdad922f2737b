#include "service_process.h"

#include "child_process.h"
#include "test_client.h"

#include <boost/system/system_error.hpp>

#include <csignal>
#include <cstdlib>
#include <thread>

namespace kevo::testing {

ServiceProcess::ServiceProcess() = default;

ServiceProcess::~ServiceProcess()
{
    kill();
}

bool ServiceProcess::launch(std::uint16_t port)
{
    kill();
    ::setenv("KEVO_SERVIS_ADDR", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    // The service's leak check at its orderly exit, minus the toolkit's data
    // for the main thread (see the file). The toolkit is built without frame
    // pointers, so only the slow unwinder finds the toolkit frame the file
    // names in an allocation's stack.
    ::setenv("LSAN_OPTIONS", "suppressions=" KEVO_LSAN_SUPPRESSIONS ":fast_unwind_on_malloc=0", 1);
    child_ = std::make_unique<vimratest::ChildProcess>();
    output_.clear();
    // The shell only joins standard error to the collected output, then
    // becomes the service.
    if (!child_->start("/bin/sh", {"-c", "exec \"$0\" 2>&1", KEVO_SERVIS_PATH}))
        return false;
    output_.start(*child_);
    return true;
}

bool ServiceProcess::start(std::uint16_t port, std::chrono::milliseconds timeout)
{
    if (!launch(port))
        return false;
    // The listening line comes just before the port opens.
    if (!waitForLog("portunda dinleniyor", 0, timeout))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            if (sendRequest(port, "GET", "/health").status == 200)
                return true;
        } catch (const boost::system::system_error&) {
            // Not accepting yet: the port opens right after the log line.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return false;
}

int ServiceProcess::waitForExit(std::chrono::milliseconds timeout)
{
    const int status = child_ ? child_->wait(timeout) : -1;
    output_.join();  // the rest of its output
    child_.reset();
    return status;
}

bool ServiceProcess::signal(int signalNumber)
{
    return child_ && child_->signal(signalNumber);
}

int ServiceProcess::stop(std::chrono::milliseconds timeout)
{
    if (!signal(SIGTERM))
        return -1;
    return waitForExit(timeout);
}

void ServiceProcess::kill()
{
    // End the child first so its output ends and the reader returns; only
    // then may the process object the reader uses go.
    if (child_)
        child_->wait(std::chrono::milliseconds(0));
    output_.join();
    child_.reset();
}

int ServiceProcess::pid() const
{
    return child_ ? child_->pid() : -1;
}

std::size_t ServiceProcess::mark() const
{
    return output_.size();
}

bool ServiceProcess::waitForLog(const std::string& text, std::size_t from, std::chrono::milliseconds timeout)
{
    return output_.waitFor(text, from, timeout);
}

bool ServiceProcess::logged(const std::string& text, std::size_t from) const
{
    return output_.contains(text, from);
}

std::string ServiceProcess::transcript() const
{
    return output_.transcript();
}

}  // namespace kevo::testing
