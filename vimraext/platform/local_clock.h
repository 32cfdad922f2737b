// The local time of day that stamps the trace and log lines.
#pragma once

namespace vimraext {

struct TimeOfDay {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// The local time now, the same as a full local-time conversion would give,
// but cheap enough to run for every line.
TimeOfDay localTimeOfDay();

}  // namespace vimraext
