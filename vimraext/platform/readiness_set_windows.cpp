/*
 * Watches a set of sockets through one shared event and a Qt notifier. A signal resets the event
 * and runs onReady, which is not told which socket signalled; readyMembers finds that out by
 * polling a copy of the watched list. Adding, pausing, resuming and removing change the list and
 * the system's selection together under the lock, so that the two agree.
 */
#include "platform/readiness_set.h"

#include "common/annotated_mutex.h"

#include <QWinEventNotifier>

#include <winsock2.h>

#include <algorithm>

namespace vimraext {

// One event that every watched socket signals when it has something to read;
// a paused socket signals nothing until it is resumed, when the system
// signals again for what arrived meanwhile. The members are looked at with a
// poll that does not wait.
struct ReadinessSet::System {
    WSAEVENT event = WSA_INVALID_EVENT;
    QWinEventNotifier* notifier = nullptr;
    locking::Mutex lock;
    std::vector<intptr_t> watched GUARDED_BY(lock);  // paused ones are left out

    void select(intptr_t socket, long events) const { WSAEventSelect(static_cast<SOCKET>(socket), event, events); }
};

ReadinessSet::ReadinessSet(QObject* parent, std::function<void()> onReady) : system_(std::make_unique<System>())
{
    system_->event = WSACreateEvent();
    if (system_->event == WSA_INVALID_EVENT)
        return;
    system_->notifier = new QWinEventNotifier(system_->event, parent);
    QObject::connect(system_->notifier, &QWinEventNotifier::activated, parent, [this, onReady] {
        // The event stays set until it is reset by hand. Resetting before onReady means that data
        // arriving during the callback sets it again and brings another activation; resetting
        // afterwards could wipe out that signal.
        WSAResetEvent(system_->event);
        onReady();
    });
}

ReadinessSet::~ReadinessSet()
{
    // The notifier waits on the event's handle, so it goes before the handle is closed.
    delete system_->notifier;
    if (system_->event != WSA_INVALID_EVENT)
        WSACloseEvent(system_->event);
}

bool ReadinessSet::add(intptr_t socket)
{
    if (system_->event == WSA_INVALID_EVENT)
        return false;
    const locking::MutexLock lock(system_->lock);
    system_->watched.push_back(socket);
    system_->select(socket, FD_READ | FD_CLOSE);
    return true;
}

void ReadinessSet::remove(intptr_t socket)
{
    const locking::MutexLock lock(system_->lock);
    system_->watched.erase(std::remove(system_->watched.begin(), system_->watched.end(), socket),
                           system_->watched.end());
    system_->select(socket, 0);
}

void ReadinessSet::pause(intptr_t socket)
{
    const locking::MutexLock lock(system_->lock);
    system_->watched.erase(std::remove(system_->watched.begin(), system_->watched.end(), socket),
                           system_->watched.end());
    system_->select(socket, 0);
}

void ReadinessSet::resume(intptr_t socket)
{
    const locking::MutexLock lock(system_->lock);
    // Resuming a socket that is still watched must not list it twice, or readyMembers would report
    // it twice.
    if (std::find(system_->watched.begin(), system_->watched.end(), socket) == system_->watched.end())
        system_->watched.push_back(socket);
    system_->select(socket, FD_READ | FD_CLOSE);
}

std::vector<intptr_t> ReadinessSet::readyMembers()
{
    std::vector<WSAPOLLFD> polled;
    {
        const locking::MutexLock lock(system_->lock);
        for (const intptr_t socket : system_->watched)
            polled.push_back({static_cast<SOCKET>(socket), POLLRDNORM, 0});
    }
    std::vector<intptr_t> ready;
    if (polled.empty() || WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), 0) <= 0)
        return ready;
    for (const WSAPOLLFD& member : polled) {
        // Hang-ups and errors count as well as data: with revents of 0, POLLRDNORM and POLLHUP for
        // three sockets, the last two are returned.
        if (member.revents != 0)
            ready.push_back(static_cast<intptr_t>(member.fd));
    }
    return ready;
}

}  // namespace vimraext
