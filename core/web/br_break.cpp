/*
 * Converts HTML to Markdown, with br tags turned into hard line breaks or paragraph breaks.
 * br_break_convert scans the tags, swaps breaks for a marker string, hands the result to
 * html_markdown_convert and splits the converted lines at the marker. Breaks in tables are left to
 * the converter, and those in headings, links, code and the like become a space. br_piece_escape
 * guards text that comes to stand at the start of a line. When there is no break to swap, the
 * input goes to the converter as it is.
 */
#include "core/web/br_break.h"

#include <re2/re2.h>

#include <array>
#include <optional>
#include <vector>

#include "core/web/html_markdown.h"
#include "core/web/html_scan.h"

namespace varo {

namespace {

constexpr std::array<std::string_view, 5> kRawText = {"script", "style", "textarea", "title", "xmp"};
constexpr std::array<std::string_view, 18> kInline = {
    "h1",   "h2",  "h3",  "h4",  "h5",      "h6",     "a",      "code",     "kbd",
    "samp", "var", "sub", "sup", "summary", "option", "iframe", "noframes", "plaintext"};
constexpr std::array<std::string_view, 7> kFormatting = {"em", "i", "strong", "b", "del", "s", "strike"};
// The names of kFormatting again, for the patterns below; the two have to be changed together.
constexpr const char* kFormattingAlternation = "em|i|strong|b|del|s|strike";

bool md_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool blank(std::string_view s) {
  for (char c : s)
    if (!md_space(c) && c != '\v') return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (md_space(s.front()) || s.front() == '\v')) s.remove_prefix(1);
  while (!s.empty() && (md_space(s.back()) || s.back() == '\v')) s.remove_suffix(1);
  return s;
}

std::string rtrim(std::string_view s) {
  while (!s.empty() && (md_space(s.back()) || s.back() == '\v')) s.remove_suffix(1);
  return std::string(s);
}

template <std::size_t N>
std::optional<std::string_view> start_tag_of(const std::array<std::string_view, N>& names,
                                             std::string_view tag) {
  for (auto n : names)
    if (tag_name_is(tag, n)) return n;
  return std::nullopt;
}
template <std::size_t N>
bool closing_of(const std::array<std::string_view, N>& names, std::string_view tag) {
  for (auto n : names)
    if (closing_tag_is(tag, n)) return true;
  return false;
}

// Gives one piece more than there are separators, so pieces[0] exists even for an empty text. sep
// must not be empty, as the scan advances by its length. The pieces are views into s.
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  while (true) {
    const auto at = s.find(sep, from);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(from));
      return out;
    }
    out.push_back(s.substr(from, at - from));
    from = at + sep.size();
  }
}

}  // namespace

namespace {
std::string backslashed(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 1);
  out += '\\';
  out.append(p);
  return out;
}
}  // namespace

// After a break a piece starts its own line, where it could turn into a heading, list, quote,
// fence or rule. "# x" becomes "\# x", but "#tag" stays.
std::string br_piece_escape(std::string_view p) {
  std::size_t hashes = 0;
  while (hashes < p.size() && p[hashes] == '#') ++hashes;
  if (hashes >= 1 && hashes <= 6 && (hashes == p.size() || md_space(p[hashes]))) return backslashed(p);
  if (!p.empty() && (p[0] == '*' || p[0] == '+' || p[0] == '-') && (p.size() == 1 || md_space(p[1])))
    return backslashed(p);
  if (!p.empty() && p[0] == '>') return backslashed(p);
  if (p.starts_with("```") || p.starts_with("~~~")) return backslashed(p);
  if (p.size() >= 3) {
    bool rule = true;
    std::size_t marks = 0;
    for (char c : p) {
      if (c == ' ') continue;
      if (c == '*' || c == '-' || c == '=' || c == '_') {
        ++marks;
      } else {
        rule = false;
        break;
      }
    }
    if (rule && marks >= 2) return backslashed(p);
  }
  // Here the backslash goes before the dot or bracket, since Markdown knows no escaped digit: "12.
  // x" becomes "12\. x", and "3.5" stays.
  std::size_t digits = 0;
  while (digits < p.size() && p[digits] >= '0' && p[digits] <= '9') ++digits;
  if (digits >= 1 && digits <= 9 && digits < p.size() && (p[digits] == '.' || p[digits] == ')') &&
      (digits + 1 == p.size() || md_space(p[digits + 1]))) {
    std::string out(p.substr(0, digits));
    out += '\\';
    out += p.substr(digits);
    return out;
  }
  return std::string(p);
}

std::string br_break_convert(std::string_view h) {
  // Tags are found in the lowered copy and text is cut from h at the same offsets, so both must
  // have the same length.
  const std::string l = ascii_lower(h);
  if (l.find("<br") == std::string::npos && l.find("</br") == std::string::npos)
    return html_markdown_convert(h);
  // Has to survive the conversion unchanged, because the Markdown is split at it afterwards.
  const std::string marker = unique_marker("OravBr", h);

  std::string o;
  bool changed = false;
  std::size_t copied = 0;
  std::optional<std::size_t> last_br_end;
  int table_depth = 0, inline_depth = 0, fmt_depth = 0;
  std::size_t pos = 0;
  while (true) {
    const auto lt = l.find('<', pos);
    if (lt == std::string::npos) break;
    if (std::string_view(l).substr(lt).starts_with("<!--")) {
      const auto e = l.find("-->", lt + 4);
      // An unclosed comment ends the scan; what follows it is copied untouched.
      if (e == std::string::npos) break;
      pos = e + 3;
      continue;
    }
    if (lt + 1 >= l.size()) break;
    const char c = l[lt + 1];
    const auto scan = (c == '/' || (c >= 'a' && c <= 'z')) ? tag_scan_end(l, lt) : std::nullopt;
    if (!scan) {
      pos = lt + 1;
      continue;
    }
    pos = scan->end;
    const std::string_view tag = std::string_view(l).substr(lt, scan->end - lt);

    if (tag_name_is(tag, "br") || closing_tag_is(tag, "br")) {
      // copied stays where it is, so the tag goes out with the next stretch of text.
      if (table_depth > 0) continue;
      o.append(h.substr(copied, lt - copied));
      changed = true;
      copied = scan->end;
      if (inline_depth > 0) {
        o += ' ';
      } else if (fmt_depth > 0 && last_br_end && blank(h.substr(*last_br_end, lt - *last_br_end))) {
        // A second break in a row inside bold or italic text adds nothing.
      } else {
        o += marker;
        last_br_end = scan->end;
      }
      continue;
    }
    if (!scan->self_closing) {
      if (auto raw = start_tag_of(kRawText, tag)) {
        const auto skip = raw_text_skip(l, scan->end, *raw);
        if (!skip) break;
        pos = *skip;
        continue;
      }
      if (tag_name_is(tag, "table")) {
        ++table_depth;
        continue;
      }
    }
    if (closing_tag_is(tag, "table")) {
      // Held at 0, or after a stray closing tag a later table would count as outside.
      table_depth = std::max(0, table_depth - 1);
    } else if (start_tag_of(kInline, tag)) {
      if (!scan->self_closing) ++inline_depth;
    } else if (closing_of(kInline, tag)) {
      inline_depth = std::max(0, inline_depth - 1);
    } else if (start_tag_of(kFormatting, tag)) {
      if (!scan->self_closing) ++fmt_depth;
    } else if (closing_of(kFormatting, tag)) {
      fmt_depth = std::max(0, fmt_depth - 1);
    }
  }
  if (!changed) return html_markdown_convert(h);
  o.append(h.substr(copied));

  // Breaks at the edges of bold or italic text move outside it.
  const std::string quoted = RE2::QuoteMeta(marker);
  // The blank demanded before attributes keeps b from matching br or body. The move is needed
  // because ** followed by a blank does not open bold text, nor does one preceded by a blank close
  // it.
  const RE2 opening(std::string("(?i)(<(?:") + kFormattingAlternation + ")(?:\\s[^>]*)?>)\\s*" + quoted);
  const RE2 closing("(?i)" + quoted + "\\s*(</(?:" + kFormattingAlternation + ")\\s*>)");
  const std::string opening_rewrite = marker + "\\1";
  const std::string closing_rewrite = "\\1" + marker;
  // One pass carries a marker over one tag; behind a b and an i it needs two, so the loop runs
  // until nothing changes.
  while (true) {
    const std::string before = o;
    RE2::GlobalReplace(&o, opening, opening_rewrite);
    RE2::GlobalReplace(&o, closing, closing_rewrite);
    if (o == before) break;
  }

  const std::string m = html_markdown_convert(o);
  std::vector<std::string> out;
  // Set after a line that held only breaks, if the output is empty or ends in a blank line: the
  // blank lines that follow would only widen the gap.
  bool drop = false;
  for (std::string_view line : split(m, "\n")) {
    if (line.find(marker) == std::string_view::npos) {
      if (drop && blank(line)) continue;
      out.emplace_back(line);
      drop = false;
      continue;
    }
    // The prefix stays on the first piece; later ones start with indent instead.
    const auto [plen, indent] = md_line_prefix(line);
    const auto pieces = split(line.substr(plen), marker);
    struct Kept {
      std::string_view text;
      int count;
    };
    // count is the number of markers since the last kept piece. With M for the marker, "aMMb"
    // splits into "a", an empty piece and "b", and "b" is kept with 2.
    std::vector<Kept> kept{{pieces[0], 0}};
    int count = 0;
    for (std::size_t k = 1; k < pieces.size(); ++k) {
      ++count;
      if (!blank(pieces[k])) {
        kept.push_back({pieces[k], count});
        count = 0;
      }
    }
    struct Piece {
      std::string_view text;
      bool paragraph;
    };
    std::vector<Piece> final_pieces;
    // Breaks at the start of a line are lost: the first piece with text opens no paragraph,
    // whatever its count.
    for (const auto& k : kept) {
      if (blank(k.text)) continue;
      final_pieces.push_back({trim(k.text), !final_pieces.empty() && k.count >= 2});
    }
    const std::size_t before = out.size();
    for (std::size_t i = 0; i < final_pieces.size(); ++i) {
      // The two spaces put after the previous piece are taken off again. So "aMMb" gives "a", an
      // empty line and "b", while "aMb" gives "a" with two spaces, then "b".
      if (final_pieces[i].paragraph) {
        if (!out.empty()) {
          while (!out.back().empty() && out.back().back() == ' ') out.back().pop_back();
        }
        out.push_back(rtrim(indent));
      }
      std::string s = i == 0 ? std::string(line.substr(0, plen)) + std::string(final_pieces[i].text)
                             : indent + br_piece_escape(final_pieces[i].text);
      if (i + 1 < final_pieces.size()) s += "  ";
      out.push_back(std::move(s));
    }
    if (out.size() == before) {
      drop = out.empty() || blank(out.back());
    } else {
      drop = false;
    }
  }
  std::string result;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) result += '\n';
    result += out[i];
  }
  return result;
}

}  // namespace varo
