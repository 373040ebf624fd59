#include "desktop/shell/view/lint_profile.h"

#include <string>

namespace varo_desktop::shell::view {

std::optional<uint8_t> lint_profile_of(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  if (name.empty()) return std::nullopt;
  // The stem runs to the last "."; a name whose only "." leads is all stem.
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  static const char* const kWords[] = {"blog", "wechat", "book", "talk", "paper"};
  for (uint8_t i = 0; i < std::size(kWords); ++i) {
    const std::string suffix = std::string("_lint-") + kWords[i];
    if (stem.size() >= suffix.size() && stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) == 0)
      return static_cast<uint8_t>(i + 1);
  }
  return std::nullopt;
}

}  // namespace varo_desktop::shell::view
