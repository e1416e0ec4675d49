/*
 * Works out a UTC date and time of day from a count of seconds by integer arithmetic alone, with
 * no C library calendar call, and formats the six numbers in one write.
 */
#include "tools/utc_time.hpp"

#include <cstdio>

namespace vellix::tools {

std::string iso_timestamp(std::int64_t seconds) {
  if (seconds < 0) return "1970-01-01T00:00:00Z";
  const std::int64_t days = seconds / 86400;
  const std::int64_t secs = seconds % 86400;
  const std::int64_t hour = secs / 3600;
  const std::int64_t minute = secs % 3600 / 60;
  const std::int64_t second = secs % 60;

  // Days to proleptic Gregorian date, all on non-negative values.
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // Months are counted from March, so mp 10 and 11 are January and February and fall in the next
  // calendar year. Day 0 gives era 4, yoe 369 and mp 10, hence month 1 of 369 + 1600 + 1 = 1970.
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(hour),
                static_cast<long long>(minute), static_cast<long long>(second));
  return buf;
}

}  // namespace vellix::tools
