// ecr-simulator: the project's simulated ECR and service-centre relay.
#include "control_channel.h"
#include "control_lines.h"
#include "ecr_link.h"
#include "identity.h"
#include "options.h"
#include "panel/panel_server.h"
#include "register_model.h"
#include "relay_server.h"

#include <QCoreApplication>
#include <QHostAddress>

#include <cstdio>
#include <memory>

namespace {

using namespace sim;

void complain(const QString& text)
{
    std::fprintf(stderr, "ecr-simulator: %s\n", qPrintable(text));
}

struct Endpoint {
    QString host;
    quint16 port = 0;
};

// "HOST:PORT", or "PORT" with the default host; false on anything else.
bool parseEndpoint(const QString& text, const QString& defaultHost, Endpoint* endpoint)
{
    // The last colon splits host from port, so "[::1]:3004" gives "[::1]" and 3004. Without a
    // colon, colon is -1 and mid(0) reads the whole text as the port.
    const int colon = text.lastIndexOf(':');
    endpoint->host = colon < 0 ? defaultHost : text.left(colon);
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    endpoint->port = quint16(port);
    // The range is tested on the uint, not on the narrowed copy: 70000 would be stored as 4464,
    // but is refused here. The host test catches ":3004" and, with an empty default host, a lone
    // port.
    return ok && port <= 65535 && !endpoint->host.isEmpty();
}

// "127.0.0.1:PORT" or "[::1]:PORT" with a loopback address; false on anything
// else, host names included (what they resolve to may change).
bool parseLoopbackEndpoint(const QString& text, QHostAddress* address, quint16* port)
{
    Endpoint endpoint;
    if (!parseEndpoint(text, QString(), &endpoint)) {
        return false;
    }
    QString host = endpoint.host;
    // QHostAddress takes IPv6 literals without brackets, so "[::1]" becomes "::1" first.
    if (host.startsWith('[') && host.endsWith(']')) {
        host = host.mid(1, host.size() - 2);
    }
    *address = QHostAddress(host);
    *port = endpoint.port;
    // A host name leaves QHostAddress null, because it parses literals and does no lookup.
    return !address->isNull() && address->isLoopback();
}

}  // namespace

int main(int argc, char* argv[])
{
    // The plain event dispatcher: the default one wakes itself through its
    // own descriptor whenever a socket's notifications are switched on or
    // off, which a register answering a request does twice.
    qputenv("QT_NO_GLIB", "1");
    // Creates the event dispatcher and so reads QT_NO_GLIB, which has to be in the environment by
    // now.
    QCoreApplication application(argc, argv);

    // Every clash is reported before the exit, so one run shows them all.
    for (int32_t code : CommandTable::instance().duplicates()) {
        complain(QString("command code %1 has two handlers").arg(code));
    }
    if (!CommandTable::instance().duplicates().empty()) {
        return 2;
    }

    Options options;
    QString error;
    if (!options.parse(application.arguments().mid(1), &error)) {
        complain(error + " (see --help)");
        return 2;
    }
    if (options.flag("help")) {
        std::fputs(qPrintable(Options::helpText()), stdout);
        return 0;
    }
    const bool connectRole = !options.text("connect").isEmpty();
    const bool relayRole = !options.text("relay").isEmpty();
    // Equal means that both or neither were given.
    if (connectRole == relayRole) {
        complain("give exactly one of --connect HOST:PORT and --relay [HOST:]PORT (see --help)");
        return 2;
    }
    Endpoint endpoint;
    // Port 0 is refused only in the connect role; the relay role passes it on to listen.
    if (!parseEndpoint(options.text(connectRole ? "connect" : "relay"), "127.0.0.1", &endpoint)
        || (connectRole && endpoint.port == 0)) {
        complain("bad address: " + options.text(connectRole ? "connect" : "relay"));
        return 2;
    }
    const bool wantsPanel = !options.text("panel").isEmpty();
    QHostAddress panelAddress;
    quint16 panelPort = 0;
    if (wantsPanel && !parseLoopbackEndpoint(options.text("panel"), &panelAddress, &panelPort)) {
        complain("the control page needs a loopback address and a port, like 127.0.0.1:3004, not "
                 + options.text("panel"));
        return 2;
    }
    EcrIdentity identity;
    if (!loadIdentity(options, &identity, &error)) {
        complain(error);
        return 2;
    }

    // Declared before the panel, relay and channel, whose code refers to it: locals are destroyed
    // in reverse order, so the link outlives them.
    EcrLink link(identity, options);
    std::unique_ptr<PanelServer> panel;
    if (wantsPanel) {
        // Lines from the control page run through the same function as those of the channel below,
        // but the error text goes back to the panel instead of to stderr.
        panel = std::make_unique<PanelServer>(link, options, [&](const QString& line, QString* lineError) {
            return runControlLine(line, link, options, lineError);
        });
        // A listener that cannot start exits with 1, unusable options or identity files with 2.
        if (!panel->listen(panelAddress, panelPort, &error)) {
            complain("control page: cannot listen: " + error);
            return 1;
        }
        link.announce("panel " + panel->url());
    }

    std::unique_ptr<RelayServer> relay;
    if (relayRole) {
        relay = std::make_unique<RelayServer>(link, identity.serial, options);
        if (!relay->listen(QHostAddress(endpoint.host), endpoint.port, &error)) {
            complain("cannot listen: " + error);
            return 1;
        }
    } else {
        link.connectTo(endpoint.host, endpoint.port);
    }

    ControlChannel channel([&](const QString& line) {
        QString lineError;
        if (!runControlLine(line, link, options, &lineError)) {
            complain(lineError);
        }
    });
    channel.start();
    return application.exec();
}
