/*
 * Collects the protected byte ranges in one left-to-right scan. At each character find_zones tries
 * the recognisers in a fixed order; each takes the offset of the opening character and returns the
 * exclusive end of its construct, or nothing. The first match wins and the scan jumps to its end,
 * so openers inside a zone are not looked at. Indented code comes from the Markdown parser
 * beforehand and is merged in as the scan reaches each block.
 */
#include "core/lint/zones.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/lint/markdown_events.h"
#include "core/lint/unicode.h"

namespace varo::lint {
namespace {

bool is_ws_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ws_byte(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ws_byte(s.back())) s.remove_suffix(1);
  return s;
}

// Gives the offset of the line feed itself, or the text size on the last line, so callers add 1 to
// reach the next line.
size_t line_end(std::string_view t, size_t pos) {
  size_t nl = t.find('\n', pos);
  return nl == std::string_view::npos ? t.size() : nl;
}

// Zones from the indented code blocks, with the line's indentation (and
// quote markers) when nothing else stands before the block on its line.
std::vector<Zone> parser_zones(std::string_view t) {
  std::vector<Zone> out;
  for (auto [s, e] : indented_code_ranges(t)) {
    // A block at offset 0 is handled apart because s - 1 would wrap around.
    size_t h = s == 0 ? 0 : t.rfind('\n', s - 1);
    h = h == std::string_view::npos ? 0 : (s == 0 ? 0 : h + 1);
    bool only_markers = true;
    for (size_t i = h; i < s; ++i)
      if (t[i] != '>' && !is_ws_byte(t[i])) only_markers = false;
    // For ">     code" the zone begins at the quote marker, not at the code, since only markers
    // and blanks precede the block.
    out.push_back({only_markers ? h : s, e});
  }
  return out;
}

// Front matter counts only at the very start and only when a closing "---" line follows. The
// result lies past that line's line feed.
std::optional<size_t> front_matter_end(std::string_view t) {
  // The line break is part of the test, so "----" does not open front matter.
  size_t prefix = t.starts_with("---\r\n") ? 5 : t.starts_with("---\n") ? 4 : 0;
  if (prefix == 0) return std::nullopt;
  size_t pos = prefix;
  while (pos < t.size()) {
    size_t nl = t.find('\n', pos);
    size_t end = nl == std::string_view::npos ? t.size() : nl + 1;
    std::string_view line = t.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (trim_unicode(line) == "---") return end;
    pos = end;
  }
  return std::nullopt;
}

// Expects `g` at a line start. Returns the offset after the closing line, or the end of the text
// when the fence is never closed.
std::optional<size_t> fenced_code(std::string_view t, size_t g) {
  size_t le = line_end(t, g);
  std::string_view line = t.substr(g, le - g);
  size_t stripped = 0;
  while (stripped < line.size() && is_ws_byte(line[stripped])) ++stripped;
  // Four or more leading blanks rule out a fence.
  if (stripped >= 4) return std::nullopt;
  std::string_view rest = line.substr(stripped);
  if (rest.empty() || (rest[0] != '`' && rest[0] != '~')) return std::nullopt;
  char c = rest[0];
  size_t n = 0;
  while (n < rest.size() && rest[n] == c) ++n;
  if (n < 3) return std::nullopt;
  if (le >= t.size()) return std::nullopt;  // no line feed after the opening line
  size_t pos = le + 1;
  while (pos < t.size()) {
    size_t e = line_end(t, pos);
    std::string_view content = trim_ascii(t.substr(pos, e - pos));
    // A closing line holds only fence characters and spaces and is at least as long as the opening
    // run. "```` `" closes a fence of four, while "```" is too short and stays content.
    bool closes =
        content.size() >= n && content.find_first_not_of(std::string(1, c) + " ") == std::string_view::npos;
    // The test above also lets spaces through, so the first n characters are checked to be an
    // unbroken run.
    for (size_t i = 0; closes && i < n; ++i) closes = content[i] == c;
    if (closes) return e < t.size() ? e + 1 : t.size();
    pos = e + 1;
  }
  return t.size();
}

// A run of k backticks is closed only by a run of exactly k. On failure the scan moves on by one
// byte and tries the shorter run: "``x`" fails with k = 2, then matches "`x`".
std::optional<size_t> code_span(std::string_view t, size_t g) {
  size_t k = 0;
  while (g + k < t.size() && t[g + k] == '`') ++k;
  if (g + k >= t.size()) return std::nullopt;
  size_t pos = g + k;
  while (pos < t.size()) {
    char c = t[pos];
    if (c == '`') {
      size_t run = 0;
      while (pos + run < t.size() && t[pos + run] == '`') ++run;
      if (run == k) return pos + run;
      pos += run;
      continue;
    }
    // A span opened by one backtick must close on its line; longer runs may cross line feeds.
    if (c == '\n' && k == 1) return std::nullopt;
    ++pos;
  }
  return std::nullopt;
}

// Starts at the "]", so the zone covers "](…)" and leaves the link text open to rewriting. In
// "](b(c)d)" the depth goes 1, 2, 1, and the last ")" at depth 1 ends it.
std::optional<size_t> link_destination(std::string_view t, size_t g) {
  if (g + 1 >= t.size() || t[g + 1] != '(') return std::nullopt;
  int depth = 0;
  for (size_t pos = g + 1; pos < t.size(); ++pos) {
    char c = t[pos];
    if (c == '\n') return std::nullopt;
    if (c == '\\') {
      // An escaped character is stepped over so that "\)" does not count, but a line feed is left
      // for the check above.
      if (pos + 1 < t.size() && t[pos + 1] != '\n') ++pos;
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 1) return pos + 1;
      --depth;
    }
  }
  return std::nullopt;
}

std::optional<size_t> math(std::string_view t, size_t g) {
  // A "$$" pair may span lines. Without a closer, the second "$" is later tried as a single one.
  if (t.compare(g, 2, "$$") == 0) {
    if (g + 2 >= t.size()) return std::nullopt;
    size_t close = t.find("$$", g + 2);
    if (close == std::string_view::npos) return std::nullopt;
    return close + 2;
  }
  // A digit after the "$" means money: in "$5 and $6" neither sign opens a formula.
  if (g + 1 >= t.size() || t[g + 1] == '$' || is_ascii_digit(char32_t(t[g + 1]))) return std::nullopt;
  for (size_t pos = g + 1; pos < t.size(); ++pos) {
    if (t[pos] == '\n') return std::nullopt;
    if (t[pos] == '$') return pos + 1;
  }
  return std::nullopt;
}

std::optional<size_t> html_tag(std::string_view t, size_t g) {
  if (g + 1 >= t.size() || !is_ascii_letter(char32_t(t[g + 1]))) return std::nullopt;
  size_t pos = g + 1;
  while (pos < t.size() && is_ascii_alnum(char32_t(static_cast<unsigned char>(t[pos])))) ++pos;
  char quote = 0;
  for (; pos < t.size(); ++pos) {
    char c = t[pos];
    if (c == '\n') return std::nullopt;
    // Inside a quoted attribute value a ">" does not end the tag, as in <a title="x>y">.
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return pos + 1;
    }
  }
  return std::nullopt;
}

// Returns 0 for anything that is not an opening bracket; web_address uses that as its condition.
// Each partner here must also be listed in is_closing_bracket, or the address would end at it.
char32_t closing_partner(char32_t c) {
  switch (c) {
    case U'(':
      return U')';
    case U'[':
      return U']';
    case U'{':
      return U'}';
    case U'〈':
      return U'〉';
    case U'《':
      return U'》';
    case U'「':
      return U'」';
    case U'『':
      return U'』';
    case U'【':
      return U'】';
    case U'〔':
      return U'〕';
    case U'〖':
      return U'〗';
    case U'（':
      return U'）';
    case U'［':
      return U'］';
    case U'｛':
      return U'｝';
    default:
      return 0;
  }
}

bool is_closing_bracket(char32_t c) {
  static constexpr std::u32string_view closers = U")]}〉》」』】〕〗）］｝";
  return closers.find(c) != std::u32string_view::npos;
}

std::optional<size_t> web_address(std::string_view t, size_t g) {
  if (g > 0 && is_ascii_alnum(char32_t(static_cast<unsigned char>(t[g - 1])))) return std::nullopt;
  std::string_view rest = t.substr(g);
  size_t prefix = rest.starts_with("https://")  ? 8
                  : rest.starts_with("http://") ? 7
                  : rest.starts_with("www.")    ? 4
                                                : 0;
  if (prefix == 0) return std::nullopt;
  static constexpr std::string_view extra = "-._~:/?#@!$&'*+,;=%";
  // Holds the closing brackets still expected, innermost last.
  std::u32string stack;
  size_t pos = g + prefix;
  while (pos < t.size()) {
    size_t len = 1;
    char32_t c = decode_at(t, pos, &len);
    if (c < 0x80 && (is_ascii_alnum(c) || extra.find(char(c)) != std::string_view::npos)) {
    } else if (char32_t partner = closing_partner(c)) {
      stack.push_back(partner);
    } else if (is_closing_bracket(c)) {
      if (stack.empty() || stack.back() != c) break;
      stack.pop_back();
    } else if (c >= 0x80 && is_letter_or_digit(c)) {
    } else {
      break;
    }
    pos += len;
  }
  while (pos > g + prefix &&
         (t[pos - 1] == ',' || t[pos - 1] == '.' || t[pos - 1] == ':' || t[pos - 1] == ';'))
    --pos;
  if (pos == g + prefix) return std::nullopt;
  return pos;
}

}  // namespace

std::vector<Zone> find_zones(std::string_view t) {
  std::vector<Zone> zones;
  // Last gate for every zone: empty ranges, ranges that split a character and ranges that begin
  // before the previous end are dropped, which keeps the result sorted and disjoint.
  auto record = [&](size_t start, size_t end) {
    if (start < end && end <= t.size() && starts_char(t, start) && starts_char(t, end) &&
        (zones.empty() || start >= zones.back().end))
      zones.push_back({start, end});
  };
  std::vector<Zone> parsed = parser_zones(t);
  size_t next_parsed = 0;
  size_t g = 0;
  if (auto fm = front_matter_end(t)) {
    record(0, *fm);
    g = *fm;
  }
  // The next "-->" and "]:" from the last search: looked up again only once
  // the scan has passed them, so many openers without a closer stay linear.
  size_t comment_close = 0, def_mark = 0;
  bool comment_known = false, def_known = false;
  auto next_from = [&](std::string_view pattern, size_t from, size_t& cached, bool& known) {
    // A cached npos stays valid because the scan only moves forward: a pattern absent after one
    // offset is absent after any later one.
    if (!known || (cached != std::string_view::npos && cached < from)) {
      cached = t.find(pattern, from);
      known = true;
    }
    return cached;
  };
  while (g < t.size()) {
    if (!starts_char(t, g)) {
      ++g;
      continue;
    }
    while (next_parsed < parsed.size() && parsed[next_parsed].start < g) ++next_parsed;
    std::optional<size_t> end;
    char c = t[g];
    bool line_start = g == 0 || t[g - 1] == '\n';
    // Parser blocks come first, so their content is not read as another construct. A block whose
    // start was swallowed by an earlier zone has already been skipped.
    if (next_parsed < parsed.size() && parsed[next_parsed].start == g) end = parsed[next_parsed].end;
    if (!end && line_start) end = fenced_code(t, g);
    if (!end && c == '<' && t.size() - g >= 4 && t.compare(g, 4, "<!--") == 0) {
      size_t close = next_from("-->", g + 4, comment_close, comment_known);
      if (close != std::string_view::npos) end = close + 3;
    }
    if (!end && c == '`') end = code_span(t, g);
    if (!end && c == ']') end = link_destination(t, g);
    if (!end && c == '$') end = math(t, g);
    if (!end && c == '<') end = html_tag(t, g);
    if (!end && (c == 'h' || c == 'w')) end = web_address(t, g);
    if (!end && c == '[' && line_start) {
      // The "]:" may stand on a later line; the zone still covers only the line that starts with
      // "[".
      size_t def = next_from("]:", g, def_mark, def_known);
      if (def != std::string_view::npos && def + 2 < t.size()) end = line_end(t, g);
    }
    if (end) {
      record(g, *end);
      // Moves on by at least one byte, whatever end was found, so the loop terminates.
      g = std::max(*end, g + 1);
    } else {
      ++g;
    }
  }
  return zones;
}

}  // namespace varo::lint
