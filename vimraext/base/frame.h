// What every export shares: detail code, trace scopes, log lines, the failure
// record and the readiness check.
#pragma once

#include "base/layer.h"
#include "base/state.h"

#include <QString>

#include <cstdint>

namespace vimraext {

// The detail code read by vimraext_error_detail.
int32_t detailCode();
void setDetailCode(int32_t detail);

// Writes ">> name" on construction and "<< name" on destruction to the trace
// file, indented by the process-wide nesting depth.
class TraceScope {
public:
    explicit TraceScope(const char* name);
    ~TraceScope();
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

private:
    const char* name_;
};

// One diagnostic line to the log sink (through the toolkit's message handler).
void logLine(const QString& line);

// Trace and log lines are gathered in memory on a thread while a LineGathering
// lives on it, and reach their files with one write per file at the points
// below; on other threads each line is written at once. A crash of the host
// loses at most the lines gathered since the last such point.
//
// Every export gathers from its trace entry to its leave line, and its end
// writes; the worker thread gathers for its whole life and writes before it
// goes back to waiting for events.
class LineGathering {
public:
    LineGathering();
    ~LineGathering();  // writes what was gathered
    LineGathering(const LineGathering&) = delete;
    LineGathering& operator=(const LineGathering&) = delete;
};

// Writes every line gathered so far, of every thread. Called before a wait
// whose end is not in this thread's hands (an answer from a device, the
// worker running a job), so a hang shows every line up to the wait.
void writeGatheredLines();

// Called while an exception is being handled: logs "scope(): exception: what".
// Nothing escapes it, not even a failure to build the line.
void logEscapedException(const char* scope) noexcept;

// Runs handler; an exception that escapes it is logged under scope and goes
// no further. For the handlers the toolkit calls on the worker thread, where
// an exception would end the host's process: the event that threw is lost
// and the thread carries on.
template <typename Handler> void runContained(const char* scope, Handler&& handler) noexcept
{
    try {
        handler();
    } catch (...) {
        logEscapedException(scope);
    }
}

// handler inside runContained, to connect to a signal.
template <typename Handler> auto contained(const char* scope, Handler handler)
{
    return [scope, handler]() noexcept { runContained(scope, handler); };
}

// Returns result unchanged; a non-zero result first logs
// "[hh:mm:ss.zzz] ERROR: name - result / detail".
int32_t recordResult(int32_t result, const char* name, int32_t detail);
// The same with the current detail code.
int32_t recordResult(int32_t result, const char* name);

// Installs the log sink; called by vimraext_initialize, never removed.
void installLogSink();

// Resets the detail code, then 0 when the active device is paired and
// connected, 1 (not ready) or 2 with detail 512 (no connection).
int32_t readinessCheckLocked() REQUIRES(state().apiLock);

// The readiness check of the exports that also serve a device still being
// paired: resets the detail code; 1 unless the library is initialised and the
// active device's record holds a serial number; 2 / 512 when needsConnection
// and the device has no connection.
int32_t knownDeviceCheckLocked(bool needsConnection) REQUIRES(state().apiLock);

}  // namespace vimraext
