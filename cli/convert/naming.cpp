#include "cli/convert/naming.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "core/recipe/naming.h"
#include "core/run/beside.h"
#include "core/run/placement.h"
#include "core/tasks/batch_ledger.h"

namespace varo::cli::convert {

namespace fs = std::filesystem;

namespace {

// A letter or digit in the Unicode sense, or '.', '_', '-': part of a link name.
bool link_char_at(const std::string& s, size_t pos) {
  unsigned char c = static_cast<unsigned char>(s[pos]);
  if (c >= 0x80) return true;  // non-ASCII letters count as name characters
  return std::isalnum(c) || c == '.' || c == '_' || c == '-';
}

// The last character before `pos` (UTF-8 aware): is it a link-name character?
bool link_char_before(const std::string& s, size_t pos) {
  if (pos == 0) return false;
  size_t i = pos - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) --i;
  return link_char_at(s, i);
}

}  // namespace

// The same name the placement uses when it moves a staged result's images.
std::string doc_image_folder_name(const fs::path& document) { return landing::safe_asset_stem(document); }

std::string pages_suffix(const std::optional<std::string>& pages) {
  if (!pages) return "";
  std::string kept;
  for (char c : *pages) {
    char d = c == ',' ? '_' : c;
    if ((d >= '0' && d <= '9') || d == '_' || d == '-') kept += d;
  }
  return kept.empty() ? "" : "-p" + kept;
}

std::string image_links_to_doc_folder(const std::string& text, const std::string& folder,
                                      const std::vector<std::string>& names) {
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::string out;
  const std::string prefix = "images/";
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, prefix.size(), prefix) == 0 && !link_char_before(text, i)) {
      bool hit = false;
      for (const auto& n : sorted) {
        size_t end = i + prefix.size() + n.size();
        if (text.compare(i + prefix.size(), n.size(), n) == 0 &&
            (end >= text.size() || !link_char_at(text, end))) {
          out += prefix + folder + "/" + n;
          i = end;
          hit = true;
          break;
        }
      }
      if (hit) continue;
    }
    out += text[i++];
  }
  return out;
}

std::string image_links_rename(const std::string& text,
                               const std::vector<std::pair<std::string, std::string>>& renames) {
  std::string out = text;
  for (const auto& [from, to] : renames) {
    std::string next;
    size_t i = 0;
    while (i < out.size()) {
      size_t end = i + from.size();
      if (out.compare(i, from.size(), from) == 0 && !link_char_before(out, i) &&
          (end >= out.size() || !link_char_at(out, end))) {
        next += to;
        i = end;
      } else {
        next += out[i++];
      }
    }
    out = next;
  }
  return out;
}

}  // namespace varo::cli::convert

namespace varo::cli::convert {

std::string url_base_name(const std::string& url, const std::string& fallback) {
  // Kept within the platforms' length and reserved-name rules as well.
  const std::string name = safe_file_stem(recipe::url_file_name(url, fallback));
  if (name.empty() || name == "未命名") return fallback;
  return name;
}

}  // namespace varo::cli::convert
