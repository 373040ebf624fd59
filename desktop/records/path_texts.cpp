#include "desktop/records/path_texts.h"

#include <algorithm>

#include "libs/textkit/utf8.h"

namespace varo_desktop::records {

std::string path_text(std::string_view bytes) {
  if (!textkit::utf8_valid(bytes)) return textkit::utf8_lossy(bytes);
  std::string s(bytes);
  std::replace(s.begin(), s.end(), '/', '\\');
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
    if (!first) out += '\\';
    out += textkit::utf8_lossy(name);
    first = false;
  }
  return out;
}

}  // namespace varo_desktop::records
