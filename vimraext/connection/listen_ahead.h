// Listening for a device's next connection before it is due. A register
// comes back at once after the library closes its connection (after the
// pairing trigger, after the key exchange); a listener already open keeps
// that connection in its backlog instead of refusing it, so the register
// need not wait and try again.
#pragma once

#include "connection/layer.h"

#include <cstdint>

namespace vimraext {

// Opens a listener on address:port on the calling thread, which the next
// vimra_network_accept on the same thread for that port (and an address the
// listener covers) takes its connection from; the listener stays open for
// later accepts until stopListeningAhead. Does nothing when the listener
// cannot be opened: the accept then listens itself, as it always does.
void listenAhead(const char* address, uint16_t port);
// Closes the listener of port opened by listenAhead, refusing whatever
// waits in its backlog.
void stopListeningAhead(uint16_t port);

}  // namespace vimraext
