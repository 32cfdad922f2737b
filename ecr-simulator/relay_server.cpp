/*
 * Plays the relay in front of the ECR link. Each accepted socket belongs to this object until its
 * first 12 bytes have named a serial. The options may then withhold or falsify the echo; otherwise
 * a matching serial is echoed and the socket goes to EcrLink, while a different one is cut off. A
 * timer per connection ends those still owned here after the handshake time.
 */
#include "relay_server.h"

#include "ecr_link.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace sim {

namespace {

constexpr int kSerialSize = 12;
// A connection that names no ECR within this time is closed.
constexpr int kHandshakeMs = 10000;
// What --wrong-echo answers: never a serial the library could have sent.
const QByteArray kWrongEcho("XX9999999999");

}  // namespace

RelayServer::RelayServer(EcrLink& link, const QByteArray& serial, Options& options, QObject* parent)
    : QObject(parent), link_(link), serial_(serial), options_(options)
{
    connect(&server_, &QTcpServer::newConnection, this, [this]() { onNewConnection(); });
}

bool RelayServer::listen(const QHostAddress& address, quint16 port, QString* error)
{
    if (!server_.listen(address, port)) {
        *error = server_.errorString();
        return false;
    }
    link_.announce(QString("listening %1").arg(server_.serverPort()));
    return true;
}

void RelayServer::onNewConnection()
{
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { readSerial(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The socket may be deleted before the timer fires; QPointer then reads as null. The
        // parent test spares a socket that has been handed on, so adopt() has to give it another
        // parent.
        QPointer<QTcpSocket> guarded(socket);
        QTimer::singleShot(kHandshakeMs, this, [this, guarded]() {
            if (guarded && guarded->parent() == this) {
                guarded->abort();
            }
        });
    }
}

void RelayServer::readSerial(QTcpSocket* socket)
{
    // TCP may deliver the serial in pieces; nothing is consumed until 12 bytes are there, and
    // readyRead calls again.
    if (socket->bytesAvailable() < kSerialSize) {
        return;
    }
    // Bytes after the serial remain in the socket for whoever adopts it.
    const QByteArray named = socket->read(kSerialSize);
    // Stops further readyRead calls to this object, so later bytes are not taken for another
    // serial.
    socket->disconnect(this);
    if (options_.flag("no-echo")) {
        link_.announce("relay-silent " + QString::fromLatin1(named));
        // The socket keeps its parent, so the handshake timer still closes it.
        return;
    }
    if (options_.flag("wrong-echo")) {
        socket->write(kWrongEcho);
        link_.announce("relay-echo " + QString::fromLatin1(kWrongEcho));
        return;
    }
    if (named != serial_) {
        // Written as hex because the bytes need not be printable.
        link_.announce("relay-unknown " + QString::fromLatin1(named.toHex()));
        socket->abort();
        return;
    }
    socket->write(named);
    link_.announce("relay-echo " + QString::fromLatin1(named));
    // Undoes the deletion set up on accepting, so from here the link decides how long the socket
    // lives.
    disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    link_.adopt(socket);
}

}  // namespace sim
