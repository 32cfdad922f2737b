/*
 * Wraps the socket calls so that their results come back as counts or small codes. Sending and
 * receiving pass MSG_DONTWAIT on each call, so they do not depend on the descriptor's own blocking
 * mode. Sends, receives and waits that a signal interrupts are started again.
 */
#include "platform/socket_io.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace vimraext {

int64_t sendWithoutWaiting(intptr_t descriptor, SendPiece head, SendPiece tail)
{
    // Both pieces go out in one call and the count runs across them: with a head of 4 bytes and a
    // tail of 100, a return of 50 means the head and 46 bytes of the tail were taken.
    iovec pieces[2] = {{const_cast<char*>(head.data), static_cast<size_t>(head.size)},
                       {const_cast<char*>(tail.data), static_cast<size_t>(tail.size)}};
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = 2;
    for (;;) {
        // No SIGPIPE for a peer that has gone: the error comes back as a value.
        const ssize_t sent = ::sendmsg(static_cast<int>(descriptor), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return sent;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

int64_t receiveWithoutWaiting(intptr_t descriptor, char* buffer, int64_t size, int* error)
{
    for (;;) {
        const ssize_t received = ::recv(static_cast<int>(descriptor), buffer, static_cast<size_t>(size), MSG_DONTWAIT);
        if (received > 0)
            return received;
        // A recv asked for 0 bytes also returns 0 on a stream, so size must be above 0 or an open
        // connection reads as closed.
        if (received == 0 || errno == ECONNRESET)
            return kPeerClosed;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno != EINTR) {
            *error = errno;
            return kReceiveFailed;
        }
    }
}

bool waitReadable(intptr_t descriptor, int timeoutMs)
{
    pollfd watched{static_cast<int>(descriptor), POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&watched, 1, timeoutMs);
        if (ready == 0)
            return false;
        if (ready > 0 || errno != EINTR)
            return true;
    }
}

// The shutdown acts on the connection, not the number, so receiving ends for its duplicates too.
void stopReceiving(intptr_t descriptor)
{
    ::shutdown(static_cast<int>(descriptor), SHUT_RD);
}

void endConnection(intptr_t descriptor)
{
    ::shutdown(static_cast<int>(descriptor), SHUT_RDWR);
    // A placeholder takes the number over, which closes the connection's
    // last descriptor: only a close makes the system refuse later bytes.
    const int placeholder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (placeholder < 0)
        return;
    ::dup3(placeholder, static_cast<int>(descriptor), O_CLOEXEC);
    ::close(placeholder);
}

intptr_t duplicateDescriptor(intptr_t descriptor)
{
    return ::fcntl(static_cast<int>(descriptor), F_DUPFD_CLOEXEC, 0);
}

void closeDescriptor(intptr_t descriptor)
{
    ::close(static_cast<int>(descriptor));
}

// A later call may overwrite the text, so use it before asking for another.
const char* errorText(int error)
{
    return std::strerror(error);
}

}  // namespace vimraext
