#include "platform/socket_send.h"

#include <winsock2.h>

namespace vimraext {

int64_t sendWithoutWaiting(intptr_t descriptor, SendPiece head, SendPiece tail)
{
    WSABUF pieces[2] = {{static_cast<ULONG>(head.size), const_cast<char*>(head.data)},
                        {static_cast<ULONG>(tail.size), const_cast<char*>(tail.data)}};
    DWORD sent = 0;
    // The toolkit keeps its sockets non-blocking, so this never waits.
    if (WSASend(static_cast<SOCKET>(descriptor), pieces, 2, &sent, 0, nullptr, nullptr) == 0)
        return static_cast<int64_t>(sent);
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

// A duplicated socket handle would need the socket's own process protocol
// information; the worker thread sends every frame instead.
intptr_t duplicateDescriptor(intptr_t)
{
    return -1;
}

void closeDuplicate(intptr_t) {}

}  // namespace vimraext
