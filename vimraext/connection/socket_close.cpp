/*
 * Closes a connection either as a plain Qt socket, with a bounded wait, or as a worker connection,
 * which ends without one.
 */
#include "connection/socket_close.h"

#include "base/frame.h"
#include "connection/device_socket.h"

#include <QAbstractSocket>

namespace vimraext {

namespace {
constexpr int kDisconnectWaitMs = 30000;
}

void disconnectFromDevice(QObject* connection)
{
    TraceScope trace("disconnectFromDevice");
    auto* socket = qobject_cast<QAbstractSocket*>(connection);
    if (!socket)
        return;
    // Without a parent the socket is no longer deleted along with it, so its deletion is left to
    // others.
    socket->setParent(nullptr);
    switch (socket->state()) {
    case QAbstractSocket::ConnectedState:
        socket->disconnectFromHost();
        // With nothing left to write the socket may already be unconnected here, and there is no
        // close to wait for.
        if (socket->state() == QAbstractSocket::ConnectedState || socket->state() == QAbstractSocket::ClosingState) {
            // Written out first because the wait can block this thread for up to 30 s.
            writeGatheredLines();
            if (!socket->waitForDisconnected(kDisconnectWaitMs))
                socket->abort();
        }
        break;
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState: socket->abort(); break;
    default: break;
    }
}

void disconnectFromDevice(DeviceSocket& connection)
{
    TraceScope trace("disconnectFromDevice");
    if (connection.isConnected())
        connection.sendQueued();
    connection.end();
}

}  // namespace vimraext
