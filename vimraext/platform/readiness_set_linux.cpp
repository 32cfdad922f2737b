/*
 * Gathers many sockets behind a single epoll descriptor, so the event loop needs just one
 * notifier. Input on a member makes that descriptor readable and runs the callback; readyMembers
 * then lists the sockets concerned. Membership lives in the kernel, which lets other threads
 * change it without a lock here.
 */
#include "platform/readiness_set.h"

#include <QSocketNotifier>

#include <cerrno>

#include <sys/epoll.h>
#include <unistd.h>

namespace vimraext {

// An epoll instance, itself readable while a member is: the thread's event
// loop watches the instance, and any thread may change a member's events.
struct ReadinessSet::System {
    int instance = -1;
    QSocketNotifier* notifier = nullptr;

    void change(int operation, intptr_t socket, uint32_t events) const
    {
        epoll_event event{};
        event.events = events;
        event.data.fd = static_cast<int>(socket);
        ::epoll_ctl(instance, operation, static_cast<int>(socket), &event);
    }
};

ReadinessSet::ReadinessSet(QObject* parent, std::function<void()> onReady) : system_(std::make_unique<System>())
{
    system_->instance = ::epoll_create1(EPOLL_CLOEXEC);
    if (system_->instance < 0)
        return;
    system_->notifier = new QSocketNotifier(system_->instance, QSocketNotifier::Read, parent);
    QObject::connect(system_->notifier, &QSocketNotifier::activated, parent, [onReady] { onReady(); });
}

ReadinessSet::~ReadinessSet()
{
    // The notifier goes first, while the descriptor it watches is still open.
    delete system_->notifier;
    if (system_->instance >= 0)
        ::close(system_->instance);
}

bool ReadinessSet::add(intptr_t socket)
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = static_cast<int>(socket);
    return system_->instance >= 0
           && ::epoll_ctl(system_->instance, EPOLL_CTL_ADD, static_cast<int>(socket), &event) == 0;
}

void ReadinessSet::remove(intptr_t socket)
{
    system_->change(EPOLL_CTL_DEL, socket, 0);
}

void ReadinessSet::pause(intptr_t socket)
{
    // The socket stays a member with no events requested, so resume can modify it instead of
    // adding it.
    system_->change(EPOLL_CTL_MOD, socket, 0);
}

void ReadinessSet::resume(intptr_t socket)
{
    // The watch is level-triggered: bytes that came during the pause and are still unread get
    // reported.
    system_->change(EPOLL_CTL_MOD, socket, EPOLLIN);
}

std::vector<intptr_t> ReadinessSet::readyMembers()
{
    std::vector<intptr_t> ready;
    // With 20 sockets ready, one call returns 16 and the others stay ready for a later call.
    epoll_event events[16];
    int count = -1;
    do {
        count = ::epoll_wait(system_->instance, events, 16, 0);
    } while (count < 0 && errno == EINTR);
    // A failed wait leaves count at -1, and the result is empty.
    for (int i = 0; i < count; ++i)
        ready.push_back(events[i].data.fd);
    return ready;
}

}  // namespace vimraext
