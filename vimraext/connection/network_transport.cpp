// The transport exports: blocking TCP operations on connections named by
// integer handles. They take no library lock; a handle is used on the thread
// that created its connection. Their entry points stay with them, below the
// other exports' in api/: pairing and the connect step use them as their own
// transport, through the public header.

#include "vimraext.h"

#include "base/export_table.h"
#include "common/annotated_mutex.h"
#include "connection/connection_helper.h"
#include "connection/listen_ahead.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>

namespace vimraext {
namespace {

// The longest that closeHandle blocks for an orderly close before it aborts the connection.
constexpr int kGracefulCloseWaitMs = 10000;

// Handles are drawn from a counter, so they stay unique among live
// connections on every platform (a pointer does not fit 32 bits everywhere).
class HandleTable {
public:
    // Handles start at 1 and wrap from 2147483647 back to 1, so 0 is never issued and the
    // operations can treat it as no handle. After a wrap the loop steps over numbers that are
    // still in the table: with 1 and 2 in use, the next handle is 3.
    int32_t issue(QTcpSocket* socket)
    {
        const locking::MutexLock lock(mutex_);
        do {
            next_ = next_ == std::numeric_limits<int32_t>::max() ? 1 : next_ + 1;
        } while (sockets_.contains(next_));
        sockets_.insert(next_, socket);
        return next_;
    }

    // The live socket of handle, or null (an entry whose socket was deleted
    // is forgotten).
    QTcpSocket* find(int32_t handle)
    {
        const locking::MutexLock lock(mutex_);
        const auto entry = sockets_.constFind(handle);
        if (entry == sockets_.constEnd())
            return nullptr;
        // The QPointer turns null when its socket is destroyed elsewhere, as deleteLater does
        // after the peer ends a connection made by connectToHost. The stale entry is dropped on
        // this first lookup.
        if (!entry.value()) {
            sockets_.remove(handle);
            return nullptr;
        }
        // The lock ends with this call, so it protects the map but not the socket. The pointer
        // stays usable because only the thread that created the connection works with the handle.
        return entry.value().data();
    }

    // Only the entry goes; the caller decides whether the socket is deleted (closeHandle,
    // dropClosed) or lives on (handOverToLibrary).
    void remove(int32_t handle)
    {
        const locking::MutexLock lock(mutex_);
        sockets_.remove(handle);
    }

private:
    locking::Mutex mutex_;
    // The table does not own its sockets. Dropping an entry without deleting the socket or passing
    // it on would leak the connection.
    QMap<int32_t, QPointer<QTcpSocket>> sockets_ GUARDED_BY(mutex_);
    int32_t next_ GUARDED_BY(mutex_) = 0;
};

// The table is created on first use and never destroyed, so it outlasts static destruction and can
// still be used while the process shuts down.
HandleTable& handles()
{
    static HandleTable* const table = new HandleTable;
    return *table;
}

// 0 or more: milliseconds; -1: no limit; any other negative value: the largest.
int normalisedTimeout(int32_t timeoutMs)
{
    // Both 0 (do not wait) and -1 (no limit) mean the same to Qt's wait functions and to
    // QDeadlineTimer, so they pass unchanged. A value of -5 becomes 2147483647 ms, about 24.8
    // days.
    if (timeoutMs >= 0 || timeoutMs == -1)
        return timeoutMs;
    return std::numeric_limits<int32_t>::max();
}

// The transport code of a socket error; unexpected errors are printed with
// the socket layer's own number.
int32_t codeOfSocketError(QAbstractSocket::SocketError error, const char* operation)
{
    // The operation name serves the printed line only; the errors listed here return their code
    // without printing.
    switch (error) {
    case QAbstractSocket::RemoteHostClosedError: return VIMRA_NET_PEER_CLOSED;
    case QAbstractSocket::HostNotFoundError: return VIMRA_NET_HOST_NOT_FOUND;
    case QAbstractSocket::SocketAccessError: return VIMRA_NET_ACCESS_ERROR;
    case QAbstractSocket::SocketResourceError: return VIMRA_NET_RESOURCE_ERROR;
    case QAbstractSocket::SocketTimeoutError: return VIMRA_NET_TIMEOUT;
    case QAbstractSocket::ConnectionRefusedError: return VIMRA_NET_REFUSED;
    default:
        std::printf("%s(): Socket error: %d\n", operation, static_cast<int>(error));
        std::fflush(stdout);
        return VIMRA_NET_OTHER_ERROR;
    }
}

// Serves both a failed listen, where a port in use shows up, and a failed wait for a connection.
int32_t codeOfServerError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::RemoteHostClosedError: return VIMRA_NET_PEER_CLOSED;
    case QAbstractSocket::AddressInUseError: return VIMRA_NET_ADDRESS_IN_USE;
    case QAbstractSocket::SocketTimeoutError: return VIMRA_NET_TIMEOUT;
    default:
        std::printf("vimra_network_accept(): Server error: %d\n", static_cast<int>(error));
        std::fflush(stdout);
        return VIMRA_NET_OTHER_ERROR;
    }
}

// Listeners opened ahead, by port. Only the thread that opened one uses it.
class ListenersAhead {
public:
    void open(const QHostAddress& address, uint16_t port)
    {
        // An earlier listener of this thread still holds the port and would make the new listen
        // fail, so it goes first.
        close(port);
        auto server = std::make_unique<QTcpServer>();
        // A failure is not reported. Nothing is stored, and acceptConnection then tries a listener
        // of its own and returns that error.
        if (!server->listen(address, port))
            return;
        const locking::MutexLock lock(mutex_);
        servers_[port] = std::move(server);
    }

    void close(uint16_t port)
    {
        // The listener is moved out under the lock and destroyed when the function returns, after
        // the inner scope has released it. The thread check keeps a QTcpServer from being
        // destroyed outside the thread it lives in; a call from another thread changes nothing.
        std::unique_ptr<QTcpServer> server;
        {
            const locking::MutexLock lock(mutex_);
            const auto entry = servers_.find(port);
            if (entry == servers_.end() || entry->second->thread() != QThread::currentThread())
                return;
            server = std::move(entry->second);
            servers_.erase(entry);
        }
    }

    // The calling thread's listener of port when it hears on address
    // (itself, or the IPv4 any-address for an IPv4 address), else null.
    QTcpServer* covering(const QHostAddress& address, uint16_t port)
    {
        const locking::MutexLock lock(mutex_);
        const auto entry = servers_.find(port);
        if (entry == servers_.end() || entry->second->thread() != QThread::currentThread())
            return nullptr;
        // A listener on the IPv4 any-address covers a request for a single IPv4 interface, but not
        // the other way round: a listener on one interface would miss connections to the others.
        const QHostAddress heard = entry->second->serverAddress();
        const bool covers =
            heard == address
            || (heard == QHostAddress(QHostAddress::AnyIPv4) && address.protocol() == QAbstractSocket::IPv4Protocol);
        // The map keeps ownership. The pointer holds until this thread closes or reopens the port.
        return covers ? entry->second.get() : nullptr;
    }

private:
    locking::Mutex mutex_;
    std::map<uint16_t, std::unique_ptr<QTcpServer>> servers_ GUARDED_BY(mutex_);
};

ListenersAhead& listenersAhead()
{
    static ListenersAhead* const listeners = new ListenersAhead;
    return *listeners;
}

// The next connection of server made to address (the any-address takes
// every one; connections to other local addresses are refused), within the
// time-out. Null with *code set when none came.
QTcpSocket* nextConnectionTo(QTcpServer& server, const QHostAddress& address, int32_t timeoutMs, int32_t* code)
{
    const bool anyAddress = address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress::AnyIPv6
                            || address == QHostAddress(QHostAddress::Any);
    // One deadline spans all passes, so refused connections cannot extend the wait: with 30000 ms
    // and a refusal after 12000 ms, the next wait lasts at most 18000 ms.
    const QDeadlineTimer deadline(normalisedTimeout(timeoutMs));
    for (;;) {
        // One wait can queue several connections, and a listener opened ahead may already hold
        // some. Those are taken without waiting, even with a time-out of 0.
        if (!server.hasPendingConnections()) {
            writeGatheredLines();
            bool timedOut = false;
            if (!server.waitForNewConnection(static_cast<int>(deadline.remainingTime()), &timedOut)) {
                *code = timedOut ? VIMRA_NET_TIMEOUT : codeOfServerError(server.serverError());
                return nullptr;
            }
        }
        QTcpSocket* socket = server.nextPendingConnection();
        if (!socket) {
            *code = codeOfServerError(server.serverError());
            return nullptr;
        }
        // A listener opened ahead on the any-address also receives connections to other local
        // addresses, so the address the peer actually reached is compared here.
        if (anyAddress || socket->localAddress() == address)
            return socket;
        // abort drops the connection at once, without the orderly close that could use up the
        // remaining time.
        socket->abort();
        delete socket;
    }
}

// Removes and deletes the socket of a handle whose connection has closed.
int32_t dropClosed(int32_t handle, QTcpSocket* socket)
{
    // The callers return this result directly, so the first operation on a closed connection
    // reports it as not open and frees it. Afterwards the handle is unknown, and the socket
    // pointer must not be used again.
    handles().remove(handle);
    delete socket;
    return VIMRA_NET_NOT_OPEN;
}

// Validates the arguments, finds or opens a listener, waits for one matching connection and gives
// it a handle. *handle is written on success only.
int32_t acceptConnection(const char* address, uint16_t port, int32_t timeoutMs, int32_t* handle)
{
    if (!address)
        return VIMRA_NET_BAD_ADDRESS;
    if (port == 0)
        return VIMRA_NET_BAD_PORT;
    if (!handle)
        return VIMRA_NET_BAD_HANDLE;
    QHostAddress host;
    // Only numeric addresses are understood; setAddress does not resolve host names.
    if (!host.setAddress(QString::fromLatin1(address)))
        return VIMRA_NET_BAD_ADDRESS;

    // Without a listener opened ahead, the listener lives for this call only:
    // exactly one connection is accepted.
    QTcpServer ownServer;
    QTcpServer* server = listenersAhead().covering(host, port);
    if (!server) {
        // This thread's listener on the port does not hear on the wanted address but still
        // occupies the port, so it is closed before the call's own listener binds.
        listenersAhead().close(port);
        if (!ownServer.listen(host, port))
            return codeOfServerError(ownServer.serverError());
        server = &ownServer;
    }
    int32_t code = VIMRA_NET_OK;
    QTcpSocket* socket = nextConnectionTo(*server, host, timeoutMs, &code);
    if (!socket)
        return code;
    // nextPendingConnection returns a child of the server. Without this, ownServer would delete
    // the socket when the function returns, and a listener opened ahead would do so when it is
    // closed.
    socket->setParent(nullptr);
    // Turns off the delay that collects small writes, so short request and answer frames leave at
    // once.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    capReadBuffer(socket);
    *handle = handles().issue(socket);
    return VIMRA_NET_OK;
}

// Unlike acceptConnection, this also takes a host name, which Qt resolves as part of the connect;
// a failed lookup gives VIMRA_NET_HOST_NOT_FOUND. The time-out covers lookup and connect together.
int32_t connectToHost(const char* address, uint16_t port, int32_t timeoutMs, int32_t* handle)
{
    if (!handle)
        return VIMRA_NET_BAD_HANDLE;
    if (!address)
        return VIMRA_NET_NULL_ADDRESS;
    if (port == 0)
        return VIMRA_NET_BAD_PORT;

    auto* socket = new QTcpSocket;
    capReadBuffer(socket);
    // A connection that the peer ends removes itself; its handle then reads as unknown.
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    socket->connectToHost(QString::fromLatin1(address), port, QIODevice::ReadWrite);
    writeGatheredLines();
    if (!socket->waitForConnected(normalisedTimeout(timeoutMs))) {
        // The error is read before the delete because it lives in the socket.
        const QAbstractSocket::SocketError error = socket->error();
        delete socket;
        return codeOfSocketError(error, "vimra_network_connect");
    }
    *handle = handles().issue(socket);
    return VIMRA_NET_OK;
}

// Closes in order: queued data is sent and the peer gets up to kGracefulCloseWaitMs before the
// connection is aborted. The handle is gone afterwards in either case, so a second close gives
// VIMRA_NET_BAD_HANDLE.
int32_t closeHandle(int32_t handle)
{
    QTcpSocket* socket = handle == 0 ? nullptr : handles().find(handle);
    if (!socket)
        return VIMRA_NET_BAD_HANDLE;
    if (socket->isOpen()) {
        socket->disconnectFromHost();
        // disconnectFromHost can finish at once when nothing is queued. Waiting is useful only
        // while the socket is still connected or closing.
        const QAbstractSocket::SocketState state = socket->state();
        if (state == QAbstractSocket::ConnectedState || state == QAbstractSocket::ClosingState) {
            writeGatheredLines();
            if (!socket->waitForDisconnected(kGracefulCloseWaitMs))
                socket->abort();
        }
    }
    // For a socket from connectToHost, the disconnected signal may already have queued a
    // deleteLater. The waits above run no event loop, so the socket still exists here, and
    // deleting it discards the queued deletion.
    handles().remove(handle);
    delete socket;
    return VIMRA_NET_OK;
}

// Handle 0 is a bad handle, while an unknown or already closed one is not open. The data counts as
// written once it has left the socket's own buffer; that does not show that the peer has read it.
int32_t writeAll(int32_t handle, int32_t timeoutMs, const char* data, int32_t length)
{
    if (handle == 0)
        return VIMRA_NET_BAD_HANDLE;
    if (!data)
        return VIMRA_NET_NULL_DATA;
    if (length <= 0)
        return VIMRA_NET_BAD_LENGTH;
    QTcpSocket* socket = handles().find(handle);
    if (!socket)
        return VIMRA_NET_NOT_OPEN;
    if (!socket->isOpen())
        return dropClosed(handle, socket);

    // write only puts the bytes into the socket's buffer; the loop below pushes them out.
    if (socket->write(data, length) == length) {
        // Wait until every byte has left, not just the first chunk.
        const QDeadlineTimer deadline(normalisedTimeout(timeoutMs));
        if (socket->bytesToWrite() > 0)
            writeGatheredLines();
        while (socket->bytesToWrite() > 0) {
            if (!socket->waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
                break;
        }
        if (socket->bytesToWrite() == 0)
            return VIMRA_NET_OK;
    }
    // A connection lost during the write is reported as not open and its handle is dropped. On
    // other failures, such as a time-out, the handle stays, but part of the data may already have
    // gone out, so repeating the whole write can duplicate bytes.
    if (!socket->isOpen())
        return dropClosed(handle, socket);
    return codeOfSocketError(socket->error(), "vimra_network_write");
}

// *length is the buffer's capacity on entry and the number of bytes read on success. That can be
// fewer than asked for, so a caller that needs a fixed amount must loop, as readFully in pairing
// does.
int32_t readAvailable(int32_t handle, int32_t timeoutMs, char* buffer, int32_t* length)
{
    if (handle == 0)
        return VIMRA_NET_BAD_HANDLE;
    if (!buffer)
        return VIMRA_NET_NULL_DATA;
    if (!length || *length <= 0)
        return VIMRA_NET_BAD_LENGTH;
    QTcpSocket* socket = handles().find(handle);
    if (!socket)
        return VIMRA_NET_NOT_OPEN;
    if (!socket->isOpen())
        return dropClosed(handle, socket);

    if (socket->bytesAvailable() <= 0)
        writeGatheredLines();
    // Bytes already buffered are returned without waiting; the time-out applies only when there
    // are none.
    if (socket->bytesAvailable() <= 0 && !socket->waitForReadyRead(normalisedTimeout(timeoutMs))) {
        if (!socket->isOpen())
            return dropClosed(handle, socket);
        return codeOfSocketError(socket->error(), "vimra_network_read");
    }
    *length = static_cast<int32_t>(socket->read(buffer, *length));
    return VIMRA_NET_OK;
}

int32_t copyLocalAddress(int32_t handle, char* buffer, int32_t* length)
{
    if (handle == 0)
        return VIMRA_NET_BAD_HANDLE;
    if (!buffer)
        return VIMRA_NET_BAD_ADDRESS;
    if (!length || *length <= 0)
        return VIMRA_NET_BAD_LENGTH;
    QTcpSocket* socket = handles().find(handle);
    if (!socket)
        return VIMRA_NET_NOT_OPEN;
    if (!socket->isOpen())
        return dropClosed(handle, socket);

    const QByteArray text = socket->localAddress().toString().toLatin1();
    // The text must be shorter than the buffer: 11 characters need a *length of at least 12. No
    // terminating zero is copied, so the caller relies on the returned length.
    if (text.size() >= *length)
        return VIMRA_NET_BAD_LENGTH;
    std::memcpy(buffer, text.constData(), static_cast<size_t>(text.size()));
    *length = text.size();
    return VIMRA_NET_OK;
}

int32_t handOverToLibrary(int32_t handle)
{
    QTcpSocket* socket = handle == 0 ? nullptr : handles().find(handle);
    if (!socket)
        return VIMRA_NET_NOT_OPEN;
    // The entry is removed but the socket is not deleted, as it now goes to the ConnectionHelper.
    // From here on the transport operations no longer know the handle.
    handles().remove(handle);
    ConnectionHelper::setConnection(socket);
    return VIMRA_NET_OK;
}

}  // namespace

// Call this on the thread that will later accept; acceptConnection does not see listeners of other
// threads.
void listenAhead(const char* address, uint16_t port)
{
    listenersAhead().open(QHostAddress(QString::fromLatin1(address)), port);
}

void stopListeningAhead(uint16_t port)
{
    listenersAhead().close(port);
}

}  // namespace vimraext

using namespace vimraext;

extern "C" {

VIMRAEXT_API int32_t vimra_network_accept(const char* address, uint16_t port, int32_t timeoutMs,
                                          int32_t* handle) noexcept
{
    return runExport(exports::vimra_network_accept, [&] { return acceptConnection(address, port, timeoutMs, handle); });
}

VIMRAEXT_API int32_t vimra_network_connect(const char* address, uint16_t port, int32_t timeoutMs,
                                           int32_t* handle) noexcept
{
    return runExport(exports::vimra_network_connect, [&] { return connectToHost(address, port, timeoutMs, handle); });
}

VIMRAEXT_API int32_t vimra_network_disconnect(int32_t handle) noexcept
{
    return runExport(exports::vimra_network_disconnect, [&] { return closeHandle(handle); });
}

VIMRAEXT_API int32_t vimra_network_write(int32_t handle, int32_t timeoutMs, const char* data, int32_t length) noexcept
{
    return runExport(exports::vimra_network_write, [&] { return writeAll(handle, timeoutMs, data, length); });
}

VIMRAEXT_API int32_t vimra_network_read(int32_t handle, int32_t timeoutMs, char* buffer, int32_t* length) noexcept
{
    return runExport(exports::vimra_network_read, [&] { return readAvailable(handle, timeoutMs, buffer, length); });
}

VIMRAEXT_API int32_t vimra_network_local_address(int32_t handle, char* buffer, int32_t* length) noexcept
{
    return runExport(exports::vimra_network_local_address, [&] { return copyLocalAddress(handle, buffer, length); });
}

VIMRAEXT_API int32_t vimra_set_connection(int32_t handle) noexcept
{
    return runExport(exports::vimra_set_connection, [&] { return handOverToLibrary(handle); });
}

}  // extern "C"
