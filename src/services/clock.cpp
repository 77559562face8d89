#include "services/clock.hpp"

namespace services {

std::string format_rfc3339(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  // floor, not a cast: an instant before 1970 must not round up to the next second.
  const sys_seconds seconds = floor<std::chrono::seconds>(instant);
  const sys_days day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss time(seconds - day);

  // Every call stamps its records with this text, so the digits are placed by hand: a formatted
  // print costs many times more.
  char text[] = "0000-00-00T00:00:00Z";
  const auto put = [&text](std::size_t end, unsigned value, int digits) {
    for (; digits > 0; --digits, value /= 10) text[--end] = static_cast<char>('0' + value % 10);
  };
  // The clock counts nanoseconds in 64 bits, so its years (1677 to 2262) always take four digits.
  put(4, static_cast<unsigned>(static_cast<int>(date.year())), 4);
  put(7, static_cast<unsigned>(date.month()), 2);
  put(10, static_cast<unsigned>(date.day()), 2);
  put(13, static_cast<unsigned>(time.hours().count()), 2);
  put(16, static_cast<unsigned>(time.minutes().count()), 2);
  put(19, static_cast<unsigned>(time.seconds().count()), 2);
  return std::string(text, sizeof text - 1);
}

std::string utc_now_rfc3339() { return format_rfc3339(std::chrono::system_clock::now()); }

}  // namespace services
