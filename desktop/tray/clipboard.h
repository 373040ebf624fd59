// What the clipboard holds that can be imported, and two small text helpers
// the window's views share.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace varo_desktop::tray {

// One entry of a clipboard item: text, a picture (ignored), or paths.
struct ClipText {
  std::string text;
};
struct ClipImage {};
struct ClipPaths {
  std::vector<std::string> paths;
};
using ClipEntry = std::variant<ClipText, ClipImage, ClipPaths>;

// The link or file path one line of clipboard text holds, once opening marks,
// trailing punctuation and unbalanced closing brackets are stripped.
std::optional<std::string> clipboard_line_candidate(const std::string& line);
std::vector<std::string> clipboard_import_candidates(const std::vector<ClipEntry>& item);

// The first five joined with "、", and "，另有 N 项" for the rest.
std::string join_names_capped(const std::vector<std::string>& names);
// Runs of white space (Unicode's too) become one space; the ends none.
std::string collapse_whitespace(const std::string& text);

}  // namespace varo_desktop::tray
