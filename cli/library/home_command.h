// `varo library home`: the one-look overview of a library for the desktop's
// home page — totals, recent imports and openings, recent interests.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "core/library/index/home.h"

namespace varo::cli {

// The overview record, keys in the order the desktop reads them.
nlohmann::ordered_json home_json(const library::HomeSummary& s);

void library_home_install();

}  // namespace varo::cli
