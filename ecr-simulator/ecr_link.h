// The ECR's connection to the library: one TCP connection at a time, either
// the work connection (length-prefixed protected frames, keep-alive, the
// pairing trigger) or, after a trigger, the key-exchange connection (bare
// pairing frames). In the connect role it keeps trying to reach the library
// (every 100 ms, or as --connect-retry-ms says); in the relay role the relay
// hands it each relayed connection.
// The keys of the last pairing are kept across connections.
#pragma once

#include "identity.h"
#include "options.h"
#include "pairing_responder.h"
#include "register_model.h"

#include "base/state.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QTcpSocket;

namespace sim {

class EcrLink : public QObject, public RegisterOutlet {
public:
    EcrLink(const EcrIdentity& identity, Options& options, QObject* parent = nullptr);
    ~EcrLink() override;

    // Connect role: keeps a connection to host:port.
    void connectTo(const QString& host, quint16 port);
    // Relay role: a relayed connection whose serial handshake is done; it
    // replaces the current connection.
    void adopt(QTcpSocket* socket);
    // Closes the current connection now ("dropped <reason>").
    void drop(const QString& reason);

    RegisterModel& reg() { return register_; }

    // "attached" (a paired work connection in use), "connected", "key-exchange"
    // or "disconnected".
    QString linkState() const;
    // Called with every announced line as it is queued for printing; the control page
    // follows the register this way.
    void setAnnounceListener(std::function<void(const QString&)> listener) { listener_ = std::move(listener); }

    bool sendMessage(uint32_t type, const QByteArray& body) override;
    void announce(const QString& line) override;

private:
    enum class Phase { Work, KeyExchange };

    void tryConnect();
    void begin(QTcpSocket* socket);
    // Forgets the socket (closing it gracefully or at once) and, in the
    // connect role, tries again at once.
    void end(bool graceful);
    void readAvailable();
    bool isCurrent(quint64 connection) const { return socket_ && connection == connectionNumber_; }

    // A work connection whose first bytes are a bare frame is a key exchange.
    void recogniseDirectPairing();
    void handleWorkMessage(const QByteArray& message);
    void handleKeyExchangeFrame(const QByteArray& frame);
    void handleRequest(const QByteArray& frame);
    // Protects type + body with the pairing's keys and sends it; false when
    // it does not fit a protected frame.
    bool sendProtected(uint32_t type, const QByteArray& body);
    void answer(int32_t code, const QByteArray& body);
    void markAttached();
    // Announced lines and written bytes wait in their buffers until the
    // event loop has handled everything that is due; this sends them.
    void sendPending();
    void write(const QByteArray& bytes);

    const EcrIdentity& identity_;
    Options& options_;
    RegisterModel register_;
    PairingResponder responder_;
    vimraext::PairingRecord keys_;

    bool connectRole_ = false;
    QString host_;
    quint16 port_ = 0;

    QTcpSocket* connecting_ = nullptr;  // the connect role's attempt in progress
    QTcpSocket* socket_ = nullptr;
    quint64 connectionNumber_ = 0;  // bumped for every connection, so late steps find theirs gone
    Phase phase_ = Phase::Work;
    QByteArray buffer_;
    bool pairingRequested_ = false;  // the next connection is the key exchange
    bool attached_ = false;
    bool workTrafficSeen_ = false;  // the first bytes of this connection were looked at
    std::function<void(const QString&)> listener_;
};

}  // namespace sim
