/*
 * Turns millisecond counts into UTC calendar texts by integer arithmetic alone, and reads the
 * system clock for the current count. The two text functions share one split into date and time
 * fields.
 */
#include "journal/utc_time.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace kevo::journal {
namespace {

struct UtcFields {
    int year, month, day, hour, minute, second, millisecond;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's
// civil_from_days).
UtcFields fieldsOf(std::int64_t unixMs)
{
    std::int64_t days = unixMs / 86400000;
    std::int64_t msOfDay = unixMs % 86400000;
    // Division truncates towards zero, so an instant before 1970 leaves a negative remainder: -1
    // ms becomes day -1 at 86399999 ms, the last millisecond of 1969.
    if (msOfDay < 0) {
        msOfDay += 86400000;
        --days;
    }
    // Shifts day 0 to 0000-03-01, so that a leap day falls at the end of its counted year. An era
    // is 400 years, 146097 days. For 1970-01-01, 719468 gives era 4, day 135080 of it, year 369
    // and day 306.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0: day 306 gives 10, January, which belongs to the next calendar
    // year, hence 1600 + 369 + 1 = 1970.
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    const int month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    return {year,
            month,
            day,
            static_cast<int>(msOfDay / 3600000),
            static_cast<int>(msOfDay / 60000 % 60),
            static_cast<int>(msOfDay / 1000 % 60),
            static_cast<int>(msOfDay % 1000)};
}

}  // namespace

std::string rfc3339Utc(std::int64_t unixMs)
{
    const UtcFields f = fieldsOf(unixMs);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", f.year, f.month, f.day, f.hour, f.minute,
                  f.second, f.millisecond);
    return text;
}

// The RFC 3339 text without its separators, so both always name the same instant.
std::string compactUtc(std::int64_t unixMs)
{
    std::string text = rfc3339Utc(unixMs);
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '-' || c == ':' || c == '.'; }),
               text.end());
    return text;
}

std::int64_t unixMsNow()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace kevo::journal
