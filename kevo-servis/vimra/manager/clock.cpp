/*
 * Reads the steady clock, and sleeps until the duration passes or a waker's callback sets a flag
 * on the sleeper's stack.
 */
#include "vimra/manager/clock.h"

#include "common/annotated_mutex.h"

#include <condition_variable>
#include <vector>

namespace kevo {
namespace {

// What one sleep waits on: the first waker that fires ends it.
struct Wake {
    locking::Mutex mu;
    std::condition_variable cv;
    bool woken GUARDED_BY(mu) = false;
};

}  // namespace

Clock::TimePoint SystemClock::now()
{
    return std::chrono::steady_clock::now();
}

void SystemClock::sleepFor(Duration d, std::initializer_list<const OneShotSignal*> wakers)
{
    Wake wake;
    std::vector<std::size_t> tickets;
    for (const OneShotSignal* waker : wakers) {
        tickets.push_back(waker->subscribe([&wake] {
            locking::MutexLock guard(wake.mu);
            wake.woken = true;
            wake.cv.notify_all();
        }));
    }
    {
        locking::UniqueLock lock(wake.mu);
        // Waiting on the flag means a waker that fires before the wait begins still ends it.
        lock.waitFor(wake.cv, d, [&wake]() REQUIRES(wake.mu) { return wake.woken; });
    }
    std::size_t index = 0;
    // The callbacks hold a reference to the local wake, so they are withdrawn before it is
    // destroyed; tickets follow list order.
    for (const OneShotSignal* waker : wakers) {
        waker->unsubscribe(tickets[index++]);
    }
}

}  // namespace kevo
