// `varo item locate`: search addresses for one item on the built-in search
// engines, filled from its record. It only prints; nothing is fetched.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace varo::cli {

struct SearchEngine {
  std::string name, description;
  std::vector<std::string> templates;  // tried in order
  std::map<std::string, std::string> namespaces;
};
const std::vector<SearchEngine>& search_engines();

struct LocateResult {
  std::string engine;
  std::optional<std::string> url;
  std::vector<std::string> missing;  // parameter texts such as "md:doi"
};
LocateResult engine_fill(const SearchEngine& engine, const nlohmann::json& record);

// The ISBN a text holds (10 or 13 characters), none when it holds none.
std::optional<std::string> isbn_clean(const std::string& text);

void item_locate_install();

}  // namespace varo::cli
