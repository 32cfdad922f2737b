/*
 * Keeps a latched flag and its waiting callbacks under one mutex, so a subscriber either finds the
 * flag set or is in the map when fire walks it.
 */
#include "base/one_shot_signal.h"

namespace kevo {

void OneShotSignal::fire()
{
    locking::MutexLock guard(mu_);
    if (fired_) {
        return;
    }
    fired_ = true;
    for (auto& waiter : waiters_) {
        waiter.second();
    }
}

bool OneShotSignal::fired() const
{
    locking::MutexLock guard(mu_);
    return fired_;
}

std::size_t OneShotSignal::subscribe(std::function<void()> wake) const
{
    locking::MutexLock guard(mu_);
    if (fired_) {
        wake();
    }
    // Also stored after an immediate wake; fire returns early once fired_ is set, so it is not
    // called twice.
    const std::size_t ticket = nextTicket_++;
    waiters_.emplace(ticket, std::move(wake));
    return ticket;
}

void OneShotSignal::unsubscribe(std::size_t ticket) const
{
    locking::MutexLock guard(mu_);
    waiters_.erase(ticket);
}

}  // namespace kevo
