#include "platform/local_clock.h"

#include <ctime>

namespace vimraext {

// A full local-time conversion rereads the time-zone settings (a stat of the
// zone file) every time, which costs far more than the line it stamps. The
// zone's offset can only change at a whole second, so each thread converts
// once per second of the wall clock, rereading the settings then (so a new
// zone is seen within a second, as before), and takes the milliseconds from
// the clock.
TimeOfDay localTimeOfDay()
{
    struct ConvertedSecond {
        time_t utcSecond = -1;
        TimeOfDay local;
    };
    thread_local ConvertedSecond converted;

    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != converted.utcSecond) {
        ::tzset();
        tm local{};
        ::localtime_r(&now.tv_sec, &local);
        converted.utcSecond = now.tv_sec;
        converted.local.hour = local.tm_hour;
        converted.local.minute = local.tm_min;
        converted.local.second = local.tm_sec;
    }
    TimeOfDay result = converted.local;
    result.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    return result;
}

}  // namespace vimraext
