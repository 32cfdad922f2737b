// A device's connection as the worker keeps it: a connected TCP socket on a
// descriptor of the library's own, taken over from the toolkit's socket that
// the connection came in. Its bytes are read by whichever thread reads the
// connection at the time (the worker, or the export that waits for its
// answer), never by the toolkit, so an answer needs no thread but the one
// waiting for it.
#pragma once

#include "connection/layer.h"

#include "common/annotated_mutex.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class QAbstractSocket;
class QSocketNotifier;

namespace vimraext {

class DeviceSocket {
public:
    // Takes over socket's connection, on the socket's own thread: a duplicate
    // of its descriptor, the bytes it has already read and its peer address;
    // then the toolkit's socket is closed, which leaves the connection open
    // through the duplicate. The result is not connected when socket was not,
    // or when its descriptor could not be duplicated.
    static std::shared_ptr<DeviceSocket> takeOver(QAbstractSocket* socket);
    ~DeviceSocket();
    DeviceSocket(const DeviceSocket&) = delete;
    DeviceSocket& operator=(const DeviceSocket&) = delete;

    // Any thread. False once the connection ended, was dropped or closed.
    bool isConnected() const { return connected_.load(); }
    intptr_t descriptor() const { return descriptor_; }
    const QByteArray& peerAddress() const { return peerAddress_; }

    // ---- Receiving: the caller holds the worker's receive lock.

    // The largest read at once; a read that fills it may have left more.
    static constexpr int64_t kReadChunk = 64 * 1024;
    // Appends what has arrived to received(): the bytes read, 0 when none
    // had, or a negative value once the peer closed or the connection failed
    // (errorCode() and errorString() then tell which).
    int64_t receive();
    QByteArray& received() { return received_; }
    // The socket error that ended the connection, in the toolkit's numbering
    // and words: the unknown error until one is met.
    int errorCode() const { return errorCode_; }
    const QString& errorString() const { return errorString_; }

    // ---- Sending: any thread, under the socket's own send lock.

    enum class Sent { Whole, Queued };
    // Hands the framed message (length prefix and bytes) to the system at
    // once; what it does not take waits in the queue, and so does every
    // later frame until the queue has drained, so frames leave whole and in
    // order. A failed send leaves the loss to the receiving side, which
    // meets it at once.
    Sent send(const QByteArray& message);
    // Sends what the queue holds, as far as the system takes it; true once empty.
    bool sendQueued();

    // ---- The worker thread.

    // Notifies the worker whenever the queue can move on; made by the worker
    // as it attaches the connection, deleted as it detaches it.
    QSocketNotifier* writable = nullptr;
    // Ends the connection: the peer sees the close at once, and a thread
    // that waits to read it wakes to read the end. The descriptor's number
    // stays taken until the last holder lets go of the socket, so a thread
    // still using it never meets another connection under it.
    void end();

private:
    DeviceSocket(intptr_t descriptor, QByteArray peerAddress, QByteArray received);

    const intptr_t descriptor_;
    const QByteArray peerAddress_;
    std::atomic<bool> connected_;

    QByteArray received_;  // guarded by the worker's receive lock
    int errorCode_;        // the same
    QString errorString_;  // the same

    locking::Mutex sendLock_;
    QByteArray queued_ GUARDED_BY(sendLock_);
};

}  // namespace vimraext
