// Handing bytes to a connected socket's descriptor directly.
#pragma once

#include <cstdint>

namespace vimraext {

// One piece of the bytes to send.
struct SendPiece {
    const char* data;
    int64_t size;
};

// Sends head and then tail, as much of them as the system takes at once
// without waiting. Returns the number of bytes taken (0 when the socket would
// block), or -1 on an error.
int64_t sendWithoutWaiting(intptr_t descriptor, SendPiece head, SendPiece tail);

// A second descriptor of the same connection, for threads other than the one
// that owns the socket: it stays valid however that thread closes its own,
// and the connection ends once both are closed. -1 where the platform offers
// none (the owning thread then sends everything).
intptr_t duplicateDescriptor(intptr_t descriptor);
void closeDuplicate(intptr_t duplicate);

}  // namespace vimraext
