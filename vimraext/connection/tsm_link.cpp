/*
 * Opens a connection through the relay and proves it by a handshake before handing it out. The
 * serial's first 12 bytes are sent, and the relay has to send the same bytes back. The caller gets
 * a handle only after that match; on every other path one failure code is returned and an opened
 * connection is closed here.
 */
#include "connection/tsm_link.h"

#include "base/frame.h"
#include "base/state.h"
#include "vimraext.h"

#include <QDeadlineTimer>

#include <mutex>

#ifndef VIMRAEXT_TSM_DEFAULT_ADDRESS
#define VIMRAEXT_TSM_DEFAULT_ADDRESS "127.0.0.1"
#endif

namespace vimraext {
namespace {

constexpr quint16 kTsmPort = 50902;
constexpr quint16 kTsmPortForgetOnClose = 50900;
constexpr int kEchoTimeoutMs = 5000;
constexpr int kTsmFailure = 6;

// Reads exactly size bytes, however the relay splits them, within timeoutMs.
bool readExactly(int32_t handle, int size, int timeoutMs, QByteArray* out)
{
    // One deadline covers all the reads, so a relay that sends single bytes cannot restart the
    // time-out with each of them.
    const QDeadlineTimer deadline(timeoutMs);
    out->resize(size);
    int received = 0;
    while (received < size) {
        // Goes in as the bytes still wanted and comes back as the bytes received: if 5 of 12
        // arrive first, the next read asks for 7 at offset 5.
        int32_t length = size - received;
        const int remaining = static_cast<int>(deadline.remainingTime());
        if (vimra_network_read(handle, remaining, out->data() + received, &length) != VIMRA_NET_OK)
            return false;
        received += length;
    }
    return true;
}

}  // namespace

QString tsmAddress()
{
    static std::once_flag once;
    // Never freed, so the address stays usable while static objects are destroyed at exit.
    static QString* address = nullptr;
    std::call_once(once, [] {
        // Later changes to the variable have no effect, and an empty value counts as unset.
        const QByteArray configured = qgetenv("VIMRAEXT_TSM_ADDRESS");
        address = new QString(QString::fromLatin1(configured.isEmpty() ? VIMRAEXT_TSM_DEFAULT_ADDRESS : configured));
    });
    return *address;
}

quint16 tsmPort(int32_t mode)
{
    return mode == kForgetOnCloseMode ? kTsmPortForgetOnClose : kTsmPort;
}

int connectToTsm(int32_t* handle, int32_t timeoutMs, const QByteArray& serial, quint16 port)
{
    TraceScope trace("connectToTsm");
    int32_t relay = 0;
    if (vimra_network_connect(tsmAddress().toLatin1().constData(), port, timeoutMs, &relay) != VIMRA_NET_OK)
        return kTsmFailure;
    const QByteArray serial12 = serial.left(12);
    QByteArray echo;
    // The order matters: the echo holds 12 received bytes only after readExactly has succeeded, so
    // the comparison must come last.
    const bool echoed = vimra_network_write(relay, timeoutMs, serial12.constData(), serial12.size()) == VIMRA_NET_OK
                        && readExactly(relay, 12, kEchoTimeoutMs, &echo)
                        && qstrncmp(echo.constData(), serial12.constData(), 12) == 0;
    if (!echoed) {
        vimra_network_disconnect(relay);
        return kTsmFailure;
    }
    *handle = relay;
    return 0;
}

}  // namespace vimraext
