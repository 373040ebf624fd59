/*
 * Repairs Markdown with passes that each take a whole string and return a new one, so a pass can
 * run alone or on the result of the one before. The regex passes share one set of patterns, while
 * the table, blank-line and page-number code splits the text into views of its lines. Those views
 * point into the input string, which must stay alive and unchanged until the output is built.
 */
#include "core/pdf/markdown_cleanup.h"

#include <re2/re2.h>

#include <optional>
#include <string_view>
#include <vector>

#include "core/lint/unicode.h"

namespace varo {
namespace {

using lint::trim_unicode;

// Unicode forms of \d, \s and \w (RE2's own are ASCII only).
#define VARO_D "\\p{Nd}"
#define VARO_S_CHARS "\\t\\n\\x{0B}\\f\\r \\x{85}\\p{Z}"
#define VARO_S "[" VARO_S_CHARS "]"
#define VARO_W "[\\p{L}\\p{M}\\p{Nd}\\p{Pc}]"

struct Patterns {
  RE2 sup_bracketed{"\\$" VARO_S "*\\^\\{\\[(" VARO_D "+(?:[," VARO_S_CHARS "]*" VARO_D "+)*)\\]\\}" VARO_S
                    "*\\$"};
  RE2 sup_plain{"\\$" VARO_S "*\\^\\{(" VARO_D "+(?:[," VARO_S_CHARS "]*" VARO_D "+)*)\\}" VARO_S "*\\$"};
  RE2 nbsp_run{"(&nbsp;){3,}"};
  RE2 nbsp{"&nbsp;"};
  RE2 table_sep{"\\|" VARO_S "*:?-{3,}:?" VARO_S "*\\|"};
  // RE2 has no lookahead, so the character after the bracket is captured as group 3 and written
  // back by the rewrite. Excluding ( keeps links such as text[3](x), and the word character in
  // front keeps out a [3] that starts a line.
  RE2 footnote_ref{"(" VARO_W ")\\[(" VARO_D "+)\\]([^(:\\p{Nd}]|$)"};
  RE2 footnote_def{"(?m)^\\[(" VARO_D "+)\\](:" VARO_S "*.+)$"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

size_t replace_all(std::string& s, const RE2& pattern, std::string_view rewrite) {
  return size_t(RE2::GlobalReplace(&s, pattern, re2::StringPiece(rewrite.data(), rewrite.size())));
}

// Lines split at line feeds; a final line feed starts no further line and a
// carriage return before a line feed is dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

std::string join(const std::vector<std::string_view>& lines, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out.append(lines[i]);
  }
  return out;
}

// Accepts :--: and even a single dash; a cell of colons alone ends up empty and is refused.
bool is_separator_cell(std::string_view cell) {
  cell = trim_unicode(cell);
  while (!cell.empty() && cell.front() == ':') cell.remove_prefix(1);
  while (!cell.empty() && cell.back() == ':') cell.remove_suffix(1);
  return !cell.empty() && cell.find_first_not_of('-') == std::string_view::npos;
}

// The rows of a table squeezed into one line, or none when it stays.
std::optional<std::string> expand_table_line(std::string_view raw) {
  std::string_view line = trim_unicode(raw);
  if (line.empty() || line.front() != '|' || line.find("| ---") == std::string_view::npos)
    return std::nullopt;
  size_t bars = 0;
  for (char c : line) bars += c == '|';
  // A one-column table such as | A | --- | 1 | has four bars and stays; a two-column header with
  // its separator has five.
  if (bars < 5) return std::nullopt;
  if (!RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), patterns().table_sep))
    return std::nullopt;
  std::vector<std::string_view> cells;
  size_t pos = 0;
  while (pos <= line.size()) {
    size_t bar = line.find('|', pos);
    size_t end = bar == std::string_view::npos ? line.size() : bar;
    std::string_view cell = trim_unicode(line.substr(pos, end - pos));
    // Empty pieces come from the outer bars and from the gap between two squeezed rows; dropping
    // them leaves one flat list of cells.
    if (!cell.empty()) cells.push_back(cell);
    if (bar == std::string_view::npos) break;
    pos = bar + 1;
  }
  size_t k = 0;
  while (k < cells.size() && !is_separator_cell(cells[k])) ++k;
  if (k == cells.size()) return std::nullopt;
  // The length of the separator run is the column count. It is at least 1 here, so the row loop
  // advances; a line that starts with separators has k = 0 and fails the next check.
  size_t w = 0;
  while (k + w < cells.size() && is_separator_cell(cells[k + w])) ++w;
  if (w > k) return std::nullopt;
  std::string rows;
  size_t row_count = 0;
  // With cells A, B, ---, ---, 1, 2, 3 both k and w are 2, giving rows of cells 0-1, 2-3 and 4-5
  // and a short last row with cell 6.
  for (size_t i = 0; i < cells.size(); i += w) {
    if (row_count++) rows += '\n';
    rows += "| ";
    for (size_t j = i; j < cells.size() && j < i + w; ++j) {
      if (j > i) rows += " | ";
      rows.append(cells[j]);
    }
    rows += " |";
  }
  if (row_count < 2) return std::nullopt;
  return rows;
}

bool only_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool markdown_cleanup_blank(std::string_view s) { return trim_unicode(s).empty(); }

}  // namespace

std::string cite_superscript_rule(const std::string& text, size_t* changes) {
  std::string out = text;
  size_t n = replace_all(out, patterns().sup_bracketed, "[^\\1]");
  n += replace_all(out, patterns().sup_plain, "[^\\1]");
  if (changes) *changes += n;
  return out;
}

std::string nbsp_rule(const std::string& text, size_t* changes) {
  std::string out = text;
  // Runs must go first, since the single replacement would use up their entities. Five in a row
  // count as one change, a pair as two.
  size_t n = replace_all(out, patterns().nbsp_run, "\u2026\u2026");
  n += replace_all(out, patterns().nbsp, " ");
  if (changes) *changes += n;
  return out;
}

std::string collapsed_table_rule(const std::string& text) {
  std::vector<std::string_view> lines = split_lines(text);
  std::string out;
  bool replaced = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    if (auto rows = expand_table_line(lines[i])) {
      out += *rows;
      replaced = true;
    } else {
      out.append(lines[i]);
    }
  }
  if (!replaced) return text;
  if (!text.empty() && text.back() == '\n' && (out.empty() || out.back() != '\n')) out += '\n';
  return out;
}

std::string footnote_rule(const std::string& text, size_t* changes) {
  // The definition matches below point into this copy, so it must not change once the loop has
  // started.
  std::string refs = text;
  size_t n = replace_all(refs, patterns().footnote_ref, "\\1[^\\2]\\3");
  std::string out;
  re2::StringPiece input(refs);
  re2::StringPiece m[3];
  size_t pos = 0;
  while (pos <= refs.size() &&
         patterns().footnote_def.Match(input, pos, refs.size(), RE2::UNANCHORED, m, 3)) {
    size_t start = size_t(m[0].data() - refs.data());
    size_t end = start + m[0].size();
    out.append(refs, pos, start - pos);
    std::string_view colon_part(m[2].data(), m[2].size());
    std::string_view after = lint::trim_start_unicode(colon_part.substr(1));
    // A definition holding a web address is a Markdown link target and stays; other text after the
    // colon makes it a footnote.
    if (after.starts_with("http://") || after.starts_with("https://")) {
      out.append(m[0].data(), m[0].size());
    } else {
      out += "[^";
      out.append(m[1].data(), m[1].size());
      out += "]";
      out.append(colon_part);
      ++n;
    }
    pos = end > start ? end : end + 1;
    if (end == start && start < refs.size()) out += refs[start];
  }
  if (pos < refs.size()) out.append(refs, pos, std::string::npos);
  if (changes) *changes += n;
  return out;
}

std::string blank_lines_rule(const std::string& text) {
  std::vector<std::string_view> lines;
  for (std::string_view l : split_lines(text)) lines.push_back(lint::trim_end_unicode(l));
  std::string out;
  bool pending_blank = false;
  for (std::string_view l : lines) {
    if (l.empty()) {
      // Stays false until some text is written, which drops blank lines at the start. At the end
      // it may be set, but no line follows to write it.
      pending_blank = !out.empty();
      continue;
    }
    if (!out.empty()) out += pending_blank ? "\n\n" : "\n";
    pending_blank = false;
    out.append(l);
  }
  if (!out.empty()) out += '\n';
  return out;
}

std::string pdf_markdown_cleanup(const std::string& text, bool leave_unchanged) {
  if (leave_unchanged) return text;
  // Single entities become spaces before the table and blank-line passes, so cells or lines
  // holding just one or two of them count as empty. The [^1] written here is left alone by
  // footnote_rule, which wants a digit right after the bracket.
  std::string s = cite_superscript_rule(text);
  s = nbsp_rule(s);
  s = collapsed_table_rule(s);
  s = footnote_rule(s);
  return blank_lines_rule(s);
}

std::string page_number_strip(const std::string& page, PageNumberPosition mode, size_t* changes) {
  auto leading = [&](const std::string& text) {
    std::vector<std::string_view> lines = split_lines(text);
    // Checks the first line only, so a blank line above the number keeps it. A stripped page is
    // joined with plain line feeds and loses its final one.
    if (lines.empty() || !only_digits(trim_unicode(lines.front()))) return text;
    size_t i = 1;
    while (i < lines.size() && markdown_cleanup_blank(lines[i])) ++i;
    if (changes) ++*changes;
    return join(lines, i, lines.size());
  };
  auto trailing = [&](const std::string& text) {
    std::vector<std::string_view> lines = split_lines(text);
    if (lines.empty() || !only_digits(trim_unicode(lines.back()))) return text;
    size_t end = lines.size() - 1;
    while (end > 0 && markdown_cleanup_blank(lines[end - 1])) --end;
    if (changes) ++*changes;
    return join(lines, 0, end);
  };
  switch (mode) {
    case PageNumberPosition::Leading:
      return leading(page);
    case PageNumberPosition::Trailing:
      return trailing(page);
    case PageNumberPosition::Both:
      // A page that is just "12" is emptied by the first step; the second then finds no lines and
      // adds no second change.
      return trailing(leading(page));
    case PageNumberPosition::None:
      break;
  }
  return page;
}

}  // namespace varo
