/*
 * Converts AsciiDoc text to Markdown in stages: underlined titles are rewritten, the header and
 * the lines are parsed into a tree of Blocks, the tree becomes document nodes, and those are
 * rendered. Inline markup stays source text inside a Block until conversion, when parse_spans
 * makes Spans of it and spans_convert makes nodes; titles and citations take a detour through
 * render_html and html_parse. One AdocDoc is shared by parsing and conversion and holds
 * attributes, section ids, footnote numbers and the limits. Order therefore matters: an attribute
 * counts from its line on, and footnotes are numbered as they are parsed. Too deep a nesting of
 * blocks gives up the tree and returns the text as one code block.
 */
#include "core/convert/asciidoc.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "core/convert/doc_nodes.h"
#include "core/convert/markup_pictures.h"
#include "core/convert/read_text.h"
#include "core/items/text_util.h"
#include "core/text/xml_escape.h"
#include "core/web/encoding.h"
#include "libs/textkit/utf8.h"

namespace varo {

namespace {

namespace md = kiv::md;
using md::DocNode;
using md::DocNodes;
using Lines = std::vector<std::string>;

// Blocks nested deeper than this make the whole document a code block: a
// hostile file cannot exhaust the stack.
constexpr int kMaxBlockNesting = 16;
// Inline markup nested deeper than this is kept as text.
constexpr int kMaxInlineDepth = 32;
// What attribute references may add to a document in all, far beyond any
// real document's.
constexpr std::size_t kMaxAttributeExpansion = 16u << 20;

bool blank(std::string_view s) { return items::trim_ws(s).empty(); }
std::string_view rtrim(std::string_view s) { return items::trim_ws_end(s); }
// Tells whether a mark next to this character touches a word. ASCII letters, digits, the
// underscore and characters beyond ASCII count, except spaces and the CJK, fullwidth and general
// punctuation ranges, so a mark right after a Chinese full stop may still open. Zero, which
// char_before and char_at return at the ends of the text, is no word character.
bool word_char(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         (c >= 0x80 && !items::is_unicode_space(c) && c != 0x3000 && !(c >= 0x3001 && c <= 0x303F) &&
          !(c >= 0xFF01 && c <= 0xFF0F) && !(c >= 0x2010 && c <= 0x206F));
}

// ---------------------------------------------------------------------------
// Parser: the document model
// ---------------------------------------------------------------------------

struct Span {
  // The kind decides which of the fields below carry a meaning; the others stay at their defaults.
  // A new kind needs a case in render_html, spans_plain_text and spans_convert, which each switch
  // over the full list.
  enum Kind {
    Text,
    CharRef,
    Pass,
    Quoted,
    Link,
    Xref,
    Image,
    Footnote,
    Anchor,
    Kbd,
    Btn,
    Menu,
    Index,
    Break,
    Math
  };
  Kind kind = Text;
  std::string text;   // text, replacement, pass text, target, keys, label, math source
  std::string style;  // quoted style; "raw" pass; "bib" anchor; "concealed" index
  std::string id;     // footnote id, anchor id
  // Nested markup, filled by a recursive parse_spans; for monospace without inner marks it is a
  // single Text span.
  std::vector<Span> content;
  // False for "link:x[]", which then shows its own target, and for a footnote that just repeats an
  // earlier id.
  bool has_text = false;  // a link or footnote that carries text
  // Zero means that no definition with this id had been parsed when the reference was met; the
  // converter then labels the reference by its id.
  int number = 0;         // footnote number

  Span() = default;
  Span(Kind k, std::string t = {}, std::string st = {}, std::string i = {})
      : kind(k), text(std::move(t)), style(std::move(st)), id(std::move(i)) {}
};
using Spans = std::vector<Span>;

// One table cell before conversion. Copies made by a "3*" mark are separate Cells, so the row
// builder needs to know about spans but not about repetition.
struct Cell {
  // Trimmed source. In a plain cell the attribute references are already replaced once parse_table
  // is done; in an AsciiDoc cell this stays the raw text and the parsed form lies in the table's
  // cell_docs.
  std::string text;
  std::uint64_t colspan = 1;
  std::uint64_t rowspan = 1;
  bool asciidoc = false;
  bool styled = false;  // the cell names its own style
};

// A node of the block tree. One struct serves all kinds, so most fields matter for a few kinds:
// rows, columns and cell_docs for tables, term and checkbox for list items, admonition for the
// notes. Section children are filled by nest_sections, those of other blocks while parsing.
struct Block {
  enum Kind {
    Paragraph,
    Media,
    Section,
    List,
    ListItem,
    Raw,
    Compound,
    Admonition,
    Quote,
    Table,
    Preamble,
    Break,
    Nothing
  };
  Kind kind = Nothing;
  std::string context;  // raw, compound, media, list and break flavours
  std::optional<std::string> title;
  std::vector<std::string> positional;
  std::map<std::string, std::string> named;
  std::vector<Block> children;
  std::string source;  // inline source or raw text
  // The paragraph is code: it is written as a code block from source and gets no inline parsing.
  bool verbatim = false;
  // Separates the two shapes of a quote or admonition: a paragraph form keeps its text in source
  // and sets this flag, a fenced form has its content in children.
  bool has_content = false;
  // Sections only: the number of title marks less one, so "== A" has level 1.
  int level = 0;
  std::optional<std::string> term;
  int checkbox = -1;  // -1 none, 0 open, 1 done
  // On a list item the marker itself, on a list the number written at its first item, from which
  // the start value is computed.
  std::string marker;
  std::string admonition;
  std::vector<std::vector<Cell>> rows;
  bool header = false;
  bool footer = false;
  std::size_t columns = 0;
  // Holds an entry for AsciiDoc cells alone, row by row, so a reader must walk the cells in the
  // same order and advance its index just on those.
  std::vector<std::vector<Block>> cell_docs;  // AsciiDoc-style cells, in cell order
  std::string id;
};

// A footnote definition as the inline parser met it: its number as text and its content as HTML.
// The converter uses it for footnotes that did not pass through spans_convert, such as those in
// section titles.
struct CatalogEntry {
  std::string label;
  std::string html;
};

// The state of one document, handed by reference through parsing and conversion. AsciiDoc table
// cells share it too, so an attribute set inside a cell is visible to the blocks after it.
struct AdocDoc {
  // Keys are lower case; attribute_entry and attr_substitute both lower the name, so {Foo} finds
  // ":foo:".
  std::map<std::string, std::string> attrs;
  std::optional<std::string> title_source;
  std::vector<std::string> authors;
  std::vector<Block> blocks;
  // Once set it stays set: the block loops stop, and the caller drops the tree and keeps the whole
  // text as code.
  bool nesting_exceeded = false;
  std::vector<CatalogEntry> catalog;
  // Footnote id to number. Entries are added with emplace, so a later footnote with the same id
  // does not redirect references to the first.
  std::map<std::string, int> footnote_ids;
  int footnote_count = 0;
  std::map<std::string, std::string> reftexts;  // id -> title source
  // How many parse_spans calls are running inside each other; zero between top-level calls.
  int inline_depth = 0;
  // Bytes that attribute references may still add to the text. Attributes
  // that refer to each other can double at every line (":a: {a}{a}"), so the
  // whole document shares one budget.
  std::size_t expansion_budget = kMaxAttributeExpansion;
};

// ---- attributes and substitutions ----

std::string attr_substitute(std::string_view text, AdocDoc& doc) {
  // Replaces {name} in one pass. A value put in is not scanned again, so a reference inside it
  // cannot loop; nested references were resolved when the attribute was stored by set_attr. The
  // document's own attributes win over the built-in names, and a name found in neither stays in
  // the text with its braces.
  const auto& attrs = doc.attrs;
  static const std::map<std::string_view, std::string_view> builtin = {
      {"nbsp", "\u00A0"}, {"sp", " "},      {"empty", ""},  {"amp", "&"},         {"lt", "<"},
      {"gt", ">"},        {"startsb", "["}, {"endsb", "]"}, {"vbar", "|"},        {"caret", "^"},
      {"asterisk", "*"},  {"tilde", "~"},   {"apos", "'"},  {"quot", "\""},       {"plus", "+"},
      {"zwsp", "\u200B"}, {"wj", "\u2060"}, {"deg", "°"},   {"two-colons", "::"}, {"backslash", "\\"},
      {"backtick", "`"},  {"brvbar", "¦"},  {"lsquo", "‘"}, {"rsquo", "’"},       {"ldquo", "“"},
      {"rdquo", "”"},     {"cpp", "C++"},   {"pp", "++"},   {"blank", ""}};
  if (text.find('{') == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t k = 0;
  while (k < text.size()) {
    // An escaped reference loses its backslash and is copied whole: for "\{a}" the backslash is at
    // 0 and the brace closes at 3, so three bytes from 1 give "{a}".
    if (text[k] == '\\' && k + 1 < text.size() && text[k + 1] == '{') {
      const auto close = text.find('}', k + 2);
      if (close != std::string_view::npos) {
        out += text.substr(k + 1, close - k);
        k = close + 1;
        continue;
      }
    }
    if (text[k] == '{') {
      const auto close = text.find('}', k + 1);
      if (close != std::string_view::npos && close > k + 1) {
        const std::string name = items::ascii_lower(text.substr(k + 1, close - k - 1));
        bool valid = true;
        for (char c : name)
          if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') valid = false;
        if (valid) {
          if (auto it = attrs.find(name); it != attrs.end()) {
            // The check comes before the append, so the text cannot grow past the budget through
            // document attributes. With a value of one byte that each line doubles, 23 lines
            // charge 2 + 4 + ... + 2^23 bytes, two short of 16 MB, and the 24th line throws.
            // Built-in values are a few bytes at most and are not charged.
            if (it->second.size() > doc.expansion_budget)
              throw document_error(
                  fmt::format("AsciiDoc 的属性展开超过 {} MB（属性互相引用、层层翻倍），没有转。",
                              kMaxAttributeExpansion >> 20));
            doc.expansion_budget -= it->second.size();
            out += it->second;
            k = close + 1;
            continue;
          }
          if (auto it = builtin.find(name); it != builtin.end()) {
            out += it->second;
            k = close + 1;
            continue;
          }
        }
      }
    }
    out += text[k++];
  }
  return out;
}

// ":name: value" (also ":name!:" to unset).
std::optional<std::pair<std::string, std::string>> attribute_entry(std::string_view line) {
  // Returns the lowered name and the value, or nothing when the line is no entry. Unsetting is
  // reported as the one-byte value 0x01, because an empty value is a legal setting: ":toc:"
  // defines toc as empty text.
  const std::string_view t = items::trim_ws(line);
  if (t.size() < 3 || t[0] != ':') return std::nullopt;
  const auto close = t.find(':', 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view name = t.substr(1, close - 1);
  // The unsetting mark may stand at either end of the name, ":name!:" or ":!name:"; both are
  // stripped before the characters are checked.
  if (name.ends_with('!')) name.remove_suffix(1);
  if (name.starts_with('!')) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return std::nullopt;
  // The second colon must end the line or be followed by a blank, so text such as ":a:b" stays a
  // paragraph.
  if (close + 1 < t.size() && t[close + 1] != ' ') return std::nullopt;
  const bool unset = t.substr(1, close - 1).find('!') != std::string_view::npos;
  return std::pair{items::ascii_lower(name),
                   unset ? std::string("\x01") : std::string(items::trim_ws(t.substr(close + 1)))};
}

// References in a value are resolved now, with the attributes as they stand at this line, and
// later changes to them have no effect. The right side of the assignment is evaluated first, so
// ":a: {a}x" extends the old value of a; if a was unset, the reference stays as written.
void set_attr(AdocDoc& doc, const std::pair<std::string, std::string>& e) {
  if (e.second == "\x01")
    doc.attrs.erase(e.first);
  else
    doc.attrs[e.first] = attr_substitute(e.second, doc);
}

// ---- block attribute lists ----

void parse_attrlist(std::string_view list, std::vector<std::string>& positional,
                    std::map<std::string, std::string>& named) {
  // Items are separated by commas outside quotes; a quoted value (whole item
  // or after "name=") keeps its commas.
  std::size_t k = 0;
  // Results are added to what the containers already hold, so two attribute lines before one block
  // add up. An empty item between commas keeps its place, as in "quote,,Title" where Title must
  // stay third; an empty rest after a last comma is dropped, and an empty list yields one empty
  // positional.
  while (k <= list.size()) {
    while (k < list.size() && list[k] == ' ') ++k;
    std::string key;
    std::string value;
    bool has_key = false;
    bool quoted = false;
    std::string* into = &value;
    while (k < list.size() && list[k] != ',') {
      const char c = list[k];
      // A quote opens a quoted value just at the start of an item or after its "=", so the
      // apostrophe in "it's" is plain text. Without a closing partner it is plain text too.
      if ((c == '"' || c == '\'') && items::trim_ws(*into).empty()) {
        const auto end = list.find(c, k + 1);
        if (end != std::string_view::npos) {
          *into = std::string(list.substr(k + 1, end - k - 1));
          quoted = true;
          k = end + 1;
          continue;
        }
      }
      // The first "=" splits name and value and later ones belong to the value: "a=b=c" gives the
      // key a with "b=c".
      if (c == '=' && !has_key && !quoted) {
        has_key = true;
        key = std::move(value);
        value.clear();
        ++k;
        continue;
      }
      *into += c;
      ++k;
    }
    // Blanks inside quotes are part of the value; an unquoted value is trimmed.
    const std::string v = quoted ? value : std::string(items::trim_ws(value));
    if (has_key && !items::trim_ws(key).empty())
      named[items::ascii_lower(items::trim_ws(key))] = v;
    else if (!(k >= list.size() && v.empty() && !positional.empty() && !quoted))
      positional.push_back(v);
    if (k >= list.size()) break;
    ++k;  // the comma
  }
  // Shorthands on the first positional: "source#id.role%option".
  if (!positional.empty()) {
    std::string& first = positional[0];
    // "source#main%linenums" leaves "source" as the first positional, sets id to "main" and
    // options to "linenums". Several options are joined by commas, "%header%footer" becoming
    // "header,footer", which is the form has_option reads. A ".role" is cut off and not stored.
    const auto cut = first.find_first_of("#.%");
    if (cut != std::string::npos && !first.starts_with('"')) {
      std::string_view rest = std::string_view(first).substr(cut);
      while (!rest.empty()) {
        const char kind = rest[0];
        const auto next = rest.find_first_of("#.%", 1);
        const std::string value(
            rest.substr(1, next == std::string_view::npos ? std::string_view::npos : next - 1));
        if (kind == '#') named["id"] = value;
        if (kind == '%') named["options"] += (named["options"].empty() ? "" : ",") + value;
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
      }
      first = first.substr(0, cut);
    }
  }
}

// Compares whole comma-separated items, so "noheader" does not count as "header". The full name
// "options" is looked up first and "opts" is read when it is missing.
bool has_option(const Block& b, std::string_view option) {
  auto it = b.named.find("options");
  if (it == b.named.end()) it = b.named.find("opts");
  if (it == b.named.end()) return false;
  std::string_view v = it->second;
  std::size_t k = 0;
  while (k <= v.size()) {
    const auto comma = v.find(',', k);
    const std::string_view p =
        items::trim_ws(v.substr(k, comma == std::string_view::npos ? std::string_view::npos : comma - k));
    if (p == option) return true;
    if (comma == std::string_view::npos) break;
    k = comma + 1;
  }
  return false;
}

// ---- fences ----

bool is_fence(std::string_view line) {
  // Recognizes an opening or closing delimiter line. Leading blanks disqualify it, trailing ones
  // do not. Exactly two hyphens open an open block and four or more a listing, while three are
  // left for the thematic break in parse_blocks. A backtick fence may carry a language after its
  // marks.
  const std::string_view t = rtrim(line);
  if (t.starts_with("```")) return true;
  if (t.size() >= 4 && std::string_view("|,:!").find(t[0]) != std::string_view::npos &&
      t.substr(1).find_first_not_of('=') == std::string_view::npos)
    return true;
  if (t == "--") return true;
  if (t.size() >= 4 && std::string_view("/-.=*_+").find(t[0]) != std::string_view::npos &&
      t.find_first_not_of(t[0]) == std::string_view::npos)
    return true;
  return false;
}

// Accepts one to six "=" or "#" followed by a blank and some text, and returns the count less one:
// "= T" is 0, the document title, and "=== T" is 2. The title argument is written just on success.
std::optional<int> section_level(std::string_view line, std::string& title) {
  std::size_t n = 0;
  const char c = line.empty() ? 0 : line[0];
  if (c != '=' && c != '#') return std::nullopt;
  while (n < line.size() && line[n] == c) ++n;
  if (n > 6 || n >= line.size() || line[n] != ' ') return std::nullopt;
  std::string_view t = items::trim_ws(line.substr(n + 1));
  if (t.empty()) return std::nullopt;
  title = std::string(t);
  return static_cast<int>(n) - 1;
}

// What list_marker found at the start of a line. Kind and marker together identify a list: items
// with equal values are siblings, a different marker opens a nested list or ends the current one.
// With kind 0 the strings are empty.
struct ListMarker {
  std::string marker;  // "*", "**", "-", ".", "..", "1.", "::", ";;"
  int kind = 0;        // 0 none, 1 unordered, 2 ordered, 3 description
  std::string text;
  std::string term;
  std::string explicit_number;
};

// The first character decides which form is tried, and a line starting with "*", "-" or "." is not
// tested for the later forms. An item needs text after its marker, so a lone "* " is no list item;
// description terms are the exception and may stand without text.
ListMarker list_marker(std::string_view line) {
  ListMarker m;
  const std::string_view t = items::trim_ws_start(line);
  if (t.empty()) return m;
  if (t[0] == '*' || t[0] == '-') {
    std::size_t n = 0;
    while (n < t.size() && t[n] == t[0]) ++n;
    // Stars may repeat to show depth, hyphens may not: "-- x" is no item.
    if (t[0] == '-' && n != 1) return m;
    if (n < t.size() && t[n] == ' ' && !blank(t.substr(n))) {
      m.kind = 1;
      m.marker = std::string(t.substr(0, n));
      m.text = std::string(items::trim_ws(t.substr(n)));
    }
    return m;
  }
  if (t[0] == '.') {
    std::size_t n = 0;
    while (n < t.size() && t[n] == '.') ++n;
    // One to five dots give the depth of an ordered item; the blank after them keeps a ".Title"
    // line and a "...." fence out.
    if (n <= 5 && n < t.size() && t[n] == ' ' && !blank(t.substr(n))) {
      m.kind = 2;
      m.marker = std::string(t.substr(0, n));
      m.text = std::string(items::trim_ws(t.substr(n)));
    }
    return m;
  }
  std::size_t n = 0;
  while (n < t.size() && std::isalnum(static_cast<unsigned char>(t[n]))) ++n;
  if (n > 0 && n <= 8 && n + 1 < t.size() && t[n] == '.' && t[n + 1] == ' ') {
    const std::string_view en = t.substr(0, n);
    const bool digits = items::is_ascii_digits(en);
    const bool letter = n == 1 && std::isalpha(static_cast<unsigned char>(en[0]));
    const bool roman = en.find_first_not_of("ivxlcdmIVXLCDM") == std::string_view::npos;
    if (digits || letter || roman) {
      m.kind = 2;
      // The marker is reduced to its class so that "1.", "2." and "3." compare equal and stay in
      // one list; the number as written goes to explicit_number.
      m.marker = digits   ? "1."
                 : letter ? (std::islower(static_cast<unsigned char>(en[0])) ? "a." : "A.")
                          : "i.";
      m.explicit_number = std::string(en);
      m.text = std::string(items::trim_ws(t.substr(n + 1)));
      return m;
    }
  }
  // Description list: "term:: text", ":::", "::::" and ";;".
  static const std::string_view seps[] = {"::::", ":::", "::", ";;"};
  for (auto sep : seps) {
    // The separator must have a term before it, on an unindented line, and a blank or the line's
    // end after it. That is what keeps "image::a.png[]" from being a term: its "::" is followed by
    // "a".
    const auto at = line.find(sep);
    if (at == std::string_view::npos || at == 0 || std::isspace(static_cast<unsigned char>(line[0])))
      continue;
    const std::size_t after = at + sep.size();
    if (after < line.size() && line[after] != ' ') continue;
    if (line.substr(0, at).find("::") != std::string_view::npos) continue;
    m.kind = 3;
    m.marker = std::string(sep);
    m.term = std::string(items::trim_ws(line.substr(0, at)));
    m.text = std::string(items::trim_ws(line.substr(std::min(after, line.size()))));
    return m;
  }
  return m;
}

// Turns the written number of a first item into the list's start value, with 1 for an empty one.
// Numbers of more than nine digits also give 1, which keeps the value within 32 bits. A letter
// that is no Roman numeral counts from a = 1, so "b" is 2.
std::uint32_t marker_number(std::string_view en) {
  if (en.empty()) return 1;
  if (items::is_ascii_digits(en))
    return en.size() > 9 ? 1 : static_cast<std::uint32_t>(std::stoul(std::string(en)));
  if (en.size() == 1 && std::isalpha(static_cast<unsigned char>(en[0])) &&
      std::string_view("ivxlcdmIVXLCDM").find(en[0]) == std::string_view::npos)
    return static_cast<std::uint32_t>(std::tolower(static_cast<unsigned char>(en[0])) - 'a' + 1);
  auto val = [](char c) -> int {
    switch (std::tolower(static_cast<unsigned char>(c))) {
      case 'i':
        return 1;
      case 'v':
        return 5;
      case 'x':
        return 10;
      case 'l':
        return 50;
      case 'c':
        return 100;
      case 'd':
        return 500;
      default:
        return 1000;
    }
  };
  int v = 0;
  for (std::size_t k = 0; k < en.size(); ++k) {
    const int d = val(en[k]);
    // A digit smaller than its right neighbour is subtracted: "xiv" is 10 - 1 + 5 = 14.
    v += (k + 1 < en.size() && val(en[k + 1]) > d) ? -d : d;
  }
  return v > 0 ? static_cast<std::uint32_t>(v) : 1;
}

// Matches upper case alone and returns the static name or null. The pointer does not depend on the
// argument, so the caller may change its text afterwards.
const char* admonition_of(std::string_view s) {
  static const char* const names[] = {"NOTE", "TIP", "IMPORTANT", "WARNING", "CAUTION"};
  for (auto n : names)
    if (s == n) return n;
  return nullptr;
}

// ---- block parser ----

std::vector<Block> parse_blocks(AdocDoc& doc, const Lines& lines, std::size_t from, std::size_t to,
                                int depth);

// Collects attribute lines, a title and an id until the block they describe arrives. Blank and
// comment lines in between do not clear it.
struct Pending {
  std::vector<std::string> positional;
  std::map<std::string, std::string> named;
  std::optional<std::string> title;
  std::string id;
  bool any = false;
  // Moves the collected values onto the block and resets itself, so they describe one block. It
  // replaces the block's positional and named values, so it has to run before the parser adds its
  // own, such as the language of a fence. An id from a [[id]] line wins over one from "#id" in an
  // attribute list.
  void apply(Block& b) {
    b.positional = std::move(positional);
    b.named = std::move(named);
    b.title = std::move(title);
    if (!id.empty()) b.id = std::move(id);
    if (b.id.empty())
      if (auto it = b.named.find("id"); it != b.named.end()) b.id = it->second;
    *this = Pending{};
  }
};

// The characters that may stand directly before a separator to describe the cell that follows:
// counts and spans, repetition, alignment, and style letters.
bool cell_spec_char(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) ||
         std::string_view(".+*<^>adehlmsv").find(c) != std::string_view::npos;
}

void parse_table(AdocDoc& doc, Block& b, const Lines& lines, std::size_t from, std::size_t to, char sep_char,
                 int depth) {
  // Works in four steps: the column count from "cols", then a flat list of cells, then rows cut
  // from that list by columns and spans, and last the attribute references and the nested
  // documents. The block must already carry its attributes, since cols and the header options are
  // read from it.
  std::size_t columns = 0;
  // Filled for the list form of "cols" alone; with a plain count it stays empty and no column sets
  // a style.
  std::vector<bool> col_asciidoc;  // columns whose cells are AsciiDoc documents
  if (auto it = b.named.find("cols"); it != b.named.end()) {
    const std::string& cols = it->second;
    // Up to three digits are a plain count, "3"; anything else is read as a list with one entry
    // per column.
    if (items::is_ascii_digits(cols) && !cols.empty() && cols.size() < 4) {
      columns = std::stoul(cols);
    } else {
      std::size_t n = 0;
      std::size_t k = 0;
      while (k <= cols.size()) {
        const auto c = cols.find_first_of(",;", k);
        const std::string marks(
            items::trim_ws(cols.substr(k, c == std::string::npos ? std::string::npos : c - k)));
        const auto star = marks.find('*');
        // "3*" stands for three columns: "3*,a" gives four, of which the last holds AsciiDoc. The
        // factor may have at most three digits, which bounds the columns one entry can add.
        std::size_t times = 1;
        if (star != std::string::npos && star > 0 && star < 4 &&
            items::is_ascii_digits(marks.substr(0, star)))
          times = std::stoul(marks.substr(0, star));
        n += times;
        for (std::size_t t = 0; t < times; ++t) col_asciidoc.push_back(!marks.empty() && marks.back() == 'a');
        if (c == std::string::npos) break;
        k = c + 1;
      }
      columns = n;
    }
  }
  struct RawCell {
    Cell cell;
    std::size_t line;
  };
  std::vector<RawCell> cells;
  // The column count to fall back on when "cols" is missing, taken from the first line that holds
  // cells.
  std::optional<std::size_t> first_line_cells;
  bool implicit_header = false;
  const bool csv = sep_char == ',';
  const bool dsv = sep_char == ':';
  if (csv || dsv) {
    for (std::size_t i = from; i < to; ++i) {
      if (blank(lines[i])) continue;
      std::size_t n = 0;
      std::string field;
      bool quoted = false;
      const std::string& l = lines[i];
      // The step at k == size closes the last field even inside an open quote, so a record ends
      // with its line and a stray quote cannot swallow the rows below.
      for (std::size_t k = 0; k <= l.size(); ++k) {
        if (k == l.size() || (l[k] == sep_char && !quoted)) {
          Cell c;
          c.text = std::string(items::trim_ws(field));
          cells.push_back({c, i});
          field.clear();
          ++n;
          continue;
        }
        if (csv && l[k] == '"') {
          // Inside quotes a doubled quote stands for one: the field "a ""b""" between outer quotes
          // reads a "b". In the colon-separated form quotes are ordinary characters.
          if (quoted && k + 1 < l.size() && l[k + 1] == '"') {
            field += '"';
            ++k;
          } else {
            quoted = !quoted;
          }
          continue;
        }
        field += l[k];
      }
      if (!first_line_cells) first_line_cells = n;
    }
  } else {
    std::string body;
    // A cell may run over several lines, so the line where its separator stood is looked up here;
    // it decides the column count and the implicit header.
    std::vector<std::size_t> line_of;  // source line of each byte
    for (std::size_t i = from; i < to; ++i) {
      body += lines[i];
      body += '\n';
      // resize gives just the newly added bytes, the newline included, the value i; earlier
      // entries keep theirs.
      line_of.resize(body.size(), i);
    }
    std::size_t k = 0;
    // Text before the first separator belongs to no cell and is dropped, since it is collected
    // only while a cell is open.
    std::optional<Cell> open;
    std::size_t open_line = 0;
    std::string text;
    std::size_t dup = 1;
    // Ends the open cell and stores it dup times, so "3*|x" yields three equal cells. Without an
    // open cell it does nothing.
    auto close = [&] {
      if (!open) return;
      open->text = std::string(items::trim_ws(text));
      for (std::size_t d = 0; d < dup; ++d) cells.push_back({*open, open_line});
      open.reset();
      text.clear();
    };
    while (k < body.size()) {
      if (body[k] == sep_char && (k == 0 || body[k - 1] != '\\')) {
        // A cell marks directly before the separator belongs to the new cell.
        std::size_t s = k;
        while (s > 0 && cell_spec_char(body[s - 1])) --s;
        // Marks count just after a blank, a line start or the table's start. In "|a|b" the "a"
        // before the second separator could be a style letter, but it follows "|" and so stays the
        // text of its cell; in "|x 2+|y" the "2+" belongs to y.
        const bool marks_ok = s == 0 || body[s - 1] == ' ' || body[s - 1] == '\n';
        std::string marks = marks_ok ? body.substr(s, k - s) : std::string();
        // The marks were already copied into the previous cell's text while scanning and are taken
        // off again before that cell is closed.
        if (marks_ok && !marks.empty() && open) text.resize(text.size() - (k - s));
        // Must come before dup is set back to 1, because the cell being closed still needs its own
        // repeat count.
        close();
        Cell c;
        dup = 1;
        std::size_t p = 0;
        // Reads up to four digits at q and moves q past them; with no digits or more than four it
        // returns nothing and q stays.
        auto number = [&](std::size_t& q) -> std::optional<std::uint64_t> {
          std::size_t e = q;
          while (e < marks.size() && std::isdigit(static_cast<unsigned char>(marks[e]))) ++e;
          if (e == q || e - q > 4) return std::nullopt;
          const auto v = std::stoull(marks.substr(q, e - q));
          q = e;
          return v;
        };
        // Reads "columns.rows+" or "times*": "2.3+" spans two columns and three rows, ".2+" spans
        // two rows of one column, "3*" repeats the cell. A span of 0 is raised to 1.
        auto n1 = number(p);
        std::optional<std::uint64_t> n2;
        if (p < marks.size() && marks[p] == '.' && p + 1 < marks.size() &&
            std::isdigit(static_cast<unsigned char>(marks[p + 1]))) {
          ++p;
          n2 = number(p);
        }
        if (p < marks.size() && marks[p] == '+') {
          c.colspan = std::max<std::uint64_t>(1, n1.value_or(1));
          c.rowspan = std::max<std::uint64_t>(1, n2.value_or(1));
          ++p;
        } else if (p < marks.size() && marks[p] == '*') {
          // The limit of 1000 bounds how many cells a single mark can create.
          dup = std::clamp<std::uint64_t>(n1.value_or(1), 1, 1000);
          ++p;
        }
        // The style letter is the last mark. A cell that names one is marked as styled, so the
        // column's style will not replace it; "a" makes the cell a document of its own.
        if (!marks.empty() && std::string_view("adehlmsv").find(marks.back()) != std::string_view::npos) {
          c.styled = true;
          c.asciidoc = marks.back() == 'a';
        }
        open = c;
        open_line = line_of[k];
        if (!first_line_cells) first_line_cells = 0;
        ++k;
        continue;
      }
      // For an escaped separator the backslash is already in the text; it is removed and the
      // separator follows as plain text.
      if (body[k] == sep_char && k > 0 && body[k - 1] == '\\' && open) text.pop_back();
      if (open) text += body[k];
      ++k;
    }
    close();
    // The width is the sum of the column spans on the line of the first cell, repeated cells
    // included: "2+|a |b" makes three columns.
    if (!cells.empty()) {
      std::size_t n = 0;
      for (const auto& c : cells)
        if (c.line == cells[0].line) n += c.cell.colspan;
      first_line_cells = n;
      const std::size_t first = cells[0].line;
      // A header without an option needs the first cell on the line right after the opening fence
      // and a blank line below it. The comma and colon forms do not reach this rule.
      implicit_header = first + 1 < to && blank(lines[first + 1]) && first == from;
    }
  }
  if (columns == 0) columns = first_line_cells.value_or(0);
  if (columns == 0) columns = 1;
  b.columns = columns;
  std::vector<Cell> row;
  std::size_t used = 0;
  std::vector<std::size_t> carry(columns, 0);  // rows a spanning cell still covers
  // Columns left free for the next row. It is at least 1, so a table whose columns are all covered
  // from above still takes a cell per row and goes on.
  auto row_capacity = [&] {
    std::size_t covered = 0;
    for (auto& c : carry)
      if (c > 0) ++covered;
    return columns > covered ? columns - covered : 1;
  };
  std::size_t cap = row_capacity();
  for (auto& rc : cells) {
    // A column's "a" style applies to cells that name no style themselves; used is the number of
    // columns this row has filled so far.
    if (!rc.cell.styled && used < col_asciidoc.size() && col_asciidoc[used]) rc.cell.asciidoc = true;
    row.push_back(rc.cell);
    used += rc.cell.colspan;
    // used already includes this cell, so its columns are used - 1 and those before it. The stored
    // value still counts the current row, and the decrement at the row's end takes that off: with
    // three columns, ".2+|a |b |c" leaves 1 for the first column, and the next row is full after
    // two cells.
    if (rc.cell.rowspan > 1)
      for (std::size_t s = 0; s < rc.cell.colspan && s < columns; ++s)
        carry[std::min(columns - 1, used - 1 - s)] = rc.cell.rowspan;
    if (used >= cap) {
      b.rows.push_back(std::move(row));
      row.clear();
      used = 0;
      for (auto& c : carry)
        if (c > 0) --c;
      cap = row_capacity();
    }
  }
  // A last row with too few cells is kept as it is.
  if (!row.empty()) b.rows.push_back(std::move(row));
  // An explicit header option holds in any case; "noheader" just switches off the implicit one.
  b.header = has_option(b, "header") || (implicit_header && !has_option(b, "noheader"));
  b.footer = has_option(b, "footer");
  for (auto& r : b.rows)
    for (auto& c : r) {
      // Plain cells get their attributes replaced here. AsciiDoc cells are passed on raw, because
      // parse_blocks does this for each block and would otherwise expand the text twice.
      if (!c.asciidoc) {
        c.text = attr_substitute(c.text, doc);
        continue;
      }
      Lines cell_lines;
      std::size_t s = 0;
      while (s <= c.text.size()) {
        const auto nl = c.text.find('\n', s);
        cell_lines.push_back(c.text.substr(s, nl == std::string::npos ? std::string::npos : nl - s));
        if (nl == std::string::npos) break;
        s = nl + 1;
      }
      // A nested document counts as one more level of nesting. Appending in reading order is what
      // lets the converter find each document again by counting.
      b.cell_docs.push_back(parse_blocks(doc, cell_lines, 0, cell_lines.size(), depth + 1));
    }
}

// Collects paragraph lines from `i`: up to a blank line, a fence, a block
// attribute line or a list continuation.
std::size_t paragraph_end(const Lines& lines, std::size_t i, std::size_t to, bool in_list) {
  // The first line is taken without a test, so the result lies beyond i and the caller moves
  // forward even when that line looks like a delimiter. A "[[id]]" line does not end the
  // paragraph, other bracketed lines do.
  std::size_t e = i + 1;
  while (e < to) {
    const std::string& l = lines[e];
    if (blank(l) || is_fence(l)) break;
    if (in_list && (rtrim(l) == "+" || list_marker(l).kind != 0)) break;
    const std::string_view t = items::trim_ws(l);
    if (t.starts_with('[') && t.ends_with(']') && !t.starts_with("[[")) break;
    ++e;
  }
  return e;
}

// Attributes are replaced at this moment, with the values valid at this line; the inline markup is
// left in source for the converter.
Block make_paragraph(AdocDoc& doc, std::string source) {
  Block p;
  p.kind = Block::Paragraph;
  p.source = attr_substitute(source, doc);
  p.has_content = true;
  return p;
}

std::vector<Block> parse_list(AdocDoc& doc, const Lines& lines, std::size_t& i, std::size_t to, int depth,
                              std::vector<std::string>& ancestors);

// One list item's body: its first text, paragraph continuation lines, then
// "+"-attached blocks and nested lists.
Block parse_list_item(AdocDoc& doc, const Lines& lines, std::size_t& i, std::size_t to, int depth,
                      const ListMarker& m, std::vector<std::string>& ancestors) {
  // On entry i is at the marker line. On return it is at the first line that does not belong to
  // the item, which may be a blank line, a sibling's marker or other text; the callers look past
  // blanks themselves.
  Block item;
  item.kind = Block::ListItem;
  item.marker = m.marker;
  std::string text = m.text;
  // Checkboxes are read for unordered items only. The three bytes of "[x]" are cut off and the
  // rest trimmed; a blank in the middle means open, "x" or "*" done.
  if (m.kind == 1 && (text.starts_with("[ ] ") || text.starts_with("[x] ") || text.starts_with("[*] ") ||
                      text == "[ ]" || text == "[x]" || text == "[*]")) {
    item.checkbox = text[1] == ' ' ? 0 : 1;
    text = std::string(items::trim_ws(std::string_view(text).substr(3)));
  }
  if (m.kind == 3) item.term = attr_substitute(m.term, doc);
  ++i;
  // Following lines belong to the text until something that has its own meaning: a blank line,
  // "+", a marker, a fence or a bracketed line.
  while (i < to && !blank(lines[i]) && rtrim(lines[i]) != "+" && list_marker(lines[i]).kind == 0 &&
         !is_fence(lines[i])) {
    const std::string_view t = items::trim_ws(lines[i]);
    if (t.starts_with('[') && t.ends_with(']')) break;
    // A term with its text on the next line starts with an empty text and so gets a leading
    // newline here; trim_edges removes it at conversion.
    text += '\n';
    text += t;
    ++i;
  }
  if (!blank(text)) item.children.push_back(make_paragraph(doc, text));
  while (i < to) {
    if (rtrim(lines[i]) == "+") {
      ++i;
      // The attached block runs to its end: one block from here.
      std::size_t e = i;
      // A fenced block is taken through its closing line, so blank lines and markers inside it do
      // not end it. An unclosed one runs to the end of the range, and min keeps e within it.
      if (e < to && is_fence(lines[e])) {
        const std::string fence(rtrim(lines[e]));
        ++e;
        while (e < to && std::string(rtrim(lines[e])) != fence) ++e;
        e = std::min(to, e + 1);
      } else {
        while (e < to && !blank(lines[e]) && rtrim(lines[e]) != "+" && list_marker(lines[e]).kind == 0) ++e;
      }
      // The attached range is parsed as blocks of its own one level deeper, with no knowledge of
      // the list's markers.
      auto blocks = parse_blocks(doc, lines, i, e, depth + 1);
      for (auto& b : blocks) item.children.push_back(std::move(b));
      i = e;
      continue;
    }
    std::size_t k = i;
    while (k < to && blank(lines[k])) ++k;
    // A nested list may carry its own attribute lines ("[arabic]",
    // "[start=3]", as pandoc writes them) between the item and its marker;
    // after a blank line they open a list of their own.
    std::vector<std::string> positional;
    std::map<std::string, std::string> named;
    const bool after_blank = k != i;
    while (k < to && !after_blank) {
      const std::string_view t = items::trim_ws(lines[k]);
      if (!(t.starts_with('[') && t.ends_with(']') && !t.starts_with("[["))) break;
      parse_attrlist(t.substr(1, t.size() - 2), positional, named);
      ++k;
    }
    if (k >= to) break;
    const ListMarker next = list_marker(lines[k]);
    if (next.kind == 0) break;
    // The item's own marker means a sibling and an ancestor's marker a return to an outer list;
    // both end this item. For "* a", "** b", "* c" the item b stops at c, because "*" is among its
    // ancestors, and the outer list takes c.
    if (next.marker == m.marker ||
        std::find(ancestors.begin(), ancestors.end(), next.marker) != ancestors.end())
      break;
    // parse_list and parse_list_item call each other without going through parse_blocks, so the
    // depth has to be checked here as well.
    if (depth + 1 > kMaxBlockNesting) {
      doc.nesting_exceeded = true;
      break;
    }
    // Blank and attribute lines are stepped over only now that a nested list is certain. Every
    // break above leaves i before them, so the outer parser still sees them.
    i = k;
    // The item's marker is on the stack just while its nested list is parsed; push and pop must
    // stay paired or a later list would end at the wrong marker.
    ancestors.push_back(m.marker);
    auto nested = parse_list(doc, lines, i, to, depth + 1, ancestors);
    ancestors.pop_back();
    for (auto& b : nested) {
      // Attribute lines found before the marker describe the nested list; emplace leaves a value
      // the list already has.
      if (b.positional.empty()) b.positional = positional;
      for (const auto& [key, value] : named) b.named.emplace(key, value);
      item.children.push_back(std::move(b));
    }
  }
  return item;
}

std::vector<Block> parse_list(AdocDoc& doc, const Lines& lines, std::size_t& i, std::size_t to, int depth,
                              std::vector<std::string>& ancestors) {
  // The caller guarantees a list marker at line i. Items are taken as long as kind and marker
  // equal those of the first, and each parse_list_item call moves i forward, so the loop ends. The
  // result holds exactly one list.
  const ListMarker first = list_marker(lines[i]);
  Block list;
  list.kind = Block::List;
  list.context = first.kind == 2 ? "olist" : first.kind == 3 ? "dlist" : "ulist";
  // The number of the first item alone is kept; the ones written at later items have no effect.
  list.marker = first.explicit_number;
  while (i < to) {
    const ListMarker m = list_marker(lines[i]);
    if (m.kind != first.kind || m.marker != first.marker) break;
    list.children.push_back(parse_list_item(doc, lines, i, to, depth, m, ancestors));
    std::size_t k = i;
    while (k < to && blank(lines[k])) ++k;
    if (k < to) {
      const ListMarker n = list_marker(lines[k]);
      // Blank lines between siblings do not end the list. i jumps over them only when a sibling
      // follows, otherwise it stays before them.
      if (n.kind == first.kind && n.marker == first.marker) {
        i = k;
        continue;
      }
    }
    break;
  }
  return {std::move(list)};
}

std::vector<Block> parse_blocks(AdocDoc& doc, const Lines& lines, std::size_t from, std::size_t to,
                                int depth) {
  // Tries the block forms in a fixed order for each line, and the first that fits consumes its
  // lines and moves i on. Section titles are returned flat between the other blocks; nest_sections
  // builds their tree for the document itself, while inside fences and cells they stay siblings.
  std::vector<Block> out;
  if (depth > kMaxBlockNesting) {
    doc.nesting_exceeded = true;
    return out;
  }
  Pending pending;
  std::size_t i = from;
  // The flag may have been set by a nested call, and then the outer loops stop too, since the tree
  // will not be used.
  while (i < to && !doc.nesting_exceeded) {
    const std::string& line = lines[i];
    const std::string_view t = items::trim_ws(line);
    if (t.empty()) {
      ++i;
      continue;
    }
    // Two slashes are a comment line, but four open a comment block and have to reach the fence
    // test below.
    if (t.starts_with("//") && !t.starts_with("////")) {
      ++i;
      continue;
    }
    // The directive lines are dropped without being evaluated: the text between ifdef and endif is
    // kept whatever the condition.
    if (t.starts_with("ifdef::") || t.starts_with("ifndef::") || t.starts_with("ifeval::") ||
        t.starts_with("endif::")) {
      ++i;
      continue;
    }
    if (t.starts_with("[[") && t.ends_with("]]") && !t.starts_with("[[[")) {
      std::string_view id = t.substr(2, t.size() - 4);
      // "[[id,label]]" keeps the id alone.
      if (const auto c = id.find(','); c != std::string_view::npos) id = id.substr(0, c);
      pending.id = std::string(id);
      ++i;
      continue;
    }
    if (t.starts_with('[') && t.ends_with(']') && !t.starts_with("[[")) {
      parse_attrlist(t.substr(1, t.size() - 2), pending.positional, pending.named);
      pending.any = true;
      ++i;
      continue;
    }
    // ".Title" names the next block. A blank or a second dot after the first means a list marker
    // or a literal fence instead.
    if (t.size() > 1 && t[0] == '.' && t[1] != '.' && t[1] != ' ' && !list_marker(line).kind) {
      pending.title = attr_substitute(t.substr(1), doc);
      ++i;
      continue;
    }
    if (auto entry = attribute_entry(line)) {
      // Takes effect for the blocks that follow, because each block replaces its references when
      // it is parsed.
      set_attr(doc, *entry);
      ++i;
      continue;
    }
    std::string title;
    // An indented line is no title. The index is valid because blank lines were skipped above.
    if (line[0] != ' ')
      if (auto level = section_level(line, title)) {
        Block s;
        s.kind = Block::Section;
        s.level = *level;
        s.source = attr_substitute(title, doc);
        pending.apply(s);
        if (s.id.empty()) {
          // The automatic id: "_", then the title in lower case with
          // every run of other characters one "_"; letters beyond ASCII stay.
          std::string slug = "_";
          // "Set-up & Use" becomes "_set_up_use": the hyphen turns into "_", and of the blank, "&"
          // and blank just the first does. The title is used before its attribute references are
          // replaced.
          for (char c : items::ascii_lower(title)) {
            const bool keep =
                std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80;
            if (keep)
              slug += c;
            else if (slug.back() != '_')
              slug += '_';
          }
          if (slug.size() > 1 && slug.back() == '_') slug.pop_back();
          s.id = slug;
        }
        // emplace keeps the first section of an id, so a reference to a repeated title shows and
        // reaches the first.
        doc.reftexts.emplace(s.id, s.source);
        out.push_back(std::move(s));
        ++i;
        continue;
      }
    if (is_fence(line)) {
      const std::string fence(rtrim(line));
      std::size_t e = i + 1;
      // The closing line must equal the opening one, which lets "=====" stand inside "====". A
      // backtick fence with a language is also closed by three bare backticks.
      const bool backticks = fence.starts_with("```");
      while (e < to && std::string(rtrim(lines[e])) != fence && !(backticks && rtrim(lines[e]) == "```")) ++e;
      const std::size_t body_from = i + 1;
      const std::size_t body_to = e;
      // An unclosed block takes the rest of the range; min stops i at its end.
      i = std::min(to, e + 1);
      Block b;
      // Comes before the branches, since parse_table reads cols and options from the block and the
      // language set below would be overwritten otherwise.
      pending.apply(b);
      const std::string style = b.positional.empty() ? std::string() : b.positional[0];
      std::string raw;
      for (std::size_t k = body_from; k < body_to; ++k) {
        if (k > body_from) raw += '\n';
        raw += lines[k];
      }
      const char c0 = fence[0];
      if (backticks) {
        b.kind = Block::Raw;
        b.context = "listing";
        const std::string lang(items::trim_ws(std::string_view(fence).substr(3)));
        // A language written on the fence replaces one from the attribute line.
        if (!lang.empty()) b.named["language"] = lang;
        b.source = raw;
      } else if (c0 == '|' || c0 == ',' || c0 == ':' || c0 == '!') {
        b.kind = Block::Table;
        parse_table(doc, b, lines, body_from, body_to,
                    c0 == '!'   ? '!'
                    : c0 == ',' ? ','
                    : c0 == ':' ? ':'
                                : '|',
                    depth);
      } else if (c0 == '-' && fence.size() >= 4) {
        b.kind = Block::Raw;
        b.context = "listing";
        b.source = raw;
      } else if (c0 == '.') {
        b.kind = Block::Raw;
        b.context = "literal";
        b.source = raw;
      } else if (c0 == '+') {
        b.kind = Block::Raw;
        // "++++" passes its content on as raw HTML unless a math style is set; then the same fence
        // holds a display formula.
        b.context = (style == "stem" || style == "latexmath" || style == "asciimath") ? "stem" : "pass";
        b.source = raw;
      } else if (c0 == '/') {
        b.kind = Block::Raw;
        b.context = "comment";
        b.source = raw;
      } else if (c0 == '_' || (c0 == '-' && fence == "--" && (style == "quote" || style == "verse"))) {
        b.kind = Block::Quote;
        b.context = style == "verse" ? "verse" : "quote";
        // "[quote, A, B]" gives the source as A and the work as B. emplace lets a named
        // attribution win over the positional one.
        if (b.positional.size() > 1) b.named.emplace("attribution", b.positional[1]);
        if (b.positional.size() > 2) b.named.emplace("citetitle", b.positional[2]);
        // A verse stays a single text whose line ends matter, so it is not parsed into blocks.
        if (style == "verse") {
          b.source = attr_substitute(raw, doc);
          b.has_content = true;
        } else {
          b.children = parse_blocks(doc, lines, body_from, body_to, depth + 1);
        }
      } else {
        const char* adm = admonition_of(style);
        b.children = parse_blocks(doc, lines, body_from, body_to, depth + 1);
        if (adm) {
          b.kind = Block::Admonition;
          b.admonition = adm;
        } else if (style == "source" || style == "listing" || style == "literal") {
          b.kind = Block::Raw;
          b.context = style == "literal" ? "literal" : "listing";
          b.source = raw;
          b.children.clear();
        } else {
          b.kind = Block::Compound;
          b.context = c0 == '=' ? "example" : c0 == '*' ? "sidebar" : "open";
        }
      }
      out.push_back(std::move(b));
      continue;
    }
    // Tested before the list markers: "* * *" and "- - -" would otherwise be read as list items
    // with the text "* *" and "- -".
    if (t == "'''" || t == "---" || t == "- - -" || t == "***" || t == "* * *" || t == "<<<") {
      Block b;
      b.kind = Block::Break;
      b.context = t == "<<<" ? "page" : "thematic";
      // Attributes and titles collected before a break are dropped instead of sliding on to the
      // next block.
      pending = Pending{};
      out.push_back(std::move(b));
      ++i;
      continue;
    }
    if (t.starts_with("image::") || t.starts_with("video::") || t.starts_with("audio::")) {
      const auto open = t.find('[');
      if (open != std::string_view::npos && t.ends_with(']')) {
        Block b;
        pending.apply(b);
        b.kind = Block::Media;
        // All three names have five letters, so the name is the first 5 bytes and the target
        // starts at 7, after the two colons.
        b.context = std::string(t.substr(0, 5));
        b.source = attr_substitute(t.substr(7, open - 7), doc);
        std::vector<std::string> pos;
        // References are replaced before the list is split, so a comma in an attribute's value
        // separates items. Named values in the brackets overwrite those from the attribute line,
        // and the positional ones replace them altogether.
        parse_attrlist(attr_substitute(t.substr(open + 1, t.size() - open - 2), doc), pos, b.named);
        b.positional = pos;
        out.push_back(std::move(b));
        ++i;
        continue;
      }
    }
    if (t.starts_with("include::") && t.ends_with(']')) {
      // Secure mode reads no other file: the include stays a link to it.
      const auto open = t.find('[');
      Block p = make_paragraph(doc, "link:" + std::string(t.substr(9, open - 9)) + "[]");
      pending.apply(p);
      out.push_back(std::move(p));
      ++i;
      continue;
    }
    if (const ListMarker m = list_marker(line); m.kind != 0) {
      std::vector<std::string> ancestors;
      auto lists = parse_list(doc, lines, i, to, depth + 1, ancestors);
      for (auto& l : lists) {
        pending.apply(l);
        if (auto it = l.named.find("start"); it != l.named.end()) l.named["start"] = it->second;
        out.push_back(std::move(l));
      }
      continue;
    }
    // Paragraphs: literal (indented), admonition, styled or plain.
    const std::string style = pending.positional.empty() ? std::string() : pending.positional[0];
    // An indented paragraph without a style is literal text. It runs to the next blank line,
    // whatever its lines look like.
    if (line[0] == ' ' && style.empty()) {
      std::size_t e = i;
      while (e < to && !blank(lines[e])) ++e;
      std::size_t common = std::string::npos;
      // The smallest indentation is taken off every line, so the relative one survives: lines
      // indented by four and six blanks end up with none and two.
      for (std::size_t k = i; k < e; ++k) common = std::min(common, lines[k].find_first_not_of(' '));
      Block p;
      pending.apply(p);
      p.kind = Block::Paragraph;
      p.verbatim = true;
      p.has_content = true;
      for (std::size_t k = i; k < e; ++k) {
        if (k > i) p.source += '\n';
        p.source += lines[k].substr(std::min(common, lines[k].size()));
      }
      out.push_back(std::move(p));
      i = e;
      continue;
    }
    const std::size_t e = paragraph_end(lines, i, to, false);
    std::string text;
    for (std::size_t k = i; k < e; ++k) {
      if (k > i) text += '\n';
      // The styles that keep line layout take the lines untouched; in running text the indentation
      // means nothing and is trimmed.
      text += (style == "verse" || style == "source" || style == "listing" || style == "literal")
                  ? lines[k]
                  : std::string(items::trim_ws(lines[k]));
    }
    i = e;
    Block p;
    const char* adm = admonition_of(style);
    if (!adm)
      for (auto name : {"NOTE", "TIP", "IMPORTANT", "WARNING", "CAUTION"})
        if (text.starts_with(std::string(name) + ": ")) {
          adm = admonition_of(name);
          // Cuts the name, the colon and the blank: for "TIP: x" that is 3 + 2 bytes and leaves
          // "x".
          text = text.substr(std::string_view(name).size() + 2);
          break;
        }
    if (adm) {
      pending.apply(p);
      p.kind = Block::Admonition;
      p.admonition = adm;
      p.source = attr_substitute(text, doc);
      p.has_content = true;
    } else if (style == "quote" || style == "verse") {
      pending.apply(p);
      p.kind = Block::Quote;
      p.context = style;
      if (p.positional.size() > 1) p.named.emplace("attribution", p.positional[1]);
      if (p.positional.size() > 2) p.named.emplace("citetitle", p.positional[2]);
      p.source = attr_substitute(text, doc);
      p.has_content = true;
    } else {
      // The paragraph is assigned as a whole, so the collected attributes must be applied after
      // it.
      p = make_paragraph(doc, text);
      pending.apply(p);
      if (style == "source" || style == "listing" || style == "literal") {
        p.verbatim = true;
        // Code keeps its braces: the raw text replaces the source in which make_paragraph had
        // resolved references.
        p.source = text;
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

// Nests the blocks that follow a section title under it.
std::vector<Block> nest_sections(std::vector<Block> flat) {
  // The stored pointers stay valid although vectors grow. A block is appended to the innermost
  // open container only, and deeper sections are closed first, so no stored pointer leads into an
  // element that a reallocation of that vector could move.
  std::vector<Block> out;
  // Build with indices: a block joins the innermost open section of a lower level.
  std::vector<std::vector<Block>*> containers{&out};
  // The entry -1 stands for the document itself and is not popped, so a block before the first
  // title has a place to go.
  std::vector<int> levels{-1};
  for (auto& b : flat) {
    if (b.kind == Block::Section) {
      // A new title closes the open sections of its own level and deeper ones: after levels 1 and
      // 2, another level 1 pops both. A jump from 1 to 3 simply nests the third under the first.
      while (levels.size() > 1 && levels.back() >= b.level) {
        levels.pop_back();
        containers.pop_back();
      }
      containers.back()->push_back(std::move(b));
      Block& placed = containers.back()->back();
      containers.push_back(&placed.children);
      levels.push_back(placed.level);
    } else {
      containers.back()->push_back(std::move(b));
    }
  }
  return out;
}

// ---- inline parser ----

Spans parse_spans(AdocDoc& doc, std::string_view text);

std::string render_html(const AdocDoc& doc, const Spans& spans);

// A macro's bracketed attributes are short: a "[" not closed within this
// many bytes is text, which keeps unclosed brackets from costing a scan each.
constexpr std::size_t kMaxBracketSpan = 16384;

// Returns the index of the bracket that closes the one at from, which must be an opening bracket
// for the count to work. Inner pairs are counted, so "[a[b]c]" closes at its last byte, and a byte
// after a backslash is skipped.
std::optional<std::size_t> find_close(std::string_view s, std::size_t from, char open, char close) {
  int depth = 0;
  for (std::size_t k = from; k < s.size() && k - from < kMaxBracketSpan; ++k) {
    if (s[k] == '\\' && k + 1 < s.size()) {
      ++k;
      continue;
    }
    if (s[k] == open) ++depth;
    if (s[k] == close && --depth == 0) return k;
  }
  return std::nullopt;
}

// Returns the whole character that ends before byte k, stepping back over UTF-8 continuation
// bytes, or 0 at the start of the text.
char32_t char_before(std::string_view s, std::size_t k) {
  if (k == 0) return 0;
  std::size_t b = k - 1;
  b = textkit::utf8_char_start(s, b);
  std::size_t i = b;
  return items::utf8_next(s, i);
}
char32_t char_at(std::string_view s, std::size_t k) {
  if (k >= s.size()) return 0;
  std::size_t i = k;
  return items::utf8_next(s, i);
}

// A constrained mark may not touch a word character on its outer sides, so "a*b*c" stays text; an
// unconstrained one, like the doubled form, also works inside a word.
struct QuoteForm {
  std::string_view open;
  std::string_view close;
  const char* style;
  bool constrained;
};

// The table is tried from the front, so a doubled mark must stand before its single form;
// otherwise "**a**" would first be tried as a single "*" pair. The styles are the names that
// render_html and spans_convert compare with.
constexpr QuoteForm kQuotes[] = {
    {"\"`", "`\"", "double", true},  {"'`", "`'", "single", true},     {"**", "**", "strong", false},
    {"__", "__", "emphasis", false}, {"``", "``", "monospace", false}, {"##", "##", "mark", false},
    {"*", "*", "strong", true},      {"_", "_", "emphasis", true},     {"`", "`", "monospace", true},
    {"#", "#", "mark", true},        {"^", "^", "superscript", false}, {"~", "~", "subscript", false},
};

// Reads a macro's target up to "[" or white space and reports where it stopped, which is the
// text's size when neither follows. The caller still has to check for the bracket.
std::string macro_target(std::string_view s, std::size_t from, std::size_t& open) {
  std::size_t k = from;
  while (k < s.size() && s[k] != '[' && !std::isspace(static_cast<unsigned char>(s[k]))) ++k;
  open = k;
  return std::string(s.substr(from, k - from));
}

Spans parse_spans(AdocDoc& doc, std::string_view s) {
  // Scans from left to right and tries the forms in a fixed order at each position. What fits none
  // is collected in buf, which becomes a Text span before the next other span is added, so the
  // order of the source is kept. An opener without a closer falls through to the next form and
  // finally to plain text.
  Spans out;
  if (doc.inline_depth >= kMaxInlineDepth) {
    out.push_back({Span::Text, std::string(s)});
    return out;
  }
  ++doc.inline_depth;
  std::string buf;
  // clear is needed after the move, as a moved-from string has no defined content and buf is used
  // again.
  auto flush = [&] {
    if (buf.empty()) return;
    out.push_back({Span::Text, std::move(buf)});
    buf.clear();
  };
  auto push = [&](Span sp) {
    flush();
    out.push_back(std::move(sp));
  };
  // Where a search for a closing mark failed: it fails from every later
  // start too, so unmatched marks cost one scan, not one each.
  std::map<std::string_view, std::size_t> find_miss;
  auto find_from = [&](std::string_view needle, std::size_t from) {
    auto it = find_miss.find(needle);
    if (it != find_miss.end() && it->second <= from) return std::string_view::npos;
    const auto e = s.find(needle, from);
    if (e == std::string_view::npos)
      find_miss[needle] = std::min(from, it == find_miss.end() ? from : it->second);
    return e;
  };
  // The same memory for the quote forms, by table index. The start value npos means that no search
  // has failed yet, since any position is below it.
  std::size_t quote_miss[std::size(kQuotes)];
  std::fill(std::begin(quote_miss), std::end(quote_miss), std::string_view::npos);
  std::size_t k = 0;
  while (k < s.size()) {
    const char c = s[k];
    const std::string_view rest = s.substr(k);
    // Hard line break: " +" at a line end.
    if (c == ' ' && (rest.starts_with(" +\n") || rest == " +")) {
      push({Span::Break});
      // Two bytes at the end of the text, three when the newline belongs to the break.
      k += rest == " +" ? 2 : 3;
      continue;
    }
    // The backslash is dropped and the mark after it goes to the text untested. Before any other
    // character the backslash itself is text.
    if (c == '\\' && k + 1 < s.size() &&
        std::string_view("*_`#^~+[]{}<>(&:\\'\"").find(s[k + 1]) != std::string_view::npos) {
      buf += s[k + 1];
      k += 2;
      continue;
    }
    // Must be tested before the shorter plus forms. The content is passed on as raw HTML, while
    // "+x+" and "++x++" below give literal text that is escaped where needed.
    if (rest.starts_with("+++")) {
      if (const auto e = find_from("+++", k + 3); e != std::string_view::npos) {
        push({Span::Pass, std::string(s.substr(k + 3, e - k - 3)), "raw"});
        k = e + 3;
        continue;
      }
    }
    // Not after a word character, so the pluses of "C++" and "a+b" remain text.
    if (c == '+' && !word_char(char_before(s, k))) {
      const std::size_t len = rest.starts_with("++") ? 2 : 1;
      const std::string_view mark = rest.substr(0, len);
      if (const auto e = find_from(mark, k + len); e != std::string_view::npos && e > k + len) {
        push({Span::Pass, std::string(s.substr(k + len, e - k - len))});
        k = e + len;
        continue;
      }
    }
    // Named macros "name:target[attrs]".
    // Macros may follow CJK text directly (writers glue them on), not an
    // ASCII word.
    const char32_t before = char_before(s, k);
    // The test on the character before also means that an ordinary word is examined once: at its
    // second letter the previous one is an ASCII word character.
    if (std::isalpha(static_cast<unsigned char>(c)) && !(before < 0x80 && word_char(before))) {
      std::size_t n = 0;
      while (k + n < s.size() && (std::isalnum(static_cast<unsigned char>(s[k + n])))) ++n;
      const std::string_view name = s.substr(k, n);
      if (k + n < s.size() && s[k + n] == ':') {
        const std::size_t after = k + n + 1;
        const bool url = (name == "https" || name == "http" || name == "ftp" || name == "irc") &&
                         s.substr(after).starts_with("//");
        std::size_t open = 0;
        if (url || name == "link" || name == "mailto") {
          // An address keeps its scheme as part of the target; for "link:" and "mailto:" the
          // target starts after the colon.
          const std::size_t tstart = url ? k : after;
          std::string target = macro_target(s, tstart, open);
          if (url && open == s.size()) {
            // A bare address loses closing punctuation.
            while (!target.empty() &&
                   std::string_view(".,;:!?)'\"").find(target.back()) != std::string_view::npos)
              target.pop_back();
            open = tstart + target.size();
          }
          if (!target.empty() && (url ? target.size() > name.size() + 3 : true)) {
            Span sp{Span::Link, name == "mailto" ? "mailto:" + target : target};
            std::size_t end = open;
            if (open < s.size() && s[open] == '[') {
              if (auto close = find_close(s, open, '[', ']')) {
                std::string_view inner = s.substr(open + 1, *close - open - 1);
                // Attributes after the text are cut off only if there is an equals sign:
                // "Docs,window=_blank" shows "Docs", while "Yes, really" is kept whole.
                if (const auto comma = inner.find(',');
                    comma != std::string_view::npos && inner.find('=') != std::string_view::npos)
                  inner = inner.substr(0, comma);
                if (inner.size() >= 2 && inner.front() == '"' && inner.back() == '"')
                  inner = inner.substr(1, inner.size() - 2);
                if (!inner.empty()) {
                  sp.has_text = true;
                  sp.content = parse_spans(doc, inner);
                }
                end = *close + 1;
              }
            } else if (!url) {
              end = k;  // "link:" needs its brackets
            }
            // end still equal to k means that nothing was accepted, and the letters are treated as
            // text.
            if (end > k) {
              push(std::move(sp));
              k = end;
              continue;
            }
          }
        }
        std::size_t p = after;
        // A second colon marks the block form, which is handled in parse_blocks and is plain text
        // here.
        if (name == "image" && (p >= s.size() || s[p] != ':')) {
          std::string target = macro_target(s, p, open);
          if (open < s.size() && s[open] == '[')
            if (auto close = find_close(s, open, '[', ']')) {
              std::vector<std::string> pos;
              std::map<std::string, std::string> named;
              parse_attrlist(s.substr(open + 1, *close - open - 1), pos, named);
              Span sp{Span::Image, target};
              sp.style = !pos.empty() ? pos[0] : named.count("alt") ? named["alt"] : std::string();
              push(std::move(sp));
              k = *close + 1;
              continue;
            }
        }
        static const std::string_view bracket_macros[] = {
            "footnote",  "footnoteref", "kbd",  "btn",       "menu",       "xref",  "stem",
            "latexmath", "asciimath",   "pass", "indexterm", "indexterm2", "anchor"};
        bool known = false;
        for (auto m : bracket_macros) known = known || m == name;
        if (known) {
          std::string target = macro_target(s, p, open);
          if (open < s.size() && s[open] == '[')
            if (auto close = find_close(s, open, '[', ']')) {
              const std::string_view inner = s.substr(open + 1, *close - open - 1);
              Span sp;
              bool ok = true;
              if (name == "footnote" || name == "footnoteref") {
                std::string id = target;
                std::string_view body = inner;
                if (name == "footnoteref") {
                  // "footnoteref:[id,text]" defines a note and "footnoteref:[id]" repeats one;
                  // without a comma the first substr takes the whole text as id.
                  const auto comma = inner.find(',');
                  id = std::string(inner.substr(0, comma));
                  body = comma == std::string_view::npos ? std::string_view() : inner.substr(comma + 1);
                }
                sp.kind = Span::Footnote;
                sp.id = id;
                if (!body.empty()) {
                  sp.has_text = true;
                  sp.content = parse_spans(doc, body);
                  // The number is drawn after the content was parsed, so a footnote inside another
                  // takes the lower number. emplace keeps the first note for an id.
                  sp.number = ++doc.footnote_count;
                  if (!id.empty()) doc.footnote_ids.emplace(id, sp.number);
                  doc.catalog.push_back({std::to_string(sp.number), render_html(doc, sp.content)});
                } else if (auto it = doc.footnote_ids.find(id); it != doc.footnote_ids.end()) {
                  sp.number = it->second;
                }
              } else if (name == "kbd") {
                sp.kind = Span::Kbd;
                std::string keys;
                std::string_view v = inner;
                // With a comma present the plus is an ordinary key: "Ctrl,+" has two keys, while
                // "Ctrl+T" is split at the plus.
                const char sep = v.find(',') != std::string_view::npos ? ',' : '+';
                std::size_t f = 0;
                while (f <= v.size()) {
                  const auto e = v.find(sep, f);
                  const std::string_view key = items::trim_ws(
                      v.substr(f, e == std::string_view::npos ? std::string_view::npos : e - f));
                  if (!key.empty()) keys += (keys.empty() ? "" : "+") + std::string(key);
                  if (e == std::string_view::npos) break;
                  f = e + 1;
                }
                sp.text = keys;
              } else if (name == "btn") {
                sp.kind = Span::Btn;
                sp.text = std::string(inner);
              } else if (name == "menu") {
                sp.kind = Span::Menu;
                // "menu:File[Save > PDF]" becomes "File › Save › PDF"; empty pieces are skipped.
                sp.text = target;
                for (auto item : std::vector<std::string_view>{inner}) {
                  std::size_t f = 0;
                  while (f < item.size()) {
                    const auto e = item.find('>', f);
                    const std::string_view piece = items::trim_ws(
                        item.substr(f, e == std::string_view::npos ? std::string_view::npos : e - f));
                    if (!piece.empty()) sp.text += " › " + std::string(piece);
                    if (e == std::string_view::npos) break;
                    f = e + 1;
                  }
                }
              } else if (name == "xref") {
                sp.kind = Span::Xref;
                sp.id = target;
                // A reference into another file keeps what follows "#" alone, so it points into
                // the same document.
                if (const auto hash = sp.id.find('#'); hash != std::string::npos)
                  sp.id = sp.id.substr(hash + 1);
                if (!inner.empty()) {
                  sp.has_text = true;
                  sp.content = parse_spans(doc, inner);
                }
              } else if (name == "stem" || name == "latexmath" || name == "asciimath") {
                sp.kind = Span::Math;
                std::string_view m = items::trim_ws(inner);
                // Some writers keep TeX's own dollar delimiters inside.
                if (m.size() >= 2 && m.front() == '$' && m.back() == '$') m = m.substr(1, m.size() - 2);
                sp.text = std::string(m);
              } else if (name == "pass") {
                sp.kind = Span::Pass;
                sp.style = "raw";
                sp.text = std::string(inner);
              } else if (name == "indexterm") {
                sp.kind = Span::Index;
                sp.style = "concealed";
                sp.text = std::string(inner);
              } else if (name == "indexterm2") {
                sp.kind = Span::Index;
                sp.content = parse_spans(doc, inner);
                sp.text = std::string(inner);
              } else if (name == "anchor") {
                sp.kind = Span::Anchor;
                sp.id = target;
              } else {
                ok = false;
              }
              if (ok) {
                push(std::move(sp));
                k = *close + 1;
                continue;
              }
            }
        }
      }
    }
    if (rest.starts_with("<<")) {
      if (const auto e = find_from(">>", k + 2); e != std::string_view::npos && e > k + 2) {
        const std::string_view inner = s.substr(k + 2, e - k - 2);
        // Refuses a blank after the opening marks and a line end inside, so a shift such as "a <<
        // b" in running text stays text.
        if (inner.find('\n') == std::string_view::npos &&
            !std::isspace(static_cast<unsigned char>(inner[0]))) {
          Span sp{Span::Xref};
          const auto comma = inner.find(',');
          sp.id = std::string(items::trim_ws(inner.substr(0, comma)));
          if (const auto hash = sp.id.find('#'); hash != std::string::npos) sp.id = sp.id.substr(hash + 1);
          if (comma != std::string_view::npos && !items::trim_ws(inner.substr(comma + 1)).empty()) {
            sp.has_text = true;
            sp.content = parse_spans(doc, items::trim_ws(inner.substr(comma + 1)));
          }
          push(std::move(sp));
          k = e + 2;
          continue;
        }
      }
    }
    // Tested before "[[", which would match the same place and leave a bracket in the id.
    if (rest.starts_with("[[[")) {
      if (const auto e = find_from("]]]", k + 3); e != std::string_view::npos) {
        const std::string_view inner = s.substr(k + 3, e - k - 3);
        Span sp{Span::Anchor};
        sp.style = "bib";
        const auto comma = inner.find(',');
        sp.id = std::string(inner.substr(0, comma));
        // The label after the comma is what readers see; without one the id is shown.
        if (comma != std::string_view::npos) sp.text = std::string(items::trim_ws(inner.substr(comma + 1)));
        push(std::move(sp));
        k = e + 3;
        continue;
      }
    }
    if (rest.starts_with("[[")) {
      if (const auto e = find_from("]]", k + 2);
          e != std::string_view::npos && e > k + 2 &&
          s.substr(k + 2, e - k - 2).find(' ') == std::string_view::npos) {
        push({Span::Anchor, {}, {}, std::string(s.substr(k + 2, e - k - 2))});
        k = e + 2;
        continue;
      }
    }
    if (rest.starts_with("((")) {
      // Three parentheses hide the term from the text, two show it. The closing mark has the same
      // length as the opening one, so close.size() serves for both ends.
      const bool concealed = rest.starts_with("(((");
      const std::string_view close = concealed ? ")))" : "))";
      if (const auto e = find_from(close, k + close.size()); e != std::string_view::npos) {
        const std::string_view inner = s.substr(k + close.size(), e - k - close.size());
        Span sp{Span::Index, std::string(inner)};
        if (concealed)
          sp.style = "concealed";
        else
          sp.content = parse_spans(doc, inner);
        push(std::move(sp));
        k = e + close.size();
        continue;
      }
    }
    if (c == '&') {
      const auto semi = s.find(';', k);
      // A reference is at most 11 bytes including "&" and ";", the same window
      // html_entities_decode uses. Only the shape is checked here; an unknown name is later
      // written out unchanged.
      if (semi != std::string_view::npos && semi - k < 11) {
        const std::string_view ref = s.substr(k, semi - k + 1);
        bool shape = ref.size() > 2;
        for (char x : ref.substr(1, ref.size() - 2))
          shape = shape && (std::isalnum(static_cast<unsigned char>(x)) || x == '#');
        if (shape) {
          push({Span::CharRef, std::string(ref)});
          k = semi + 1;
          continue;
        }
      }
    }
    // Quoted text.
    bool quoted = false;
    for (std::size_t qi = 0; qi < std::size(kQuotes); ++qi) {
      const auto& q = kQuotes[qi];
      if (!rest.starts_with(q.open)) continue;
      // The outer check for the opening side; the one for the closing side is in the loop below.
      if (q.constrained && word_char(char_before(s, k))) continue;
      const std::size_t cstart = k + q.open.size();
      if (cstart >= s.size() || std::isspace(static_cast<unsigned char>(s[cstart]))) continue;
      // A search for this mark already failed from here or earlier, and starting later cannot
      // succeed.
      if (quote_miss[qi] <= cstart) continue;
      // Superscript and subscript hold no blank: their search ends at one.
      const bool short_form =
          q.style == std::string_view("superscript") || q.style == std::string_view("subscript");
      const std::size_t horizon = short_form ? s.find_first_of(" \t\n", cstart) : std::string_view::npos;
      std::size_t search = cstart;
      while (true) {
        const auto e = s.find(q.close, search);
        if (e == std::string_view::npos || e > horizon) {
          if (!short_form) quote_miss[qi] = std::min(quote_miss[qi], cstart);
          break;
        }
        // A closing mark needs something before it that is no blank, and for constrained forms no
        // word character after it. In "_snake_case_" the underscore at 6 is followed by "c" and is
        // passed over; the one at 11 ends the text, so "snake_case" is emphasized as a whole.
        if (e > cstart && !std::isspace(static_cast<unsigned char>(s[e - 1])) &&
            (!q.constrained || !word_char(char_at(s, e + q.close.size()))) &&
            (q.close.size() != 1 || !s.substr(e).starts_with(std::string(2, q.close[0])) || !q.constrained ||
             q.close[0] == '^' || q.close[0] == '~')) {
          const std::string_view inner = s.substr(cstart, e - cstart);
          if ((q.style == std::string_view("superscript") || q.style == std::string_view("subscript")) &&
              inner.find_first_of(" \n") != std::string_view::npos)
            break;
          Span sp{Span::Quoted};
          sp.style = q.style;
          // Code without inner marks is taken literally, which keeps "a->b" from turning into an
          // arrow; with one of these marks it is parsed like other text.
          sp.content = q.style == std::string_view("monospace") &&
                               inner.find_first_of("*_`#") == std::string_view::npos
                           ? Spans{{Span::Text, std::string(inner)}}
                           : parse_spans(doc, inner);
          push(std::move(sp));
          k = e + q.close.size();
          quoted = true;
          break;
        }
        search = e + 1;
      }
      if (quoted) break;
    }
    if (quoted) continue;
    // Typographic replacements.
    static const std::pair<std::string_view, std::string_view> replacements[] = {
        {"(C)", "©"}, {"(R)", "®"}, {"(TM)", "™"}, {"...", "…"},
        {"->", "→"},  {"=>", "⇒"},  {"<-", "←"},   {"<=", "⇐"}};
    bool replaced = false;
    for (auto [from, to] : replacements)
      if (rest.starts_with(from)) {
        // The style "replacement" says that the text is already the final character: render_html
        // escapes it and charref_text returns it, whereas a reference without the style still has
        // to be decoded.
        Span sp{Span::CharRef, std::string(to)};
        sp.style = "replacement";
        push(std::move(sp));
        k += from.size();
        replaced = true;
        break;
      }
    if (replaced) continue;
    // Two hyphens become a dash between words, between blanks or at the ends of the text. In "---"
    // the first hyphen fails here, and the second fails because a hyphen stands before it, so the
    // run stays text.
    if (rest.starts_with("--") && !rest.starts_with("---") &&
        (k == 0 || s[k - 1] == ' ' || word_char(char_before(s, k))) &&
        (k + 2 >= s.size() || s[k + 2] == ' ' || word_char(char_at(s, k + 2)))) {
      Span sp{Span::CharRef, "—"};
      sp.style = "replacement";
      push(std::move(sp));
      k += 2;
      continue;
    }
    buf += c;
    ++k;
  }
  flush();
  // Balances the increment at the top; the return for too deep markup comes before that increment,
  // so the counter is right on both ways out.
  --doc.inline_depth;
  return out;
}

// Gives the title source of a section or an empty string for an unknown id; the converter then
// shows the id.
std::string reftext_of(const AdocDoc& doc, const std::string& id) {
  auto it = doc.reftexts.find(id);
  return it == doc.reftexts.end() ? std::string() : it->second;
}

// Produces the HTML form used for titles, captions, citations and the footnote catalog. html_parse
// reads most of it back, so the tags and the footnote class written here have to match the ones it
// looks for.
std::string render_html(const AdocDoc& doc, const Spans& spans) {
  std::string out;
  for (const auto& sp : spans) {
    switch (sp.kind) {
      case Span::Text:
        out += xml_escape(sp.text);
        break;
      case Span::CharRef:
        // A reference such as "&amp;" is already valid HTML and goes out as it is; escaping it
        // again would show its letters.
        out += sp.style == "replacement" ? xml_escape(sp.text) : sp.text;
        break;
      case Span::Pass:
        out += sp.style == "raw" ? sp.text : xml_escape(sp.text);
        break;
      case Span::Quoted: {
        static const std::map<std::string_view, std::pair<std::string_view, std::string_view>> tags = {
            {"strong", {"<strong>", "</strong>"}}, {"emphasis", {"<em>", "</em>"}},
            {"monospace", {"<code>", "</code>"}},  {"superscript", {"<sup>", "</sup>"}},
            {"subscript", {"<sub>", "</sub>"}},    {"double", {"&#8220;", "&#8221;"}},
            {"single", {"&#8216;", "&#8217;"}},    {"mark", {"<mark>", "</mark>"}}};
        // A style without tags contributes its content alone.
        const auto it = tags.find(sp.style);
        out += it == tags.end() ? "" : it->second.first;
        out += render_html(doc, sp.content);
        out += it == tags.end() ? "" : it->second.second;
        break;
      }
      case Span::Link:
        out += "<a href=\"" + xml_escape(sp.text) + "\">";
        out += sp.has_text ? render_html(doc, sp.content) : xml_escape(sp.text);
        out += "</a>";
        break;
      case Span::Xref:
        out += "<a href=\"#" + xml_escape(sp.id) + "\">";
        out += sp.has_text ? render_html(doc, sp.content) : "[" + xml_escape(sp.id) + "]";
        out += "</a>";
        break;
      case Span::Image:
        out += "<span class=\"image\"><img src=\"" + xml_escape(sp.text) + "\" alt=\"" +
               xml_escape(sp.style) + "\"></span>";
        break;
      case Span::Footnote:
        // The class attribute is how html_parse tells a footnote from ordinary superscript, and
        // the bracketed number is what it recovers as the label.
        out += fmt::format(
            "<sup class=\"footnote\">[<a class=\"footnote\" href=\"#_footnotedef_{0}\">{0}</a>]</sup>",
            sp.number ? std::to_string(sp.number) : sp.id);
        break;
      case Span::Anchor:
        if (sp.style == "bib") out += "[" + xml_escape(sp.text.empty() ? sp.id : sp.text) + "]";
        break;
      case Span::Kbd:
        out += "<kbd>" + xml_escape(sp.text) + "</kbd>";
        break;
      case Span::Btn:
        out += "<b class=\"button\">" + xml_escape(sp.text) + "</b>";
        break;
      case Span::Menu:
        out += xml_escape(sp.text);
        break;
      case Span::Index:
        if (sp.style != "concealed") out += render_html(doc, sp.content);
        break;
      case Span::Break:
        out += "<br>\n";
        break;
      case Span::Math:
        out += "\\(" + xml_escape(sp.text) + "\\)";
        break;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Converter
// ---------------------------------------------------------------------------

struct State {
  // What the conversion of one document shares: the parsed document, the footnote definitions that
  // are appended after the body, and the bookkeeping of their labels.
  AdocDoc& doc;
  DocNodes footnotes;
  // Empty in the body and "t1-", "t2-" and so on inside AsciiDoc cells, which keeps labels of
  // different cells apart.
  std::string prefix;
  // Full labels, prefix included, that already have a definition.
  std::set<std::string> defined;
  // Runs through the whole document and is not reset, so a cell nested in a cell gets a prefix of
  // its own too.
  unsigned cells = 0;
};

// Joins text to a Text node at the end of the list, so neighbouring pieces such as a word and a
// decoded character form one node. Empty text adds nothing.
void append_text(DocNodes& out, std::string_view text) {
  if (text.empty()) return;
  if (!out.empty())
    if (auto* t = out.back().as<md::Text>()) {
      t->text += text;
      return;
    }
  out.push_back(md::text_node(std::string(text)));
}

std::string node_plain_text(const DocNode& n);

std::string nodes_plain_text(const DocNodes& nodes) {
  std::string out;
  for (const auto& n : nodes) out += node_plain_text(n);
  return out;
}

// Flattens a node to text for places that hold no structure. Leaves return their content, and
// other nodes join their children with blanks so that cells and list items do not run together.
std::string node_plain_text(const DocNode& n) {
  if (auto* t = n.as<md::Text>()) return t->text;
  if (auto* h = n.as<md::Html>()) return h->html;
  if (auto* m = n.as<md::Math>()) return m->tex;
  if (auto* c = n.as<md::Code>()) return c->text;
  if (auto* f = n.as<md::FootnoteReference>()) return "[^" + f->label + "]";
  if (n.is<md::Link>() || n.is<md::Image>()) {
    const std::string url = n.is<md::Link>() ? n.as<md::Link>()->url : n.as<md::Image>()->url;
    const std::string text = nodes_plain_text(n.children);
    // The address is added in parentheses only when it says more than the text: a link that shows
    // its own address is written once.
    if (text.empty() || text == url) return url;
    return fmt::format("{} ({})", text, url);
  }
  std::string out;
  for (const auto& c : n.children) {
    if (!out.empty()) out += ' ';
    out += node_plain_text(c);
  }
  return out;
}

DocNode raw_inline(std::string html) {
  DocNode n(md::Html{std::move(html)});
  return n;
}

DocNode link_node(std::string url, DocNodes kids) {
  md::Link l;
  l.url = std::move(url);
  return DocNode(std::move(l), std::move(kids));
}

// The first definition of a label wins; a later one is dropped, so the output cannot define a
// label twice.
void footnote_define(State& st, const std::string& label, DocNodes nodes) {
  if (!st.defined.insert(label).second) return;
  DocNodes para{md::paragraph(std::move(nodes))};
  st.footnotes.push_back(DocNode(md::FootnoteDefinition{label}, std::move(para)));
}

std::string spans_plain_text(const AdocDoc& doc, const Spans& spans);
DocNodes html_parse(std::string_view html);

std::string html_plain_text(std::string_view html) { return nodes_plain_text(html_parse(html)); }

// Yields the character itself; a name that html_entity_char does not know stays in the text as
// written.
std::string charref_text(const Span& sp) {
  if (sp.style == "replacement") return sp.text;
  if (auto c = html_entity_char(sp.text)) return *c;
  return sp.text;
}

// Gives the bare text for code and for an aside's title, where nodes cannot be kept.
std::string spans_plain_text(const AdocDoc& doc, const Spans& spans) {
  std::string out;
  for (const auto& sp : spans) {
    switch (sp.kind) {
      case Span::Text:
      case Span::Pass:
        out += sp.text;
        break;
      case Span::CharRef:
        out += charref_text(sp);
        break;
      case Span::Quoted:
      case Span::Footnote:
        out += spans_plain_text(doc, sp.content);
        break;
      case Span::Index:
        // A hidden index term inside code is written back with its parentheses, as spans_convert
        // would drop it in running text.
        out += sp.style == "concealed" ? "(((" + sp.text + ")))" : spans_plain_text(doc, sp.content);
        break;
      case Span::Math:
        out += sp.text;
        break;
      case Span::Link:
        out += sp.has_text ? spans_plain_text(doc, sp.content) : sp.text;
        break;
      case Span::Xref:
        out += sp.has_text ? spans_plain_text(doc, sp.content) : sp.id;
        break;
      case Span::Image:
        out += sp.style.empty() ? sp.text : sp.style;
        break;
      case Span::Kbd:
      case Span::Btn:
      case Span::Menu:
        out += sp.text;
        break;
      case Span::Anchor:
        if (sp.style == "bib") out += "[[[" + sp.id + "]]]";
        break;
      case Span::Break:
        out += "\n";
        break;
    }
  }
  return out;
}

// Turns spans into document nodes and recurses into nested content. As a side effect it records
// footnote definitions in the state, so converting the same spans twice relies on footnote_define
// ignoring the second one.
DocNodes spans_convert(State& st, const Spans& spans) {
  DocNodes out;
  for (const auto& sp : spans) {
    switch (sp.kind) {
      case Span::Text:
        append_text(out, sp.text);
        break;
      case Span::CharRef:
        append_text(out, charref_text(sp));
        break;
      case Span::Pass:
        if (sp.style == "raw")
          out.push_back(raw_inline(sp.text));
        else
          append_text(out, sp.text);
        break;
      case Span::Quoted: {
        if (sp.style == "strong") {
          out.push_back(DocNode(md::Strong{}, spans_convert(st, sp.content)));
        } else if (sp.style == "emphasis") {
          out.push_back(DocNode(md::Emphasis{}, spans_convert(st, sp.content)));
        } else if (sp.style == "monospace") {
          md::Code c;
          // A code node holds plain text, so marks nested inside lose their effect and just their
          // text remains.
          c.text = spans_plain_text(st.doc, sp.content);
          out.push_back(DocNode(std::move(c)));
        } else if (sp.style == "superscript" || sp.style == "subscript") {
          const bool sup = sp.style == "superscript";
          // There is no node in use here for raised or lowered text; the content is put between
          // raw HTML tags and is still converted itself.
          out.push_back(raw_inline(sup ? "<sup>" : "<sub>"));
          for (auto& n : spans_convert(st, sp.content)) out.push_back(std::move(n));
          out.push_back(raw_inline(sup ? "</sup>" : "</sub>"));
        } else if (sp.style == "double" || sp.style == "single") {
          const bool dbl = sp.style == "double";
          append_text(out, dbl ? "“" : "‘");
          for (auto& n : spans_convert(st, sp.content)) {
            // Inner text goes through append_text so that it joins the quotation mark before it
            // instead of standing as a separate node.
            if (auto* t = n.as<md::Text>())
              append_text(out, t->text);
            else
              out.push_back(std::move(n));
          }
          append_text(out, dbl ? "”" : "’");
        } else {
          for (auto& n : spans_convert(st, sp.content)) {
            if (auto* t = n.as<md::Text>())
              append_text(out, t->text);
            else
              out.push_back(std::move(n));
          }
        }
        break;
      }
      case Span::Link: {
        DocNodes text = sp.has_text ? spans_convert(st, sp.content) : DocNodes{};
        const std::string url = html_entities_decode(sp.text);
        std::uint8_t style = md::kInline;
        if (text.empty()) {
          std::string shown = sp.text;
          // The scheme is hidden in the visible text but stays in the address.
          if (shown.starts_with("mailto:")) shown = shown.substr(7);
          // A bare address is marked to be written as an autolink; with text of its own a link
          // keeps the inline form.
          if (sp.text.find("://") != std::string::npos) style = md::kUrlAutolink;
          text.push_back(md::text_node(shown));
        }
        DocNode link = link_node(url, std::move(text));
        link.as<md::Link>()->style = style;
        out.push_back(std::move(link));
        break;
      }
      case Span::Xref: {
        DocNodes text;
        if (sp.has_text) {
          text = spans_convert(st, sp.content);
        } else {
          // A reference without text shows the title of the section it points to, with the markup
          // stripped by the HTML detour, or the id if there is no such section.
          const std::string ref = reftext_of(st.doc, sp.id);
          std::string shown;
          if (!ref.empty()) shown = html_plain_text(render_html(st.doc, parse_spans(st.doc, ref)));
          if (shown.empty()) shown = sp.id;
          text.push_back(md::text_node(shown));
        }
        out.push_back(link_node("#" + sp.id, std::move(text)));
        break;
      }
      case Span::Image:
        out.push_back(image_node(sp.text, sp.style));
        break;
      case Span::Footnote: {
        // The number if there is one, else the id, else "1", after the cell prefix: note 3 in the
        // second AsciiDoc cell is "t2-3".
        const std::string label = st.prefix + (sp.number        ? std::to_string(sp.number)
                                               : !sp.id.empty() ? sp.id
                                                                : std::string("1"));
        // A definition is stored with its full inline nodes here. catalog_footnotes later adds
        // plain-text versions for the labels still missing.
        if (sp.has_text) footnote_define(st, label, spans_convert(st, sp.content));
        out.push_back(DocNode(md::FootnoteReference{label}));
        break;
      }
      case Span::Anchor:
        if (sp.style == "bib") append_text(out, "[" + (sp.text.empty() ? sp.id : sp.text) + "]");
        break;
      case Span::Kbd: {
        md::Code c;
        c.text = sp.text;
        out.push_back(DocNode(std::move(c)));
        break;
      }
      case Span::Btn:
        append_text(out, "[" + sp.text + "]");
        break;
      case Span::Menu:
        append_text(out, sp.text);
        break;
      case Span::Index:
        if (sp.style != "concealed")
          for (auto& n : spans_convert(st, sp.content)) out.push_back(std::move(n));
        break;
      case Span::Math: {
        md::Math m;
        m.tex = sp.text;
        out.push_back(DocNode(std::move(m)));
        break;
      }
      case Span::Break:
        out.push_back(DocNode(md::HardBreak{}));
        break;
    }
  }
  for (std::size_t i = 1; i < out.size(); ++i)
    if (out[i - 1].is<md::HardBreak>())
      if (auto* t = out[i].as<md::Text>(); t && t->text.starts_with('\n')) t->text.erase(0, 1);
  // Runs last because removing the newline after a break can leave a Text node empty.
  std::erase_if(out, [](const DocNode& n) {
    const auto* t = n.as<md::Text>();
    return t && t->text.empty();
  });
  return out;
}

DocNodes spans_of(State& st, std::string_view source) {
  return spans_convert(st, parse_spans(st.doc, source));
}

// Rendered HTML back into inline nodes.
DocNodes html_parse(std::string_view html) {
  // An element still open, collecting its children. The entry at the bottom has no tag and is not
  // popped, so text outside any element has a place and stack.back() is always valid.
  struct Open {
    std::string tag;
    DocNode node;
  };
  std::vector<Open> stack;
  stack.push_back({"", DocNode(md::Paragraph{})});
  std::size_t k = 0;
  auto add_text = [&](std::string_view t) {
    if (t.empty()) return;
    append_text(stack.back().node.children, html_entities_decode(t));
  };
  while (k < html.size()) {
    const auto lt = html.find('<', k);
    // Without a "<" and a ">" after it the rest can hold no tag and is taken as text.
    const auto gt = lt == std::string_view::npos ? std::string_view::npos : html.find('>', lt);
    if (lt == std::string_view::npos || gt == std::string_view::npos) {
      add_text(html.substr(k));
      break;
    }
    add_text(html.substr(k, lt - k));
    const std::string_view tag = html.substr(lt + 1, gt - lt - 1);
    k = gt + 1;
    if (tag.starts_with('/')) {
      const std::string name = items::ascii_lower(items::trim_ws(tag.substr(1)));
      // A closing tag counts only if it matches the innermost open element; others are skipped and
      // their text stays.
      if (stack.size() > 1 && stack.back().tag == name) {
        Open top = std::move(stack.back());
        stack.pop_back();
        DocNode node = std::move(top.node);
        // Code and footnote references store their text in the node itself, so the collected
        // children are flattened into it and cleared.
        if (node.is<md::Code>()) {
          node.as<md::Code>()->text = nodes_plain_text(node.children);
          node.children.clear();
        } else if (node.is<md::FootnoteReference>()) {
          // For the footnote markup of render_html the element holds "[", a link with the number,
          // and "]". The texts add up to "[1]", and trimming brackets and blanks at both ends
          // leaves the label "1".
          std::string label;
          std::function<void(const DocNodes&)> collect = [&](const DocNodes& ns) {
            for (const auto& n : ns) {
              if (auto* t = n.as<md::Text>()) label += t->text;
              collect(n.children);
            }
          };
          collect(node.children);
          std::string_view l = label;
          while (!l.empty() && (l.front() == '[' || l.front() == ']' ||
                                std::isspace(static_cast<unsigned char>(l.front()))))
            l.remove_prefix(1);
          while (!l.empty() &&
                 (l.back() == '[' || l.back() == ']' || std::isspace(static_cast<unsigned char>(l.back()))))
            l.remove_suffix(1);
          node.as<md::FootnoteReference>()->label = std::string(l);
          node.children.clear();
        }
        stack.back().node.children.push_back(std::move(node));
      }
      continue;
    }
    if (tag.ends_with('/')) continue;
    std::size_t n = 0;
    while (n < tag.size() && !std::isspace(static_cast<unsigned char>(tag[n])) && tag[n] != '/') ++n;
    const std::string name = items::ascii_lower(tag.substr(0, n));
    if (name == "code") {
      stack.push_back({name, DocNode(md::Code{})});
    } else if (name == "sup" && tag.find("class=\"footnote") != std::string_view::npos) {
      stack.push_back({name, DocNode(md::FootnoteReference{})});
    } else if (name == "strong" || name == "b") {
      stack.push_back({name, DocNode(md::Strong{})});
    } else if (name == "em" || name == "i") {
      stack.push_back({name, DocNode(md::Emphasis{})});
    } else if (name == "a") {
      const auto h = tag.find("href=\"");
      if (h == std::string_view::npos) continue;
      const auto e = tag.find('"', h + 6);
      if (e == std::string_view::npos) continue;
      stack.push_back({name, link_node(html_entities_decode(tag.substr(h + 6, e - h - 6)), {})});
    }
  }
  // Elements left open are dissolved from the inside out: their children move to the parent behind
  // what it already holds, so no text is lost and the order stays.
  while (stack.size() > 1) {
    Open top = std::move(stack.back());
    stack.pop_back();
    for (auto& c : top.node.children) {
      if (auto* t = c.as<md::Text>())
        append_text(stack.back().node.children, t->text);
      else
        stack.back().node.children.push_back(std::move(c));
    }
  }
  return std::move(stack[0].node.children);
}

// Labels read back from HTML are bare numbers. Inside an AsciiDoc cell they need the prefix that
// spans_convert puts on its labels, or they would point at the body's notes.
void add_footnote_prefix(DocNodes& nodes, const std::string& prefix) {
  for (auto& n : nodes) {
    if (auto* f = n.as<md::FootnoteReference>()) f->label = prefix + f->label;
    add_footnote_prefix(n.children, prefix);
  }
}

DocNodes html_inline(State& st, std::string_view html) {
  DocNodes nodes = html_parse(html);
  if (!st.prefix.empty()) add_footnote_prefix(nodes, st.prefix);
  return nodes;
}

// Titles go through HTML and back, so they keep strong, emphasis, code, links and footnote
// references, while other markup is reduced to its text.
DocNodes title_html(State& st, const std::string& source) {
  return html_inline(st, render_html(st.doc, parse_spans(st.doc, source)));
}

void block_convert(State& st, const Block& b, DocNodes& out);

// White space left at a paragraph's ends by dropped markup (concealed index
// terms, anchors) would print as escaped blanks.
void trim_edges(DocNodes& inl) {
  if (!inl.empty())
    if (auto* t = inl.front().as<md::Text>()) t->text = std::string(items::trim_ws_start(t->text));
  if (!inl.empty())
    if (auto* t = inl.back().as<md::Text>()) t->text = std::string(items::trim_ws_end(t->text));
  // A paragraph that held nothing but dropped markup is empty after this, and block_convert then
  // writes no paragraph for it.
  std::erase_if(inl, [](const DocNode& n) {
    const auto* t = n.as<md::Text>();
    return t && t->text.empty();
  });
}

void children_convert(State& st, const Block& b, DocNodes& out) {
  for (const auto& c : b.children) block_convert(st, c, out);
}

// Writes the title as a bold paragraph of its own before the block; images and admonitions place
// their titles themselves.
void block_title(State& st, const Block& b, DocNodes& out) {
  if (!b.title) return;
  out.push_back(md::paragraph({DocNode(md::Strong{}, spans_of(st, *b.title))}));
}

// A named language, which a backtick fence also sets, goes before the second positional of
// "[source,ruby]".
std::string code_language(const Block& b) {
  if (auto it = b.named.find("language"); it != b.named.end()) return it->second;
  if (b.positional.size() >= 2 && b.positional[0] == "source") return b.positional[1];
  return {};
}

// Replaces each newline in top-level text by a hard break: "a\nb" becomes text, break, text. Empty
// pieces add no text node but keep their break, so blank verse lines remain. Text inside nested
// nodes is not touched.
void lines_to_breaks(DocNodes& nodes) {
  DocNodes out;
  for (auto& n : nodes) {
    auto* t = n.as<md::Text>();
    if (!t || t->text.find('\n') == std::string::npos) {
      out.push_back(std::move(n));
      continue;
    }
    std::size_t from = 0;
    bool first = true;
    while (from <= t->text.size()) {
      const auto nl = t->text.find('\n', from);
      const std::string piece = t->text.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
      if (!first) out.push_back(DocNode(md::HardBreak{}));
      if (!piece.empty()) out.push_back(md::text_node(piece));
      first = false;
      if (nl == std::string::npos) break;
      from = nl + 1;
    }
  }
  nodes = std::move(out);
}

void catalog_footnotes(State& st, const std::vector<CatalogEntry>& catalog) {
  for (const auto& e : catalog) {
    const std::string label = st.prefix + e.label;
    // Notes already converted with their markup are kept. This function therefore has to run after
    // the blocks it covers were converted, since the first definition of a label wins.
    if (st.defined.contains(label)) continue;
    footnote_define(st, label, {md::text_node(html_plain_text(e.html))});
  }
}

DocNodes cell_inline(State& st, const Cell& c, const std::vector<Block>* doc_blocks) {
  // A plain cell is a single run of inline markup; the rest of the function serves cells that hold
  // a document.
  if (!c.asciidoc || !doc_blocks) return spans_of(st, c.text);
  // Saved and restored because a cell can hold a table with AsciiDoc cells of its own.
  const std::string saved = st.prefix;
  st.prefix = "t" + std::to_string(++st.cells) + "-";
  // The cell is a document of its own: the footnotes it brings form its own
  // catalog, labelled with the cell's prefix.
  const std::size_t catalog_before = st.doc.catalog.size();
  DocNodes blocks;
  for (const auto& b : *doc_blocks) block_convert(st, b, blocks);
  // Inline markup is parsed during conversion, so the entries added since the mark are the
  // footnotes of this cell.
  std::vector<CatalogEntry> own(st.doc.catalog.begin() + static_cast<std::ptrdiff_t>(catalog_before),
                                st.doc.catalog.end());
  // Taking them out keeps the pass at the document's end from defining them once more without the
  // prefix.
  st.doc.catalog.resize(catalog_before);
  catalog_footnotes(st, own);
  st.prefix = saved;
  DocNodes out;
  // A cell holds inline content, so its blocks are strung together with hard breaks. Paragraphs
  // give their nodes and raw HTML stays; lists, code and other blocks are reduced to plain text.
  for (auto& b : blocks) {
    if (!out.empty()) out.push_back(DocNode(md::HardBreak{}));
    if (b.is<md::Paragraph>()) {
      for (auto& n : b.children) out.push_back(std::move(n));
    } else if (b.is<md::Html>()) {
      out.push_back(std::move(b));
    } else {
      out.push_back(md::text_node(node_plain_text(b)));
    }
  }
  return out;
}

// Appends the nodes for one block to out; depending on the kind that can be none, one or several.
// Inline source is parsed here and not earlier, so section ids from the whole document are known
// and a reference may point forward.
void block_convert(State& st, const Block& b, DocNodes& out) {
  switch (b.kind) {
    case Block::Paragraph: {
      block_title(st, b, out);
      if (b.verbatim) {
        out.push_back(code_block_node(code_language(b), b.source));
        return;
      }
      DocNodes inl = spans_of(st, b.source);
      trim_edges(inl);
      if (!inl.empty()) out.push_back(md::paragraph(std::move(inl)));
      return;
    }
    case Block::Media: {
      const std::string alt = b.positional.empty() ? std::string() : b.positional[0];
      DocNode inner;
      if (b.context == "image") {
        // The first positional is the alternative text; a named "alt" is used when that is empty.
        inner = image_node(b.source, alt.empty() && b.named.count("alt") ? b.named.at("alt") : alt);
      } else {
        inner = link_node(b.source, {md::text_node(alt.empty() ? b.source : alt)});
      }
      DocNode para = md::paragraph({std::move(inner)});
      // A titled picture becomes a figure with a caption. The link or image is moved out of the
      // paragraph that was built for the untitled case.
      if (b.title) {
        DocNode fig(md::Figure{});
        fig.children.push_back(std::move(para.children[0]));
        fig.children.push_back(DocNode(md::Caption{}, title_html(st, *b.title)));
        out.push_back(std::move(fig));
      } else {
        out.push_back(std::move(para));
      }
      return;
    }
    case Block::Section:
      out.push_back(
          md::heading(static_cast<std::uint8_t>(std::clamp(b.level, 1, 6)), title_html(st, b.source)));
      children_convert(st, b, out);
      return;
    case Block::List: {
      block_title(st, b, out);
      md::List list;
      list.tight = true;
      list.ordered = b.context == "olist";
      if (list.ordered) {
        std::optional<std::uint32_t> start;
        // Up to nine digits are accepted, which fits 32 bits. Without a usable start attribute the
        // number written at the first item counts.
        if (auto it = b.named.find("start"); it != b.named.end() && items::is_ascii_digits(it->second) &&
                                             !it->second.empty() && it->second.size() < 10)
          start = static_cast<std::uint32_t>(std::stoul(it->second));
        else
          start = marker_number(b.marker);
        // A start of 1 is the default and stays unset.
        if (start && *start != 1) list.start = start;
      }
      DocNode node(list);
      for (const auto& c : b.children) {
        if (c.kind == Block::ListItem) {
          // In the node 2 means that the item has no checkbox; 0 and 1 are passed on as open and
          // done.
          DocNode item(md::ListItem{static_cast<std::uint8_t>(c.checkbox < 0 ? 2 : c.checkbox)});
          // A description list has no form of its own here: it becomes an unordered list whose
          // items begin with the term in bold.
          if (c.term) item.children.push_back(md::paragraph({DocNode(md::Strong{}, spans_of(st, *c.term))}));
          for (const auto& cc : c.children) block_convert(st, cc, item.children);
          node.children.push_back(std::move(item));
        } else {
          DocNodes extra;
          block_convert(st, c, extra);
          if (node.children.empty()) node.children.push_back(DocNode(md::ListItem{}));
          md::doc_nodes_append(node.children.back().children, extra);
        }
      }
      out.push_back(std::move(node));
      return;
    }
    case Block::ListItem:
    case Block::Preamble:
      children_convert(st, b, out);
      return;
    case Block::Raw: {
      const std::string& text = b.source;
      // Returns before the title is written, so a comment block leaves nothing at all.
      if (b.context == "comment") return;
      block_title(st, b, out);
      if (b.context == "pass") {
        out.push_back(DocNode(md::Html{text}));
      } else if (b.context == "stem") {
        md::Math m;
        m.tex = std::string(items::trim_ws(text));
        m.display = true;
        out.push_back(DocNode(std::move(m)));
      } else {
        out.push_back(code_block_node(code_language(b), text));
      }
      return;
    }
    case Block::Compound: {
      DocNodes inner;
      // The title goes into the inner nodes, so it stands inside the quote that holds an example
      // or sidebar.
      block_title(st, b, inner);
      children_convert(st, b, inner);
      // An open block is mere grouping; its content is added to the surroundings without a frame.
      if (b.context == "open")
        md::doc_nodes_append(out, inner);
      else
        out.push_back(DocNode(md::BlockQuote{}, std::move(inner)));
      return;
    }
    case Block::Admonition: {
      static const std::pair<std::string_view, std::uint8_t> kinds[] = {
          {"note", 0}, {"tip", 1}, {"important", 2}, {"warning", 3}, {"caution", 4}};
      const std::string lower = items::ascii_lower(b.admonition);
      std::uint8_t type = 0;
      for (auto [n, t] : kinds)
        if (n == lower) type = t;
      DocNodes content;
      // The paragraph form has its text in source, the fenced form in children; the loop over the
      // children adds nothing for the first.
      if (b.has_content) {
        DocNodes inl = spans_of(st, b.source);
        content.push_back(md::paragraph(std::move(inl)));
      }
      children_convert(st, b, content);
      DocNodes label{md::text_node("[!" + items::ascii_upper(b.admonition) + "]")};
      if (b.title) {
        label.push_back(md::text_node(" "));
        for (auto& n : spans_of(st, *b.title)) label.push_back(std::move(n));
      }
      // The label shares the first paragraph, on a line of its own: "NOTE: hi" gives "[!NOTE]", a
      // newline and "hi". If the content begins with another block, or there is none, the label
      // gets its own paragraph.
      if (!content.empty() && content[0].is<md::Paragraph>()) {
        label.push_back(md::text_node("\n"));
        auto& kids = content[0].children;
        kids.insert(kids.begin(), std::make_move_iterator(label.begin()),
                    std::make_move_iterator(label.end()));
      } else {
        content.insert(content.begin(), md::paragraph(std::move(label)));
      }
      md::Aside aside;
      if (b.title) aside.title = spans_plain_text(st.doc, parse_spans(st.doc, *b.title));
      aside.style = type;
      out.push_back(DocNode(std::move(aside), std::move(content)));
      return;
    }
    case Block::Quote: {
      DocNodes inner;
      block_title(st, b, inner);
      if (b.has_content) {
        DocNodes inl = spans_of(st, b.source);
        // Quoted lines keep their line ends, which matters most for verse.
        lines_to_breaks(inl);
        if (!inl.empty()) inner.push_back(md::paragraph(std::move(inl)));
      }
      children_convert(st, b, inner);
      std::vector<std::string> cite;
      // The person comes first and the work second, "— A, B". Blank values are skipped, so a work
      // without a person stands alone after the dash.
      for (auto key : {"attribution", "citetitle"})
        if (auto it = b.named.find(key); it != b.named.end() && !blank(it->second))
          cite.push_back(html_plain_text(render_html(st.doc, parse_spans(st.doc, it->second))));
      if (!cite.empty()) {
        std::string line = "— " + cite[0];
        if (cite.size() > 1) line += ", " + cite[1];
        inner.push_back(paragraph_text_node(line));
      }
      out.push_back(DocNode(md::BlockQuote{}, std::move(inner)));
      return;
    }
    case Block::Table: {
      block_title(st, b, out);
      if (b.rows.empty()) return;
      std::vector<const Block*> unused;
      DocNode table(md::Table{std::string(b.columns, '\0')});
      std::size_t doc_index = 0;
      for (std::size_t r = 0; r < b.rows.size(); ++r) {
        DocNode row(md::TableRow{r == 0 && b.header});
        for (const auto& c : b.rows[r]) {
          // The index moves on only for AsciiDoc cells, matching the order in which parse_table
          // stored their documents.
          const std::vector<Block>* cell_doc =
              c.asciidoc && doc_index < b.cell_docs.size() ? &b.cell_docs[doc_index++] : nullptr;
          DocNode cell(
              md::TableCell{std::max<std::uint64_t>(1, c.colspan), std::max<std::uint64_t>(1, c.rowspan)},
              cell_inline(st, c, cell_doc));
          row.children.push_back(std::move(cell));
        }
        table.children.push_back(std::move(row));
      }
      out.push_back(std::move(table));
      return;
    }
    case Block::Break:
      // A page break has no counterpart in the output and is dropped.
      if (b.context == "thematic") out.push_back(DocNode(md::ThematicBreak{}));
      return;
    case Block::Nothing:
      return;
  }
}

// ---- header ----

std::vector<std::string> author_line(std::string_view line) {
  // Names are separated by semicolons, and whatever follows "<" is cut: "A B <mail>; C" gives "A
  // B" and "C". Empty names are left out.
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from <= line.size()) {
    const auto semi = line.find(';', from);
    std::string_view a =
        line.substr(from, semi == std::string_view::npos ? std::string_view::npos : semi - from);
    if (const auto lt = a.find('<'); lt != std::string_view::npos) a = a.substr(0, lt);
    const std::string name = items::collapse_whitespace(a);
    if (!items::trim_ws(name).empty()) out.emplace_back(items::trim_ws(name));
    if (semi == std::string_view::npos) break;
    from = semi + 1;
  }
  return out;
}

void parse_document(AdocDoc& doc, const Lines& lines) {
  doc.attrs["safe-mode-level"] = "20";
  doc.attrs["safe-mode-name"] = "secure";
  // Repeats kMaxBlockNesting as text for references in the document; the two have to be changed
  // together.
  doc.attrs["max-block-nesting"] = "16";
  std::size_t i = 0;
  while (i < lines.size() && (blank(lines[i]) || (items::trim_ws(lines[i]).starts_with("//") &&
                                                  !items::trim_ws(lines[i]).starts_with("////"))))
    ++i;
  // Entries above the title are read first, so the title can refer to them.
  while (i < lines.size())
    if (auto e = attribute_entry(lines[i])) {
      set_attr(doc, *e);
      ++i;
    } else {
      break;
    }
  std::string title;
  // Only "=" opens a document title here; a first line with "#" is left to parse_blocks as a
  // section.
  if (i < lines.size() && lines[i].starts_with("= ") && section_level(lines[i], title) == 0) {
    doc.title_source = attr_substitute(title, doc);
    ++i;
    // Counts the header lines that are neither entries nor comments: the first is the author line,
    // the second the revision line, and further ones up to the blank line are ignored.
    int extra = 0;
    while (i < lines.size() && !blank(lines[i])) {
      if (auto e = attribute_entry(lines[i])) {
        set_attr(doc, *e);
      } else if (items::trim_ws(lines[i]).starts_with("//")) {
      } else if (extra == 0) {
        doc.authors = author_line(lines[i]);
        ++extra;
      } else if (extra == 1) {
        // Revision line: "v1.0, 2024-05-06: remark" or a date alone.
        std::string_view rev = lines[i];
        if (const auto colon = rev.find(':'); colon != std::string_view::npos) rev = rev.substr(0, colon);
        const auto comma = rev.find(',');
        const std::string_view date = comma == std::string_view::npos ? rev : rev.substr(comma + 1);
        // emplace lets a revdate entry that was set earlier win over the revision line.
        doc.attrs.emplace("revdate", std::string(items::trim_ws(date)));
        ++extra;
      }
      ++i;
    }
  }
  // The author line comes first, then the attribute "author", and "authors" if both gave nothing.
  if (doc.authors.empty()) {
    if (auto it = doc.attrs.find("author"); it != doc.attrs.end()) doc.authors = author_line(it->second);
    if (auto it = doc.attrs.find("authors"); it != doc.attrs.end() && doc.authors.empty())
      for (auto& a : author_line(std::string(it->second))) doc.authors.push_back(a);
  }
  doc.blocks = nest_sections(parse_blocks(doc, lines, i, lines.size(), 0));
}

}  // namespace

// Rewrites two-line titles to the "=" form, so that the parser knows one form only: "Intro" above
// "-----" becomes "== Intro". Other lines pass unchanged, and the text inside fences is left alone
// because an underline there is content.
std::string adoc_titles_prepass(std::string_view text) {
  Lines lines;
  std::size_t from = 0;
  while (from <= text.size()) {
    const auto nl = text.find('\n', from);
    lines.emplace_back(text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from));
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  Lines out;
  std::optional<std::string> fence;
  // A title may stand at the start, after a blank line, after a bracketed line or after an
  // attribute entry. The last line of a longer paragraph above a "----" fence is therefore not
  // mistaken for one.
  auto title_context_ok = [&] {
    if (out.empty()) return true;
    const std::string_view last = items::trim_ws(out.back());
    if (last.empty()) return true;
    if (last.starts_with('[') && last.ends_with(']')) return true;
    return attribute_entry(last).has_value();
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::string_view t = rtrim(line);
    if (fence) {
      out.push_back(line);
      // Closes by the same rule as parse_blocks, so both agree on what lies inside a fence.
      if (t == *fence || (fence->starts_with("```") && t == "```")) fence.reset();
      continue;
    }
    if (i + 1 < lines.size()) {
      const std::string_view under = rtrim(lines[i + 1]);
      const char c = under.empty() ? 0 : under[0];
      static const std::string_view chars = "=-~^+";
      // The place in the list is the level: "=" is 0, "-" is 1, up to "+" at 4. An empty line
      // below gives c = 0, which is not found.
      const auto level = chars.find(c);
      if (under.size() >= 2 && level != std::string_view::npos &&
          under.find_first_not_of(c) == std::string_view::npos && !t.empty() &&
          std::isalnum(static_cast<unsigned char>(t[0]))) {
        const long a = static_cast<long>(items::utf8_length(t));
        const long b = static_cast<long>(items::utf8_length(under));
        // Lengths are compared in characters and not in bytes, with one character of tolerance, so
        // accented titles match their underline.
        if (std::labs(a - b) <= 1 && title_context_ok()) {
          out.push_back(std::string(level + 1, '=') + " " + std::string(items::trim_ws(t)));
          // Skips the underline, which would otherwise be read as an opening fence in the next
          // round.
          ++i;
          continue;
        }
      }
    }
    if (is_fence(line)) fence = std::string(t);
    out.push_back(line);
  }
  std::string joined;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) joined += '\n';
    joined += out[i];
  }
  return joined;
}

kiv::md::DocNodes adoc_html_parse(std::string_view html) { return html_parse(html); }

// Takes a complete reference from "&" to ";" and returns its character as UTF-8, or nothing if the
// form, the number or the name is not accepted; callers then keep the text as it is.
std::optional<std::string> html_entity_char(std::string_view ref) {
  if (ref.size() < 3 || ref.front() != '&' || ref.back() != ';') return std::nullopt;
  const std::string_view body = ref.substr(1, ref.size() - 2);
  std::string out;
  if (body.starts_with('#')) {
    std::string_view digits = body.substr(1);
    int base = 10;
    if (digits.starts_with('x') || digits.starts_with('X')) {
      base = 16;
      digits.remove_prefix(1);
    }
    // At most eight digits keep stoul within 32 bits, even for hexadecimal ones.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    for (char c : digits)
      if (base == 10 ? !std::isdigit(static_cast<unsigned char>(c))
                     : !std::isxdigit(static_cast<unsigned char>(c)))
        return std::nullopt;
    const unsigned long v = std::stoul(std::string(digits), nullptr, base);
    // Zero, surrogates and values above 0x10FFFF are no characters that UTF-8 may hold. "&#x41;"
    // passes and gives "A".
    if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
    items::utf8_append(out, static_cast<char32_t>(v));
    return out;
  }
  static const std::map<std::string_view, char32_t> names = [] {
    std::map<std::string_view, char32_t> m = {
        {"amp", '&'},       {"lt", '<'},        {"gt", '>'},        {"quot", '"'},      {"apos", '\''},
        {"hellip", 0x2026}, {"mdash", 0x2014},  {"ndash", 0x2013},  {"lsquo", 0x2018},  {"rsquo", 0x2019},
        {"ldquo", 0x201C},  {"rdquo", 0x201D},  {"trade", 0x2122},  {"nbsp", 0xA0},     {"bull", 0x2022},
        {"euro", 0x20AC},   {"dagger", 0x2020}, {"Dagger", 0x2021}, {"permil", 0x2030}, {"lsaquo", 0x2039},
        {"rsaquo", 0x203A}, {"sbquo", 0x201A},  {"bdquo", 0x201E},  {"prime", 0x2032},  {"Prime", 0x2033},
        {"minus", 0x2212},  {"oelig", 0x153},   {"OElig", 0x152},   {"scaron", 0x161},  {"Scaron", 0x160},
        {"Yuml", 0x178},    {"fnof", 0x192},    {"circ", 0x2C6},    {"tilde", 0x2DC},   {"ensp", 0x2002},
        {"emsp", 0x2003},   {"thinsp", 0x2009}, {"zwnj", 0x200C},   {"zwj", 0x200D},    {"lrm", 0x200E},
        {"rlm", 0x200F}};
    // The position in this table is the code: it starts at 0xA1 and has no gaps, so "curren" at
    // index 3 is 0xA4. Adding or removing a name would shift all that follow.
    static const char* const latin1[] = {
        "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
        "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",
        "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34",
        "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave",
        "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve",
        "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",
        "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",
        "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
        "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave", "uacute",
        "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};
    for (std::size_t k = 0; k < std::size(latin1); ++k) m.emplace(latin1[k], static_cast<char32_t>(0xA1 + k));
    return m;
  }();
  // Names are compared with their case, which separates "dagger" from "Dagger".
  const auto it = names.find(body);
  if (it == names.end()) return std::nullopt;
  items::utf8_append(out, it->second);
  return out;
}

// Decodes in a single pass and does not look at its own output: "&amp;lt;" becomes "&lt;" and not
// "<". Unknown references stay as written.
std::string html_entities_decode(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t k = 0;
  while (k < text.size()) {
    if (text[k] == '&') {
      const auto semi = text.substr(k, 11).find(';');
      if (semi != std::string_view::npos)
        if (auto c = html_entity_char(text.substr(k, semi + 1))) {
          out += *c;
          k += semi + 1;
          continue;
        }
    }
    out += text[k++];
  }
  return out;
}

// Runs the stages in their order. Title, authors and year are taken right after parsing, so they
// are filled even when the nesting limit prevents a conversion. Without a pictures folder no
// assets are collected.
ReaderOutput adoc_text_to_markdown(std::string_view text, const std::filesystem::path* pictures_dir) {
  const std::string prepared = adoc_titles_prepass(text);
  Lines lines;
  std::size_t from = 0;
  while (from <= prepared.size()) {
    const auto nl = prepared.find('\n', from);
    lines.emplace_back(
        std::string_view(prepared).substr(from, nl == std::string::npos ? std::string::npos : nl - from));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  AdocDoc doc;
  parse_document(doc, lines);

  ReaderOutput out;
  out.format = "adoc";
  if (doc.title_source) {
    // The title can hold inline markup, which the HTML detour reduces to plain text; one that
    // comes out empty leaves out.title unset.
    std::string t =
        items::collapse_whitespace(html_plain_text(render_html(doc, parse_spans(doc, *doc.title_source))));
    if (!t.empty()) out.title = std::move(t);
  }
  for (const auto& a : doc.authors)
    if (!items::trim_ws(a).empty()) out.authors.emplace_back(items::trim_ws(a));
  if (auto it = doc.attrs.find("revdate"); it != doc.attrs.end())
    if (auto y = year_in_text(it->second)) out.year = static_cast<std::int32_t>(*y);

  if (doc.nesting_exceeded) {
    // The whole prepared text is returned as one code block, since the tree was cut off at the
    // limit and would miss content.
    out.markdown = doc_nodes_render({code_block_node("asciidoc", prepared)});
    return out;
  }
  State st{doc, {}, {}, {}, 0};
  DocNodes nodes;
  for (const auto& b : doc.blocks) block_convert(st, b, nodes);
  // Adds the footnotes that conversion has not defined yet, and must come before the definitions
  // are appended to the body below.
  catalog_footnotes(st, doc.catalog);
  md::doc_nodes_append(nodes, st.footnotes);
  // Works on the nodes and so has to run before they are moved into the renderer.
  if (pictures_dir) out.assets = markup_pictures_collect(nodes, *pictures_dir);
  out.markdown = doc_nodes_render(std::move(nodes));
  return out;
}

ReaderOutput adoc_file_read(const std::filesystem::path& path) {
  // A bare file name has an empty parent path; the current folder takes its place, so relative
  // pictures are looked up beside the file.
  const std::filesystem::path dir =
      path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  return adoc_text_to_markdown(text_prepare(document_bytes(path, "读取 .adoc 失败")), &dir);
}

}  // namespace varo
