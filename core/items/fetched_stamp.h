// The stamp a fetch leaves in an item's provenance.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace varo::items {

struct FetchedStamp {
  nlohmann::json provenance;               // {"via", "at"}
  std::optional<nlohmann::json> accessed;  // CSL date of the fetch's local day
};
// `utc_offset` in seconds east of UTC; none: the system's offset at that instant.
FetchedStamp fetched_stamp(const std::string& via, std::string_view at,
                           std::optional<int64_t> utc_offset = std::nullopt);

}  // namespace varo::items
