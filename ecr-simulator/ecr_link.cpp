/*
 * Serves one TCP connection at a time in one of two phases: key exchange, where bare frames go to
 * the pairing responder, and work, where length-prefixed frames are unprotected, looked up by
 * command code and answered. Received bytes collect in a buffer that starts empty with each
 * connection, and a connection number tells loops and delayed answers that theirs is gone. The
 * keys come from a completed exchange and stay for the connections after it. In the connecting
 * role, the end of a connection schedules the next attempt.
 */
#include "ecr_link.h"

#include "framing.h"

#include "ExtDevice/gmp3_util/gmp3_codec.h"
#include "ExtDevice/gmp3_util/message_protection.h"

#include <QAbstractEventDispatcher>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

namespace sim {

namespace {

constexpr int kKeepAliveSize = 4;
constexpr int kLargestProtectedFrame = 65000;

QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

QString outcomeName(vimraext::UnprotectOutcome outcome)
{
    using vimraext::UnprotectOutcome;
    switch (outcome) {
    case UnprotectOutcome::Ok: return "ok";
    case UnprotectOutcome::FrameInvalid: return "frame";
    case UnprotectOutcome::ForeignElement: return "foreign-element";
    case UnprotectOutcome::MissingElement: return "missing-element";
    case UnprotectOutcome::MacMismatch: return "mac";
    case UnprotectOutcome::NotDecryptable: return "decrypt";
    }
    return "unknown";
}

// Scans all elements of the body, so the trigger is found wherever it stands. The caller validates
// the frame first.
bool isPairingTrigger(const QByteArray& frame)
{
    for (const QByteArray& element : vimraext::splitElements(vimraext::frameBody(frame))) {
        if (vimraext::parseElement(element).tag == vimraext::pairingTriggerTag()) {
            return true;
        }
    }
    return false;
}

}  // namespace

EcrLink::EcrLink(const EcrIdentity& identity, Options& options, QObject* parent)
    : QObject(parent), identity_(identity), options_(options), register_(identity.serial, options, *this),
      responder_(identity, options)
{
    // Once per round of the event loop, just before it waits again.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        // There is no dispatcher before the application object exists; a link created that early
        // would not get this connection.
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &EcrLink::sendPending);
    }
}

EcrLink::~EcrLink()
{
    // Cleared first, because end() would otherwise schedule a new attempt for a link that is going
    // away.
    connectRole_ = false;
    end(false);
}

void EcrLink::announce(const QString& line)
{
    // The line may stay in stdio's buffer until sendPending() flushes it; the listener gets it at
    // once.
    const QByteArray text = line.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    if (listener_) {
        listener_(line);
    }
}

// The lines first: a reader of the transcript never meets an answer whose
// line has not been written yet. Then the socket's bytes go out at once
// rather than on the next round's write notification, which would wake the
// event loop twice more per answer.
void EcrLink::sendPending()
{
    std::fflush(stdout);
    if (socket_) {
        socket_->flush();
    }
}

QString EcrLink::linkState() const
{
    // The phase keeps its last value after a connection ends, so the socket is checked before it.
    if (!socket_) {
        return "disconnected";
    }
    if (phase_ == Phase::KeyExchange) {
        return "key-exchange";
    }
    return attached_ ? "attached" : "connected";
}

// ---- Connections ----------------------------------------------------------------

void EcrLink::connectTo(const QString& host, quint16 port)
{
    // While a connection or an attempt exists, tryConnect() does nothing, and the new address
    // counts from the next attempt on.
    connectRole_ = true;
    host_ = host;
    port_ = port;
    announce(QString("connecting %1:%2").arg(host).arg(port));
    tryConnect();
}

void EcrLink::tryConnect()
{
    // Timers from end() and from refused attempts both lead here, perhaps after another connection
    // has begun. The check keeps a second attempt from starting beside it.
    if (!connectRole_ || socket_ || connecting_) {
        return;
    }
    auto* socket = new QTcpSocket(this);
    connecting_ = socket;
    connect(socket, &QTcpSocket::connected, this, [this, socket]() {
        connecting_ = nullptr;
        begin(socket);
    });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket]() {
        // Refused or unreachable: try again. One attempt at a time, however
        // many errors a failed attempt reports.
        if (socket == connecting_) {
            connecting_ = nullptr;
            socket->disconnect(this);
            socket->deleteLater();
            announce("connect-refused");
            QTimer::singleShot(options_.number("connect-retry-ms"), this, [this]() { tryConnect(); });
        }
    });
    socket->connectToHost(host_, port_);
}

void EcrLink::adopt(QTcpSocket* socket)
{
    // The old connection is aborted, not drained. In the connecting role, the attempt that end()
    // schedules then finds the new socket and does nothing.
    end(false);
    socket->setParent(this);
    begin(socket);
}

void EcrLink::begin(QTcpSocket* socket)
{
    socket_ = socket;
    ++connectionNumber_;
    buffer_.clear();
    attached_ = false;
    workTrafficSeen_ = false;
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Removes the handlers of the connecting stage before those for a live connection are
    // attached.
    socket->disconnect(this);
    connect(socket, &QTcpSocket::readyRead, this, [this]() { readAvailable(); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
        if (socket == socket_) {
            end(false);
        }
    });
    // The flag was set by a trigger on an earlier work connection and stays set until a key
    // exchange ends.
    if (pairingRequested_) {
        phase_ = Phase::KeyExchange;
        responder_.restart();
        announce("key-exchange");
    } else {
        phase_ = Phase::Work;
        announce("connected");
    }
    // Bytes that came in before readyRead was connected would otherwise lie unread until more
    // arrived.
    if (socket->bytesAvailable() > 0) {
        readAvailable();
    }
}

void EcrLink::end(bool graceful)
{
    QTcpSocket* socket = socket_;
    if (!socket) {
        return;
    }
    // Cleared before the socket is closed and the line announced, so a nested call finds no
    // connection and returns.
    socket_ = nullptr;
    socket->disconnect(this);
    if (graceful && socket->state() == QAbstractSocket::ConnectedState) {
        // Let the last answer leave before the socket goes.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
        // With nothing left to write, the socket may be unconnected already. Asking twice for its
        // deletion does no harm.
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            socket->deleteLater();
        }
    } else {
        socket->abort();
        socket->deleteLater();
    }
    if (phase_ == Phase::Work) {
        announce("disconnected");
    } else {
        // Whatever ended the exchange, the next connection is for work; a
        // library that still wants pairing sends the trigger again.
        pairingRequested_ = false;
    }
    // Come back at once, as a register does: the library listens for the
    // next connection (key exchange, then work) before it closes this one.
    // Only refused attempts wait before the next try.
    if (connectRole_) {
        // Queued rather than called directly, so handlers still on the stack finish with the old
        // connection before a new attempt starts.
        QTimer::singleShot(0, this, [this]() { tryConnect(); });
    }
}

void EcrLink::drop(const QString& reason)
{
    if (!socket_) {
        return;
    }
    // On a work connection end() adds "disconnected" after this line; during a key exchange this
    // line stands alone.
    announce("dropped " + reason);
    end(false);
}

void EcrLink::write(const QByteArray& bytes)
{
    if (socket_) {
        socket_->write(bytes);
    }
}

// ---- Receiving ------------------------------------------------------------------

void EcrLink::readAvailable()
{
    if (!socket_) {
        return;
    }
    buffer_ += socket_->readAll();
    // Has to come before the first message is taken, because it settles which framing the buffer
    // is read with.
    recogniseDirectPairing();
    // Handling a message can end the connection. The number taken here stops the loop then,
    // instead of letting it read on for a connection that is over.
    const quint64 connection = connectionNumber_;
    while (isCurrent(connection)) {
        QByteArray message;
        const Take taken =
            phase_ == Phase::Work ? takeLengthPrefixed(buffer_, &message) : takeBareFrame(buffer_, &message);
        if (taken == Take::Incomplete) {
            return;
        }
        if (taken == Take::Oversized) {
            drop("oversized");
            return;
        }
        if (phase_ == Phase::Work) {
            handleWorkMessage(message);
        } else {
            handleKeyExchangeFrame(message);
        }
    }
}

void EcrLink::recogniseDirectPairing()
{
    // Decided once per connection, as soon as two bytes are there. The prefix of a 300-byte
    // message starts with 00 00 and stays in the work phase. A short bare frame can have one zero
    // byte in its length, so a single nonzero byte is enough to switch.
    if (phase_ != Phase::Work || workTrafficSeen_ || buffer_.size() < 2) {
        return;
    }
    workTrafficSeen_ = true;
    // Every message the library sends on a work connection is shorter than
    // 64 KiB, so its length prefix starts with two zero bytes. A bare pairing
    // frame starts with its own 16-bit length, which is never zero: the
    // library's direct pairing opens the key exchange without a trigger.
    if (buffer_.at(0) != 0 || buffer_.at(1) != 0) {
        phase_ = Phase::KeyExchange;
        responder_.restart();
        announce("key-exchange");
    }
}

void EcrLink::handleWorkMessage(const QByteArray& message)
{
    // The size alone marks a keepalive; its four bytes are not looked at.
    if (message.size() == kKeepAliveSize) {
        announce("keepalive");
        markAttached();
        if (options_.number("echo-keepalive") != 0) {
            write(withLengthPrefix(message));
        }
        return;
    }
    // Such a message is skipped and the connection stays open, unlike Take::Oversized, which drops
    // it.
    if (message.size() < kKeepAliveSize || message.size() > kLargestProtectedFrame) {
        announce(QString("refused size %1").arg(message.size()));
        return;
    }
    const int frameCheck = vimraext::validateFrame(message, QByteArray());
    if (frameCheck != vimraext::kFrameValid) {
        announce(QString("refused frame %1").arg(frameCheck));
        return;
    }
    // Tested before handleRequest(), which refuses everything while there are no keys; a first
    // pairing has to get past that.
    if (isPairingTrigger(message)) {
        // Only noted here: the key exchange starts with the next connection, in begin().
        pairingRequested_ = true;
        announce("pairing-requested");
        return;
    }
    handleRequest(message);
}

void EcrLink::handleRequest(const QByteArray& frame)
{
    if (!keys_.isPaired()) {
        announce("refused no-keys");
        return;
    }
    QByteArray plaintext;
    const auto outcome = vimraext::MessageProtection(keys_).unprotect(frame, &plaintext);
    if (outcome != vimraext::UnprotectOutcome::Ok) {
        announce("refused " + outcomeName(outcome));
        return;
    }
    // A request that could be unprotected shows that both sides hold the same keys, so it attaches
    // the link even if it is refused below as too short.
    markAttached();
    if (plaintext.size() < 4) {
        announce("refused short-request");
        return;
    }
    // The code is the first four bytes, big-endian: 00 00 00 05 is command 5, and the fields
    // follow.
    const int32_t code = int32_t(readBigEndian32(plaintext));
    const QByteArray fields = plaintext.mid(4);
    announce(QString("request %1 %2").arg(code).arg(hex(fields)).trimmed());

    // The request is lost before its handler runs, so the register never sees it. The option is
    // reset so that the loss is not repeated for the next request.
    if (options_.number("lose-command") == code) {
        options_.reset("lose-command");
        drop(QString("lost %1").arg(code));
        return;
    }
    const CommandHandler handler = CommandTable::instance().find(code);
    if (!handler) {
        announce(QString("unhandled %1").arg(code));
        return;
    }
    Command command(code, fields, register_);
    handler(command);
    // Here the handler has already run: the command has taken effect, but the other side does not
    // get its answer.
    if (options_.number("drop-before-answer") == code) {
        options_.reset("drop-before-answer");
        drop(QString("before-answer %1").arg(code));
        return;
    }
    if (!command.answerWanted()) {
        return;
    }
    const int lateCommand = options_.number("late-command");
    // A late-command of -1 delays every answer, another value only that command's. With
    // late-command 7 and answer-late-ms 500, command 7 is answered after 500 ms and command 8 at
    // once.
    const int lateMs = (lateCommand == -1 || lateCommand == code) ? options_.number("answer-late-ms") : 0;
    // Built now and copied into the timer below, since the command object is gone when the timer
    // fires.
    const QByteArray body = command.answerBody();
    if (lateMs <= 0) {
        answer(code, body);
        return;
    }
    const quint64 connection = connectionNumber_;
    QTimer::singleShot(lateMs, this, [this, connection, code, body]() {
        // An answer whose connection has ended is discarded, so a later connection never gets the
        // answer to a request it did not carry.
        if (isCurrent(connection)) {
            answer(code, body);
        }
    });
}

// The size is checked after protection, on the frame that would really be sent, and a refused
// message writes nothing. True does not promise delivery: write() ignores the bytes when there is
// no socket.
bool EcrLink::sendProtected(uint32_t type, const QByteArray& body)
{
    // The library takes anything longer than 65000 bytes for a plain message,
    // so a protected one must stay below that.
    const QByteArray frame = vimraext::MessageProtection(keys_).protect(bigEndian32(type) + body);
    if (frame.isEmpty() || frame.size() > kLargestProtectedFrame) {
        announce(QString("refused too-large %1 %2").arg(type).arg(body.size()));
        return false;
    }
    write(withLengthPrefix(frame));
    return true;
}

void EcrLink::answer(int32_t code, const QByteArray& body)
{
    if (sendProtected(kAnswerMessage, body)) {
        announce(QString("answered %1 %2").arg(code).arg(hex(body)).trimmed());
    }
}

void EcrLink::markAttached()
{
    // Announced once per connection, as begin() clears the flag. A keepalive that arrives before
    // pairing does not attach.
    if (!attached_ && keys_.isPaired()) {
        attached_ = true;
        announce("attached");
    }
}

bool EcrLink::sendMessage(uint32_t type, const QByteArray& body)
{
    // This can be called outside a request, so it checks what handleRequest() has already made
    // sure of. A protected message in the middle of a key exchange would break that exchange's
    // framing.
    if (!socket_ || phase_ != Phase::Work || !keys_.isPaired()) {
        return false;
    }
    if (!sendProtected(type, body)) {
        return false;
    }
    if (type != kStateReportMessage) {
        announce(QString("message %1 %2").arg(type).arg(hex(body)).trimmed());
    }
    return true;
}

// ---- Key exchange ---------------------------------------------------------------

void EcrLink::handleKeyExchangeFrame(const QByteArray& frame)
{
    const PairingReply reply = responder_.answer(frame);
    if (reply.dropped) {
        drop(QString("pairing-step %1").arg(reply.step));
        return;
    }
    // A frame without a reply is only announced; the connection stays open for the next one.
    if (reply.frame.isEmpty()) {
        announce("refused pairing-frame");
        return;
    }
    write(reply.frame);
    announce(QString("pairing-step %1 %2").arg(reply.step).arg(QString::fromLatin1(reply.responseCode)));
    if (reply.paired) {
        // The keys are replaced only once the exchange reports success, so one that breaks off
        // earlier leaves the previous keys in use.
        keys_ = responder_.keys();
        announce("paired " + QString::fromLatin1(identity_.serial));
    }
    if (reply.endsExchange) {
        // Ended gracefully because the reply just written may still be in the socket's buffer,
        // which an abort would throw away.
        end(true);
    }
}

}  // namespace sim
