// The frame every export body runs in: the export's trace scope, the API
// lock, the readiness check, the device it works on and its ERROR lines, each
// as the export's description in base/export_table.h says.
#pragma once

#include "base/frame.h"
#include "base/layer.h"
#include "base/state.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

namespace vimraext {

// Taken: held from just after the export's trace entry until just before its
// leave line.
enum class ApiLock { Taken, None };

// What the frame does between taking the lock and running the body.
enum class Readiness {
    Untouched,       // nothing; the detail code stays as the previous export left it
    ResetDetail,     // the detail code is reset; the body checks what it needs itself
    Paired,          // readinessCheckLocked(): initialised, the active device paired and connected
    KnownDevice,     // knownDeviceCheckLocked(false): initialised, the device's record holds a serial number
    KnownConnected,  // knownDeviceCheckLocked(true): the same, and connected
};

// Which ERROR lines a recorded failure writes, in this order.
enum class ErrorLines { None, Own, Step, StepThenOwn };

struct ExportDescription {
    const char* name;  // the export's own trace scope
    ApiLock lock;
    Readiness readiness;
    const char* step;  // an inner trace scope opened under the lock for the whole body, or null
    // The names of the ERROR lines a recorded failure writes; null ends the list.
    std::array<const char*, 2> errorLines;
};

constexpr std::array<const char*, 2> errorLineNames(ErrorLines lines, const char* name, const char* step)
{
    switch (lines) {
    case ErrorLines::Own: return {name, nullptr};
    case ErrorLines::Step: return {step, nullptr};
    case ErrorLines::StepThenOwn: return {step, name};
    case ErrorLines::None: break;
    }
    return {nullptr, nullptr};
}

// The device an export works on, resolved once by its frame after the
// readiness check and handed to the body.
struct ExportDevice {
    QByteArray serial;        // the active serial number, which names its connection
    QByteArray pairedSerial;  // the serial number the ECR gave while pairing; empty when unknown
    bool serviceMode = false;

    // Its connection now, or null: looked up at each use, since an export
    // that loses its answer closes the connection it waited on. Whoever
    // holds the result keeps the connection's socket (not the connection) alive.
    std::shared_ptr<DeviceSocket> connection() const;
};

ExportDevice exportDeviceLocked() REQUIRES(state().apiLock);

// What a body returns: a plain result code, which the frame records as the
// description says, or one of the few failures an export's documentation lets
// go without its ERROR lines.
class ExportResult {
public:
    ExportResult(int32_t code) : code_(code) {}  // implicit: bodies return plain codes
    static ExportResult unrecorded(int32_t code) { return ExportResult(code, false); }

    int32_t code() const { return code_; }
    bool recorded() const { return recorded_; }

private:
    ExportResult(int32_t code, bool recorded) : code_(code), recorded_(recorded) {}

    int32_t code_;
    bool recorded_ = true;
};

namespace frame_steps {

// 0 when the body may run, else the failure of the description's readiness rule.
int32_t checkReadinessLocked(Readiness readiness) REQUIRES(state().apiLock);

// Writes the description's ERROR lines for a recorded failure; returns its code.
int32_t recordFailure(const ExportDescription& description, ExportResult result);

// Bodies that work on a device take it as their argument; it is resolved
// once, after the readiness check. Not analysed, as runChecked below.
template <typename Body> decltype(auto) runBody(Body& body) NO_THREAD_SAFETY_ANALYSIS
{
    if constexpr (std::is_invocable_v<Body&, const ExportDevice&>)
        return body(exportDeviceLocked());
    else
        return body();
}

template <typename Body> using BodyResult = decltype(runBody(std::declval<Body&>()));

template <typename Body>
constexpr bool returnsResultCode =
    std::is_same_v<BodyResult<Body>, int32_t> || std::is_same_v<BodyResult<Body>, ExportResult>;

// The part of the frame inside the API lock, when the export takes it. Not
// analysed: the lock is held or not as the export's table entry says, and an
// entry without it checks no readiness (export_table.h asserts that) and has
// a body that works on no device.
template <typename Body> auto runChecked(const ExportDescription& description, Body& body) NO_THREAD_SAFETY_ANALYSIS
{
    std::optional<TraceScope> step;
    if (description.step)
        step.emplace(description.step);
    if constexpr (returnsResultCode<Body>) {
        if (const int32_t unready = checkReadinessLocked(description.readiness))
            return recordFailure(description, unready);
        return recordFailure(description, runBody(body));
    } else {
        return runBody(body);
    }
}

// The part of the frame after the trace entry. The step's scope ends before
// the lock is given up, and the lock before the export's leave line.
template <typename Body> auto runUnderLock(const ExportDescription& description, Body& body)
{
    if (description.lock == ApiLock::None)
        return runChecked(description, body);
    const locking::MutexLock lock(state().apiLock);
    return runChecked(description, body);
}

template <typename Body>
using FrameResult = decltype(runUnderLock(std::declval<const ExportDescription&>(), std::declval<Body&>()));

// Called from the handler of an exception that escaped the frame (an
// allocation that failed, a fault in the library) of an export with a result
// code: logs "name(): exception: what". A library export then leaves
// VIMRAEXT_DETAIL_SOCKET_RESOURCE, writes its ERROR line and returns
// VIMRAEXT_COMM_FAILURE, the code of an outcome not known, since a request may
// have reached the ECR before the fault; a transport export leaves the detail
// code alone and returns VIMRA_NET_RESOURCE_ERROR.
int32_t recordEscapedException(const ExportDescription& description) noexcept;

// What the export returns after an exception: the code above for exports
// with a result code; a void export only logs; any other returns its empty
// value.
template <typename Result> Result escapedExceptionResult(const ExportDescription& description) noexcept
{
    if constexpr (std::is_same_v<Result, int32_t>) {
        return recordEscapedException(description);
    } else {
        logEscapedException(description.name);
        if constexpr (!std::is_void_v<Result>)
            return Result{};
    }
}

}  // namespace frame_steps

// Runs body as the export described: trace scope, lock, readiness check,
// body, ERROR lines; its lines are written as it returns. No exception leaves
// it: one that escapes the body ends the export as escapedExceptionResult says.
template <typename Body> auto runExport(const ExportDescription& description, Body&& body) noexcept
{
    try {
        const LineGathering lines;
        const TraceScope trace(description.name);
        return frame_steps::runUnderLock(description, body);
    } catch (...) {
        return frame_steps::escapedExceptionResult<frame_steps::FrameResult<Body>>(description);
    }
}

// The same with work before the lock: beforeLock runs inside the trace scope,
// and a non-zero result of it is the export's, without lock or ERROR line.
template <typename BeforeLock, typename Body>
int32_t runExport(const ExportDescription& description, BeforeLock&& beforeLock, Body&& body) noexcept
{
    static_assert(frame_steps::returnsResultCode<Body>, "only exports with a result code refuse before the lock");
    try {
        const LineGathering lines;
        const TraceScope trace(description.name);
        if (const int32_t refused = beforeLock())
            return refused;
        return frame_steps::runUnderLock(description, body);
    } catch (...) {
        return frame_steps::recordEscapedException(description);
    }
}

}  // namespace vimraext
