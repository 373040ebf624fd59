#include "core/items/fetched_stamp.h"

#include <chrono>
#include <ctime>

#include "core/items/time_text.h"

namespace varo::items {

using json = nlohmann::json;

namespace {

int64_t system_offset_at(int64_t secs) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm lt{};
  if (!localtime_r(&t, &lt)) return 0;
  return lt.tm_gmtoff;
}

}  // namespace

FetchedStamp fetched_stamp(const std::string& via, std::string_view at, std::optional<int64_t> utc_offset) {
  FetchedStamp out;
  out.provenance = json{{"via", via}, {"at", std::string(at)}};
  auto t = rfc3339_parse(at);
  if (!t) return out;
  using namespace std::chrono;
  const int64_t secs = duration_cast<seconds>(t->time_since_epoch()).count();
  const int64_t local = secs + (utc_offset ? *utc_offset : system_offset_at(secs));
  const year_month_day ymd{floor<days>(sys_seconds{seconds{local}})};
  out.accessed =
      json{{"date-parts",
            json::array({json::array({static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                                      static_cast<unsigned>(ymd.day())})})}};
  return out;
}

}  // namespace varo::items
