#include "api/frame.h"

#include <QByteArray>
#include <QDebug>
#include <QTime>
#include <QtGlobal>

#include <atomic>
#include <cstdio>

namespace vimraext {
namespace {

constexpr char kTraceFileName[] = "libvimraext_trace.txt";
constexpr char kLogFileName[] = "libvimraext_log.txt";

// Written by exports under the API lock and by the worker while an export
// holds it; atomic so that vimraext_error_detail may read it lock-free.
std::atomic<int32_t> g_detailCode{0};
// One nesting depth for every thread: worker scopes open while exports wait.
std::atomic<int32_t> g_traceDepth{0};

// Keeps each line whole when two threads write the same file at once.
std::mutex g_traceFileMutex;
std::mutex g_logFileMutex;

QByteArray timeOfDay() {
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1();
}

// Appends one line in a single write; the file is opened and closed each time
// so that a deleted file is recreated and nothing waits in a buffer.
void appendLine(const char* fileName, std::mutex& fileMutex, const QByteArray& line) {
    std::lock_guard<std::mutex> lock(fileMutex);
    std::FILE* file = std::fopen(fileName, "a");
    if (!file)
        return;
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), file);
    std::fclose(file);
}

void writeTraceLine(int32_t level, const char* arrow, const char* name) {
    QByteArray line(qMax(level, 0) * 2, ' ');
    line += timeOfDay() + ' ' + arrow + ' ' + name + '\n';
    appendLine(kTraceFileName, g_traceFileMutex, line);
}

void logSink(QtMsgType, const QMessageLogContext&, const QString& message) {
    appendLine(kLogFileName, g_logFileMutex, message.toUtf8() + '\n');
}

}  // namespace

int32_t detailCode() { return g_detailCode.load(); }

void setDetailCode(int32_t detail) { g_detailCode.store(detail); }

TraceScope::TraceScope(const char* name) : name_(name) {
    writeTraceLine(g_traceDepth.fetch_add(1), ">>", name_);
}

TraceScope::~TraceScope() {
    writeTraceLine(g_traceDepth.fetch_sub(1) - 1, "<<", name_);
}

// Info rather than debug: hosts that filter debug output must not lose these lines.
void logLine(const QString& line) {
    QMessageLogger().info().noquote() << line;
}

int32_t recordResult(int32_t result, const char* name, int32_t detail) {
    if (result != 0)
        logLine(QString::asprintf("[%s] ERROR: %s - %d / %d", timeOfDay().constData(), name, result, detail));
    return result;
}

int32_t recordResult(int32_t result, const char* name) {
    return recordResult(result, name, detailCode());
}

void installLogSink() { qInstallMessageHandler(logSink); }

int32_t readinessCheck() {
    setDetailCode(0);
    LibraryState& s = state();
    if (!s.application)
        return VIMRAEXT_NOT_READY;
    const auto record = s.registry.constFind(s.activeSerial);
    if (record == s.registry.constEnd() || !record->isPaired())
        return VIMRAEXT_NOT_READY;
    if (!s.connections.contains(s.activeSerial)) {
        setDetailCode(VIMRAEXT_DETAIL_NO_CONNECTION);
        return VIMRAEXT_COMM_FAILURE;
    }
    return VIMRAEXT_OK;
}

}  // namespace vimraext
