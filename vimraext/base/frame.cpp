#include "base/frame.h"

#include "base/outside_text.h"
#include "common/annotated_mutex.h"
#include "platform/line_file.h"
#include "platform/local_clock.h"

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <string>

namespace vimraext {
namespace {

// Written by exports under the API lock and by the worker while an export
// holds it; atomic so that vimraext_error_detail may read it lock-free.
std::atomic<int32_t> g_detailCode{0};
// One nesting depth for every thread: worker scopes open while exports wait.
std::atomic<int32_t> g_traceDepth{0};

// How deeply the calling thread gathers its lines; 0 writes each at once.
thread_local int t_gatheringDepth = 0;

// A line file with the lines gathered for it, shared by every thread, so the
// lines keep the order in which the threads made them.
class GatheredFile {
public:
    explicit GatheredFile(const char* fileName) : file_(fileName) {}

    void add(const char* line, size_t size)
    {
        const locking::MutexLock lock(mutex_);
        pending_.append(line, size);
        // A thread that runs long between its writing points (a burst of
        // unsolicited messages) keeps no more than this in memory.
        if (t_gatheringDepth == 0 || pending_.size() >= kLargestGathered)
            writePendingLocked();
    }

    void write()
    {
        const locking::MutexLock lock(mutex_);
        writePendingLocked();
    }

private:
    static constexpr size_t kLargestGathered = 64 * 1024;

    void writePendingLocked() REQUIRES(mutex_)
    {
        if (pending_.empty())
            return;
        file_.append(pending_.data(), pending_.size());
        pending_.clear();  // keeps its capacity for the next lines
    }

    locking::Mutex mutex_;
    std::string pending_ GUARDED_BY(mutex_);
    LineFile file_ GUARDED_BY(mutex_);
};

// Kept open for the life of the process and never destroyed: a worker
// thread may still trace while the host exits.
GatheredFile& traceFile()
{
    static GatheredFile* const file = new GatheredFile("libvimraext_trace.txt");
    return *file;
}

GatheredFile& logFile()
{
    static GatheredFile* const file = new GatheredFile("libvimraext_log.txt");
    return *file;
}

// "hh:mm:ss.zzz" of the local time, written by hand: a format string parsed
// for every line would cost more than writing the line.
constexpr size_t kTimeOfDaySize = 12;
using TimeOfDayText = std::array<char, kTimeOfDaySize + 1>;

char* putTwoDigits(char* out, int value)
{
    *out++ = static_cast<char>('0' + value / 10);
    *out++ = static_cast<char>('0' + value % 10);
    return out;
}

TimeOfDayText timeOfDay()
{
    const TimeOfDay now = localTimeOfDay();
    TimeOfDayText text;
    char* out = putTwoDigits(text.data(), now.hour);
    *out++ = ':';
    out = putTwoDigits(out, now.minute);
    *out++ = ':';
    out = putTwoDigits(out, now.second);
    *out++ = '.';
    *out++ = static_cast<char>('0' + now.millisecond / 100);
    out = putTwoDigits(out, now.millisecond % 100);
    *out = '\0';
    return text;
}

void writeTraceLine(int32_t level, const char* arrow, const char* name)
{
    const TimeOfDayText time = timeOfDay();
    std::string line(static_cast<size_t>(qMax(level, 0)) * 2, ' ');
    line.reserve(line.size() + kTimeOfDaySize + std::strlen(arrow) + std::strlen(name) + 3);
    line.append(time.data(), kTimeOfDaySize).append(1, ' ').append(arrow).append(1, ' ').append(name).append(1, '\n');
    traceFile().add(line.data(), line.size());
}

void logSink(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QByteArray line = message.toUtf8();
    line.append('\n');
    logFile().add(line.constData(), static_cast<size_t>(line.size()));
}

}  // namespace

LineGathering::LineGathering()
{
    ++t_gatheringDepth;
}

LineGathering::~LineGathering()
{
    --t_gatheringDepth;
    writeGatheredLines();
}

void writeGatheredLines()
{
    traceFile().write();
    logFile().write();
}

int32_t detailCode()
{
    return g_detailCode.load();
}

void setDetailCode(int32_t detail)
{
    g_detailCode.store(detail);
}

TraceScope::TraceScope(const char* name) : name_(name)
{
    writeTraceLine(g_traceDepth.fetch_add(1), ">>", name_);
}

TraceScope::~TraceScope()
{
    writeTraceLine(g_traceDepth.fetch_sub(1) - 1, "<<", name_);
}

// Straight to the installed handler, as an info message (hosts that filter
// debug output must not lose these lines), without building a debug stream.
void logLine(const QString& line)
{
    qt_message_output(QtInfoMsg, QMessageLogContext(), line);
}

namespace {

// What the exception being handled says of itself.
const char* escapedExceptionText()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "not a std::exception";
    }
}

}  // namespace

void logEscapedException(const char* scope) noexcept
{
    // Building the line may fail in turn when memory is short; what the
    // caller does next does not depend on it.
    try {
        logLine(QStringLiteral("%1(): exception: %2").arg(QLatin1String(scope), escapedForLog(escapedExceptionText())));
    } catch (...) {
    }
}

int32_t recordResult(int32_t result, const char* name, int32_t detail)
{
    if (result != 0)
        logLine(QString::asprintf("[%s] ERROR: %s - %d / %d", timeOfDay().data(), name, result, detail));
    return result;
}

int32_t recordResult(int32_t result, const char* name)
{
    return recordResult(result, name, detailCode());
}

void installLogSink()
{
    qInstallMessageHandler(logSink);
}

int32_t readinessCheckLocked()
{
    setDetailCode(0);
    if (!state().application)
        return VIMRAEXT_NOT_READY;
    const PairingRecord* record = activeRecordLocked();
    if (!record || !record->isPaired())
        return VIMRAEXT_NOT_READY;
    if (!state().connections.has(state().devices.activeSerial())) {
        setDetailCode(VIMRAEXT_DETAIL_NO_CONNECTION);
        return VIMRAEXT_COMM_FAILURE;
    }
    return VIMRAEXT_OK;
}

int32_t knownDeviceCheckLocked(bool needsConnection)
{
    setDetailCode(0);
    const PairingRecord* record = activeRecordLocked();
    if (!state().application || !record || record->serialNumber.isEmpty())
        return VIMRAEXT_NOT_READY;
    if (needsConnection && !state().connections.has(state().devices.activeSerial())) {
        setDetailCode(VIMRAEXT_DETAIL_NO_CONNECTION);
        return VIMRAEXT_COMM_FAILURE;
    }
    return VIMRAEXT_OK;
}

}  // namespace vimraext
