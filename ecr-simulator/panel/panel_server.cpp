/*
 * Serves the control page over HTTP on a loopback address. A new connection waits in pending_ with
 * a deadline until readRequest() has a whole request; dispatch() then checks host, origin, path
 * and method before it answers. Ordinary answers close the connection, while /events moves it to
 * streams_ and keeps it open. Announcements of the link go into the log and trigger one snapshot
 * to all streams. Sockets leave through forget(), whichever side closes them.
 */
#include "panel_server.h"

#include "panel_actions.h"

#include "../ecr_link.h"
#include "../options.h"

#include <QFile>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

namespace sim {

namespace {

const OptionDefinition kPanelOptions[] = {
    {"panel", OptionKind::Text, "",
     "127.0.0.1:PORT  serve the control page on this loopback address (port 0: any free port; "
     "announced as \"panel URL\")"},
    {"panel-request-ms", OptionKind::Number, "5000",
     "MS  how long a control page connection may take to send its request"},
};
// Adds the table to the option registry during static initialisation, before main() runs.
const OptionRegistration registerPanelOptions(kPanelOptions);

constexpr int kMaxConnections = 16;  // requests arriving and event streams together
constexpr int kMaxStreams = 8;
constexpr qint64 kMaxStreamBacklog = 1 << 20;  // a stream whose reader stopped reading is closed

// Ends with a line break but without the blank line that closes the head, so callers can append
// more headers. The page may run inline script and style and connect back to this server; other
// sources are blocked.
const char kSecurityHeaders[] =
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n";

QByteArray reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    }
    return "Error";
}

QByteArray pageHtml()
{
    QFile page(":/panel/panel.html");
    return page.open(QIODevice::ReadOnly) ? page.readAll() : QByteArray();
}

// The methods each path answers; empty for an unknown path.
QByteArray allowedMethods(const QByteArray& path)
{
    if (path == "/" || path == "/state" || path == "/events") {
        return "GET";
    }
    if (path == "/action") {
        return "POST";
    }
    return QByteArray();
}

}  // namespace

// Keeps references to link and options, so both must outlive the server; the destructor still
// calls the link.
PanelServer::PanelServer(EcrLink& link, Options& options, LineRunner runLine, QObject* parent)
    : QObject(parent), link_(link), options_(options), runLine_(std::move(runLine))
{
    server_.setMaxPendingConnections(kMaxConnections);
    connect(&server_, &QTcpServer::newConnection, this, [this]() { accept(); });
    link_.setAnnounceListener([this](const QString& line) { noteEvent(line); });
}

PanelServer::~PanelServer()
{
    // The listener captured this object, so it has to go before the members it uses.
    link_.setAnnounceListener(nullptr);
    // The sockets go with the server; none of their last signals may reach
    // this half-destroyed object.
    for (QTcpSocket* socket : server_.findChildren<QTcpSocket*>()) {
        socket->disconnect(this);
    }
}

// The address is checked before the port is opened, so a refused address is not listened on even
// briefly.
bool PanelServer::listen(const QHostAddress& address, quint16 port, QString* error)
{
    if (!address.isLoopback()) {
        *error = QString("the control page is served on loopback addresses only (127.0.0.1, ::1), not %1")
                     .arg(address.toString());
        return false;
    }
    if (!server_.listen(address, port)) {
        *error = server_.errorString();
        return false;
    }
    return true;
}

QString PanelServer::url() const
{
    return QString("http://%1/").arg(QString::fromLatin1(ownHost()));
}

// Takes address and port from the listening server, so it is meaningful only after listen() and
// shows the real port when 0 was asked for. IPv6 needs brackets to set the port apart, as in
// [::1]:8080.
QByteArray PanelServer::ownHost() const
{
    const QHostAddress address = server_.serverAddress();
    const QString host =
        address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + address.toString() + "]" : address.toString();
    return QString("%1:%2").arg(host).arg(server_.serverPort()).toLatin1();
}

// The port has to match too: on port 8080, "localhost:8080" passes and "localhost:9090" does not.
// A missing Host header reads as empty and fails.
bool PanelServer::isOwnHost(const QByteArray& hostHeader) const
{
    const QByteArray host = hostHeader.toLower();
    return host == ownHost() || host == "localhost:" + QByteArray::number(server_.serverPort());
}

bool PanelServer::isOwnOrigin(const QByteArray& originHeader) const
{
    return originHeader.startsWith("http://") && isOwnHost(originHeader.mid(7));
}

// ---- Connections ------------------------------------------------------------------

void PanelServer::accept()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        if (pending_.size() + streams_.size() >= kMaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Qt stops reading from the system once this much waits unread, so
        // no client can make the simulator buffer more than one request.
        socket->setReadBufferSize(kMaxRequestHeadBytes + kMaxRequestBodyBytes + 1);
        Pending pending;
        // The timer is a child of the socket and goes with it. It is not restarted when bytes
        // arrive, so it limits the whole request and not the pause between two pieces.
        pending.deadline = new QTimer(socket);
        pending.deadline->setSingleShot(true);
        connect(pending.deadline, &QTimer::timeout, this,
                [this, socket]() { replyText(socket, 408, "the request did not arrive in time"); });
        pending.deadline->start(options_.number("panel-request-ms"));
        pending_.insert(socket, pending);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket]() { forget(socket); });
        // Bytes may have arrived before readyRead was connected, and no further signal is certain
        // to report them.
        if (socket->bytesAvailable() > 0) {
            readFrom(socket);
        }
    }
}

// May run twice for one socket, as in push(), where abort() can already have led here; the second
// pass finds nothing to remove. deleteLater() is needed because this runs inside the socket's own
// signal.
void PanelServer::forget(QTcpSocket* socket)
{
    pending_.remove(socket);
    streams_.removeOne(socket);
    socket->disconnect(this);
    socket->deleteLater();
}

void PanelServer::readFrom(QTcpSocket* socket)
{
    auto it = pending_.find(socket);
    if (it == pending_.end()) {
        return;
    }
    // A request may come in pieces, so they are collected and parsed again from the start. Any
    // reply below removes this entry and makes the iterator invalid, hence the immediate returns.
    it->buffer += socket->readAll();
    HttpRequest request;
    switch (readRequest(it->buffer, &request)) {
    case RequestRead::Incomplete: return;
    case RequestRead::HeadTooLarge: replyText(socket, 431, "request headers too large"); return;
    case RequestRead::BodyTooLarge: replyText(socket, 413, "request body too large"); return;
    case RequestRead::Malformed: replyText(socket, 400, "malformed request"); return;
    case RequestRead::Complete: break;
    }
    // Ends the deadline before dispatching; otherwise an event stream would get the 408 answer
    // later.
    finishReading(socket);
    dispatch(socket, request);
}

// One request per connection: whatever follows it is not read.
void PanelServer::finishReading(QTcpSocket* socket)
{
    // Runs again from reply() after a complete request and then finds no entry. Only readyRead is
    // disconnected: the disconnected signal must still reach forget().
    const auto it = pending_.find(socket);
    if (it != pending_.end()) {
        delete it->deadline;
        pending_.erase(it);
    }
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
}

// ---- Requests ---------------------------------------------------------------------

void PanelServer::dispatch(QTcpSocket* socket, const HttpRequest& request)
{
    // Another site in the same browser (or one reached through a name that
    // now points at loopback) must neither drive nor read the register.
    if (!isOwnHost(request.header("host"))) {
        replyText(socket, 403, "unknown host");
        return;
    }
    // Browsers leave Origin out of an ordinary page load, so its absence is accepted.
    if (request.headers.contains("origin") && !isOwnOrigin(request.header("origin"))) {
        replyText(socket, 403, "foreign origin");
        return;
    }
    // Each known path has a single method, which is why a plain comparison is enough below and the
    // same text serves as the Allow header.
    const QByteArray allowed = allowedMethods(request.path);
    if (allowed.isEmpty()) {
        replyText(socket, 404, "not found");
        return;
    }
    if (request.method != allowed) {
        reply(socket, 405, "text/plain; charset=utf-8", "method not allowed\n", "Allow: " + allowed + "\r\n");
        return;
    }
    if (request.path == "/") {
        reply(socket, 200, "text/html; charset=utf-8", pageHtml());
    } else if (request.path == "/state") {
        reply(socket, 200, "application/json", panelSnapshot(link_, options_, log_));
    } else if (request.path == "/events") {
        openStream(socket);
    } else {
        runAction(socket, request);
    }
}

// The body is read as form fields: "name=print-ms&value=250" runs "set print-ms 250". An empty
// line means the action was refused with error already filled, and runLine_ is not called.
void PanelServer::runAction(QTcpSocket* socket, const HttpRequest& request)
{
    const QUrlQuery form(QString::fromUtf8(request.body));
    QString error;
    const QString line = controlLineOfAction(form.queryItemValue("name"), form.queryItemValue("value"), &error);
    if (line.isEmpty() || !runLine_(line, &error)) {
        replyText(socket, 400, error);
        return;
    }
    reply(socket, 204, QByteArray(), QByteArray());
}

void PanelServer::openStream(QTcpSocket* socket)
{
    // The stream limit is half the connection limit, so streams alone cannot take all the places
    // and the page can still send actions.
    if (streams_.size() >= kMaxStreams) {
        replyText(socket, 503, "too many event streams");
        return;
    }
    streams_.append(socket);
    // Has no Content-Length because the body lasts as long as the connection. The first event
    // carries the current state, so a page need not wait for a change; retry asks the browser to
    // reconnect after 1000 ms. The snapshot must stay on one line, as a line break ends a data
    // field.
    socket->write(QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n") + kSecurityHeaders
                  + "\r\nretry: 1000\n\ndata: " + panelSnapshot(link_, options_, log_) + "\n\n");
}

// extraHeaders must end with its own line break when it is not empty.
void PanelServer::reply(QTcpSocket* socket, int status, const QByteArray& contentType, const QByteArray& body,
                        const QByteArray& extraHeaders)
{
    finishReading(socket);
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " " + reasonOf(status) + "\r\n";
    if (!contentType.isEmpty()) {
        head += "Content-Type: " + contentType + "\r\n";
    }
    // A 204 answer has no body and must not carry a length.
    if (status != 204) {
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    socket->write(head + kSecurityHeaders + extraHeaders + "Connection: close\r\n\r\n" + body);
    // Closes after the written bytes are sent; the disconnected signal then leads to forget().
    socket->disconnectFromHost();
}

void PanelServer::replyText(QTcpSocket* socket, int status, const QString& text)
{
    reply(socket, status, "text/plain; charset=utf-8", text.toUtf8() + "\n");
}

// ---- Updates ----------------------------------------------------------------------

void PanelServer::noteEvent(const QString& line)
{
    // Logged even when no stream is open, so a later /state or new stream can include it.
    log_.note(line);
    pushSoon();
}

// Many events arrive in one turn of the event loop (a request, its answer,
// a state report): the streams get one snapshot after them.
void PanelServer::pushSoon()
{
    if (pushScheduled_ || streams_.isEmpty()) {
        return;
    }
    pushScheduled_ = true;
    QTimer::singleShot(0, this, [this]() {
        // Cleared before push(), so an event noted from then on can schedule another round.
        pushScheduled_ = false;
        push();
    });
}

void PanelServer::push()
{
    const QByteArray event = "data: " + panelSnapshot(link_, options_, log_) + "\n\n";
    // Iterates over a copy, because forget() removes sockets from streams_ inside the loop.
    for (QTcpSocket* socket : QList<QTcpSocket*>(streams_)) {
        // Counts bytes still unsent from earlier events. Above 1048576 the stream is aborted,
        // since a normal close would wait for the reader.
        if (socket->bytesToWrite() > kMaxStreamBacklog) {
            socket->abort();
            forget(socket);
            continue;
        }
        socket->write(event);
    }
}

}  // namespace sim
