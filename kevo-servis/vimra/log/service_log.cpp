#include "vimra/log/service_log.h"

#include "common/annotated_mutex.h"
#include "platform/files.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <ctime>

namespace kevo {
namespace {

// Where the lines go: a test's sink, or stderr while none is set. Lines
// from several threads are written whole, one at a time.
struct LogSink {
    locking::Mutex mu;
    std::function<void(const std::string&)> write GUARDED_BY(mu);
};

LogSink& logSink()
{
    static LogSink sink;
    return sink;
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

void appendEscape(std::string& out, unsigned code)
{
    switch (code) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
    }
    char escape[8];
    std::snprintf(escape, sizeof escape, code < 0x80 ? "\\x%02x" : "\\u%04x", code);
    out += escape;
}

// Control characters inside a line are written as escapes (\n, \r, \x1b,
// \u0085, ...): text from outside (names, serial numbers, device answers)
// can neither start a forged line nor reach a terminal as an escape
// sequence. The leading line feeds and the one trailing line feed that some
// flow lines are formatted with stay. C1 controls are recognised in their
// UTF-8 form (0xC2 0x80-0x9F); other bytes pass unchanged.
std::string escapedLine(const std::string& text)
{
    const std::size_t begin = std::min(text.find_first_not_of('\n'), text.size());
    const std::size_t end = text.size() > begin && text.back() == '\n' ? text.size() - 1 : text.size();
    std::string line = text.substr(0, begin);
    line.reserve(text.size());
    for (std::size_t i = begin; i < end; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            appendEscape(line, byte);
        } else if (byte == 0xC2 && i + 1 < end && static_cast<unsigned char>(text[i + 1]) <= 0x9F
                   && static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            appendEscape(line, static_cast<unsigned char>(text[++i]));
        } else {
            line += text[i];
        }
    }
    return line + text.substr(end);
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

void logLine(const std::string& unescaped)
{
    const std::string text = escapedLine(unescaped);
    LogSink& sink = logSink();
    locking::MutexLock guard(sink.mu);
    if (sink.write) {
        sink.write(text);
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

void logEscapedException(const char* where) noexcept
{
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            logf("[HATA] %s: beklenmeyen istisna: %s", where, e.what());
        } catch (...) {
            logf("[HATA] %s: beklenmeyen istisna", where);
        }
    } catch (...) {
        // The line could not be built, memory being short most likely.
    }
}

void setLogSink(std::function<void(const std::string&)> newSink)
{
    LogSink& sink = logSink();
    locking::MutexLock guard(sink.mu);
    sink.write = std::move(newSink);
}

}  // namespace kevo
