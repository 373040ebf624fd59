/*
 * Converts reStructuredText to Markdown by way of a DocNode tree. The text is split into lines
 * with tabs expanded, a first pass collects substitution definitions, and rst_blocks then
 * recognises one block at a time, calling itself for indented bodies and the inline scanner for
 * running text. One RstState travels by reference through all these calls and gathers targets,
 * heading styles, footnote counters and metadata. A reference may come before its target, so it is
 * first stored as a link with a marked placeholder URL. rst_refs_resolve replaces those
 * placeholders, and it has to run after the whole parse and before pictures are collected and the
 * tree is rendered.
 */
#include "core/convert/rst.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <optional>
#include <variant>

#include "core/convert/doc_nodes.h"
#include "core/convert/markup_pictures.h"
#include "core/convert/read_text.h"
#include "core/items/text_util.h"
#include "core/web/encoding.h"

namespace varo {

namespace {

namespace md = kiv::md;
using md::DocNode;
using md::DocNodes;
using Lines = std::vector<std::string>;

// Nested bodies deeper than this are kept as raw text: a hostile document
// cannot exhaust the stack.
constexpr unsigned kMaxBlockDepth = 64;
// Substitutions expand inside substitutions only this deep.
constexpr int kMaxSubstDepth = 3;
// Alias chains of targets are followed this far.
constexpr int kMaxAliasSteps = 8;

// The length is given because the literal starts with a NUL byte. Without it the view would end at
// that byte and be empty, and rst_refs_resolve would then take every link for an unresolved
// reference.
constexpr std::string_view kRefMarker{"\0rst:", 5};

// One substitution definition. A replacement text is stored as source and parsed as inline markup
// at each use, so it can itself contain substitutions; an image is turned straight into a node.
struct SubstValue {
  bool image = false;
  std::string text;  // replacement text, or the image URI
  std::string alt;
};

// State of one document, shared by the nested calls. The substitutions are complete before block
// parsing starts; the other members grow as blocks are read, so their contents depend on reading
// order.
struct RstState {
  // Pairs of adornment character and "has an overline", in order of first appearance. The index of
  // a pair is the heading depth, so "=" with an overline and "=" without one are two different
  // levels.
  std::vector<std::pair<char32_t, bool>> section_styles;
  // The zero-based style index of each heading in document order; element 0 belongs to the first
  // heading.
  std::vector<unsigned> heading_levels;
  // Normalised heading title to "#slug". Entries are added with emplace, so the first of two equal
  // titles keeps the name.
  std::map<std::string, std::string> section_targets;
  // Normalised name to URI, or to an alias ending in "_". The first definition of a name wins, and
  // rst_resolve_name looks here before it looks at section titles.
  std::map<std::string, std::string> explicit_targets;
  // A pending internal target: a name, or an index into the anonymous list.
  std::vector<std::variant<std::string, std::size_t>> pending_targets;
  // URIs of anonymous targets by position. An empty string holds the place of a target whose URI
  // is not known yet, so that later targets keep their index.
  std::vector<std::string> anonymous_targets;
  // Index given to the next anonymous reference. The first such reference takes the first
  // anonymous target, the second takes the second, and so on.
  std::size_t anonymous_ref_count = 0;
  std::map<std::string, SubstValue> substitutions;
  std::optional<std::string> doc_title;
  std::vector<std::string> doc_authors;
  std::optional<std::int32_t> doc_year;
  // Reset before each block and set by the include directives, so that a top-level include
  // placeholder does not count as body text.
  bool include_seen = false;
  // Once this is set, a top-level field list is ordinary content and no longer supplies authors
  // and year.
  bool body_started = false;
  // Set when top-level content is met before any heading; the first heading is then not used as
  // the document title.
  bool content_before_sections = false;
  unsigned block_depth = 0;
  int substitution_depth = 0;
  std::uint32_t fn_counters[4] = {0, 0, 0, 0};  // number refs, number defs, symbol refs, symbol defs
};

bool is_ws(char32_t c) { return items::is_unicode_space(c); }
bool rst_blank(std::string_view s) { return items::trim_ws(s).empty(); }
// std::isalnum is defined only for unsigned char values and EOF, so code points from 0x80 up go to
// ICU instead.
bool is_alnum(char32_t c) {
  return c < 0x80 ? std::isalnum(static_cast<int>(c)) != 0 : u_isalnum(static_cast<UChar32>(c));
}

// Counts spaces only. Tabs are already gone, because rst_expand_tabs runs on each line before
// block parsing.
std::size_t rst_leading_spaces(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && s[n] == ' ') ++n;
  return n;
}
bool indented(std::string_view s) { return !s.empty() && s[0] == ' '; }

std::string to_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) items::utf8_append(out, c);
  return out;
}

// Tab stops are every 8 columns, counted in code points: for "ab\tc" the column is 2, so 8 - 2 = 6
// spaces are added and "c" lands in column 8. Trailing whitespace is cut as well, which lets later
// tests such as ends_with("::") look at the last visible character.
std::string rst_expand_tabs(std::string_view line) {
  std::string out;
  std::size_t col = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    const std::size_t s = i;
    const char32_t c = items::utf8_next(line, i);
    if (c == '\t') {
      const std::size_t n = 8 - col % 8;
      out.append(n, ' ');
      col += n;
    } else {
      out.append(line, s, i - s);
      ++col;
    }
  }
  return std::string(items::trim_ws_end(out));
}

// These characters count as boundaries on both sides of inline markup, so "，*x*。" is emphasis
// although no space surrounds it.
const std::u32string& cjk_punct() {
  static const std::u32string s = U"，。、；：？！（）【】《》「」『』〈〉〔〕［］｛｝“”‘’—–…·・";
  return s;
}
bool in_cjk_punct(char32_t c) { return cjk_punct().find(c) != std::u32string::npos; }

// Tells whether markup may end just before `pos`: at the end of the text, or before whitespace,
// CJK punctuation or one of the listed ASCII marks. "*a*b" stays plain because "b" is none of
// these.
bool rst_end_char_ok(const std::u32string& s, std::size_t pos) {
  if (pos >= s.size()) return true;
  const char32_t c = s[pos];
  if (is_ws(c) || in_cjk_punct(c)) return true;
  return std::u32string_view(U"-.,:;!?\\/'\")]}>").find(c) != std::u32string_view::npos;
}

// `p` is the preceding character, 0 at the start of the text.
bool start_boundary(char32_t p) {
  if (p == 0) return true;
  if (is_ws(p) || in_cjk_punct(p)) return true;
  return std::u32string_view(U"-:/'\"<([{").find(p) != std::u32string_view::npos;
}

// Checks the character right after a start-string at `next`. Whitespace there means no markup, so
// "2 * 3" keeps its star. A start-string enclosed in matching quotes or brackets, as in "(*)", is
// plain text too.
bool rst_start_ok(char32_t p, const std::u32string& s, std::size_t next) {
  if (next >= s.size() || is_ws(s[next])) return false;
  const char32_t f = s[next];
  if ((p == '"' || p == '\'') && f == p) return false;
  if ((p == '(' && f == ')') || (p == '<' && f == '>') || (p == '[' && f == ']') || (p == '{' && f == '}'))
    return false;
  return true;
}

// Returns the index of the first acceptable end-string, which lies after `start`, so the content
// is never empty. Whitespace before the end-string rules it out, and so does a backslash when
// `backslash_rule` is set; inline literals pass false because a backslash is content there. A
// rejected candidate does not stop the search: in "**b ** c**" the middle pair is passed over and
// the last one closes.
std::optional<std::size_t> rst_find_end(const std::u32string& s, std::size_t start, std::u32string_view end,
                                        bool backslash_rule) {
  for (std::size_t p = s.find(end, start); p != std::u32string::npos; p = s.find(end, p + 1)) {
    if (p <= start) continue;
    const char32_t before = s[p - 1];
    if (is_ws(before) || (backslash_rule && before == '\\')) continue;
    if (!rst_end_char_ok(s, p + end.size())) continue;
    return p;
  }
  return std::nullopt;
}

std::string rst_unescape(std::u32string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      if (!is_ws(s[i + 1])) out += s[i + 1];
      ++i;
      continue;
    }
    out += s[i];
  }
  return to_utf8(out);
}
std::string rst_unescape(std::string_view s) {
  const auto u = items::utf8_decode(s);
  return rst_unescape(std::u32string_view(u.data(), u.size()));
}

// Used for URIs, which may be broken over several source lines; the pieces must join with nothing
// between them.
std::string remove_whitespace(std::string_view s) {
  std::string out;
  for (auto w : items::split_ws(s)) out += w;
  return out;
}

std::u32string u32(std::string_view s) {
  const auto v = items::utf8_decode(s);
  return std::u32string(v.begin(), v.end());
}

DocNode text_node(std::string t) { return md::text_node(std::move(t)); }
DocNode wrap(md::DocNodeKind kind, DocNodes kids) { return DocNode(std::move(kind), std::move(kids)); }
DocNode inline_code(std::string t) {
  md::Code c;
  c.text = std::move(t);
  return DocNode(std::move(c));
}
DocNode link_node(std::string url, DocNodes kids) {
  md::Link l;
  l.url = std::move(url);
  return DocNode(std::move(l), std::move(kids));
}

// ---- inline markup ----

DocNodes rst_inline(std::string_view text, RstState& st);
unsigned east_asian_width(char32_t c);

// Turns a footnote label into the one used in the output. "#" and "*" are numbered separately for
// references and definitions, so the second "[#]_" and the second ".. [#]" both get "2"; "*" gives
// "sym1", "sym2" and so on. "#note" becomes "note", and "3" stays "3". `ok` is false for an empty
// label or one with other characters. Every call with "#" or "*" advances a counter, so call it
// once per footnote.
std::string rst_footnote_label_side(std::string_view label, RstState& st, bool refs, bool& ok) {
  ok = true;
  if (label == "#") return std::to_string(++st.fn_counters[refs ? 0 : 1]);
  if (label == "*") return "sym" + std::to_string(++st.fn_counters[refs ? 2 : 3]);
  std::string_view name = label;
  if (name.starts_with('#')) name.remove_prefix(1);
  if (name.empty()) {
    ok = false;
    return {};
  }
  std::size_t i = 0;
  char32_t last = 0;
  while (i < name.size()) {
    last = items::utf8_next(name, i);
    if (!is_alnum(last) && last != '-' && last != '_' && last != '.') {
      ok = false;
      return {};
    }
  }
  // The last character has to be a letter or digit: "a-b" is a label, "a-" is not.
  if (!is_alnum(last)) {
    ok = false;
    return {};
  }
  return std::string(name);
}

// Reads ":name:" at `i` and returns the name with the length including both colons. Inner colons
// belong to the name: ":py:func:" gives "py:func" and 9. The scan is greedy and must end on a
// colon, and the name must start with an ASCII letter or digit, so "::" is refused.
std::optional<std::pair<std::string, std::size_t>> rst_role_prefix(const std::u32string& s, std::size_t i) {
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  std::size_t j = i + 1;
  while (j < s.size() && s[j] < 0x80 &&
         (std::isalnum(static_cast<int>(s[j])) ||
          std::u32string_view(U"-_.+:").find(s[j]) != std::u32string_view::npos))
    ++j;
  if (j == i + 1 || s[j - 1] != ':') return std::nullopt;
  const std::u32string name = s.substr(i + 1, j - i - 2);
  if (name.empty() || name[0] >= 0x80 || !std::isalnum(static_cast<int>(name[0]))) return std::nullopt;
  return std::pair{to_utf8(name), j - i};
}

// The visible text of a role. "Title <target>" is reduced to "Title", and leading "~" or "!" marks
// are dropped, so "~os.path" shows as "os.path".
std::string rst_role_text(std::string_view content) {
  std::string t = rst_unescape(content);
  if (!t.empty() && t.back() == '>') {
    const auto lt = t.rfind(" <");
    if (lt != std::string::npos) t = std::string(items::trim_ws(std::string_view(t).substr(0, lt)));
  }
  std::size_t k = 0;
  while (k < t.size() && (t[k] == '~' || t[k] == '!')) ++k;
  return t.substr(k);
}

// Maps a role to a node, ignoring ASCII case. A role with a colon in its name that matched no
// earlier test, such as "py:func", becomes code; an unknown role without one falls through to
// plain text, so its content is kept.
DocNode rst_apply_role(std::string_view role_in, std::string_view content) {
  const std::string role = items::ascii_lower(role_in);
  auto is = [&](std::initializer_list<std::string_view> names) {
    for (auto n : names)
      if (role == n) return true;
    return false;
  };
  // Math is handled before any unescaping, because a backslash in TeX is part of the formula.
  if (role == "math") {
    md::Math m;
    m.tex = std::string(items::trim_ws(content));
    return DocNode(std::move(m));
  }
  if (is({"code", "literal", "samp", "file", "kbd", "command", "program", "envvar", "option", "regexp",
          "makevar", "mailheader", "mimetype", "newsgroup"}))
    return inline_code(rst_unescape(content));
  if (is({"emphasis", "title-reference", "title", "t", "dfn"}))
    return wrap(md::Emphasis{}, {text_node(rst_unescape(content))});
  if (role == "strong") return wrap(md::Strong{}, {text_node(rst_unescape(content))});
  if (is({"pep", "pep-reference"})) return text_node("PEP " + rst_role_text(content));
  if (is({"rfc", "rfc-reference"})) return text_node("RFC " + rst_role_text(content));
  if (is({"func", "meth", "class", "mod", "attr", "obj", "data", "exc", "const"}) ||
      role.find(':') != std::string::npos)
    return inline_code(rst_role_text(content));
  return text_node(rst_role_text(content));
}

// Builds the link for `text`_ or `text <target>`_. Without a target the URL is a placeholder: "a:"
// with a running number for anonymous references, "n:" with the normalised name for named ones.
// With a target the URI is known at once, and an anonymous reference then does not use up a
// number, which keeps the remaining ones matched to their targets.
DocNode rst_reference_node(std::string_view ref, bool anonymous, RstState& st) {
  std::string text(ref);
  std::optional<std::string> target;
  if (!text.empty() && text.back() == '>') {
    // Finds the last "<" that opens the text or follows whitespace. In "a<b>" there is none, so
    // the whole string stays the reference name.
    auto lt = text.rfind('<');
    while (lt != std::string::npos && lt != 0 && !std::isspace(static_cast<unsigned char>(text[lt - 1])))
      lt = lt == 0 ? std::string::npos : text.rfind('<', lt - 1);
    if (lt != std::string::npos) {
      target = text.substr(lt + 1, text.size() - lt - 2);
      std::string before(items::trim_ws(std::string_view(text).substr(0, lt)));
      // With no text before the "<", the target itself is shown.
      text = before.empty() ? *target : before;
    }
  }
  DocNodes kids;
  kids.push_back(text_node(rst_unescape(text)));
  if (!target) {
    if (anonymous)
      return link_node(std::string(kRefMarker) + "a:" + std::to_string(st.anonymous_ref_count++),
                       std::move(kids));
    return link_node(std::string(kRefMarker) + "n:" + rst_subst_name(text), std::move(kids));
  }
  const std::string& t = *target;
  // An unescaped "_" at the end makes the target another reference's name instead of a URI. It is
  // stored as a named placeholder and looked up at the end like the others.
  if (!t.empty() && t.back() == '_' && !t.ends_with("\\_")) {
    std::string alias = t.substr(0, t.size() - 1);
    if (alias.size() >= 2 && alias.front() == '`' && alias.back() == '`')
      alias = alias.substr(1, alias.size() - 2);
    return link_node(std::string(kRefMarker) + "n:" + rst_subst_name(alias), std::move(kids));
  }
  std::string uri = remove_whitespace(t);
  // A named reference with its own URI also defines its text as a target, so a later `text`_ leads
  // to the same place.
  if (!anonymous) st.explicit_targets.emplace(rst_subst_name(text), uri);
  return link_node(std::move(uri), std::move(kids));
}

// Interpreted text or a phrase reference at the backquote `i`.
std::optional<std::pair<DocNodes, std::size_t>> rst_interpreted(const std::u32string& s, std::size_t i,
                                                                const std::optional<std::string>& role,
                                                                RstState& st) {
  // Tries each closing backquote in turn until one fits, and returns the nodes with the number of
  // characters used from `i`. A closing quote is rejected if the content would be empty, if
  // whitespace or a backslash stands before it, or if the character after the suffix is no
  // boundary. A suffix is read only when no role came in front.
  for (std::size_t q = s.find(U'`', i + 1); q != std::u32string::npos; q = s.find(U'`', q + 1)) {
    if (q == i + 1 || is_ws(s[q - 1]) || s[q - 1] == '\\') continue;
    const std::string content = to_utf8(std::u32string_view(s).substr(i + 1, q - i - 1));
    std::size_t after = q + 1;
    int suffix = 0;  // 1 anonymous, 2 named, 3 role
    std::string suffix_role;
    if (!role) {
      // "__" has to be tested before "_", which is its prefix. `after` is at most s.size(), the
      // largest position compare accepts without throwing.
      if (s.compare(after, 2, U"__") == 0) {
        suffix = 1;
        after += 2;
      } else if (after < s.size() && s[after] == '_') {
        suffix = 2;
        after += 1;
      } else if (auto r = rst_role_prefix(s, after)) {
        suffix = 3;
        suffix_role = r->first;
        after += r->second;
      }
    }
    if (!rst_end_char_ok(s, after)) continue;
    DocNodes out;
    if (suffix == 1 || suffix == 2)
      out.push_back(rst_reference_node(content, suffix == 1, st));
    else if (role || suffix == 3)
      out.push_back(rst_apply_role(role ? *role : suffix_role, content));
    else
      out.push_back(wrap(md::Emphasis{}, {text_node(rst_unescape(content))}));
    return std::pair{std::move(out), after - i};
  }
  return std::nullopt;
}

// Scans once from left to right. Plain characters collect in `buf`, and a finished construct
// becomes a node. Working on UTF-32 makes every index a whole character, so the boundary tests can
// look at s[i - 1] directly.
DocNodes rst_inline_u32(const std::u32string& s, RstState& st) {
  DocNodes out;
  // Where a search for an end-string failed: it fails from every later
  // start too, so unmatched start-strings cost one scan, not one each.
  std::size_t miss[8];
  std::fill(std::begin(miss), std::end(miss), std::u32string::npos);
  // `miss[slot]` is the earliest start from which a search failed. In "*a *b" the search from 1
  // finds no end, so the one from 4 is answered without scanning. Each slot must stand for one
  // end-string and one rule, otherwise a failure of one construct would hide a match of another.
  auto find_end = [&](int slot, std::size_t start, std::u32string_view end,
                      bool backslash_rule) -> std::optional<std::size_t> {
    if (miss[slot] <= start) return std::nullopt;
    auto found = rst_find_end(s, start, end, backslash_rule);
    if (!found) miss[slot] = std::min(miss[slot], start);
    return found;
  };
  // The same shortcut for backquotes. Text with a role in front uses its own slot, because no
  // suffix is read there and other closing quotes are accepted.
  auto interpreted = [&](int slot, std::size_t at, const std::optional<std::string>& role) {
    std::optional<std::pair<DocNodes, std::size_t>> r;
    if (miss[slot] <= at) return r;
    r = rst_interpreted(s, at, role, st);
    if (!r) miss[slot] = std::min(miss[slot], at);
    return r;
  };
  std::u32string buf;
  // Must run before any node is appended directly to `out`, or the buffered text would end up
  // behind that node.
  auto flush = [&] {
    if (buf.empty()) return;
    out.push_back(text_node(to_utf8(buf)));
    buf.clear();
  };
  auto push = [&](DocNode n) {
    flush();
    out.push_back(std::move(n));
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const char32_t p = i ? s[i - 1] : 0;
    const char32_t c = s[i];
    if (c == '\\') {
      if (i + 1 >= s.size()) {
        buf += c;
        ++i;
      } else {
        if (!is_ws(s[i + 1])) buf += s[i + 1];
        i += 2;
      }
      continue;
    }
    // In the middle of a word nothing can start, so the character is copied as it is.
    if (!start_boundary(p)) {
      buf += c;
      ++i;
      continue;
    }
    const std::u32string_view rest = std::u32string_view(s).substr(i);
    bool done = false;
    // Longer start-strings are tested before their prefixes: "``" before "`" and "**" before "*".
    // If "``" finds no end, the branch is still taken and the character is copied below, so it is
    // not tried again as a single backquote.
    if (rest.starts_with(U"``")) {
      if (rst_start_ok(p, s, i + 2))
        if (auto e = find_end(0, i + 2, U"``", false)) {
          // `*e` counts from the start of `s` while `rest` begins at `i`, hence the length *e - i
          // - 2. Literal content is not unescaped.
          push(inline_code(to_utf8(rest.substr(2, *e - i - 2))));
          i = *e + 2;
          done = true;
        }
    } else if (rest.starts_with(U"**")) {
      if (rst_start_ok(p, s, i + 2))
        if (auto e = find_end(1, i + 2, U"**", true)) {
          push(wrap(md::Strong{}, {text_node(rst_unescape(rest.substr(2, *e - i - 2)))}));
          i = *e + 2;
          done = true;
        }
    } else if (c == '*') {
      if (rst_start_ok(p, s, i + 1))
        if (auto e = find_end(2, i + 1, U"*", true)) {
          push(wrap(md::Emphasis{}, {text_node(rst_unescape(rest.substr(1, *e - i - 1)))}));
          i = *e + 1;
          done = true;
        }
    } else if (rest.starts_with(U"_`")) {
      // An inline target contributes its text to the surrounding run; no node is made and no name
      // is recorded.
      if (auto e = find_end(3, i + 2, U"`", true)) {
        buf += u32(rst_unescape(rest.substr(2, *e - i - 2)));
        i = *e + 1;
        done = true;
      }
    } else if (c == '`') {
      if (rst_start_ok(p, s, i + 1))
        if (auto r = interpreted(5, i, std::nullopt)) {
          flush();
          for (auto& n : r->first) out.push_back(std::move(n));
          i += r->second;
          done = true;
        }
    } else if (c == ':') {
      if (auto role = rst_role_prefix(s, i)) {
        const std::size_t b = i + role->second;
        // Two backquotes after the role prefix would open a literal, so one alone is required
        // here.
        if (b < s.size() && s[b] == '`' && !(b + 1 < s.size() && s[b + 1] == '`'))
          if (auto r = interpreted(6, b, role->first)) {
            flush();
            for (auto& n : r->first) out.push_back(std::move(n));
            i = b + r->second;
            done = true;
          }
      }
    } else if (c == '|') {
      if (rst_start_ok(p, s, i + 1))
        if (auto e = find_end(4, i + 1, U"|", true)) {
          const std::u32string_view name = rest.substr(1, *e - i - 1);
          std::size_t end = *e + 1;
          // A substitution may carry a reference suffix. It is consumed with the closing bar and
          // does not appear in the output.
          if (s.compare(end, 2, U"__") == 0)
            end += 2;
          else if (end < s.size() && s[end] == '_')
            end += 1;
          if (name.find(U'\n') == std::u32string_view::npos && rst_end_char_ok(s, end)) {
            // An unknown name leaves `done` false, so the bar and the name stay in the text as
            // written.
            auto found = st.substitutions.find(rst_subst_name(to_utf8(name)));
            if (found != st.substitutions.end()) {
              if (found->second.image) {
                push(image_node(found->second.text, found->second.alt));
                i = end;
                done = true;
              } else if (st.substitution_depth <= kMaxSubstDepth) {
                // The depth stops a definition that uses itself. With |a| defined as "x |a|",
                // expansion happens at depths 0 to 3 and the fifth use stays literal, giving "x x
                // x x |a|".
                ++st.substitution_depth;
                DocNodes inner = rst_inline(found->second.text, st);
                --st.substitution_depth;
                flush();
                for (auto& n : inner) out.push_back(std::move(n));
                i = end;
                done = true;
              }
            }
          }
        }
    } else if (c == '[') {
      const auto close = s.find(U']', i + 1);
      // The character after "]_" is checked before the label is read, because reading the label
      // may advance a footnote counter.
      if (close != std::u32string::npos && close + 1 < s.size() && s[close + 1] == '_' &&
          rst_end_char_ok(s, close + 2)) {
        bool ok = false;
        std::string label = rst_footnote_label_side(to_utf8(rest.substr(1, close - i - 1)), st, true, ok);
        if (ok) {
          push(DocNode(md::FootnoteReference{std::move(label)}));
          i = close + 2;
          done = true;
        }
      }
    } else {
      static const std::u32string_view schemes[] = {U"https://", U"http://", U"ftp://", U"mailto:"};
      for (auto scheme : schemes) {
        if (!rest.starts_with(scheme)) continue;
        std::size_t e = 0;
        while (e < rest.size() && !is_ws(rest[e]) &&
               std::u32string_view(U"<>\"`").find(rest[e]) == std::u32string_view::npos)
          ++e;
        // Punctuation at the end belongs to the sentence and not to the URL, so a closing bracket
        // or full stop is given back to the text.
        while (e > 0 && (std::u32string_view(U".,;:!?)'\"]").find(rest[e - 1]) != std::u32string_view::npos ||
                         in_cjk_punct(rest[e - 1])))
          --e;
        // A bare scheme with nothing behind it is no link; it is then read as an ordinary word.
        if (e > scheme.size()) {
          const std::string url = to_utf8(rest.substr(0, e));
          DocNode link = link_node(url, {text_node(url)});
          link.as<md::Link>()->style = scheme == U"mailto:" ? md::kEmailAutolink : md::kUrlAutolink;
          push(std::move(link));
          i += e;
          done = true;
        }
        break;
      }
      // Reads a word that may be a reference name. One mark from the set is allowed between two
      // letters or digits, so "a_b" is a single word, while in "my-ref_" the last "_" has nothing
      // after it and is left over as the reference suffix.
      if (!done && is_alnum(c)) {
        std::size_t e = 0;
        while (e < rest.size()) {
          if (is_alnum(rest[e])) {
            ++e;
          } else if (std::u32string_view(U"-_.:+").find(rest[e]) != std::u32string_view::npos &&
                     e + 1 < rest.size() && is_alnum(rest[e + 1])) {
            e += 2;
          } else {
            break;
          }
        }
        int kind = 0;
        std::size_t end = i + e;
        if (s.compare(end, 2, U"__") == 0) {
          kind = 1;
          end += 2;
        } else if (end < s.size() && s[end] == '_') {
          kind = 2;
          end += 1;
        }
        if (kind && rst_end_char_ok(s, end)) {
          push(rst_reference_node(to_utf8(rest.substr(0, e)), kind == 1, st));
          i = end;
          done = true;
        } else {
          // The word is plain text: no markup can start inside it.
          buf.append(rest.substr(0, e));
          i += e;
          continue;
        }
      }
    }
    // An unmatched start-string is output as plain text, one character at a time, so the loop
    // moves forward in every case.
    if (!done) {
      buf += c;
      ++i;
    }
  }
  flush();
  return out;
}

DocNodes rst_inline(std::string_view text, RstState& st) {
  const auto u = items::utf8_decode(text);
  return rst_inline_u32(std::u32string(u.begin(), u.end()), st);
}

// ---- block structure ----

DocNodes rst_blocks(const Lines& lines, RstState& st, bool nested);

// Collects the indented block at `start`, removes the indent its lines share, and returns it with
// the index after its last non-blank line. "   a", "", "     b", "", "c" gives "a", "", "  b" and
// start + 3: blank lines inside are kept, those after the block are left to the caller. Without an
// indented line the block is empty and the index is `start`.
std::pair<Lines, std::size_t> rst_gather_indented(const Lines& lines, std::size_t start) {
  std::size_t end = start;
  for (std::size_t k = start; k < lines.size(); ++k) {
    if (rst_blank(lines[k])) continue;
    if (!indented(lines[k])) break;
    end = k + 1;
  }
  std::size_t common = std::string::npos;
  for (std::size_t k = start; k < end; ++k)
    if (!rst_blank(lines[k])) common = std::min(common, rst_leading_spaces(lines[k]));
  Lines out;
  for (std::size_t k = start; k < end; ++k)
    out.push_back(lines[k].size() >= common && !rst_blank(lines[k]) ? lines[k].substr(common)
                                                                    : std::string());
  return {std::move(out), end};
}

// Accepts a line of two or more copies of one ASCII punctuation character. The range test also
// refuses spaces and the bytes of multi-byte characters.
std::optional<char32_t> rst_adornment_char(std::string_view line) {
  if (line.size() < 2) return std::nullopt;
  const char c = line[0];
  if (!(c > 32 && c < 127) || std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
  for (char x : line)
    if (x != c) return std::nullopt;
  return static_cast<char32_t>(c);
}

// Width in terminal columns rather than characters: "标题" counts 4, so an underline of four
// characters is just as long as that title.
std::size_t display_width(std::string_view s) {
  std::size_t w = 0;
  std::size_t i = 0;
  while (i < s.size()) w += east_asian_width(items::utf8_next(s, i));
  return w;
}

// What rst_list_marker found at the start of a line. `offset` is the byte index where the item's
// text begins. Upper and lower in `seq` cover both roman numerals and single letters, so "h." and
// "i." compare as one list.
struct RstListMarker {
  int kind = 0;  // 0 none, 1 bullet, 2 enumerated
  char32_t bullet = 0;
  int seq = 0;     // 0 arabic, 1 auto, 2 upper, 3 lower
  int format = 0;  // 0 period, 1 parenthesis, 2 enclosed
  bool has_value = false;
  std::uint32_t value = 0;
  std::size_t offset = 0;
};

// The default case is M, since the caller passes only letters from "IVXLCDM" in either case.
unsigned roman_digit_value(char c) {
  switch (std::toupper(static_cast<unsigned char>(c))) {
    case 'C':
      return 100;
    case 'D':
      return 500;
    case 'I':
      return 1;
    case 'L':
      return 50;
    case 'V':
      return 5;
    case 'X':
      return 10;
    default:
      return 1000;
  }
}

// Recognises a bullet, or an enumerator written "1.", "1)" or "(1)". The marker must be followed
// by a space or the end of the line, so "-x" and "1.5" are not list items; `kind` then stays 0.
RstListMarker rst_list_marker(std::string_view line) {
  RstListMarker m;
  std::size_t i = 0;
  const char32_t first = line.empty() ? 0 : items::utf8_next(line, i);
  if (first == '-' || first == '*' || first == '+' || first == 0x2022 || first == 0x2023 || first == 0x2043) {
    if (i == line.size() || line[i] == ' ') {
      m.kind = 1;
      m.bullet = first;
      m.offset = i;
      while (m.offset < line.size() && line[m.offset] == ' ') ++m.offset;
    }
    return m;
  }
  std::size_t p = 0;
  const bool open = !line.empty() && line[0] == '(';
  if (open) p = 1;
  std::size_t e = p;
  while (e < line.size() && (line[e] == '#' || std::isalnum(static_cast<unsigned char>(line[e])))) ++e;
  if (e == p || e >= line.size()) return m;
  const char suffix = line[e];
  if (open ? suffix != ')' : (suffix != '.' && suffix != ')')) return m;
  if (e + 1 < line.size() && line[e + 1] != ' ') return m;
  const std::string_view en = line.substr(p, e - p);
  auto all_of = [&](std::string_view set) { return en.find_first_not_of(set) == std::string_view::npos; };
  if (en == "#") {
    m.seq = 1;
  } else if (items::is_ascii_digits(en) && en.size() <= 9) {
    m.has_value = true;
    m.value = static_cast<std::uint32_t>(std::stoul(std::string(en)));
  } else if (en.size() <= 7 && (all_of("IVXLCDM") || all_of("ivxlcdm"))) {
    long v = 0;
    for (std::size_t k = 0; k < en.size(); ++k) {
      const long d = roman_digit_value(en[k]);
      if (k + 1 < en.size() && roman_digit_value(en[k + 1]) > static_cast<unsigned>(d))
        v -= d;
      else
        v += d;
    }
    if (v < 1) return m;
    m.has_value = true;
    m.value = static_cast<std::uint32_t>(v);
    m.seq = std::isupper(static_cast<unsigned char>(en[0])) ? 2 : 3;
  } else if (en.size() == 1 && std::isalpha(static_cast<unsigned char>(en[0]))) {
    m.has_value = true;
    m.value = static_cast<std::uint32_t>(std::tolower(static_cast<unsigned char>(en[0])) - 'a' + 1);
    m.seq = std::isupper(static_cast<unsigned char>(en[0])) ? 2 : 3;
  } else {
    return m;
  }
  m.kind = 2;
  m.format = open ? 2 : suffix == '.' ? 0 : 1;
  m.offset = e + 1;
  while (m.offset < line.size() && line[m.offset] == ' ') ++m.offset;
  return m;
}

// Values are not compared, so items numbered "1." throughout or with gaps still form one list.
bool same_list(const RstListMarker& a, const RstListMarker& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == 1) return a.bullet == b.bullet;
  return a.seq == b.seq && a.format == b.format;
}

struct Field {
  std::string name;
  std::string value;
};

// Reads ":name: value". Backquoted parts are skipped, so a colon inside them does not end the
// name, and neither does a colon after a backslash. The closing colon needs a space or the end of
// the line behind it; a paragraph that starts with ":py:func:`x`" is therefore not a field,
// because "f" follows the second colon.
std::optional<Field> rst_field_marker(std::string_view line) {
  if (line.size() < 2 || line[0] != ':') return std::nullopt;
  std::size_t k = 1;
  while (k < line.size()) {
    if (line[k] == '`') {
      const auto b = line.find('`', k + 1);
      if (b == std::string_view::npos) return std::nullopt;
      k = b + 1;
      continue;
    }
    if (line[k] == ':') {
      const std::string_view name = line.substr(1, k - 1);
      const char last = name.empty() ? ' ' : name.back();
      if (!name.empty() && !std::isspace(static_cast<unsigned char>(name[0])) &&
          !std::isspace(static_cast<unsigned char>(last)) && last != '\\') {
        if (k + 1 == line.size() || line[k + 1] == ' ')
          return Field{std::string(name), std::string(items::trim_ws(line.substr(k + 1)))};
        return std::nullopt;
      }
    }
    ++k;
  }
  return std::nullopt;
}

std::string rst_join_words(const Lines& lines) {
  std::string out;
  for (const auto& l : lines)
    for (auto w : items::split_ws(l)) {
      if (!out.empty()) out += ' ';
      out += w;
    }
  return out;
}

std::string join_lines(const Lines& lines, std::size_t from = 0, std::size_t to = std::string::npos) {
  std::string out;
  for (std::size_t k = from; k < std::min(to, lines.size()); ++k) {
    if (k > from) out += '\n';
    out += lines[k];
  }
  return out;
}

// Constructs that cannot be converted are shown as their source in a code block, so no text is
// lost.
DocNode rst_code_fallback(std::string text) { return code_block_node("rst", text); }

DocNode strong_of(DocNodes kids) { return wrap(md::Strong{}, std::move(kids)); }

// The widest row sets the column count and shorter rows are filled with empty cells. Row 0 is
// marked as the header, whatever the source said. A caption goes in front of the rows.
DocNode rst_build_table(std::vector<std::vector<DocNodes>> rows, std::optional<DocNode> caption) {
  std::size_t cols = 0;
  for (const auto& r : rows) cols = std::max(cols, r.size());
  DocNode table(md::Table{std::string(cols, '\0')});
  if (caption) table.children.push_back(std::move(*caption));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    DocNode row(md::TableRow{r == 0});
    for (std::size_t c = 0; c < cols; ++c)
      row.children.push_back(
          DocNode(md::TableCell{}, c < rows[r].size() ? std::move(rows[r][c]) : DocNodes{}));
    table.children.push_back(std::move(row));
  }
  return table;
}

std::optional<DocNode> rst_caption_node(std::string_view text, RstState& st) {
  if (items::trim_ws(text).empty()) return std::nullopt;
  return DocNode(md::Caption{}, rst_inline(items::trim_ws(text), st));
}

// Returns 2 for characters inside the listed ranges, ends included, and 1 for all others. Heading
// widths and table columns both depend on it.
unsigned east_asian_width(char32_t c) {
  static const std::pair<char32_t, char32_t> wide[] = {
      {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},  {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
      {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},  {0xFE30, 0xFE4F}, {0xFF00, 0xFF60},
      {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x20000, 0x3FFFD}};
  for (auto [a, b] : wide)
    if (c >= a && c <= b) return 2;
  return 1;
}

// A table line as cells of the grid writers draw: a wide (East Asian)
// character takes two columns, the second held by a NUL that slices skip.
std::u32string rst_to_chars(std::string_view line) {
  std::u32string out;
  std::size_t i = 0;
  while (i < line.size()) {
    const char32_t c = items::utf8_next(line, i);
    out += c;
    if (east_asian_width(c) == 2) out += char32_t(0);
  }
  return out;
}

// `from` and `to` are columns, not bytes. The NUL placeholders are left out, so a wide character
// appears once, and a range beyond the end of the line gives an empty string.
std::string rst_char_slice(const std::u32string& chars, std::size_t from, std::size_t to) {
  std::u32string out;
  for (std::size_t k = from; k < std::min(to, chars.size()); ++k)
    if (chars[k] != 0) out += chars[k];
  return to_utf8(out);
}

// Reads a grid table whose column bounds are the "+" signs of its first line: "+---+----+" has
// bounds 0, 4 and 9, so the cells are columns 1 to 3 and 5 to 8. All lines must have the same
// width and fit these bounds. Merged cells break that rule, and the whole table is then kept as
// source.
DocNodes rst_grid_table(const Lines& lines, std::size_t& idx, RstState& st) {
  const std::size_t start = idx;
  std::size_t end = idx + 1;
  while (end < lines.size() && (lines[end].starts_with('+') || lines[end].starts_with('|'))) ++end;
  // `idx` moves past the table before the checks, so a table that fails is still consumed whole.
  idx = end;
  auto fail = [&] { return DocNodes{rst_code_fallback(join_lines(lines, start, end))}; };
  const std::u32string first = rst_to_chars(lines[start]);
  std::vector<std::size_t> bounds;
  for (std::size_t k = 0; k < first.size(); ++k)
    if (first[k] == '+') bounds.push_back(k);
  if (bounds.size() < 2) return fail();
  std::vector<std::vector<std::string>> rows;
  std::optional<std::vector<std::string>> row;
  for (std::size_t k = start; k < end; ++k) {
    const std::u32string l = rst_to_chars(lines[k]);
    if (l.size() != first.size()) return fail();
    // l[0] exists here: the line is as wide as the first one, which has at least two "+" signs.
    if (l[0] == '+') {
      std::size_t b = 0;
      for (std::size_t x = 0; x < l.size(); ++x) {
        const bool boundary = b < bounds.size() && bounds[b] == x;
        if (boundary) {
          ++b;
          if (l[x] != '+') return fail();
        } else if (l[x] != '-' && l[x] != '=') {
          return fail();
        }
      }
      // A border closes the row collected so far. The reset is needed because an optional stays
      // engaged after its value is moved out, and the next text line would be added to the old
      // row.
      if (row) rows.push_back(std::move(*row));
      row.reset();
    } else {
      for (auto b : bounds)
        if (l[b] != '|') return fail();
      if (!row) row.emplace(bounds.size() - 1);
      for (std::size_t c = 0; c + 1 < bounds.size(); ++c) {
        const std::string piece(items::trim_ws(rst_char_slice(l, bounds[c] + 1, bounds[c + 1])));
        auto& cell = (*row)[c];
        if (piece.empty()) continue;
        // Text lines between two borders belong to one row; the pieces of a cell are joined with
        // spaces.
        if (!cell.empty()) cell += ' ';
        cell += piece;
      }
    }
  }
  // A row still open here means that the last line was not a border.
  if (row || rows.empty()) return fail();
  // Cells are parsed only after the whole grid has passed, so a rejected table neither advances
  // the footnote counters nor records targets.
  std::vector<std::vector<DocNodes>> cells;
  for (auto& r : rows) {
    cells.emplace_back();
    for (auto& c : r) cells.back().push_back(rst_inline(c, st));
  }
  return {rst_build_table(std::move(cells), std::nullopt)};
}

// A border with spaces may have any column widths. Without spaces at least two "=" are needed, so
// a lone "=" is data.
bool simple_border(std::string_view l) {
  if (!l.starts_with('=')) return false;
  if (l.find(' ') != std::string_view::npos) return l.find_first_not_of("= ") == std::string_view::npos;
  return l.size() >= 2 && l.find_first_not_of('=') == std::string_view::npos;
}

// Reads a table whose columns are the runs of "=" in its first line: "=====  ===" gives the
// half-open ranges 0 to 5 and 7 to 10. Text in a gap between columns means that a cell spans them,
// and the table is then kept as source.
DocNodes rst_simple_table(const Lines& lines, std::size_t& idx, RstState& st) {
  const std::size_t start = idx;
  const std::u32string first = rst_to_chars(lines[start]);
  std::vector<std::pair<std::size_t, std::size_t>> cols;
  for (std::size_t k = 0; k < first.size();) {
    if (first[k] != '=') {
      ++k;
      continue;
    }
    std::size_t e = k;
    while (e < first.size() && first[e] == '=') ++e;
    cols.emplace_back(k, e);
    k = e;
  }
  std::optional<std::size_t> closing;
  for (std::size_t k = start + 1; k < lines.size(); ++k) {
    // The closing border is the first one followed by a blank line or the end. The border under a
    // header has rows below it and is passed over.
    if (simple_border(lines[k]) && (k + 1 == lines.size() || rst_blank(lines[k + 1]))) {
      closing = k;
      break;
    }
  }
  // Without a closing border the source up to the next blank line is kept as code.
  if (!closing) {
    std::size_t e = start;
    while (e < lines.size() && !rst_blank(lines[e])) ++e;
    idx = e;
    return {rst_code_fallback(join_lines(lines, start, e))};
  }
  idx = *closing + 1;
  auto fail = [&] { return DocNodes{rst_code_fallback(join_lines(lines, start, *closing + 1))}; };
  std::vector<std::vector<std::string>> rows;
  for (std::size_t k = start + 1; k < *closing; ++k) {
    const std::string& line = lines[k];
    if (rst_blank(line) || simple_border(line)) continue;
    const std::string_view t = items::trim_ws_start(line);
    const std::u32string l = rst_to_chars(line);
    if (t.starts_with('-') && t.find_first_not_of("- ") == std::string_view::npos) {
      // Dashes under every column, each run where its column is, only
      // separate rows; any other dash line spans columns.
      bool separator = true;
      std::size_t c = 0;
      for (std::size_t k = 0; k < l.size() && separator;) {
        if (l[k] != '-') {
          ++k;
          continue;
        }
        std::size_t e = k;
        while (e < l.size() && l[e] == '-') ++e;
        // A run must start and end with its column; just the last column's run may be shorter or
        // longer.
        separator = c < cols.size() && k == cols[c].first && (e == cols[c].second || c + 1 == cols.size());
        ++c;
        k = e;
      }
      if (separator && c == cols.size()) continue;
      return fail();
    }
    std::vector<std::string> cells;
    for (std::size_t c = 0; c < cols.size(); ++c) {
      // The last column has no right edge, so its text may run past the border.
      const std::size_t to = c + 1 == cols.size() ? l.size() : cols[c].second;
      cells.emplace_back(items::trim_ws(rst_char_slice(l, cols[c].first, to)));
      if (c + 1 < cols.size() && !items::trim_ws(rst_char_slice(l, cols[c].second, cols[c + 1].first)).empty())
        return fail();
    }
    // An empty first cell marks a continuation: the other cells are appended to the row above. The
    // very first row has none above it and is stored as it is.
    if (cells[0].empty() && !rows.empty()) {
      for (std::size_t c = 0; c < cells.size(); ++c) {
        if (cells[c].empty()) continue;
        auto& into = rows.back()[c];
        if (!into.empty()) into += ' ';
        into += cells[c];
      }
    } else {
      rows.push_back(std::move(cells));
    }
  }
  if (rows.empty()) return fail();
  std::vector<std::vector<DocNodes>> cells;
  for (auto& r : rows) {
    cells.emplace_back();
    for (auto& c : r) cells.back().push_back(rst_inline(c, st));
  }
  return {rst_build_table(std::move(cells), std::nullopt)};
}

// Splits one line of comma-separated values. Inside quotes a comma is text and a doubled quote
// stands for one: a,"b, ""c""" gives the fields a and b, "c". A quote left open returns nullopt,
// so a field cannot run over several lines.
std::optional<std::vector<std::string>> csv_split_line(std::string_view line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t k = 0; k < line.size(); ++k) {
    const char c = line[k];
    if (c == '"') {
      if (quoted && k + 1 < line.size() && line[k + 1] == '"') {
        fields.back() += '"';
        ++k;
      } else {
        quoted = !quoted;
      }
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  if (quoted) return std::nullopt;
  for (auto& f : fields) f = std::string(items::trim_ws(f));
  return fields;
}

std::optional<std::string> option_of(const std::vector<Field>& options, std::string_view name) {
  for (const auto& o : options)
    if (o.name == name) return o.value;
  return std::nullopt;
}

// Gives `uri` to the targets waiting for one. Targets in a row share the next URI: after ".. _a:"
// and ".. _b: uri" both names lead to it. An anonymous target waits as an index, and its reserved
// slot is filled here.
void rst_resolve_pending(RstState& st, const std::string& uri) {
  for (auto& p : st.pending_targets) {
    if (auto* name = std::get_if<std::string>(&p))
      st.explicit_targets.emplace(*name, uri);
    else if (auto* slot = std::get_if<std::size_t>(&p); slot && *slot < st.anonymous_targets.size())
      st.anonymous_targets[*slot] = uri;
  }
  st.pending_targets.clear();
}

void rst_add_anonymous_target(RstState& st, const std::string& uri) {
  if (!uri.empty()) {
    rst_resolve_pending(st, uri);
    st.anonymous_targets.push_back(uri);
    return;
  }
  // With no URI yet the slot is reserved first and its index queued afterwards, since the index is
  // taken from the new size.
  st.anonymous_targets.emplace_back();
  st.pending_targets.emplace_back(st.anonymous_targets.size() - 1);
}

DocNode rst_image_node(std::string_view arg, const std::optional<std::string>& alt,
                       const std::optional<std::string>& target) {
  DocNode img = image_node(remove_whitespace(arg), alt.value_or(""));
  if (target && !target->empty()) return link_node(*target, {std::move(img)});
  return img;
}

// Maps a directive to one of the five alert types; `type` is an index into type_names. `titled`
// marks names without an alert of their own, which are shown as the title: "hint" becomes a TIP
// titled "Hint".
struct Admonition {
  const char* name;
  std::uint8_t type;
  bool titled;
};

// Converts one directive. `name` and the option names arrive in lower case, `args` is the rest of
// the directive's first line, and `block_text` is the source used when the directive is unknown or
// its content has the wrong shape.
DocNodes rst_directive(const std::string& name, const std::string& args, const std::vector<Field>& options,
                       const Lines& content_lines, const std::string& block_text, RstState& st) {
  // Blank lines around the content are dropped, those inside it are kept.
  std::size_t a = 0;
  std::size_t b = content_lines.size();
  while (a < b && rst_blank(content_lines[a])) ++a;
  while (b > a && rst_blank(content_lines[b - 1])) --b;
  const std::string content = join_lines(content_lines, a, b);
  const Lines content_part(content_lines.begin() + static_cast<std::ptrdiff_t>(a),
                           content_lines.begin() + static_cast<std::ptrdiff_t>(b));
  auto first_word = [](std::string_view s) {
    const auto w = items::split_ws(s);
    return w.empty() ? std::string() : std::string(w[0]);
  };
  if (name == "code" || name == "code-block" || name == "sourcecode")
    return {code_block_node(first_word(args), content)};
  if (name == "parsed-literal") return {code_block_node("", content)};
  if (name == "raw") return {code_block_node(items::ascii_lower(first_word(args)), content)};
  if (name == "math") {
    DocNodes out;
    auto add = [&](std::string_view tex) {
      const std::string_view t = items::trim_ws(tex);
      if (t.empty()) return;
      md::Math m;
      m.tex = std::string(t);
      m.display = true;
      out.push_back(DocNode(std::move(m)));
    };
    // A formula may stand on the directive line, in the body or in both. Blank lines in the body
    // separate formulas, and each becomes a display formula of its own.
    add(args);
    std::size_t from = 0;
    while (from <= content.size()) {
      const auto sep = content.find("\n\n", from);
      add(std::string_view(content).substr(from, sep == std::string::npos ? std::string::npos : sep - from));
      if (sep == std::string::npos) break;
      from = sep + 2;
    }
    return out;
  }
  if (name == "image")
    return {md::paragraph({rst_image_node(args, option_of(options, "alt"), option_of(options, "target"))})};
  if (name == "figure") {
    DocNodes body = rst_blocks(content_part, st, true);
    DocNode fig(md::Figure{});
    fig.children.push_back(rst_image_node(args, option_of(options, "alt"), option_of(options, "target")));
    std::size_t used = 0;
    // The first paragraph of the body is the caption; what follows is placed after the figure as
    // separate blocks.
    if (!body.empty() && body[0].is<md::Paragraph>()) {
      fig.children.push_back(DocNode(md::Caption{}, std::move(body[0].children)));
      used = 1;
    }
    DocNodes out{std::move(fig)};
    for (std::size_t k = used; k < body.size(); ++k) out.push_back(std::move(body[k]));
    return out;
  }
  if (name == "include" || name == "literalinclude") {
    // The named file is not opened. A placeholder paragraph shows its name, and the flag tells
    // rst_blocks not to treat the placeholder as body text.
    st.include_seen = true;
    return {paragraph_text_node(fmt::format("［未展开的引入文件：{}］", args))};
  }
  // These directives give no output, and their bodies are dropped.
  if (name == "contents" || name == "sectnum" || name == "section-numbering" || name == "target-notes" ||
      name == "highlight" || name == "default-role" || name == "role")
    return {};
  if (name == "title") {
    // Takes precedence over a title derived from the first heading.
    st.doc_title = args;
    return {};
  }
  if (name == "topic" || name == "sidebar") {
    DocNodes inner{md::paragraph({strong_of(rst_inline(args, st))})};
    DocNodes body = rst_blocks(content_part, st, true);
    md::doc_nodes_append(inner, body);
    return {wrap(md::BlockQuote{}, std::move(inner))};
  }
  if (name == "rubric") return {md::paragraph({strong_of(rst_inline(args, st))})};
  if (name == "epigraph" || name == "highlights" || name == "pull-quote")
    return {wrap(md::BlockQuote{}, rst_blocks(content_part, st, true))};
  if (name == "container" || name == "compound" || name == "class") return rst_blocks(content_part, st, true);
  if (name == "table") {
    DocNodes body = rst_blocks(content_part, st, true);
    // The caption goes into the first table of the body. If the table could not be parsed and
    // became a code block, the caption is put before it as a paragraph.
    if (auto cap = rst_caption_node(args, st)) {
      bool placed = false;
      for (auto& n : body)
        if (n.is<md::Table>()) {
          n.children.insert(n.children.begin(), std::move(*cap));
          placed = true;
          break;
        }
      if (!placed) body.insert(body.begin(), md::paragraph(std::move(cap->children)));
    }
    return body;
  }
  if (name == "list-table") {
    DocNodes body = rst_blocks(content_part, st, true);
    auto fail = [&] { return DocNodes{rst_code_fallback(block_text)}; };
    // The body must be one list with a row per item, and each item must hold exactly one inner
    // list with the cells. A cell may be empty or a single paragraph; anything else does not fit a
    // table cell here, and the directive is kept as source.
    if (body.size() != 1 || !body[0].is<md::List>()) return fail();
    std::vector<std::vector<DocNodes>> rows;
    for (auto& item : body[0].children) {
      if (item.children.size() != 1 || !item.children[0].is<md::List>()) return fail();
      rows.emplace_back();
      for (auto& cell : item.children[0].children) {
        if (cell.children.empty())
          rows.back().emplace_back();
        else if (cell.children.size() == 1 && cell.children[0].is<md::Paragraph>())
          rows.back().push_back(std::move(cell.children[0].children));
        else
          return fail();
      }
    }
    return {rst_build_table(std::move(rows), rst_caption_node(args, st))};
  }
  // A table whose data is in a file or at a URL does not enter this branch and reaches the source
  // fallback at the end.
  if (name == "csv-table" && !option_of(options, "file") && !option_of(options, "url")) {
    std::vector<std::vector<DocNodes>> rows;
    auto add = [&](std::string_view line) {
      auto fields = csv_split_line(line);
      if (!fields) return false;
      rows.emplace_back();
      for (auto& f : *fields) rows.back().push_back(rst_inline(f, st));
      return true;
    };
    // The header option is added first and so becomes row 0, which rst_build_table marks as the
    // header. Without it the first content line takes that place.
    if (auto header = option_of(options, "header"))
      if (!add(*header)) return {rst_code_fallback(block_text)};
    for (const auto& l : content_part)
      if (!rst_blank(l) && !add(l)) return {rst_code_fallback(block_text)};
    if (rows.empty()) return {rst_code_fallback(block_text)};
    return {rst_build_table(std::move(rows), rst_caption_node(args, st))};
  }
  static const Admonition admonitions[] = {
      {"note", 0, false},    {"admonition", 0, false}, {"seealso", 0, true},  {"tip", 1, false},
      {"hint", 1, true},     {"important", 2, false},  {"warning", 3, false}, {"attention", 3, true},
      {"caution", 4, false}, {"danger", 4, true},      {"error", 4, true}};
  static const char* const type_names[] = {"NOTE", "TIP", "IMPORTANT", "WARNING", "CAUTION"};
  for (const auto& adm : admonitions) {
    if (name != adm.name) continue;
    std::optional<std::string> title;
    Lines body_lines;
    // For "admonition" the argument is the title. For the others it is the first line of the text
    // and goes in front of the body.
    if (name == "admonition") {
      if (!args.empty()) title = args;
    } else {
      if (adm.titled) {
        title = name;
        (*title)[0] = static_cast<char>(std::toupper(static_cast<unsigned char>((*title)[0])));
      }
      if (!args.empty()) body_lines.push_back(args);
    }
    body_lines.insert(body_lines.end(), content_part.begin(), content_part.end());
    DocNodes blocks = rst_blocks(body_lines, st, true);
    // ".. hint:: Save first" gives the marker "[!TIP] Hint", followed by a newline and "Save
    // first" in the same paragraph. When the body does not begin with a paragraph, the marker gets
    // one of its own.
    const std::string marker = title ? fmt::format("[!{}] {}", type_names[adm.type], *title)
                                     : fmt::format("[!{}]", type_names[adm.type]);
    if (!blocks.empty() && blocks[0].is<md::Paragraph>()) {
      auto& kids = blocks[0].children;
      kids.insert(kids.begin(), md::text_node(marker + "\n"));
    } else {
      blocks.insert(blocks.begin(), paragraph_text_node(marker));
    }
    md::Aside aside;
    aside.title = title;
    aside.style = adm.type;
    return {wrap(std::move(aside), std::move(blocks))};
  }
  return {rst_code_fallback(block_text)};
}

// Handles a block that begins with "..": a footnote, a link target, a substitution definition or a
// directive, tested in this order. What matches none of them is a comment and gives no nodes.
// `idx` ends up after the block in all cases.
DocNodes rst_explicit(const Lines& lines, std::size_t& idx, RstState& st) {
  const std::string& line = lines[idx];
  const std::string r = line.size() > 3 ? line.substr(3) : std::string();
  // A ".." alone before a blank line is an empty comment. It does not swallow the indented text
  // that may follow, which is read as a block quote.
  if (r.empty() && (idx + 1 >= lines.size() || rst_blank(lines[idx + 1]))) {
    ++idx;
    return {};
  }
  const std::size_t start = idx;
  auto [body, end] = rst_gather_indented(lines, idx + 1);
  idx = std::max(end, idx + 1);
  const std::string block_text = join_lines(lines, start, idx);
  if (!r.empty() && r[0] == '[') {
    const auto close = r.find(']');
    if (close != std::string::npos && (close + 1 == r.size() || r[close + 1] == ' ')) {
      bool ok = false;
      std::string label = rst_footnote_label_side(r.substr(1, close - 1), st, false, ok);
      if (!ok) return {rst_code_fallback(block_text)};
      // Text on the label's line becomes the first line of the footnote body.
      Lines def{std::string(items::trim_ws(std::string_view(r).substr(close + 1)))};
      def.insert(def.end(), body.begin(), body.end());
      return {wrap(md::FootnoteDefinition{std::move(label)}, rst_blocks(def, st, true))};
    }
  }
  if (!r.empty() && r[0] == '_') {
    const std::string t = r.substr(1);
    std::string uri_text;
    std::optional<std::string> name;
    bool anonymous = false;
    if (t.starts_with("_:")) {
      anonymous = true;
      uri_text = t.substr(2);
    } else if (t.starts_with('`')) {
      // A name in backquotes ends at the closing quote, so it may contain colons.
      const auto q = t.find('`', 1);
      if (q == std::string::npos) return {rst_code_fallback(block_text)};
      name = t.substr(1, q - 1);
      std::size_t k = q + 1;
      if (k < t.size() && t[k] == ':') ++k;
      uri_text = t.substr(k);
    } else {
      const auto sep = t.find(": ");
      if (sep != std::string::npos) {
        name = t.substr(0, sep);
        uri_text = t.substr(sep + 2);
      } else if (!t.empty() && t.back() == ':') {
        name = t.substr(0, t.size() - 1);
      } else {
        return {rst_code_fallback(block_text)};
      }
    }
    std::string uri = remove_whitespace(uri_text);
    for (const auto& l : body) uri += remove_whitespace(l);
    if (anonymous) {
      rst_add_anonymous_target(st, uri);
    } else if (uri.empty()) {
      // A target without a URI waits for the next target or heading. Other content makes
      // rst_blocks drop it, and references to it then become plain text.
      st.pending_targets.emplace_back(rst_subst_name(*name));
    } else {
      rst_resolve_pending(st, uri);
      st.explicit_targets.emplace(rst_subst_name(*name), uri);
    }
    return {};
  }
  if (!r.empty() && r[0] == '|') {
    const auto second = r.find('|', 1);
    const std::string name =
        second == std::string::npos ? std::string() : rst_subst_name(r.substr(1, second - 1));
    // The definition was already read by rst_collect_substitutions, so it gives no output here.
    // One that was not collected is shown as source.
    if (!st.substitutions.empty() && st.substitutions.contains(name)) return {};
    return {rst_code_fallback(block_text)};
  }
  // A directive needs a name made of the allowed characters before "::". In ".. see a::b" the
  // space rules that out, and the line is a comment.
  const auto dc = r.find("::");
  if (dc != std::string::npos && dc > 0) {
    bool name_ok = true;
    for (std::size_t k = 0; k < dc; ++k) {
      const char c = r[k];
      if (!std::isalnum(static_cast<unsigned char>(c)) &&
          std::string_view("-_:+.").find(c) == std::string_view::npos)
        name_ok = false;
    }
    if (name_ok) {
      const std::string name = items::ascii_lower(r.substr(0, dc));
      const std::string args(items::trim_ws(std::string_view(r).substr(dc + 2)));
      std::vector<Field> options;
      std::size_t k = 0;
      // Field lines directly below the directive are its options. The first line of another kind
      // ends them, a blank one included, so a field list after a blank line is content.
      while (k < body.size()) {
        auto f = rst_field_marker(body[k]);
        if (!f) break;
        f->name = items::ascii_lower(f->name);
        options.push_back(std::move(*f));
        ++k;
      }
      const Lines content(body.begin() + static_cast<std::ptrdiff_t>(k), body.end());
      return rst_directive(name, args, options, content, block_text, st);
    }
  }
  return {};
}

// Splits at code points, since some separators take several bytes in UTF-8. Two separators in a
// row give an empty piece, which the caller skips.
std::vector<std::string> split_any(std::string_view text, std::u32string_view seps) {
  std::vector<std::string> out(1);
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t s = i;
    const char32_t c = items::utf8_next(text, i);
    if (seps.find(c) != std::u32string_view::npos)
      out.emplace_back();
    else
      out.back().append(text, s, i - s);
  }
  return out;
}

// Reads consecutive fields. At the top level and before any body text they are document
// information: author and date fields go to the state and are not shown. The other fields become
// list items with the name in bold, followed by the value.
DocNodes rst_field_list(const Lines& lines, std::size_t& idx, RstState& st, bool nested) {
  DocNodes items_out;
  const bool docinfo = !nested && !st.body_started;
  while (idx < lines.size()) {
    auto f = rst_field_marker(lines[idx]);
    if (!f) break;
    auto [more, end] = rst_gather_indented(lines, idx + 1);
    idx = std::max(end, idx + 1);
    Lines body{f->value};
    body.insert(body.end(), more.begin(), more.end());
    const std::string lname = items::unicode_lower(f->name);
    bool consumed = false;
    if (docinfo) {
      if (lname == "author" || lname == "authors" || lname == "作者") {
        const std::string plain(items::trim_ws(md::plain_text(rst_inline(rst_join_words(body), st))));
        if (lname == "author") {
          if (!plain.empty()) st.doc_authors.push_back(plain);
        } else {
          // A semicolon takes precedence as the separator, so "A, B; C" is the two authors "A, B"
          // and "C". Without one, commas separate the names.
          const bool semi = plain.find(';') != std::string::npos;
          for (auto& piece : split_any(plain, semi ? U";；" : U",，、")) {
            const std::string_view t = items::trim_ws(piece);
            if (!t.empty()) st.doc_authors.emplace_back(t);
          }
        }
        consumed = true;
      } else if (lname == "date" || lname == "日期") {
        // The first date field in which a year is found sets it; later ones are hidden but change
        // nothing.
        if (!st.doc_year)
          if (auto y = year_in_text(rst_join_words(body))) st.doc_year = static_cast<std::int32_t>(*y);
        consumed = true;
      }
    }
    if (!consumed) {
      DocNode strong = strong_of(rst_inline(f->name, st));
      DocNodes blocks = rst_blocks(body, st, true);
      DocNode item(md::ListItem{});
      if (!blocks.empty() && blocks[0].is<md::Paragraph>()) {
        // The name and the first paragraph of the value are merged, so that they share a line.
        DocNodes first{std::move(strong), md::text_node(": ")};
        for (auto& n : blocks[0].children) first.push_back(std::move(n));
        item.children.push_back(md::paragraph(std::move(first)));
      } else {
        item.children.push_back(md::paragraph({std::move(strong)}));
        if (!blocks.empty()) item.children.push_back(std::move(blocks[0]));
      }
      for (std::size_t k = 1; k < blocks.size(); ++k) item.children.push_back(std::move(blocks[k]));
      items_out.push_back(std::move(item));
    }
    std::size_t k = idx;
    while (k < lines.size() && rst_blank(lines[k])) ++k;
    // Blank lines are skipped only if another field follows. Otherwise `idx` stays and the next
    // block starts there.
    if (k < lines.size() && rst_field_marker(lines[k])) idx = k;
  }
  // Set here because a list whose fields were all consumed returns no nodes, and rst_blocks would
  // not notice that it had been read.
  if (!nested) st.body_started = true;
  if (items_out.empty()) return {};
  md::List list;
  list.tight = true;
  return {wrap(list, std::move(items_out))};
}

// Collects items for as long as the marker matches `first`; a different bullet or numbering style
// ends the list, and rst_blocks starts a new one. An item is the rest of its marker line plus the
// indented lines below it, which lose their own common indent and not the width of the marker.
DocNodes rst_list(const Lines& lines, std::size_t& idx, RstState& st, const RstListMarker& first) {
  DocNodes items_out;
  bool tight = true;
  while (idx < lines.size()) {
    const RstListMarker m = rst_list_marker(lines[idx]);
    if (m.kind == 0 || !same_list(m, first)) break;
    Lines item_lines{lines[idx].substr(std::min(m.offset, lines[idx].size()))};
    auto [more, end] = rst_gather_indented(lines, idx + 1);
    item_lines.insert(item_lines.end(), more.begin(), more.end());
    idx = std::max(end, idx + 1);
    items_out.push_back(wrap(md::ListItem{}, rst_blocks(item_lines, st, true)));
    std::size_t k = idx;
    while (k < lines.size() && rst_blank(lines[k])) ++k;
    if (k < lines.size()) {
      const RstListMarker n = rst_list_marker(lines[k]);
      if (n.kind != 0 && same_list(n, first)) {
        // One blank line between two items makes the whole list loose.
        if (k > idx) tight = false;
        idx = k;
        continue;
      }
    }
    break;
  }
  md::List list;
  list.ordered = first.kind == 2;
  list.tight = tight;
  // The start number is set when the first marker has a value other than 1; "#." has none.
  if (list.ordered && first.has_value && first.value != 1) list.start = first.value;
  return {wrap(list, std::move(items_out))};
}

// Joins lines up to a blank or indented one. A final "::" announces a literal block: "Example::"
// leaves "Example:", "Example ::" leaves "Example", and "::" alone leaves no paragraph. "\::" is
// escaped and has no such effect.
DocNodes rst_paragraph(const Lines& lines, std::size_t& idx, RstState& st) {
  std::string text;
  std::size_t k = idx;
  while (k < lines.size() && !rst_blank(lines[k]) && (k == idx || !indented(lines[k]))) {
    if (k > idx) text += '\n';
    text += items::trim_ws(lines[k]);
    ++k;
  }
  idx = k;
  DocNodes out;
  bool literal = false;
  if (text.ends_with("::") && !text.ends_with("\\::")) {
    literal = true;
    text.resize(text.size() - 2);
    if (!rst_blank(text)) {
      if (std::isspace(static_cast<unsigned char>(text.back())))
        text = std::string(items::trim_ws_end(text));
      else
        text += ':';
    } else {
      text.clear();
    }
  }
  if (!text.empty()) out.push_back(md::paragraph(rst_inline(text, st)));
  if (literal) {
    std::size_t b = idx;
    while (b < lines.size() && rst_blank(lines[b])) ++b;
    // If no indented block follows, `idx` stays before the blank lines and reading goes on
    // normally.
    if (b < lines.size() && indented(lines[b])) {
      auto [block, end] = rst_gather_indented(lines, b);
      out.push_back(plain_code_block_node(join_lines(block)));
      idx = end;
    }
  }
  return out;
}

// Tells whether line `k` is another term: it must not begin some other construct, and an indented
// line must come directly below it.
bool definition_continues(const Lines& lines, std::size_t k) {
  if (k >= lines.size()) return false;
  const std::string& l = lines[k];
  if (indented(l) || l.ends_with("::") || l.starts_with("..") || rst_field_marker(l) ||
      rst_list_marker(l).kind != 0 || rst_adornment_char(l))
    return false;
  return k + 1 < lines.size() && !rst_blank(lines[k + 1]) && indented(lines[k + 1]);
}

// The caller has already checked the first term, so the loop tests only the following ones. Term
// and definition become the paragraphs of one list item.
DocNodes rst_definition_list(const Lines& lines, std::size_t& idx, RstState& st) {
  DocNodes entries;
  while (true) {
    DocNode item(md::ListItem{});
    item.children.push_back(md::paragraph(rst_inline(items::trim_ws(lines[idx]), st)));
    auto [def, end] = rst_gather_indented(lines, idx + 1);
    DocNodes blocks = rst_blocks(def, st, true);
    md::doc_nodes_append(item.children, blocks);
    entries.push_back(std::move(item));
    idx = std::max(end, idx + 1);
    std::size_t k = idx;
    while (k < lines.size() && rst_blank(lines[k])) ++k;
    if (!definition_continues(lines, k)) break;
    idx = k;
  }
  return {wrap(md::List{}, std::move(entries))};
}

// Makes the heading's anchor from its plain text: letters, digits, "-" and "_" stay, whitespace
// becomes "-", and the rest is dropped, so "What's New?" gives "#whats-new". Named targets waiting
// just above the heading receive the same anchor.
void section_target(const DocNodes& inl, RstState& st) {
  const std::string plain(items::trim_ws(md::plain_text(inl)));
  const std::string lower = items::unicode_lower(plain);
  std::string slug;
  std::size_t i = 0;
  while (i < lower.size()) {
    const char32_t c = items::utf8_next(lower, i);
    if (is_alnum(c) || c == '-' || c == '_')
      items::utf8_append(slug, c);
    else if (is_ws(c))
      slug += '-';
  }
  const std::string uri = "#" + slug;
  st.section_targets.emplace(rst_subst_name(plain), uri);
  rst_resolve_pending(st, uri);
}

// The level follows from the order in which styles appear. If "=" comes first and "-" second, they
// are levels 1 and 2, and a later "=" is level 1 again. Levels beyond 6 are written as 6.
DocNodes rst_heading(std::string_view title, char32_t c, bool overline, RstState& st) {
  std::size_t index = 0;
  while (index < st.section_styles.size() && st.section_styles[index] != std::pair{c, overline}) ++index;
  if (index == st.section_styles.size()) st.section_styles.emplace_back(c, overline);
  st.heading_levels.push_back(static_cast<unsigned>(index));
  DocNodes inl = rst_inline(items::trim_ws(title), st);
  // Has to run before `inl` is moved into the heading.
  section_target(inl, st);
  return {md::heading(static_cast<std::uint8_t>(std::min<std::size_t>(index + 1, 6)), std::move(inl))};
}

// One block at `idx`; leaves `idx` unmoved when no rule takes the line.
DocNodes rst_to_markdown(const Lines& lines, std::size_t& idx, RstState& st, bool nested) {
  const std::string& l = lines[idx];
  const std::string* n = idx + 1 < lines.size() ? &lines[idx + 1] : nullptr;
  // The rules below are tried in order, and several rely on it: after this one each line starts in
  // the first column, and the paragraph and definition rules take what is left.
  if (indented(l)) {
    auto [block, end] = rst_gather_indented(lines, idx);
    idx = end;
    return {wrap(md::BlockQuote{}, rst_blocks(block, st, true))};
  }
  if (!nested) {
    if (!rst_adornment_char(l) && n) {
      if (auto c = rst_adornment_char(*n)) {
        const std::size_t w = items::utf8_length(*n);
        // An underline of two characters counts only under a title that is no wider. "Note"
        // followed by ".." is therefore text and a comment, not a heading.
        if (w > 2 || w >= display_width(items::trim_ws(l))) {
          idx += 2;
          return rst_heading(l, *c, false, st);
        }
      }
    }
    // The test idx + 2 < lines.size() also guarantees that `n` is not null, so it must stay in
    // front of the uses of *n.
    if (auto c = rst_adornment_char(l); c && idx + 2 < lines.size() && !rst_blank(*n) &&
                                        !rst_adornment_char(*n) && rst_adornment_char(lines[idx + 2]) == c) {
      const std::string title = *n;
      idx += 3;
      return rst_heading(title, *c, true, st);
    }
  }
  // A separator needs at least four characters and a blank line or the edge of the block on both
  // sides.
  if (rst_adornment_char(l) && items::utf8_length(l) >= 4 && (!n || rst_blank(*n)) &&
      (idx == 0 || rst_blank(lines[idx - 1]))) {
    ++idx;
    return {DocNode(md::ThematicBreak{})};
  }
  if (l == ".." || l.starts_with(".. ")) return rst_explicit(lines, idx, st);
  // The short form of an anonymous target, "__ uri"; its URI may continue on indented lines.
  if (l == "__" || l.starts_with("__ ")) {
    auto [body, end] = rst_gather_indented(lines, idx + 1);
    std::string uri = remove_whitespace(std::string_view(l).substr(2));
    for (const auto& b : body) uri += remove_whitespace(b);
    idx = std::max(end, idx + 1);
    rst_add_anonymous_target(st, uri);
    return {};
  }
  if (l.size() > 2 && l.front() == '+' && l.back() == '+' && (l[1] == '-' || l[1] == '=') &&
      l.find_first_not_of("+-=") == std::string::npos)
    return rst_grid_table(lines, idx, st);
  if (l.starts_with('=') && l.find(' ') != std::string::npos &&
      l.find_first_not_of("= ") == std::string::npos)
    return rst_simple_table(lines, idx, st);
  if (l.starts_with(">>>")) {
    std::size_t e = idx;
    while (e < lines.size() && !rst_blank(lines[e])) ++e;
    DocNodes out{code_block_node("python", join_lines(lines, idx, e))};
    idx = e;
    return out;
  }
  if (l == "|" || l.starts_with("| ")) {
    std::vector<std::string> out_lines;
    std::size_t k = idx;
    for (; k < lines.size(); ++k) {
      const std::string& x = lines[k];
      if (x == "|" || x.starts_with("| ")) {
        out_lines.emplace_back(items::trim_ws(std::string_view(x).substr(1)));
      } else if (rst_blank(x) || !indented(x) || out_lines.empty()) {
        // An indented line continues the "|" line above it and is joined with a space. The "|"
        // lines themselves are kept apart by hard breaks.
        break;
      } else {
        out_lines.back() += ' ';
        out_lines.back() += items::trim_ws(x);
      }
    }
    idx = k;
    DocNodes inl;
    for (std::size_t j = 0; j < out_lines.size(); ++j) {
      if (j) inl.push_back(DocNode(md::HardBreak{}));
      for (auto& node : rst_inline(out_lines[j], st)) inl.push_back(std::move(node));
    }
    return {md::paragraph(std::move(inl))};
  }
  if (rst_field_marker(l)) return rst_field_list(lines, idx, st, nested);
  if (const RstListMarker m = rst_list_marker(l); m.kind != 0) {
    bool is_list = true;
    // An enumerator followed directly by unindented text that is no item of the same list is just
    // the start of a sentence: "2. is even" above "and prime" stays a paragraph.
    if (m.kind == 2 && n && !rst_blank(*n) && !indented(*n)) {
      const RstListMarker nm = rst_list_marker(*n);
      is_list = nm.kind == 2 && same_list(nm, m);
    }
    if (is_list) return rst_list(lines, idx, st, m);
  }
  // An indented next line makes this line a definition term. A line ending in "::" is excepted,
  // because the indented text is then its literal block.
  if (!n || rst_blank(*n) || !indented(*n) || l.ends_with("::")) return rst_paragraph(lines, idx, st);
  return rst_definition_list(lines, idx, st);
}

// Parses a run of lines into blocks. `nested` is true for the bodies of other blocks; there
// headings are not recognised, and the flags describing the top level stay unchanged. At the depth
// limit the lines are kept as a code block.
DocNodes rst_blocks(const Lines& lines, RstState& st, bool nested) {
  DocNodes out;
  if (st.block_depth >= kMaxBlockDepth) {
    std::string text = join_lines(lines);
    const auto a = text.find_first_not_of('\n');
    if (a == std::string::npos) return out;
    text = text.substr(a, text.find_last_not_of('\n') - a + 1);
    if (!rst_blank(text)) out.push_back(code_block_node("", text));
    return out;
  }
  ++st.block_depth;
  std::size_t idx = 0;
  while (idx < lines.size()) {
    if (rst_blank(lines[idx])) {
      ++idx;
      continue;
    }
    st.include_seen = false;
    const std::size_t before = idx;
    DocNodes nodes = rst_to_markdown(lines, idx, st, nested);
    // If no rule has moved `idx`, the line becomes a paragraph, which guarantees that the loop
    // ends.
    if (idx == before) {
      nodes.push_back(md::paragraph(rst_inline(items::trim_ws(lines[idx]), st)));
      ++idx;
    }
    bool content = false;
    for (const auto& node : nodes)
      if (!node.is<md::Heading>()) content = true;
    // Comments and targets give no nodes, so a waiting target survives them and can still reach
    // the heading below. Real content ends the wait.
    if (content) {
      st.pending_targets.clear();
      if (!nested && !st.include_seen) {
        st.body_started = true;
        if (st.heading_levels.empty()) st.content_before_sections = true;
      }
    }
    md::doc_nodes_append(out, nodes);
  }
  --st.block_depth;
  return out;
}

// Looks a name up and follows aliases, values that end in "_" such as "other_". A value containing
// "/" is taken as a URI even if it ends that way. The step limit ends a chain of aliases that
// leads back to itself.
std::optional<std::string> rst_resolve_name(const std::string& name_in, const RstState& st) {
  std::string name = name_in;
  for (int step = 0;; ++step) {
    const std::string* v = nullptr;
    if (auto it = st.explicit_targets.find(name); it != st.explicit_targets.end())
      v = &it->second;
    else if (auto jt = st.section_targets.find(name); jt != st.section_targets.end())
      v = &jt->second;
    if (!v) return std::nullopt;
    const bool alias =
        !v->empty() && v->back() == '_' && !v->ends_with("\\_") && v->find('/') == std::string::npos;
    if (!alias || step >= kMaxAliasSteps) return *v;
    std::string next = v->substr(0, v->size() - 1);
    if (next.size() >= 2 && next.front() == '`' && next.back() == '`') next = next.substr(1, next.size() - 2);
    name = rst_subst_name(next);
  }
}

// Replaces the placeholder URLs. Children are handled first, so the children of an unresolved link
// can take its place without another visit.
void rst_refs_resolve(DocNodes& nodes, const RstState& st) {
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    rst_refs_resolve(nodes[k].children, st);
    auto* link = nodes[k].as<md::Link>();
    if (!link || !link->url.starts_with(kRefMarker)) continue;
    const std::string_view key = std::string_view(link->url).substr(kRefMarker.size());
    std::optional<std::string> url;
    if (key.starts_with("a:")) {
      const std::string_view num = key.substr(2);
      // Fewer than ten digits keep stoul within range.
      if (items::is_ascii_digits(num) && !num.empty() && num.size() < 10) {
        const std::size_t i = std::stoul(std::string(num));
        if (i < st.anonymous_targets.size()) url = st.anonymous_targets[i];
      }
    } else if (key.starts_with("n:")) {
      url = rst_resolve_name(std::string(key.substr(2)), st);
    }
    if (url && !url->empty()) {
      link->url = *url;
      continue;
    }
    // The children are moved out first, because erase destroys the link that owns them.
    DocNodes kids = std::move(nodes[k].children);
    nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(k));
    nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(k), std::make_move_iterator(kids.begin()),
                 std::make_move_iterator(kids.end()));
    // Jumps over the inserted children; moving from the elements has not changed kids.size(). With
    // no children at k = 0 the decrement wraps around, and the loop's increment brings it back to
    // 0.
    k += kids.size();
    --k;
  }
}

// Turns a code such as "U+00A9" or "&#xA9;" into its character. Anything else comes back
// unchanged, and so do surrogates and values above 0x10FFFF, which have no UTF-8 form.
std::string rst_unicode_token(std::string_view tok) {
  std::string_view hex;
  if (tok.starts_with("U+") || tok.starts_with("u+") || tok.starts_with("0x") || tok.starts_with("\\u"))
    hex = tok.substr(2);
  else if (tok.starts_with("&#x") && tok.ends_with(';') && tok.size() > 4)
    hex = tok.substr(3, tok.size() - 4);
  if (hex.empty() || hex.size() > 8 ||
      hex.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
    return std::string(tok);
  const unsigned long v = std::stoul(std::string(hex), nullptr, 16);
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::string(tok);
  std::string out;
  items::utf8_append(out, static_cast<char32_t>(v));
  return out;
}

// Runs over all lines, at any indent, before block parsing, because a substitution may be used
// above its definition. The first definition of a name wins.
void rst_collect_substitutions(const Lines& lines, RstState& st) {
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    const std::string_view t = items::trim_ws_start(line);
    if (!t.starts_with(".. |")) continue;
    const auto bar = t.find("| ", 4);
    if (bar == std::string_view::npos) continue;
    const std::string name = rst_subst_name(t.substr(4, bar - 4));
    const std::string_view rest = items::trim_ws_start(t.substr(bar + 2));
    const auto dc = rest.find("::");
    if (dc == std::string_view::npos) continue;
    const std::string directive = items::ascii_lower(items::trim_ws(rest.substr(0, dc)));
    const std::string_view arg = rest.substr(dc + 2);
    const std::size_t base = rst_leading_spaces(line);
    Lines cont;
    for (std::size_t j = k + 1; j < lines.size(); ++j) {
      // Lines indented deeper than the ".." belong to the definition; blank lines do not end it.
      if (!rst_blank(lines[j]) && rst_leading_spaces(lines[j]) <= base) break;
      cont.emplace_back(items::trim_ws(lines[j]));
    }
    SubstValue v;
    if (directive == "replace") {
      v.text = std::string(items::trim_ws(arg));
      for (const auto& c : cont)
        if (!c.empty()) v.text += (v.text.empty() ? "" : " ") + c;
    } else if (directive == "unicode") {
      std::string_view a = arg;
      // " .. " starts a comment inside the definition. The remaining tokens are joined without
      // spaces, so "U+0041 U+0042" gives "AB".
      if (const auto cm = a.find(" .. "); cm != std::string_view::npos) a = a.substr(0, cm);
      for (auto tok : items::split_ws(a)) v.text += rst_unicode_token(tok);
    } else if (directive == "image") {
      v.image = true;
      v.text = remove_whitespace(arg);
      for (const auto& c : cont)
        if (c.starts_with(":alt:")) {
          v.alt = std::string(items::trim_ws(std::string_view(c).substr(5)));
          break;
        }
    } else {
      continue;
    }
    st.substitutions.emplace(name, std::move(v));
  }
}

}  // namespace

// The common key for substitutions and reference names. Definitions and uses must both pass
// through it, or names that differ in case or spacing would not meet.
std::string rst_subst_name(std::string_view text) {
  return items::unicode_lower(items::collapse_whitespace(text));
}

ReaderOutput rst_text_to_markdown(std::string_view text, const std::filesystem::path* pictures_dir) {
  Lines lines;
  std::size_t from = 0;
  // "<=" lets the loop run once for an empty text and adds an empty last line when the text ends
  // with a newline.
  while (from <= text.size()) {
    const auto nl = text.find('\n', from);
    lines.push_back(rst_expand_tabs(
        text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from)));
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  RstState st;
  rst_collect_substitutions(lines, st);
  DocNodes nodes = rst_blocks(lines, st, false);

  std::optional<std::string> derived;
  // The first heading is the title if nothing stands before it and no other heading shares its
  // level: levels 0, 1, 1 give a title, levels 0, 1, 0 do not.
  if (!st.content_before_sections && !st.heading_levels.empty()) {
    const unsigned top = st.heading_levels[0];
    std::size_t same = 0;
    for (auto lv : st.heading_levels) same += lv == top;
    if (same == 1)
      for (const auto& n : nodes)
        if (n.is<md::Heading>()) {
          std::string t(items::trim_ws(md::plain_text(n.children)));
          if (!t.empty()) derived = std::move(t);
          break;
        }
  }
  // Has to come after the whole document is parsed, when all targets are known, and before the two
  // steps below, which would otherwise meet placeholder URLs.
  rst_refs_resolve(nodes, st);

  ReaderOutput out;
  if (pictures_dir) out.assets = markup_pictures_collect(nodes, *pictures_dir);
  // Consumes the tree, so everything that reads the nodes has to come earlier.
  out.markdown = doc_nodes_render(std::move(nodes));
  out.title = st.doc_title ? st.doc_title : derived;
  out.authors = std::move(st.doc_authors);
  out.year = st.doc_year;
  out.format = "rst";
  return out;
}

ReaderOutput rst_file_read(const std::filesystem::path& path) {
  // A bare file name has an empty parent path; "." then stands for the current directory, and
  // pictures are looked up from there.
  const std::filesystem::path dir =
      path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  return rst_text_to_markdown(text_prepare(document_bytes(path, "读取 .rst 失败")), &dir);
}

}  // namespace varo
