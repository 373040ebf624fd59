/*
 * Picks the parts of a Markdown text that go to translation and recognises the headings that open
 * a reference list. segment_for_translation splits the text into lines, flags the protected ones,
 * then walks the lines once, its helpers appending slices that begin where the last one ended.
 * heading_of_line finds headings, and is_reference_heading reduces their text to a bare lower-case
 * phrase and looks it up in a fixed table. The glossary functions stand apart and share only small
 * string helpers.
 */
#include "core/lint/translation_segments.h"

#include <algorithm>
#include <array>

#include "core/lint/zones.h"
#include "core/text/utf8.h"

namespace varo::lint {

namespace {

bool ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

bool translation_segments_blank(std::string_view s) { return trim(s).empty(); }

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the four bytes of "a中"
// give 2.
uint64_t chars(std::string_view s) {
  uint64_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Byte offset after the first `n` characters of `s`.
size_t char_offset(std::string_view s, uint64_t n) {
  size_t i = 0;
  for (uint64_t seen = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // For "a中b" and n = 2, characters begin at bytes 0, 1 and 4, and the third one gives the
      // offset 4. A text of n characters or fewer gives its whole size.
      if (seen == n) return i;
      ++seen;
    }
  }
  return s.size();
}

bool only_of(std::string_view s, char c) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [c](char x) { return x == c; });
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Passes repeat until none removes a mark, so mixed endings such as ".:" come off in whatever
// order they stand. A mark must not be empty: it would match every time and the loop would not
// end.
std::string_view strip_trailing(std::string_view s, std::initializer_list<std::string_view> marks) {
  for (bool again = true; again;) {
    again = false;
    for (auto m : marks)
      if (ends_with(s, m)) {
        s.remove_suffix(m.size());
        again = true;
      }
  }
  return s;
}

// Expects a trimmed line. "#tag" and seven or more "#" are no heading, while "##" alone is one
// with empty text.
std::optional<LineHeading> atx(std::string_view t) {
  size_t n = 0;
  while (n < t.size() && t[n] == '#') ++n;
  if (n < 1 || n > 6) return std::nullopt;
  std::string_view rest = t.substr(n);
  if (!rest.empty() && rest.front() != ' ' && rest.front() != '\t') return std::nullopt;
  return LineHeading{static_cast<int>(n), std::string(trim(rest))};
}

// Entries are compared whole with a lowered heading, so Latin ones must be in lower case. Keep the
// array size equal to the number of entries: a spare slot would be an empty string and match an
// empty heading.
const std::array<std::string_view, 17> kReferenceHeadings = {
    "references",       "reference list", "bibliography", "works cited",  "cited works",  "literature cited",
    "cited literature", "参考文献",       "參考文獻",     "主要参考文献", "主要參考文獻", "参考资料",
    "參考資料",         "引用文献",       "引用文獻",     "参考书目",     "參考書目"};

bool reference_entry(std::string_view s) {
  s = trim(s);
  return std::find(kReferenceHeadings.begin(), kReferenceHeadings.end(), s) != kReferenceHeadings.end();
}

// One numbering character at `s`, its byte length; 0 when none.
size_t numbering_char(std::string_view s) {
  if (s.empty()) return 0;
  const char c = s.front();
  if ((c >= '0' && c <= '9') || c == 'I' || c == 'V' || c == 'X' || c == 'L' || c == 'C') return 1;
  static const std::array<std::string_view, 13> cjk = {"一", "二", "三", "四", "五", "六", "七",
                                                       "八", "九", "十", "百", "零", "〇"};
  for (auto k : cjk)
    if (starts_with(s, k)) return k.size();
  return 0;
}

bool all_numbering(std::string_view s) {
  if (s.empty()) return false;
  while (!s.empty()) {
    size_t n = numbering_char(s);
    if (!n) return false;
    s.remove_prefix(n);
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Peels a heading from the outside in: closing "#", end marks, emphasis, then numbering. "**5.
// References:**" becomes "5. References:", then "5. References", then "references".
std::string normalise_heading(std::string_view h) {
  h = trim(h);
  while (!h.empty() && h.back() == '#') h.remove_suffix(1);
  h = trim(h);
  h = trim(strip_trailing(h, {":", "：", "."}));
  while (!h.empty() && (h.front() == '*' || h.front() == '_')) h.remove_prefix(1);
  while (!h.empty() && (h.back() == '*' || h.back() == '_')) h.remove_suffix(1);
  h = trim(h);
  // The end marks are taken off again because they can stand inside the emphasis
  // ("**References:**") as well as after it ("**References**:").
  h = trim(strip_trailing(h, {":", "：", "."}));
  bool bracketed = false;
  // "（一）参考文献" loses its bracket because only numbering stands inside; a bracket holding other
  // text, or nothing, stays.
  for (auto [open, close] : {std::pair<std::string_view, std::string_view>{"（", "）"}, {"(", ")"}}) {
    if (!starts_with(h, open)) continue;
    size_t end = h.find(close, open.size());
    if (end == std::string_view::npos) continue;
    if (all_numbering(h.substr(open.size(), end - open.size()))) {
      h = trim(h.substr(end + close.size()));
      bracketed = true;
      break;
    }
  }
  if (!bracketed) {
    size_t i = 0;
    while (i < h.size()) {
      size_t n = numbering_char(h.substr(i));
      if (!n) break;
      i += n;
    }
    if (i > 0 && i < h.size()) {
      std::string_view rest = h.substr(i);
      // Numbering goes only when a separator follows it. The "C" of "Cited works" counts as a
      // Roman numeral, but "i" comes next, so the word stays whole.
      for (std::string_view sep : {" ", ")", ".", "、", "）", "．"})
        if (starts_with(rest, sep)) {
          h = trim(rest.substr(sep.size()));
          break;
        }
    }
  }
  // Lowering comes last because numbering_char knows Roman numerals only as capitals.
  return lower(h);
}

// Splits at the first occurrence of any separator.
std::optional<std::pair<std::string_view, std::string_view>> split_once(
    std::string_view s, std::initializer_list<std::string_view> seps) {
  // The earliest separator wins, not the first listed; its length is kept because "(" takes one
  // byte and "（" three.
  size_t best = std::string_view::npos, len = 0;
  for (auto sep : seps) {
    size_t at = s.find(sep);
    if (at != std::string_view::npos && at < best) {
      best = at;
      len = sep.size();
    }
  }
  if (best == std::string_view::npos) return std::nullopt;
  return std::make_pair(s.substr(0, best), s.substr(best + len));
}

bool is_separator_row(std::string_view line) {
  // Quote markers (with the white space before each) come off first.
  for (;;) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < line.size() && line[i] == '>') {
      line.remove_prefix(i + 1);
      continue;
    }
    break;
  }
  line = trim(line);
  if (line.empty()) return false;
  bool dash = false, pipe = false;
  for (char c : line) {
    if (c == '-')
      dash = true;
    else if (c == '|')
      pipe = true;
    else if (c != ' ' && c != ':')
      return false;
  }
  // A pipe is required as well as a dash, so a plain "---" under a line is not taken for a table.
  return dash && pipe;
}

}  // namespace

bool is_reference_heading(std::string_view heading_text) {
  const std::string n = normalise_heading(heading_text);
  if (reference_entry(n)) return true;
  std::string_view s = n;
  s = strip_trailing(s, {")", "）"});
  // Accepts a heading given in two languages: "参考文献 (References)" arrives here as "参考文献
  // (references" and splits into two entries. Both halves must be entries, so "References (draft)"
  // fails.
  if (auto two = split_once(s, {"(", "（", "/", "／"})) {
    if (reference_entry(two->first) && reference_entry(two->second) &&
        !split_once(two->second, {"(", "（", "/", "／"}))
      return true;
  }
  if (auto two = split_once(n, {" "}))
    if (reference_entry(two->first) && reference_entry(two->second)) return true;
  return false;
}

std::optional<LineHeading> heading_of_line(const std::vector<std::string_view>& lines, size_t i) {
  const std::string_view t = trim(lines[i]);
  if (t.empty()) return std::nullopt;
  if (auto h = atx(t)) return h;
  // An underlined heading must open its block: after an ordinary text line, "---" does not make
  // the line above it a heading.
  const bool prev_free = i == 0 || translation_segments_blank(lines[i - 1]) || atx(trim(lines[i - 1])).has_value();
  if (t.find('|') == std::string_view::npos && prev_free && i + 1 < lines.size() && !translation_segments_blank(lines[i + 1])) {
    const std::string_view next = trim(lines[i + 1]);
    if (only_of(next, '=')) return LineHeading{1, std::string(t)};
    if (next.size() >= 2 && only_of(next, '-')) return LineHeading{2, std::string(t)};
  }
  std::string_view e = t;
  for (bool again = true; again;) {
    again = false;
    for (std::string_view m : {":", "：", " ", "\t"})
      if (ends_with(e, m)) {
        e.remove_suffix(m.size());
        again = true;
      }
  }
  // A line of emphasis counts only with blank lines or the text's edge on both sides; otherwise
  // bold text within a paragraph would pass as a heading.
  const bool alone = (i == 0 || translation_segments_blank(lines[i - 1])) && (i + 1 >= lines.size() || translation_segments_blank(lines[i + 1]));
  if (e.size() > 4 && alone &&
      ((starts_with(e, "**") && ends_with(e, "**")) || (starts_with(e, "__") && ends_with(e, "__"))))
    return LineHeading{7, std::string(e)};
  return std::nullopt;
}

std::vector<TextSegment> segment_for_translation(std::string_view text, uint64_t limit) {
  std::vector<TextSegment> out;
  if (text.empty()) return out;
  // With a limit of 0, char_offset would give a cut of 0 and the loop over a long line would never
  // advance.
  if (limit == 0) limit = 1;
  // Lines without their "\n"; a "\r" stays with its line.
  std::vector<std::string_view> lines;
  std::vector<size_t> starts;
  for (size_t from = 0;;) {
    size_t at = text.find('\n', from);
    starts.push_back(from);
    lines.push_back(text.substr(from, (at == std::string_view::npos ? text.size() : at) - from));
    if (at == std::string_view::npos) break;
    from = at + 1;
    if (from == text.size()) break;
  }
  const size_t n = lines.size();
  std::vector<bool> prot(n, false);
  for (const Zone& z : find_zones(text)) {
    const bool at_line_start = z.start == 0 || text[z.start - 1] == '\n';
    // A zone that begins inside a line, such as a code span, does not hold back the paragraph
    // around it.
    if (!at_line_start) continue;
    for (size_t i = 0; i < n; ++i)
      if (starts[i] >= z.start && starts[i] < z.end) prot[i] = true;
  }
  for (size_t i = 0; i < n; ++i) {
    if (prot[i]) continue;
    auto h = heading_of_line(lines, i);
    if (!h || !is_reference_heading(h->text)) continue;
    prot[i] = true;
    size_t k = i + 1;
    for (; k < n; ++k) {
      // The list runs to the next heading of whatever level. Lines already protected cannot end
      // it, so a "#" comment in a code block is passed over.
      if (!prot[k] && heading_of_line(lines, k)) break;
      prot[k] = true;
    }
    // Resumes at the heading that ended the list, which may open another one.
    i = k - 1;
  }
  auto table_at = [&](size_t i) {
    return i + 1 < n && !prot[i + 1] && lines[i].find('|') != std::string_view::npos &&
           is_separator_row(lines[i + 1]);
  };
  // Everything before this offset is already in the output. Both helpers first fill up to their
  // start and then move it forward, which leaves no gap or overlap; the line breaks between chunks
  // go out as kept text.
  size_t written = 0;
  auto line_end = [&](size_t i) { return starts[i] + lines[i].size(); };
  auto keep_to = [&](size_t end) {
    if (end > written) out.push_back({false, text.substr(written, end - written)});
    if (end > written) written = end;
  };
  auto translate_range = [&](size_t from, size_t to) {
    if (to <= from) return;
    keep_to(from);
    out.push_back({true, text.substr(from, to - from)});
    written = to;
  };
  auto chunk_lines = [&](size_t a, size_t b) {  // lines a..b-1
    if (b > a) translate_range(starts[a], line_end(b - 1));
  };
  size_t e = 0;
  while (e < n) {
    if (table_at(e)) {
      e += 2;
      while (e < n && !translation_segments_blank(lines[e]) && lines[e].find('|') != std::string_view::npos) ++e;
      keep_to(line_end(e - 1));
    } else if (prot[e]) {
      while (e < n && prot[e]) ++e;
      keep_to(line_end(e - 1));
    } else if (!translation_segments_blank(lines[e])) {
      size_t j = e;
      while (j < n && !translation_segments_blank(lines[j]) && !prot[j] && (j == e || !table_at(j))) ++j;
      size_t start = e;
      uint64_t total = 0;
      for (size_t k = e; k < j; ++k) {
        const uint64_t c = chars(lines[k]);
        if (c <= limit) {
          // The 1 stands for the line break. With a limit of 10, lines of 4 and 5 characters fill
          // a chunk exactly, and a next line of 3 starts a new one.
          if (total > 0 && total + 1 + c > limit) {
            chunk_lines(start, k);
            start = k;
            total = 0;
          } else if (total > 0) {
            total += 1;
          }
          total += c;
        } else {
          // Pending lines go out first to keep the order. With a limit of 10, a line of 23
          // characters then gives pieces of 10, 10 and 3, and the last is not joined to the
          // following line.
          chunk_lines(start, k);
          std::string_view rest = lines[k];
          size_t at = starts[k];
          while (!rest.empty()) {
            const size_t cut = char_offset(rest, limit);
            translate_range(at, at + cut);
            at += cut;
            rest.remove_prefix(cut);
          }
          start = k + 1;
          total = 0;
        }
      }
      chunk_lines(start, j);
      e = j;
    } else {
      while (e < n && translation_segments_blank(lines[e]) && !prot[e]) ++e;
      keep_to(line_end(e - 1));
    }
  }
  // Picks up what the walk left over, such as a final line break, which belongs to no line.
  keep_to(text.size());
  return out;
}

std::string text_head_chars(std::string_view text, uint64_t n) { return utf8_prefix(text, n); }

bool glossary_term_matches(const GlossaryEntry& entry, std::string_view text) {
  if (text.empty()) return false;
  if (entry.case_sensitive) return text.find(entry.term) != std::string_view::npos;
  // Only the text is lowered, so a term matches here only if it is stored in lower case. The
  // search ignores word boundaries: "cat" is found in "concatenate".
  return lower(text).find(entry.term) != std::string::npos;
}

std::vector<std::string> glossary_hint_lines(const std::vector<GlossaryEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    if (e.target.empty()) continue;
    std::string target;
    bool in_run = false;
    for (char c : e.target) {
      if (c == '\t' || c == '\r' || c == '\n') {
        if (!in_run) target += ' ';
        in_run = true;
      } else {
        target += c;
        in_run = false;
      }
    }
    out.push_back(e.term + ": " + std::string(trim(target)));
  }
  return out;
}

}  // namespace varo::lint
