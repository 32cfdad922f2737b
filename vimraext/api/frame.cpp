#include "api/frame.h"

#include "platform/line_file.h"

#include <QByteArray>
#include <QTime>
#include <QtGlobal>

#include <atomic>
#include <cstdio>

namespace vimraext {
namespace {

// Written by exports under the API lock and by the worker while an export
// holds it; atomic so that vimraext_error_detail may read it lock-free.
std::atomic<int32_t> g_detailCode{0};
// One nesting depth for every thread: worker scopes open while exports wait.
std::atomic<int32_t> g_traceDepth{0};

// Kept open for the life of the process and never destroyed: a worker
// thread may still trace while the host exits.
LineFile& traceFile() {
    static LineFile* const file = new LineFile("libvimraext_trace.txt");
    return *file;
}

LineFile& logFile() {
    static LineFile* const file = new LineFile("libvimraext_log.txt");
    return *file;
}

// "hh:mm:ss.zzz" of the local time, formatted by hand: a format string
// parsed for every line would cost more than writing the line.
constexpr int kTimeOfDaySize = 12;
QByteArray timeOfDay() {
    const QTime now = QTime::currentTime();
    char text[kTimeOfDaySize + 1];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", now.hour(), now.minute(), now.second(), now.msec());
    return QByteArray(text, kTimeOfDaySize);
}

void writeTraceLine(int32_t level, const char* arrow, const char* name) {
    QByteArray line(qMax(level, 0) * 2, ' ');
    line += timeOfDay() + ' ' + arrow + ' ' + name + '\n';
    traceFile().append(line.constData(), static_cast<size_t>(line.size()));
}

void logSink(QtMsgType, const QMessageLogContext&, const QString& message) {
    const QByteArray line = message.toUtf8() + '\n';
    logFile().append(line.constData(), static_cast<size_t>(line.size()));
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

// Straight to the installed handler, as an info message (hosts that filter
// debug output must not lose these lines), without building a debug stream.
void logLine(const QString& line) {
    qt_message_output(QtInfoMsg, QMessageLogContext(), line);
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
