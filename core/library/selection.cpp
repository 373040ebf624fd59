/*
 * Holds three independent helpers without shared state: a test on asset codes, a name lookup by
 * path and a filter for texts.
 */
#include "core/library/selection.h"

#include <unicode/uchar.h>

#include "core/items/text_util.h"
#include "core/library/text.h"

namespace varo::library {

bool asset_kind_offered(int code) { return code == 0 || code == 5 || code == 6; }

std::optional<std::string> entry_by_path(
    const std::vector<std::pair<std::string, std::filesystem::path>>& entries,
    const std::filesystem::path& wanted) {
  const auto parts = [](const std::filesystem::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p)
      if (!c.empty()) out.push_back(c.string());
    return out;
  };
  const auto want = parts(wanted);
  for (const auto& [name, path] : entries)
    if (parts(path) == want) return name;
  return std::nullopt;
}

namespace {
bool has_letter_or_digit(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t c = utf8_next(s, i);
    // The test covers Unicode, so Chinese text counts as letters, while a text of dashes or dots
    // alone is dropped.
    if (u_isalnum(static_cast<UChar32>(c))) return true;
  }
  return false;
}
}  // namespace

std::vector<std::string> meaningful_texts(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts) {
    std::string c = items::collapse_whitespace(t);
    if (has_letter_or_digit(c)) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace varo::library
