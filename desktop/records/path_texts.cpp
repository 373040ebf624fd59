#include "desktop/records/path_texts.h"

#include <algorithm>

#include "libs/textkit/utf8.h"

namespace varo_desktop::records {

namespace {
// Paths are shown with the machine's own separator: a copied path must work
// where it is pasted.
constexpr char kShownSeparator = static_cast<char>(std::filesystem::path::preferred_separator);
}  // namespace

std::string path_text(std::string_view bytes) {
  if (!textkit::utf8_valid(bytes)) return textkit::utf8_lossy(bytes);
  std::string s(bytes);
  std::replace(s.begin(), s.end(), '/', kShownSeparator);
  return s;
}

std::string path_backslashed(const std::filesystem::path& p) {
  std::string out;
  bool first = true;
  for (const auto& part : p) {
    std::string name = part.string();
    // The root is an empty part; an empty part after it is a trailing separator.
    if (name == "/")
      name.clear();
    else if (name.empty())
      continue;
    if (!first) out += kShownSeparator;
    out += textkit::utf8_lossy(name);
    first = false;
  }
  // A path that is only its root shows the root.
  if (out.empty() && p.has_root_directory()) out = std::string(1, kShownSeparator);
  return out;
}

}  // namespace varo_desktop::records
