// Identifiers (DOI, ISBN, arXiv) as the index stores and matches them: the
// items area recognises them; the index keys them by scheme name.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/items/ident.h"

namespace varo::library {

using items::ident_scheme;
using items::IdentKind;

// The record's identifiers as (scheme, value), sorted and unique.
std::set<std::pair<std::string, std::string>> item_identifiers(const nlohmann::json& record);
// Identifiers of a front matter's `doi` and `source_url`.
std::set<std::pair<std::string, std::string>> front_matter_identifiers(const nlohmann::json& fm);

}  // namespace varo::library
