/*
 * Turns Org text into a tree of document nodes and has it rendered as Markdown, along with the
 * title, authors and year found on the way. The text is split into lines held in a State, whose
 * pos is the single cursor that the block readers share and move forward. parse_blocks tests the
 * current line against one construct after another, and the first match wins, so the order of the
 * tests is part of the grammar. Text inside blocks goes through org_inline, which builds the
 * inline nodes. Quotes, centred blocks and drawers are read as documents of their own with a
 * separate State, while nested list content continues on the same one.
 */
#include "core/convert/org.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <optional>
#include <system_error>

#include "core/convert/doc_nodes.h"
#include "core/convert/read_text.h"
#include "core/items/text_util.h"
#include "core/web/encoding.h"
#include "libs/textkit/utf8.h"

namespace varo {

namespace {

namespace md = kiv::md;
using md::DocNode;
using md::DocNodes;

// Nesting beyond this is read flat: a document of ever deeper items or
// markers cannot exhaust the stack.
constexpr int kOrgMaxDepth = 48;

std::string upper(std::string_view s) { return items::ascii_upper(s); }

std::string_view trim_start(std::string_view s) { return items::trim_ws_start(s); }

bool org_blank(std::string_view s) { return items::trim_ws(s).empty(); }

// Counts spaces only. That is enough because expand_indent has already turned leading tabs into
// spaces by the time the block readers see a line.
std::size_t leading_spaces(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && s[n] == ' ') ++n;
  return n;
}

// ---- line tests ----

std::optional<std::pair<std::size_t, std::string>> org_heading(std::string_view line) {
  // The stars must start in the first column and be followed by a space or the end of the line:
  // "** Plan" gives level 2 and "Plan", "**" gives an empty heading, and "*bold* text" is no
  // heading.
  std::size_t n = 0;
  while (n < line.size() && line[n] == '*') ++n;
  if (n == 0) return std::nullopt;
  if (n == line.size()) return std::pair{n, std::string()};
  if (line[n] != ' ') return std::nullopt;
  return std::pair{n, std::string(items::trim_ws(line.substr(n + 1)))};
}

// Splits at the first colon, so "#+title: A: B" gives "TITLE" and "A: B". The ban on whitespace in
// the key matters to parse_blocks, which tries keywords before blocks: in "#+BEGIN_SRC sh :tangle
// x" the text before the colon contains spaces, so the line stays available to org_block_begin.
std::optional<std::pair<std::string, std::string>> org_keyword(std::string_view line) {
  const std::string_view t = trim_start(line);
  if (!t.starts_with("#+")) return std::nullopt;
  const std::string_view rest = t.substr(2);
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view key = rest.substr(0, colon);
  if (key.empty()) return std::nullopt;
  for (char c : key)
    if (std::isspace(static_cast<unsigned char>(c))) return std::nullopt;
  return std::pair{upper(key), std::string(items::trim_ws(rest.substr(colon + 1)))};
}

// A drawer opens with a line like ":NOTES:", returned as "NOTES". ":END:" has the same shape and
// is excluded, as otherwise a closing line could open a new drawer.
std::optional<std::string> org_drawer_start(std::string_view line) {
  const std::string_view t = items::trim_ws(line);
  if (t.size() < 3 || t.front() != ':' || t.back() != ':') return std::nullopt;
  const std::string_view name = t.substr(1, t.size() - 2);
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return std::nullopt;
  if (items::ascii_iequals(name, "END")) return std::nullopt;
  return upper(name);
}

bool org_is_drawer_end(std::string_view line) { return items::ascii_iequals(items::trim_ws(line), ":END:"); }

// Returns the upper-cased block name and the trimmed rest of the line: "#+begin_src Python -n"
// gives "SRC" and "Python -n". The 8 skipped is the length of "#+BEGIN_".
std::optional<std::pair<std::string, std::string>> org_block_begin(std::string_view line) {
  const std::string_view t = trim_start(line);
  if (!items::ascii_istarts_with(t, "#+BEGIN_")) return std::nullopt;
  const std::string_view rest = t.substr(8);
  std::size_t end = 0;
  while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end]))) ++end;
  if (end == 0) return std::nullopt;
  return std::pair{upper(rest.substr(0, end)), std::string(items::trim_ws(rest.substr(end)))};
}

// The space after the hash is required, which keeps "#+KEY:" lines and words such as "#tag" from
// being dropped as comments.
bool org_is_comment(std::string_view line) {
  const std::string_view t = trim_start(line);
  return t == "#" || t.starts_with("# ");
}

bool org_is_rule(std::string_view line) {
  const std::string_view t = items::trim_ws(line);
  return t.size() >= 5 && t.find_first_not_of('-') == std::string_view::npos;
}

bool org_is_table_row(std::string_view line) { return trim_start(line).starts_with('|'); }

// The colon must stand alone or be followed by a space, so a drawer line like ":NOTES:" does not
// match.
bool org_is_fixed_width(std::string_view line) {
  const std::string_view t = trim_start(line);
  return t == ":" || t.starts_with(": ");
}

// What a line says about list membership. content_start is a byte offset into the whole line,
// indentation included, and means nothing when kind is 2.
struct ListMarker {
  std::size_t indent = 0;
  int kind = 2;  // 0 bullet, 1 ordered, 2 none
  std::size_t content_start = 0;
};

// For "  12) x" the indent is 2, two digits follow, and content_start is 2 + 2 + 2 = 6, the
// position of "x". A marker at the end of the line counts as an empty item.
ListMarker org_list_marker(std::string_view line) {
  ListMarker m;
  m.indent = leading_spaces(line);
  const std::string_view rest = line.substr(m.indent);
  auto bullet = [&](char c) {
    return rest.starts_with(std::string{c, ' '}) || rest == std::string_view(&c, 1);
  };
  // A star is a bullet only when indented, since in the first column it marks a heading.
  if (bullet('-') || bullet('+') || (m.indent > 0 && bullet('*'))) {
    m.kind = 0;
    // A bare "-" has no space after it, so only one byte is skipped and content_start lands on the
    // end of the line, not beyond it.
    m.content_start = m.indent + std::min<std::size_t>(2, rest.size());
    return m;
  }
  std::size_t d = 0;
  while (d < rest.size() && rest[d] >= '0' && rest[d] <= '9') ++d;
  if (d > 0) {
    const std::string_view after = rest.substr(d);
    if (after.starts_with(". ") || after.starts_with(") ") || after == "." || after == ")") {
      m.kind = 1;
      m.content_start = m.indent + d + std::min<std::size_t>(2, after.size());
    }
  }
  return m;
}

// Accepts "[fn:1] text" in the first column only and returns "1" and "text". A label containing a
// colon, as in "[fn:a:note]", is refused because that form carries its note inline.
std::optional<std::pair<std::string, std::string>> org_footnote_def(std::string_view line) {
  if (!line.starts_with("[fn:")) return std::nullopt;
  const auto close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view label = line.substr(4, close - 4);
  if (label.empty() || label.find(':') != std::string_view::npos) return std::nullopt;
  return std::pair{std::string(label), std::string(items::trim_ws(line.substr(close + 1)))};
}

// ---- inline markup ----

bool is_space_cp(char32_t c) { return items::is_unicode_space(c); }
// ASCII goes to isalnum and code points above U+00A9 go to ICU. ICU counts ideographs as letters,
// so a dollar sign directly after one does not open a formula in inline_at.
bool is_alnum_cp(char32_t c) {
  return c < 0x80 ? std::isalnum(static_cast<int>(c)) != 0 : (c > 0xA9 && u_isalnum(static_cast<UChar32>(c)));
}

// Returns 0 past the end, and cp_before does so at the start, so callers can look at a neighbour
// without a bounds check of their own.
char32_t cp_at(std::string_view s, std::size_t i) {
  std::size_t k = i;
  return i < s.size() ? items::utf8_next(s, k) : 0;
}

char32_t cp_before(std::string_view s, std::size_t i) {
  if (i == 0) return 0;
  std::size_t b = i - 1;
  // Steps back from the last byte of the preceding character to its first, so that a multibyte
  // character is decoded whole.
  b = textkit::utf8_char_start(s, b);
  return cp_at(s, b);
}

std::size_t cp_len(std::string_view s, std::size_t i) {
  std::size_t k = i;
  items::utf8_next(s, k);
  return k - i;
}

DocNode with_children(DocNode n, DocNodes children) {
  n.children = std::move(children);
  return n;
}

DocNodes inline_at(std::string_view text, int depth);

// Finds the closing marker for the one at open, or nothing. The search starts two bytes on, so the
// content is never empty. A marker after whitespace, or one with a letter right behind it, is
// passed over: in "*a*b*" the star at 2 is followed by "b", so the one at 4 closes and the content
// is "a*b".
std::optional<std::size_t> emphasis_close(std::string_view t, std::size_t open, char marker) {
  for (std::size_t j = open + 2; j < t.size(); ++j) {
    // Emphasis does not reach across a blank line.
    if (t[j] == '\n' && j + 1 < t.size() && t[j + 1] == '\n') return std::nullopt;
    if (t[j] != marker) continue;
    const char32_t before = cp_before(t, j);
    if (is_space_cp(before)) continue;
    const char32_t after = cp_at(t, j + 1);
    if (j + 1 >= t.size() || is_space_cp(after) ||
        std::string_view("-.,:!?;'\")}[").find(static_cast<char>(after)) != std::string_view::npos)
      return j;
  }
  return std::nullopt;
}

// Scans from left to right and tries the numbered constructs at each position. One that turns out
// incomplete falls through to the later tests and finally to plain text, so stray markup is kept
// as written. Nested content is parsed by recursion with depth + 1; once the limit is reached it
// becomes a single text node.
DocNodes inline_at(std::string_view t, int depth) {
  DocNodes out;
  std::string buf;
  // Plain text gathers in buf and has to be flushed before any other node is added, or it would
  // end up behind that node. The clear is needed because a moved-from string has unspecified
  // content.
  auto flush = [&] {
    if (!buf.empty()) out.push_back(md::text_node(std::move(buf)));
    buf.clear();
  };
  std::size_t i = 0;
  while (i < t.size()) {
    const std::string_view rest = t.substr(i);
    // 1. hard break
    if (rest.starts_with("\\\\") && (rest.size() == 2 || rest[2] == '\n')) {
      flush();
      out.push_back(DocNode(md::HardBreak{}));
      // Consumes the line feed together with the two backslashes, which would otherwise lead the
      // following text.
      i += rest.size() == 2 ? 2 : 3;
      continue;
    }
    // 2. links and images
    if (rest.starts_with("[[")) {
      const auto close = rest.find("]]", 2);
      if (close != std::string_view::npos) {
        // For "[[file:a.png][pic]]" inner is "file:a.png][pic", the separator sits at 10, the
        // target is "file:a.png" and the address "a.png".
        const std::string_view inner = rest.substr(2, close - 2);
        const auto sep = inner.find("][");
        const std::string_view target = sep == std::string_view::npos ? inner : inner.substr(0, sep);
        if (!target.empty() && target.find('\n') == std::string_view::npos) {
          std::string address(target.starts_with("file:") ? target.substr(5) : target);
          flush();
          // A described target always becomes a link, even if it names a picture. Without a
          // description, a picture extension decides between image and link, and such a link shows
          // the target as written, "file:" included.
          if (sep != std::string_view::npos) {
            DocNodes desc = depth < kOrgMaxDepth
                                ? inline_at(inner.substr(sep + 2), depth + 1)
                                : DocNodes{md::text_node(std::string(inner.substr(sep + 2)))};
            out.push_back(with_children(DocNode(md::Link{address, "", "", md::kInline}), std::move(desc)));
          } else {
            // Lower-cased for the comparison only, so "A.PNG" is recognised while the address
            // keeps its case.
            const std::string low = items::ascii_lower(address);
            bool picture = false;
            for (const char* ext : {".png", ".jpg", ".jpeg", ".gif", ".svg", ".webp", ".bmp"})
              if (low.ends_with(ext)) picture = true;
            if (picture)
              out.push_back(image_node(address, ""));
            else
              out.push_back(with_children(DocNode(md::Link{address, "", "", md::kInline}),
                                          {md::text_node(std::string(target))}));
          }
          i += close + 2;
          continue;
        }
      }
    }
    // 3. footnote reference
    if (rest.starts_with("[fn:")) {
      const auto close = rest.find(']');
      if (close != std::string_view::npos) {
        const std::string_view label = rest.substr(4, close - 4);
        // A label must be non-empty and free of colons and whitespace. Otherwise the bracket stays
        // plain text.
        bool ok = !label.empty() && label.find(':') == std::string_view::npos;
        for (std::size_t k = 0; ok && k < label.size();) {
          if (is_space_cp(items::utf8_next(label, k))) ok = false;
        }
        if (ok) {
          flush();
          out.push_back(DocNode(md::FootnoteReference{std::string(label)}));
          i += close + 1;
          continue;
        }
      }
    }
    // 4. \( math \)
    if (rest.starts_with("\\(")) {
      const auto close = rest.find("\\)", 2);
      if (close != std::string_view::npos) {
        flush();
        out.push_back(DocNode(md::Math{std::string(items::trim_ws(rest.substr(2, close - 2))), false}));
        i += close + 2;
        continue;
      }
    }
    // 5. emphasis markers
    const char c = t[i];
    if (std::string_view("*+/=_~").find(c) != std::string_view::npos) {
      // A marker opens only at the start of the text or after a fitting character, so the
      // underscore in snake_case and the slash in a/b stay literal. It also needs a following
      // character that is neither whitespace nor the same marker again.
      const char32_t before = cp_before(t, i);
      const char32_t after = cp_at(t, i + 1);
      const bool opens =
          (i == 0 || is_space_cp(before) ||
           std::string_view("-({'\"").find(static_cast<char>(before)) != std::string_view::npos) &&
          i + 1 < t.size() && !is_space_cp(after) && t[i + 1] != c;
      if (opens) {
        if (auto close = emphasis_close(t, i, c)) {
          const std::string_view content = t.substr(i + 1, *close - i - 1);
          flush();
          // Runs only in the branches that call it. Content between = or ~ is never parsed, so
          // markup inside code stays verbatim.
          auto parsed = [&] {
            return depth < kOrgMaxDepth ? inline_at(content, depth + 1)
                                        : DocNodes{md::text_node(std::string(content))};
          };
          // Underlined text, the last branch, has no wrapper node: its children are added directly
          // and only the underscores disappear.
          if (c == '*')
            out.push_back(with_children(DocNode(md::Strong{}), parsed()));
          else if (c == '+')
            out.push_back(with_children(DocNode(md::Strikethrough{}), parsed()));
          else if (c == '/')
            out.push_back(with_children(DocNode(md::Emphasis{}), parsed()));
          else if (c == '=' || c == '~')
            out.push_back(DocNode(md::Code{"", std::string(content), false, false}));
          else
            for (auto& n : parsed()) out.push_back(std::move(n));
          i = *close + 1;
          continue;
        }
      }
    }
    // 6. $ math $
    if (c == '$') {
      const char32_t before = cp_before(t, i);
      if ((i == 0 || (before != '$' && !is_alnum_cp(before))) && i + 1 < t.size() &&
          !is_space_cp(cp_at(t, i + 1)) && t[i + 1] != '$') {
        // Only the nearest following dollar sign is considered. In "$5 and $6" it encloses "5 and
        // ", which ends in a space, so both signs stay text. A letter or digit right after the
        // closing sign rules a formula out as well.
        const auto close = t.find('$', i + 1);
        if (close != std::string_view::npos) {
          const std::string_view content = t.substr(i + 1, close - i - 1);
          const bool ok = !content.empty() && !is_space_cp(cp_before(t, close)) &&
                          content.find('\n') == std::string_view::npos &&
                          (close + 1 >= t.size() || !is_alnum_cp(cp_at(t, close + 1)));
          if (ok) {
            flush();
            out.push_back(DocNode(md::Math{std::string(items::trim_ws(content)), false}));
            i = close + 1;
            continue;
          }
        }
      }
    }
    // Copies a whole code point, so i always rests on a character boundary and the tests above
    // never begin inside a multibyte character.
    const std::size_t n = cp_len(t, i);
    buf.append(t, i, n);
    i += n;
  }
  flush();
  return out;
}

// ---- blocks ----

struct State {
  std::vector<std::string> lines;
  // Index of the next unread line. Every branch of parse_blocks has to move it forward or leave
  // the loop, as the loop would otherwise never end.
  std::size_t pos = 0;
  std::vector<std::string> authors;
  std::optional<std::string> title;
  std::optional<std::int32_t> year;
  bool has_line() const { return pos < lines.size(); }
  // Requires has_line(). The view points into lines, which parsing does not modify, so it stays
  // valid after pos moves on.
  std::string_view line() const { return lines[pos]; }
};

DocNodes parse_blocks(State& s, std::size_t indent, int depth);

// A nested document over some lines: fresh metadata, the same depth budget.
DocNodes sub_document(std::vector<std::string> lines, int depth) {
  // A title, author or date set inside the nested lines is dropped with this State and does not
  // reach the outer document. Parsing at indent 0 allows headings and footnote definitions in
  // there.
  State sub;
  sub.lines = std::move(lines);
  return parse_blocks(sub, 0, depth + 1);
}

// Tells whether a line ends the paragraph before it. Headings are asked for only at indent 0,
// matching parse_blocks, which does not recognise them in indented content.
bool starts_construct(std::string_view l, bool headings) {
  return (headings && org_heading(l)) || org_keyword(l) || org_block_begin(l) || org_is_table_row(l) ||
         org_is_rule(l) || org_list_marker(l).kind != 2 || org_drawer_start(l) || org_is_fixed_width(l) ||
         org_is_comment(l);
}

DocNode org_paragraph(State& s, std::size_t indent) {
  // The first line is taken without any test. parse_blocks relies on this for an unclosed drawer,
  // whose opening line looks like a construct and would otherwise never be consumed.
  std::string text(items::trim_ws(s.line()));
  ++s.pos;
  while (s.has_line()) {
    const std::string_view l = s.line();
    if (org_blank(l) || starts_construct(l, indent == 0)) break;
    // Inside a list item, a line indented less than the item's content belongs to something
    // further out.
    if (indent > 0 && leading_spaces(l) < indent) break;
    text += '\n';
    text += items::trim_ws(l);
    ++s.pos;
  }
  return md::paragraph(org_inline(text));
}

// Reads the block whose opening line is at pos and leaves pos after its end line. The name arrives
// upper-cased from org_block_begin, so the comparisons here are exact, while the end line matches
// in either case.
DocNodes org_block(State& s, const std::string& name, const std::string& params, int depth) {
  ++s.pos;
  const std::string marker = "#+END_" + name;
  std::vector<std::string> content;
  std::size_t start = s.pos;
  // Without an end line the block runs to the last line.
  std::size_t end = s.lines.size();
  for (std::size_t k = start; k < s.lines.size(); ++k)
    if (items::ascii_iequals(items::trim_ws(s.lines[k]), marker)) {
      end = k;
      break;
    }
  for (std::size_t k = start; k < end; ++k) content.push_back(s.lines[k]);
  s.pos = end < s.lines.size() ? end + 1 : s.lines.size();
  if (name == "COMMENT") return {};
  if (name == "QUOTE" || name == "CENTER") {
    DocNodes inner = sub_document(content, depth);
    // Centring has no node of its own here, so the content joins the surrounding blocks directly.
    if (name == "CENTER") return inner;
    DocNode quote(md::BlockQuote{});
    quote.children = std::move(inner);
    return {std::move(quote)};
  }
  // Removes the indentation that all non-blank lines share: with 4 and 6 leading spaces, 4 are cut
  // and the second line keeps 2. Blank lines do not count, and one shorter than the cut becomes
  // empty. If there are only blank lines, nothing is cut.
  std::size_t common = std::string::npos;
  for (const auto& l : content)
    if (!org_blank(l)) common = std::min(common, leading_spaces(l));
  if (common == std::string::npos) common = 0;
  std::string code;
  std::vector<std::string> body;
  for (auto l : content) {
    l = l.size() < common ? std::string() : l.substr(common);
    // Org protects lines in a block that begin with "*" or "#+" by a leading comma. One comma is
    // taken off, after the indentation is gone so that it is found at the start.
    if (l.starts_with(",*") || l.starts_with(",#+")) l.erase(0, 1);
    body.push_back(l);
  }
  for (std::size_t k = 0; k < body.size(); ++k) {
    if (k) code += '\n';
    code += body[k];
  }
  // The language is the first parameter: "python :results output" gives "python". With no blank in
  // params, find_first_of returns npos and the whole string is used.
  auto first_word = [&] {
    std::string_view p = params;
    return std::string(p.substr(0, p.find_first_of(" \t")));
  };
  if (name == "SRC") return {code_block_node(first_word(), code)};
  if (name == "EXAMPLE") return {code_block_node("", code)};
  if (name == "EXPORT") return {code_block_node(items::ascii_lower(first_word()), code)};
  if (name == "VERSE") {
    DocNodes inl;
    // Verse keeps its line structure: each line is parsed by itself, so markup cannot span two
    // lines, and hard breaks go between them.
    for (std::size_t k = 0; k < body.size(); ++k) {
      if (k) inl.push_back(DocNode(md::HardBreak{}));
      for (auto& n : org_inline(body[k])) inl.push_back(std::move(n));
    }
    return {md::paragraph(std::move(inl))};
  }
  // A block name without special treatment turns into the language of a code block, so
  // "#+BEGIN_NOTE" gives one marked "note".
  return {code_block_node(items::ascii_lower(name), code)};
}

// Reads one list, starting at a line that must carry a marker. Items belong together if kind and
// indent both equal those of the first; deeper markers become nested lists through parse_blocks,
// and a different kind at the same indent ends the list.
DocNode org_list(State& s, int depth) {
  const ListMarker first = org_list_marker(s.line());
  DocNode list(md::List{std::nullopt, first.kind == 1, true});
  bool tight = true;
  std::optional<std::uint32_t> start;
  bool start_read = false;
  while (s.has_line()) {
    const ListMarker m = org_list_marker(s.line());
    if (m.kind != first.kind || m.indent != first.indent) break;
    const std::string_view item_line = s.line();
    if (first.kind == 1 && !start_read) {
      start_read = true;
      const std::string_view t = trim_start(item_line);
      // Adding digits stops as soon as the value passes 32 bits, so the 64-bit sum cannot
      // overflow. A number that large leaves start unset.
      std::uint64_t v = 0;
      std::size_t d = 0;
      while (d < t.size() && t[d] >= '0' && t[d] <= '9' && v <= 0xFFFFFFFFull)
        v = v * 10 + static_cast<unsigned>(t[d++] - '0');
      if (d > 0 && v <= 0xFFFFFFFFull) start = static_cast<std::uint32_t>(v);
    }
    std::string text(item_line.substr(std::min(m.content_start, item_line.size())));
    // 2 means no checkbox, 0 open and 1 done. The half-done "[-]" counts as open.
    std::uint8_t task = 2;
    if (text.starts_with("[ ] ") || text.starts_with("[-] ")) {
      task = 0;
      text.erase(0, 4);
    } else if (text.starts_with("[X] ") || text.starts_with("[x] ")) {
      task = 1;
      text.erase(0, 4);
    }
    ++s.pos;
    while (s.has_line()) {
      const std::string_view l = s.line();
      // Continuation lines must be indented beyond the marker. Blank lines, markers, blocks and
      // table rows end the item's own text and are left for the nested parse below.
      if (org_blank(l) || org_list_marker(l).kind != 2 || leading_spaces(l) <= m.indent ||
          org_block_begin(l) || org_is_table_row(l))
        break;
      text += '\n';
      text += items::trim_ws(l);
      ++s.pos;
    }
    DocNodes inl;
    // A description item: "term :: meaning" becomes the bold term, a dash and the meaning. The
    // split is at the first " :: ", whose length is the 4 skipped.
    if (const auto sep = text.find(" :: "); sep != std::string::npos) {
      inl.push_back(with_children(DocNode(md::Strong{}),
                                  org_inline(items::trim_ws(std::string_view(text).substr(0, sep)))));
      inl.push_back(md::text_node(" — "));
      for (auto& n : org_inline(std::string_view(text).substr(sep + 4))) inl.push_back(std::move(n));
    } else {
      inl = org_inline(text);
    }
    DocNode item(md::ListItem{task});
    item.children.push_back(md::paragraph(std::move(inl)));
    // Nested content: the next non-blank line indented beyond the item.
    std::size_t look = s.pos;
    while (look < s.lines.size() && org_blank(s.lines[look])) ++look;
    if (look < s.lines.size() && leading_spaces(s.lines[look]) > m.indent) {
      // A blank line between the item's text and its nested content makes the whole list loose, as
      // does one between two items further down.
      if (look > s.pos) tight = false;
      s.pos = look;
      // With m.indent + 1 as the minimum, the nested parse stops at the next sibling marker and
      // leaves pos on it.
      DocNodes nested = depth < kOrgMaxDepth ? parse_blocks(s, m.indent + 1, depth + 1)
                                             : DocNodes{org_paragraph(s, m.indent + 1)};
      for (auto& n : nested) item.children.push_back(std::move(n));
    }
    list.children.push_back(std::move(item));
    look = s.pos;
    while (look < s.lines.size() && org_blank(s.lines[look])) ++look;
    if (look < s.lines.size()) {
      const ListMarker next = org_list_marker(s.lines[look]);
      // The blank lines are skipped only if another item of this list follows. Otherwise pos stays
      // before them and the caller continues from there.
      if (next.kind == first.kind && next.indent == first.indent) {
        if (look > s.pos) tight = false;
        s.pos = look;
        continue;
      }
    }
    break;
  }
  auto& l = std::get<md::List>(list.kind);
  l.tight = tight;
  // A list starting at 1 needs no explicit number, so only something like "3." is recorded.
  if (first.kind == 1 && start && *start != 1) l.start = start;
  return list;
}

// Reads blocks until the lines run out or, for indent above 0, until a non-blank line is indented
// less, which is left unread for the caller. Headings and footnote definitions are recognised only
// at indent 0.
DocNodes parse_blocks(State& s, std::size_t indent, int depth) {
  DocNodes out;
  // A "#+CAPTION:" names the block after it (a picture, a table): it goes
  // under that block as an italic line.
  std::optional<DocNode> caption;
  // The size of out when the caption was read, which is the index its block will get. With 3, the
  // block lands at 3 and the caption is inserted at 4. Until out has grown, the caption keeps
  // waiting.
  std::size_t caption_at = 0;
  auto place_caption = [&] {
    if (caption && out.size() > caption_at) {
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(caption_at) + 1, std::move(*caption));
      caption.reset();
    }
  };
  while (s.has_line()) {
    // Placed at the head of the loop because the branches end in continue, so one call here covers
    // whichever of them added the block.
    place_caption();
    const std::string_view l = s.line();
    if (indent > 0 && !org_blank(l) && leading_spaces(l) < indent) break;
    if (org_blank(l)) {
      ++s.pos;
      continue;
    }
    if (indent == 0) {
      if (auto h = org_heading(l)) {
        std::string title = h->second;
        // Tags are the last word of the title if enclosed in colons: "Plan :work:home:" becomes
        // "Plan". A title that is a single word has no blank to split at and is kept. Bytes from
        // 0x80 up are accepted, which allows tags in other scripts.
        const auto ws = title.find_last_of(" \t");
        if (ws != std::string::npos) {
          const std::string tags(items::trim_ws(std::string_view(title).substr(ws + 1)));
          bool ok = tags.size() > 2 && tags.front() == ':' && tags.back() == ':';
          for (std::size_t k = 1; ok && k + 1 < tags.size(); ++k) {
            const char c = tags[k];
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '_' || c == '@' ||
                  c == '#' || c == '%' || static_cast<unsigned char>(c) >= 0x80))
              ok = false;
          }
          if (ok) title = std::string(items::trim_ws_end(std::string_view(title).substr(0, ws)));
        }
        ++s.pos;
        while (s.has_line()) {
          const std::string_view n = trim_start(s.line());
          if (n.starts_with("SCHEDULED:") || n.starts_with("DEADLINE:") || n.starts_with("CLOSED:")) break;
          const auto drawer = org_drawer_start(s.line());
          if (!drawer || (*drawer != "PROPERTIES" && *drawer != "LOGBOOK")) break;
          std::size_t k = s.pos + 1;
          while (k < s.lines.size() && !org_is_drawer_end(s.lines[k])) ++k;
          // An unclosed drawer is not skipped here, since that would swallow the rest of the
          // document; the main loop gets to see its line.
          if (k >= s.lines.size()) break;
          s.pos = k + 1;
        }
        // Markdown has six heading levels, so eight stars also give level 6.
        out.push_back(
            md::heading(static_cast<std::uint8_t>(std::min<std::size_t>(h->first, 6)), org_inline(title)));
        continue;
      }
    }
    if (auto kw = org_keyword(l)) {
      // The line is consumed whatever its key, so an unknown keyword or an empty value leaves
      // nothing in the output.
      ++s.pos;
      const auto& [key, value] = *kw;
      if (key == "TITLE" && !value.empty()) {
        // Repeated title lines are joined with a space.
        s.title = s.title ? *s.title + " " + value : value;
      } else if (key == "AUTHOR" && !value.empty()) {
        std::string v = value;
        // The full-width comma takes three bytes in UTF-8. Replacing it first lets the loop below
        // split at one kind of comma, so "A and B，C" gives three authors.
        for (auto p = v.find("，"); p != std::string::npos; p = v.find("，")) v.replace(p, 3, ",");
        std::size_t pos = 0;
        while (pos <= v.size()) {
          const auto comma = v.find(',', pos);
          const std::string piece =
              v.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
          std::size_t q = 0;
          while (q <= piece.size()) {
            const auto a = piece.find(" and ", q);
            const std::string part(items::trim_ws(
                std::string_view(piece).substr(q, a == std::string::npos ? std::string::npos : a - q)));
            if (!part.empty()) s.authors.push_back(part);
            if (a == std::string::npos) break;
            q = a + 5;
          }
          if (comma == std::string::npos) break;
          pos = comma + 1;
        }
      } else if (key == "DATE" && !s.year) {
        // The first date in which a year is found wins. One without a year leaves the field open
        // for a later line.
        if (auto y = year_in_text(value)) s.year = static_cast<std::int32_t>(*y);
      } else if (key == "SUBTITLE" && !value.empty()) {
        out.push_back(md::paragraph({with_children(DocNode(md::Emphasis{}), org_inline(value))}));
      } else if (key == "CAPTION" && !value.empty()) {
        // A second caption before any block replaces the first.
        caption = md::paragraph({with_children(DocNode(md::Emphasis{}), org_inline(value))});
        caption_at = out.size();
      }
      continue;
    }
    if (auto b = org_block_begin(l)) {
      for (auto& n : org_block(s, b->first, b->second, depth)) out.push_back(std::move(n));
      continue;
    }
    if (org_is_comment(l)) {
      ++s.pos;
      continue;
    }
    if (auto drawer = org_drawer_start(l)) {
      std::size_t k = s.pos + 1;
      while (k < s.lines.size() && !org_is_drawer_end(s.lines[k])) ++k;
      if (k < s.lines.size()) {
        std::vector<std::string> content(s.lines.begin() + static_cast<std::ptrdiff_t>(s.pos + 1),
                                         s.lines.begin() + static_cast<std::ptrdiff_t>(k));
        s.pos = k + 1;
        // Property and log drawers hold bookkeeping and are left out; the content of other drawers
        // appears as if the drawer lines were not there.
        if (*drawer != "PROPERTIES" && *drawer != "LOGBOOK" && depth < kOrgMaxDepth)
          for (auto& n : sub_document(std::move(content), depth)) out.push_back(std::move(n));
        continue;
      }
      // With no end line, the opening line is ordinary text and starts a paragraph.
      out.push_back(org_paragraph(s, indent));
      continue;
    }
    if (org_is_rule(l)) {
      ++s.pos;
      out.push_back(DocNode(md::ThematicBreak{}));
      continue;
    }
    if (org_is_table_row(l)) {
      std::vector<std::vector<DocNodes>> rows;
      while (s.has_line() && org_is_table_row(s.line())) {
        const std::string_view t = items::trim_ws(s.line());
        ++s.pos;
        // Drops separator rows such as "|---+---|". A row like "| - | - |" has a blank after the
        // first bar and remains data.
        if (t.size() > 1 && (t[1] == '-' || t[1] == '+') &&
            t.find_first_not_of("|-+ ") == std::string_view::npos)
          continue;
        std::string_view inner = t.substr(1);
        // The closing bar is optional: "| a | b |" and "| a | b" both give two cells, where
        // keeping the bar would add an empty third one.
        if (inner.ends_with('|')) inner.remove_suffix(1);
        std::vector<DocNodes> cells;
        std::size_t p = 0;
        while (true) {
          const auto bar = inner.find('|', p);
          cells.push_back(
              org_inline(items::trim_ws(inner.substr(p, bar == std::string_view::npos ? bar : bar - p))));
          if (bar == std::string_view::npos) break;
          p = bar + 1;
        }
        rows.push_back(std::move(cells));
      }
      std::size_t columns = 0;
      // The widest row sets the width, and shorter rows are filled up with empty cells so that the
      // table is rectangular. The first remaining row serves as the header.
      for (const auto& r : rows) columns = std::max(columns, r.size());
      DocNode table(md::Table{std::string(columns, '\0')});
      for (std::size_t r = 0; r < rows.size(); ++r) {
        DocNode row(md::TableRow{r == 0});
        for (std::size_t c = 0; c < columns; ++c) {
          DocNode cell(md::TableCell{1, 1});
          if (c < rows[r].size()) cell.children = std::move(rows[r][c]);
          row.children.push_back(std::move(cell));
        }
        table.children.push_back(std::move(row));
      }
      // A table made of separator rows alone has no rows left and produces nothing.
      if (!rows.empty()) out.push_back(std::move(table));
      continue;
    }
    if (org_is_fixed_width(l)) {
      std::string code;
      bool first = true;
      while (s.has_line() && org_is_fixed_width(s.line())) {
        const std::string_view t = trim_start(s.line());
        if (!first) code += '\n';
        first = false;
        // Takes off the colon and one space, so deeper indentation survives. A lone ":" stands for
        // an empty line in the code block.
        code += t.size() > 2 ? t.substr(2) : std::string_view();
        ++s.pos;
      }
      out.push_back(code_block_node("", code));
      continue;
    }
    if (indent == 0) {
      if (auto fn = org_footnote_def(l)) {
        std::string text = fn->second;
        ++s.pos;
        // The note continues over the following lines up to a blank line, a heading or the next
        // definition.
        while (s.has_line() && !org_blank(s.line()) && !org_heading(s.line()) &&
               !org_footnote_def(s.line())) {
          text += '\n';
          text += items::trim_ws(s.line());
          ++s.pos;
        }
        DocNode def(md::FootnoteDefinition{fn->first});
        def.children.push_back(md::paragraph(org_inline(text)));
        out.push_back(std::move(def));
        continue;
      }
    }
    if (org_list_marker(l).kind != 2) {
      out.push_back(org_list(s, depth));
      continue;
    }
    out.push_back(org_paragraph(s, indent));
  }
  // Serves a caption whose block was the last one, since the loop has ended without another pass
  // through its head.
  place_caption();
  if (caption) out.push_back(std::move(*caption));  // nothing followed it
  return out;
}

// Leading blanks and tabs become spaces, a tab counting eight.
std::string expand_indent(std::string_view line) {
  // Each tab adds eight spaces whatever its column, so a space and a tab give nine. Tabs after the
  // first other character are kept.
  std::size_t n = 0, width = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) width += line[n++] == '\t' ? 8 : 1;
  return std::string(width, ' ') + std::string(line.substr(n));
}

}  // namespace

DocNodes org_inline(std::string_view text) { return inline_at(text, 0); }

ReaderOutput org_text_to_markdown(std::string_view text) {
  State s;
  std::size_t pos = 0;
  // The comparison includes the end, so "a\n" yields "a" and an empty line, and empty text yields
  // one empty line. parse_blocks skips both.
  while (pos <= text.size()) {
    const auto nl = text.find('\n', pos);
    s.lines.push_back(
        expand_indent(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos)));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // Has to run before the metadata is copied, because parsing is what fills the title, authors and
  // year in s.
  DocNodes nodes = parse_blocks(s, 0, 0);
  ReaderOutput out;
  out.markdown = doc_nodes_render(std::move(nodes));
  out.title = s.title;
  out.authors = s.authors;
  out.year = s.year;
  out.format = "org";
  return out;
}

ReaderOutput org_file_read(const std::filesystem::path& path) {
  return org_text_to_markdown(text_prepare(document_text(path, "读取 .org 失败")));
}

}  // namespace varo
