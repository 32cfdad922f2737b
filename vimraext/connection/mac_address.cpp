/*
 * Finds the hardware address of a network interface that carries a given IPv4 address and returns
 * it as text without separators. The first non-empty result is cached under a lock and answers
 * later calls until the cache is cleared.
 */
#include "connection/mac_address.h"

#include "base/frame.h"
#include "base/outside_text.h"
#include "common/annotated_mutex.h"

#include <QHostAddress>
#include <QNetworkInterface>

namespace vimraext {
namespace {

locking::Mutex cacheLock;
// Allocated once and never deleted, so it stays usable while other static objects are destroyed at
// exit.
QByteArray& cachedMacTextLocked() REQUIRES(cacheLock)
{
    static QByteArray* const text = new QByteArray;
    return *text;
}

// Null and wildcard addresses name no single interface. Text that does not parse as an address is
// null too, so it also selects the first IPv4 interface that is up and not loopback.
bool isSpecificAddress(const QHostAddress& address)
{
    return !address.isNull() && address != QHostAddress(QHostAddress::AnyIPv4)
           && address != QHostAddress(QHostAddress::AnyIPv6) && address != QHostAddress(QHostAddress::Any);
}

QByteArray selectMacText(const QHostAddress& wanted)
{
    const bool specific = isSpecificAddress(wanted);
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            if (specific && ip != wanted)
                continue;
            logLine(QStringLiteral("vimraext::macAddress(): Selected IP: %1.").arg(ip.toString()));
            // For example, 02:00:5E:10:00:01 becomes 02005E100001.
            QString text = interface.hardwareAddress();
            text.remove(QLatin1Char(':')).remove(QLatin1Char('-'));
            return text.toLatin1();
        }
    }
    return QByteArray();
}

}  // namespace

QByteArray macAddress(const char* address)
{
    TraceScope trace("macAddress");
    const QString text = address ? QString::fromLatin1(address) : QString();
    logLine(QStringLiteral("vimraext::macAddress(): IP: %1").arg(escapedForLog(address)));
    const locking::MutexLock lock(cacheLock);
    // Once the cache is filled, address no longer matters: a call for a different one gets the
    // same text until clearCachedMacAddress() runs. An empty result does not count as cached, so
    // the next call searches again.
    if (cachedMacTextLocked().isEmpty())
        cachedMacTextLocked() = selectMacText(QHostAddress(text));
    return cachedMacTextLocked();
}

void clearCachedMacAddress()
{
    const locking::MutexLock lock(cacheLock);
    cachedMacTextLocked().clear();
}

}  // namespace vimraext
