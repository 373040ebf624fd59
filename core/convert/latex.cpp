/*
 * Turns LaTeX source into a tree of document nodes and renders it as Markdown. The source loses
 * its comments, has its macros expanded and is split into preamble and body; metadata and theorem
 * declarations are taken from the preamble before the body is parsed. A reader gathers characters
 * into text, text into inlines and inlines into blocks, handing commands and environments to their
 * own functions. Arguments and bodies are parsed by further readers that share one context, which
 * holds counters, footnotes, metadata and nesting depths, so a piece of source must be parsed once
 * and in document order.
 */
#include "core/convert/latex.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "core/convert/doc_nodes.h"
#include "core/convert/markup_pictures.h"
#include "core/convert/read_text.h"
#include "core/convert/tex_macros.h"
#include "core/items/text_util.h"
#include "core/web/encoding.h"
#include "libs/kiv-doc-md/doc_node.h"

namespace varo {

namespace {

namespace md = kiv::md;
using md::DocNode;
using md::DocNodes;

// Groups, arguments and environments nested deeper than this are kept as
// text: hostile input cannot exhaust the stack.
constexpr unsigned kMaxParseDepth = 64;

// A theorem-like environment declared by "\newtheorem": its title and the counter it is numbered by
// (none for the starred, unnumbered form).
struct TexTheorem {
  std::string title;
  // A key into the context's counters rather than a number of its own, so environments that name
  // the same key count on together: Theorem 1, Lemma 2, Theorem 3.
  std::string counter;
};

// A theorem counter; `within` is the sectioning level (1 part ... 7 subparagraph) whose number comes
// first and whose step starts it again, 0 for none.
struct TexCounter {
  // Stepped before it is printed, so the first use shows 1.
  unsigned value = 0;
  unsigned within = 0;
};

// The state one document's readers have in common. Parsing steps counters and registers footnotes
// here, so parsing the same text twice would shift every later number.
struct TexContext {
  // Kept apart from the blocks until the body is done. A definition's label is its position in
  // this list plus one.
  DocNodes footnotes;
  std::vector<std::string> authors;
  std::optional<std::string> title;
  std::optional<std::int32_t> year;
  // Filled by "\newtheorem"; tex_environment looks here before it tries the built-in titles, so
  // the document's own declaration wins.
  std::map<std::string, TexTheorem> theorems;
  std::map<std::string, TexCounter> counters;
  // Sectioning numbers by level (index 1 part ... 7 subparagraph), as LaTeX counts them.
  std::array<unsigned, 8> sections{};
  // Decides which level is the top of printed numbers: chapter when true, section otherwise. It
  // must be set before the first number is printed.
  bool has_chapters = false;
  bool appendix = false;
  // Sectioning levels up to this one become headings of level 1, deeper ones count on from it.
  // With 2 a section is level 1 and a subsection level 2; with 0 a part is level 1 and a section
  // level 3.
  unsigned section_base = 2;
  // Above 0 inside a float, where a caption becomes a block of its own that tex_float can find and
  // attach.
  unsigned float_depth = 0;
  // Above 0 while the argument of a code command is read; quotes and dashes then keep their typed
  // form.
  unsigned literal_depth = 0;
  // Above 0 while a title, author, date or theorem title is read; footnotes and addresses inside
  // are then dropped instead of reaching the document.
  unsigned meta_depth = 0;
  // Raised by both parse_fragment and tex_environment, so one nested environment usually costs two
  // levels.
  unsigned parse_depth = 0;
};

// A cursor over one piece of source with the output built so far in three stages: text collects
// characters, inlines the nodes of the open paragraph, blocks the finished ones. Anything that
// adds to a later stage must flush the earlier ones first, or the order of the document is lost.
struct TexReader {
  DocNodes blocks;
  DocNodes inlines;
  std::string text;
  // A view: the source must outlive the reader and the argument views taken from it.
  std::string_view src;
  std::size_t pos = 0;
  TexContext& ctx;
  TexReader(std::string_view s, TexContext& c) : src(s), ctx(c) {}
};

// Raises a depth counter for the lifetime of the guard.
struct DepthGuard {
  unsigned& d;
  explicit DepthGuard(unsigned& depth) : d(depth) { ++d; }
  ~DepthGuard() { --d; }
  // A copy would lower the counter a second time on its destruction and let the depth run below
  // its true value.
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

// ASCII letters regardless of locale. Digits, "@" and bytes of UTF-8 sequences end a command name.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_space_tab(char c) { return c == ' ' || c == '\t'; }

// Gives 0 for a control symbol such as "\%" and when `from` is at or past the end, so callers may
// ask without a range check.
std::size_t name_len(std::string_view s, std::size_t from) {
  std::size_t n = 0;
  while (from + n < s.size() && is_letter(s[from + n])) ++n;
  return n;
}

// Past the escape at `pos` (a backslash): inline verbatim whole, any other
// escape as the backslash and one character.
std::size_t tex_skip_command(std::string_view s, std::size_t pos) {
  // Matters to every scanner that looks for a brace, bracket or dollar sign: those characters do
  // not count when escaped or inside inline verbatim.
  const std::size_t n = name_len(s, pos + 1);
  const std::string_view name = s.substr(pos + 1, n);
  if ((name == "verb" || name == "lstinline")) {
    std::size_t p = pos + 1 + n;
    if (p < s.size() && s[p] == '*') ++p;
    if (p >= s.size() || s[p] == '\n') return p;
    // The braced form counts nested braces, and an unclosed one runs to the end of the text.
    if (s[p] == '{') {
      int depth = 0;
      for (std::size_t k = p; k < s.size(); ++k) {
        if (s[k] == '{') ++depth;
        if (s[k] == '}' && --depth == 0) return k + 1;
      }
      return s.size();
    }
    const char d = s[p];
    for (std::size_t k = p + 1; k < s.size(); ++k) {
      if (s[k] == d) return k + 1;
      // Inline verbatim cannot cross a line. Stopping on the newline, not after it, leaves the
      // line break for the caller to see.
      if (s[k] == '\n') return k;
    }
    return s.size();
  }
  // A longer name such as "\alpha" is passed as "\a", and its other letters go by as ordinary
  // characters, which does not matter to a search for delimiters. The minimum keeps a lone
  // backslash at the end from stepping out of range.
  return std::min(s.size(), pos + 2);
}

// Finds the "}" that closes the "{" at `from`. In "{a{b}\}c}" the depth goes 1, 2, 1, the escaped
// brace is stepped over, and the result is index 8. `limit` is a position in `s`, not a length;
// reaching it counts as unclosed.
std::optional<std::size_t> tex_match_brace(std::string_view s, std::size_t from,
                                           std::size_t limit = std::string_view::npos) {
  int depth = 0;
  std::size_t k = from;
  while (k < s.size() && k < limit) {
    const char c = s[k];
    if (c == '\\') {
      k = tex_skip_command(s, k);
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}' && --depth == 0) return k;
    ++k;
  }
  return std::nullopt;
}

// True for a newline followed by a line of blanks or nothing, which is how TeX ends a paragraph. A
// single newline at the very end of the text is not a break.
bool tex_is_par_break(std::string_view s, std::size_t at) {
  if (at >= s.size() || s[at] != '\n') return false;
  std::size_t k = at + 1;
  while (k < s.size() && is_space_tab(s[k])) ++k;
  return k < s.size() && s[k] == '\n';
}

// An optional argument is short: a "[" whose "]" lies farther than this is
// text, which also keeps a document of unmatched brackets linear.
constexpr std::size_t kMaxBracketSpan = 4096;

// Finds the "]" that closes the "[" at `from`. Braced groups are jumped over whole, so in
// "[a{]}b]" the result is index 6 and not 3. A blank line, an unclosed group or the span limit
// means there is no optional argument here.
std::optional<std::size_t> tex_match_bracket(std::string_view s, std::size_t from) {
  int depth = 0;
  std::size_t k = from;
  const std::size_t limit = from + kMaxBracketSpan;
  while (k < s.size() && k < limit) {
    const char c = s[k];
    if (c == '\\') {
      k = tex_skip_command(s, k);
      continue;
    }
    if (c == '{') {
      // The same limit is passed down, or one open brace inside a bracket would scan to the end of
      // the document.
      auto m = tex_match_brace(s, k, limit);
      if (!m) return std::nullopt;
      k = *m + 1;
      continue;
    }
    if (tex_is_par_break(s, k)) return std::nullopt;
    if (c == '[') ++depth;
    if (c == ']' && --depth == 0) return k;
    ++k;
  }
  return std::nullopt;
}

std::optional<std::size_t> tex_find_unescaped(std::string_view s, std::string_view needle, std::size_t from) {
  std::size_t k = from;
  while (k < s.size()) {
    // Compared before escapes are handled, so a needle at the very position `from` is found. With
    // "$" as needle, a "\$" and a dollar sign inside inline verbatim are both passed over.
    if (s.substr(k).starts_with(needle)) return k;
    if (s[k] == '\\') {
      k = tex_skip_command(s, k);
      continue;
    }
    ++k;
  }
  return std::nullopt;
}

// ---- output builder ----

bool is_block_kind(const DocNode& n) {
  // Code and math exist in both forms, so their own flag decides and not the node type.
  if (auto* c = n.as<md::Code>()) return c->block;
  if (auto* m = n.as<md::Math>()) return m->display;
  return n.is<md::Paragraph>() || n.is<md::Heading>() || n.is<md::BlockQuote>() || n.is<md::Aside>() ||
         n.is<md::List>() || n.is<md::ThematicBreak>() || n.is<md::Table>() ||
         n.is<md::FootnoteDefinition>() || n.is<md::Figure>() || n.is<md::Caption>();
}

void flush_text(TexReader& r) {
  if (r.text.empty()) return;
  r.inlines.push_back(md::text_node(std::move(r.text)));
  // A moved-from string has no guaranteed content; clearing it makes the next character start an
  // empty run.
  r.text.clear();
}

// Adds one space for a run of white space, and none where the paragraph has no content yet. This
// lets every blank, "~" and spacing command call it freely: "a ~ b" ends up with one space.
void tex_space(TexReader& r) {
  if (!r.text.empty() && r.text.back() == ' ') return;
  if (r.text.empty() && r.inlines.empty()) return;
  // A space right after a line break would print as an escaped blank.
  if (r.text.empty() && r.inlines.back().is<md::HardBreak>()) return;
  r.text += ' ';
}

// Cleans the two ends of an inline sequence. With `breaks` set, line breaks at the ends go first,
// so that the text behind them becomes the end that is trimmed.
void trim_inlines(DocNodes& nodes, bool breaks) {
  if (breaks) {
    while (!nodes.empty() && nodes.back().is<md::HardBreak>()) nodes.pop_back();
    while (!nodes.empty() && nodes.front().is<md::HardBreak>()) nodes.erase(nodes.begin());
  }
  if (!nodes.empty())
    if (auto* t = nodes.front().as<md::Text>()) t->text = std::string(items::trim_ws_start(t->text));
  if (!nodes.empty())
    if (auto* t = nodes.back().as<md::Text>()) t->text = std::string(items::trim_ws_end(t->text));
  // Trimming can leave text nodes with nothing in them, and these would make an empty paragraph
  // look filled.
  std::erase_if(nodes, [](const DocNode& n) {
    const auto* t = n.as<md::Text>();
    return t && t->text.empty();
  });
}

// Closes the open paragraph. When nothing is left after trimming no block is added, so calling it
// twice in a row, or before any text, has no effect.
void flush_paragraph(TexReader& r) {
  flush_text(r);
  DocNodes nodes = std::move(r.inlines);
  r.inlines.clear();
  trim_inlines(nodes, true);
  if (!nodes.empty()) r.blocks.push_back(md::paragraph(std::move(nodes)));
}

// The open paragraph is closed first; without that, text read before the block would appear after
// it.
void push_block(TexReader& r, DocNode node) {
  flush_paragraph(r);
  r.blocks.push_back(std::move(node));
}

// Adds nodes to the open paragraph, splitting it where a block turns up: "a", display math, "b"
// become a paragraph, the formula and another paragraph. The pending text is flushed first because
// it was read before these nodes.
void add_inlines(TexReader& r, DocNodes nodes) {
  flush_text(r);
  for (auto& n : nodes) {
    if (is_block_kind(n))
      push_block(r, std::move(n));
    else
      r.inlines.push_back(std::move(n));
  }
}

// Goes through add_inlines even for one node, so a block passed by mistake of nesting still ends
// the paragraph instead of landing inside it.
void push_inline(TexReader& r, DocNode node) {
  DocNodes one;
  one.push_back(std::move(node));
  add_inlines(r, std::move(one));
}

// Puts a label in front of parsed blocks. It joins the first paragraph when there is one; when the
// content starts with, say, a nested list or is empty, the label gets a paragraph of its own.
void prepend_inlines(DocNodes& blocks, DocNodes nodes) {
  if (!blocks.empty() && blocks[0].is<md::Paragraph>()) {
    auto& kids = blocks[0].children;
    kids.insert(kids.begin(), std::make_move_iterator(nodes.begin()), std::make_move_iterator(nodes.end()));
    return;
  }
  // Labels end in a blank meant to separate them from text; here no text follows, so the blank is
  // trimmed.
  trim_inlines(nodes, false);
  blocks.insert(blocks.begin(), md::paragraph(std::move(nodes)));
}

// Appends the readable content of a tree, depth first. Math contributes its TeX source and a line
// break a blank. An image, made here without children, contributes nothing.
void nodes_text_into(const DocNodes& nodes, std::string& out) {
  for (const auto& n : nodes) {
    if (auto* t = n.as<md::Text>())
      out += t->text;
    else if (auto* c = n.as<md::Code>())
      out += c->text;
    else if (auto* m = n.as<md::Math>())
      out += m->tex;
    else if (n.is<md::HardBreak>())
      out += ' ';
    else
      nodes_text_into(n.children, out);
  }
}

std::string tex_nodes_text(const DocNodes& nodes) {
  std::string out;
  nodes_text_into(nodes, out);
  return items::collapse_whitespace(out);
}

// ---- argument scanning ----

void skip_ws(TexReader& r) {
  // Stops at a blank line: a command at the end of a paragraph must not take its argument from the
  // next one, nor swallow the paragraph break.
  while (r.pos < r.src.size()) {
    const char c = r.src[r.pos];
    if (is_space_tab(c)) {
      ++r.pos;
    } else if (c == '\n' && !tex_is_par_break(r.src, r.pos)) {
      ++r.pos;
    } else {
      break;
    }
  }
}

bool skip_star(TexReader& r) {
  if (r.pos < r.src.size() && r.src[r.pos] == '*') {
    ++r.pos;
    return true;
  }
  return false;
}

// Expects the reader on a "{". Returns the content without its braces and moves past the group: on
// "{ab}c" it gives "ab" and leaves the reader on "c". An unclosed group takes the rest of the
// source, so the reader still advances.
std::string_view braced(TexReader& r) {
  const auto m = tex_match_brace(r.src, r.pos);
  if (!m) {
    const std::string_view out = r.src.substr(std::min(r.pos + 1, r.src.size()));
    r.pos = r.src.size();
    return out;
  }
  const std::string_view out = r.src.substr(r.pos + 1, *m - r.pos - 1);
  r.pos = *m + 1;
  return out;
}

// Reads one mandatory argument the way TeX does: a braced group, a command name without its own
// arguments, or a single character. "\frac12" would thus give "1" and then "2". Without an
// argument the result is empty, though leading white space has been consumed.
std::optional<std::string_view> read_arg(TexReader& r) {
  skip_ws(r);
  if (r.pos >= r.src.size()) return std::nullopt;
  const char c = r.src[r.pos];
  // This brace closes a group around the command and is not the command's to take.
  if (c == '}') return std::nullopt;
  if (c == '{') return braced(r);
  if (c == '\\') {
    std::size_t n = name_len(r.src, r.pos + 1);
    // A control symbol such as "\%" has no letters, so one character is taken after the backslash,
    // and none if the source ends there.
    if (n == 0) n = r.pos + 1 < r.src.size() ? 1 : 0;
    const std::string_view out = r.src.substr(r.pos, n + 1);
    r.pos += n + 1;
    return out;
  }
  std::size_t i = r.pos;
  // Decoded as a whole code point, so a multi-byte character is not cut after its first byte.
  items::utf8_next(r.src, i);
  const std::string_view out = r.src.substr(r.pos, i - r.pos);
  r.pos = i;
  return out;
}

// Reads "[...]" if one comes next. `skip_newlines` says whether it may start on a later line. When
// there is none the position is restored, so the white space looked over still counts as text.
std::optional<std::string_view> optional_arg(TexReader& r, bool skip_newlines) {
  const std::size_t save = r.pos;
  if (skip_newlines)
    skip_ws(r);
  else
    while (r.pos < r.src.size() && is_space_tab(r.src[r.pos])) ++r.pos;
  if (r.pos < r.src.size() && r.src[r.pos] == '[')
    if (auto m = tex_match_bracket(r.src, r.pos)) {
      const std::string_view out = r.src.substr(r.pos + 1, *m - r.pos - 1);
      r.pos = *m + 1;
      return out;
    }
  r.pos = save;
  return std::nullopt;
}

void skip_optionals(TexReader& r) {
  // Ends because a successful read moves the reader past its closing bracket.
  while (optional_arg(r, true)) {
  }
}

// Drops `count` mandatory arguments together with the optional ones before and between them, but
// leaves a bracket after the last one as text. With a count of 0 a leading optional argument still
// goes, as in "\footnotemark[3]".
void skip_args(TexReader& r, int count) {
  skip_optionals(r);
  for (int i = 0; i < count; ++i) {
    if (i > 0) skip_optionals(r);
    read_arg(r);
  }
}

// ---- parsing ----

void tex_parse_text(TexReader& r);
void tex_scan(TexReader& r, std::string_view name, std::size_t start);

// Parses a piece of source with a reader of its own and returns its blocks. The context is shared,
// so numbering and footnotes carry on across fragments. At the depth limit the source is returned
// unparsed as one paragraph, which ends the recursion without losing text.
DocNodes parse_fragment(TexContext& ctx, std::string_view text) {
  if (ctx.parse_depth >= kMaxParseDepth) {
    if (items::trim_ws(text).empty()) return {};
    return {paragraph_text_node(std::string(text))};
  }
  DepthGuard g(ctx.parse_depth);
  TexReader sub(text, ctx);
  tex_parse_text(sub);
  return std::move(sub.blocks);
}

// Parses a fragment for use inside a paragraph: paragraphs are dissolved and joined by a blank.
// Blocks such as display math stay in the result, so a caller should add it through add_inlines,
// which splits the paragraph around them.
DocNodes parse_inline(TexContext& ctx, std::string_view text) {
  DocNodes out;
  for (auto& b : parse_fragment(ctx, text)) {
    if (b.is<md::Paragraph>()) {
      if (!out.empty()) out.push_back(md::text_node(" "));
      for (auto& c : b.children) out.push_back(std::move(c));
    } else {
      out.push_back(std::move(b));
    }
  }
  return out;
}

// The plain text of an argument with its markup removed: "\textbf{a} b" gives "a b".
std::string arg_text(TexContext& ctx, std::string_view text) {
  return tex_nodes_text(parse_inline(ctx, text));
}

// The raised depth turns off typographic quotes and dashes, so "\texttt{--help}" keeps both
// hyphens. Commands inside are still interpreted, unlike in inline verbatim.
DocNode code_from(TexContext& ctx, std::string_view text) {
  DepthGuard g(ctx.literal_depth);
  md::Code c;
  c.text = tex_nodes_text(parse_inline(ctx, text));
  return DocNode(std::move(c));
}

// The plain text of a metadata argument. Formulas are removed since a raised "$^{1}$" after a name
// is a mark and not part of it. The guard is in force during the parse, where tex_scan reads it.
std::string meta_text(TexContext& ctx, std::string_view text) {
  DepthGuard g(ctx.meta_depth);
  DocNodes nodes = parse_inline(ctx, text);
  std::erase_if(nodes, [](const DocNode& n) { return n.is<md::Math>(); });
  return tex_nodes_text(nodes);
}

DocNode math_node(std::string_view src, bool display) {
  std::string out;
  std::size_t k = 0;
  while (true) {
    const auto at = src.find("\\label{", k);
    if (at == std::string_view::npos) {
      out += src.substr(k);
      break;
    }
    out += src.substr(k, at - k);
    // The opening brace is the seventh character of "\label{", hence at + 6. "a\label{x}b" becomes
    // "ab"; an unclosed label is left in the formula with everything after it.
    const auto close = tex_match_brace(src, at + 6);
    if (!close) {
      out += src.substr(at);
      break;
    }
    k = *close + 1;
  }
  md::Math m;
  m.tex = std::string(items::trim_ws(out));
  m.display = display;
  return DocNode(std::move(m));
}

void push_math(TexReader& r, std::string_view src, bool display) {
  DocNode n = math_node(src, display);
  if (display)
    push_block(r, std::move(n));
  else
    push_inline(r, std::move(n));
}

// Reads math from just past its opener to `closer` and steps over that too. A missing closer makes
// the rest of this reader's source the formula, but cannot reach past the fragment the reader was
// given.
void math_until(TexReader& r, std::string_view closer, bool display) {
  const auto at = r.src.find(closer, r.pos);
  const std::string_view body =
      r.src.substr(r.pos, at == std::string_view::npos ? std::string_view::npos : at - r.pos);
  r.pos = at == std::string_view::npos ? r.src.size() : at + closer.size();
  push_math(r, body, display);
}

std::string tex_url_text(std::string_view text) {
  const std::string_view t = items::trim_ws(text);
  std::string out;
  for (std::size_t k = 0; k < t.size(); ++k) {
    // Drops a backslash in front of these characters; the character itself is added in the next
    // round. "a\_b\%20" becomes "a_b%20", while other backslashes stay.
    if (t[k] == '\\' && k + 1 < t.size() &&
        std::string_view("#%_&~$").find(t[k + 1]) != std::string_view::npos)
      continue;
    out += t[k];
  }
  return out;
}

// ---- vocabulary ----

const std::map<std::string_view, std::string_view>& text_symbols() {
  // Command names without their backslash. Both tex_scan and code_line look here, so a symbol
  // added to the table also shows inside highlighted code.
  static const std::map<std::string_view, std::string_view> m = {{"ldots", "…"},
                                                                 {"dots", "…"},
                                                                 {"textellipsis", "…"},
                                                                 {"LaTeX", "LaTeX"},
                                                                 {"LaTeXe", "LaTeX2e"},
                                                                 {"TeX", "TeX"},
                                                                 {"BibTeX", "BibTeX"},
                                                                 {"S", "§"},
                                                                 {"textsection", "§"},
                                                                 {"P", "¶"},
                                                                 {"textparagraph", "¶"},
                                                                 {"copyright", "©"},
                                                                 {"textcopyright", "©"},
                                                                 {"textregistered", "®"},
                                                                 {"texttrademark", "™"},
                                                                 {"dag", "†"},
                                                                 {"textdagger", "†"},
                                                                 {"ddag", "‡"},
                                                                 {"textdaggerdbl", "‡"},
                                                                 {"textbackslash", "\\"},
                                                                 {"textasciitilde", "~"},
                                                                 {"textasciicircum", "^"},
                                                                 {"textbar", "|"},
                                                                 {"textless", "<"},
                                                                 {"textgreater", ">"},
                                                                 {"textunderscore", "_"},
                                                                 {"textendash", "–"},
                                                                 {"textemdash", "—"},
                                                                 {"textquoteleft", "‘"},
                                                                 {"textquoteright", "’"},
                                                                 {"textquotedblleft", "“"},
                                                                 {"textquotedblright", "”"},
                                                                 {"textbullet", "•"},
                                                                 {"textdegree", "°"},
                                                                 {"textperiodcentered", "·"},
                                                                 {"pounds", "£"},
                                                                 {"textsterling", "£"},
                                                                 {"euro", "€"},
                                                                 {"texteuro", "€"},
                                                                 {"ss", "ß"},
                                                                 {"ae", "æ"},
                                                                 {"AE", "Æ"},
                                                                 {"oe", "œ"},
                                                                 {"OE", "Œ"},
                                                                 {"o", "ø"},
                                                                 {"O", "Ø"},
                                                                 {"aa", "å"},
                                                                 {"AA", "Å"},
                                                                 {"l", "ł"},
                                                                 {"L", "Ł"},
                                                                 {"i", "ı"},
                                                                 {"j", "ȷ"}};
  return m;
}

const std::map<std::string_view, char32_t>& letter_accents() {
  // The accents whose command is a letter, with the combining character they stand for. tex_accent
  // merges it with its base: "\c{c}" with 0x327 gives "ç".
  static const std::map<std::string_view, char32_t> m = {{"c", 0x327}, {"v", 0x30C}, {"u", 0x306},
                                                         {"H", 0x30B}, {"r", 0x30A}, {"k", 0x328},
                                                         {"d", 0x323}, {"b", 0x331}, {"t", 0x361}};
  return m;
}

const std::map<std::string_view, int>& skipped_commands() {
  // Commands that print nothing, with the number of mandatory arguments to drop. The count has to
  // be exact: too low leaves an argument in the text, too high swallows the words that follow.
  static const std::map<std::string_view, int> m = {{"vspace", 1},
                                                    {"setlength", 2},
                                                    {"addtolength", 2},
                                                    {"setcounter", 2},
                                                    {"addtocounter", 2},
                                                    {"stepcounter", 1},
                                                    {"refstepcounter", 1},
                                                    {"newcounter", 1},
                                                    {"newlength", 1},
                                                    {"settowidth", 2},
                                                    {"usepackage", 1},
                                                    {"RequirePackage", 1},
                                                    {"documentclass", 1},
                                                    {"bibliographystyle", 1},
                                                    {"pagestyle", 1},
                                                    {"thispagestyle", 1},
                                                    {"pagenumbering", 1},
                                                    {"graphicspath", 1},
                                                    {"hypersetup", 1},
                                                    {"color", 1},
                                                    {"definecolor", 3},
                                                    {"captionsetup", 1},
                                                    {"lstset", 1},
                                                    {"geometry", 1},
                                                    {"linespread", 1},
                                                    {"fontsize", 2},
                                                    {"addbibresource", 1},
                                                    {"label", 1},
                                                    {"nocite", 1},
                                                    {"DeclareMathOperator", 2},
                                                    {"setlist", 1},
                                                    {"theoremstyle", 1},
                                                    {"enlargethispage", 1},
                                                    {"addcontentsline", 3},
                                                    {"markboth", 2},
                                                    {"markright", 1},
                                                    {"urlstyle", 1},
                                                    {"pdfbookmark", 2},
                                                    {"thanks", 1},
                                                    {"inst", 1},
                                                    {"orcid", 1},
                                                    {"orcidID", 1},
                                                    {"footnotemark", 0},
                                                    // Font selection leaves no text either.
                                                    {"fontencoding", 1},
                                                    {"fontfamily", 1},
                                                    {"fontseries", 1},
                                                    {"fontshape", 1},
                                                    {"usefont", 4}};
  return m;
}

const std::map<std::string_view, int>& row_rules() {
  // Commands that may stand before the cells of a table row, with the number of braced arguments
  // they take. tex_table strips them; left in place they would end up in the first cell.
  static const std::map<std::string_view, int> m = {
      {"hline", 0},    {"toprule", 0},     {"midrule", 0},      {"bottomrule", 0},  {"cline", 1},
      {"cmidrule", 1}, {"hhline", 1},      {"addlinespace", 0}, {"endhead", 0},     {"endfirsthead", 0},
      {"endfoot", 0},  {"endlastfoot", 0}, {"rowcolor", 1},     {"specialrule", 3}, {"noalign", 1}};
  return m;
}

bool in(std::string_view name, std::initializer_list<std::string_view> set) {
  for (auto s : set)
    if (s == name) return true;
  return false;
}

bool is_verbatim_env(std::string_view name) {
  // Bodies of these environments are not parsed. The same list governs where "%" is no comment,
  // where a nested begin is not counted and which user-defined environments count as code, so a
  // change here affects all three.
  return in(name, {"verbatim", "verbatim*", "Verbatim", "Verbatim*", "BVerbatim", "LVerbatim", "lstlisting",
                   "minted", "comment", "filecontents", "filecontents*"});
}

const std::map<std::string_view, std::string_view>& theorem_titles() {
  // Titles for theorem environments the document did not declare itself, for instance because a
  // class file does. These are printed without a number.
  static const std::map<std::string_view, std::string_view> m = {{"theorem", "Theorem"},
                                                                 {"lemma", "Lemma"},
                                                                 {"proposition", "Proposition"},
                                                                 {"corollary", "Corollary"},
                                                                 {"definition", "Definition"},
                                                                 {"remark", "Remark"},
                                                                 {"example", "Example"},
                                                                 {"claim", "Claim"},
                                                                 {"conjecture", "Conjecture"},
                                                                 {"assumption", "Assumption"},
                                                                 {"observation", "Observation"},
                                                                 {"hypothesis", "Hypothesis"},
                                                                 {"problem", "Problem"},
                                                                 {"exercise", "Exercise"},
                                                                 {"fact", "Fact"}};
  return m;
}

// ---- metadata ----

bool is_author_sep(char c) { return c == ',' || c == ';' || std::isspace(static_cast<unsigned char>(c)); }
// The cast is needed because std::isspace is undefined for negative values, which bytes of UTF-8
// text have where char is signed.
bool is_name_sep(char c) { return c == ',' || std::isspace(static_cast<unsigned char>(c)); }

std::string trim_by(std::string_view s, bool (*sep)(char)) {
  std::size_t a = 0;
  std::size_t b = s.size();
  while (a < b && sep(s[a])) ++a;
  while (b > a && sep(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

// Splits at top level (outside braces) where `at` says a separator starts;
// `at` returns the separator's length or 0.
template <class F>
std::vector<std::string_view> split_top(std::string_view s, F at) {
  // The separator is tested before the backslash is interpreted, so a command can be one.
  // Splitting "A\and{B\and C}" gives "A" and "{B\and C}". There is at least one piece, possibly
  // empty, so taking the front of the result is valid.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  int depth = 0;
  std::size_t k = 0;
  while (k < s.size()) {
    const char c = s[k];
    if (depth == 0) {
      if (const std::size_t n = at(s, k)) {
        out.push_back(s.substr(start, k - start));
        k += n;
        start = k;
        continue;
      }
    }
    if (c == '\\') {
      k = tex_skip_command(s, k);
      continue;
    }
    if (c == '{') ++depth;
    // A stray closing brace must not take the depth below zero, or no later separator would be at
    // top level.
    if (c == '}' && depth > 0) --depth;
    ++k;
  }
  out.push_back(s.substr(start));
  return out;
}

// The length of the command `word` with its backslash if it stands at `k`, else 0. The full name
// is compared, so "\and" is not found in "\android".
std::size_t control_word_at(std::string_view s, std::size_t k, std::string_view word, bool any_case) {
  if (s[k] != '\\') return 0;
  const std::size_t n = name_len(s, k + 1);
  const std::string_view name = s.substr(k + 1, n);
  if (any_case ? items::ascii_iequals(name, word) : name == word) return n + 1;
  return 0;
}

std::size_t line_break_at(std::string_view s, std::size_t k) {
  if (s.substr(k).starts_with("\\\\")) return 2;
  return control_word_at(s, k, "tabularnewline", false);
}

// Collects the names from "\IEEEauthorblockN" groups. False on a malformed group or when no name
// was found; the caller then reads the argument by the "\and" rule and ignores what `found` holds.
bool ieee_authors(TexContext& ctx, std::string_view a, std::vector<std::string>& found) {
  const std::string_view cmd = "\\IEEEauthorblockN";
  std::size_t k = 0;
  while ((k = a.find(cmd, k)) != std::string_view::npos) {
    std::size_t p = k + cmd.size();
    while (p < a.size() && std::isspace(static_cast<unsigned char>(a[p]))) ++p;
    if (p >= a.size() || a[p] != '{') return false;
    const auto close = tex_match_brace(a, p);
    if (!close) return false;
    const std::string_view group = a.substr(p + 1, *close - p - 1);
    for (auto line : split_top(group, line_break_at)) {
      const std::string_view t = items::trim_ws_start(line);
      // Affiliation lines follow the names within a group, so the first one ends the group's list.
      if (t.starts_with("\\textit") || t.starts_with("\\IEEEauthorblockA")) break;
      for (auto piece : split_top(
               line, [](std::string_view s, std::size_t i) -> std::size_t { return s[i] == ',' ? 1 : 0; })) {
        std::string_view pc = items::trim_ws(piece);
        // The last piece of a comma list may still carry its conjunction: "X, Y, and Z" is split
        // into "X", "Y" and "and Z".
        if (pc.starts_with("and ")) pc.remove_prefix(4);
        std::size_t from = 0;
        while (true) {
          // Also splits "X and Y" written without a comma. The step of 5 below is the length of "
          // and ".
          const auto sep = pc.find(" and ", from);
          const std::string_view part =
              pc.substr(from, sep == std::string_view::npos ? std::string_view::npos : sep - from);
          const std::string name = trim_by(meta_text(ctx, part), is_name_sep);
          if (!name.empty()) found.push_back(name);
          if (sep == std::string_view::npos) break;
          from = sep + 5;
        }
      }
    }
    k = *close + 1;
  }
  return !found.empty();
}

// The level of a sectioning counter name, 0 for any other.
unsigned section_level(std::string_view name) {
  // The order matches the table in tex_scan and the index of the context's section numbers, where
  // the level is the position plus one.
  static const std::string_view names[] = {"part",          "chapter",   "section",     "subsection",
                                           "subsubsection", "paragraph", "subparagraph"};
  for (unsigned n = 1; n <= 7; ++n)
    if (names[n - 1] == items::trim_ws(name)) return n;
  return 0;
}

std::string roman_upper(unsigned n) {
  // Sorted downwards with the subtractive pairs included, so taking the largest fitting value is
  // enough: 14 gives X, then IV. Zero gives an empty string.
  static const std::pair<unsigned, std::string_view> digits[] = {
      {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
      {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"}};
  std::string out;
  for (const auto& [v, d] : digits)
    for (; n >= v; n -= v) out += d;
  return out;
}

std::string alph_upper(unsigned n) {
  std::string out;
  // Counts in letters without a zero digit, hence the n - 1: 26 is Z, and 27 yields A, leaves 26 /
  // 26 = 1 and yields another A, so AA.
  for (; n > 0; n = (n - 1) / 26) out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
  return out;
}

// The printed number of a sectioning level as the standard classes print it: chapters first where the
// document has them, letters for the top level after "\appendix".
std::string section_number(const TexContext& ctx, unsigned level) {
  // The level whose number stands alone: chapter or section. Without chapters, section 2 and
  // subsection 1 print as "2.1".
  const unsigned top = ctx.has_chapters ? 2 : 3;
  const unsigned n = ctx.sections[level];
  // Parts are numbered in Roman numerals and do not appear in front of the numbers below them.
  if (level == 1) return roman_upper(n);
  if (level <= top) return ctx.appendix ? alph_upper(n) : std::to_string(n);
  // The recursion climbs one level at a time and stops at the top level above. Callers pass a
  // level from 1 to 7; 0 means no level and is checked by them first.
  return section_number(ctx, level - 1) + "." + std::to_string(n);
}

// A sectioning command of this level was met: its number steps, and every number below it and every
// theorem counter numbered within it or below starts again.
void section_step(TexContext& ctx, unsigned level) {
  ++ctx.sections[level];
  for (unsigned k = level + 1; k < ctx.sections.size(); ++k) ctx.sections[k] = 0;
  // A counter within sections (level 3) restarts at a chapter (2) or a section (3) but runs on
  // through a subsection (4). A counter within nothing has 0 and no step reaches it.
  for (auto& [name, c] : ctx.counters)
    if (c.within >= level) c.value = 0;
}

// The counter a "[counter]" argument names: a declared theorem's own counter, else the name itself.
std::string counter_of(TexContext& ctx, std::string_view name) {
  const std::string key(items::trim_ws(name));
  // Sharing is resolved when a theorem is declared, so one lookup is enough: if "lemma" shares
  // "theorem", then "[lemma]" leads directly to "theorem".
  if (auto it = ctx.theorems.find(key); it != ctx.theorems.end() && !it->second.counter.empty())
    return it->second.counter;
  // Creates the counter for a name not seen before and leaves an existing one with its value and
  // level.
  ctx.counters.try_emplace(key);
  return key;
}

// Handles the commands that fill the context. It runs from the preamble scan and, for a document
// that sets its title in the body, from tex_scan. Arguments are read even when their value is not
// used, so that the reader ends up behind the command.
void tex_meta_command(TexReader& r, std::string_view name) {
  TexContext& ctx = r.ctx;
  if (name == "newtheorem") {
    // "\newtheorem{name}[shared counter]{Title}[within]"; the starred form is unnumbered.
    const bool star = skip_star(r);
    const auto env = read_arg(r);
    const auto shared = optional_arg(r, true);
    const auto title = read_arg(r);
    const auto within = optional_arg(r, true);
    const std::string env_name(items::trim_ws(env.value_or("")));
    // The first declaration of a name wins. The arguments are already consumed at this point, so a
    // repeated declaration leaves no text behind.
    if (env_name.empty() || ctx.theorems.count(env_name)) return;
    TexTheorem t{meta_text(ctx, title.value_or("")), {}};
    if (!star && shared) {
      t.counter = counter_of(ctx, *shared);
    } else if (!star) {
      t.counter = env_name;
      // A "within" that names no sectioning level gives 0, a counter that runs through the whole
      // document.
      ctx.counters[env_name].within = within ? section_level(*within) : 0;
    }
    ctx.theorems.emplace(env_name, std::move(t));
  } else if (name == "numberwithin") {
    skip_optionals(r);
    const auto counter = read_arg(r);
    const auto within = read_arg(r);
    if (counter && within) ctx.counters[std::string(items::trim_ws(*counter))].within = section_level(*within);
  } else if (name == "title") {
    skip_optionals(r);
    const auto arg = read_arg(r);
    // The first title with any text wins; one that comes out empty leaves the place free for a
    // later command.
    if (!ctx.title) {
      std::string t = meta_text(ctx, arg.value_or(""));
      if (!t.empty()) ctx.title = std::move(t);
    }
  } else if (name == "author") {
    skip_optionals(r);
    const std::string_view a = read_arg(r).value_or("");
    std::vector<std::string> found;
    if (a.find("\\IEEEauthorblockN") != std::string_view::npos && ieee_authors(ctx, a, found)) {
      for (auto& f : found) ctx.authors.push_back(std::move(f));
      return;
    }
    for (auto piece :
         split_top(a, [](std::string_view s, std::size_t k) { return control_word_at(s, k, "and", true); })) {
      // Rows after the first usually hold affiliation and address, so the name is taken from the
      // first row alone. Repeated author commands add to the list.
      const auto first_row = split_top(piece, line_break_at).front();
      const std::string name_text = trim_by(meta_text(ctx, first_row), is_author_sep);
      if (!name_text.empty()) ctx.authors.push_back(name_text);
    }
  } else if (name == "date") {
    const auto arg = read_arg(r);
    // The first date in which a year is found wins; one without a year, such as "\today", leaves
    // the field open.
    if (!ctx.year)
      if (auto y = year_in_text(meta_text(ctx, arg.value_or("")))) ctx.year = static_cast<std::int32_t>(*y);
  }
}

// ---- environments ----

std::vector<std::string_view> split_rows_cells(std::string_view s, bool rows) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  int braces = 0;
  int envs = 0;
  std::size_t k = 0;
  while (k < s.size()) {
    const char c = s[k];
    if (c == '{') ++braces;
    if (c == '}' && braces > 0) --braces;
    if (c == '\\') {
      const std::size_t n = name_len(s, k + 1);
      const std::string_view name = s.substr(k + 1, n);
      // Without this count the rows and cells of a table nested in a cell would split the outer
      // one.
      if (name == "begin") ++envs;
      if (name == "end" && envs > 0) --envs;
      if (braces == 0 && envs == 0 && rows) {
        if (n == 0 && k + 1 < s.size() && s[k + 1] == '\\') {
          out.push_back(s.substr(start, k - start));
          k += 2;
          start = k;
          continue;
        }
        if (name == "tabularnewline") {
          out.push_back(s.substr(start, k - start));
          k += n + 1;
          start = k;
          continue;
        }
      }
      // Steps over the whole command, or two characters for a symbol, so the "&" in "\&" is not
      // taken for a cell boundary.
      k += n ? n + 1 : 2;
      continue;
    }
    if (c == '&' && !rows && braces == 0 && envs == 0) {
      out.push_back(s.substr(start, k - start));
      start = k + 1;
    }
    ++k;
  }
  out.push_back(s.substr(std::min(start, s.size())));
  return out;
}

// Builds a list from an environment body: first the positions of its own item commands are
// collected, then the text between neighbouring positions is parsed as one item. Serves
// bibliographies as well, with "bibitem" as the command.
DocNodes tex_list(TexContext& ctx, std::string_view body, std::string_view item_cmd, bool ordered,
                  bool desc) {
  std::vector<std::size_t> starts;  // positions of the item commands' backslashes
  int braces = 0;
  int envs = 0;
  std::size_t k = 0;
  while (k < body.size()) {
    const char c = body[k];
    if (c == '{') ++braces;
    if (c == '}' && braces > 0) --braces;
    if (c == '\\') {
      const std::size_t n = name_len(body, k + 1);
      const std::string_view name = body.substr(k + 1, n);
      if (name == "begin") ++envs;
      if (name == "end" && envs > 0) --envs;
      // Items of a nested list lie inside a nested environment and are left for that list's own
      // parse. The whole name is compared, so "\itemsep" does not start an item.
      if (name == item_cmd && braces == 0 && envs == 0) starts.push_back(k);
      k += n ? n + 1 : 2;
      continue;
    }
    ++k;
  }
  // Text in front of the first item is kept and placed before the list. A body without items comes
  // back as ordinary blocks and makes no list.
  DocNodes out = parse_fragment(ctx, body.substr(0, starts.empty() ? body.size() : starts[0]));
  if (starts.empty()) return out;
  DocNode list(md::List{std::nullopt, ordered, true});
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t from = starts[i] + 1 + item_cmd.size();
    const std::size_t to = i + 1 < starts.size() ? starts[i + 1] : body.size();
    const std::string_view item = body.substr(from, to - from);
    // This reader just finds where the label and key end; the item's content is then parsed from
    // that position.
    TexReader sub(item, ctx);
    const auto label = optional_arg(sub, true);
    std::optional<std::string_view> key;
    if (item_cmd == "bibitem") key = read_arg(sub);
    DocNodes blocks = parse_fragment(ctx, item.substr(sub.pos));
    DocNodes lead;
    if (item_cmd == "bibitem") {
      // An explicit label wins over the key: "\bibitem[A1]{k}" starts with "[A1] ", "\bibitem{k}"
      // with "[k] ".
      const std::string l = label ? arg_text(ctx, *label) : std::string(items::trim_ws(key.value_or("")));
      lead.push_back(md::text_node(fmt::format("[{}] ", l)));
    } else if (label) {
      if (desc) {
        lead.push_back(DocNode(md::Strong{}, parse_inline(ctx, *label)));
        lead.push_back(md::text_node(" — "));
      } else {
        lead = parse_inline(ctx, *label);
        lead.push_back(md::text_node(" "));
      }
    }
    if (!lead.empty()) prepend_inlines(blocks, std::move(lead));
    list.children.push_back(DocNode(md::ListItem{}, std::move(blocks)));
  }
  out.push_back(std::move(list));
  return out;
}

// Returns the text behind `count` mandatory arguments, as a view into `text`. With `with_optional`
// set, bracketed arguments before, between and after them go too: "[h]{ll}a & b" with a count of 1
// leaves "a & b".
std::string_view strip_args(TexContext& ctx, std::string_view text, bool with_optional, int count) {
  TexReader sub(text, ctx);
  for (int i = 0; i < count; ++i) {
    if (with_optional) skip_optionals(sub);
    read_arg(sub);
  }
  if (with_optional) skip_optionals(sub);
  return text.substr(sub.pos);
}

// Writes a theorem as ordinary paragraphs with a lead such as "Theorem 2 (Note)." in front of the
// first one. The lead is emphasised for proofs and strong for the rest.
void theorem_block(TexReader& r, std::string_view title, std::string_view body, bool emphasised) {
  TexReader sub(body, r.ctx);
  // The note has to follow on the same line; a bracket on the next line is the start of the
  // statement.
  const auto note = optional_arg(sub, false);
  DocNodes blocks = parse_fragment(r.ctx, body.substr(sub.pos));
  DocNodes lead_kids{md::text_node(std::string(title))};
  if (note) {
    lead_kids.push_back(md::text_node(" ("));
    for (auto& n : parse_inline(r.ctx, *note)) lead_kids.push_back(std::move(n));
    lead_kids.push_back(md::text_node(")"));
  }
  lead_kids.push_back(md::text_node("."));
  DocNodes lead;
  lead.push_back(emphasised ? DocNode(md::Emphasis{}, std::move(lead_kids))
                            : DocNode(md::Strong{}, std::move(lead_kids)));
  lead.push_back(md::text_node(" "));
  prepend_inlines(blocks, std::move(lead));
  // The body was collected apart from `r`, so the paragraph in front can still be closed here,
  // just before the new blocks are added.
  flush_paragraph(r);
  for (auto& b : blocks) r.blocks.push_back(std::move(b));
}

std::string unicode_lower(std::string_view s) { return items::unicode_lower(s); }

void verbatim_env(TexReader& r, std::string_view name, std::string_view body) {
  TexReader sub(body, r.ctx);
  // Options are looked for on the begin line alone, since a bracket at the start of the first code
  // line is code.
  const auto opts = optional_arg(sub, false);
  std::string lang;
  if (name == "minted") {
    if (auto a = read_arg(sub)) lang = std::string(items::trim_ws(*a));
  } else if (opts) {
    // Split outside braces, so a value such as "{a,b}" stays with its key.
    for (auto piece : split_top(
             *opts, [](std::string_view s, std::size_t k) -> std::size_t { return s[k] == ',' ? 1 : 0; })) {
      const auto eq = piece.find('=');
      if (eq == std::string_view::npos || items::trim_ws(piece.substr(0, eq)) != "language") continue;
      // A listings language may be braced and carry a dialect: "{[LaTeX]TeX}" loses its braces,
      // then everything up to the "]", and ends as "tex" after lowering.
      std::string_view v = items::trim_ws(piece.substr(eq + 1));
      while (!v.empty() && (v.front() == '{' || v.front() == '}')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == '{' || v.back() == '}')) v.remove_suffix(1);
      const auto br = v.rfind(']');
      if (br != std::string_view::npos) v = v.substr(br + 1);
      lang = std::string(items::trim_ws(v));
      break;
    }
  }
  lang = unicode_lower(lang);
  std::string_view code = body.substr(sub.pos);
  const auto nl = code.find('\n');
  // The rest of the begin line is no code when blank. Just that line is removed, and the end alone
  // is trimmed below, so the first code line keeps its indentation.
  if (nl != std::string_view::npos && items::trim_ws(code.substr(0, nl)).empty()) code.remove_prefix(nl + 1);
  code = items::trim_ws_end(code);
  push_block(r, code_block_node(lang, code));
}

// Parses a table body into rows of cells. `raw` is the whole environment with its begin and end,
// kept as a LaTeX code block when cells span several columns or rows or when no row is found.
void tex_table(TexReader& r, std::string_view body, std::string_view raw) {
  if (body.find("\\multicolumn") != std::string_view::npos ||
      body.find("\\multirow") != std::string_view::npos) {
    push_block(r, code_block_node("latex", raw));
    return;
  }
  std::vector<std::vector<DocNodes>> rows;
  std::optional<DocNode> caption;
  // Long tables repeat their head and foot on every page: the rows before
  // an "\endhead" that follows an "\endfirsthead", and the rows before an
  // "\endfoot" or "\endlastfoot", are those repeats.
  std::size_t section_start = 0;
  bool first_head = false;
  for (auto row_text : split_rows_cells(body, true)) {
    std::string_view row = row_text;
    bool changed = true;
    // What precedes the cells can come in any mix, such as "*", "[2pt]", "\hline" and "\toprule",
    // so stripping repeats until a pass changes nothing.
    while (changed) {
      changed = false;
      const std::size_t before = row.size();
      while (!row.empty() && row.front() == '*') row.remove_prefix(1);
      row = items::trim_ws_start(row);
      if (row.starts_with('['))
        if (auto m = tex_match_bracket(row, 0)) row.remove_prefix(*m + 1);
      if (row.starts_with('\\')) {
        const std::size_t n = name_len(row, 1);
        auto it = row_rules().find(row.substr(1, n));
        if (n && it != row_rules().end()) {
          const std::string_view rule = row.substr(1, n);
          if (rule == "endfirsthead") {
            first_head = true;
            // Traced on a long table with head A, "\endfirsthead", head B, "\endhead", foot C,
            // "\endfoot": the start is set to 1, B and then C are cut off by the resize to 1, and
            // A stays in front of the data. Without "\endfirsthead" it is "\endhead" that sets the
            // start, which keeps the single head.
            section_start = rows.size();
          } else if ((rule == "endhead" && first_head) || rule == "endfoot" || rule == "endlastfoot") {
            rows.resize(section_start);
          } else if (rule == "endhead") {
            section_start = rows.size();
          }
          row.remove_prefix(n + 1);
          // Rules may carry trimming or width first, as in "\cmidrule(lr){2-3}" or
          // "\toprule[1pt]", and their braced arguments are dropped after that.
          while (true) {
            const std::string_view t = items::trim_ws_start(row);
            if (t.starts_with('(')) {
              const auto close = t.find(')');
              if (close == std::string_view::npos) break;
              row = t.substr(close + 1);
            } else if (t.starts_with('[')) {
              auto m = tex_match_bracket(t, 0);
              if (!m) break;
              row = t.substr(*m + 1);
            } else {
              break;
            }
          }
          for (int a = 0; a < it->second; ++a) {
            const std::string_view t = items::trim_ws_start(row);
            // A missing argument ends the stripping, so the text of the first cell is not taken
            // for it.
            if (!t.starts_with('{')) break;
            auto m = tex_match_brace(t, 0);
            if (!m) break;
            row = t.substr(*m + 1);
          }
        }
      }
      changed = row.size() != before;
    }
    // What follows the last row separator is usually blank or a closing rule; without this check
    // it would add an empty row.
    if (items::trim_ws(row).empty()) continue;
    // A long table carries its caption inside the body. The length test keeps "\captionof" out,
    // and 8 is the backslash plus those 7 letters.
    if (row.starts_with("\\caption") && name_len(row, 1) == 7) {
      TexReader sub(row.substr(8), r.ctx);
      skip_star(sub);
      optional_arg(sub, true);
      if (!caption) caption = DocNode(md::Caption{}, parse_inline(r.ctx, read_arg(sub).value_or("")));
      if (items::trim_ws(row.substr(8 + sub.pos)).empty()) continue;
      row = row.substr(8 + sub.pos);
    }
    rows.emplace_back();
    // A cell is parsed here and nowhere else, so footnotes in it are registered once.
    for (auto cell : split_rows_cells(row, false)) rows.back().push_back(parse_inline(r.ctx, cell));
  }
  if (rows.empty()) {
    push_block(r, code_block_node("latex", raw));
    return;
  }
  // Rows may leave out trailing cells. The widest row sets the width, and shorter ones are filled
  // up with empty cells below.
  std::size_t cols = 0;
  for (const auto& row : rows) cols = std::max(cols, row.size());
  DocNode table(md::Table{std::string(cols, '\0')});
  if (caption) table.children.push_back(std::move(*caption));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // LaTeX does not mark a header, so the first row is taken as one.
    DocNode row(md::TableRow{i == 0});
    for (std::size_t c = 0; c < cols; ++c) {
      DocNodes kids = c < rows[i].size() ? std::move(rows[i][c]) : DocNodes{};
      trim_inlines(kids, false);
      row.children.push_back(DocNode(md::TableCell{}, std::move(kids)));
    }
    table.children.push_back(std::move(row));
  }
  push_block(r, std::move(table));
}

// Parses a figure or table float and joins its caption to its content where the shape allows it.
// In other cases the blocks are added as they were parsed.
void tex_float(TexReader& r, std::string_view name, std::string_view body) {
  int drop = 0;
  // The number of mandatory arguments before the content: position and width for wrapped floats,
  // width for the nested ones, none for the rest, where optional placement is still dropped.
  if (name == "wrapfigure" || name == "wraptable") drop = 2;
  if (name == "subfigure" || name == "subtable") drop = 1;
  body = strip_args(r.ctx, body, true, drop);
  DocNodes blocks;
  {
    // Scoped so that the depth is back to its old value before the blocks are added to the
    // surrounding text.
    DepthGuard g(r.ctx.float_depth);
    blocks = parse_fragment(r.ctx, body);
  }
  flush_paragraph(r);
  if (name.find("table") != std::string_view::npos) {
    auto cap =
        std::find_if(blocks.begin(), blocks.end(), [](const DocNode& n) { return n.is<md::Caption>(); });
    auto tab = std::find_if(blocks.begin(), blocks.end(), [](const DocNode& n) { return n.is<md::Table>(); });
    if (cap != blocks.end() && tab != blocks.end()) {
      DocNode caption = std::move(*cap);
      blocks.erase(cap);
      // Erasing the caption shifts the elements behind it and invalidates iterators to them, so
      // the table is looked up again. The caption becomes its first child, as tex_table places one
      // too.
      tab = std::find_if(blocks.begin(), blocks.end(), [](const DocNode& n) { return n.is<md::Table>(); });
      tab->children.insert(tab->children.begin(), std::move(caption));
    }
  } else {
    std::size_t captions = 0;
    const DocNode* caption = nullptr;
    const DocNode* other = nullptr;
    std::size_t others = 0;
    for (const auto& b : blocks) {
      if (b.is<md::Caption>()) {
        ++captions;
        caption = &b;
      } else {
        ++others;
        other = &b;
      }
    }
    // A figure node needs exactly one paragraph holding one image and otherwise blank text, with
    // at most one caption. Several images, or text next to the image, leave the blocks separate.
    if (captions <= 1 && others == 1 && other->is<md::Paragraph>()) {
      const DocNode* image = nullptr;
      bool only = true;
      for (const auto& c : other->children) {
        if (c.is<md::Image>() && !image)
          image = &c;
        else if (!(c.is<md::Text>() && items::trim_ws(c.as<md::Text>()->text).empty()))
          only = false;
      }
      if (image && only) {
        DocNode fig(md::Figure{});
        // Copied, because these pointers refer to constant elements of `blocks`.
        fig.children.push_back(*image);
        if (caption) fig.children.push_back(*caption);
        r.blocks.push_back(std::move(fig));
        return;
      }
    }
  }
  for (auto& b : blocks) r.blocks.push_back(std::move(b));
}

// One line of highlighted code: token macros and their braces dropped,
// escaped characters and symbol commands as text, spacing kept.
std::string code_line(std::string_view line) {
  std::string out;
  std::size_t k = 0;
  while (k < line.size()) {
    const char c = line[k];
    if (c == '{' || c == '}') {
      ++k;
    } else if (c == '\\' && k + 1 < line.size()) {
      // A name of length 0 is an escaped character and gives that character. Other names are
      // dropped unless they stand for a symbol, while their arguments stay: "\KeywordTok{if}"
      // becomes "if".
      const std::size_t n = name_len(line, k + 1);
      if (n == 0) {
        out += line[k + 1];
        k += 2;
        continue;
      }
      const std::string_view name = line.substr(k + 1, n);
      k += 1 + n;
      std::string_view sym;
      if (name == "textquotesingle")
        sym = "'";
      else if (name == "textquotedbl")
        sym = "\"";
      else if (auto it = text_symbols().find(name); it != text_symbols().end())
        sym = it->second;
      if (!sym.empty()) {
        out += sym;
        if (line.substr(k).starts_with("{}")) k += 2;
      }
    } else {
      out += c;
      ++k;
    }
  }
  return out;
}

// Handles one environment from just past "\begin". It finds the matching end, moves the reader
// behind it and then chooses by name what becomes of the body. `start` is the position of the
// backslash, needed for the raw source.
void tex_environment(TexReader& r, std::size_t start) {
  const std::string name(items::trim_ws(read_arg(r).value_or("")));
  const std::string begin_tag = "\\begin{" + name + "}";
  const std::string end_tag = "\\end{" + name + "}";
  const std::size_t body_start = r.pos;
  std::size_t body_end = r.src.size();
  std::size_t search = r.pos;
  int count = 1;
  // Set in advance for an environment without an end, which then takes the rest of this source.
  r.pos = r.src.size();
  // The next end and the next begin are looked up again only once the search has passed them, so
  // many nested begins cost one pass over the text, not one pass each.
  std::size_t e = 0, b = 0;
  bool e_known = false, b_known = false;
  // Inside verbatim text a begin is just characters, so the first end closes the environment.
  const bool nests = !is_verbatim_env(name);
  // For a list inside a list of the same kind the inner begin raises the count to 2, the first end
  // lowers it to 1 and the second to 0, which marks the body's end. Environments of other names
  // are not looked at.
  while (true) {
    if (!e_known || (e != std::string_view::npos && e < search)) {
      e = r.src.find(end_tag, search);
      e_known = true;
    }
    if (e == std::string_view::npos) break;
    if (nests) {
      if (!b_known || (b != std::string_view::npos && b < search)) {
        b = r.src.find(begin_tag, search);
        b_known = true;
      }
      if (b != std::string_view::npos && b < e) {
        ++count;
        search = b + begin_tag.size();
        continue;
      }
    }
    search = e + end_tag.size();
    if (--count == 0) {
      body_end = e;
      r.pos = search;
      break;
    }
  }
  const std::string_view body = r.src.substr(body_start, body_end - body_start);
  const std::string_view raw = r.src.substr(start, r.pos - start);
  // Checked after the end was found, so the whole environment is kept as source and skipped. With
  // two levels used per environment, 32 can be nested and the 33rd meets the limit of 64.
  if (r.ctx.parse_depth >= kMaxParseDepth) {
    push_block(r, code_block_node("latex", raw));
    return;
  }
  DepthGuard g(r.ctx.parse_depth);
  // Returns without closing the paragraph, so text on both sides of the comment stays together.
  if (name == "comment") return;
  if (is_verbatim_env(name)) return verbatim_env(r, name, body);
  // For environments that change the layout but not the structure: the body's blocks join the
  // surrounding ones.
  auto pass = [&](std::string_view text) {
    DocNodes blocks = parse_fragment(r.ctx, text);
    flush_paragraph(r);
    for (auto& b : blocks) r.blocks.push_back(std::move(b));
  };
  if (name == "Highlighting") {
    // Highlighted code as the converters that make it write it: one
    // verbatim line per source line, with token macros around the text.
    std::string code;
    std::string_view text = strip_args(r.ctx, body, true, 0);
    const auto nl = text.find('\n');
    if (nl != std::string_view::npos && items::trim_ws(text.substr(0, nl)).empty()) text.remove_prefix(nl + 1);
    std::size_t from = 0;
    while (from < text.size()) {
      const auto e = text.find('\n', from);
      const std::string_view line =
          text.substr(from, e == std::string_view::npos ? std::string_view::npos : e - from);
      // The break is written before a line instead of after it. Testing `from` as well keeps a
      // blank first line, after which `code` is still empty.
      if (!code.empty() || from > 0) code += '\n';
      code += code_line(line);
      if (e == std::string_view::npos) break;
      from = e + 1;
    }
    push_block(r, code_block_node("", items::trim_ws_end(code)));
    return;
  }
  if (name == "frame") {
    // A slide: its options dropped, a title given as first group shown strong.
    TexReader sub(body, r.ctx);
    skip_optionals(sub);
    std::string_view rest_body = body.substr(sub.pos);
    const std::string_view lead = items::trim_ws_start(rest_body);
    if (lead.starts_with('{')) {
      TexReader t(lead, r.ctx);
      const std::string_view title = braced(t);
      push_block(r, md::paragraph({DocNode(md::Strong{}, parse_inline(r.ctx, title))}));
      rest_body = lead.substr(t.pos);
    }
    return pass(rest_body);
  }
  // Checked before the theorem table, as are the other environments known by name up to the proof,
  // so a declaration cannot redefine them.
  if (in(name,
         {"document",     "titlepage",   "Shaded",       "center",          "flushleft",        "flushright",
          "raggedright",  "sloppypar",   "small",        "footnotesize",    "scriptsize",       "large",
          "Large",        "landscape",   "acks",         "acknowledgments", "acknowledgements", "singlespace",
          "onehalfspace", "doublespace", "IEEEkeywords", "keywords"}))
    return pass(body);
  if (name == "spacing") return pass(strip_args(r.ctx, body, false, 1));
  if (in(name, {"minipage", "multicols", "multicols*"})) return pass(strip_args(r.ctx, body, true, 1));
  if (name.starts_with("CJK")) return pass(strip_args(r.ctx, body, true, 2));
  if (in(name, {"abstract", "quote", "quotation", "verse", "displayquote"})) {
    // The body is parsed to blocks before the quote is added, so paragraphs, lists and formulas
    // inside it keep their structure.
    push_block(r, DocNode(md::BlockQuote{}, parse_fragment(r.ctx, body)));
    return;
  }
  if (in(name, {"itemize", "enumerate", "description", "compactitem", "compactenum", "compactdesc",
                "inparaenum", "asparaenum", "asparaitem", "itemize*", "enumerate*", "description*"})) {
    TexReader sub(body, r.ctx);
    skip_optionals(sub);
    // The kind of list is read from the name: "enum" anywhere in it makes it ordered, "desc" gives
    // the labels their strong form.
    DocNodes blocks = tex_list(r.ctx, body.substr(sub.pos), "item", name.find("enum") != std::string::npos,
                               name.find("desc") != std::string::npos);
    flush_paragraph(r);
    for (auto& b : blocks) r.blocks.push_back(std::move(b));
    return;
  }
  if (name == "thebibliography") {
    // The environment's single argument is a sample of the widest label and is not shown.
    DocNodes blocks = tex_list(r.ctx, strip_args(r.ctx, body, false, 1), "bibitem", false, false);
    flush_paragraph(r);
    for (auto& b : blocks) r.blocks.push_back(std::move(b));
    return;
  }
  if (in(name, {"figure", "figure*", "wrapfigure", "SCfigure", "subfigure", "table", "table*", "wraptable",
                "subtable", "sidewaysfigure", "sidewaystable", "marginfigure", "margintable"}))
    return tex_float(r, name, body);
  if (in(name, {"tabular", "tabular*", "tabularx", "tabulary", "longtable", "longtable*", "supertabular",
                "tabu"})) {
    // The starred and stretching forms have a width in front of the column specification. Neither
    // is used, as the number of columns is taken from the rows.
    const int drop = in(name, {"tabular*", "tabularx", "tabulary"}) ? 2 : 1;
    return tex_table(r, strip_args(r.ctx, body, true, drop), raw);
  }
  if (in(name, {"equation", "equation*", "displaymath"})) return push_math(r, body, true);
  if (name == "math") return push_math(r, body, false);
  // These keep their begin and end tags in the formula, because "&" and "\\" in the body have a
  // meaning only inside them. A plain equation above passes its body alone.
  if (in(name, {"align", "align*", "gather", "gather*", "multline", "multline*", "flalign", "flalign*",
                "alignat", "alignat*", "eqnarray", "eqnarray*"}))
    return push_math(r, raw, true);
  if (name == "proof") return theorem_block(r, "Proof", body, true);
  if (auto it = r.ctx.theorems.find(name); it != r.ctx.theorems.end()) {
    std::string title = it->second.title;
    if (!it->second.counter.empty()) {
      // The number is taken before the body is parsed, so a theorem nested in this one gets the
      // next. With a counter within sections, the third theorem of section 2 is titled "Theorem
      // 2.3".
      TexCounter& c = r.ctx.counters[it->second.counter];
      ++c.value;
      std::string number = std::to_string(c.value);
      if (c.within > 0) number = section_number(r.ctx, c.within) + "." + number;
      title += title.empty() ? number : " " + number;
    }
    return theorem_block(r, title, body, false);
  }
  std::string_view base = name;
  while (base.ends_with('*')) base.remove_suffix(1);
  if (auto it = theorem_titles().find(base); it != theorem_titles().end())
    return theorem_block(r, it->second, body, false);
  // An environment not known here is kept as a LaTeX code block with its tags, so its content is
  // not lost.
  push_block(r, code_block_node("latex", raw));
}

// ---- commands ----

void wrap_arg(TexReader& r, md::DocNodeKind kind) {
  const auto arg = read_arg(r);
  push_inline(r, DocNode(std::move(kind), parse_inline(r.ctx, arg.value_or(""))));
}

// Shows the argument as if the command were not there. A block inside it, such as a display
// formula, splits the paragraph through add_inlines.
void pass_arg(TexReader& r) {
  skip_optionals(r);
  const auto arg = read_arg(r);
  add_inlines(r, parse_inline(r.ctx, arg.value_or("")));
}

// Interprets one command with the reader just past its name; `start` is the position of the
// backslash. The tests run in order and the first match returns, so a name in an early table does
// not reach a later branch. An unknown name falls out at the end and leaves no trace, while its
// arguments are then read as normal text.
void tex_scan(TexReader& r, std::string_view name, std::size_t start) {
  // TeX ignores blanks after a command name. Inline verbatim is the exception and sets the
  // position back.
  skip_ws(r);
  static const std::string_view sections[] = {"part",          "chapter",   "section",     "subsection",
                                              "subsubsection", "paragraph", "subparagraph"};
  for (unsigned n = 1; n <= 7; ++n) {
    if (name != sections[n - 1]) continue;
    // A starred heading is unnumbered: it neither steps its own number nor restarts the ones
    // below.
    if (!skip_star(r)) section_step(r.ctx, n);
    optional_arg(r, true);
    const auto arg = read_arg(r);
    const unsigned b = r.ctx.section_base;
    // With a base of 2, a subparagraph (7) becomes level 5. With a base of 0 it would be 7 and is
    // held at 6, the deepest Markdown heading.
    const unsigned level = n <= b ? 1 : std::min(n - b, 6u);
    push_block(r, md::heading(static_cast<std::uint8_t>(level), parse_inline(r.ctx, arg.value_or(""))));
    return;
  }
  if (auto it = text_symbols().find(name); it != text_symbols().end()) {
    r.text += it->second;
    return;
  }
  if (auto it = letter_accents().find(name); it != letter_accents().end()) {
    const auto arg = read_arg(r);
    r.text += tex_accent(arg_text(r.ctx, arg.value_or("")), it->second);
    return;
  }
  if (auto it = skipped_commands().find(name); it != skipped_commands().end()) {
    skip_star(r);
    skip_args(r, it->second);
    return;
  }
  if (in(name, {"spaceskip",    "xspaceskip",       "parindent", "parskip",      "baselineskip", "tabcolsep",
                "arraystretch", "emergencystretch", "tolerance", "pretolerance", "hbadness",     "vbadness",
                "looseness",    "columnsep",        "hskip",     "vskip",        "kern",         "mskip",
                "mkern",        "penalty"})) {
    // A register assignment ("\parindent=0pt", "\parskip 1em"): its value is no text.
    if (r.pos < r.src.size() && r.src[r.pos] == '=') ++r.pos;
    while (r.pos < r.src.size() && r.src[r.pos] == ' ') ++r.pos;
    // The value ends at white space or at the next command, so "\parindent=0pt Text" keeps "Text".
    while (r.pos < r.src.size() && !std::isspace(static_cast<unsigned char>(r.src[r.pos])) &&
           r.src[r.pos] != '\\')
      ++r.pos;
    return;
  }
  if (name == "begin") return tex_environment(r, start);
  if (name == "end") {
    // A matched end is consumed by tex_environment, so one that arrives here has no begin in this
    // source. The name must go with it, or it would print as text.
    read_arg(r);
    return;
  }
  // Reached for items outside a list environment, since tex_list cuts its items apart before
  // parsing them. The item simply opens a new paragraph with its label.
  if (name == "item" || name == "bibitem") {
    flush_paragraph(r);
    if (auto label = optional_arg(r, true)) {
      push_inline(r, DocNode(md::Strong{}, parse_inline(r.ctx, *label)));
      r.text += ' ';
    }
    if (name == "bibitem") {
      skip_ws(r);
      if (r.pos < r.src.size() && r.src[r.pos] == '{')
        if (auto key = read_arg(r)) r.text += fmt::format("[{}] ", items::trim_ws(*key));
    }
    return;
  }
  if (name == "par") return flush_paragraph(r);
  if (name == "frametitle") {
    optional_arg(r, true);
    push_block(r, md::paragraph({DocNode(md::Strong{}, parse_inline(r.ctx, read_arg(r).value_or("")))}));
    return;
  }
  if (name == "newline" || name == "linebreak") {
    if (name == "linebreak") optional_arg(r, true);
    push_inline(r, DocNode(md::HardBreak{}));
    return;
  }
  if (in(name, {"quad", "qquad", "enspace", "enskip", "thinspace", "space", "hfill", "hfil", "nobreakspace"}))
    return tex_space(r);
  if (name == "hspace") {
    skip_star(r);
    skip_args(r, 1);
    return tex_space(r);
  }
  if (in(name, {"title", "author", "date", "newtheorem", "numberwithin"})) return tex_meta_command(r, name);
  if (name == "appendix") {
    // The top level starts again, counted in letters.
    r.ctx.appendix = true;
    r.ctx.sections[r.ctx.has_chapters ? 2 : 3] = 0;
    return;
  }
  if (in(name, {"email", "affil", "affiliation", "address", "institute", "institution"})) {
    // Inside a title or author the address is dropped with its argument. In the body just the
    // command goes, and the braces behind it are parsed as normal text.
    if (r.ctx.meta_depth > 0) skip_args(r, 1);
    return;
  }
  if (name == "footnote" || name == "footnotetext") {
    optional_arg(r, true);
    const auto arg = read_arg(r);
    // Leaves after the argument was read, so the note does not turn into part of the title.
    if (r.ctx.meta_depth > 0) return;
    DocNodes blocks = parse_fragment(r.ctx, arg.value_or(""));
    // Taken after the note's text is parsed: a footnote inside it is added first and becomes 1,
    // and the outer one 2. Taking the label earlier would give both the same number.
    const std::string label = std::to_string(r.ctx.footnotes.size() + 1);
    r.ctx.footnotes.push_back(DocNode(md::FootnoteDefinition{label}, std::move(blocks)));
    push_inline(r, DocNode(md::FootnoteReference{label}));
    return;
  }
  if (in(name, {"emph", "textit", "textsl", "mathit"})) return wrap_arg(r, md::Emphasis{});
  if (in(name, {"textbf", "mathbf", "bm", "boldsymbol"})) return wrap_arg(r, md::Strong{});
  if (in(name, {"sout", "st"})) return wrap_arg(r, md::Strikethrough{});
  if (in(name, {"texttt", "code", "path"})) {
    const auto arg = read_arg(r);
    push_inline(r, code_from(r.ctx, arg.value_or("")));
    return;
  }
  if (name == "verb" || name == "lstinline") {
    // The name's trailing white space is part of the code here: undo the skip.
    r.pos = start + 1 + name.size();
    skip_star(r);
    if (r.pos >= r.src.size()) return;
    std::string code;
    if (r.src[r.pos] == '{') {
      const auto close = r.src.find('}', r.pos);
      const std::size_t e = close == std::string_view::npos ? r.src.size() : close;
      code = r.src.substr(r.pos + 1, e - r.pos - 1);
      r.pos = std::min(r.src.size(), e + 1);
    } else {
      const char d = r.src[r.pos];
      const auto eol = r.src.find('\n', r.pos + 1);
      const auto close = r.src.find(d, r.pos + 1);
      // The closing delimiter must lie on the same line. Otherwise the code ends at the line's
      // end, with the newline left unread.
      if (close != std::string_view::npos && (eol == std::string_view::npos || close < eol)) {
        code = r.src.substr(r.pos + 1, close - r.pos - 1);
        r.pos = close + 1;
      } else {
        const std::size_t e = eol == std::string_view::npos ? r.src.size() : eol;
        code = r.src.substr(r.pos + 1, e - r.pos - 1);
        r.pos = e;
      }
    }
    md::Code c;
    c.text = std::move(code);
    push_inline(r, DocNode(std::move(c)));
    return;
  }
  if (in(name, {"underline", "uline", "textsc", "textrm", "textsf", "textup", "textmd", "textnormal", "mbox",
                "hbox", "text", "textsuperscript", "textsubscript", "fbox", "framebox", "makebox", "hyperref",
                "emphasize", "textls"}))
    return pass_arg(r);
  if (in(name, {"textcolor", "colorbox", "foreignlanguage", "scalebox", "raisebox", "parbox", "rotatebox",
                "fcolorbox", "resizebox", "hypertarget", "hyperlink"})) {
    // These have arguments that say how or where, before the one that holds the text:
    // "\textcolor{red}{x}" shows "x", "\resizebox" has a width and a height to drop.
    const int drop = in(name, {"fcolorbox", "resizebox"}) ? 2 : 1;
    for (int i = 0; i < drop; ++i) {
      skip_optionals(r);
      read_arg(r);
    }
    return pass_arg(r);
  }
  if (name == "href") {
    // The address is taken from the source and not parsed, so "~" and "_" in it are not treated as
    // markup.
    const std::string url = tex_url_text(read_arg(r).value_or(""));
    const auto text = read_arg(r);
    md::Link l;
    l.url = url;
    push_inline(r, DocNode(std::move(l), parse_inline(r.ctx, text.value_or(""))));
    return;
  }
  if (name == "url") {
    const std::string url = tex_url_text(read_arg(r).value_or(""));
    md::Link l;
    l.url = url;
    // An autolink needs a full address with its scheme; other targets become a normal link with
    // the address as its text.
    if (url.starts_with("http://") || url.starts_with("https://") || url.starts_with("ftp://"))
      l.style = md::kUrlAutolink;
    push_inline(r, DocNode(std::move(l), {md::text_node(url)}));
    return;
  }
  if (name == "nolinkurl") {
    r.text += tex_url_text(read_arg(r).value_or(""));
    return;
  }
  if (in(name,
         {"ref", "autoref", "Autoref", "cref", "Cref", "pageref", "nameref", "vref", "cpageref", "eqref"})) {
    skip_star(r);
    const std::string label(items::trim_ws(read_arg(r).value_or("")));
    // Labels are not resolved to numbers, so the label itself is printed: "[sec:a]", or "(eq:a)"
    // for an equation.
    r.text += name == "eqref" ? "(" + label + ")" : "[" + label + "]";
    return;
  }
  if (name == "includegraphics") {
    skip_star(r);
    skip_optionals(r);
    const std::string path(items::trim_ws(read_arg(r).value_or("")));
    md::Image img;
    img.url = path;
    push_inline(r, DocNode(std::move(img)));
    return;
  }
  if (name == "caption" || name == "captionof") {
    if (name == "captionof") read_arg(r);
    skip_star(r);
    optional_arg(r, true);
    DocNodes nodes = parse_inline(r.ctx, read_arg(r).value_or(""));
    // Inside a float the caption must be a block, because tex_float searches the blocks for it.
    // Elsewhere it is added as running text.
    if (r.ctx.float_depth > 0)
      push_block(r, DocNode(md::Caption{}, std::move(nodes)));
    else
      add_inlines(r, std::move(nodes));
    return;
  }
  // Included files are not opened. A notice with the command and its arguments takes their place,
  // so a reader sees that text is absent. The import commands take a folder and a file, hence two
  // arguments.
  if (in(name, {"input", "include", "subfile", "includeonly"}) || name.ends_with("import")) {
    const int count = name.ends_with("import") ? 2 : 1;
    std::string pieces;
    for (int i = 0; i < count; ++i) {
      skip_ws(r);
      if (r.pos < r.src.size() && r.src[r.pos] == '{') {
        pieces += "{" + std::string(braced(r)) + "}";
      } else {
        // The unbraced form "\input file" runs up to the next white space.
        std::size_t e = r.pos;
        while (e < r.src.size() && !std::isspace(static_cast<unsigned char>(r.src[e]))) ++e;
        pieces += " " + std::string(r.src.substr(r.pos, e - r.pos));
        r.pos = e;
      }
    }
    push_block(r, paragraph_text_node(fmt::format("［未展开的引入文件：\\{}{}］", name, pieces)));
    return;
  }
  if (name == "bibliography") {
    const std::string arg(items::trim_ws(read_arg(r).value_or("")));
    push_block(r, paragraph_text_node(fmt::format("［未展开的参考文献：{}］", arg)));
    return;
  }
  if (name == "printbibliography") {
    optional_arg(r, true);
    push_block(r, paragraph_text_node("［未展开的参考文献］"));
    return;
  }
  if (name == "abstract") {
    if (r.pos < r.src.size() && r.src[r.pos] == '{')
      push_block(r, DocNode(md::BlockQuote{}, parse_fragment(r.ctx, braced(r))));
    return;
  }
  if (in(name, {"def", "gdef", "edef", "xdef"})) {
    read_arg(r);
    const auto eol = r.src.find('\n', r.pos);
    const auto brace = r.src.find('{', r.pos);
    // Parameter text such as "#1#2" lies between the name and the body and is jumped over. A brace
    // on a later line is not taken, as it would belong to other text.
    if (brace != std::string_view::npos && (eol == std::string_view::npos || brace < eol)) {
      r.pos = brace;
      braced(r);
    }
    return;
  }
  if (name == "let") {
    read_arg(r);
    skip_ws(r);
    if (r.pos < r.src.size() && r.src[r.pos] == '=') ++r.pos;
    read_arg(r);
    return;
  }
  // A definition prints nothing: the name, the bracketed number and default of its parameters, and
  // the body are passed over in that order.
  if (in(name, {"newcommand", "renewcommand", "providecommand", "DeclareRobustCommand"})) {
    skip_star(r);
    read_arg(r);
    skip_optionals(r);
    read_arg(r);
    return;
  }
  if (in(name, {"newenvironment", "renewenvironment"})) {
    skip_star(r);
    read_arg(r);
    skip_optionals(r);
    read_arg(r);
    read_arg(r);
    return;
  }
  // Matches the whole family by name, such as "\citep", "\parencite" or "\Textcite", without
  // listing it.
  if (items::ascii_lower(name).find("cite") != std::string::npos && name != "nocite") {
    skip_star(r);
    const auto o1 = optional_arg(r, true);
    // With two optional arguments the first goes before the keys and the second after them; a
    // single one goes after. "\citep[see][p. 3]{a,b}" gives "[see a, b, p. 3]".
    const auto o2 = o1 ? optional_arg(r, true) : std::nullopt;
    const auto keys_arg = read_arg(r);
    std::string keys;
    std::string_view k = keys_arg.value_or("");
    std::size_t from = 0;
    while (from <= k.size()) {
      const auto comma = k.find(',', from);
      const std::string_view key =
          items::trim_ws(k.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
      if (!key.empty()) keys += (keys.empty() ? "" : ", ") + std::string(key);
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    std::string pre;
    std::string post;
    if (o1 && o2) {
      pre = arg_text(r.ctx, *o1);
      post = arg_text(r.ctx, *o2);
    } else if (o1) {
      post = arg_text(r.ctx, *o1);
    }
    r.text += "[";
    if (!pre.empty()) r.text += pre + " ";
    r.text += keys;
    if (!post.empty()) r.text += ", " + post;
    r.text += "]";
    return;
  }
}

constexpr std::string_view kFontDecls[] = {"bfseries", "bf", "itshape",  "it", "em",
                                           "slshape",  "sl", "ttfamily", "tt"};

// Handles a braced group in running text. If it opens with an old-style font switch, as in "{\bf
// x}", the switch covers the rest of the group; otherwise the braces just vanish.
void tex_group(TexReader& r) {
  const std::string_view content = braced(r);
  const std::string_view lead = items::trim_ws_start(content);
  if (lead.starts_with('\\')) {
    const std::size_t n = name_len(lead, 1);
    const std::string_view word = lead.substr(1, n);
    for (auto decl : kFontDecls) {
      // The full word is compared, so "\emph" is not mistaken for "\em", nor "\item" for "\it".
      if (word != decl) continue;
      const std::string_view rest_text = lead.substr(1 + n);
      if (decl == "ttfamily" || decl == "tt") {
        push_inline(r, code_from(r.ctx, rest_text));
      } else {
        const bool strong = decl == "bfseries" || decl == "bf";
        DocNodes kids = parse_inline(r.ctx, rest_text);
        if (strong)
          push_inline(r, DocNode(md::Strong{}, std::move(kids)));
        else
          push_inline(r, DocNode(md::Emphasis{}, std::move(kids)));
      }
      return;
    }
  }
  DocNodes blocks = parse_fragment(r.ctx, content);
  // A group with at most one paragraph is part of the sentence around it, so "a{b}c" stays one
  // word. A group with several blocks ends the open paragraph and adds them as they are.
  bool all_paragraphs = blocks.size() <= 1;
  for (const auto& b : blocks)
    if (!b.is<md::Paragraph>()) all_paragraphs = false;
  if (all_paragraphs) {
    if (!blocks.empty()) add_inlines(r, std::move(blocks[0].children));
    return;
  }
  flush_paragraph(r);
  for (auto& b : blocks) r.blocks.push_back(std::move(b));
}

// The combining character for accent commands made of a punctuation mark, such as "\'" or "\^",
// and 0 for a symbol that is no accent, which the caller uses as a test.
char32_t control_symbol_accent(char c) {
  switch (c) {
    case '"':
      return 0x308;
    case '\'':
      return 0x301;
    case '.':
      return 0x307;
    case '=':
      return 0x304;
    case '^':
      return 0x302;
    case '`':
      return 0x300;
    case '~':
      return 0x303;
    default:
      return 0;
  }
}

// The main loop: looks at one character, consumes at least that one and adds to the reader's
// output. Longer patterns come before their prefixes, "---" before "--" and "$$" before "$", or
// they could not match. The last paragraph is closed at the end, so the whole result is in the
// blocks.
void tex_parse_text(TexReader& r) {
  const std::string_view s = r.src;
  while (r.pos < s.size()) {
    const char c = s[r.pos];
    const bool typo = r.ctx.literal_depth == 0;
    if (c == ' ' || c == '\t' || c == '~') {
      tex_space(r);
      ++r.pos;
    } else if (c == '\n') {
      if (tex_is_par_break(s, r.pos)) {
        // The white space that follows is consumed in one go, so several blank lines make a single
        // paragraph break.
        flush_paragraph(r);
        while (r.pos < s.size() && std::isspace(static_cast<unsigned char>(s[r.pos]))) ++r.pos;
      } else {
        tex_space(r);
        ++r.pos;
      }
    } else if (c == '}') {
      // Matched braces are consumed as groups, so this one has no partner and is dropped.
      ++r.pos;
    } else if (typo && s.substr(r.pos).starts_with("``")) {
      r.text += "“";
      r.pos += 2;
    } else if (typo && c == '`') {
      r.text += "‘";
      ++r.pos;
    } else if (typo && s.substr(r.pos).starts_with("''")) {
      r.text += "”";
      r.pos += 2;
    } else if (typo && s.substr(r.pos).starts_with("---")) {
      r.text += "—";
      r.pos += 3;
    } else if (typo && s.substr(r.pos).starts_with("--")) {
      r.text += "–";
      r.pos += 2;
    } else if (c == '$') {
      if (s.substr(r.pos).starts_with("$$")) {
        // Without a closing pair the dollar signs are kept as text and parsing goes on behind
        // them, instead of turning the rest of the document into a formula.
        if (auto e = tex_find_unescaped(s, "$$", r.pos + 2)) {
          const std::string_view body = s.substr(r.pos + 2, *e - r.pos - 2);
          r.pos = *e + 2;
          push_math(r, body, true);
        } else {
          r.text += "$$";
          r.pos += 2;
        }
      } else {
        // A single unclosed dollar sign stays as well, as in a price.
        auto e = tex_find_unescaped(s, "$", r.pos + 1);
        if (e && *e > r.pos + 1) {
          const std::string_view body = s.substr(r.pos + 1, *e - r.pos - 1);
          r.pos = *e + 1;
          push_math(r, body, false);
        } else {
          r.text += '$';
          ++r.pos;
        }
      }
    } else if (c == '{') {
      tex_group(r);
    } else if (c == '\\') {
      const std::size_t start = r.pos;
      if (r.pos + 1 >= s.size()) {
        ++r.pos;
        continue;
      }
      const char n = s[r.pos + 1];
      if (is_letter(n)) {
        const std::size_t len = name_len(s, r.pos + 1);
        const std::string_view name = s.substr(r.pos + 1, len);
        // The reader is moved past the name before the call; tex_scan relies on that position.
        r.pos += 1 + len;
        tex_scan(r, name, start);
        continue;
      }
      r.pos += 2;
      if (n == ' ' || n == '\t' || n == '\n' || n == ',' || n == ':' || n == ';' || n == '>') {
        tex_space(r);
      } else if (std::string_view("!)-/@]").find(n) != std::string_view::npos) {
      } else if (n == '(') {
        math_until(r, "\\)", false);
      } else if (n == '[') {
        math_until(r, "\\]", true);
      } else if (n == '\\') {
        skip_star(r);
        // Spacing such as "\\[2pt]" is dropped if it stands on the same line. A bracket on the
        // next line is the start of that line's text.
        optional_arg(r, false);
        push_inline(r, DocNode(md::HardBreak{}));
      } else if (const char32_t mark = control_symbol_accent(n)) {
        const auto arg = read_arg(r);
        r.text += tex_accent(arg_text(r.ctx, arg.value_or("")), mark);
      } else {
        // Any other escaped character stands for itself, as in "\%" or "\_". The position is put
        // back onto it so that a multi-byte character is copied whole.
        std::size_t i = r.pos - 1;
        items::utf8_next(s, i);
        r.text.append(s, r.pos - 1, i - (r.pos - 1));
        r.pos = i;
      }
    } else {
      r.text += c;
      ++r.pos;
    }
  }
  flush_paragraph(r);
}

// Looks for a command that is followed at once by "{", "*" or "[", so that "\partial" does not
// count as "\part".
bool has_command(std::string_view text, std::string_view name) {
  const std::string needle = "\\" + std::string(name);
  for (auto k = text.find(needle); k != std::string_view::npos; k = text.find(needle, k + 1)) {
    const std::size_t after = k + needle.size();
    if (after < text.size() && (text[after] == '{' || text[after] == '*' || text[after] == '[')) return true;
  }
  return false;
}

}  // namespace

// Joins an accent to the first character of `base` and copies the rest unchanged. Known pairs give
// the precomposed letter. For others the combining mark is written after the letter, which
// displays the same. An empty base gives the mark alone.
std::string tex_accent(std::string_view base, char32_t mark) {
  if (base.empty()) {
    std::string out;
    items::utf8_append(out, mark);
    return out;
  }
  std::size_t i = 0;
  char32_t first = items::utf8_next(base, i);
  // Sources write "\'{\i}" with a dotless i to make room for the accent; the table lists the plain
  // letter, so this gives "í".
  if (first == 0x131) first = 'i';
  // One row per mark, with two strings of equal length: the letter at position k in the first has
  // its accented form at k in the second. An entry must be added to both.
  static const std::pair<char32_t, std::pair<std::u32string_view, std::u32string_view>> table[] = {
      {0x301, {U"aeiouyAEIOUYcnszCNSZ", U"áéíóúýÁÉÍÓÚÝćńśźĆŃŚŹ"}},
      {0x300, {U"aeiouAEIOU", U"àèìòùÀÈÌÒÙ"}},
      {0x302, {U"aeiouAEIOU", U"âêîôûÂÊÎÔÛ"}},
      {0x308, {U"aeiouyAEIOUY", U"äëïöüÿÄËÏÖÜŸ"}},
      {0x303, {U"anoANO", U"ãñõÃÑÕ"}},
      {0x327, {U"cCsS", U"çÇşŞ"}},
      {0x30C, {U"cszrnCSZRNeE", U"čšžřňČŠŽŘŇěĚ"}},
      {0x30A, {U"aAuU", U"åÅůŮ"}},
      {0x304, {U"aeiouAEIOU", U"āēīōūĀĒĪŌŪ"}},
      {0x306, {U"agAG", U"ăğĂĞ"}},
      {0x30B, {U"oOuU", U"őŐűŰ"}},
      {0x307, {U"zZ", U"żŻ"}},
      {0x328, {U"aeAE", U"ąęĄĘ"}}};
  std::string out;
  for (const auto& [m, row] : table) {
    if (m != mark) continue;
    const auto k = row.first.find(first);
    if (k != std::u32string_view::npos) {
      items::utf8_append(out, row.second[k]);
      out += base.substr(i);
      return out;
    }
  }
  items::utf8_append(out, first);
  items::utf8_append(out, mark);
  out += base.substr(i);
  return out;
}

namespace {

// Environments the document itself defines whose body is code: listings of "\lstnewenvironment" and
// environments whose begin code opens a verbatim one. Their comment signs are text.
std::vector<std::string> user_verbatim_envs(std::string_view text) {
  std::vector<std::string> out;
  // The name starts with its backslash, so the search for the first command does not hit inside
  // the second.
  for (std::string_view cmd : {"\\newenvironment", "\\renewenvironment", "\\lstnewenvironment"}) {
    for (auto at = text.find(cmd); at != std::string_view::npos; at = text.find(cmd, at + 1)) {
      std::size_t k = at + cmd.size();
      // A longer command that merely begins with this name is a different one.
      if (k < text.size() && is_letter(text[k])) continue;
      auto skip_blank = [&] {
        while (k < text.size() && (std::isspace(static_cast<unsigned char>(text[k])) || text[k] == '*')) ++k;
      };
      skip_blank();
      if (k >= text.size() || text[k] != '{') continue;
      // The distance limits here and for the begin code below keep an unclosed brace from causing
      // a scan to the end of the text at each definition.
      const auto name_end = tex_match_brace(text, k, k + 256);
      if (!name_end) continue;
      const std::string name(items::trim_ws(text.substr(k + 1, *name_end - k - 1)));
      if (cmd == "\\lstnewenvironment") {
        out.push_back(name);
        continue;
      }
      k = *name_end + 1;
      skip_blank();
      // Passes the number of parameters and their default, as in "[1][x]", to reach the begin
      // code.
      while (k < text.size() && text[k] == '[') {
        const auto close = tex_match_bracket(text, k);
        if (!close) break;
        k = *close + 1;
        skip_blank();
      }
      if (k >= text.size() || text[k] != '{') continue;
      const auto code_end = tex_match_brace(text, k, k + 4096);
      if (!code_end) continue;
      const std::string_view code = text.substr(k, *code_end - k);
      // One verbatim begin in the begin code is enough, whatever surrounds it.
      for (auto b = code.find("\\begin{"); b != std::string_view::npos; b = code.find("\\begin{", b + 1)) {
        const auto close = code.find('}', b + 7);
        if (close != std::string_view::npos && is_verbatim_env(code.substr(b + 7, close - b - 7))) {
          out.push_back(name);
          break;
        }
      }
    }
  }
  return out;
}

}  // namespace

std::string tex_strip_comments(std::string_view text) {
  // Runs on the raw text because it must be known which environments hold code before any "%" can
  // be judged. The quick search spares documents without such definitions the scan.
  const std::vector<std::string> user_verbatim = text.find("environment") == std::string_view::npos
                                                     ? std::vector<std::string>{}
                                                     : user_verbatim_envs(text);
  auto verbatim = [&](std::string_view name) {
    return is_verbatim_env(name) ||
           std::find(user_verbatim.begin(), user_verbatim.end(), name) != user_verbatim.end();
  };
  std::string out;
  // Holds the closing tag while inside a verbatim environment. Lines are copied unchanged until
  // one contains it, and that line is copied whole too.
  std::optional<std::string> verbatim_end;
  bool joined = false;  // the previous line's comment removed its end
  std::size_t from = 0;
  while (from < text.size()) {
    const auto nl = text.find('\n', from);
    std::string_view line =
        text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    const bool has_nl = nl != std::string_view::npos;
    from = has_nl ? nl + 1 : text.size();
    if (verbatim_end) {
      out += line;
      if (has_nl) out += '\n';
      if (line.find(*verbatim_end) != std::string_view::npos) verbatim_end.reset();
      continue;
    }
    if (joined) {
      // In TeX a comment swallows its line end and the blanks that start the next line: "foo%"
      // followed by "  bar" gives "foobar". If the next line is blank it must still end the
      // paragraph, so the removed newline is put back.
      if (items::trim_ws(line).empty()) out += '\n';
      line = items::trim_ws_start(line);
    }
    joined = false;
    std::size_t k = 0;
    bool comment = false;
    while (k < line.size()) {
      if (line[k] == '%') {
        comment = true;
        break;
      }
      if (line[k] == '\\') {
        if (line.substr(k + 1).starts_with("begin{")) {
          const auto close = line.find('}', k + 7);
          if (close != std::string_view::npos && verbatim(line.substr(k + 7, close - k - 7))) {
            const std::string end_tag = "\\end{" + std::string(line.substr(k + 7, close - k - 7)) + "}";
            // An environment that closes on its own line is jumped over, and the rest of the line
            // is checked for a comment as usual.
            const auto e = line.find(end_tag, close + 1);
            if (e != std::string_view::npos) {
              k = e + end_tag.size();
              continue;
            }
            verbatim_end = end_tag;
            // The rest of the line belongs to the verbatim text, so a "%" in it is kept.
            k = line.size();
            break;
          }
        }
        // Steps over "\%" and inline verbatim, whose percent signs start no comment.
        k = tex_skip_command(line, k);
        continue;
      }
      ++k;
    }
    out += line.substr(0, comment ? k : line.size());
    if (comment)
      joined = true;
    else if (has_nl)
      out += '\n';
  }
  return out;
}

// Runs the stages in a fixed order: comments, macros, preamble, body, footnotes, pictures,
// rendering. Without `pictures_dir` no pictures are collected and the asset list keeps its
// default.
ReaderOutput tex_text_to_markdown(std::string_view source, const std::filesystem::path* pictures_dir) {
  // Comes before anything that matches braces, since a brace inside a comment would upset the
  // balance.
  const std::string stripped = tex_strip_comments(source);
  // Expanded text grows with what the document defines, not without end: a macro that calls itself
  // stops at 64 times the source (never under 1 MiB), before the expander's own caps.
  TexMacroLimits limits;
  // A source up to 16 KiB gets the full 1 MiB, one of 100 KiB gets 6400 KiB. The outer minimum
  // keeps the expander's own limit as the ceiling.
  limits.max_bytes =
      std::min(limits.max_bytes, std::max<std::size_t>(std::size_t{1} << 20, 64 * stripped.size()));
  // Owns the text that the preamble, the body and the argument views point into, so it has to live
  // until the nodes are rendered.
  const std::string text = tex_expand_macros(stripped, limits).text;
  std::string_view preamble;
  std::string_view body = text;
  // Without "\begin{document}" the whole text is the body and the preamble is empty, so a fragment
  // converts too. The 16 is the length of that tag.
  if (const auto b = text.find("\\begin{document}"); b != std::string::npos) {
    preamble = std::string_view(text).substr(0, b);
    body = std::string_view(text).substr(b + 16);
    if (const auto e = body.find("\\end{document}"); e != std::string_view::npos) body = body.substr(0, e);
  }
  TexContext ctx;
  // The highest sectioning command in use becomes heading level 1, so an article does not start at
  // level 3. This must be settled before the first heading is parsed.
  ctx.section_base = has_command(body, "part") ? 0 : has_command(body, "chapter") ? 1 : 2;
  ctx.has_chapters = has_command(body, "chapter");
  {
    TexReader pre(preamble, ctx);
    // Only looks for the metadata commands and passes over the other source character by
    // character, so settings and definitions in the preamble add no text.
    while (pre.pos < preamble.size()) {
      if (preamble[pre.pos] != '\\') {
        ++pre.pos;
        continue;
      }
      const std::size_t n = name_len(preamble, pre.pos + 1);
      const std::string_view name = preamble.substr(pre.pos + 1, n);
      if (n == 0) {
        // Steps over a control symbol whole, so the second backslash of "\\" does not start a
        // command name.
        pre.pos += 2;
        continue;
      }
      pre.pos += 1 + n;
      if (in(name, {"title", "author", "date", "newtheorem", "numberwithin"})) tex_meta_command(pre, name);
    }
  }
  TexReader reader(body, ctx);
  tex_parse_text(reader);
  DocNodes nodes = std::move(reader.blocks);
  // Has to follow the body's parse, during which the definitions are collected. They end up behind
  // the last block.
  doc_nodes_append(nodes, ctx.footnotes);

  ReaderOutput out;
  if (pictures_dir) {
    // "\graphicspath{{figs/}{img/}}" names the folders pictures are looked up in.
    std::vector<std::string> graphics;
    if (const auto g = preamble.find("\\graphicspath"); g != std::string_view::npos) {
      TexReader gp(preamble.substr(g + 13), ctx);
      if (const auto arg = read_arg(gp)) {
        TexReader dirs(*arg, ctx);
        // The argument is a row of braced folders, read one at a time; anything else ends the
        // list.
        while (true) {
          skip_ws(dirs);
          if (dirs.pos >= arg->size() || (*arg)[dirs.pos] != '{') break;
          graphics.emplace_back(items::trim_ws(braced(dirs)));
        }
      }
    }
    // Comes before rendering, which takes the nodes over.
    out.assets = markup_pictures_collect(nodes, *pictures_dir, graphics);
  }
  out.markdown = doc_nodes_render(std::move(nodes));
  out.title = ctx.title;
  out.authors = std::move(ctx.authors);
  out.year = ctx.year;
  out.format = "tex";
  return out;
}

ReaderOutput tex_file_read(const std::filesystem::path& path) {
  // A bare file name has no parent path; "." then makes pictures resolve against the current
  // directory.
  const std::filesystem::path dir =
      path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  return tex_text_to_markdown(text_prepare(document_bytes(path, "读取 .tex 失败")), &dir);
}

}  // namespace varo
