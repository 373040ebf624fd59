/*
 * Turns one front matter member into text or a list of texts, giving none or an empty list where
 * the block, the member or its type does not fit, so callers need no type checks of their own.
 */
#include "core/library/front_matter.h"

#include <nlohmann/json.hpp>

#include "core/library/text.h"

namespace varo::library {
std::optional<std::string> fm_text(const nlohmann::json& fm, const char* key) {
  if (!fm.is_object() || !fm.contains(key)) return std::nullopt;
  const auto& v = fm[key];
  // YAML scalars come typed; the library reads numbers and flags as written.
  std::string s;
  if (v.is_string())
    s = trim(v.get<std::string>());
  else if (v.is_number() || v.is_boolean())
    s = v.dump();
  else
    return std::nullopt;
  // Tested after the trim, so a member of nothing but spaces reads as none, just like a missing
  // one.
  if (s.empty()) return std::nullopt;
  return s;
}

std::vector<std::string> fm_text_list(const nlohmann::json& fm, const char* key) {
  std::vector<std::string> out;
  if (!fm.is_object() || !fm.contains(key)) return out;
  const auto& v = fm[key];
  // Unlike fm_text, texts are taken untrimmed; ["a", 3, "b"] gives a and b, in order.
  if (v.is_string()) out.push_back(v.get<std::string>());
  if (v.is_array())
    for (const auto& x : v)
      if (x.is_string()) out.push_back(x.get<std::string>());
  return out;
}

}  // namespace varo::library
