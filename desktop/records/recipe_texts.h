// The user texts of refused recipe operations: the writing rules a recipe
// breaks, the failures of the AI-written recipe, and those of saving or
// removing one. Codes are matched whole and exactly.
#pragma once

#include <optional>
#include <string>

namespace varo_desktop::records {

// Always a text: "写法不对。" for a rule it does not know.
std::string recipe_rule_text(const std::string& rule);
std::optional<std::string> recipe_assist_error_text(const std::string& code);
std::optional<std::string> recipe_save_error_text(const std::string& code);

}  // namespace varo_desktop::records
