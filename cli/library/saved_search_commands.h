// `library saved-search list|show|save|rename|trash|restore`: named searches
// of one library, kept in its `.varo/saved-searches.json`.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace varo::cli {

// Folds the options of `saved-search save` into one condition tree (a group
// matching all of: search terms, year, added, where). Throws on options that
// cannot be saved; the tree is not yet checked against the condition model.
nlohmann::json saved_search_tree_build(const std::optional<std::string>& search,
                                       const std::optional<nlohmann::json>& where,
                                       const std::optional<std::string>& year,
                                       const std::optional<std::string>& added);

void library_saved_search_install();

}  // namespace varo::cli
