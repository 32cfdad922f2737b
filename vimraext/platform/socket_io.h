// A connected socket's descriptor used directly: sending and receiving
// without waiting, waiting for it to become readable, and closing it.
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

// What a receive without waiting found besides bytes.
constexpr int64_t kPeerClosed = -1;
constexpr int64_t kReceiveFailed = -2;

// Reads up to size bytes of what has arrived, without waiting. Returns the
// bytes read (0 when nothing has arrived), kPeerClosed once the peer has
// closed its side or reset the connection, or kReceiveFailed on an error (*error then holds the
// system's error number).
int64_t receiveWithoutWaiting(intptr_t descriptor, char* buffer, int64_t size, int* error);

// Waits up to timeoutMs for descriptor to have something to read (bytes, the
// peer's close or an error, which the next receive then meets); false only
// when the time ran out first.
bool waitReadable(intptr_t descriptor, int timeoutMs);

// Ends the receiving side of the connection: a thread waiting in
// waitReadable wakes, and its next receive reads the end. Sending is left as
// it is, and the peer sees nothing.
void stopReceiving(intptr_t descriptor);
// Ends the connection at once, as closing it would: the peer sees the close,
// bytes it sends later are refused, and a thread waiting in waitReadable
// wakes. The number stays taken until closeDescriptor, so a thread still
// using it never meets another connection under it.
void endConnection(intptr_t descriptor);

// A second descriptor of the same connection, which stays valid however the
// owner of the first closes its own; the connection ends once both are
// closed. -1 when the system refused.
intptr_t duplicateDescriptor(intptr_t descriptor);
void closeDescriptor(intptr_t descriptor);

// The system's text for an error number.
const char* errorText(int error);

}  // namespace vimraext
