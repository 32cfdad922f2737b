// Closing a device connection gracefully, bounded in time.
#pragma once

#include "connection/layer.h"

class QObject;

namespace vimraext {

class DeviceSocket;

// For a TCP socket: detach it from its parent, close it gracefully and wait
// up to 30 s for the peer to see the close, aborting it if that wait fails;
// a socket still connecting is aborted. Other objects are left alone. The
// object is not deleted.
void disconnectFromDevice(QObject* connection);

// The same for a connection the worker took over: what is still queued gets
// one more chance to leave, then the connection ends at once.
void disconnectFromDevice(DeviceSocket& connection);

}  // namespace vimraext
