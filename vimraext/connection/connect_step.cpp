// The worker's connect step: wait for the ECR (or reach it through the
// service-centre relay), pair when no keys are known, and attach the working
// connection to the serial number, which becomes the active device.

#include "connection/connection_helper.h"

#include "base/frame.h"
#include "base/state.h"
#include "base/version.h"
#include "connection/application_digest.h"
#include "connection/device_link.h"
#include "connection/listen_ahead.h"
#include "connection/mac_address.h"
#include "connection/pairing.h"
#include "connection/tsm_link.h"

#include <QTimer>

namespace vimraext {
namespace {

constexpr char kRelayAddress[] = "255.255.255.255";
constexpr int kRelayConnectTimeoutMs = 2000;

// A transport code met while obtaining a connection, as result and detail.
int32_t translateTransportCode(int32_t code)
{
    switch (code) {
    case VIMRA_NET_NULL_ADDRESS: setDetailCode(VIMRAEXT_DETAIL_NULL_ADDRESS); return VIMRAEXT_NULL_ARGUMENT;
    case VIMRA_NET_BAD_PORT: setDetailCode(VIMRAEXT_DETAIL_BAD_PORT); return VIMRAEXT_INVALID_ARGUMENT;
    case VIMRA_NET_BAD_HANDLE: setDetailCode(VIMRAEXT_DETAIL_NULL_HANDLE); return VIMRAEXT_NULL_ARGUMENT;
    case VIMRA_NET_BAD_ADDRESS: setDetailCode(VIMRAEXT_DETAIL_BAD_ADDRESS); return VIMRAEXT_INVALID_ARGUMENT;
    default: break;
    }
    if (code >= VIMRA_NET_ADDRESS_IN_USE && code <= VIMRA_NET_OTHER_ERROR) {
        setDetailCode(code + 505);
        return VIMRAEXT_COMM_FAILURE;
    }
    return code <= VIMRA_NET_NOT_OPEN ? VIMRAEXT_INVALID_ARGUMENT : VIMRAEXT_COMM_FAILURE;
}

// The relay link for serial12, on the relay's port of the current mode.
int openRelayLink(int32_t* handle, const QByteArray& serial12)
{
    return connectToTsm(handle, kRelayConnectTimeoutMs, serial12, tsmPort(state().mode));
}

// The listener that pairing opens ahead serves the key exchange and then the
// work connection; it ends with the connect step, however that ends.
class ListeningAheadEnds {
public:
    explicit ListeningAheadEnds(quint16 port) : port_(port) {}
    ~ListeningAheadEnds() { stopListeningAhead(port_); }
    ListeningAheadEnds(const ListeningAheadEnds&) = delete;
    ListeningAheadEnds& operator=(const ListeningAheadEnds&) = delete;

private:
    quint16 port_;
};

}  // namespace

int ConnectionHelper::connectToDeviceLocked(const QByteArray& serialNo, const char* address, quint16 port,
                                            quint32 timeout)
{
    TraceScope trace("ConnectionHelper::connectToDevice");
    const bool relay = address && qstrncmp(address, kRelayAddress, 15) == 0;
    const int result = connectStepLocked(serialNo.left(12), address, port, timeout, relay);
    return result == 0 ? 0 : recordResult(result, "ConnectionHelper::connectToDevice");
}

int ConnectionHelper::connectStepLocked(const QByteArray& serial12, const char* address, quint16 port, quint32 timeout,
                                        bool relay)
{
    if (!relay && port == 0) {
        setDetailCode(VIMRAEXT_DETAIL_BAD_PORT);
        return VIMRAEXT_INVALID_ARGUMENT;
    }
    const ListeningAheadEnds listeningAheadEnds(port);
    const bool needPairing = !state().devices.lookUp(serial12).isPaired();
    closeConnection(serial12);

    int32_t handle = 0;
    int result = obtainConnection(serial12, address, port, timeout, relay, &handle);
    if (result != 0)
        return result;

    const QByteArray rememberedActive = state().devices.activeSerial();
    state().devices.setActiveSerial(serial12);
    if (needPairing) {
        result = pairThroughLocked(handle, serial12, address, port, relay);
        if (result == 0) {
            logLine(QStringLiteral("ConnectionHelper::connectToDevice(): Pairing successful."));
            result = obtainConnection(serial12, address, port, timeout, relay, &handle);
            if (result != 0)
                state().devices.remove(serial12);
        }
    }
    if (result == 0)
        result = attachWorkConnectionLocked(handle, serial12);
    if (result != 0)
        state().devices.setActiveSerial(rememberedActive);
    return result;
}

int ConnectionHelper::obtainConnection(const QByteArray& serial12, const char* address, quint16 port, quint32 timeout,
                                       bool relay, int32_t* handle)
{
    // A time-out beyond the transport's signed range means "no limit" there.
    const int32_t code = relay ? openRelayLink(handle, serial12)
                               : vimra_network_accept(address, port, static_cast<int32_t>(timeout), handle);
    return code == VIMRA_NET_OK ? 0 : translateTransportCode(code);
}

int ConnectionHelper::pairThroughLocked(int32_t handle, const QByteArray& serial12, const char* address, quint16 port,
                                        bool relay)
{
    logLine(QStringLiteral("ConnectionHelper::connectToDevice(): Pairing needed."));
    if (vimra_set_connection(handle) != VIMRA_NET_OK) {
        setDetailCode(VIMRAEXT_DETAIL_ATTACH_FAILED);
        return VIMRAEXT_COMM_FAILURE;
    }
    const QByteArray digest = cachedApplicationDigest();
    if (digest.isEmpty()) {
        closeConnection(serial12);
        return VIMRAEXT_NO_APP_DIGEST;
    }
    PairingRecord record = state().devices.lookUp(serial12);
    record.serialNumber = serial12;
    state().devices.store(serial12, record);
    if (!send_to_device(connectionOf(serial12), preparePairingTriggerMessage(serial12))) {
        state().devices.remove(serial12);
        closeConnection(serial12);
        return VIMRAEXT_COMM_FAILURE;
    }
    logLine(QStringLiteral("ConnectionHelper::connectToDevice(): Pairing request sent."));
    // The ECR answers the trigger by connecting anew for the key exchange,
    // at once: listen before closing, so that connection is never refused.
    if (!relay)
        listenAhead(kPairingListenAddress, port);
    closeConnection(serial12);

    int32_t relayHandle = 0;
    if (relay && openRelayLink(&relayHandle, serial12) != 0) {
        state().devices.remove(serial12);
        return VIMRAEXT_COMM_FAILURE;
    }
    const QByteArray macText = macAddress(address);
    // Pairing fills the record at its very end; it is stored only then.
    const int failure = relay ? pairOverRelay(record, relayHandle, serial12, macText, digest, kLibraryVersion)
                              : pairByListening(record, port, serial12, macText, digest, kLibraryVersion);
    if (failure != 0) {
        clearCachedMacAddress();
        state().devices.remove(serial12);
        closeConnection(serial12);
        setDetailCode(pairingFailureDetail(failure, detailCode()));
        return VIMRAEXT_PAIRING_FAILED;
    }
    state().devices.store(serial12, record);
    return 0;
}

int ConnectionHelper::attachWorkConnectionLocked(int32_t handle, const QByteArray& serial12)
{
    if (vimra_set_connection(handle) != VIMRA_NET_OK) {
        setDetailCode(VIMRAEXT_DETAIL_ATTACH_FAILED);
        state().devices.remove(serial12);
        return VIMRAEXT_COMM_FAILURE;
    }
    // Announce ourselves at once rather than a full interval later.
    QTimer::singleShot(0, this, &ConnectionHelper::sendKeepAliveSignal);
    logLine(QStringLiteral("ConnectionHelper::connectToDevice(): Connected to device."));
    return 0;
}

}  // namespace vimraext
