/*
 * Checks where a picture reference may lead and rewrites picture destinations in Markdown. Both
 * work on text alone and keep no state: the first joins accepted names to a folder without
 * touching the disk, the second edits a copy of the Markdown from the pairs its caller supplies.
 */
#include "desktop/reader/image_path.h"

#include <string>
#include <vector>

namespace varo_desktop::reader {

std::optional<std::filesystem::path> relative_image_path(const std::filesystem::path& folder,
                                                         std::string_view reference) {
  // A colon marks a drive or a scheme, a backslash another system's separator.
  if (reference.find_first_of("\\:") != std::string_view::npos) return std::nullopt;
  if (reference.empty() || reference.front() == '/') return std::nullopt;
  std::vector<std::string_view> names;
  size_t start = 0;
  // The bound is inclusive, so "a/" yields a last empty part, which is skipped; start then lies
  // past the end and the loop stops.
  while (start <= reference.size()) {
    size_t slash = reference.find('/', start);
    if (slash == std::string_view::npos) slash = reference.size();
    std::string_view part = reference.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    names.push_back(part);
  }
  if (names.empty()) return std::nullopt;
  std::filesystem::path out = folder;
  // A char8_t string makes the path read the bytes as UTF-8 rather than in the platform's narrow
  // encoding.
  for (auto n : names) out /= std::filesystem::path(std::u8string(n.begin(), n.end()));
  return out;
}

std::string picture_destinations_replaced(std::string_view markdown,
                                          const std::vector<std::pair<std::string, std::string>>& to) {
  std::string out(markdown);
  for (const auto& [from, with] : to) {
    if (from.empty() || from == with) continue;
    // Each opening, and what must follow the destination for it to be one.
    const std::pair<std::string, std::string> forms[] = {
        {"](<" + from + ">", "](<" + with + ">"},
        {"]: <" + from + ">", "]: <" + with + ">"},
        {"](" + from, "](" + with},
        {"]: " + from, "]: " + with},
        {"src=\"" + from + "\"", "src=\"" + with + "\""},
        {"src='" + from + "'", "src='" + with + "'"},
    };
    for (const auto& [a, b] : forms) {
      // Forms that end in a bracket or quote delimit themselves; the bare ones need the check
      // below, or "images/a.png" would match inside "images/a.png.bak".
      const bool open_end = a.back() != '>' && a.back() != '"' && a.back() != '\'';
      size_t at = 0;
      while ((at = out.find(a, at)) != std::string::npos) {
        // A bare destination ends at a blank, a closing parenthesis or the line's end.
        const size_t end = at + a.size();
        if (open_end && end < out.size() && out[end] != ' ' && out[end] != ')' && out[end] != '\n' &&
            out[end] != '\t' && out[end] != '\r') {
          at = end;
          continue;
        }
        out.replace(at, a.size(), b);
        // Going on behind the inserted text keeps a replacement that contains its own key from
        // being replaced again without end.
        at += b.size();
      }
    }
  }
  return out;
}

}  // namespace varo_desktop::reader
