// The stamp a fetch leaves in an item's provenance.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace varo::items {

struct LocalDay {
  int year = 0;
  unsigned month = 0, day = 0;
  bool operator==(const LocalDay&) const = default;
};

struct FetchedStamp {
  std::string via, at;               // the provenance's {"via", "at"}
  std::optional<LocalDay> accessed;  // the fetch's local day; none when `at` is no time
};
// `utc_offset` in seconds east of UTC; none: the system's offset at that instant.
FetchedStamp fetched_stamp(const std::string& via, std::string_view at,
                           std::optional<int64_t> utc_offset = std::nullopt);

// The provenance object {"via", "at"}.
nlohmann::json fetched_provenance_json(const FetchedStamp& stamp);
// The day as a CSL date: {"date-parts": [[year, month, day]]}.
nlohmann::json local_day_csl(const LocalDay& day);

}  // namespace varo::items
