// Handing bytes to a connected socket's descriptor directly, on the thread
// that owns the socket.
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

}  // namespace vimraext
