/*
 * Sends two pieces with one gathering call, and gives another thread its own descriptor for the
 * same connection. An interrupted send is repeated, while a full socket gives 0 and other failures
 * give -1.
 */
#include "platform/socket_send.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace vimraext {

int64_t sendWithoutWaiting(intptr_t descriptor, SendPiece head, SendPiece tail)
{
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

// The duplicate takes the lowest free number and is closed on exec; it needs its own
// closeDuplicate.
intptr_t duplicateDescriptor(intptr_t descriptor)
{
    return ::fcntl(static_cast<int>(descriptor), F_DUPFD_CLOEXEC, 0);
}

void closeDuplicate(intptr_t duplicate)
{
    ::close(static_cast<int>(duplicate));
}

}  // namespace vimraext
