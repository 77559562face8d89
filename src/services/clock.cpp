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

  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) {  // beyond the reach of a clock counting nanoseconds
    char text[32];
    const int length = std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", year,
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()));
    return std::string(text, static_cast<std::size_t>(length));
  }
  // Every call stamps its records with this text, so the digits are placed by hand: a formatted
  // print costs many times more.
  char text[] = "0000-00-00T00:00:00Z";
  const auto put = [&text](std::size_t end, unsigned value, int digits) {
    for (; digits > 0; --digits, value /= 10) text[--end] = static_cast<char>('0' + value % 10);
  };
  put(4, static_cast<unsigned>(year), 4);
  put(7, static_cast<unsigned>(date.month()), 2);
  put(10, static_cast<unsigned>(date.day()), 2);
  put(13, static_cast<unsigned>(time.hours().count()), 2);
  put(16, static_cast<unsigned>(time.minutes().count()), 2);
  put(19, static_cast<unsigned>(time.seconds().count()), 2);
  return std::string(text, sizeof text - 1);
}

std::string utc_now_rfc3339() { return format_rfc3339(std::chrono::system_clock::now()); }

}  // namespace services
