/*
 * Moves length-prefixed frames over one connection through non-blocking system calls. takeOver()
 * empties the toolkit's socket and keeps a duplicate descriptor, on which the other methods work.
 * receive() gathers raw bytes without cutting them into frames, while send() and sendQueued()
 * share a queue of bytes the system has not yet taken. end() shuts the connection down, but only
 * the destructor gives the descriptor back.
 */
#include "connection/device_socket.h"

#include "platform/socket_io.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QtEndian>

namespace vimraext {

namespace {

constexpr int kLengthPrefixSize = 4;
// Bytes the toolkit still holds for a connection handed over are sent before
// it is taken over, for this long at most.
constexpr int kFlushBeforeTakeOverMs = 10000;

// The toolkit's socket errors as the log reports them.
constexpr int kUnknownSocketError = -1;
constexpr int kRemoteHostClosedError = 1;
constexpr int kNetworkError = 7;

}  // namespace

std::shared_ptr<DeviceSocket> DeviceSocket::takeOver(QAbstractSocket* socket)
{
    const QByteArray peer = socket->peerAddress().toString().toLatin1();
    intptr_t descriptor = -1;
    QByteArray received;
    if (socket->state() == QAbstractSocket::ConnectedState) {
        while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(kFlushBeforeTakeOverMs)) {
        }
        // Read after the flush, since waiting for writes can also bring in more input; abort()
        // would discard whatever stayed in the toolkit's buffer.
        received = socket->readAll();
        descriptor = duplicateDescriptor(socket->socketDescriptor());
    }
    // The toolkit closes only its own descriptor; the connection lives on in
    // the duplicate.
    socket->disconnect();
    socket->abort();
    return std::shared_ptr<DeviceSocket>(new DeviceSocket(descriptor, peer, received));
}

// A negative descriptor starts out unconnected, so end() never acts on it.
DeviceSocket::DeviceSocket(intptr_t descriptor, QByteArray peerAddress, QByteArray received)
    : descriptor_(descriptor), peerAddress_(std::move(peerAddress)), connected_(descriptor >= 0),
      received_(std::move(received)), errorCode_(kUnknownSocketError), errorString_(QStringLiteral("Unknown error"))
{}

DeviceSocket::~DeviceSocket()
{
    if (descriptor_ >= 0)
        closeDescriptor(descriptor_);
}

int64_t DeviceSocket::receive()
{
    const int size = received_.size();
    // The buffer grows by a full chunk so the system writes straight into it, then shrinks to what
    // came: with 10 bytes held and 20 arriving, it goes to 65546 and back to 30. A negative result
    // counts as 0, so bytes received earlier survive the end of the connection.
    received_.resize(size + static_cast<int>(kReadChunk));
    int error = 0;
    const int64_t got = receiveWithoutWaiting(descriptor_, received_.data() + size, kReadChunk, &error);
    received_.resize(size + static_cast<int>(qMax<int64_t>(got, 0)));
    if (got == kPeerClosed) {
        errorCode_ = kRemoteHostClosedError;
        errorString_ = QStringLiteral("The remote host closed the connection");
    } else if (got == kReceiveFailed) {
        errorCode_ = kNetworkError;
        errorString_ = QString::fromLocal8Bit(errorText(error));
    }
    return got;
}

DeviceSocket::Sent DeviceSocket::send(const QByteArray& message)
{
    char prefix[kLengthPrefixSize];
    // The prefix counts the message alone: 10 bytes give 00 00 00 0A.
    qToBigEndian<quint32>(static_cast<quint32>(message.size()), prefix);
    const locking::MutexLock lock(sendLock_);
    if (queued_.isEmpty()) {
        // A failed send counts as 0 bytes sent, so the whole frame is queued.
        const int64_t sent = qMax<int64_t>(
            sendWithoutWaiting(descriptor_, {prefix, kLengthPrefixSize}, {message.constData(), message.size()}), 0);
        if (sent == kLengthPrefixSize + message.size())
            return Sent::Whole;
        // Only the unsent tail is queued. For a 10-byte message, 2 bytes sent leave 2 of the
        // prefix and all 10 of the message; 7 sent leave the last 7 of the message.
        if (sent < kLengthPrefixSize)
            queued_.append(prefix + sent, kLengthPrefixSize - static_cast<int>(sent)).append(message);
        else
            queued_.append(message.constData() + (sent - kLengthPrefixSize),
                           message.size() - (sent - kLengthPrefixSize));
        return Sent::Queued;
    }
    // Sending directly here would put this frame in the middle of one that has only partly left.
    queued_.append(prefix, kLengthPrefixSize).append(message);
    return Sent::Queued;
}

bool DeviceSocket::sendQueued()
{
    const locking::MutexLock lock(sendLock_);
    const int64_t sent = sendWithoutWaiting(descriptor_, {queued_.constData(), queued_.size()}, {nullptr, 0});
    // After an error nothing more will leave; the receiving side meets the loss.
    if (sent < 0)
        queued_.clear();
    else
        queued_.remove(0, static_cast<int>(sent));
    return queued_.isEmpty();
}

void DeviceSocket::end()
{
    // The exchange lets just one caller through, so repeated or concurrent calls end the
    // connection once.
    if (connected_.exchange(false))
        endConnection(descriptor_);
}

}  // namespace vimraext
