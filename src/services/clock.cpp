#include "services/clock.hpp"

#include <cstdio>

namespace services {

std::string format_rfc3339(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  // floor, not a cast: an instant before 1970 must not round up to the next second.
  const sys_seconds seconds = floor<std::chrono::seconds>(instant);
  const sys_days day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss time(seconds - day);

  // The clock counts nanoseconds in 64 bits, so its years (1677 to 2262) always take four digits.
  char text[64];
  const int length = std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
      static_cast<int>(time.seconds().count()));
  return std::string(text, static_cast<std::size_t>(length));
}

std::string utc_now_rfc3339() { return format_rfc3339(std::chrono::system_clock::now()); }

}  // namespace services
