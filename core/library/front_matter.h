// Members of a text's front matter as the library reads them: numbers and
// flags as written, texts trimmed. The block itself is read by
// core/items/front_matter.h (front_matter_data).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace varo::library {

// A member as text (trimmed, non-empty), or none.
std::optional<std::string> fm_text(const nlohmann::json& fm, const char* key);
// A text or a list of texts as a list.
std::vector<std::string> fm_text_list(const nlohmann::json& fm, const char* key);

}  // namespace varo::library
