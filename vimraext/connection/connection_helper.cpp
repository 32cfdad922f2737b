#include "connection/connection_helper.h"

#include "ExtDevice/gmp3_util/message_protection.h"
#include "base/frame.h"
#include "base/outside_text.h"
#include "base/state.h"
#include "connection/ecr_messages.h"
#include "connection/posted_event.h"
#include "connection/socket_close.h"
#include "platform/socket_io.h"

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <exception>

namespace vimraext {

namespace {

constexpr int kKeepAliveIntervalMs = 60000;
constexpr int kServiceKeepAliveIntervalMs = 2000;
constexpr int kConnectionTestIntervalMs = 4500;
constexpr int kKeepAliveRetryMs = 75;

constexpr int kLengthPrefixSize = 4;
constexpr quint32 kLargestProtectedFrame = 65000;

constexpr quint32 kUiMessage = 513;
constexpr quint32 kStateReport = 515;
constexpr quint32 kAnswer = 516;
constexpr quint32 kApplicationMessage = 525;

bool isServiceMode()
{
    return state().mode == kServiceMode;
}

quint32 bigEndian32(const char* bytes)
{
    return qFromBigEndian<quint32>(bytes);
}

// Longer frames are plain messages; four bytes or fewer are the keep-alive
// echo or nothing meaningful.
bool isProtectedFrame(quint64 length)
{
    return length > kLengthPrefixSize && length <= kLargestProtectedFrame;
}

// A device connection that can still carry a frame.
bool isUsable(DeviceSocket* device)
{
    return device && device->isConnected();
}

// Milliseconds of a clock that only moves forward, shared by every thread.
qint64 monotonicMs()
{
    static const QElapsedTimer* const clock = [] {
        auto* started = new QElapsedTimer;
        started->start();
        return started;
    }();
    return clock->elapsed();
}

}  // namespace

QByteArray keepAliveFrame()
{
    return QByteArray::fromHex("DEADBEEF");
}

void capReadBuffer(QAbstractSocket* socket)
{
    socket->setReadBufferSize(kLargestPlainMessage + kLengthPrefixSize);
}

ConnectionHelper::ConnectionHelper()
    : readable_(this, contained("ConnectionHelper::readData", [this] { readReadyConnections(); }))
{}

ConnectionHelper::~ConnectionHelper()
{
    // Normally gone already: the owner removes them on the worker thread
    // before it stops that thread and deletes this object.
    if (keepAliveTimer_ || connectionTestTimer_)
        deleteTimer();
    for (const std::shared_ptr<DeviceSocket>& connection : connections_)
        detach(connection.get());
}

bool ConnectionHelper::isWorkerThread() const
{
    return QThread::currentThread() == thread();
}

struct ConnectionHelper::HandOver {
    std::function<void()> job;
    // This and failure are guarded by the helper's hand-over lock.
    bool done = false;
    std::exception_ptr failure;  // what escaped the job, for its waiting caller
    std::condition_variable finished;
};

void ConnectionHelper::runOnWorker(const std::function<void()>& job)
{
    if (isWorkerThread()) {
        job();
        return;
    }
    const std::shared_ptr<HandOver> handOver = handOverJob(job);
    writeGatheredLines();
    std::exception_ptr failure;
    {
        locking::UniqueLock lock(handOverLock_);
        lock.wait(handOver->finished, [&handOver] { return handOver->done; });
        // Taken under the lock the worker gave it up under, so everything
        // the worker did with the exception comes first, for thread checkers
        // too (the exception's count is kept by uninstrumented code).
        failure = std::move(handOver->failure);
    }
    // The caller's export ends with the code of a failed export.
    if (failure)
        std::rethrow_exception(failure);
}

std::shared_ptr<ConnectionHelper::HandOver> ConnectionHelper::handOverJob(const std::function<void()>& job)
{
    auto handOver = std::make_shared<HandOver>();
    handOver->job = job;
    {
        const locking::MutexLock lock(handOverLock_);
        handedOver_.push_back(handOver);
    }
    // Posted without the lock held, so the woken worker can take the job at
    // once. The worker never reads the event: the lock it takes to find the
    // job is what orders the two threads, for thread checkers too.
    postToOtherThread(this, QEvent::User);
    return handOver;
}

std::shared_ptr<ConnectionHelper::HandOver> ConnectionHelper::takeHandedOverJob()
{
    const locking::MutexLock lock(handOverLock_);
    if (handedOver_.empty())
        return nullptr;
    std::shared_ptr<HandOver> handOver = handedOver_.front();
    handedOver_.pop_front();
    return handOver;
}

// Every queued call, posted event and hand-over reaches the worker here; an
// exception must not leave through the toolkit's event loop.
bool ConnectionHelper::event(QEvent* event)
{
    bool handled = false;
    runContained("ConnectionHelper::event", [&] { handled = QObject::event(event); });
    return handled;
}

// Only handOverJob posts custom events to the worker.
void ConnectionHelper::customEvent(QEvent*)
{
    runHandedOverJobs();
}

void ConnectionHelper::runHandedOverJobs()
{
    while (const std::shared_ptr<HandOver> handOver = takeHandedOverJob()) {
        std::exception_ptr failure;
        try {
            handOver->job();
        } catch (...) {
            logEscapedException("ConnectionHelper::runHandedOverJobs");
            failure = std::current_exception();
        }
        {
            const locking::MutexLock lock(handOverLock_);
            handOver->failure = std::move(failure);
            handOver->done = true;
        }
        // After unlocking: the woken caller would otherwise block on the
        // lock at once and need a second wake-up.
        handOver->finished.notify_all();
    }
}

// ---- Sending ----------------------------------------------------------------

bool ConnectionHelper::send(DeviceSocket* connection, const QByteArray& data)
{
    awaitedConnection_.store(connection);
    // Exports hold a connection they read from the published table; it may
    // have been closed or lost since.
    if (!isUsable(connection)) {
        setDetailCode(VIMRAEXT_DETAIL_NO_CONNECTION);
        return false;
    }
    if (connection->send(data) == DeviceSocket::Sent::Queued)
        watchWritable(connection);
    return true;
}

void ConnectionHelper::watchWritable(DeviceSocket* device)
{
    if (!isWorkerThread()) {
        // Nobody waits for this: the frame is queued already.
        handOverJob([this, device] { watchWritable(device); });
        return;
    }
    if (isAttached(device) && device->writable)
        device->writable->setEnabled(true);
}

void ConnectionHelper::sendQueued(DeviceSocket* device)
{
    if (device->sendQueued() && device->writable)
        device->writable->setEnabled(false);
}

// ---- Reading ----------------------------------------------------------------

ConnectionHelper::ReadEnd ConnectionHelper::readFromLocked(DeviceSocket* device)
{
    // A peer that keeps sending gets this many reads at once; then the
    // worker's event loop or the export's wait has its turn, and what is left
    // is still there to read.
    constexpr int kReadsAtOnce = 16;
    for (int reads = 0; reads < kReadsAtOnce; ++reads) {
        const int64_t got = device->receive();
        if (got < 0)
            return ReadEnd::PeerClosed;
        if (got > 0)
            noteTraffic();
        if (!cutFramesLocked(device))
            return ReadEnd::Oversized;
        if (got < DeviceSocket::kReadChunk || !device->isConnected())
            break;
    }
    return ReadEnd::Open;
}

bool ConnectionHelper::cutFramesLocked(DeviceSocket* device)
{
    QByteArray& received = device->received();
    int start = 0;
    while (received.size() - start >= kLengthPrefixSize && device->isConnected()) {
        const quint64 length = bigEndian32(received.constData() + start);
        if (length > kLargestPlainMessage) {
            logLine(QStringLiteral("ConnectionHelper::readData(): %1 bytes announced, more than %2: connection "
                                   "closed")
                        .arg(length)
                        .arg(kLargestPlainMessage));
            received.clear();
            return false;
        }
        if (static_cast<quint64>(received.size() - start - kLengthPrefixSize) < length)
            break;
        const QByteArray frame = received.mid(start + kLengthPrefixSize, static_cast<int>(length));
        start += kLengthPrefixSize + static_cast<int>(length);
        handleFrameLocked(device, frame);
    }
    received.remove(0, start);
    return true;
}

void ConnectionHelper::handleFrameLocked(DeviceSocket* device, const QByteArray& frame)
{
    if (isProtectedFrame(static_cast<quint64>(frame.size()))) {
        handleProtectedFrameLocked(device, frame);
        return;
    }
    if (frame.size() <= kLengthPrefixSize)
        return;
    handleUnsolicitedLocked(device, bigEndian32(frame.constData()), frame.mid(kLengthPrefixSize));
}

// With the keys the active device had when the frame was read: a change
// under way in an export publishes new keys, it never waits for this thread.
void ConnectionHelper::handleProtectedFrameLocked(DeviceSocket* device, const QByteArray& frame)
{
    QByteArray plaintext;
    const int32_t result = parseTlvElements(state().activeDevice.get()->record, frame, &plaintext);
    logLine(QStringLiteral("ConnectionHelper::readData(): Received %1 - %2 bytes.")
                .arg(plaintext.size())
                .arg(frame.size()));
    if (result != 0 || plaintext.size() < kLengthPrefixSize)
        return;

    const quint32 type = bigEndian32(plaintext.constData());
    const QByteArray body = plaintext.mid(kLengthPrefixSize);
    if (type != kAnswer) {
        handleUnsolicitedLocked(device, type, body);
        return;
    }
    if (waitingDeviceMessage_.load() && device != awaitedConnection_.load())
        return;
    if (receivedAnswer_.isEmpty()) {
        receivedAnswer_ = body;
        logLine(QStringLiteral("ConnectionHelper::readData(VimraExtResponseMessage)"));
    }
}

void ConnectionHelper::handleUnsolicitedLocked(DeviceSocket* device, quint32 type, const QByteArray& body)
{
    if (!isWorkerThread()) {
        readForWorker_.push_back({device, type, body});
        return;
    }
    if (isFromOtherDevice(device))
        return;
    handlePlainMessage(type, body);
}

bool ConnectionHelper::isFromOtherDevice(DeviceSocket* device) const
{
    return connections_.size() > 1 && device != awaitedConnection_.load();
}

void ConnectionHelper::noteTraffic()
{
    lastTrafficMs_.store(monotonicMs());
    if (isWorkerThread()) {
        if (connectionTestTimer_) {
            connectionTestTimer_->start(kConnectionTestIntervalMs);
            connectionTestRunning_.store(true);
        }
    } else if (isServiceMode() && !connectionTestRunning_.exchange(true)) {
        handOverJob([this] {
            if (connectionTestTimer_)
                connectionTestTimer_->start(kConnectionTestIntervalMs);
        });
    }
}

// ---- Reading: the waiting export --------------------------------------------

bool ConnectionHelper::expectAnswer(DeviceSocket* connection)
{
    if (isWorkerThread())
        return false;
    const locking::MutexLock lock(receiveLock_);
    readItselfLocked(connection);
    return true;
}

void ConnectionHelper::readItselfLocked(DeviceSocket* connection)
{
    // A wait announced for another connection gives that one back first.
    if (readByExport_ && readByExport_ != connection)
        clearWaitLocked();
    awaitedConnection_.store(connection);
    receivedAnswer_.clear();
    woken_ = false;
    waitingDeviceMessage_.store(true);
    readByExport_ = connection;
    if (isUsable(connection))
        readable_.pause(connection->descriptor());
}

void ConnectionHelper::clearWaitLocked()
{
    // Back to the worker. A connection it has stopped watching in the
    // meantime stays out: resuming changes only a watched one.
    if (isUsable(readByExport_))
        readable_.resume(readByExport_->descriptor());
    readByExport_ = nullptr;
    awaitedConnection_.store(nullptr);
    receivedAnswer_.clear();
    woken_ = false;
    waitingDeviceMessage_.store(false);
}

void ConnectionHelper::forgetAnswer()
{
    const locking::MutexLock lock(receiveLock_);
    clearWaitLocked();
}

bool ConnectionHelper::receive(DeviceSocket* connection, uint32_t timeoutMs, QByteArray* out)
{
    if (isWorkerThread())
        return false;
    logLine(QStringLiteral("ConnectionHelper::receive(): receiveWaitCondition"));

    locking::UniqueLock lock(receiveLock_);
    if (readByExport_ != connection)
        readItselfLocked(connection);
    ReadEnd readEnd = ReadEnd::Open;
    const WaitEnd end = waitForAnswer(connection, timeoutMs, lock, &readEnd);
    const QByteArray answer = receivedAnswer_;
    lock.unlock();
    handOverWhatWasRead(connection, readEnd);

    bool answered = false;
    if (end == WaitEnd::TimedOut) {
        setDetailCode(VIMRAEXT_DETAIL_TIMEOUT);
        logLine(QStringLiteral("ConnectionHelper::receive(): receiveWaitCondition time-out!"));
    } else if (end != WaitEnd::Answered) {
        setDetailCode(VIMRAEXT_DETAIL_SOCKET_OTHER);
        logLine(QStringLiteral("ConnectionHelper::receive(): received data is empty"));
    } else {
        if (out)
            *out = answer;
        answered = true;
    }
    lock.lock();
    clearWaitLocked();
    lock.unlock();
    if (!answered)
        closeAfterMissedAnswer(connection);
    return answered;
}

ConnectionHelper::WaitEnd ConnectionHelper::waitForAnswer(DeviceSocket* connection, uint32_t timeoutMs,
                                                          locking::UniqueLock& lock, ReadEnd* readEnd)
{
    const QDeadlineTimer deadline{std::chrono::milliseconds(timeoutMs)};
    for (;;) {
        if (woken_)
            return WaitEnd::Woken;
        if (!receivedAnswer_.isEmpty())
            return WaitEnd::Answered;
        if (!isUsable(connection))
            return WaitEnd::Lost;
        // Unlocked while waiting, so the worker reads its other connections;
        // every line so far is in the files before each wait.
        const bool readable = lock.whileUnlocked([connection, &deadline] {
            writeGatheredLines();
            return waitReadable(connection->descriptor(),
                                static_cast<int>(std::min<qint64>(deadline.remainingTime(), INT32_MAX)));
        });
        if (woken_)
            return WaitEnd::Woken;
        if (!readable)
            return WaitEnd::TimedOut;
        *readEnd = readFromLocked(connection);
        if (*readEnd != ReadEnd::Open)
            return receivedAnswer_.isEmpty() ? WaitEnd::Lost : WaitEnd::Answered;
    }
}

void ConnectionHelper::handOverWhatWasRead(DeviceSocket* connection, ReadEnd readEnd)
{
    bool anythingRead = false;
    {
        const locking::MutexLock lock(receiveLock_);
        anythingRead = !readForWorker_.empty();
    }
    if (!anythingRead && readEnd == ReadEnd::Open)
        return;
    runOnWorker([this, connection, readEnd] {
        passOnExportRead();
        if (readEnd != ReadEnd::Open)
            endAfterRead(connection, readEnd);
    });
}

void ConnectionHelper::passOnExportRead()
{
    // Under the receive lock, as every message the worker reads itself.
    const locking::MutexLock lock(receiveLock_);
    std::vector<Unsolicited> read;
    read.swap(readForWorker_);
    for (const Unsolicited& message : read)
        handleUnsolicitedLocked(message.device, message.type, message.body);
}

void ConnectionHelper::closeAfterMissedAnswer(DeviceSocket* connection)
{
    runOnWorker([this, connection] {
        // Only a connection still in the table is known to be alive.
        if (isAttached(connection) && isUsable(connection)) {
            logLine(QStringLiteral("ConnectionHelper::receive(): connection closed, a late answer must not "
                                   "reach the next request"));
            dropConnection(connection);
        }
    });
}

void ConnectionHelper::wakeWaiter(DeviceSocket* dropped)
{
    const locking::MutexLock lock(receiveLock_);
    if (!readByExport_ || (dropped && dropped != readByExport_))
        return;
    woken_ = true;
    // Ends the export's wait for the connection to become readable.
    if (isUsable(readByExport_))
        stopReceiving(readByExport_->descriptor());
}

// ---- Reading: the worker ----------------------------------------------------

void ConnectionHelper::readReadyConnections()
{
    for (const intptr_t descriptor : readable_.readyMembers()) {
        const auto entry = std::find_if(connections_.cbegin(), connections_.cend(),
                                        [descriptor](const std::shared_ptr<DeviceSocket>& c) {
                                            return c->descriptor() == descriptor && c->isConnected();
                                        });
        if (entry != connections_.cend())
            readConnection(*entry);
    }
}

void ConnectionHelper::readConnection(const std::shared_ptr<DeviceSocket>& device)
{
    ReadEnd end = ReadEnd::Open;
    {
        const locking::MutexLock lock(receiveLock_);
        // An export took the connection over after the system said it was readable.
        if (device.get() == readByExport_)
            return;
        end = readFromLocked(device.get());
        if (!waitingDeviceMessage_.load() && !receivedAnswer_.isEmpty())
            logLine(QStringLiteral("ConnectionHelper::readData(): !waitingDeviceMessage && !receivedData.isEmpty()"));
    }
    if (end != ReadEnd::Open)
        endAfterRead(device.get(), end);
}

void ConnectionHelper::endAfterRead(DeviceSocket* device, ReadEnd end)
{
    if (!isAttached(device) || !isUsable(device))
        return;
    if (end == ReadEnd::Oversized) {
        dropConnection(device);
        return;
    }
    detach(device);
    device->end();
    reportDisconnection(device);
}

// ---- Unsolicited messages ---------------------------------------------------

void ConnectionHelper::handlePlainMessage(quint32 type, const QByteArray& body)
{
    switch (type) {
    case kUiMessage: Q_EMIT uiMessage(body); break;
    case kStateReport: handleStateReport(body); break;
    case kApplicationMessage: handleApplicationMessage(body); break;
    default:
        logLine(QStringLiteral("ConnectionHelper::handlePlainMessage(): raw message %1").arg(type));
        Q_EMIT rawEcrMessage(type, body);
        break;
    }
}

void ConnectionHelper::handleStateReport(const QByteArray& body)
{
    int32_t ecrState = 0;
    int32_t saleState = 0;
    int32_t saleMode = 0;
    if (!parseEcrStateReport(body, &ecrState, &saleState, &saleMode))
        return;
    if (isServiceMode()) {
        setCachedEcrState(CachedEcrState{ecrState, saleState, saleMode});
        Q_EMIT stateMessage(ecrState, saleState, saleMode);
    }
    if (const VimraEcrStateCallback callback = state().ecrStateCallback)
        callback(ecrState, saleState);
}

void ConnectionHelper::handleApplicationMessage(const QByteArray& body)
{
    const VimraApplicationMessageCallback callback = state().applicationMessageCallback;
    if (!callback) {
        if (isServiceMode())
            Q_EMIT rawEcrMessage(kApplicationMessage, body);
        return;
    }
    int32_t messageType = 0;
    QByteArray content;
    if (!parseApplicationMessage(body, &messageType, &content))
        return;
    callback(messageType, content.constData(), content.size());
}

// ---- Timers -----------------------------------------------------------------

void ConnectionHelper::startKeepAliveTimer()
{
    keepAliveTimer_ = new QTimer(this);
    connect(keepAliveTimer_, &QTimer::timeout, this, keepAliveHandler());
    keepAliveTimer_->setInterval(isServiceMode() ? kServiceKeepAliveIntervalMs : kKeepAliveIntervalMs);
    keepAliveTimer_->start();
    if (isServiceMode() && !connectionTestTimer_) {
        connectionTestTimer_ = new QTimer(this);
        connectionTestTimer_->setSingleShot(true);
        connect(connectionTestTimer_, &QTimer::timeout, this,
                contained("ConnectionHelper::onConnectionTestTimeout", [this] { onConnectionTestTimeout(); }));
    }
}

std::function<void()> ConnectionHelper::keepAliveHandler()
{
    return contained("ConnectionHelper::sendKeepAliveSignal", [this] { sendKeepAliveSignal(); });
}

void ConnectionHelper::sendKeepAliveSignal()
{
    TraceScope trace("ConnectionHelper::sendKeepAliveSignal");
    // Never block the worker on an export: while one runs without waiting
    // for the device, try again shortly.
    locking::UniqueLock apiLock(state().apiLock, std::defer_lock);
    if (!apiLock.tryLock() && !waitingDeviceMessage_.load()) {
        QTimer::singleShot(kKeepAliveRetryMs, this, keepAliveHandler());
        return;
    }
    const QMap<QByteArray, std::shared_ptr<DeviceSocket>> connections = connections_;
    for (const std::shared_ptr<DeviceSocket>& connection : connections) {
        if (isUsable(connection.get()) && connection->send(keepAliveFrame()) == DeviceSocket::Sent::Queued)
            watchWritable(connection.get());
    }
}

void ConnectionHelper::onConnectionTestTimeout()
{
    // An export that read its answer itself saw bytes the worker did not:
    // the silence counts from the last bytes anyone read.
    const qint64 silentMs = monotonicMs() - lastTrafficMs_.load();
    if (silentMs < kConnectionTestIntervalMs && connectionTestTimer_) {
        connectionTestTimer_->start(static_cast<int>(kConnectionTestIntervalMs - silentMs));
        return;
    }
    TraceScope trace("ConnectionHelper::onConnectionTestTimeout");
    logLine(QStringLiteral("ConnectionHelper::onConnectionTestTimeout()"));
    connectionTestRunning_.store(false);
    wakeWaiter(nullptr);
    if (isServiceMode())
        Q_EMIT disconnected(true);
}

void ConnectionHelper::deleteTimer()
{
    if (!isWorkerThread()) {
        logLine(QStringLiteral("ConnectionHelper::deleteTimer(): BlockingQueuedConnection"));
        runOnWorker([this] { deleteTimer(); });
        return;
    }
    qDeleteAll(findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly));
    keepAliveTimer_ = nullptr;
    connectionTestTimer_ = nullptr;
    connectionTestRunning_.store(false);
}

// ---- Connections --------------------------------------------------------------

void ConnectionHelper::reportDisconnection(DeviceSocket* device)
{
    TraceScope trace("ConnectionHelper::onDisconnected");
    logLine(QStringLiteral("ConnectionHelper::onDisconnected()"));
    {
        // The error was met by a read, under the same lock.
        const locking::MutexLock lock(receiveLock_);
        logLine(QStringLiteral("ConnectionHelper::onDisconnected(): Socket error: %1 - %2.")
                    .arg(device->errorCode())
                    .arg(device->errorString()));
    }
    // Only the export waiting on this very connection has lost its answer.
    wakeWaiter(device);
    if (isServiceMode())
        Q_EMIT disconnected(false);
}

void ConnectionHelper::dropConnection(DeviceSocket* device)
{
    detach(device);
    device->end();
    reportDisconnection(device);
}

void ConnectionHelper::detach(DeviceSocket* device)
{
    readable_.remove(device->descriptor());
    delete device->writable;
    device->writable = nullptr;
}

void ConnectionHelper::attach(const std::shared_ptr<DeviceSocket>& connection)
{
    if (!connection->isConnected() || !readable_.add(connection->descriptor())) {
        connection->end();
        return;
    }
    DeviceSocket* device = connection.get();
    device->writable = new QSocketNotifier(device->descriptor(), QSocketNotifier::Write, this);
    device->writable->setEnabled(false);
    connect(device->writable, &QSocketNotifier::activated, this,
            contained("ConnectionHelper::sendQueued", [this, device] { sendQueued(device); }));
    // Bytes the toolkit had read before the take-over raise no notification;
    // cut them once the worker is back in its event loop.
    if (!device->received().isEmpty()) {
        QMetaObject::invokeMethod(
            this,
            [this, connection] {
                if (isAttached(connection.get()))
                    readConnection(connection);
            },
            Qt::QueuedConnection);
    }
}

void ConnectionHelper::setConnection(QAbstractSocket* connection)
{
    TraceScope trace("setConnection");
    // Hosts call this without the API lock: the active serial as last published.
    const QByteArray serial = state().activeDevice.get()->serial;
    ConnectionHelper* worker = state().worker;
    // A worker exists whenever a device is active; without one nobody would read the connection.
    if (serial.isEmpty() || !worker) {
        disconnectFromDevice(connection);
        if (connection->thread() == QThread::currentThread())
            delete connection;
        else
            connection->deleteLater();
        return;
    }
    {
        TraceScope closeTrace("closeConnection");
        closeConnectionOf(serial);
    }
    const std::shared_ptr<DeviceSocket> device = DeviceSocket::takeOver(connection);
    delete connection;
    worker->runOnWorker([worker, &serial, &device] { worker->adopt(serial, device); });
}

void ConnectionHelper::adopt(const QByteArray& serial, const std::shared_ptr<DeviceSocket>& connection)
{
    // Another host thread may have handed over a connection for the same
    // device since this one closed the one before.
    if (connections_.contains(serial))
        closeConnection(serial);
    connections_.insert(serial, connection);
    state().connections.publish(serial, connection);
    attach(connection);
}

void ConnectionHelper::closeConnectionOf(const QByteArray& serialNo)
{
    ConnectionHelper* worker = state().worker;
    if (!worker || serialNo.isEmpty())
        return;
    if (!worker->isWorkerThread()) {
        logLine(QStringLiteral("static closeConnection(%1): BlockingQueuedConnection")
                    .arg(QString::fromLatin1(escapedForLog(serialNo))));
    }
    worker->runOnWorker([worker, &serialNo] { worker->closeConnection(serialNo); });
}

void ConnectionHelper::closeConnection(QByteArray serialNo)
{
    TraceScope trace("ConnectionHelper::closeConnection");
    const QByteArray shownSerial = escapedForLog(serialNo);
    logLine(QStringLiteral("ConnectionHelper::closeConnection(): %1.").arg(QString::fromLatin1(shownSerial)));
    const auto entry = connections_.find(serialNo);
    if (entry == connections_.end())
        return;
    TraceScope serialTrace(shownSerial.constData());
    const std::shared_ptr<DeviceSocket> connection = entry.value();
    connections_.erase(entry);
    state().connections.withdraw(serialNo);
    // A stale pointer must never match a new connection at the same address.
    DeviceSocket* expected = connection.get();
    awaitedConnection_.compare_exchange_strong(expected, nullptr);
    detach(connection.get());
    disconnectFromDevice(*connection);
    logLine(QStringLiteral("ConnectionHelper::closeConnection(): Socket deleted."));
}

DeviceSocket* ConnectionHelper::connectionOf(const QByteArray& serial) const
{
    return connections_.value(serial).get();
}

bool ConnectionHelper::isAttached(DeviceSocket* connection) const
{
    return connection
           && std::any_of(
               connections_.cbegin(), connections_.cend(),
               [connection](const std::shared_ptr<DeviceSocket>& entry) { return entry.get() == connection; });
}

bool ConnectionHelper::peerAddressOf(const QByteArray& serial, QByteArray* text)
{
    bool live = false;
    runOnWorker([&] {
        DeviceSocket* connection = connectionOf(serial);
        live = connection != nullptr;
        if (isUsable(connection))
            *text = connection->peerAddress();
    });
    return live;
}

}  // namespace vimraext
