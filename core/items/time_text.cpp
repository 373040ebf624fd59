/*
 * Converts between RFC 3339 texts and system_clock time points, and formats the current local
 * time. Parsing applies the offset, so its result is a UTC instant, and rfc3339_text writes UTC
 * whole seconds; a fraction or offset in the input therefore does not survive a round trip.
 */
#include "core/items/time_text.h"

#include <ctime>

#include <fmt/format.h>

namespace varo::items {

using namespace std::chrono;

std::optional<system_clock::time_point> rfc3339_parse(std::string_view s) {
  auto num = [&](size_t at, size_t n) -> std::optional<int> {
    if (at + n > s.size()) return std::nullopt;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  // Nineteen characters of date and time plus at least one for the zone; this also keeps the fixed
  // indexes below within the text.
  if (s.size() < 20) return std::nullopt;
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), se = num(17, 2);
  if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' ||
      s[16] != ':')
    return std::nullopt;
  if (*h > 23 || *mi > 59 || *se > 60) return std::nullopt;
  year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  // Rejects days the calendar lacks, such as 2023-02-29.
  if (!ymd.ok()) return std::nullopt;
  size_t i = 19;
  nanoseconds frac{0};
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    int64_t v = 0, scale = 1'000'000'000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Each digit adds its share of a second in nanoseconds: ".25" adds 200000000, then 50000000.
      // After nine digits scale is 1, and further digits are read but ignored.
      if (scale > 1) {
        scale /= 10;
        v += (s[i] - '0') * scale;
      }
      ++i;
    }
    if (i == start) return std::nullopt;
    frac = nanoseconds(v);
  }
  if (i >= s.size()) return std::nullopt;
  minutes offset{0};
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    auto oh = num(i + 1, 2), om = num(i + 4, 2);
    if (!oh || !om || i + 3 >= s.size() || s[i + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = hours(*oh) + minutes(*om);
    if (s[i] == '-') offset = -offset;
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // A leap second of 60 becomes 59. Subtracting the offset gives UTC: 08:15:30+08:00 is 00:15:30Z.
  auto t = sys_days(ymd) + hours(*h) + minutes(*mi) + seconds(std::min(*se, 59)) - offset;
  return time_point_cast<system_clock::duration>(t + frac);
}

std::string rfc3339_text(system_clock::time_point t) {
  // Halves round away from zero.
  auto secs = floor<seconds>(t);
  auto rest = t - secs;
  // floor makes rest non-negative even before 1970. Half a second before the epoch is secs -1 with
  // rest 500 ms, and the strict comparison leaves it at -1, away from zero.
  if (secs.time_since_epoch().count() >= 0 ? rest >= milliseconds(500) : rest > milliseconds(500))
    secs += seconds(1);
  // Split into days after rounding, so 23:59:59.6 carries into the next date.
  auto days = floor<std::chrono::days>(secs);
  year_month_day ymd{days};
  hh_mm_ss hms{secs - days};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

std::string now_rfc3339_text(platform::Clock& clock) { return rfc3339_text(clock.now()); }

std::string local_now_text(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  // On 0 the buffer contents are unspecified, so they must not be read; an over-long result gives
  // an empty string.
  if (std::strftime(buf, sizeof buf, format, &tm) == 0) return {};
  return buf;
}

std::string local_date_today() { return local_now_text("%Y-%m-%d"); }

}  // namespace varo::items
