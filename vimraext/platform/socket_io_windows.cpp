#include "platform/socket_io.h"

#include <winsock2.h>

#include <cstring>

namespace vimraext {

int64_t sendWithoutWaiting(intptr_t descriptor, SendPiece head, SendPiece tail)
{
    WSABUF pieces[2] = {{static_cast<ULONG>(head.size), const_cast<char*>(head.data)},
                        {static_cast<ULONG>(tail.size), const_cast<char*>(tail.data)}};
    DWORD sent = 0;
    // Every device socket is non-blocking (see duplicateDescriptor), so this never waits.
    if (WSASend(static_cast<SOCKET>(descriptor), pieces, 2, &sent, 0, nullptr, nullptr) == 0)
        return static_cast<int64_t>(sent);
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

int64_t receiveWithoutWaiting(intptr_t descriptor, char* buffer, int64_t size, int* error)
{
    const int received = ::recv(static_cast<SOCKET>(descriptor), buffer, static_cast<int>(size), 0);
    if (received > 0)
        return received;
    const int code = received == 0 ? 0 : WSAGetLastError();
    if (received == 0 || code == WSAECONNRESET)
        return kPeerClosed;
    if (code == WSAEWOULDBLOCK)
        return 0;
    *error = code;
    return kReceiveFailed;
}

bool waitReadable(intptr_t descriptor, int timeoutMs)
{
    WSAPOLLFD watched{static_cast<SOCKET>(descriptor), POLLRDNORM, 0};
    return WSAPoll(&watched, 1, timeoutMs) != 0;
}

void stopReceiving(intptr_t descriptor)
{
    ::shutdown(static_cast<SOCKET>(descriptor), SD_RECEIVE);
}

// Winsock has no way to put another handle under a number; the connection is
// shut down now and closed with its last handle.
void endConnection(intptr_t descriptor)
{
    ::shutdown(static_cast<SOCKET>(descriptor), SD_BOTH);
}

// Duplicated within this process through the socket's protocol information;
// the duplicate is made non-blocking, as the toolkit keeps its own.
intptr_t duplicateDescriptor(intptr_t descriptor)
{
    WSAPROTOCOL_INFOW info;
    if (WSADuplicateSocketW(static_cast<SOCKET>(descriptor), GetCurrentProcessId(), &info) != 0)
        return -1;
    const SOCKET duplicate = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0, 0);
    if (duplicate == INVALID_SOCKET)
        return -1;
    u_long nonBlocking = 1;
    ioctlsocket(duplicate, FIONBIO, &nonBlocking);
    return static_cast<intptr_t>(duplicate);
}

void closeDescriptor(intptr_t descriptor)
{
    closesocket(static_cast<SOCKET>(descriptor));
}

const char* errorText(int error)
{
    // The socket errors this library meets, in the words the system uses.
    switch (error) {
    case WSAECONNABORTED: return "Software caused connection abort";
    case WSAENETDOWN: return "Network is down";
    case WSAETIMEDOUT: return "Connection timed out";
    default: return "Unknown error";
    }
}

}  // namespace vimraext
