#include "platform/local_clock.h"

#include <windows.h>

namespace vimraext {

// The system keeps the local time itself; reading it costs no conversion.
TimeOfDay localTimeOfDay()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    TimeOfDay result;
    result.hour = now.wHour;
    result.minute = now.wMinute;
    result.second = now.wSecond;
    result.millisecond = now.wMilliseconds;
    return result;
}

}  // namespace vimraext
