// The built-in colour palettes shared by every styled export.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varo {

struct Palette {
  std::string name, slug;
  std::vector<std::string> aliases;
  std::string accent, text, description;
};
const std::vector<Palette>& palettes();
const Palette* palette_find(std::string_view text);
const Palette& palette_default();

}  // namespace varo
