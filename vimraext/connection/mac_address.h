// The hardware address that identifies the library to an ECR during pairing.
#pragma once

#include "connection/layer.h"

#include <QByteArray>

namespace vimraext {

// The MAC text of the first up, non-loopback interface with an IPv4 address
// (equal to address when address names one; "0.0.0.0", "::" or empty match
// any), with ':' and '-' removed. Computed once and cached; empty when no
// interface qualifies.
QByteArray macAddress(const char* address);
// Forgets the cached text, so the next call selects the interface again.
void clearCachedMacAddress();

}  // namespace vimraext
