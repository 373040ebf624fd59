// One recipe as the recipe list (and the top of a recipe's information)
// gives it: its name, an optional title, its description and where it
// comes from.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varo_desktop::records {

enum class RecipeSource : uint8_t { User, Builtin, Cloud };

struct RecipeSummary {
  std::string name;  // as given, not trimmed
  std::optional<std::string> title;
  std::string description;
  RecipeSource source = RecipeSource::User;
};

// Throws ReadError. A value parsed with `parse_keeping_duplicates` refuses
// a listed key given twice.
RecipeSummary recipe_summary_read(const nlohmann::json& v);
// The entries of a recipe list answer (JSON text); one unreadable entry
// fails the list.
std::vector<RecipeSummary> recipe_list_read(const std::string& answer);
// Trims Unicode white space at both ends.
std::string unicode_trim(const std::string& s);

}  // namespace varo_desktop::records
