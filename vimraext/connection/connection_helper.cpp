#include "connection/connection_helper.h"

#include "ExtDevice/gmp3_util/message_protection.h"
#include "base/frame.h"
#include "base/outside_text.h"
#include "base/state.h"
#include "connection/ecr_messages.h"
#include "connection/socket_close.h"
#include "platform/socket_send.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QHostAddress>
#include <QIODevice>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <chrono>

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

quint32 bigEndian32(const QByteArray& bytes)
{
    return qFromBigEndian<quint32>(bytes.constData());
}

// Longer frames are plain messages; four bytes or fewer are the keep-alive
// echo or nothing meaningful.
bool isProtectedFrame(quint64 length)
{
    return length > kLengthPrefixSize && length <= kLargestProtectedFrame;
}

// A device connection that can still carry a frame.
bool isUsable(QIODevice* device)
{
    if (!device || !device->isOpen())
        return false;
    auto* socket = qobject_cast<QAbstractSocket*>(device);
    return !socket || socket->state() == QAbstractSocket::ConnectedState;
}

// The big-endian length that leads every frame on the wire.
struct LengthPrefix {
    explicit LengthPrefix(const QByteArray& message) { qToBigEndian<quint32>(quint32(message.size()), bytes); }
    char bytes[kLengthPrefixSize];
};

// Hands prefix and message to the system without waiting, through
// descriptor; returns the bytes it took, 0 after an error.
qint64 sendFrameNow(intptr_t descriptor, const LengthPrefix& prefix, const QByteArray& message)
{
    const qint64 sent =
        sendWithoutWaiting(descriptor, {prefix.bytes, kLengthPrefixSize}, {message.constData(), message.size()});
    return qMax<qint64>(sent, 0);
}

// Hands a connected socket's frame to the system at once. Writing through the
// toolkit's buffer would switch the socket's write notification on and off
// around every frame, each switch waking the worker's event loop once more.
// Whatever the system does not take now (or all of it, after an error, which
// the toolkit then meets and reports as it always does) goes through the
// toolkit's buffer behind the part already sent. Returns the bytes sent.
qint64 sendDirectly(QAbstractSocket* socket, const LengthPrefix& prefix, const QByteArray& message)
{
    if (socket->bytesToWrite() > 0)
        return 0;  // the new bytes must not overtake the buffered ones
    return sendFrameNow(socket->socketDescriptor(), prefix, message);
}

// Length prefix and message; true when the connection accepted every byte.
bool writeFramed(QIODevice* device, const QByteArray& message)
{
    const LengthPrefix prefix(message);
    auto* socket = qobject_cast<QAbstractSocket*>(device);
    qint64 sent = socket ? sendDirectly(socket, prefix, message) : 0;
    if (sent < kLengthPrefixSize) {
        const qint64 prefixLeft = kLengthPrefixSize - sent;
        if (device->write(prefix.bytes + sent, prefixLeft) != prefixLeft)
            return false;
        sent = kLengthPrefixSize;
    }
    const qint64 messageLeft = message.size() - (sent - kLengthPrefixSize);
    if (messageLeft == 0)
        return true;
    if (device->write(message.constData() + (message.size() - messageLeft), messageLeft) != messageLeft)
        return false;
    // Hand the rest to the system now rather than on the event loop's next
    // round: the answer cannot start before the request has left.
    if (socket)
        socket->flush();
    return true;
}

// Closes at once, dropping whatever is buffered in either direction.
void dropConnection(QIODevice* device)
{
    if (auto* socket = qobject_cast<QAbstractSocket*>(device))
        socket->abort();
    else
        device->close();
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

ConnectionHelper::ConnectionHelper() = default;

ConnectionHelper::~ConnectionHelper()
{
    // Normally gone already: the owner removes them on the worker thread
    // before it stops that thread and deletes this object.
    if (keepAliveTimer_ || connectionTestTimer_)
        deleteTimer();
    for (const DirectSend& direct : directSends_)
        closeDuplicate(direct.descriptor);
}

bool ConnectionHelper::isWorkerThread() const
{
    return QThread::currentThread() == thread();
}

struct ConnectionHelper::HandOver {
    std::function<void()> job;
    bool done = false;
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
    std::unique_lock<std::mutex> lock(handOverLock_);
    handOver->finished.wait(lock, [&handOver] { return handOver->done; });
}

std::shared_ptr<ConnectionHelper::HandOver> ConnectionHelper::handOverJob(const std::function<void()>& job)
{
    auto handOver = std::make_shared<HandOver>();
    handOver->job = job;
    {
        std::lock_guard<std::mutex> lock(handOverLock_);
        handedOver_.push_back(handOver);
    }
    // Posted without the lock held, so the woken worker can take the job at
    // once. The worker never reads the event: the lock it takes to find the
    // job is what orders the two threads, for thread checkers too.
    QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    return handOver;
}

void ConnectionHelper::moveToWorker(QObject* object)
{
    std::mutex parkLock;
    std::condition_variable parkCondition;
    bool parked = false;
    bool moved = false;
    const std::shared_ptr<HandOver> handOver = handOverJob([&] {
        std::unique_lock<std::mutex> park(parkLock);
        parked = true;
        parkCondition.notify_all();
        parkCondition.wait(park, [&] { return moved; });
    });
    writeGatheredLines();
    {
        std::unique_lock<std::mutex> park(parkLock);
        parkCondition.wait(park, [&] { return parked; });
        object->moveToThread(thread());
        moved = true;
    }
    parkCondition.notify_all();
    std::unique_lock<std::mutex> lock(handOverLock_);
    handOver->finished.wait(lock, [&handOver] { return handOver->done; });
}

std::shared_ptr<ConnectionHelper::HandOver> ConnectionHelper::takeHandedOverJob()
{
    std::lock_guard<std::mutex> lock(handOverLock_);
    if (handedOver_.empty())
        return nullptr;
    std::shared_ptr<HandOver> handOver = handedOver_.front();
    handedOver_.pop_front();
    return handOver;
}

// Only runOnWorker and moveToWorker post custom events to the worker.
void ConnectionHelper::customEvent(QEvent*)
{
    runHandedOverJobs();
}

void ConnectionHelper::runHandedOverJobs()
{
    while (const std::shared_ptr<HandOver> handOver = takeHandedOverJob()) {
        handOver->job();
        {
            std::lock_guard<std::mutex> lock(handOverLock_);
            handOver->done = true;
        }
        // After unlocking: the woken caller would otherwise block on the
        // lock at once and need a second wake-up.
        handOver->finished.notify_all();
    }
}

// ---- Sending ----------------------------------------------------------------

bool ConnectionHelper::sendData(QIODevice* s, QByteArray data)
{
    // Exports hold a connection they read from the published table; it may
    // have been closed since.
    if (!isAttached(s) || !isUsable(s)) {
        setDetailCode(VIMRAEXT_DETAIL_NO_CONNECTION);
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(sendLock_);
    return writeFrame(s, data);
}

bool ConnectionHelper::send(QIODevice* connection, const QByteArray& data)
{
    awaitedConnection_.store(connection);
    bool sent = false;
    switch (isWorkerThread() ? CallerSend::LeftToWorker : sendFromCaller(connection, data)) {
    case CallerSend::Sent: return true;
    case CallerSend::LeftToWorker: runOnWorker([&] { sent = sendData(connection, data); }); return sent;
    case CallerSend::TailLeftToWorker:
        runOnWorker([&] {
            std::lock_guard<std::recursive_mutex> lock(sendLock_);
            sent = queueTail(connection);
        });
        return sent;
    }
    return false;
}

ConnectionHelper::CallerSend ConnectionHelper::sendFromCaller(QIODevice* connection, const QByteArray& data)
{
    std::lock_guard<std::recursive_mutex> lock(sendLock_);
    const auto direct = directSendOf(connection);
    if (direct == directSends_.end())
        return CallerSend::LeftToWorker;
    const LengthPrefix prefix(data);
    const qint64 sent = sendFrameNow(direct->descriptor, prefix, data);
    if (sent == 0)
        return CallerSend::LeftToWorker;  // nothing left: the worker sends it all, as it always did
    if (sent == kLengthPrefixSize + data.size())
        return CallerSend::Sent;
    direct->tail = sent < kLengthPrefixSize ? QByteArray(prefix.bytes + sent, kLengthPrefixSize - int(sent)) + data
                                            : data.mid(int(sent) - kLengthPrefixSize);
    return CallerSend::TailLeftToWorker;
}

bool ConnectionHelper::writeFrame(QIODevice* device, const QByteArray& data)
{
    if (!queueTail(device))
        return false;
    const bool accepted = writeFramed(device, data);
    auto* socket = qobject_cast<QAbstractSocket*>(device);
    if (socket && socket->bytesToWrite() > 0)
        withdrawDirectSend(device);
    return accepted;
}

bool ConnectionHelper::queueTail(QIODevice* connection)
{
    const auto direct = directSendOf(connection);
    if (direct == directSends_.end() || direct->tail.isEmpty())
        return true;
    const QByteArray tail = direct->tail;
    // The toolkit's buffer holds bytes from now on.
    withdrawDirectSend(connection);
    if (connection->write(tail) != tail.size())
        return false;
    if (auto* socket = qobject_cast<QAbstractSocket*>(connection))
        socket->flush();
    return true;
}

std::vector<ConnectionHelper::DirectSend>::iterator ConnectionHelper::directSendOf(QIODevice* connection)
{
    return std::find_if(directSends_.begin(), directSends_.end(),
                        [connection](const DirectSend& direct) { return direct.connection == connection; });
}

void ConnectionHelper::offerDirectSend(QAbstractSocket* socket)
{
    std::lock_guard<std::recursive_mutex> lock(sendLock_);
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() > 0
        || directSendOf(socket) != directSends_.end())
        return;
    const intptr_t duplicate = duplicateDescriptor(socket->socketDescriptor());
    if (duplicate >= 0)
        directSends_.push_back({socket, duplicate, QByteArray()});
}

void ConnectionHelper::withdrawDirectSend(QIODevice* connection)
{
    std::lock_guard<std::recursive_mutex> lock(sendLock_);
    const auto direct = directSendOf(connection);
    if (direct == directSends_.end())
        return;
    closeDuplicate(direct->descriptor);
    directSends_.erase(direct);
}

// ---- Receiving: the rendezvous ----------------------------------------------

bool ConnectionHelper::expectAnswer(QIODevice* connection)
{
    if (isWorkerThread())
        return false;
    std::lock_guard<std::mutex> lock(receiveLock_);
    awaitedConnection_.store(connection);
    receivedAnswer_.clear();
    woken_ = false;
    waitingDeviceMessage_.store(true);
    return true;
}

void ConnectionHelper::clearWait()
{
    awaitedConnection_.store(nullptr);
    receivedAnswer_.clear();
    woken_ = false;
    waitingDeviceMessage_.store(false);
}

void ConnectionHelper::forgetAnswer()
{
    std::lock_guard<std::mutex> lock(receiveLock_);
    clearWait();
}

bool ConnectionHelper::receive(QIODevice* connection, uint32_t timeoutMs, QByteArray* out)
{
    if (isWorkerThread())
        return false;
    logLine(QStringLiteral("ConnectionHelper::receive(): receiveWaitCondition"));
    writeGatheredLines();

    std::unique_lock<std::mutex> lock(receiveLock_);
    if (!waitingDeviceMessage_.load() || awaitedConnection_.load() != connection) {
        awaitedConnection_.store(connection);
        receivedAnswer_.clear();
        woken_ = false;
        waitingDeviceMessage_.store(true);
    }
    const bool woken =
        receiveCondition_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return woken_; });

    bool answered = false;
    if (!woken) {
        setDetailCode(VIMRAEXT_DETAIL_TIMEOUT);
        logLine(QStringLiteral("ConnectionHelper::receive(): receiveWaitCondition time-out!"));
    } else if (receivedAnswer_.isEmpty()) {
        setDetailCode(VIMRAEXT_DETAIL_SOCKET_OTHER);
        logLine(QStringLiteral("ConnectionHelper::receive(): received data is empty"));
    } else {
        if (out)
            *out = receivedAnswer_;
        answered = true;
    }
    clearWait();
    lock.unlock();
    if (!answered)
        closeAfterMissedAnswer(connection);
    return answered;
}

void ConnectionHelper::closeAfterMissedAnswer(QIODevice* connection)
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

void ConnectionHelper::wakeWaiter(QIODevice* dropped)
{
    {
        std::lock_guard<std::mutex> lock(receiveLock_);
        if (!waitingDeviceMessage_.load())
            return;
        if (dropped && dropped != awaitedConnection_.load())
            return;
        woken_ = true;
    }
    receiveCondition_.notify_all();
}

void ConnectionHelper::read()
{
    readAndWake(qobject_cast<QIODevice*>(sender()));
}

void ConnectionHelper::readAndWake(QIODevice* device)
{
    if (!device)
        return;
    {
        std::lock_guard<std::mutex> lock(receiveLock_);
        if (!readData(device))
            return;
        woken_ = true;
    }
    // After unlocking, as in wakeWaiter.
    receiveCondition_.notify_all();
}

bool ConnectionHelper::readData(QIODevice* device)
{
    // A callback may close the very connection being read.
    const QPointer<QIODevice> guard(device);
    while (guard && device->bytesAvailable() > 0) {
        if (connectionTestTimer_)
            connectionTestTimer_->start();
        // Peek first: a partial frame stays buffered until its last byte arrives.
        const QByteArray prefix = device->peek(kLengthPrefixSize);
        if (prefix.size() < kLengthPrefixSize)
            break;
        const quint64 length = bigEndian32(prefix);
        if (length > kLargestPlainMessage) {
            logLine(QStringLiteral("ConnectionHelper::readData(): %1 bytes announced, more than %2: connection "
                                   "closed")
                        .arg(length)
                        .arg(kLargestPlainMessage));
            dropConnection(device);
            break;
        }
        if (static_cast<quint64>(device->bytesAvailable()) < length + kLengthPrefixSize)
            break;
        device->read(kLengthPrefixSize);
        handleFrame(device, device->read(static_cast<qint64>(length)));
    }
    if (!waitingDeviceMessage_.load()) {
        if (!receivedAnswer_.isEmpty())
            logLine(QStringLiteral("ConnectionHelper::readData(): !waitingDeviceMessage && !receivedData.isEmpty()"));
        return false;
    }
    return !receivedAnswer_.isEmpty() && device == awaitedConnection_.load();
}

void ConnectionHelper::handleFrame(QIODevice* device, const QByteArray& frame)
{
    if (isProtectedFrame(static_cast<quint64>(frame.size()))) {
        handleProtectedFrame(device, frame);
        return;
    }
    if (frame.size() <= kLengthPrefixSize || isFromOtherDevice(device))
        return;
    handlePlainMessage(bigEndian32(frame), frame.mid(kLengthPrefixSize));
}

// With the keys the active device had when the frame was read: a change
// under way in an export publishes new keys, it never waits for this thread.
void ConnectionHelper::handleProtectedFrame(QIODevice* device, const QByteArray& frame)
{
    QByteArray plaintext;
    const int32_t result = parseTlvElements(state().devices.published()->record, frame, &plaintext);
    logLine(QStringLiteral("ConnectionHelper::readData(): Received %1 - %2 bytes.")
                .arg(plaintext.size())
                .arg(frame.size()));
    if (result != 0 || plaintext.size() < kLengthPrefixSize)
        return;

    const quint32 type = bigEndian32(plaintext);
    const QByteArray body = plaintext.mid(kLengthPrefixSize);
    if (type == kAnswer) {
        if (waitingDeviceMessage_.load() && device != awaitedConnection_.load())
            return;
        if (receivedAnswer_.isEmpty()) {
            receivedAnswer_ = body;
            logLine(QStringLiteral("ConnectionHelper::readData(VimraExtResponseMessage)"));
        }
        return;
    }
    if (isFromOtherDevice(device))
        return;
    handlePlainMessage(type, body);
}

bool ConnectionHelper::isFromOtherDevice(QIODevice* device) const
{
    return connections_.size() > 1 && device != awaitedConnection_.load();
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
        {
            std::lock_guard<std::mutex> lock(state().stateLock);
            state().cachedState = CachedEcrState{ecrState, saleState, saleMode};
        }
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
    connect(keepAliveTimer_, &QTimer::timeout, this, &ConnectionHelper::sendKeepAliveSignal);
    keepAliveTimer_->setInterval(isServiceMode() ? kServiceKeepAliveIntervalMs : kKeepAliveIntervalMs);
    keepAliveTimer_->start();
    if (isServiceMode() && !connectionTestTimer_) {
        connectionTestTimer_ = new QTimer(this);
        connect(connectionTestTimer_, &QTimer::timeout, this, &ConnectionHelper::onConnectionTestTimeout);
        connectionTestTimer_->setInterval(kConnectionTestIntervalMs);
    }
}

void ConnectionHelper::sendKeepAliveSignal()
{
    TraceScope trace("ConnectionHelper::sendKeepAliveSignal");
    // Never block the worker on an export: while one runs without waiting
    // for the device, try again shortly.
    std::unique_lock<std::mutex> apiLock(state().apiLock, std::try_to_lock);
    if (!apiLock.owns_lock() && !waitingDeviceMessage_.load()) {
        QTimer::singleShot(kKeepAliveRetryMs, this, &ConnectionHelper::sendKeepAliveSignal);
        return;
    }
    const QMap<QByteArray, QPointer<QIODevice>> connections = connections_;
    std::lock_guard<std::recursive_mutex> sendLock(sendLock_);
    for (const QPointer<QIODevice>& connection : connections) {
        if (isUsable(connection))
            writeFrame(connection, keepAliveFrame());
    }
}

void ConnectionHelper::onConnectionTestTimeout()
{
    TraceScope trace("ConnectionHelper::onConnectionTestTimeout");
    logLine(QStringLiteral("ConnectionHelper::onConnectionTestTimeout()"));
    wakeWaiter(nullptr);
    if (isServiceMode()) {
        if (connectionTestTimer_)
            connectionTestTimer_->stop();
        Q_EMIT disconnected(true);
    }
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
}

// ---- Connections --------------------------------------------------------------

void ConnectionHelper::onDisconnected()
{
    reportDisconnection(qobject_cast<QAbstractSocket*>(sender()));
}

void ConnectionHelper::reportDisconnection(QAbstractSocket* socket)
{
    TraceScope trace("ConnectionHelper::onDisconnected");
    logLine(QStringLiteral("ConnectionHelper::onDisconnected()"));
    if (socket) {
        logLine(QStringLiteral("ConnectionHelper::onDisconnected(): Socket error: %1 - %2.")
                    .arg(static_cast<int>(socket->error()))
                    .arg(socket->errorString()));
    }
    // Only the export waiting on this very connection has lost its answer.
    wakeWaiter(socket);
    if (isServiceMode())
        Q_EMIT disconnected(false);
}

void ConnectionHelper::attach(QIODevice* connection)
{
    connect(connection, &QIODevice::readyRead, this, &ConnectionHelper::read, Qt::UniqueConnection);
    if (auto* socket = qobject_cast<QAbstractSocket*>(connection)) {
        capReadBuffer(socket);
        // The table owns the socket now: a relayed connection no longer
        // deletes itself when the peer leaves.
        disconnect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        // Queued, so the notice may run after the socket was closed and
        // deleted here; the guard tells.
        const QPointer<QAbstractSocket> guard(socket);
        connect(
            socket, &QAbstractSocket::disconnected, this,
            [this, guard] {
                if (guard)
                    reportDisconnection(guard.data());
            },
            Qt::QueuedConnection);
        // At once, also from within the toolkit's own close: a closed socket's
        // duplicate must not carry one more frame.
        connect(socket, &QAbstractSocket::stateChanged, this, [this, socket](QAbstractSocket::SocketState now) {
            if (now != QAbstractSocket::ConnectedState)
                withdrawDirectSend(socket);
        });
        // Queued: the toolkit reports written bytes from within writes made
        // under the send lock.
        connect(
            socket, &QAbstractSocket::bytesWritten, this,
            [this, guard] {
                if (guard)
                    offerDirectSend(guard.data());
            },
            Qt::QueuedConnection);
        offerDirectSend(socket);
    }
    // Bytes that arrived before the connection was attached raise no new
    // notification; read them once the worker is back in its event loop.
    if (connection->bytesAvailable() > 0) {
        const QPointer<QIODevice> guard(connection);
        QMetaObject::invokeMethod(
            this, [this, guard] { readAndWake(guard.data()); }, Qt::QueuedConnection);
    }
}

void ConnectionHelper::setConnection(QIODevice* connection)
{
    TraceScope trace("setConnection");
    // Hosts call this without the API lock: the active serial as last published.
    const QByteArray serial = state().devices.published()->serial;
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
    if (connection->thread() != worker->thread() && connection->thread() == QThread::currentThread()
        && !connection->parent()) {
        // Device connections live on the worker thread, which reads them.
        worker->moveToWorker(connection);
    }
    const int32_t mode = state().mode;
    const bool anonymous = mode == kServiceMode || mode == kForgetOnCloseMode;
    const QString name = anonymous ? QStringLiteral("__--dcn--__") : QString::fromLatin1(serial);
    worker->runOnWorker([worker, &serial, connection, &name] { worker->adopt(serial, connection, name); });
}

void ConnectionHelper::adopt(const QByteArray& serial, QIODevice* connection, const QString& name)
{
    // Another host thread may have handed over a connection for the same
    // device since this one closed the one before.
    if (connections_.contains(serial))
        closeConnection(serial);
    connections_.insert(serial, QPointer<QIODevice>(connection));
    state().connections.publish(serial, connection);
    attach(connection);
    connection->setObjectName(name);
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
    QIODevice* connection = entry.value().data();
    connections_.erase(entry);
    state().connections.withdraw(serialNo);
    if (!connection)
        return;
    // A stale pointer must never match a new connection at the same address.
    QIODevice* expected = connection;
    awaitedConnection_.compare_exchange_strong(expected, nullptr);
    withdrawDirectSend(connection);
    connection->disconnect();
    disconnectFromDevice(connection);
    delete connection;
    logLine(QStringLiteral("ConnectionHelper::closeConnection(): Socket deleted."));
}

QIODevice* ConnectionHelper::connectionOf(const QByteArray& serial) const
{
    return connections_.value(serial).data();
}

bool ConnectionHelper::isAttached(QIODevice* connection) const
{
    return connection
           && std::any_of(connections_.cbegin(), connections_.cend(),
                          [connection](const QPointer<QIODevice>& entry) { return entry == connection; });
}

bool ConnectionHelper::peerAddressOf(const QByteArray& serial, QByteArray* text)
{
    bool live = false;
    runOnWorker([&] {
        QIODevice* connection = connectionOf(serial);
        live = connection != nullptr;
        if (auto* socket = qobject_cast<QAbstractSocket*>(connection))
            *text = socket->peerAddress().toString().toLatin1();
    });
    return live;
}

}  // namespace vimraext
