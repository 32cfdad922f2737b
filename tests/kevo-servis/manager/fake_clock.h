// A clock for tests: time stands still except in sleeps, which pass at once
// and move the time on. A hook runs at the start of every sleep that can be
// cut short, so a test can fire a cancel or drop the client exactly there.
#pragma once

#include "vimra/manager/clock.h"

#include <functional>
#include <mutex>

namespace kevo::testing {

class FakeClock : public Clock {
public:
    // Called with the number of the interruptible sleep (1, 2, ...).
    std::function<void(int)> onInterruptibleSleep;

    TimePoint now() override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return current_;
    }
    void sleepFor(Duration d, std::initializer_list<const OneShotSignal*> wakers) override
    {
        if (wakers.size() > 0) {
            int number;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                number = ++interruptibleSleeps_;
            }
            if (onInterruptibleSleep) {
                onInterruptibleSleep(number);
            }
            for (const OneShotSignal* waker : wakers) {
                if (waker->fired()) {
                    return;
                }
            }
        }
        std::lock_guard<std::mutex> guard(mutex_);
        current_ += d;
        slept_ += d;
    }
    Duration totalSlept()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return slept_;
    }

private:
    std::mutex mutex_;
    TimePoint current_{};
    Duration slept_{};
    int interruptibleSleeps_ = 0;
};

}  // namespace kevo::testing
