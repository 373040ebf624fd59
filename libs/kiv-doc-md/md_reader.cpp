/*
 * Turns Markdown text into DocNode trees with the cmark-gfm parser. doc_md_parse builds the
 * parser's tree, and Lowerer walks it recursively and makes one list of nodes per level. Source
 * maps the parser's line and column positions to byte spans, which also lets the code look up
 * details in the input that the tree lacks, such as link styles and footnote labels. Link
 * definitions are then recovered from uncovered lines and merged in by position. Input that cannot
 * be parsed or is nested too deeply goes through doc_md_paragraphs instead.
 */
#include "libs/kiv-doc-md/md_reader.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <regex>

namespace kiv::md {

namespace {

// Holds a view and not a copy, so the input must stay alive as long as this object.
struct Source {
  std::string_view text;
  std::vector<std::size_t> line_starts;

  explicit Source(std::string_view t) : text(t) {
    line_starts.push_back(0);
    for (std::size_t i = 0; i < t.size(); ++i)
      if (t[i] == '\n') line_starts.push_back(i + 1);
  }
  std::size_t at(int line, int col) const {
    if (line < 1) return 0;
    std::size_t l = std::min<std::size_t>(static_cast<std::size_t>(line - 1), line_starts.size() - 1);
    std::size_t off = line_starts[l] + static_cast<std::size_t>(std::max(col, 1) - 1);
    return std::min(off, text.size());
  }
  Span span(cmark_node* n, Span fallback) const {
    int sl = cmark_node_get_start_line(n), sc = cmark_node_get_start_column(n);
    int el = cmark_node_get_end_line(n), ec = cmark_node_get_end_column(n);
    // Some nodes carry no position; they get the span of their parent.
    if (sl <= 0 || el <= 0) return fallback;
    std::size_t start = at(sl, sc);
    std::size_t end;
    if (ec <= 0) {
      // Ends at the end of the line before.
      std::size_t l = std::min<std::size_t>(static_cast<std::size_t>(el - 1), line_starts.size() - 1);
      // Steps back over the newline before this line, so the span ends with the previous line's
      // content.
      end = line_starts[l] > 0 ? line_starts[l] - 1 : 0;
    } else {
      // The parser's end column is inclusive while a Span ends one past the last byte, hence the
      // added 1.
      end = std::min(at(el, ec) + 1, text.size());
    }
    // Keeps the length from going negative, since the subtraction in slice() is unsigned and would
    // wrap.
    if (end < start) end = start;
    return Span{start, end};
  }
  std::string_view slice(Span s) const { return text.substr(s.start, s.end - s.start); }
};

std::string lit(cmark_node* n) {
  const char* s = cmark_node_get_literal(n);
  // The parser returns null for nodes without a literal, and a std::string must not be built from
  // null.
  return s ? s : "";
}

// Dollar math inside text: "$$x$$" shows display math, "$x$" inline math.
void push_text_with_math(DocNodes& out, const std::string& text, Span span) {
  // plain marks where the text not yet written out begins, and i is the scan position.
  std::size_t i = 0, plain = 0;
  auto flush = [&](std::size_t upto) {
    if (upto > plain) {
      std::string t = text.substr(plain, upto - plain);
      // Text next to text is joined, so words and soft line breaks that the parser reports as
      // separate nodes end up in one Text. The joined node keeps the span of its first piece.
      if (!out.empty() && out.back().is<Text>())
        out.back().as<Text>()->text += t;
      else
        out.push_back(doc_node_new(Text{t}, span));
    }
  };
  while (i < text.size()) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      // The character after a backslash is skipped, so a dollar sign there does not open math.
      // Both characters stay in the text.
      i += 2;
      continue;
    }
    if (text[i] != '$') {
      ++i;
      continue;
    }
    // The double sign is tested first, as a single "$" would match it as well.
    bool display = text.compare(i, 2, "$$") == 0;
    std::string delim = display ? "$$" : "$";
    std::size_t close = text.find(delim, i + delim.size());
    // Without a closing delimiter, or with nothing between the two, the signs remain ordinary
    // text.
    if (close == std::string::npos || close == i + delim.size()) {
      i += delim.size();
      continue;
    }
    // Text before the formula must go out first to keep the order. In "a $x$ b" this writes "a ",
    // then comes the math "x", plain becomes 5, and the last flush writes " b".
    flush(i);
    out.push_back(doc_node_new(Math{text.substr(i + delim.size(), close - i - delim.size()), display}, span));
    i = close + delim.size();
    plain = i;
  }
  flush(text.size());
}

struct Lowerer {
  const Source& src;

  // All siblings share one output list, which is what lets a text piece join the one before it.
  // The parent span serves as the fallback for children without a position.
  DocNodes children(cmark_node* n, Span parent) {
    DocNodes out;
    for (cmark_node* c = cmark_node_first_child(n); c; c = cmark_node_next(c)) lower(c, parent, out);
    return out;
  }

  // The parser's tree does not tell how a link was spelled, so the style is read from the source
  // slice. The call may also shorten url and fill in reference.
  std::uint8_t link_style(Span s, std::string& url, std::string& reference) {
    std::string_view t = src.slice(s);
    if (!t.empty() && t[0] == '<') {
      // The parser adds "mailto:" to e-mail autolinks. It is removed only if the source did not
      // contain it, so that the writer can reproduce the original spelling.
      if (url.rfind("mailto:", 0) == 0 && t.find("mailto:") == std::string_view::npos) {
        url = url.substr(7);
        return kEmailAutolink;
      }
      return kUrlAutolink;
    }
    // A link that begins with no bracket was recognised from bare text. It is stored as inline,
    // and the writer can turn it back into bare text.
    if (t.empty() || (t[0] != '[' && t.rfind("![", 0) != 0)) return kInline;
    // Find the bracket that closes the link text.
    std::size_t i = t[0] == '!' ? 2 : 1;
    int depth = 1;
    // Escaped brackets are skipped and nested ones counted. For "[a][b]" the loop stops at i = 3,
    // one past the first "]", so the rest is "[b]" and the label text is "a".
    for (; i < t.size() && depth > 0; ++i) {
      if (t[i] == '\\')
        ++i;
      else if (t[i] == '[')
        ++depth;
      else if (t[i] == ']')
        --depth;
    }
    // A backslash at the very end can push i past the slice, and substr would throw there.
    std::string_view rest = t.substr(std::min(i, t.size()));
    std::string_view label_text = t.substr(t[0] == '!' ? 2 : 1, i > 0 ? i - (t[0] == '!' ? 3 : 2) : 0);
    if (!rest.empty() && rest[0] == '(') return kInline;
    // Must be tested before the plain "[" case, which would take "[]" for a full reference.
    if (rest.rfind("[]", 0) == 0) {
      reference = std::string(label_text);
      return kCollapsedReference;
    }
    if (!rest.empty() && rest[0] == '[') {
      reference = std::string(rest.substr(1, rest.find(']') - 1));
      return kFullReference;
    }
    reference = std::string(label_text);
    return kShortcutReference;
  }

  // The parser keeps footnote labels to itself; they are read from the
  // source: "[^label]" at a reference, "[^label]:" starting a definition's line.
  std::string footnote_label(Span s, bool definition) {
    std::size_t from = s.start;
    if (definition) {
      // A definition is searched from the first non-blank of its line, since a span that begins
      // after the marker would miss it. Start 0 is handled apart, because 0 - 1 would wrap and
      // make rfind search from the end of the text.
      std::size_t line = s.start == 0 ? std::string_view::npos : src.text.rfind('\n', s.start - 1);
      from = line == std::string_view::npos ? 0 : line + 1;
      while (from < src.text.size() && (src.text[from] == ' ' || src.text[from] == '\t')) ++from;
    }
    std::size_t open = src.text.find("[^", from);
    if (open == std::string_view::npos) return {};
    std::size_t close = src.text.find(']', open + 2);
    if (close == std::string_view::npos) return {};
    return std::string(src.text.substr(open + 2, close - open - 2));
  }

  void lower(cmark_node* n, Span parent, DocNodes& out) {
    Span s = src.span(n, parent);
    // The types of extension nodes are set up at run time and cannot be case labels, so tables and
    // strikethrough are recognised by this name after the switch.
    std::string type = cmark_node_get_type_string(n);
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_PARAGRAPH:
        out.push_back(DocNode(Paragraph{}, children(n, s), s));
        return;
      case CMARK_NODE_HEADING:
        out.push_back(
            DocNode(Heading{static_cast<std::uint8_t>(cmark_node_get_heading_level(n))}, children(n, s), s));
        return;
      case CMARK_NODE_BLOCK_QUOTE:
        out.push_back(DocNode(BlockQuote{}, children(n, s), s));
        return;
      case CMARK_NODE_LIST: {
        List l;
        l.ordered = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
        // Bullet lists have no number of their own and get 1.
        l.start = l.ordered ? static_cast<std::uint32_t>(cmark_node_get_list_start(n)) : 1u;
        l.tight = cmark_node_get_list_tight(n) != 0;
        out.push_back(DocNode(l, children(n, s), s));
        return;
      }
      case CMARK_NODE_ITEM: {
        ListItem item;
        // A task item has the ordinary item type and differs only by name. For other items the
        // task field is left as constructed.
        if (type == "tasklist") item.task = cmark_gfm_extensions_get_tasklist_item_checked(n) ? 1 : 0;
        out.push_back(DocNode(item, children(n, s), s));
        return;
      }
      case CMARK_NODE_CODE_BLOCK: {
        Code c;
        c.block = true;
        c.text = lit(n);
        std::string_view t = src.slice(s);
        std::size_t b = t.find_first_not_of(" \t");
        int fence_len = 0, fence_offset = 0;
        char fence_char = 0;
        // The source is checked for a fence as well as the parser's flag. The npos test must come
        // first, because substr throws for such a position.
        c.fenced = cmark_node_get_fenced(n, &fence_len, &fence_offset, &fence_char) != 0 ||
                   (b != std::string_view::npos && (t.substr(b, 3) == "```" || t.substr(b, 3) == "~~~"));
        if (c.fenced) {
          std::string info = cmark_node_get_fence_info(n) ? cmark_node_get_fence_info(n) : "";
          std::size_t sp = info.find_first_of(" \t");
          // Only the first run of blanks, between the language and the rest, shrinks to one space:
          // "cpp   a  b" becomes "cpp a  b". Trailing blanks with nothing after them are dropped.
          if (sp != std::string::npos) {
            std::size_t m = info.find_first_not_of(" \t", sp);
            info = m == std::string::npos ? info.substr(0, sp) : info.substr(0, sp) + " " + info.substr(m);
          }
          c.info = info;
        }
        out.push_back(doc_node_new(c, s));
        return;
      }
      case CMARK_NODE_HTML_BLOCK:
      case CMARK_NODE_HTML_INLINE:
        out.push_back(doc_node_new(Html{lit(n)}, s));
        return;
      case CMARK_NODE_THEMATIC_BREAK:
        out.push_back(doc_node_new(ThematicBreak{}, s));
        return;
      case CMARK_NODE_TEXT:
        push_text_with_math(out, lit(n), s);
        return;
      case CMARK_NODE_SOFTBREAK:
        // A soft break becomes a newline in the text, joined to a Text before it if there is one.
        push_text_with_math(out, "\n", s);
        return;
      case CMARK_NODE_LINEBREAK:
        out.push_back(doc_node_new(HardBreak{}, s));
        return;
      case CMARK_NODE_CODE: {
        Code c;
        c.text = lit(n);
        out.push_back(doc_node_new(c, s));
        return;
      }
      case CMARK_NODE_EMPH:
        out.push_back(DocNode(Emphasis{}, children(n, s), s));
        return;
      case CMARK_NODE_STRONG:
        out.push_back(DocNode(Strong{}, children(n, s), s));
        return;
      case CMARK_NODE_LINK: {
        Link l;
        l.url = cmark_node_get_url(n) ? cmark_node_get_url(n) : "";
        l.title = cmark_node_get_title(n) ? cmark_node_get_title(n) : "";
        // The URL must be filled in first, as link_style may strip its "mailto:".
        l.style = link_style(s, l.url, l.reference);
        out.push_back(DocNode(l, children(n, s), s));
        return;
      }
      case CMARK_NODE_IMAGE: {
        Image im;
        im.url = cmark_node_get_url(n) ? cmark_node_get_url(n) : "";
        im.title = cmark_node_get_title(n) ? cmark_node_get_title(n) : "";
        DocNodes kids = children(n, s);
        // Has to happen before the children are moved into the node.
        im.alt = plain_text(kids);
        im.style = link_style(s, im.url, im.reference);
        out.push_back(DocNode(im, std::move(kids), s));
        return;
      }
      case CMARK_NODE_FOOTNOTE_DEFINITION:
        out.push_back(DocNode(FootnoteDefinition{footnote_label(s, true)}, children(n, s), s));
        return;
      case CMARK_NODE_FOOTNOTE_REFERENCE:
        out.push_back(doc_node_new(FootnoteReference{footnote_label(s, false)}, s));
        return;
      default:
        break;
    }
    if (type == "strikethrough") {
      out.push_back(DocNode(Strikethrough{}, children(n, s), s));
    } else if (type == "table") {
      Table t;
      uint16_t cols = cmark_gfm_extensions_get_table_columns(n);
      uint8_t* al = cmark_gfm_extensions_get_table_alignments(n);
      for (uint16_t i = 0; i < cols; ++i) {
        char a = al ? static_cast<char>(al[i]) : 0;
        // Holds one byte per column: 1 for left, 2 for centre, 3 for right and 0 for none. Zero
        // bytes are real entries, so use size() and do not treat this as a C string.
        t.alignments += a == 'l' ? '\1' : a == 'c' ? '\2' : a == 'r' ? '\3' : '\0';
      }
      out.push_back(DocNode(t, children(n, s), s));
    } else if (type == "table_header") {
      // The parser gives the header row a type name of its own; here it becomes a TableRow with
      // its flag set.
      out.push_back(DocNode(TableRow{true}, children(n, s), s));
    } else if (type == "table_row") {
      out.push_back(
          DocNode(TableRow{cmark_gfm_extensions_get_table_row_is_header(n) != 0}, children(n, s), s));
    } else if (type == "table_cell") {
      out.push_back(DocNode(TableCell{}, children(n, s), s));
    } else {
      // An unknown node turns into a Group, so its children are kept.
      out.push_back(DocNode(Group{}, children(n, s), s));
    }
  }
};

}  // namespace

// Splits text at blank lines and reads no Markdown at all. "a\nb\n\nc" gives two paragraphs with
// the spans 0 to 3 and 5 to 6, and the line break inside the first stays in its text.
DocNodes doc_md_paragraphs(std::string_view text) {
  DocNodes out;
  std::size_t i = 0;
  std::optional<std::size_t> run_start;
  std::size_t run_end = 0;
  // Does nothing when no paragraph is open, so repeated blank lines and the call after the loop
  // add no empty nodes.
  auto close = [&] {
    if (!run_start) return;
    Span s{*run_start, run_end};
    DocNode p(Paragraph{}, s);
    p.children.push_back(doc_node_new(Text{std::string(text.substr(*run_start, run_end - *run_start))}, s));
    out.push_back(std::move(p));
    run_start.reset();
  };
  while (i <= text.size()) {
    std::size_t nl = text.find('\n', i);
    std::size_t e = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(i, e - i);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool blank = line.find_first_not_of(" \t\f\v") == std::string_view::npos;
    if (blank)
      close();
    else {
      if (!run_start) run_start = i;
      // Measured after carriage returns are trimmed, so a paragraph does not end in one. Those
      // between its lines remain.
      run_end = i + line.size();
    }
    if (nl == std::string_view::npos) break;
    i = nl + 1;
  }
  close();
  return out;
}

DocNodes doc_md_parse(std::string_view text) {
  if (text.empty()) return {};
  // Must run before the lookup by name below, which finds only registered extensions.
  cmark_gfm_core_extensions_ensure_registered();
  std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(
      cmark_parser_new(CMARK_OPT_SOURCEPOS | CMARK_OPT_FOOTNOTES | CMARK_OPT_UNSAFE), cmark_parser_free);
  // An extension that is not found is skipped, and its syntax then stays ordinary text.
  for (const char* ext : {"table", "strikethrough", "autolink", "tasklist"})
    if (cmark_syntax_extension* e = cmark_find_syntax_extension(ext))
      cmark_parser_attach_syntax_extension(parser.get(), e);
  cmark_parser_feed(parser.get(), text.data(), text.size());
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> doc(cmark_parser_finish(parser.get()),
                                                              cmark_node_free);
  if (!doc) return doc_md_paragraphs(text);
  // The lowering recurses once per level: a tree nested deeper than any
  // real document (quotes in quotes, emphasis in emphasis …) is read as
  // plain paragraphs instead of exhausting the stack.
  {
    constexpr int kMaxDepth = 256;
    int depth = 0, deepest = 0;
    cmark_iter* it = cmark_iter_new(doc.get());
    // The iterator does not recurse, so measuring the depth uses no extra stack, and it stops as
    // soon as the limit is passed.
    for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE && deepest <= kMaxDepth;) {
      cmark_node* node = cmark_iter_get_node(it);
      bool leaf = cmark_node_first_child(node) == nullptr;
      if (ev == CMARK_EVENT_ENTER && !leaf) deepest = std::max(deepest, ++depth);
      if (ev == CMARK_EVENT_EXIT) --depth;
    }
    // The iterator is a raw pointer, so it is freed before the early return below.
    cmark_iter_free(it);
    if (deepest > kMaxDepth) return doc_md_paragraphs(text);
  }
  Source src(text);
  Lowerer l{src};
  // The root itself gets no node; its children become the top-level list.
  DocNodes blocks = l.children(doc.get(), Span{0, text.size()});
  // The parser resolves link reference definitions and leaves them out of
  // its tree; they come back as Definition nodes from the lines that no
  // block covers.
  static const std::regex def_re(
      R"re(^ {0,3}\[([^\]]+)\]:[ \t]*<?([^\s>]*)>?(?:[ \t]+(?:"([^"]*)"|'([^']*)'|\(([^)]*)\)))?[ \t]*$)re");
  DocNodes defs;
  for (std::size_t line = 0; line < src.line_starts.size(); ++line) {
    std::size_t b = src.line_starts[line];
    std::size_t e = line + 1 < src.line_starts.size() ? src.line_starts[line + 1] - 1 : text.size();
    // Blank lines are skipped, since the end offset leaves out the newline.
    if (b >= e) continue;
    bool covered = false;
    // A line that starts inside a top-level block belongs to it, so text that looks like a
    // definition within a code block is not taken twice.
    for (const auto& blk : blocks)
      if (b >= blk.span.start && b < blk.span.end) covered = true;
    if (covered) continue;
    std::string ln(text.substr(b, e - b));
    if (!ln.empty() && ln.back() == '\r') ln.pop_back();
    std::smatch m;
    // The whole line must match, so a definition spread over several lines is not picked up. A
    // label that starts with "^" belongs to a footnote.
    if (!std::regex_match(ln, m, def_re) || m[1].str().rfind('^', 0) == 0) continue;
    // Each quoting form has its own group, and at most one of them matches. For the line [a]: u
    // 'T' the fourth group holds T; with no title, the fifth yields an empty string.
    std::string title = m[3].matched ? m[3].str() : m[4].matched ? m[4].str() : m[5].str();
    defs.push_back(doc_node_new(Definition{m[1].str(), m[2].str(), title}, Span{b, b + ln.size()}));
  }
  if (defs.empty()) return blocks;
  DocNodes merged;
  std::size_t k = 0;
  // The definitions were collected in source order, so one index is enough: each goes in before
  // the first block that starts after it, and the rest follow at the end.
  for (auto& blk : blocks) {
    while (k < defs.size() && defs[k].span.start < blk.span.start) merged.push_back(std::move(defs[k++]));
    merged.push_back(std::move(blk));
  }
  while (k < defs.size()) merged.push_back(std::move(defs[k++]));
  return merged;
}

}  // namespace kiv::md
