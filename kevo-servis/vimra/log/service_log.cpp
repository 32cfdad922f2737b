#include "vimra/log/service_log.h"

#include "platform/files.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace kevo {
namespace {

std::mutex& sinkMutex()
{
    static std::mutex mu;
    return mu;
}

std::function<void(const std::string&)>& sink()
{
    static std::function<void(const std::string&)> current;
    return current;
}

std::string vformat(const char* fmt, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), fmt, args);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::string localTimePrefix()
{
    const std::time_t now = std::time(nullptr);
    const std::tm local = platform::localTime(now);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &local);
    return buffer;
}

}  // namespace

std::string format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string text = vformat(fmt, args);
    va_end(args);
    return text;
}

std::string durationText(std::chrono::milliseconds d)
{
    const long long ms = d.count();
    if (ms % 1000 != 0 || ms == 0) {
        return std::to_string(ms) + "ms";
    }
    const long long seconds = ms / 1000;
    if (seconds < 60) {
        return std::to_string(seconds) + "s";
    }
    std::string text = std::to_string(seconds / 60) + "m";
    if (seconds % 60 != 0) {
        text += std::to_string(seconds % 60) + "s";
    }
    return text;
}

void logLine(const std::string& text)
{
    std::lock_guard<std::mutex> guard(sinkMutex());
    if (sink()) {
        sink()(text);
        return;
    }
    const std::string line = localTimePrefix() + text + (text.empty() || text.back() != '\n' ? "\n" : "");
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void logf(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const std::string text = vformat(fmt, args);
    va_end(args);
    logLine(text);
}

void setLogSink(std::function<void(const std::string&)> newSink)
{
    std::lock_guard<std::mutex> guard(sinkMutex());
    sink() = std::move(newSink);
}

}  // namespace kevo
