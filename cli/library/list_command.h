// `varo library list`: the materials of one library folder from its index,
// filtered, sorted, grouped and paged, with the facets of the whole set —
// one JSON object for the desktop, or a short listing for people.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/library/index/list.h"

namespace varo::cli {

// The listing record: `search` is the search text the terms came from.
nlohmann::ordered_json listing_json(const library::ListPage& page, const std::string& search);

void library_list_install();

}  // namespace varo::cli
