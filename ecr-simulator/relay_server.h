// The service-centre relay role: accepts the library's connections, reads the
// 12-character serial number it names, echoes it (or, on purpose, another
// one or nothing) and hands the connection to the ECR behind it.
#pragma once

#include "options.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

namespace sim {

class EcrLink;

class RelayServer : public QObject {
public:
    RelayServer(EcrLink& link, const QByteArray& serial, Options& options, QObject* parent = nullptr);

    // Listens on address:port; false with the reason. The listening port is
    // announced as "listening <port>".
    bool listen(const QHostAddress& address, quint16 port, QString* error);

private:
    void onNewConnection();
    void readSerial(QTcpSocket* socket);

    EcrLink& link_;
    QByteArray serial_;
    Options& options_;
    QTcpServer server_;
};

}  // namespace sim
