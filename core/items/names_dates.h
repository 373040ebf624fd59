// Person names and dates in their CSL-JSON shapes: {"family","given"} or
// {"literal"} name objects, and {"date-parts": [[y, m, d]]} date objects.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varo::items {

bool is_han(char32_t c);
bool is_cjk_start(char32_t c);

std::optional<nlohmann::json> person_name_parse(std::string_view text);
std::vector<nlohmann::json> name_list_parse(std::string_view text, bool several);
std::optional<nlohmann::json> literal_name(std::string_view text);
std::string name_text_clean(std::string_view text);
std::optional<nlohmann::json> csl_names_copy(const nlohmann::json& v);
std::vector<nlohmann::json> csl_names_copy_all(const std::vector<nlohmann::json>& list);

std::optional<nlohmann::json> csl_date_parse(std::string_view text);

}  // namespace varo::items
