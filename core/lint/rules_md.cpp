// Rules 11 to 20: heading levels, blank lines, trailing white space, list
// markers, and the clean-up after conversions.
#include <string>

#include "core/lint/markdown_events.h"
#include "core/lint/rules.h"
#include "libs/textkit/utf8.h"

namespace varo::lint {
namespace {

// These ids go into the findings and select the rule's entry in rule_info, so they must keep the
// order of the declarations in rules.h.
constexpr uint8_t kHeadingLevels = 11, kBlankAround = 12, kBlankRuns = 13, kTrailing = 14, kListMarker = 15,
                  kInvisible = 16, kJoinLines = 17, kBrokenLinks = 18, kHeadingPunct = 19, kIdeoSpace = 20;

struct Line {
  // Byte offset into ctx.text, which lets a rule turn a position in the line into one for a
  // finding.
  size_t start = 0;
  std::string_view text;  // without the line feed and a carriage return before it
};

std::vector<Line> lines_of(const LintContext& ctx) {
  std::vector<Line> out;
  std::string_view t = ctx.text;
  for (size_t i = 0; i < ctx.line_starts.size(); ++i) {
    size_t s = ctx.line_starts[i];
    // A final line feed leaves a last start equal to the text size; it opens no line and is
    // dropped. The test on i keeps the first entry even when the text is empty.
    if (i > 0 && s == t.size()) break;
    // The next line's start minus one is the line feed. In "a\r\nb" the starts are 0 and 3, so e
    // is 2 and the carriage return is cut next.
    size_t e = i + 1 < ctx.line_starts.size() ? ctx.line_starts[i + 1] - 1 : t.size();
    std::string_view line = t.substr(s, e - s);
    if (e < t.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back({s, line});
  }
  return out;
}

bool blank(std::string_view line) { return trim_unicode(line).empty(); }

// The level of a heading line (after leading white space), or 0.
int heading_level(std::string_view line) {
  line = trim_start_unicode(line);
  size_t n = 0;
  while (n < line.size() && line[n] == '#') ++n;
  // "#x", "##" alone and seven hashes all give 0: a space must follow one to six hashes.
  if (n < 1 || n > 6 || n >= line.size() || line[n] != ' ') return 0;
  return int(n);
}

bool starts_block_marker(std::string_view s) {
  return s.starts_with("#") || s.starts_with("- ") || s.starts_with("* ") || s.starts_with("+ ") ||
         s.starts_with(">") || s.starts_with("|");
}

// "-", "* item", "1. item", "2) item": a list item's marker opens the line.
bool starts_list_item(std::string_view s) {
  // Counts the marker's bytes. For "2) item" n reaches 2 and s[2] is a space, so it is an item;
  // "1.5" fails because a digit follows the stop.
  size_t n = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '*' || s[0] == '+')) {
    n = 1;
  } else {
    while (n < s.size() && n < 9 && s[n] >= '0' && s[n] <= '9') ++n;
    if (n == 0 || n >= s.size() || (s[n] != '.' && s[n] != ')')) return false;
    ++n;
  }
  return n == s.size() || s[n] == ' ' || s[n] == '\t';
}

// A line of "=" (setext underline) or of three or more "-", "*" or "_"
// (thematic break or underline), blanks allowed between.
bool is_rule_line(std::string_view s) {
  if (s.empty()) return false;
  char c = s[0];
  if (c != '=' && c != '-' && c != '*' && c != '_') return false;
  size_t marks = 0;
  for (char x : s) {
    if (x == c)
      ++marks;
    else if (x != ' ' && x != '\t')
      return false;
  }
  // One "=" is enough for an underline, while the others need three marks: "- - -" counts, "--"
  // does not.
  return c == '=' || marks >= 3;
}

// Joining either line to its neighbour would change the document's blocks.
bool joins_blocks(std::string_view s) {
  return starts_block_marker(s) || starts_list_item(s) || is_rule_line(s);
}

bool is_fence(std::string_view s) { return s.starts_with("```") || s.starts_with("~~~"); }

}  // namespace

std::vector<LintFinding> rule_heading_levels(const LintContext& ctx) {
  std::vector<LintFinding> out;
  // Zero means no heading yet, so the first one may have any level.
  int previous = 0;
  for (const Line& l : lines_of(ctx)) {
    if (ctx.is_protected(l.start)) continue;
    int level = heading_level(l.text);
    if (!level) continue;
    if (previous && level > previous + 1) out.push_back(ctx.finding(kHeadingLevels, l.start, l.start, ""));
    // Also updated after a jump, so "#", "###", "####" gives one finding and not two.
    previous = level;
  }
  return out;
}

std::vector<LintFinding> rule_blank_around_headings(const LintContext& ctx) {
  std::vector<LintFinding> out;
  std::vector<Line> lines = lines_of(ctx);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (ctx.is_protected(lines[i].start) || !heading_level(lines[i].text)) continue;
    // Both findings have an empty range and only insert a line feed, at the heading's start or at
    // the start of the line after it.
    if (i > 0 && !blank(lines[i - 1].text))
      out.push_back(ctx.finding(kBlankAround, lines[i].start, lines[i].start, "\n"));
    if (i + 1 < lines.size() && !blank(lines[i + 1].text))
      out.push_back(ctx.finding(kBlankAround, lines[i + 1].start, lines[i + 1].start, "\n"));
  }
  return out;
}

std::vector<LintFinding> rule_blank_runs(const LintContext& ctx) {
  std::vector<LintFinding> out;
  std::vector<Line> lines = lines_of(ctx);
  for (size_t i = 0; i < lines.size();) {
    if (!blank(lines[i].text)) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < lines.size() && blank(lines[j].text)) ++j;
    if (j - i >= 3 && !ctx.is_protected(lines[i].start)) {
      // Keeps the first two blank lines of the run. For "a", four blank lines and "b", the run
      // starts at i = 1, so bytes 4 to 6 go and two blank lines remain.
      size_t from = lines[i + 2].start;
      size_t to = j < lines.size() ? lines[j].start : ctx.text.size();
      if (from < to) out.push_back(ctx.finding(kBlankRuns, from, to, ""));
    }
    i = j;
  }
  return out;
}

std::vector<LintFinding> rule_trailing_space(const LintContext& ctx) {
  std::vector<LintFinding> out;
  for (const Line& l : lines_of(ctx)) {
    if (ctx.is_protected(l.start)) continue;
    size_t kept = trim_end_unicode(l.text).size();
    size_t trailing = l.text.size() - kept;
    // The count is in bytes. Exactly two is taken as a hard break and kept; an ideographic space
    // is three bytes long and is removed.
    if (trailing == 0 || trailing == 2) continue;
    out.push_back(ctx.finding(kTrailing, l.start + kept, l.start + l.text.size(), ""));
  }
  return out;
}

std::vector<LintFinding> rule_list_marker(const LintContext& ctx) {
  std::vector<LintFinding> out;
  for (const Line& l : lines_of(ctx)) {
    if (ctx.is_protected(l.start)) continue;
    std::string_view rest = trim_start_unicode(l.text);
    if (!(rest.starts_with("* ") || rest.starts_with("+ ")) || rest.size() <= 2) continue;
    // The difference in size is the indentation: "  + item" has 8 bytes and 6 after trimming, so
    // the marker is at offset 2 of the line.
    size_t at = l.start + (l.text.size() - rest.size());
    out.push_back(ctx.finding(kListMarker, at, at + 1, "-"));
  }
  return out;
}

std::vector<LintFinding> rule_invisible_chars(const LintContext& ctx) {
  std::vector<LintFinding> out;
  // Decode sets len on each step, so the loop moves by whole characters.
  for (size_t i = 0, len = 1; i < ctx.size(); i += len) {
    char32_t c = ctx.decode(i, &len);
    if (!is_invisible_char(c) || ctx.is_protected(i)) continue;
    out.push_back(ctx.finding(kInvisible, i, i + len, ""));
  }
  return out;
}

std::vector<LintFinding> rule_join_wrapped_lines(const LintContext& ctx) {
  std::vector<LintFinding> out;
  std::vector<Line> lines = lines_of(ctx);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const Line &a = lines[i], &b = lines[i + 1];
    if (blank(a.text) || blank(b.text) || ctx.is_protected(a.start)) continue;
    std::string_view cur = trim_unicode(a.text), next = trim_unicode(b.text);
    // Both sides are checked, since a marker on either line means the line feed separates two
    // blocks.
    if (joins_blocks(next) || joins_blocks(cur)) continue;
    if (!next.empty() && next[0] >= '0' && next[0] <= '9' && next.find(". ") != std::string_view::npos)
      continue;
    // Looks at the untrimmed line, because trimming has already removed the hard break's two
    // spaces from cur.
    if (a.text.ends_with("  ") || a.text.ends_with("\\")) continue;
    if (cur.ends_with("。") || cur.ends_with("!") || cur.ends_with("！") || cur.ends_with("？") ||
        cur.ends_with("……"))
      continue;
    if (is_fence(cur) || is_fence(next)) continue;
    // With CR LF this byte is the carriage return, so the first pass leaves the line feed in place
    // and a later pass joins the lines.
    size_t at = a.start + a.text.size();
    out.push_back(ctx.finding(kJoinLines, at, at + 1, " "));
  }
  return out;
}

std::vector<LintFinding> rule_broken_links(const LintContext& ctx) {
  std::vector<LintFinding> out;
  std::string_view t = ctx.text;
  for (size_t pos = t.find(']'); pos != std::string_view::npos; pos = t.find(']', pos + 1)) {
    size_t j = pos + 1;
    while (j < t.size()) {
      size_t len = 1;
      // White space includes line feeds, so a link split over two lines is repaired too.
      if (!is_white_space(decode_at(t, j, &len))) break;
      j += len;
    }
    if (j == pos + 1 || j >= t.size() || t[j] != '(' || ctx.is_protected(pos)) continue;
    // Replaces everything from the bracket to the parenthesis. In "[文字]  (链接)" that is bytes 7 to
    // 11, which become "](".
    out.push_back(ctx.finding(kBrokenLinks, pos, j + 1, "]("));
    pos = j;
  }
  return out;
}

std::vector<LintFinding> rule_heading_end_punct(const LintContext& ctx) {
  std::vector<LintFinding> out;
  for (const Line& l : lines_of(ctx)) {
    if (ctx.is_protected(l.start)) continue;
    std::string_view trimmed = trim_unicode(l.text);
    if (!heading_level(trimmed)) continue;
    // Always found, because heading_level accepts only hashes followed by a space.
    size_t hashes = trimmed.find(' ');
    std::string_view heading = trim_end_unicode(trimmed.substr(hashes + 1));
    if (heading.empty()) continue;
    size_t last = heading.size() - 1;
    // Steps from the last byte to the start of its character; "。" takes three bytes.
    last = textkit::utf8_char_start(heading, last);
    size_t len = 1;
    char32_t c = decode_at(heading, last, &len);
    static constexpr std::u32string_view marks = U".,;:。，；：~*`";
    if (marks.find(c) == std::u32string_view::npos) continue;
    // Valid because heading is still a view into ctx.text, not a copy.
    size_t at = size_t(heading.data() - ctx.text.data()) + last;
    if (ctx.is_protected(at)) continue;
    // In "## *强调*" the last "*" closes emphasis, and removing it would break the markup.
    if ((c == U'~' || c == U'*') && ends_with_closing_markup(trimmed)) continue;
    // "N.Y.C.", "Jr.", "J.": the stop belongs to an abbreviation.
    if (c == U'.') {
      std::string_view word = heading.substr(0, last);
      size_t space = word.find_last_of(" \t");
      if (space != std::string_view::npos) word.remove_prefix(space + 1);
      // "N.Y.C" contains a stop and "Jr" has two bytes, so both keep theirs; "this" has four and
      // loses it. Sizes are bytes, so one Chinese character already counts as three.
      if (word.find('.') != std::string_view::npos || word.size() <= 2) continue;
    }
    out.push_back(ctx.finding(kHeadingPunct, at, at + len, ""));
  }
  return out;
}

std::vector<LintFinding> rule_ideographic_space(const LintContext& ctx) {
  std::vector<LintFinding> out;
  // U+3000 takes three bytes in UTF-8, hence the fixed length of the replaced range.
  for (size_t i = 0, len = 1; i < ctx.size(); i += len)
    if (ctx.decode(i, &len) == 0x3000 && !ctx.is_protected(i))
      out.push_back(ctx.finding(kIdeoSpace, i, i + 3, " "));
  return out;
}

}  // namespace varo::lint
