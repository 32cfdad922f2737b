// The service's log: one line at a time on standard error, prefixed by the
// local date and time ("2006/01/02 15:04:05 ").
#pragma once

#include "vimra/log/layer.h"

#include <chrono>
#include <functional>
#include <string>

#if defined(__GNUC__)
#define KEVO_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KEVO_PRINTF_FORMAT(fmt, args)
#endif

namespace kevo {

// printf-style formatting into a std::string.
std::string format(const char* fmt, ...) KEVO_PRINTF_FORMAT(1, 2);

// A duration in its plain text form: "8s", "500ms", "1m30s".
std::string durationText(std::chrono::milliseconds d);

// Writes one line (the text may start with a line feed, as some flow lines do,
// and end with one). Control characters elsewhere in it are written as
// escapes, so text from outside never makes a second line or a terminal
// escape.
void logLine(const std::string& text);
// printf-style logLine.
void logf(const char* fmt, ...) KEVO_PRINTF_FORMAT(1, 2);

// Called while an exception is being handled: logs
// "[HATA] where: beklenmeyen istisna: what". Nothing escapes it, not even a
// failure to build the line.
void logEscapedException(const char* where) noexcept;

// Runs work; an exception that escapes it is logged under where and goes no
// further, so it never ends a thread, and with it the process, unseen. True
// when work returned.
template <class Work> bool runContained(const char* where, Work&& work) noexcept
{
    try {
        work();
        return true;
    } catch (...) {
        logEscapedException(where);
        return false;
    }
}

// Replaces where lines go (without the date prefix); an empty sink restores
// standard error. For tests.
void setLogSink(std::function<void(const std::string&)> sink);

}  // namespace kevo
