// Time as the device manager sees it: the current time and sleeps that a
// signal can cut short. Tests replace it to run minute-long limits at once.
#pragma once

#include "vimra/manager/layer.h"

#include "base/one_shot_signal.h"

#include <chrono>
#include <initializer_list>

namespace kevo {

class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() = 0;
    // Sleeps for d, or less when one of the wakers fires (also when it fired
    // before the call).
    virtual void sleepFor(Duration d, std::initializer_list<const OneShotSignal*> wakers = {}) = 0;
};

// The real clock: a steady clock and real sleeps.
class SystemClock : public Clock {
public:
    TimePoint now() override;
    void sleepFor(Duration d, std::initializer_list<const OneShotSignal*> wakers) override;
};

}  // namespace kevo
