/*
 * Turns Typst markup into Markdown by scanning the text, without evaluating any code.
 * typst_file_read loads the file and typst_to_markdown unifies line ends, then runs a Scanner
 * whose convert_until copies text, translates markup and hands "#" calls to code(). Bracketed
 * content goes back into convert_until; cells, captions and notes are converted by nested
 * Scanners, which share only the list of footnotes. Methods consume input by moving pos and mostly
 * append to out, so each relies on pos standing where its caller left it. At the end the footnotes
 * are appended and runs of empty lines are shortened.
 */
#include "core/convert/typst.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/convert/read_text.h"
#include "core/items/text_util.h"

namespace varo {

namespace {

bool ident_start(char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The hyphen belongs to names, as Typst allows it inside identifiers, but a name cannot start with
// it or with a digit.
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9') || c == '-'; }
bool label_char(char c) { return ident_char(c) || c == '.' || c == ':'; }
bool typst_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Used to pick a code fence longer than any run inside the content: "a``b`c" gives 2, so a fence
// of 3 cannot be closed early.
std::size_t longest_run(std::string_view s, char c) {
  std::size_t best = 0, run = 0;
  for (char x : s) {
    run = x == c ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

// Holds views only: the text given to the constructor must outlive the scanner and every Arg taken
// from it.
struct Scanner {
  explicit Scanner(std::string_view text) : src(text) {}

  std::string_view src;
  std::size_t pos = 0;
  std::string out;
  std::optional<std::string> title;
  // Nesting of convert_until calls, carried on into nested scanners so that deeply nested input
  // cannot exhaust the stack.
  unsigned depth = 0;
  std::vector<std::string>* notes = nullptr;  // footnote texts, shared with nested scanners
  // Open list items: the source indent of each and the width of its marker
  // in the output, so that a nested item goes under its parent's text.
  std::vector<std::pair<std::size_t, std::size_t>> items;
  // Can lie beyond the end of out while a link's text is collected, because out is then swapped
  // for an empty string; the list code checks for that before searching from here.
  std::size_t items_end = 0;  // where the output stood after the last item

  bool at_end() const { return pos >= src.size(); }
  // Gives '\0' past the end, so lookahead needs no bounds check. A zero byte in the source looks
  // the same, which is why loops test at_end() as well.
  char peek(std::size_t k = 0) const { return pos + k < src.size() ? src[pos + k] : '\0'; }
  // Looks at the output, not the source. Empty output counts as a line start, so a cell or caption
  // that begins with "- " is read as a list.
  bool line_start() const { return out.empty() || out.back() == '\n'; }

  void ensure_newline() {
    if (!out.empty() && out.back() != '\n') out += '\n';
  }
  // Adds only what is lacking: "a" gets two newlines, "a\n" gets one, and empty output stays
  // empty.
  void ensure_blank_line() {
    if (out.empty()) return;
    ensure_newline();
    if (out.size() < 2 || out[out.size() - 2] != '\n') out += '\n';
  }

  // A string literal at pos (on its opening quote); pos moves past it.
  std::string string_literal() {
    std::string v;
    ++pos;
    while (!at_end() && peek() != '"') {
      // A backslash that is the very last character has nothing to escape and is copied as text.
      if (peek() == '\\' && pos + 1 < src.size()) {
        const char e = src[pos + 1];
        v += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
        pos += 2;
        continue;
      }
      v += src[pos++];
    }
    // An unclosed literal runs to the end of the source, where there is no quote to step over.
    if (!at_end()) ++pos;
    return v;
  }

  // Skips a comment at pos when there is one.
  bool skip_comment() {
    if (peek() == '/' && peek(1) == '*') {
      int level = 0;
      while (!at_end()) {
        if (peek() == '/' && peek(1) == '*') {
          ++level;
          pos += 2;
        } else if (peek() == '*' && peek(1) == '/') {
          pos += 2;
          if (--level == 0) break;
        } else {
          ++pos;
        }
      }
      return true;
    }
    if (peek() == '/' && peek(1) == '/') {
      const auto nl = src.find('\n', pos);
      pos = nl == std::string_view::npos ? src.size() : nl + 1;
      return true;
    }
    return false;
  }

  // From an opening bracket, to just past its partner; the first string
  // literal met is returned.
  std::optional<std::string> skip_group(char open, char close) {
    std::optional<std::string> first;
    int level = 0;
    while (!at_end()) {
      const char c = peek();
      // Strings are consumed whole, so a bracket inside one, as in (")"), does not change the
      // level.
      if (c == '"') {
        std::string s = string_literal();
        if (!first) first = std::move(s);
        continue;
      }
      if (skip_comment()) continue;
      ++pos;
      if (c == open) ++level;
      if (c == close && --level == 0) break;
    }
    return first;
  }

  // Gives nullopt both when there is no "(" and when the group holds no string literal; pos moves
  // only in the second case.
  std::optional<std::string> skip_args() {
    if (peek() == '(') return skip_group('(', ')');
    return std::nullopt;
  }

  // Several blocks in a row are joined: "#f[a][b]" gives "ab". Brackets within a block are
  // consumed by the nested conversion, so the "]" met here is the block's own.
  void convert_blocks() {
    while (peek() == '[') {
      ++pos;
      convert_until(true, ']');
      if (peek() == ']') ++pos;
    }
  }

  void skip_statement() {
    int level = 0;
    while (!at_end()) {
      const char c = peek();
      if (c == '"') {
        string_literal();
        continue;
      }
      if (skip_comment()) continue;
      // Line breaks inside open brackets do not end the statement, so a body in braces over
      // several lines is skipped too. The final newline is left for the text.
      if (c == '\n' && level == 0) return;
      if (c == '(' || c == '[' || c == '{') ++level;
      if (c == ')' || c == ']' || c == '}') {
        if (level == 0) {
          ++pos;
          return;
        }
        --level;
      }
      ++pos;
    }
  }

  void raw_fenced(std::string_view lang, std::string_view content, std::size_t min_fence) {
    ensure_blank_line();
    // At least min_fence backticks, and more if the content needs it: a run of three inside gives
    // a fence of four.
    const std::string fence(std::max(min_fence, longest_run(content, '`') + 1), '`');
    out += fence;
    out += lang;
    out += '\n';
    out += content;
    out += '\n';
    out += fence;
    ensure_blank_line();
  }

  void raw_inline(std::string_view content) {
    const std::string fence(longest_run(content, '`') + 1, '`');
    out += fence;
    out += content;
    out += fence;
  }

  // Markup text converted on its own (a cell, a caption, a note), with the
  // depth and the notes of this scanner.
  std::string convert_text(std::string_view text) {
    // The nested scanner starts with empty output and no open list items, so the surrounding list
    // or line does not affect the text.
    Scanner sub(text);
    sub.depth = depth + 1;
    sub.notes = notes;
    // At the limit the text comes back empty instead of going one level deeper.
    if (depth < 256) sub.convert_until(false, '\0');
    return std::string(items::trim_ws(sub.out));
  }

  struct Arg {
    std::string name;  // empty for a positional argument
    // A view into the scanned text, not a copy.
    std::string_view value;
  };
  // The arguments of the group at pos (on "("), split at top-level commas;
  // pos moves past the group.
  std::vector<Arg> read_args() {
    std::vector<Arg> args;
    if (peek() != '(') return args;
    const std::size_t start = pos + 1;
    skip_group('(', ')');
    // The length leaves out the closing bracket. When "(" is the last character, pos equals start
    // and the guard prevents an underflow.
    const std::string_view inner = src.substr(start, pos > start ? pos - start - 1 : 0);
    int level = 0;
    bool in_string = false;
    std::size_t from = 0;
    auto add = [&](std::size_t to) {
      std::string_view a = items::trim_ws(inner.substr(from, to - from));
      // Drops the empty piece after a trailing comma, so "(1fr, 2fr,)" counts as two arguments.
      if (a.empty()) return;
      Arg arg;
      std::size_t k = 0;
      while (k < a.size() && ident_char(a[k])) ++k;
      // Only an identifier followed directly by ":" is a name: "columns: 2" gives the name
      // "columns" and the value "2", while a string such as "a: b" starts with a quote and stays
      // positional.
      if (k > 0 && ident_start(a[0]) && k < a.size() && a[k] == ':') {
        arg.name = std::string(a.substr(0, k));
        a = items::trim_ws(a.substr(k + 1));
      }
      arg.value = a;
      args.push_back(arg);
    };
    // Commas inside strings and brackets do not split: (2, image("a,b.png"), [x, y]) gives three
    // arguments.
    for (std::size_t i = 0; i < inner.size(); ++i) {
      const char c = inner[i];
      if (in_string) {
        if (c == '\\')
          ++i;
        else if (c == '"')
          in_string = false;
        continue;
      }
      if (c == '"')
        in_string = true;
      else if (c == '(' || c == '[' || c == '{')
        ++level;
      else if (c == ')' || c == ']' || c == '}')
        --level;
      else if (c == ',' && level == 0) {
        add(i);
        from = i + 1;
      }
    }
    add(inner.size());
    return args;
  }

  // An argument's value as text: content in brackets converted, a string
  // literal as it is, a call of image, table or figure converted.
  std::string arg_text(std::string_view v) {
    if (v.size() >= 2 && v.front() == '[' && v.back() == ']') return convert_text(v.substr(1, v.size() - 2));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return std::string(v.substr(1, v.size() - 2));
    // With "#" in front, image("a.png") is read like a call in the text and takes the path through
    // code(). The string lives until convert_text has returned its own copy, so the nested
    // scanner's view stays valid.
    std::string call = "#";
    call += v;
    return convert_text(call);
  }

  // A table: cells fill the rows of `columns:` (a number, or a list of
  // widths); header cells, given in table.header(...), make the first row.
  void table_call() {
    const auto args = read_args();
    std::size_t columns = 1;
    std::vector<std::string> header, cells;
    for (const auto& a : args) {
      if (a.name == "columns") {
        if (!a.value.empty() && a.value.front() == '(') {
          // A list of widths counts by its entries: (1fr, auto, 2cm) gives 3 columns.
          Scanner count(a.value);
          columns = std::max<std::size_t>(1, count.read_args().size());
        } else {
          std::size_t n = 0;
          for (char c : a.value) {
            if (c < '0' || c > '9') break;
            n = n * 10 + static_cast<std::size_t>(c - '0');
          }
          // A value without leading digits, such as "auto", leaves n at 0 and becomes one column.
          columns = std::clamp<std::size_t>(n, 1, 64);
        }
        continue;
      }
      // Other named arguments, such as stroke or align, only concern the look and are dropped.
      if (!a.name.empty()) continue;
      if (a.value.starts_with("table.header(")) {
        // Skips the 12 characters of "table.header" so that the view begins at "(", where
        // read_args must start. That scanner only splits; the cells are converted by this one,
        // which has the notes and the depth.
        Scanner h(a.value.substr(12));
        for (const auto& c : h.read_args())
          if (c.name.empty()) header.push_back(arg_text(c.value));
        continue;
      }
      if (a.value.starts_with("table.hline") || a.value.starts_with("table.vline")) continue;
      cells.push_back(arg_text(a.value));
    }
    // A header wider than the declared columns widens the table, so no header cell is lost.
    if (!header.empty()) columns = std::max(columns, header.size());
    std::vector<std::vector<std::string>> rows;
    if (!header.empty()) rows.push_back(header);
    // Cuts the cells into rows: five cells in two columns give rows of 2, 2 and 1, and the missing
    // cell is written empty below.
    for (std::size_t i = 0; i < cells.size(); i += columns)
      rows.emplace_back(cells.begin() + static_cast<std::ptrdiff_t>(i),
                        cells.begin() + static_cast<std::ptrdiff_t>(std::min(cells.size(), i + columns)));
    if (rows.empty()) return;
    ensure_blank_line();
    for (std::size_t r = 0; r < rows.size(); ++r) {
      out += '|';
      for (std::size_t c = 0; c < columns; ++c) {
        std::string cell = c < rows[r].size() ? rows[r][c] : "";
        // A Markdown table row must stay on one line, and a bare "|" would start a new cell.
        std::replace(cell.begin(), cell.end(), '\n', ' ');
        std::string escaped;
        for (char ch : cell) {
          if (ch == '|') escaped += '\\';
          escaped += ch;
        }
        out += " " + escaped + " |";
      }
      out += '\n';
      // Markdown needs a separator after the first row, so without table.header the first row of
      // cells serves as the header.
      if (r == 0) {
        out += '|';
        for (std::size_t c = 0; c < columns; ++c) out += "---|";
        out += '\n';
      }
    }
    ensure_blank_line();
  }

  // A figure: its body (a picture, a table, content), then its caption in
  // italics.
  void figure_call() {
    const auto args = read_args();
    std::string caption;
    // The caption is looked up first, since it may come after the body in the source but is needed
    // for the picture's alternative text.
    for (const auto& a : args)
      if (a.name == "caption") caption = arg_text(a.value);
    for (const auto& a : args) {
      if (!a.name.empty()) continue;
      std::string body = arg_text(a.value);
      // Puts the caption into the empty brackets of the picture: "![](a.png)" with the caption
      // "Cat" becomes "![Cat](a.png)". substr(4) cuts off "![](".
      if (a.value.starts_with("image(") && !caption.empty() && body.starts_with("![]("))
        body = "![" + caption + "](" + body.substr(4);
      ensure_blank_line();
      out += body;
      ensure_blank_line();
      // Only the first positional argument is the body.
      break;
    }
    convert_blocks();
    if (!caption.empty()) {
      ensure_blank_line();
      out += "*" + caption + "*";
      ensure_blank_line();
    }
  }

  void code() {
    ++pos;  // '#'
    // An expression in parentheses would need evaluation, so it is skipped without output.
    if (peek() == '(') {
      skip_group('(', ')');
      return;
    }
    // A "#" that starts no name is kept as a plain character.
    if (!ident_start(peek())) {
      out += '#';
      return;
    }
    const std::size_t s = pos;
    while (!at_end() && ident_char(peek())) ++pos;
    const std::string_view id = src.substr(s, pos - s);
    static const std::string_view statements[] = {"if",   "else",   "for",     "while",  "let",
                                                  "show", "import", "include", "return", "context"};
    // Nothing is evaluated, so statements leave no text; the branches of an "#if" go with them.
    if (std::find(std::begin(statements), std::end(statements), id) != std::end(statements)) {
      skip_statement();
    } else if (id == "set") {
      std::size_t p = pos;
      while (p < src.size() && (src[p] == ' ' || src[p] == '\t')) ++p;
      if (src.substr(p, 8) == "document") {
        std::size_t q = p + 8;
        while (q < src.size() && (src[q] == ' ' || src[q] == '\t')) ++q;
        if (q < src.size() && src[q] == '(') {
          // read_title expects pos on "(", so pos moves only once that bracket is found;
          // skip_statement then drops what is left of the line.
          pos = q;
          read_title();
        }
      }
      skip_statement();
    } else if (id == "raw") {
      const auto text = skip_args();
      if (!text || text->empty()) {
        convert_blocks();
      } else if (text->find('\n') != std::string::npos) {
        std::string t = *text;
        // One final newline is taken off because raw_fenced writes its own before the closing
        // fence.
        raw_fenced("", t.ends_with('\n') ? std::string_view(t).substr(0, t.size() - 1) : t, 3);
      } else {
        raw_inline(*text);
      }
    } else if (id == "emph" || id == "strong") {
      skip_args();
      const char* mark = id == "emph" ? "*" : "**";
      out += mark;
      convert_blocks();
      out += mark;
    } else if (id == "link") {
      const auto address = skip_args();
      if (!address || address->empty()) {
        convert_blocks();
        return;
      }
      if (peek() == '[') {
        // convert_blocks appends to out, so out is set aside and emptied to catch the link's text
        // alone, then put back. If the text turns out empty, the bare address is written instead.
        std::string saved = std::move(out);
        out.clear();
        convert_blocks();
        std::string text(items::trim_ws(out));
        out = std::move(saved);
        if (!text.empty()) {
          out += "[" + text + "](" + *address + ")";
          return;
        }
      }
      out += "<" + *address + ">";
    } else if (id == "table") {
      table_call();
    } else if (id == "figure") {
      figure_call();
    } else if (id == "footnote" && notes) {
      // A note's text leaves the sentence for a footnote after the text.
      skip_args();
      std::string text;
      while (peek() == '[') {
        const std::size_t start = pos + 1;
        skip_group('[', ']');
        // Converted by a nested scanner, so nothing of the note reaches the sentence.
        text += convert_text(src.substr(start, pos > start ? pos - start - 1 : 0));
      }
      // Pushed before the mark is written, so size() is the note's number, counted from 1. A note
      // inside this one has already been pushed and has a lower number.
      notes->push_back(std::move(text));
      out += "[^" + std::to_string(notes->size()) + "]";
    } else if (id == "image") {
      const auto path = skip_args();
      if (path && !path->empty()) out += "![](" + *path + ")";
    } else if (id == "heading") {
      int level = 1;
      if (peek() == '(') {
        const std::size_t start = pos;
        skip_group('(', ')');
        const std::string_view args = src.substr(start, pos - start);
        if (const auto at = args.find("level:"); at != std::string_view::npos) {
          std::size_t k = at + 6;
          while (k < args.size() && (args[k] == ' ' || args[k] == '\t')) ++k;
          std::size_t e = k;
          while (e < args.size() && ((args[e] >= '0' && args[e] <= '9') || args[e] == '-')) ++e;
          try {
            // Keeps the level between 1 and 6: "9" gives 6 and "-1" gives 1. stoi throws when
            // there are no digits or the number is too large, and the level is then 1.
            level = std::clamp(std::stoi(std::string(args.substr(k, e - k))), 1, 6);
          } catch (const std::exception&) {
            level = 1;
          }
        }
      }
      if (peek() == '[') {
        out += "\n\n" + std::string(static_cast<std::size_t>(level), '#') + " ";
        convert_blocks();
        out += "\n\n";
      }
    } else if (id == "parbreak") {
      skip_args();
      ensure_blank_line();
    } else if (id == "linebreak") {
      skip_args();
      hard_break_tail();
    } else if (id == "pagebreak") {
      skip_args();
      out += "\n\n<!-- page break -->\n\n";
    } else {
      // Any other function loses its arguments but keeps its content: "#text(red)[Hi]" gives "Hi"
      // and "#v(1em)" gives nothing.
      skip_args();
      convert_blocks();
    }
  }

  void read_title() {
    // Arguments of document(...): `title: "…"` sets the title once.
    const std::size_t start = pos;
    skip_group('(', ')');
    std::string_view args = src.substr(start, pos - start);
    std::size_t at = 0;
    while ((at = args.find("title", at)) != std::string_view::npos) {
      std::size_t k = at + 5;
      // Passes over longer names that end in the word, such as "subtitle".
      if (at > 0 && ident_char(args[at - 1])) {
        at = k;
        continue;
      }
      while (k < args.size() && (args[k] == ' ' || args[k] == '\t')) ++k;
      if (k < args.size() && args[k] == ':') {
        ++k;
        while (k < args.size() && typst_blank(args[k])) ++k;
        if (k < args.size() && args[k] == '"' && !title) {
          // A scanner over the arguments reuses string_literal, so escapes in the title are
          // decoded and this scanner's pos is left alone.
          Scanner lit(args);
          lit.pos = k;
          const std::string v = lit.string_literal();
          if (!items::trim_ws(v).empty()) title = std::string(items::trim_ws(v));
        }
        // The first "title:" ends the search, whether or not its value was a string.
        break;
      }
      at = k;
    }
  }

  // Two blanks and a newline make a Markdown line break. The source's own newline is swallowed,
  // since a second one in the output would end the paragraph.
  void hard_break_tail() {
    out += "  \n";
    while (peek() == ' ' || peek() == '\t') ++pos;
    if (peek() == '\n') ++pos;
  }

  void math() {
    const std::size_t open = pos++;
    const std::size_t start = pos;
    while (!at_end() && peek() != '$') {
      // A "$" inside a quoted string does not close the formula.
      if (peek() == '"') {
        string_literal();
        continue;
      }
      if (peek() == '\\') ++pos;
      ++pos;
    }
    // A backslash at the very end moves pos one past the source, so the end is capped.
    const std::size_t end = std::min(pos, src.size());
    const bool closed = !at_end();
    if (closed) ++pos;
    const std::string_view inner = src.substr(start, end - start);
    const std::string text(items::trim_ws(inner));
    if (text.empty()) return;
    // Blanks on the inside of both dollar signs make a display formula: "$ x $" goes on lines of
    // its own, "$x$" stays in the sentence. The formula's text is copied in Typst's notation.
    const bool display = closed && end > start && typst_blank(src[open + 1]) && typst_blank(src[end - 1]);
    if (display) {
      ensure_blank_line();
      out += "$$\n" + text + "\n$$";
      ensure_blank_line();
    } else {
      out += "$" + text + "$";
    }
  }

  void raw_text() {
    std::size_t k = 0;
    while (peek(k) == '`') ++k;
    pos += k;
    if (k >= 3) {
      // The language tag runs up to the first blank or backtick; after it one blank and one
      // newline are dropped, so that the content starts on its own line.
      const std::size_t ls = pos;
      while (!at_end() && !typst_blank(peek()) && peek() != '`') ++pos;
      const std::string lang(src.substr(ls, pos - ls));
      if (peek() == ' ' || peek() == '\t') ++pos;
      if (peek() == '\n') ++pos;
      const std::string fence(k, '`');
      // Closes at the next run of at least as many backticks; without one, the rest of the source
      // is the content.
      const auto close = src.find(fence, pos);
      std::string_view content =
          src.substr(pos, close == std::string_view::npos ? std::string_view::npos : close - pos);
      pos = close == std::string_view::npos ? src.size() : close + k;
      while (content.ends_with('\n')) content.remove_suffix(1);
      raw_fenced(lang, content, k);
      return;
    }
    const std::string fence(k, '`');
    const auto close = src.find(fence, pos);
    const std::string_view content =
        src.substr(pos, close == std::string_view::npos ? std::string_view::npos : close - pos);
    pos = close == std::string_view::npos ? src.size() : close + k;
    raw_inline(content);
  }

  // Whether "*" or "_" at pos starts emphasis. Between two ASCII letters or digits it does not, so
  // "snake_case" stays as it is; next to Chinese characters it still does.
  bool opens(char c) const {
    if (pos + 1 >= src.size()) return true;
    if (src[pos + 1] == c) return false;
    const bool before = pos > 0 && ascii_alnum(src[pos - 1]);
    const bool after = ascii_alnum(src[pos + 1]);
    return !(before && after);
  }

  // Moves by a whole UTF-8 character, so pos never stops in the middle of one.
  void copy_char() {
    std::size_t k = pos;
    items::utf8_next(src, k);
    out.append(src, pos, k - pos);
    pos = k;
  }

  // Leaves the stop character unread; the caller steps over it, if it was found at all.
  void convert_until(bool stop_enabled, char stop) {
    // Too deep to go on: the text up to the stop character is copied without conversion.
    if (depth >= 256) {
      const auto end = stop_enabled ? src.find(stop, pos) : std::string_view::npos;
      const std::size_t e = end == std::string_view::npos ? src.size() : end;
      out.append(src, pos, e - pos);
      pos = e;
      return;
    }
    ++depth;
    while (!at_end() && !(stop_enabled && peek() == stop)) {
      const char c = peek();
      if (c == '\\') {
        const char n = peek(1);
        if (pos + 1 >= src.size() || n == ' ' || n == '\t' || n == '\n') {
          ++pos;
          hard_break_tail();
        } else if (std::string_view("!#$()*<>[\\]_`|~:").find(n) != std::string_view::npos) {
          out += '\\';
          out += n;
          pos += 2;
        } else {
          ++pos;
          copy_char();
        }
        continue;
      }
      if (c == '/' && (peek(1) == '*' || peek(1) == '/')) {
        if (peek(1) == '/' && pos > 0 && src[pos - 1] == ':') {
          out += '/';
          ++pos;
          continue;
        }
        skip_comment();
        continue;
      }
      if (line_start() && (c == ' ' || c == '\t' || c == '-' || c == '+' || c == '=')) {
        std::size_t k = pos, blanks = 0;
        while (k < src.size() && (src[k] == ' ' || src[k] == '\t')) ++k, ++blanks;
        const char m = k < src.size() ? src[k] : '\0';
        const char after = k + 1 < src.size() ? src[k + 1] : '\0';
        // The blank after the marker is required, so "-5" and "--" at the start of a line are not
        // list items.
        if ((m == '-' || m == '+') && (after == ' ' || after == '\t')) {
          pos = k + 2;
          ensure_newline();
          // Items indented deeper than an open one are nested in it; text
          // other than blank lines since the last item ends the list.
          if (items_end > out.size() || out.find_first_not_of('\n', items_end) != std::string::npos)
            items.clear();
          while (!items.empty() && items.back().first >= blanks) items.pop_back();
          // Sums the marker widths of the open parents: under "1. one" a nested "- two" is
          // indented by 3, whatever its indent in the source.
          std::size_t indent = 0;
          for (const auto& it : items) indent += it.second;
          out += std::string(indent, ' ');
          const std::string marker = m == '-' ? "- " : "1. ";
          out += marker;
          items.emplace_back(blanks, marker.size());
          rest_of_line();
          ensure_newline();
          items_end = out.size();
          continue;
        }
        if (m == '=') {
          std::size_t e = k;
          while (e < src.size() && src[e] == '=') ++e;
          if (e < src.size() && (src[e] == ' ' || src[e] == '\t')) {
            pos = e + 1;
            ensure_blank_line();
            // The number of "=" is the level, at most 6: "== A" becomes "## A".
            out += std::string(std::min<std::size_t>(e - k, 6), '#') + " ";
            rest_of_line();
            continue;
          }
        }
      }
      // A case that has consumed its input uses continue; one that breaks leaves the character to
      // copy_char as plain text.
      switch (c) {
        case '\n':
          out += '\n';
          ++pos;
          continue;
        case '*':
        case '_':
          if (opens(c)) {
            ++pos;
            out += c == '*' ? "**" : "*";
            convert_until(true, c);
            if (peek() == c) ++pos;
            // Written even if the source ended before the closing mark, so the emphasis is closed
            // in the output.
            out += c == '*' ? "**" : "*";
            continue;
          }
          break;
        case '-':
          // Tested before the shorter "--", which would otherwise take the first two of three
          // hyphens.
          if (peek(1) == '-' && peek(2) == '-') {
            out += "—";
            pos += 3;
            continue;
          }
          if (peek(1) == '-') {
            out += "–";
            pos += 2;
            continue;
          }
          break;
        case '~':
          out += "\u00A0";
          ++pos;
          continue;
        case '[':
          ++pos;
          convert_until(true, ']');
          if (peek() == ']') ++pos;
          continue;
        case '$':
          math();
          continue;
        case '`':
          raw_text();
          continue;
        case '#':
          code();
          continue;
        case '<': {
          std::size_t e = pos + 1;
          while (e < src.size() && !typst_blank(src[e]) && src[e] != '>') ++e;
          const std::string_view cand = src.substr(pos + 1, e - pos - 1);
          const bool closed = e < src.size() && src[e] == '>';
          bool link = false;
          // A web or mail address in angle brackets stays a link. Otherwise a label such as
          // "<intro>" is dropped, and any other "<" is text.
          for (const char* p : {"http://", "https://", "mailto:", "ftp://", "ftps://"})
            if (cand.starts_with(p)) link = true;
          if (link && closed) {
            out += "<" + std::string(cand) + ">";
            pos = e + 1;
            continue;
          }
          std::size_t l = pos + 1;
          if (l < src.size() && ident_start(src[l])) {
            while (l < src.size() && label_char(src[l])) ++l;
            if (l < src.size() && src[l] == '>') {
              pos = l + 1;
              continue;
            }
          }
          break;
        }
        case '@': {
          std::size_t l = pos + 1;
          if (l < src.size() && ident_start(src[l])) {
            while (l < src.size() && label_char(src[l])) ++l;
            // A reference keeps its key as visible text: "@smith2020" gives "[smith2020]".
            out += "[" + std::string(src.substr(pos + 1, l - pos - 1)) + "]";
            pos = l;
            continue;
          }
          break;
        }
        default:
          break;
      }
      copy_char();
    }
    --depth;
  }

  void rest_of_line() {
    convert_until(true, '\n');
    if (peek() == '\n') ++pos;
    ensure_newline();
  }
};

}  // namespace

ReaderOutput typst_to_markdown(std::string_view source) {
  std::string text(source);
  // The scanner knows only "\n" as a line end, so "\r\n" and a lone "\r" each become one "\n"
  // first.
  if (text.find('\r') != std::string::npos) {
    std::string n;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r') {
        n += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      } else {
        n += text[i];
      }
    }
    text = std::move(n);
  }
  Scanner s(text);
  std::vector<std::string> notes;
  s.notes = &notes;
  s.convert_until(false, '\0');
  if (!notes.empty()) {
    s.out += "\n\n";
    for (std::size_t i = 0; i < notes.size(); ++i)
      s.out += "[^" + std::to_string(i + 1) + "]: " + notes[i] + "\n";
  }
  std::string collapsed;
  std::size_t run = 0;
  for (char c : s.out) {
    run = c == '\n' ? run + 1 : 0;
    // Lets at most two newlines in a row through, which is one empty line; the converters can
    // therefore add theirs freely.
    if (run <= 2) collapsed += c;
  }
  std::string md(items::trim_ws(collapsed));
  // A source with only statements or comments ends here, even if it set a title.
  if (md.empty()) throw document_error(".typ 无可读正文");
  ReaderOutput out;
  out.markdown = md + "\n";
  out.title = s.title;
  out.format = "typ";
  return out;
}

ReaderOutput typst_file_read(const std::filesystem::path& path) {
  // Invalid bytes are replaced; a byte-order mark is kept as a character.
  std::string text = document_text(path, "读取 .typ 失败");
  return typst_to_markdown(text);
}

}  // namespace varo
