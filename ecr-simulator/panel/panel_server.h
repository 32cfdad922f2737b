// The control page (--panel 127.0.0.1:PORT): a small HTTP server on the
// simulator's event loop. It serves one page (embedded in the program), the
// register as JSON (GET /state), the same JSON as server-sent events on every
// change (GET /events), and the page's buttons (POST /action), which run
// control lines exactly as standard input does.
//
// The page drives a register that tests and people rely on, so every request
// is untrusted: only loopback addresses are served, a Host or Origin other
// than the panel's own is refused (another web page in the same browser
// cannot drive or read it), requests are small and must arrive in time, and
// the number of open connections is bounded.
#pragma once

#include "http_request.h"
#include "panel_snapshot.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <functional>

class QTcpSocket;
class QTimer;

namespace sim {

class EcrLink;
class Options;

class PanelServer : public QObject {
public:
    // Carries out one control line; false with the reason.
    using LineRunner = std::function<bool(const QString& line, QString* error)>;

    PanelServer(EcrLink& link, Options& options, LineRunner runLine, QObject* parent = nullptr);
    ~PanelServer() override;

    // Listens on a loopback address; false with the reason otherwise.
    bool listen(const QHostAddress& address, quint16 port, QString* error);
    // "http://127.0.0.1:PORT/" once listening.
    QString url() const;

private:
    struct Pending {
        QByteArray buffer;
        QTimer* deadline = nullptr;
    };

    void accept();
    void readFrom(QTcpSocket* socket);
    void finishReading(QTcpSocket* socket);
    void forget(QTcpSocket* socket);
    void dispatch(QTcpSocket* socket, const HttpRequest& request);
    void runAction(QTcpSocket* socket, const HttpRequest& request);
    void openStream(QTcpSocket* socket);
    // "127.0.0.1:PORT" (an IPv6 address in brackets): the Host of the page's requests.
    QByteArray ownHost() const;
    bool isOwnHost(const QByteArray& hostHeader) const;
    bool isOwnOrigin(const QByteArray& originHeader) const;

    // A whole reply, then the connection is closed.
    void reply(QTcpSocket* socket, int status, const QByteArray& contentType, const QByteArray& body,
               const QByteArray& extraHeaders = QByteArray());
    void replyText(QTcpSocket* socket, int status, const QString& text);

    void noteEvent(const QString& line);
    void pushSoon();
    void push();

    EcrLink& link_;
    Options& options_;
    LineRunner runLine_;
    QTcpServer server_;
    QHash<QTcpSocket*, Pending> pending_;  // connections whose request is still arriving
    QList<QTcpSocket*> streams_;           // open event streams
    PanelLog log_;
    bool pushScheduled_ = false;
};

}  // namespace sim
