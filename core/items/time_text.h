// RFC 3339 time texts.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/clock.h"

namespace varo::items {

// Parses an RFC 3339 timestamp ("2024-05-01T08:15:30Z", "...+08:00",
// fractions allowed); nothing when it does not parse.
std::optional<std::chrono::system_clock::time_point> rfc3339_parse(std::string_view text);
// UTC, rounded to the nearest second, "T" separator, "Z" suffix.
std::string rfc3339_text(std::chrono::system_clock::time_point t);
std::string now_rfc3339_text(platform::Clock& clock = platform::system_clock());
// Today in local time as "YYYY-MM-DD", the name of a day folder.
std::string local_date_today();
// The local time now through a strftime format (at most 63 bytes out).
std::string local_now_text(const char* format);

}  // namespace varo::items
