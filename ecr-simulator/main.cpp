// ecr-simulator: the project's simulated ECR and service-centre relay.
#include "control_channel.h"
#include "ecr_link.h"
#include "identity.h"
#include "options.h"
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
    const int colon = text.lastIndexOf(':');
    endpoint->host = colon < 0 ? defaultHost : text.left(colon);
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    endpoint->port = quint16(port);
    return ok && port <= 65535 && !endpoint->host.isEmpty();
}

QByteArray fromHex(const QString& text)
{
    return QByteArray::fromHex(text.toLatin1());
}

// Carries out one control line from standard input.
void control(const QString& line, EcrLink& link, Options& options)
{
    const QStringList words = line.split(' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) {
        return;
    }
    const QString& verb = words.first();
    QString error;
    if (verb == "quit") {
        QCoreApplication::quit();
        return;
    }
    if (verb == "drop") {
        link.drop("control");
    } else if (verb == "set" && words.size() == 3) {
        if (!options.set(words[1], words[2], &error)) {
            complain(error);
            return;
        }
    } else if (verb == "screen" && words.size() >= 2 && words.size() <= 4) {
        link.reg().setScreen(words[1].toInt(), words.value(2).toInt(), words.value(3).toInt());
    } else if (verb == "report") {
        link.reg().reportState();
    } else if (verb == "ui" && words.size() <= 2) {
        link.reg().sendUiMessage(fromHex(words.value(1)));
    } else if (verb == "app-message" && words.size() >= 2 && words.size() <= 3) {
        link.reg().sendApplicationMessage(words[1].toInt(), fromHex(words.value(2)));
    } else if (verb == "reset") {
        link.reg().reset();
    } else {
        complain("unknown control line: " + line);
        return;
    }
    // Tells whoever drives the simulator that the line has taken effect, so
    // what it does next meets the changed register.
    link.announce("done " + line);
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);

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
    if (connectRole == relayRole) {
        complain("give exactly one of --connect HOST:PORT and --relay [HOST:]PORT (see --help)");
        return 2;
    }
    Endpoint endpoint;
    if (!parseEndpoint(options.text(connectRole ? "connect" : "relay"), "127.0.0.1", &endpoint) ||
        (connectRole && endpoint.port == 0)) {
        complain("bad address: " + options.text(connectRole ? "connect" : "relay"));
        return 2;
    }
    EcrIdentity identity;
    if (!loadIdentity(options, &identity, &error)) {
        complain(error);
        return 2;
    }

    EcrLink link(identity, options);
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

    ControlChannel channel([&](const QString& line) { control(line, link, options); });
    channel.start();
    return application.exec();
}
