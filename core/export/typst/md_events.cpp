// Markdown read into the event stream the typst lowering consumes. The
// parser is cmark-gfm; dollar math, citation references and references to
// undefined footnotes are taken out of the text before parsing (as private
// tokens) because the parser would otherwise process escapes and emphasis
// inside formulas or drop them as plain brackets.
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <memory>
#include <set>

#include "core/export/typst/lower.h"

namespace varo::typst {

namespace {

// Token: U+E000, a kind letter, the index, U+E001.
constexpr std::string_view kOpen = "\xEE\x80\x80";
// Both delimiters are three-byte private-use characters with no meaning in Markdown, so a token
// passes through the parser as ordinary text. Between them stand one kind letter and a decimal
// index.
constexpr std::string_view kClose = "\xEE\x80\x81";

// A token's position in the vector is the index written into the text, so entries may not be
// removed or reordered once protect has emitted them.
struct Token {
  char kind;           // 'i' inline math, 'd' display math, 'c' citation, 'f' footnote reference
  std::string value;   // math source, key or label
  std::string source;  // the original text, for code and HTML
};

// The parser sees text; tokens holds what was cut out of it. The two belong together, since an
// index in text has a meaning only against this vector.
struct Protected {
  std::string text;
  std::vector<Token> tokens;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Marks the bytes that belong to fenced or indented code blocks.
std::vector<bool> code_lines(std::string_view text) {
  // One flag per input byte, so protect can test mask[i] with the same offset it uses for the
  // text.
  std::vector<bool> mask(text.size(), false);
  char fence = 0;
  std::size_t fence_len = 0;
  // Starting with prev_blank true lets an indented first line count as code.
  bool prev_blank = true, prev_indented = false;
  for (std::size_t b = 0; b < text.size();) {
    std::size_t nl = text.find('\n', b);
    std::size_t e = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(b, e - b);
    std::size_t lead = 0;
    while (lead < line.size() && line[lead] == ' ') ++lead;
    std::string_view rest = line.substr(lead);
    bool blank = rest.find_first_not_of(" \t\r\n") == std::string_view::npos;
    char fc = 0;
    std::size_t run = 0;
    // A fence may be indented by at most three spaces. The run length is kept because the closing
    // fence is measured against it.
    if (lead <= 3 && !rest.empty() && (rest[0] == '`' || rest[0] == '~')) {
      run = rest.find_first_not_of(rest[0]);
      if (run == std::string_view::npos) run = rest.size();
      if (run >= 3) fc = rest[0];
    }
    bool code = false;
    if (fence) {
      code = true;
      // The closing run must use the same character and be at least as long: a block opened with
      // four backticks is not ended by three. The closing line itself stays marked, as code was
      // set before fence is cleared.
      if (fc == fence && run >= fence_len) fence = 0;
    } else if (fc) {
      code = true;
      fence = fc;
      fence_len = run;
    } else if (!blank && lead >= 4 && (prev_blank || prev_indented)) {
      // Four spaces open a code block only after a blank line or another indented code line. After
      // paragraph text the same indentation merely continues the paragraph, where math and
      // citations still count.
      code = true;
    }
    // Excludes fence lines and fenced content, so an indented line right after a closing fence
    // does not pass for a continuation of indented code.
    prev_indented = code && !fence && !fc && lead >= 4;
    prev_blank = blank;
    if (code)
      for (std::size_t i = b; i < e; ++i) mask[i] = true;
    b = e;
  }
  return mask;
}

// The labels of definition lines ("[label]:" or "[^label]:"), lower-cased.
// A line scan, not a pattern over the whole text: lines can be very long.
std::set<std::string> labels(std::string_view text, bool notes) {
  std::set<std::string> out;
  for (std::size_t b = 0; b < text.size();) {
    std::size_t nl = text.find('\n', b);
    std::string_view line = text.substr(b, nl == std::string_view::npos ? std::string_view::npos : nl - b);
    b = nl == std::string_view::npos ? text.size() : nl + 1;
    std::size_t i = 0;
    while (i < line.size() && i < 3 && line[i] == ' ') ++i;
    if (i >= line.size() || line[i] != '[') continue;
    ++i;
    bool caret = i < line.size() && line[i] == '^';
    // Keeps the two label spaces apart: "[^a]:" is collected only when notes is true, "[a]:" only
    // when it is false.
    if (caret != notes) continue;
    if (caret) ++i;
    std::size_t close = line.find(']', i);
    // Needs a non-empty label with a colon directly after the bracket. For "[Ab]: url", i is 1 and
    // close is 3, which yields "ab" after lower-casing.
    if (close == std::string_view::npos || close == i || close + 1 >= line.size() || line[close + 1] != ':')
      continue;
    std::string l(line.substr(i, close - i));
    // protect folds its candidates in the same byte-wise way before looking them up, so both
    // places must change together. The cast matters because tolower is undefined for negative char
    // values.
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.insert(l);
  }
  return out;
}

// One pass from left to right in which the order of tests sets precedence: code block, escape,
// code span, math, bracket. An earlier match consumes its bytes, so a dollar sign inside a code
// span is never tried as math. What matches nothing is copied unchanged.
Protected protect(std::string_view text, bool cite_links) {
  const auto notes = labels(text, true);
  const auto defs = labels(text, false);
  const auto mask = code_lines(text);
  Protected p;
  p.text.reserve(text.size());
  // The index is read before the entry is appended, so it equals the entry's final position: the
  // third token, a citation, is written as "c2" between the delimiters.
  auto token = [&](char kind, std::string value, std::string_view source) {
    p.text += kOpen;
    p.text += kind;
    p.text += std::to_string(p.tokens.size());
    p.text += kClose;
    p.tokens.push_back({kind, std::move(value), std::string(source)});
  };
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (mask[i]) {
      p.text += c;
      ++i;
      continue;
    }
    // Both bytes are copied and skipped, so "\$" and "\[" open nothing here. The backslash is kept
    // for the parser, which resolves the escape itself.
    if (c == '\\' && i + 1 < text.size()) {
      p.text.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (c == '`') {
      std::size_t run = text.find_first_not_of('`', i);
      if (run == std::string_view::npos) run = text.size();
      std::size_t n = run - i;
      std::size_t k = run;
      std::optional<std::size_t> close;
      // A code span closes at a run of exactly n backticks; shorter and longer runs are content.
      // In "`` a ` b ``" n is 2, so the single backtick is passed over.
      while (k < text.size()) {
        std::size_t q = text.find('`', k);
        // A code span cannot reach into a code block, so a masked backtick ends the search.
        if (q == std::string_view::npos || mask[q]) break;
        std::size_t qe = text.find_first_not_of('`', q);
        if (qe == std::string_view::npos) qe = text.size();
        if (qe - q == n) {
          close = qe;
          break;
        }
        k = qe;
      }
      // Without a closing run only the opening backticks are copied, and the text after them is
      // scanned normally for math and citations.
      std::size_t end = close ? *close : run;
      p.text.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == '$') {
      bool display = i + 1 < text.size() && text[i + 1] == '$';
      if (display) {
        std::size_t close = text.find("$$", i + 2);
        // The condition close > i + 2 refuses an empty formula: in "$$$$" the closer sits right at
        // i + 2, so the dollars stay text.
        if (close != std::string_view::npos && close > i + 2 && !mask[close]) {
          std::string_view body = text.substr(i + 2, close - i - 2);
          // A blank line separates blocks, so two "$$" on either side of one are not paired.
          if (body.find("\n\n") == std::string_view::npos) {
            token('d', std::string(body), text.substr(i, close + 2 - i));
            i = close + 2;
            continue;
          }
        }
        // Both dollars are consumed together; otherwise the second would be tried as an inline
        // opener on the next round.
        p.text += "$$";
        i += 2;
        continue;
      }
      // An opening dollar must touch its formula, so "$ 5" remains text.
      if (i + 1 < text.size() && !is_space(text[i + 1])) {
        std::size_t k = i + 1;
        std::optional<std::size_t> close;
        while (k < text.size()) {
          // Skips the escaped character so that "\$" inside a formula does not close it. k may
          // step past the end, which the loop condition catches.
          if (text[k] == '\\') {
            k += 2;
            continue;
          }
          if (text[k] == '\n' && k + 1 < text.size() && text[k + 1] == '\n') break;
          if (text[k] == '$') {
            // Keeps prices out of math. In "$5 and $10" the second dollar follows a space and
            // precedes a digit, so it is refused as a closer. The first unescaped dollar decides:
            // the loop stops there whether or not it qualifies.
            bool digit_after = k + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[k + 1]));
            if (!is_space(text[k - 1]) && !digit_after && !(k + 1 < text.size() && text[k + 1] == '$'))
              close = k;
            break;
          }
          ++k;
        }
        if (close && !mask[*close]) {
          token('i', std::string(text.substr(i + 1, *close - i - 1)), text.substr(i, *close + 1 - i));
          i = *close + 1;
          continue;
        }
      }
      p.text += c;
      ++i;
      continue;
    }
    // A bracket after "!" belongs to an image and is left to the parser.
    if (c == '[' && (i == 0 || text[i - 1] != '!')) {
      std::size_t close = text.find(']', i + 1);
      std::size_t nl = text.find('\n', i + 1);
      // The closing bracket must be on the same line.
      if (close != std::string_view::npos && (nl == std::string_view::npos || close < nl)) {
        std::string inner(text.substr(i + 1, close - i - 1));
        char after = close + 1 < text.size() ? text[close + 1] : '\0';
        // A following "(" or "[" makes this a link with its own target, and ":" makes it a
        // definition; the parser needs all three intact.
        bool plain_after = after != '(' && after != ':' && after != '[';
        if (!inner.empty() && inner[0] == '^' && plain_after) {
          std::string label = inner.substr(1);
          std::string low = label;
          for (char& ch : low) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          // Footnotes that have a definition stay in the text for the parser to resolve. With no
          // "[^n]:" line, "[^n]" becomes a token with value "n" and the full "[^n]" as its source.
          if (!label.empty() && !notes.count(low)) {
            token('f', label, text.substr(i, close + 1 - i));
            i = close + 1;
            continue;
          }
        }
        if (cite_links && plain_after) {
          // "[@key]" and "[key]" yield the same key. The lookup in defs uses the bracket's whole
          // content instead, because that is what a link definition would be labelled with.
          std::string key = !inner.empty() && inner[0] == '@' ? inner.substr(1) : inner;
          std::string low = inner;
          for (char& ch : low) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          // A task box "[x]" at the start of a list item is no citation.
          std::size_t ls = text.rfind('\n', i == 0 ? 0 : i - 1);
          // Start of the current line: the byte after the previous newline, or 0 on the first
          // line.
          ls = ls == std::string_view::npos || i == 0 ? 0 : ls + 1;
          std::string_view before = text.substr(ls, i - ls);
          std::size_t k = before.find_first_not_of(" \t");
          bool task_box = false;
          if (k != std::string_view::npos) {
            std::size_t m = k;
            // Steps over a bullet, or over digits with "." or ")". For "12. [x]" m ends at 3; for
            // "12 [x]" it falls back to k, meaning no list marker was found.
            if (before[m] == '-' || before[m] == '*' || before[m] == '+') {
              ++m;
            } else {
              while (m < before.size() && std::isdigit(static_cast<unsigned char>(before[m]))) ++m;
              m = m > k && m < before.size() && (before[m] == '.' || before[m] == ')') ? m + 1 : k;
            }
            // True when a marker was found and at least one blank, and nothing else, lies between
            // it and the bracket. "- [x]" qualifies; "-[x]" does not.
            task_box =
                m > k && m < before.size() && before.find_first_not_of(" \t", m) == std::string_view::npos;
          }
          // A bracket with a matching link definition stays a link, so a definition takes
          // precedence over a citation of the same name.
          if (is_cite_key(key) && !defs.count(low) && !task_box) {
            token('c', key, text.substr(i, close + 1 - i));
            i = close + 1;
            continue;
          }
        }
      }
    }
    p.text += c;
    ++i;
  }
  return p;
}

// Puts the original text back in place of the tokens.
std::string restore(const std::string& s, const std::vector<Token>& tokens) {
  // Quick exit for the common case of a string without tokens.
  if (s.find(kOpen) == std::string::npos) return s;
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t o = s.find(kOpen, i);
    if (o == std::string::npos) break;
    std::size_t c = s.find(kClose, o);
    if (c == std::string::npos) break;
    out.append(s, i, o - i);
    // The digits begin after the three delimiter bytes and the kind letter. With o at 5 and c at
    // 11 they start at 9 and are 11 - 5 - 3 - 1 = 2 long.
    std::size_t idx = std::stoul(s.substr(o + kOpen.size() + 1, c - o - kOpen.size() - 1));
    out += idx < tokens.size() ? tokens[idx].source : "";
    i = c + kClose.size();
  }
  out.append(s, i, std::string::npos);
  return out;
}

// Turns the parsed tree into a flat event list. It only refers to the tokens and the protected
// text, so their owner must outlive it, while the events hold their own strings. src has to be the
// text the parser was fed, because node positions count lines and columns in that text.
struct Walker {
  const std::vector<Token>& tokens;
  std::string_view src;  // the protected text, for footnote labels
  std::vector<MdEvent> out;

  void push(Ev k, std::string text = {}) {
    MdEvent e;
    e.kind = k;
    e.text = std::move(text);
    out.push_back(std::move(e));
  }

  // Splits a text node around its tokens: "a ", a formula and " b" become Text, InlineMath, Text.
  // An opener without a closer is emitted as plain text along with the rest, and an empty string
  // produces no event.
  void text_with_tokens(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
      std::size_t o = s.find(kOpen, i);
      std::size_t c = o == std::string::npos ? std::string::npos : s.find(kClose, o);
      if (o == std::string::npos || c == std::string::npos) {
        push(Ev::Text, s.substr(i));
        return;
      }
      if (o > i) push(Ev::Text, s.substr(i, o - i));
      char kind = s[o + kOpen.size()];
      std::size_t idx = std::stoul(s.substr(o + kOpen.size() + 1, c - o - kOpen.size() - 1));
      if (idx < tokens.size()) {
        const Token& t = tokens[idx];
        if (kind == 'i') {
          push(Ev::InlineMath, t.value);
        } else if (kind == 'd') {
          push(Ev::DisplayMath, t.value);
        } else if (kind == 'f') {
          push(Ev::FootRef, t.value);
        } else if (kind == 'c') {
          // A citation becomes a complete link of three events, so consumers see balanced start
          // and end. The "varo-cite:" prefix on the target tells it apart from a real link, and
          // the key doubles as the visible text.
          MdEvent e;
          e.kind = Ev::LinkStart;
          e.text = "varo-cite:" + t.value;
          e.link = LinkKind::Shortcut;
          out.push_back(std::move(e));
          push(Ev::Text, t.value);
          push(Ev::LinkEnd);
        }
      }
      i = c + kClose.size();
    }
  }

  static std::string lit(cmark_node* n) {
    // The literal may be null, and a std::string must not be built from a null pointer.
    const char* s = cmark_node_get_literal(n);
    return s ? s : "";
  }

  std::string footnote_label(cmark_node* n, bool definition) {
    // A reference's literal is its number, not its label.
    std::string l = definition ? lit(n) : "";
    if (!l.empty()) return l;
    int line = cmark_node_get_start_line(n), col = cmark_node_get_start_column(n);
    std::size_t at = 0;
    for (int k = 1; k < line && at != std::string_view::npos; ++k) {
      at = src.find('\n', at);
      if (at != std::string_view::npos) ++at;
    }
    if (at == std::string_view::npos) return {};
    // Columns also count from 1. A reference starts its search at its own column, so that a second
    // reference on the line does not pick up the label of the first.
    if (!definition) at += static_cast<std::size_t>(std::max(col, 1) - 1);
    std::size_t open = src.find("[^", at);
    if (open == std::string_view::npos) return {};
    std::size_t close = src.find(']', open + 2);
    if (close == std::string_view::npos) return {};
    return std::string(src.substr(open + 2, close - open - 2));
  }

  // Runs when the heading is entered, before its children are visited. That order lets it shorten
  // the last text node so that the later Text event no longer carries the attribute block.
  void heading(cmark_node* n) {
    MdEvent e;
    e.kind = Ev::HeadingStart;
    e.level = cmark_node_get_heading_level(n);
    // A trailing "{.class #id key=value}" block gives the heading's classes.
    cmark_node* last = cmark_node_last_child(n);
    // The block is looked for only in a plain text node at the very end; a heading ending in
    // emphasis or code keeps its text untouched.
    if (last && cmark_node_get_type(last) == CMARK_NODE_TEXT) {
      std::string t = lit(last);
      std::size_t end = t.find_last_not_of(" \t\r\n");
      std::size_t open = end == std::string::npos || t[end] != '}' ? std::string::npos : t.rfind('{', end);
      // The closing brace must be the last visible character and the first "}" after the chosen
      // "{", otherwise the braces are ordinary text.
      if (open != std::string::npos && t.find('}', open) == end) {
        std::string inner = t.substr(open + 1, end - open - 1);
        std::size_t cut = open;
        while (cut > 0 && is_space(t[cut - 1])) --cut;
        std::vector<std::string> words;
        std::size_t a = 0;
        bool ok = true;
        while (a < inner.size()) {
          while (a < inner.size() && is_space(inner[a])) ++a;
          std::size_t b = a;
          while (b < inner.size() && !is_space(inner[b])) ++b;
          if (b > a) words.emplace_back(inner.substr(a, b - a));
          a = b;
        }
        // One word of another form rejects the whole block, so a title such as "The set {a b}"
        // keeps its braces.
        for (const auto& w : words)
          if (!(w[0] == '.' || w[0] == '#' || w.find('=') != std::string::npos)) ok = false;
        if (ok && !words.empty()) {
          // "Intro {.lead #top}" gives the class "lead" and the title "Intro". Ids and key=value
          // words are accepted but not stored, and they disappear with the block.
          for (const auto& w : words)
            if (w[0] == '.' && w.size() > 1) e.classes.push_back(w.substr(1));
          cmark_node_set_literal(last, t.substr(0, cut).c_str());
        }
      }
    }
    out.push_back(std::move(e));
  }

  // The iterator reports containers on entry and exit, but leaves such as text, code and breaks on
  // entry only. Leaf cases therefore push without testing enter, and container cases must test it
  // to keep start and end events paired.
  void walk(cmark_node* root) {
    cmark_iter* it = cmark_iter_new(root);
    cmark_event_type ev;
    while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) {
      cmark_node* n = cmark_iter_get_node(it);
      bool enter = ev == CMARK_EVENT_ENTER;
      // Extension nodes have type ids assigned at run time, which cannot be case labels, so they
      // are recognised by name. Task items still have the ITEM type and differ only in this
      // string.
      std::string type = cmark_node_get_type_string(n);
      switch (cmark_node_get_type(n)) {
        case CMARK_NODE_DOCUMENT:
          continue;
        case CMARK_NODE_PARAGRAPH: {
          cmark_node* parent = cmark_node_parent(n);
          cmark_node* list =
              parent && cmark_node_get_type(parent) == CMARK_NODE_ITEM ? cmark_node_parent(parent) : nullptr;
          // Paragraphs directly inside an item of a tight list get no events of their own; their
          // inline content is still visited and lands straight in the item. A paragraph in a quote
          // inside that item has another parent and keeps its events.
          if (list && cmark_node_get_list_tight(list)) continue;
          push(enter ? Ev::ParaStart : Ev::ParaEnd);
          continue;
        }
        case CMARK_NODE_HEADING:
          if (enter)
            heading(n);
          else
            push(Ev::HeadingEnd);
          continue;
        case CMARK_NODE_BLOCK_QUOTE:
          push(enter ? Ev::QuoteStart : Ev::QuoteEnd);
          continue;
        case CMARK_NODE_LIST:
          if (enter) {
            MdEvent e;
            e.kind = Ev::ListStart;
            e.flag = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
            out.push_back(std::move(e));
          } else {
            push(Ev::ListEnd);
          }
          continue;
        case CMARK_NODE_ITEM:
          if (enter) {
            push(Ev::ItemStart);
            if (type == "tasklist") {
              MdEvent e;
              e.kind = Ev::TaskMarker;
              e.flag = cmark_gfm_extensions_get_tasklist_item_checked(n);
              out.push_back(std::move(e));
            }
          } else {
            push(Ev::ItemEnd);
          }
          continue;
        case CMARK_NODE_CODE_BLOCK: {
          const char* info = cmark_node_get_fence_info(n);
          int length = 0, offset = 0;
          char fence_char = 0;
          bool fenced = cmark_node_get_fenced(n, &length, &offset, &fence_char) != 0;
          push(Ev::CodeBlockStart, fenced && info ? info : "");
          // Tokens can end up in code that code_lines does not mark, such as a "~~~" fence behind
          // a quote mark, so the original text is put back.
          push(Ev::Text, restore(lit(n), tokens));
          push(Ev::CodeBlockEnd);
          continue;
        }
        case CMARK_NODE_HTML_BLOCK: {
          push(Ev::HtmlBlockStart);
          std::string h = restore(lit(n), tokens);
          std::size_t a = 0;
          // One event per line with its newline kept: "<div>\n</div>\n" produces two Html events.
          // A last line without a newline is still emitted.
          while (a < h.size()) {
            std::size_t nl = h.find('\n', a);
            std::size_t e = nl == std::string::npos ? h.size() : nl + 1;
            push(Ev::Html, h.substr(a, e - a));
            a = e;
          }
          push(Ev::HtmlBlockEnd);
          continue;
        }
        case CMARK_NODE_THEMATIC_BREAK:
          push(Ev::Rule);
          continue;
        case CMARK_NODE_FOOTNOTE_DEFINITION:
          push(enter ? Ev::FootDefStart : Ev::FootDefEnd, enter ? footnote_label(n, true) : "");
          continue;
        case CMARK_NODE_FOOTNOTE_REFERENCE:
          if (enter) push(Ev::FootRef, footnote_label(n, false));
          continue;
        case CMARK_NODE_TEXT:
          text_with_tokens(lit(n));
          continue;
        case CMARK_NODE_SOFTBREAK:
          push(Ev::SoftBreak);
          continue;
        case CMARK_NODE_LINEBREAK:
          push(Ev::HardBreak);
          continue;
        case CMARK_NODE_CODE:
          push(Ev::Code, restore(lit(n), tokens));
          continue;
        case CMARK_NODE_HTML_INLINE:
          push(Ev::InlineHtml, restore(lit(n), tokens));
          continue;
        case CMARK_NODE_EMPH:
          push(enter ? Ev::EmphStart : Ev::EmphEnd);
          continue;
        case CMARK_NODE_STRONG:
          push(enter ? Ev::StrongStart : Ev::StrongEnd);
          continue;
        case CMARK_NODE_LINK:
        case CMARK_NODE_IMAGE: {
          bool image = cmark_node_get_type(n) == CMARK_NODE_IMAGE;
          if (!enter) {
            push(image ? Ev::ImageEnd : Ev::LinkEnd);
            continue;
          }
          MdEvent e;
          e.kind = image ? Ev::ImageStart : Ev::LinkStart;
          const char* url = cmark_node_get_url(n);
          const char* title = cmark_node_get_title(n);
          e.text = url ? url : "";
          e.title = title ? title : "";
          out.push_back(std::move(e));
          continue;
        }
        // Only node types not handled above get past the switch; each other case continues the
        // loop, so the name tests below concern extension nodes.
        default:
          break;
      }
      if (type == "strikethrough") {
        push(enter ? Ev::StrikeStart : Ev::StrikeEnd);
      } else if (type == "table") {
        if (enter) {
          MdEvent e;
          e.kind = Ev::TableStart;
          uint16_t cols = cmark_gfm_extensions_get_table_columns(n);
          uint8_t* al = cmark_gfm_extensions_get_table_alignments(n);
          // Builds one letter per column, with "n" for an unset alignment: left, unset and right
          // give "lnr".
          for (uint16_t k = 0; k < cols; ++k) {
            char a = al ? static_cast<char>(al[k]) : 0;
            e.aligns += a == 'l' ? 'l' : a == 'c' ? 'c' : a == 'r' ? 'r' : 'n';
          }
          // Columns without any alignment are no alignment list at all.
          if (e.aligns.find_first_not_of('n') == std::string::npos) e.aligns.clear();
          out.push_back(std::move(e));
        } else {
          push(Ev::TableEnd);
        }
      } else if (type == "table_header" ||
                 (type == "table_row" && cmark_gfm_extensions_get_table_row_is_header(n))) {
        push(enter ? Ev::TableHeadStart : Ev::TableHeadEnd);
      } else if (type == "table_row") {
        // Header rows were taken by the branch above, which must stay first because a header can
        // also report itself as "table_row".
        push(enter ? Ev::RowStart : Ev::RowEnd);
      } else if (type == "table_cell") {
        push(enter ? Ev::CellStart : Ev::CellEnd);
      }
    }
    // Releases the iterator only; the tree still belongs to the caller.
    cmark_iter_free(it);
  }
};

}  // namespace

std::vector<MdEvent> md_events(std::string_view markdown, bool cite_links) {
  // p has to live until the walk is over, since the walker refers to both its text and its tokens.
  Protected p = protect(markdown, cite_links);
  // Must run before the lookups below, which find registered extensions only; one that is not
  // found is skipped silently.
  cmark_gfm_core_extensions_ensure_registered();
  // Footnote parsing has to be switched on here for the footnote cases of the walk to occur. The
  // double-tilde option leaves "~x~" as text and strikes only "~~x~~".
  std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(
      cmark_parser_new(CMARK_OPT_SOURCEPOS | CMARK_OPT_FOOTNOTES | CMARK_OPT_UNSAFE |
                       CMARK_OPT_STRIKETHROUGH_DOUBLE_TILDE),
      cmark_parser_free);
  for (const char* ext : {"table", "strikethrough", "tasklist"})
    if (cmark_syntax_extension* e = cmark_find_syntax_extension(ext))
      cmark_parser_attach_syntax_extension(parser.get(), e);
  cmark_parser_feed(parser.get(), p.text.data(), p.text.size());
  // The finished tree is owned separately from the parser. Being declared later, it is also freed
  // first.
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> doc(cmark_parser_finish(parser.get()),
                                                              cmark_node_free);
  Walker w{p.tokens, p.text, {}};
  if (doc) w.walk(doc.get());
  // out is a member, not a local variable, so without the explicit move the whole event list would
  // be copied. If no document was produced, the list is empty.
  return std::move(w.out);
}

}  // namespace varo::typst
