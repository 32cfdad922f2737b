// A signal that fires once and stays fired: the cancellation token of an HTTP
// request and the cancel signal of a running payment.
#pragma once

#include "base/layer.h"

#include "common/annotated_mutex.h"

#include <cstddef>
#include <functional>
#include <map>

namespace kevo {

class OneShotSignal {
public:
    OneShotSignal() = default;
    OneShotSignal(const OneShotSignal&) = delete;
    OneShotSignal& operator=(const OneShotSignal&) = delete;

    // Fires the signal and wakes every waiter; firing again does nothing.
    void fire() EXCLUDES(mu_);
    bool fired() const EXCLUDES(mu_);

    // Calls wake once when the signal fires (at once if it has fired) and
    // returns a ticket for unsubscribe. wake runs under the signal's lock and
    // must only notify. After unsubscribe returns, wake is not running.
    std::size_t subscribe(std::function<void()> wake) const EXCLUDES(mu_);
    void unsubscribe(std::size_t ticket) const EXCLUDES(mu_);

private:
    mutable locking::Mutex mu_;
    bool fired_ GUARDED_BY(mu_) = false;
    mutable std::size_t nextTicket_ GUARDED_BY(mu_) = 0;
    mutable std::map<std::size_t, std::function<void()>> waiters_ GUARDED_BY(mu_);
};

}  // namespace kevo
