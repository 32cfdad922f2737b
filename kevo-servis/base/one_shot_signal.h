// A signal that fires once and stays fired: the cancellation token of an HTTP
// request and the cancel signal of a running payment.
#pragma once

#include "base/layer.h"

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>

namespace kevo {

class OneShotSignal {
public:
    OneShotSignal() = default;
    OneShotSignal(const OneShotSignal&) = delete;
    OneShotSignal& operator=(const OneShotSignal&) = delete;

    // Fires the signal and wakes every waiter; firing again does nothing.
    void fire();
    bool fired() const;

    // Calls wake once when the signal fires (at once if it has fired) and
    // returns a ticket for unsubscribe. wake runs under the signal's lock and
    // must only notify. After unsubscribe returns, wake is not running.
    std::size_t subscribe(std::function<void()> wake) const;
    void unsubscribe(std::size_t ticket) const;

private:
    mutable std::mutex mu_;
    bool fired_ = false;
    mutable std::size_t nextTicket_ = 0;
    mutable std::map<std::size_t, std::function<void()>> waiters_;
};

}  // namespace kevo
