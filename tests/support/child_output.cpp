/*
 * Moves a child's output from a reader thread into a shared list of lines that tests search and
 * wait on. The reader appends complete lines under mutex_ and notifies arrived_ after each chunk,
 * then sets ended_ when reading stops. The waiting methods sleep on arrived_ until their condition
 * holds, the output ends or the timeout passes.
 */
#include "child_output.h"

#include "child_process.h"

namespace vimratest {

namespace {

bool containsFrom(const ChildOutput::Lines& lines, const std::string& text, std::size_t from)
{
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i].find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

ChildOutput::~ChildOutput()
{
    join();
}

void ChildOutput::start(ChildProcess& child)
{
    // Assigning to a std::thread that is still joinable ends the program, so an earlier reader is
    // joined first.
    join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = false;
    }
    reader_ = std::thread([this, &child] { read(child); });
}

void ChildOutput::join()
{
    if (reader_.joinable()) {
        reader_.join();
    }
}

void ChildOutput::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

void ChildOutput::read(ChildProcess& child)
{
    std::string partial;
    char buffer[4096];
    for (;;) {
        const long n = child.read(buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        // A line split between reads waits in partial: after "ab", a newline and "cd", the line
        // "ab" is kept and "cd" stays for the next chunk.
        partial.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        std::lock_guard<std::mutex> lock(mutex_);
        while ((end = partial.find('\n')) != std::string::npos) {
            lines_.push_back(partial.substr(0, end));
            partial.erase(0, end + 1);
        }
        arrived_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    arrived_.notify_all();
}

bool ChildOutput::waitUntil(const std::function<bool(const Lines&)>& found, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    bool answer = false;
    // The predicate is tested before the first sleep, so lines already there count. The answer is
    // kept apart because the wait also stops on ended_, when found may still be false.
    arrived_.wait_for(lock, timeout, [&] {
        answer = found(lines_);
        return answer || ended_;
    });
    return answer;
}

bool ChildOutput::waitFor(const std::string& text, std::size_t from, std::chrono::milliseconds timeout)
{
    return waitUntil([&](const Lines& lines) { return containsFrom(lines, text, from); }, timeout);
}

bool ChildOutput::contains(const std::string& text, std::size_t from) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return containsFrom(lines_, text, from);
}

bool ChildOutput::waitForEnd(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return ended_; });
}

std::size_t ChildOutput::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
}

std::string ChildOutput::transcript() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const std::string& line : lines_) {
        text += line;
        text += '\n';
    }
    return text;
}

}  // namespace vimratest
