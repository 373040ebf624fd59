/*
 * Finds the images of a Markdown body in two passes. The first walks the lines, drops code, math,
 * HTML and front matter, gathers link reference definitions and joins what remains into text
 * blocks; the second walks each block character by character and picks out images. The first pass
 * has to finish before the second starts, because a reference may stand above its definition. Line
 * helpers work on views into the body, so the body must outlive the pass. The last function
 * resolves the found references to sources, drops repeats and applies the limits.
 */
#include "desktop/records/markdown_images.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <set>

namespace varo_desktop::records {
namespace {

bool markdown_images_blank(std::string_view s) { return s.find_first_not_of(" \t\r") == std::string_view::npos; }

std::string_view ltrim(std::string_view s) {
  size_t i = s.find_first_not_of(" \t");
  return i == std::string_view::npos ? std::string_view() : s.substr(i);
}
std::string_view rtrim(std::string_view s) {
  size_t i = s.find_last_not_of(" \t\r");
  return i == std::string_view::npos ? std::string_view() : s.substr(0, i + 1);
}

size_t indent_of(std::string_view s) {
  size_t n = 0;
  for (char c : s) {
    if (c == ' ') {
      ++n;
    } else if (c == '\t') {
      // A tab reaches to the next multiple of 4: from column 1 it adds 3, from column 4 it adds 4.
      n += 4 - n % 4;
    } else {
      break;
    }
  }
  return n;
}

// The range test comes first, so bytes of multi-byte UTF-8 characters are rejected whether char is
// signed or not.
bool ascii_punct(char c) { return c >= 0x21 && c <= 0x7e && !std::isalnum(static_cast<unsigned char>(c)); }

// Only `s` is lowered, so `p` must be given in lower case.
bool starts_with_nocase(std::string_view s, std::string_view p) {
  if (s.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != p[i]) return false;
  return true;
}

// Strips block-quote markers and list markers; tells whether a list marker
// was among them.
std::string_view strip_containers(std::string_view line, bool& list_marker) {
  list_marker = false;
  for (;;) {
    std::string_view t = ltrim(line);
    // Four or more columns of indentation may be indented code, so the line goes back with its
    // indentation for the caller to judge. After a list marker, stripping goes on at any depth.
    if (indent_of(line) > 3 && !list_marker) return line;
    if (!t.empty() && t[0] == '>') {
      line = t.substr(1);
      // One space belongs to the quote marker; further ones count as indentation of the quoted
      // text.
      if (!line.empty() && line[0] == ' ') line.remove_prefix(1);
      continue;
    }
    size_t m = 0;
    if (!t.empty() && (t[0] == '-' || t[0] == '*' || t[0] == '+')) {
      m = 1;
    } else {
      while (m < t.size() && m < 9 && std::isdigit(static_cast<unsigned char>(t[m]))) ++m;
      // A number needs one to nine digits and then '.' or ')'. For "12. a" m ends at 3, just after
      // the dot; with ten digits t[9] is still a digit and m falls back to 0.
      if (m == 0 || m >= t.size() || (t[m] != '.' && t[m] != ')'))
        m = 0;
      else
        ++m;
    }
    // A blank or the line end must follow the marker, so "*![e](e.png)*" stays text and is not
    // taken for a list item.
    if (m && (m == t.size() || t[m] == ' ' || t[m] == '\t')) {
      // "---" or "* * *" is a thematic break, not a list item.
      std::string_view rest = t;
      char c = t[0];
      size_t marks = std::count(rest.begin(), rest.end(), c);
      bool rule = (c == '-' || c == '*') && marks >= 3 &&
                  rest.find_first_not_of(std::string(1, c) + " \t\r") == std::string_view::npos;
      // The rule goes back whole, so that thematic_break still sees all its marks.
      if (rule) return t;
      list_marker = true;
      line = t.substr(m);
      if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
      continue;
    }
    return line;
  }
}

// Expects text without leading blanks. "- - -" has three marks and passes, "--" has too few, and
// "**a**" fails at the 'a'.
bool thematic_break(std::string_view t) {
  t = rtrim(t);
  if (t.empty() || (t[0] != '-' && t[0] != '*' && t[0] != '_')) return false;
  size_t marks = 0;
  for (char c : t) {
    if (c == t[0])
      ++marks;
    else if (c != ' ' && c != '\t')
      return false;
  }
  return marks >= 3;
}

const char* const kBlockTags[] = {
    "address",  "article",    "aside",  "base",    "basefont", "blockquote", "body",     "caption",  "center",
    "col",      "colgroup",   "dd",     "details", "dialog",   "dir",        "div",      "dl",       "dt",
    "fieldset", "figcaption", "figure", "footer",  "form",     "frame",      "frameset", "h1",       "h2",
    "h3",       "h4",         "h5",     "h6",      "head",     "header",     "hr",       "html",     "iframe",
    "legend",   "li",         "link",   "main",    "menu",     "menuitem",   "nav",      "noframes", "ol",
    "optgroup", "option",     "p",      "param",   "search",   "section",    "summary",  "table",    "tbody",
    "td",       "tfoot",      "th",     "thead",   "title",    "tr",         "track",    "ul"};

// An HTML block that starts on this line: the text that ends it ("" for a
// blank line), or none.
std::optional<std::string> html_block_start(std::string_view t, bool in_paragraph) {
  if (t.empty() || t[0] != '<') return std::nullopt;
  // These four run to their own closing tag, so blank lines inside them do not end the block.
  for (const char* tag : {"script", "pre", "style", "textarea"}) {
    std::string open = std::string("<") + tag;
    if (starts_with_nocase(t, open)) {
      // The name must end here, or "<prefix>" would pass for "<pre". A line that stops right after
      // the name counts as if a blank followed.
      char next = t.size() > open.size() ? t[open.size()] : ' ';
      if (next == ' ' || next == '>' || next == '\t' || next == '\r') return std::string("</") + tag + ">";
    }
  }
  if (t.substr(0, 4) == "<!--") return std::string("-->");
  if (t.substr(0, 2) == "<?") return std::string("?>");
  if (t.substr(0, 9) == "<![CDATA[") return std::string("]]>");
  if (t.size() > 2 && t[1] == '!' && std::isalpha(static_cast<unsigned char>(t[2]))) return std::string(">");
  size_t p = t.size() > 1 && t[1] == '/' ? 2 : 1;
  size_t e = p;
  while (e < t.size() && (std::isalnum(static_cast<unsigned char>(t[e])) || t[e] == '-')) ++e;
  // The e == p test also guards t[p]: for a lone "</" both are 2, which is already past the end.
  if (e == p || !std::isalpha(static_cast<unsigned char>(t[p]))) return std::nullopt;
  std::string name(t.substr(p, e - p));
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  char next = e < t.size() ? t[e] : ' ';
  // The hyphen was read as part of the name, so "<section-x>" is compared as "section-x" and does
  // not match "section".
  bool ends_name = next == ' ' || next == '\t' || next == '>' || next == '\r' || t.substr(e, 2) == "/>";
  if (ends_name && std::find_if(std::begin(kBlockTags), std::end(kBlockTags),
                                [&](const char* b) { return name == b; }) != std::end(kBlockTags))
    return std::string();
  // Any other lone tag starts a block, but never inside a paragraph.
  if (!in_paragraph && rtrim(t).back() == '>') return std::string();
  // The line stays ordinary text, as with "<img src=\"a.png\"> and more"; scan_inlines then steps
  // over the tag itself.
  return std::nullopt;
}

bool html_block_ends(std::string_view line, const std::string& end) {
  if (end.empty()) return markdown_images_blank(line);
  // Only the line needs lowering, since html_block_start builds its closing tags in lower case.
  // The size test keeps the one-character end ">" away from end[1].
  if (end.size() > 3 && end[1] == '/') {  // closing tags match without regard to case
    std::string lower(line);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return lower.find(end) != std::string::npos;
  }
  return line.find(end) != std::string_view::npos;
}

// Backslash escapes and the common entities of a destination.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Only ASCII punctuation can be escaped: "a\_b" gives "a_b", while the backslash in "a\b" is
    // kept.
    if (s[i] == '\\' && i + 1 < s.size() && ascii_punct(s[i + 1])) {
      out += s[++i];
      continue;
    }
    if (s[i] == '&') {
      static const std::pair<const char*, const char*> kEntities[] = {{"&amp;", "&"}, {"&lt;", "<"},
                                                                      {"&gt;", ">"},  {"&quot;", "\""},
                                                                      {"&#39;", "'"}, {"&nbsp;", "\xC2\xA0"}};
      bool done = false;
      for (const auto& [name, value] : kEntities)
        if (s.substr(i, std::strlen(name)) == name) {
          out += value;
          // Stops on the entity's last character, and the loop's ++i steps past it. Replaced text
          // is not read again, so "&amp;lt;" gives "&lt;" and not "<".
          i += std::strlen(name) - 1;
          done = true;
          break;
        }
      if (done) continue;
    }
    out += s[i];
  }
  return out;
}

// The end of a code span (or inline math) opened by the run at `i`, or npos.
size_t closing_run(std::string_view s, size_t i, char c) {
  size_t k = 0;
  while (i + k < s.size() && s[i + k] == c) ++k;
  size_t j = i + k;
  while (j < s.size()) {
    size_t at = s.find(c, j);
    if (at == std::string_view::npos) return std::string_view::npos;
    size_t run = 0;
    while (at + run < s.size() && s[at + run] == c) ++run;
    // Only a run of exactly the opening length closes. In "`` ` x ``" the opening run is 2, the
    // single backtick is passed over and the last pair ends the span.
    if (run == k) return at + run;
    j = at + run;
  }
  return std::string_view::npos;
}

// The bound is tested before s[i] is read, so an empty string gives 0. The fence check in
// inline_blocks relies on this for blank lines.
size_t run_length(std::string_view s, size_t i) {
  size_t k = 0;
  while (i + k < s.size() && s[i + k] == s[i]) ++k;
  return k;
}

// The end of an autolink or inline HTML tag starting at `i`, or npos.
size_t inline_html_end(std::string_view s, size_t i) {
  if (i + 1 >= s.size()) return std::string_view::npos;
  if (s.substr(i, 4) == "<!--") {
    size_t e = s.find("-->", i + 4);
    return e == std::string_view::npos ? e : e + 3;
  }
  char c = s[i + 1];
  // In "a < b" a blank follows the '<', so it is plain text and the caller moves on by one
  // character.
  if (!std::isalpha(static_cast<unsigned char>(c)) && c != '/' && c != '!' && c != '?')
    return std::string_view::npos;
  size_t e = s.find('>', i + 1);
  if (e == std::string_view::npos) return e;
  // An autolink holds no blanks; a tag may, but not another '<'.
  if (s.substr(i + 1, e - i - 1).find('<') != std::string_view::npos) return std::string_view::npos;
  return e + 1;
}

// The ']' that closes the '[' at `open`, or npos.
size_t matching_bracket(std::string_view s, size_t open) {
  // The first step counts the '[' at `open` itself. For "[a [b] c]" the depth goes 1, 2, 1, 0, and
  // the last ']' is returned.
  int depth = 0;
  for (size_t i = open; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      ++i;
    } else if (c == '`') {
      size_t e = closing_run(s, i, '`');
      // Brackets inside a code span do not count. An unclosed run is stepped over as text; the -1
      // makes up for the loop's ++i.
      i = (e == std::string_view::npos ? i + run_length(s, i) : e) - 1;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (--depth == 0) return i;
    }
  }
  return std::string_view::npos;
}

void skip_blanks(std::string_view s, size_t& k) {
  bool newline = false;
  // At most one line break is passed, so a second one stops the walk and the caller finds no ')'
  // there.
  while (k < s.size() && (s[k] == ' ' || s[k] == '\t' || (s[k] == '\n' && !newline))) {
    if (s[k] == '\n') newline = true;
    ++k;
  }
}

// `(dest "title")` at `k`: the destination and the index after ')'.
std::optional<std::pair<std::string, size_t>> inline_destination(std::string_view s, size_t k) {
  // The caller guarantees that s[k] is '('.
  ++k;  // '('
  skip_blanks(s, k);
  std::string dest;
  if (k < s.size() && s[k] == '<') {
    size_t e = k + 1;
    while (e < s.size() && s[e] != '>' && s[e] != '\n' && s[e] != '<') e += s[e] == '\\' ? 2 : 1;
    // A backslash moves e by 2, which can carry it past the end, so the size is tested before s[e]
    // is read.
    if (e >= s.size() || s[e] != '>') return std::nullopt;
    dest = unescape(s.substr(k + 1, e - k - 1));
    k = e + 1;
  } else {
    size_t e = k;
    int depth = 0;
    while (e < s.size()) {
      char c = s[e];
      // An escaped character is taken as a pair, so "\(" and "\)" do not change the depth.
      if (c == '\\' && e + 1 < s.size()) {
        e += 2;
        continue;
      }
      if (static_cast<unsigned char>(c) <= 0x20) break;
      if (c == '(') {
        if (++depth > 32) return std::nullopt;
      } else if (c == ')') {
        // A ')' at depth 0 closes the image itself. In "(a_(1).png)" the inner pair takes the
        // depth to 1 and back to 0, and the last ')' ends the destination.
        if (depth == 0) break;
        --depth;
      }
      ++e;
    }
    if (depth != 0) return std::nullopt;
    dest = unescape(s.substr(k, e - k));
    k = e;
  }
  size_t before_title = k;
  skip_blanks(s, k);
  // A title needs at least one blank before it: `(<a.png>"t")` fails the k > before_title test and
  // is then refused for want of a ')'.
  if (k < s.size() && k > before_title && (s[k] == '"' || s[k] == '\'' || s[k] == '(')) {
    char close = s[k] == '(' ? ')' : s[k];
    size_t e = k + 1;
    while (e < s.size() && s[e] != close) e += s[e] == '\\' ? 2 : 1;
    if (e >= s.size()) return std::nullopt;
    k = e + 1;
    skip_blanks(s, k);
  }
  if (k >= s.size() || s[k] != ')') return std::nullopt;
  return std::make_pair(std::move(dest), k + 1);
}

// A link reference definition on one line: its label and destination.
std::optional<std::pair<std::string, std::string>> definition(std::string_view t) {
  // A footnote "[^1]: ..." is not a link definition; its line stays text, so images in it are
  // found.
  if (t.empty() || t[0] != '[' || t.substr(0, 2) == "[^") return std::nullopt;
  size_t e = 1;
  while (e < t.size() && t[e] != ']') {
    if (t[e] == '[') return std::nullopt;
    e += t[e] == '\\' ? 2 : 1;
  }
  // With e at most 1000 the label holds at most 999 bytes.
  if (e >= t.size() || e + 1 >= t.size() || t[e + 1] != ':' || e > 1000) return std::nullopt;
  std::string_view label = t.substr(1, e - 1);
  if (markdown_images_blank(label)) return std::nullopt;
  std::string_view rest = ltrim(t.substr(e + 2));
  std::string dest;
  size_t k = 0;
  if (!rest.empty() && rest[0] == '<') {
    size_t c = rest.find('>');
    if (c == std::string_view::npos) return std::nullopt;
    dest = unescape(rest.substr(1, c - 1));
    k = c + 1;
  } else {
    while (k < rest.size() && static_cast<unsigned char>(rest[k]) > 0x20) ++k;
    // A bare destination must not be empty, so "[a]:" alone is no definition; "<>" does give an
    // empty one.
    if (k == 0) return std::nullopt;
    dest = unescape(rest.substr(0, k));
  }
  std::string_view after = rtrim(rest.substr(k));
  if (!after.empty()) {
    if (after[0] != ' ' && after[0] != '\t') return std::nullopt;
    after = ltrim(after);
    char open = after[0];
    char close = open == '(' ? ')' : open;
    // The title must open and close on this line. The size test refuses a lone quote, which would
    // otherwise serve as its own closing mark.
    if ((open != '"' && open != '\'' && open != '(') || after.size() < 2 || after.back() != close)
      return std::nullopt;
  }
  return std::make_pair(std::string(label), std::move(dest));
}

// Splits the body into the texts whose inlines are scanned, collecting the
// definitions on the way.
std::vector<std::string> inline_blocks(std::string_view body, ImageDefinitions& defs,
                                       std::vector<RefDefinition>* ranges = nullptr) {
  std::vector<std::string_view> lines;
  // The <= gives an empty body one empty line and lets a final line break be followed by an empty
  // line. The lines are views into the body, which the byte ranges below depend on.
  for (size_t at = 0; at <= body.size();) {
    size_t nl = body.find('\n', at);
    if (nl == std::string_view::npos) nl = body.size();
    std::string_view l = body.substr(at, nl - at);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines.push_back(l);
    at = nl + 1;
  }
  size_t first = 0;
  // Front matter: YAML between "---" lines, TOML between "+++" lines.
  if (!lines.empty() && (rtrim(lines[0]) == "---" || rtrim(lines[0]) == "+++")) {
    std::string_view fence = rtrim(lines[0]);
    for (size_t i = 1; i < lines.size(); ++i) {
      std::string_view l = rtrim(lines[i]);
      if (l == fence || (fence == "---" && l == "...")) {
        // Reached only when a closing line exists. Without one `first` stays 0 and the opening
        // line is read like any other.
        first = i + 1;
        break;
      }
    }
  }

  std::vector<std::string> blocks;
  std::string para;
  // para_open tells whether `para` is collecting lines. list_open outlives blank lines, so later
  // paragraphs of a list item still count as part of the list.
  bool para_open = false, list_open = false;
  char fence_char = 0;
  size_t fence_len = 0;
  bool in_math = false;
  // Set while inside an HTML block. An empty text means that the block runs to a blank line, so it
  // differs from no value at all.
  std::optional<std::string> html_end;
  auto flush = [&] {
    if (para_open) blocks.push_back(std::move(para));
    para.clear();
    para_open = false;
  };
  for (size_t i = first; i < lines.size(); ++i) {
    bool marker = false;
    std::string_view content = strip_containers(lines[i], marker);
    if (marker) list_open = true;
    std::string_view t = ltrim(content);
    // The open fence, math and HTML states come before every other test, since nothing inside them
    // may start a block or define a label. A fence closes on the same character, in a run at least
    // as long, with only blanks after it.
    if (fence_char) {
      if (run_length(t, 0) >= fence_len && !t.empty() && t[0] == fence_char &&
          markdown_images_blank(t.substr(run_length(t, 0))))
        fence_char = 0;
      continue;
    }
    if (in_math) {
      if (t.substr(0, 2) == "$$") in_math = false;
      continue;
    }
    if (html_end) {
      if (html_block_ends(content, *html_end)) html_end.reset();
      continue;
    }
    if (markdown_images_blank(content)) {
      flush();
      continue;
    }
    size_t indent = indent_of(content);
    // Deep indentation is code only outside a paragraph and a list; otherwise it continues the
    // text, and its images count.
    if (indent >= 4 && !para_open && !list_open) continue;  // indented code
    // An unindented line without a marker ends the list, but not while a paragraph is open, as it
    // then continues that paragraph.
    if (!marker && indent == 0 && !para_open) list_open = false;
    // A backtick fence may have no backtick in the rest of its line, so "```x```" is left to the
    // inline scan as a code span.
    if ((t.substr(0, 3) == "```" || t.substr(0, 3) == "~~~") &&
        (t[0] == '~' || t.substr(run_length(t, 0)).find('`') == std::string_view::npos)) {
      flush();
      fence_char = t[0];
      fence_len = run_length(t, 0);
      continue;
    }
    // "$$x$$" on one line opens no block; scan_inlines skips it as a closed run of two.
    if (t.substr(0, 2) == "$$" && t.substr(2).find("$$") == std::string_view::npos) {
      flush();
      in_math = true;
      continue;
    }
    if (auto end = html_block_start(t, para_open)) {
      flush();
      // A block whose end is on its first line, like "<!-- x -->", leaves no state behind. One
      // that ends at a blank line always carries on to the next line.
      if (!html_block_ends(t, *end) || end->empty()) html_end = *end;
      if (end->empty() && markdown_images_blank(t)) html_end.reset();
      continue;
    }
    // A row of '=' under an open paragraph makes it a heading, so the text before it is complete.
    // With no paragraph open the row is ordinary text.
    if (thematic_break(t) || (para_open && rtrim(t).find_first_not_of('=') == std::string_view::npos)) {
      flush();
      continue;
    }
    size_t hashes = run_length(t, 0);
    // Seven marks, or "#x" without a blank, do not make a heading and fall through to paragraph
    // text.
    if (t[0] == '#' && hashes <= 6 && (hashes == t.size() || t[hashes] == ' ' || t[hashes] == '\t')) {
      flush();
      blocks.emplace_back(t.substr(hashes));
      continue;
    }
    // A definition cannot interrupt a paragraph; there the line is just more text.
    if (!para_open) {
      if (auto d = definition(t)) {
        std::string label = normalize_label(d->first);
        defs[label] = std::move(d->second);
        if (ranges) {
          std::string_view src = rtrim(t);
          // t points into the body, so the pointer difference is the byte offset. If the body
          // starts with "  [a]: x", start is 2 and end is 8.
          size_t start = static_cast<size_t>(t.data() - body.data());
          ranges->push_back({start, start + src.size(), label, std::string(src),
                             content.data() == lines[i].data() && !list_open});
        }
        continue;
      }
    }
    // Keeping the line break lets an image, a code span or a tag run over several lines of a
    // paragraph.
    if (para_open) para += '\n';
    para += t;
    para_open = true;
  }
  flush();
  return blocks;
}

void scan_inlines(std::string_view s, const ImageDefinitions& defs, std::vector<ImageRef>& out) {
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\\') {
      // This may pass the end after a final backslash, which the loop condition allows for.
      i += 2;
    } else if (c == '`' || c == '$') {
      size_t e = closing_run(s, i, c);
      // An unclosed run is skipped whole, so its tail is not tried again as a shorter opening run.
      i = e == std::string_view::npos ? i + run_length(s, i) : e;
    } else if (c == '<') {
      size_t e = inline_html_end(s, i);
      i = e == std::string_view::npos ? i + 1 : e;
    } else if (c == '!' && i + 1 < s.size() && s[i + 1] == '[') {
      size_t close = matching_bracket(s, i + 1);
      if (close == std::string_view::npos) {
        i += 2;
        continue;
      }
      std::string_view alt = s.substr(i + 2, close - i - 2);
      size_t j = close + 1;
      if (j < s.size() && s[j] == '(') {
        // When the parentheses do not parse, the text can still be a reference through its alt
        // text, so control falls through.
        if (auto d = inline_destination(s, j)) {
          out.push_back({ImageRef::Kind::Inline, std::move(d->first)});
          // Continues after the whole image, so an image nested in the alt text is not listed on
          // its own.
          i = d->second;
          continue;
        }
      }
      if (j < s.size() && s[j] == '[') {
        size_t k = s.find(']', j + 1);
        if (k != std::string_view::npos && s.substr(j + 1, k - j - 1).find('[') == std::string_view::npos) {
          // An empty second pair, as in "![logo][]", takes the alt text as its label.
          std::string id = normalize_label(k == j + 1 ? alt : s.substr(j + 1, k - j - 1));
          if (defs.count(id)) {
            out.push_back({ImageRef::Kind::Reference, std::move(id)});
            i = k + 1;
            continue;
          }
        }
      }
      std::string id = normalize_label(alt);
      // The short form applies only when no '[' follows: "![a][b]" with b undefined does not fall
      // back to a definition of a.
      if (!alt.empty() && defs.count(id) && !(j < s.size() && s[j] == '[')) {
        out.push_back({ImageRef::Kind::Reference, std::move(id)});
        i = j;
        continue;
      }
      // Only the "![" is passed, so the text inside the brackets is still scanned.
      i += 2;
    } else {
      ++i;
    }
  }
}

}  // namespace

std::string normalize_label(std::string_view label) {
  std::string collapsed;
  bool space = false;
  for (char c : label) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      // A blank run is only remembered here and written before the next character, so leading and
      // trailing blanks vanish.
      space = !collapsed.empty();
      continue;
    }
    if (space) collapsed += ' ';
    space = false;
    collapsed += c;
  }
  std::string folded;
  // Unicode case folding, unlike a bytewise tolower, also matches labels in other alphabets.
  icu::UnicodeString::fromUTF8(collapsed).foldCase().toUTF8String(folded);
  return folded;
}

std::vector<RefDefinition> ref_definitions_collect(std::string_view body) {
  ImageDefinitions defs;
  std::vector<RefDefinition> out;
  // Uses the same walk as the image scan, so both agree on what counts as a definition. Unlike the
  // map, the list keeps repeated labels, in document order.
  inline_blocks(body, defs, &out);
  return out;
}

void markdown_image_refs(std::string_view body, std::vector<ImageRef>& out, ImageDefinitions& defs) {
  // The range expression runs once, before the first scan, so `defs` is complete by then. Entries
  // the caller put there beforehand also count as defined.
  for (const auto& block : inline_blocks(body, defs)) scan_inlines(block, defs, out);
}

std::vector<std::string> body_image_sources(std::string_view body, const std::function<bool()>& out_of_time) {
  std::vector<std::string> sources;
  if (body.size() > kImageBodyLimit) return sources;
  std::vector<ImageRef> refs;
  ImageDefinitions defs;
  markdown_image_refs(body, refs, defs);
  std::set<std::string> seen;
  for (const auto& r : refs) {
    // The count is of distinct sources, not of references. The clock is asked only in this loop,
    // after the body has been parsed in full.
    if (sources.size() >= kImageCountLimit || (out_of_time && out_of_time())) break;
    std::string src = r.text;
    if (r.kind == ImageRef::Kind::Reference) {
      auto d = defs.find(r.text);
      if (d == defs.end()) continue;
      src = d->second;
    }
    // Repeats are dropped after resolving, so an inline image and a reference to the same file
    // give one source. Empty destinations are left out here, though markdown_image_refs lists
    // them.
    if (src.empty() || !seen.insert(src).second) continue;
    sources.push_back(std::move(src));
  }
  return sources;
}

}  // namespace varo_desktop::records
