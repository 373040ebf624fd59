/*
 * Derives file names from web addresses and titles by falling back step by step: title_file_name
 * tries the title, then url_file_name, which tries the last path part, then the host, then the
 * given fallback. clean_name_part is the shared last stage, and an empty result from it is the
 * signal to move on. The final fallbacks in url_file_name are returned without that cleaning.
 */
#include "core/recipe/naming.h"

#include <algorithm>
#include <cctype>

#include "core/items/url_parts.h"
#include "libs/textkit/utf8.h"

namespace varo::recipe {
namespace {

// The code point at `i` and its length; a byte that starts no sequence
// counts as the character of its own value.
std::pair<char32_t, size_t> code_point(std::string_view s, size_t i) {
  const textkit::Utf8Char c = textkit::utf8_char_or_byte(s, i);
  return {c.cp, c.len};
}

bool unicode_space(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string url_last_name(std::string_view url, std::string_view fallback) {
  const auto u = items::url_parse(url);
  if (!u) return std::string(fallback);
  const std::string& path = u->path;
  const size_t slash = path.rfind('/');
  std::string part = slash == std::string::npos ? path : path.substr(slash + 1);
  if (part.empty()) return u->host.empty() ? std::string(fallback) : u->host;
  const size_t dot = part.rfind('.');
  // A dot at position 0 starts no extension, so `.html` stays whole. `a.tar.gz` loses just the
  // last piece and gives `a.tar`.
  if (dot != std::string::npos && dot > 0) {
    const std::string ext = part.substr(dot + 1);
    const bool letter = std::any_of(ext.begin(), ext.end(), [](char c) {
      return std::isalpha(static_cast<unsigned char>(c)) != 0 && static_cast<unsigned char>(c) < 0x80;
    });
    if (letter && textkit::is_valid_utf8(ext)) part.resize(dot);
  }
  return part;
}

std::string url_file_name(std::string_view url, std::string_view fallback) {
  const std::string raw = url_last_name(url, fallback);
  const std::string decoded = items::percent_decode(raw);
  // utf8_lossy changes a text that is not UTF-8, so equality is the validity test. Decoding comes
  // after the path was split: `a%2Fb` is one part, decodes to `a/b` and is cleaned to `a_b`.
  const std::string cleaned = clean_name_part(textkit::utf8_lossy(decoded) == decoded ? decoded : raw);
  if (!cleaned.empty()) return cleaned;
  if (const auto u = items::url_parse(url); u && !u->host.empty()) return u->host;
  return std::string(fallback);
}

std::string title_file_name(std::string_view title, std::string_view url) {
  std::string joined, word;
  for (size_t i = 0; i < title.size();) {
    const auto [c, len] = code_point(title, i);
    if (unicode_space(c)) {
      if (!word.empty()) joined += (joined.empty() ? "" : " ") + word;
      word.clear();
    } else {
      word.append(title.substr(i, len));
    }
    i += len;
  }
  if (!word.empty()) joined += (joined.empty() ? "" : " ") + word;
  std::string name = clean_name_part(joined);
  if (!name.empty()) return name;
  return url_file_name(url, "output");
}

std::string clean_name_part(std::string_view text) {
  std::string out;
  std::vector<std::pair<size_t, bool>> marks;  // start of each character, and whether it is trimmable
  for (size_t i = 0; i < text.size();) {
    const auto [c, len] = code_point(text, i);
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    // The cast keeps just the low byte, so U+012A would match `*`; c < 0x80 rules that out.
    const bool forbidden =
        std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos && c < 0x80;
    marks.emplace_back(out.size(), false);
    if (control || forbidden) {
      out += '_';
      marks.back().second = true;
    } else {
      out.append(text.substr(i, len));
      marks.back().second = c == '.' || c == '_' || unicode_space(c);
    }
    i += len;
  }
  size_t first = 0, last = marks.size();
  while (first < last && marks[first].second) ++first;
  while (last > first && marks[last - 1].second) --last;
  if (first == last) return {};
  const size_t begin = marks[first].first;
  // marks holds one offset into out per character, so a three-byte U+3000 is trimmed whole. For
  // `..a/b..` out is `..a_b..`, first is 2 and last is 5, and the cut from 2 up to 5 is `a_b`.
  const size_t end = last < marks.size() ? marks[last].first : out.size();
  return out.substr(begin, end - begin);
}

}  // namespace varo::recipe
