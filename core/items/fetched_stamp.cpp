/*
 * Turns the time text of a fetch into a stamp that keeps the text as given and adds the local
 * calendar day, and writes both out as JSON.
 */
#include "core/items/fetched_stamp.h"

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

#include "core/items/time_text.h"

namespace varo::items {

using json = nlohmann::json;

namespace {

// Seconds east of UTC at that instant; 0, meaning UTC, when the conversion fails.
int64_t system_offset_at(int64_t secs) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm lt{};
  if (!localtime_r(&t, &lt)) return 0;
  return lt.tm_gmtoff;
}

}  // namespace

FetchedStamp fetched_stamp(const std::string& via, std::string_view at, std::optional<int64_t> utc_offset) {
  FetchedStamp out{via, std::string(at), std::nullopt};
  auto t = rfc3339_parse(at);
  if (!t) return out;
  using namespace std::chrono;
  const int64_t secs = duration_cast<seconds>(t->time_since_epoch()).count();
  // Only a missing offset falls back to the system's; a given 0 means UTC. With 28800,
  // 2024-05-01T23:30:00Z becomes 07:30 on 2 May.
  const int64_t local = secs + (utc_offset ? *utc_offset : system_offset_at(secs));
  // floor, unlike a truncating cast, also finds the right day before 1970.
  const year_month_day ymd{floor<days>(sys_seconds{seconds{local}})};
  out.accessed = LocalDay{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                          static_cast<unsigned>(ymd.day())};
  return out;
}

json fetched_provenance_json(const FetchedStamp& stamp) { return json{{"via", stamp.via}, {"at", stamp.at}}; }

json local_day_csl(const LocalDay& day) {
  return json{{"date-parts", json::array({json::array({day.year, day.month, day.day})})}};
}

}  // namespace varo::items
