#include "vimra/manager/clock.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace kevo {

Clock::TimePoint SystemClock::now()
{
    return std::chrono::steady_clock::now();
}

void SystemClock::sleepFor(Duration d, std::initializer_list<const OneShotSignal*> wakers)
{
    std::mutex mu;
    std::condition_variable wake;
    bool woken = false;
    std::vector<std::size_t> tickets;
    for (const OneShotSignal* waker : wakers) {
        tickets.push_back(waker->subscribe([&] {
            std::lock_guard<std::mutex> guard(mu);
            woken = true;
            wake.notify_all();
        }));
    }
    {
        std::unique_lock<std::mutex> lock(mu);
        wake.wait_for(lock, d, [&] { return woken; });
    }
    std::size_t index = 0;
    for (const OneShotSignal* waker : wakers) {
        waker->unsubscribe(tickets[index++]);
    }
}

}  // namespace kevo
