// The service-centre relay link: an outgoing connection to the relay that
// names an ECR by its serial number and then carries that ECR's traffic.
#pragma once

#include "connection/layer.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace vimraext {

// The relay's IPv4 address: VIMRAEXT_TSM_ADDRESS from the environment, read
// on first use, else the address the library was built with.
QString tsmAddress();
// The relay's port in the library mode mode: 50902, or 50900 in the
// forget-on-close mode.
quint16 tsmPort(int32_t mode);

// 0 with the open relayed connection's handle in *handle once the relay at
// port has echoed the 12-byte serial within 5 s; 6 for every failure (the
// connection is then closed).
int connectToTsm(int32_t* handle, int32_t timeoutMs, const QByteArray& serial, quint16 port);

}  // namespace vimraext
