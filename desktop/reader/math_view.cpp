/*
 * Finds the TeX formulas in Markdown and rewrites them for display, as a picture where one is
 * supplied and as code otherwise. formula_spans walks the text line by line, keeping code blocks
 * out, tries each line as a display block and hands the rest to the inline scan. Its spans are
 * byte offsets into the same text, in rising order and without overlap, and math_for_view relies
 * on that to copy what lies between them.
 */
#include "desktop/reader/math_view.h"

#include <algorithm>
#include <vector>

namespace varo_desktop::reader {

namespace {

// The carriage return of a CRLF line is dropped at the end, so closing marks are still found
// there.
std::string_view m_trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The fence of a fenced code block opening or closing on this line.
std::string_view m_fence_of(std::string_view line) {
  // Up to three blanks may precede a fence; with a fourth, the character tested next is a blank
  // and the line is no fence.
  size_t i = 0;
  while (i < line.size() && i < 3 && line[i] == ' ') ++i;
  if (i >= line.size() || (line[i] != '`' && line[i] != '~')) return {};
  size_t j = i;
  while (j < line.size() && line[j] == line[i]) ++j;
  // The returned view carries both the kind and the length of the fence, which the closing fence
  // is compared with.
  return j - i >= 3 ? line.substr(i, j - i) : std::string_view();
}

size_t m_longest_run(std::string_view s, char c) {
  size_t best = 0, run = 0;
  for (char x : s) {
    run = x == c ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

// A code span that shows `content` unchanged.
std::string m_code_span(std::string_view content) {
  // One backtick more than the longest run inside, so the content cannot close the span: "a`b"
  // becomes "``a`b``".
  std::string ticks(m_longest_run(content, '`') + 1, '`');
  // A backtick at either edge would merge with the delimiter; Markdown drops one blank from each
  // side again when it shows the span.
  bool pad = !content.empty() && (content.front() == '`' || content.back() == '`');
  std::string out = ticks;
  if (pad) out += ' ';
  out += content;
  if (pad) out += ' ';
  return out + ticks;
}

std::string m_code_block(const std::vector<std::string_view>& lines) {
  // Starting at 2 makes the fence at least three backticks long, and longer when a line holds a
  // run of three or more.
  size_t ticks = 2;
  for (auto l : lines) ticks = std::max(ticks, m_longest_run(l, '`'));
  std::string fence(ticks + 1, '`');
  std::string out = fence + "\n";
  for (auto l : lines) out += std::string(l) + "\n";
  // No newline follows the closing fence, because a block's span leaves out its last line end and
  // the source's own one comes next.
  return out + fence;
}

bool m_digit(char c) { return c >= '0' && c <= '9'; }

bool m_blank(char c) { return c == ' ' || c == '\t'; }

// The inline formulas of one line outside code blocks, `at` being the
// line's offset in the text. Code spans and escaped characters are stepped
// over.
void m_inline_spans(std::string_view s, size_t at, std::vector<FormulaSpan>& out) {
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      if (s[i + 1] == '(') {
        size_t end = s.find("\\)", i + 2);
        // An empty "\(\)" is no formula and is stepped over as escaped characters.
        if (end != std::string_view::npos && end > i + 2) {
          out.push_back({at + i, at + end + 2, at + i + 2, at + end, false, false});
          i = end + 2;
          continue;
        }
      }
      i += 2;  // an escaped character opens nothing
      continue;
    }
    if (c == '`') {
      size_t run = 0;
      while (i + run < s.size() && s[i + run] == '`') ++run;
      std::string ticks(run, '`');
      size_t end = s.find(ticks, i + run);
      // Only a run of the same length closes the span.
      while (end != std::string_view::npos && end + run < s.size() && s[end + run] == '`')
        end = s.find(ticks, end + run + 1);
      // An opening run that nothing closes is passed over by itself, so formulas later in the line
      // are still found.
      i = end == std::string_view::npos ? i + run : end + run;
      continue;
    }
    if (c != '$') {
      ++i;
      continue;
    }
    size_t run = 0;
    while (i + run < s.size() && s[i + run] == '$') ++run;
    if (run == 2) {
      // $$…$$ inside a line: up to the next unescaped pair.
      size_t j = i + 2;
      size_t end = std::string_view::npos;
      while (j + 1 < s.size()) {
        if (s[j] == '\\') {
          j += 2;
          continue;
        }
        if (s[j] == '$') {
          // The first unescaped dollar decides: it must begin a pair, not a run of three, and have
          // something before it. Otherwise nothing is recorded.
          if (s[j + 1] == '$' && (j + 2 >= s.size() || s[j + 2] != '$') && j > i + 2) end = j;
          break;
        }
        ++j;
      }
      if (end != std::string_view::npos) {
        // Display style but not a block, as other text may share the line; without a picture it
        // becomes a code span.
        out.push_back({at + i, at + end + 2, at + i + 2, at + end, true, false});
        i = end + 2;
        continue;
      }
    }
    if (run == 1 && i + 1 < s.size() && !m_blank(s[i + 1])) {
      // The closing dollar: not after a blank or a backslash, not before a digit.
      size_t j = i + 1;
      size_t end = std::string_view::npos;
      while (j < s.size()) {
        if (s[j] == '\\') {
          j += 2;
          continue;
        }
        if (s[j] == '$') {
          // These conditions keep prices as text: in "$5 and $6" the second dollar follows a blank
          // and precedes a digit, so no formula is made.
          if (!m_blank(s[j - 1]) && !(j + 1 < s.size() && m_digit(s[j + 1]))) end = j;
          break;
        }
        ++j;
      }
      if (end != std::string_view::npos) {
        // For "$x$" at offset 10 the span is 10 to 13 and its TeX 11 to 12, ends excluded.
        out.push_back({at + i, at + end + 1, at + i + 1, at + end, false, false});
        i = end + 1;
        continue;
      }
    }
    i += run;  // a run of three dollars, or one that closes nothing
  }
}

std::string_view m_trim_all(std::string_view s) {
  while (!s.empty() && (m_blank(s.front()) || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (m_blank(s.back()) || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<FormulaSpan> formula_spans(std::string_view md) {
  std::vector<FormulaSpan> out;
  // Every formula opens with a dollar or a backslash, so text with neither needs no scan.
  if (md.find('$') == std::string_view::npos && md.find('\\') == std::string_view::npos) return out;
  struct Line {
    std::string_view text;
    size_t at;
  };
  std::vector<Line> lines;
  // The inclusive bound gives text that ends in a newline, or is empty, a last empty line.
  for (size_t at = 0; at <= md.size();) {
    size_t nl = md.find('\n', at);
    if (nl == std::string_view::npos) {
      lines.push_back({md.substr(at), at});
      break;
    }
    lines.push_back({md.substr(at, nl - at), at});
    at = nl + 1;
  }
  std::string_view fence;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i].text;
    if (!fence.empty()) {
      // Inside a code block until a fence of its kind, at least as long.
      auto f = m_fence_of(line);
      // Besides kind and length, nothing but blanks may stand around a closing fence; a run
      // followed by a word stays code.
      if (!f.empty() && f[0] == fence[0] && f.size() >= fence.size() && m_trim(line).size() == f.size())
        fence = {};
      continue;
    }
    if (auto f = m_fence_of(line); !f.empty()) {
      fence = f;
      continue;
    }
    // An indented code line stays as written.
    if (line.rfind("    ", 0) == 0 || line.rfind("\t", 0) == 0) continue;
    std::string_view t = m_trim(line);
    // `t` is a view into `line`, so the pointer difference is the number of blanks trimmed from
    // the front.
    const size_t t_at = lines[i].at + static_cast<size_t>(t.data() - line.data());
    bool taken = false;
    for (auto [open, close] : {std::pair<std::string_view, std::string_view>{"$$", "$$"}, {"\\[", "\\]"}}) {
      if (t.substr(0, open.size()) != open) continue;
      if (open == "$$" && t.size() > 2 && t[2] == '$') break;  // three dollars
      // On one line: $$ x $$.
      if (t.size() > open.size() + close.size() && t.substr(t.size() - close.size()) == close &&
          t.find(close, open.size()) == t.size() - close.size()) {
        if (m_trim(t.substr(open.size(), t.size() - open.size() - close.size())).empty()) break;
        // The span takes the whole line with its indentation, but not its newline.
        out.push_back({lines[i].at, lines[i].at + line.size(), t_at + open.size(),
                       t_at + t.size() - close.size(), true, true});
        taken = true;
        break;
      }
      // A closing mark in mid-line means this line does not open a block; the inline scan gets it.
      if (t.size() != open.size() && t.find(close, open.size()) != std::string_view::npos) break;
      // Over several lines, up to the line that ends with the closing mark.
      size_t end = i + 1;
      while (end < lines.size()) {
        std::string_view e = m_trim(lines[end].text);
        if (e.size() >= close.size() && e.substr(e.size() - close.size()) == close) break;
        ++end;
      }
      if (end >= lines.size()) break;  // never closed: left as written
      std::string_view last = lines[end].text;
      std::string_view e = m_trim(last);
      const size_t e_at = lines[end].at + static_cast<size_t>(e.data() - last.data());
      // For "$$\nx\n$$" the span is 0 to 7 and the TeX 2 to 5, which includes both inner newlines.
      out.push_back({lines[i].at, lines[end].at + last.size(), t_at + open.size(),
                     e_at + e.size() - close.size(), true, true});
      // The loop goes on after the closing line, so the formula's own lines are not scanned again.
      i = end;
      taken = true;
      break;
    }
    if (!taken) m_inline_spans(line, lines[i].at, out);
  }
  return out;
}

// Copies the text between formulas unchanged and replaces each span. `from` marks the end of what
// has been consumed, which works because the spans are in order.
std::string math_for_view(std::string_view md, const std::vector<FormulaShown>& pictures) {
  const auto spans = formula_spans(md);
  if (spans.empty()) return std::string(md);
  std::string out;
  out.reserve(md.size() + 16 * spans.size());
  size_t from = 0;
  for (const auto& f : spans) {
    out += md.substr(from, f.begin - from);
    from = f.end;
    const std::string_view tex = md.substr(f.tex_begin, f.tex_end - f.tex_begin);
    const auto drawn = std::find_if(pictures.begin(), pictures.end(), [&](const FormulaShown& p) {
      // Blanks and line ends around the TeX are ignored, so a block's inner newlines do not
      // prevent a match. Display style must agree, as the same TeX may have a picture for each
      // style.
      return p.display == f.display && m_trim_all(p.tex) == m_trim_all(tex);
    });
    if (drawn != pictures.end()) {
      // Angle brackets let the destination contain blanks or parentheses.
      out += "![公式](<" + drawn->url + ">)";
      continue;
    }
    // Taken with its delimiters, so the reader sees the formula as it was typed.
    const std::string_view whole = md.substr(f.begin, f.end - f.begin);
    if (!f.block) {
      out += m_code_span(whole);
      continue;
    }
    // Each line is trimmed on its own, which removes indentation and carriage returns before the
    // block is fenced.
    std::vector<std::string_view> block;
    for (size_t at = 0; at <= whole.size();) {
      size_t nl = whole.find('\n', at);
      block.push_back(
          m_trim(whole.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at)));
      if (nl == std::string_view::npos) break;
      at = nl + 1;
    }
    out += m_code_block(block);
  }
  out += md.substr(from);
  return out;
}

}  // namespace varo_desktop::reader
