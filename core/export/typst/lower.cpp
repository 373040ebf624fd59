/*
 * Lowers a stream of Markdown events to typst source and builds the preamble that goes in front of
 * it. md2pdf_body_lower runs the pre-pass, gathers footnote texts in a first walk over the events,
 * then hands the events one by one to md2pdf_lower; lower_finish moves the result out. The
 * handlers share one LowerState and mostly write through target(), so an open figure, held
 * paragraph or table cell diverts the output until it closes. Events must come in document order,
 * and the look-ahead flag for pictures must be set before each ImageEnd. Pictures are not written
 * to disk here: their bytes are returned in a map keyed by the virtual path used in the markup.
 */
#include "core/export/typst/lower.h"

#include <fmt/format.h>
#include <gumbo.h>
#include <re2/re2.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <system_error>

#include "core/assets/image_webp.h"
#include "core/export/typst/latex_math.h"
#include "core/items/text_util.h"
#include "core/meta/html_doc.h"
#include "core/text/base64.h"
#include "libs/kiv-cite/cite.h"
#include "libs/platform/files.h"
#include "libs/textkit/utf8.h"

namespace varo::typst {

namespace {

// Decodes one UTF-8 character at `i`; `len` gets its byte length.
char32_t utf8_at(std::string_view s, std::size_t i, std::size_t& len) {
  // The loops that walk text advance by len, so it must not be 0 or they would never end.
  const textkit::Utf8Char c = textkit::utf8_char_or_byte(s, i);
  len = c.len;
  return c.cp;
}

std::optional<char32_t> first_char(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::size_t len;
  return utf8_at(s, 0, len);
}

// Steps back from the last byte to the start of its character, so a multi-byte character is
// decoded whole: in "a中", four bytes long, the index moves from 3 to 1.
std::optional<char32_t> last_char_of(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::size_t i = s.size() - 1;
  i = textkit::utf8_char_start(s, i);
  std::size_t len;
  return utf8_at(s, i, len);
}

// Strips whitespace at both ends and leaves the case alone; a comparison without case needs
// lower_ascii_lower as well.
std::string lower_trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// Changes A to Z only, so the bytes of multi-byte UTF-8 characters pass through untouched.
std::string lower_ascii_lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

bool ends_with(std::string_view s, std::string_view t) {
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}
bool starts_with(std::string_view s, std::string_view t) {
  return s.size() >= t.size() && s.compare(0, t.size(), t) == 0;
}

// Makes a complete typst string literal. It expects raw text: text escaped beforehand would get
// its backslashes doubled.
std::string str_lit(std::string_view s) { return "\"" + typst_string_escape(s) + "\""; }

// Shared by all documents lowered in this process, and atomic so that parallel runs never draw the
// same number. Virtual picture names therefore do not start again at 0 for each document.
std::atomic<std::uint64_t> g_image_counter{0};

// Zero-width space, written between a finished typst call and a literal "(". Without it typst
// would read the bracket as a further argument list of that call.
constexpr const char* kZwsp = "\xE2\x80\x8B";

}  // namespace

// ---- escapes ----

std::string typst_text_escape(std::string_view text) {
  std::string esc = kiv::cite::typst_escape_text(text);
  // In typst markup "//" opens a comment and "http://…" becomes a link of its
  // own (refused when its brackets do not balance): a slash right after a
  // slash is escaped so that text stays text.
  std::string out;
  out.reserve(esc.size() + 4);
  for (char c : esc) {
    // The test looks at what has been written, so each slash after the first gets its own
    // backslash: "///" becomes "/\/\/".
    if (c == '/' && !out.empty() && out.back() == '/') out += '\\';
    out += c;
  }
  return out;
}

// Working byte by byte is fine for UTF-8, because the bytes of a multi-byte character are all 0x80
// or above and match nothing in the set.
std::string typst_markup_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (std::string_view("#$*<>@[]_~`\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Inside a typst string only the quote and the backslash have a meaning of their own, so markup
// characters such as # or _ stay as they are: a"b_c becomes a\"b_c.
std::string typst_string_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// Without a depth the outline lists headings of every level.
std::string typst_outline_snippet(std::optional<int> depth) {
  if (!depth) return "#outline()\n#v(1em)\n\n";
  return "#outline(depth: " + std::to_string(*depth) + ")\n#v(1em)\n\n";
}

// Counts characters, not bytes, and turns line breaks into spaces so that the result fits on one
// line.
std::string truncate_for_display(std::string_view text, std::size_t n) {
  std::string out;
  std::size_t count = 0, i = 0;
  while (i < text.size()) {
    std::size_t len;
    utf8_at(text, i, len);
    // Tested before the next character is added, so the ellipsis appears only if something is cut:
    // with n = 2, "ab" stays and "abc" becomes "ab…".
    if (count == n) return out + "…";
    std::string_view ch = text.substr(i, len);
    out += (ch == "\n" || ch == "\r") ? std::string_view(" ") : ch;
    ++count;
    i += len;
  }
  return out;
}

// Covers CJK punctuation, kana, ideographs, Hangul syllables and fullwidth forms, all below
// U+10000; higher code points count as not CJK. The answer decides whether a line break in the
// source becomes a space and whether a formula is kept as math.
bool is_cjk_char(char32_t c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}

// The key is written bare into #cite(<key>), so it may hold only characters that cannot end the
// label or begin other syntax.
bool is_cite_key(std::string_view key) {
  if (key.empty() || !std::isalnum(static_cast<unsigned char>(key[0]))) return false;
  for (char c : key) {
    // Comes before isalnum, whose answer for high bytes depends on the locale; it also covers the
    // first byte, which was let through above by isalnum alone.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != ':' && c != '-')
      return false;
  }
  return true;
}

// Rejects three shapes that convert but would stop typst from compiling: a bare # in the source,
// which enters code mode; a leading ^ or _, which has no base; and CJK characters joined into a
// word, which typst looks up as a variable name. Callers then print the source as text.
bool math_is_typst_safe(std::string_view latex, std::string_view typst) {
  for (std::size_t i = 0; i < latex.size(); ++i)
    if (latex[i] == '#' && !latex_is_escaped(latex, i)) return false;
  std::size_t lead = 0;
  while (lead < typst.size() && std::isspace(static_cast<unsigned char>(typst[lead]))) ++lead;
  if (lead < typst.size() && (typst[lead] == '^' || typst[lead] == '_')) return false;
  bool in_str = false;
  std::size_t run = 0;
  bool run_cjk = false;
  for (std::size_t i = 0; i < typst.size();) {
    std::size_t len;
    char32_t c = utf8_at(typst, i, len);
    if (in_str) {
      // Skips the escaped character too, or an escaped quote would seem to end the string and the
      // words after it would be judged as math.
      if (c == '\\') {
        i += 2;
        continue;
      }
      if (c == '"') in_str = false;
      i += len;
      continue;
    }
    if (c == '"') {
      in_str = true;
      run = 0;
      run_cjk = false;
      i += len;
      continue;
    }
    bool word = (c < 0x80 && std::isalnum(static_cast<int>(c))) || is_cjk_char(c);
    if (word) {
      ++run;
      run_cjk = run_cjk || is_cjk_char(c);
      // A lone CJK character passes, but two in a row, or one joined to a letter or digit, do not.
      // Plain "ab" has a run of 2 without CJK and is accepted.
      if (run >= 2 && run_cjk) return false;
    } else {
      run = 0;
      run_cjk = false;
    }
    i += len;
  }
  return true;
}

// ---- state ----

struct TableState {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
  std::string aligns;
  bool in_cell = false, in_head = false, head_present = false;
};

// Lives from the ImageStart to the ImageEnd of a picture that begins its paragraph. While it
// exists, target() sends the alt text into caption as markup, and alt_plain gets the same words
// unescaped.
struct FigureState {
  std::string image_markup;
  std::string caption;
  std::string alt_plain;
  // The saved fields hold the state of the surrounding text, which image_end puts back, so that
  // the alt text influences neither the spacing after the picture nor a collected heading.
  std::optional<char32_t> saved_last_char;
  bool saved_space_pending = false;
  bool saved_collect_heading = false;
  std::string block_markup;  // the picture at its own size, for when it ends its paragraph
};

// The paragraph right after a captioned figure, held back until it ends because it may only repeat
// the caption. release_held then decides whether to write it.
struct HeldPara {
  std::string caption;
  std::string markup;
  std::string plain;
  // Turns false at the first event that is not text, a soft break or the paragraph end; such a
  // paragraph is always written.
  bool plain_so_far = true;
};

struct LowerState {
  LowerOptions opt;
  std::string out;
  // One entry per open list, the innermost last; true means numbered.
  std::vector<bool> lists;
  std::string html_buf;
  bool in_html_block = false;
  std::vector<std::string> warnings;
  std::vector<EndnoteSection> endnote_groups;
  std::string heading_text;
  bool collect_heading = false;
  // In order of first citation, without duplicates.
  std::vector<std::string> cited_keys;
  std::optional<std::pair<std::string, std::string>> code_capture;  // info, code
  std::optional<TableState> table;
  std::optional<FigureState> figure;
  // Caption of the figure just finished, waiting for the paragraph that follows. Any event other
  // than a paragraph start or end clears it.
  std::optional<std::string> pending_caption;
  std::optional<HeldPara> held;
  std::map<std::string, std::string> footnotes;
  std::map<std::string, std::string> images;
  // May be null, in which case every remote picture counts as not downloaded.
  std::shared_ptr<const std::map<std::string, std::string>> remote_images;
  std::optional<std::filesystem::path> base_folder;
  // Size of the target when the top-level paragraph opened. If it is unchanged at an ImageStart,
  // nothing stands before the picture.
  std::size_t para_start = 0;
  int heading_count = 0;
  std::size_t heading_start = 0;
  int heading_level = 0;
  std::optional<char32_t> last_char;
  // Number of nested pictures whose alt text is being swallowed; 0 when none is.
  int image_skip = 0;
  // Two of these carry over between events: space_pending is a soft break after a CJK character
  // whose space depends on what follows, and inline_closed says that the last output may end a
  // typst call.
  bool top_para_open = false, in_footnote_def = false, captions_allowed = true, image_ends_para = false,
       html_noted = false, toc_placed = false, collect_group_title = false, heading_excluded = false,
       item_start = false, space_pending = false, in_link = false, skip_cite_link = false,
       inline_closed = false;

  // The order matters: a figure can open inside a held paragraph, and its caption must then win
  // over the paragraph. The reference is good only until one of these states opens or closes, so
  // it should be fetched again after that.
  std::string& target() {
    if (figure) return figure->caption;
    if (held) return held->markup;
    if (table && table->in_cell) return table->cell;
    return out;
  }
  bool in_cell() const { return table && table->in_cell; }
};

namespace {

void write(LowerState& s, std::string_view text) { s.target() += text; }

// Ends the current block with exactly one blank line, however often it is called, because trailing
// newlines and spaces go first. It works on out and not on target(), which is why it does nothing
// inside a cell. With two lists open the next block starts four spaces in.
void paragraph_break(LowerState& s) {
  if (s.in_cell()) return;
  s.item_start = false;
  s.space_pending = false;
  while (!s.out.empty() && (s.out.back() == '\n' || s.out.back() == ' ')) s.out.pop_back();
  s.out += "\n\n";
  // Inside a list a block starts indented under its item: at the left margin
  // it would end the list, and the next item would number from 1 again.
  s.out.append(2 * s.lists.size(), ' ');
}

void ensure_newline(LowerState& s) {
  if (s.in_cell()) return;
  if (!s.out.empty() && s.out.back() != '\n') s.out += '\n';
}

// Feeds the unescaped copies kept beside the markup; several can be active at once. They serve for
// matching heading titles and for comparing a paragraph with a caption.
void capture_text(LowerState& s, std::string_view raw) {
  if (s.collect_heading) s.heading_text += raw;
  if (s.figure) s.figure->alt_plain += raw;
  if (s.held) s.held->plain += raw;
}

// Empty text leaves the previous character in place.
void note_last_char(LowerState& s, std::string_view raw) {
  if (auto c = last_char_of(raw)) s.last_char = c;
}

void push_text(LowerState& s, std::string_view raw) {
  note_last_char(s, raw);
  std::string esc = typst_text_escape(raw);
  // Text that starts a line must not read as typst's own line markup
  // (heading "=", list "-" / "+", term "/").
  std::string& t = s.target();
  // An empty target counts as a line start too, so a cell or caption that begins with "=" gets its
  // backslash as well.
  if (!esc.empty() && (t.empty() || t.back() == '\n') &&
      std::string_view("=-+/").find(esc[0]) != std::string_view::npos)
    esc.insert(esc.begin(), '\\');
  t += esc;
}

void push_supsub(LowerState& s, bool super, std::string_view content) {
  note_last_char(s, content);
  write(s, std::string("#") + (super ? "super" : "sub") + "[" + typst_text_escape(content) + "]");
  s.inline_closed = true;
}

// Leaves one remark per document, however much HTML is ignored. It is a typst line comment, so
// both newlines are needed: without the last one the following text would vanish into the comment.
void note_html(LowerState& s) {
  if (s.html_noted) return;
  write(s, "\n// (html 内容被忽略，v1 不支持 HTML)\n");
  s.html_noted = true;
}

// Splits text at ^…^ and ~…~ into plain, raised and lowered runs: "H~2~O" gives H, a lowered 2 and
// O. The content must be non-empty and free of whitespace and of either marker; a marker without
// such a partner remains ordinary text.
void text_runs(LowerState& s, std::string_view text) {
  struct Run {
    int kind;  // 0 plain, 1 super, 2 sub
    std::string_view text;
  };
  std::vector<Run> runs;
  std::size_t cut = 0, i = 0;
  while (i < text.size()) {
    char m = text[i];
    if (m != '^' && m != '~') {
      ++i;
      continue;
    }
    std::size_t close = text.find(m, i + 1);
    bool ok = close != std::string_view::npos && close > i + 1;
    if (ok)
      for (std::size_t k = i + 1; k < close; ++k)
        if (std::isspace(static_cast<unsigned char>(text[k])) || text[k] == '^' || text[k] == '~') ok = false;
    if (!ok) {
      ++i;
      continue;
    }
    // cut marks the end of the last run taken, so everything between it and this marker is plain
    // text not yet stored.
    if (i > cut) runs.push_back({0, text.substr(cut, i - cut)});
    runs.push_back({m == '^' ? 1 : 2, text.substr(i + 1, close - i - 1)});
    i = close + 1;
    cut = i;
  }
  if (cut < text.size()) runs.push_back({0, text.substr(cut)});
  int prev = 0;
  for (const auto& r : runs) {
    if (r.kind == 0) {
      // Handles "x^2^(n)" within one text event; md2pdf_lower does the same where the call and the
      // bracket come from different events.
      if (prev != 0 && starts_with(r.text, "(")) write(s, kZwsp);
      push_text(s, r.text);
    } else {
      push_supsub(s, r.kind == 1, r.text);
    }
    prev = r.kind;
  }
}

// Turns bare web addresses into links and passes the text between them to text_runs, so raised and
// lowered runs work around a link but not inside it.
void autolinks(LowerState& s, std::string_view text) {
  // RE2: linear and without recursion, whatever the length of the text.
  static const re2::RE2 url(R"((?i)https?://[a-z0-9\-._~:/?#@!$&'*+,;=%\[\]()^]+)");
  std::string t(text);
  std::size_t last = 0;
  re2::StringPiece in(t), m0;
  for (std::size_t pos = 0; pos < t.size() && url.Match(in, pos, t.size(), re2::RE2::UNANCHORED, &m0, 1);) {
    std::size_t start = static_cast<std::size_t>(m0.data() - t.data());
    // The search goes on after the whole match, while last moves only to the end of the trimmed
    // address. Characters trimmed off are thus written with the next plain stretch and not lost.
    pos = start + std::max<std::size_t>(m0.size(), 1);
    std::string m(m0.data(), m0.size());
    while (!m.empty()) {
      char c = m.back();
      // Punctuation at the end belongs to the sentence, not to the address.
      if (std::string_view("!,.:;?'\"").find(c) != std::string_view::npos) {
        m.pop_back();
        continue;
      }
      if (c == ')') {
        auto open = std::count(m.begin(), m.end(), '(');
        auto close = std::count(m.begin(), m.end(), ')');
        // A closing bracket goes only if it has no partner: an address ending in "x_(y)" keeps it,
        // one ending in "x)." loses the dot and then the bracket.
        if (close > open) {
          m.pop_back();
          continue;
        }
      }
      break;
    }
    std::size_t scheme = m.find("://");
    // Nothing is left after the scheme; last stays put, so the text comes out as plain.
    if (scheme == std::string::npos || scheme + 3 >= m.size()) continue;
    if (start > last) text_runs(s, std::string_view(t).substr(last, start - last));
    write(s, "#link(" + str_lit(m) + ")[");
    push_text(s, m);
    write(s, "]");
    s.inline_closed = true;
    last = start + m.size();
  }
  if (last < t.size()) text_runs(s, std::string_view(t).substr(last));
}

// Drops the held paragraph if its whole text, with whitespace collapsed, equals the caption above
// it.
void release_held(LowerState& s) {
  if (!s.held) return;
  HeldPara h = std::move(*s.held);
  // Must come before the write, since target() would otherwise still point into the held
  // paragraph.
  s.held.reset();
  bool drop = h.plain_so_far && !h.caption.empty() && items::collapse_whitespace(h.plain) == h.caption;
  if (!drop) write(s, h.markup);
}

// Finishes a heading that HeadingStart has already written as "== Title". A heading kept out of
// the outline is cut from the output again and rewritten as a call with outlined: false, since the
// short form takes no arguments.
void heading_end(LowerState& s) {
  std::string t = lower_trim(s.heading_text);
  // The pattern is tried on the trimmed plain text, which is collected only if a pattern is set or
  // the heading names a group of endnotes; exclusion by class needs no text.
  bool excluded = s.heading_excluded || (s.opt.toc_exclude && re2::RE2::PartialMatch(t, *s.opt.toc_exclude));
  if (excluded && s.heading_start <= s.out.size()) {
    std::string markup = s.out.substr(s.heading_start);
    // Length of the equals signs and the space after them: for level 2 the three characters "== "
    // are cut and the title remains.
    std::size_t skip = static_cast<std::size_t>(s.heading_level) + 1;
    std::string body = markup.size() > skip ? markup.substr(skip) : "";
    while (!body.empty() && std::isspace(static_cast<unsigned char>(body.back()))) body.pop_back();
    s.out.resize(s.heading_start);
    s.out += "#heading(level: " + std::to_string(s.heading_level) + ", outlined: false)[" + body + "]";
  }
  if (s.collect_group_title) {
    // HeadingStart opened this group, so it is the last one.
    if (!s.endnote_groups.empty()) s.endnote_groups.back().title = t;
    s.collect_group_title = false;
  }
  s.collect_heading = false;
  paragraph_break(s);
}

void code_block_end(LowerState& s) {
  auto [info, code] = std::move(*s.code_capture);
  s.code_capture.reset();
  paragraph_break(s);
  std::size_t longest = 0, run = 0;
  for (char c : code) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // typst needs at least three backticks for a block, and more than any run within the code: code
  // holding three in a row gets a fence of four.
  std::string fence(longest >= 3 ? longest + 1 : 3, '`');
  std::string w = fence + info + "\n" + code;
  // Keeps the closing fence on a line of its own; code that already ends in a newline gains no
  // blank line.
  if (code.empty() || code.back() != '\n') w += "\n";
  w += fence + "\n\n";
  write(s, w);
}

// Recognises a comment reading toc or _toc_, in any letter case, as the place for the outline.
// Other non-empty HTML leads to the remark that HTML is ignored.
void html_block_end(LowerState& s) {
  s.in_html_block = false;
  std::string t = lower_trim(s.html_buf);
  s.html_buf.clear();
  // The length test rules out "<!-->", where opening and closing overlap; without it the
  // subtraction of 7 below would wrap around.
  if (starts_with(t, "<!--") && ends_with(t, "-->") && t.size() >= 7) {
    std::string inner = lower_ascii_lower(lower_trim(std::string_view(t).substr(4, t.size() - 7)));
    if (inner == "toc" || inner == "_toc_") {
      // The first marker wins. Later ones, or one met when the outline is switched off, disappear
      // without a remark.
      if (!s.opt.no_toc && !s.toc_placed) {
        paragraph_break(s);
        write(s, typst_outline_snippet(s.opt.toc_depth));
        s.toc_placed = true;
      }
      return;
    }
  }
  if (!t.empty()) note_html(s);
}

// Writes the finished table as one #table call. A table without rows leaves no output.
void table_end(LowerState& s) {
  TableState t = std::move(*s.table);
  s.table.reset();
  if (t.rows.empty()) return;
  // The alignment row or the first row, whichever is wider, sets the number of columns; at least
  // one is needed for a valid call.
  std::size_t c = std::max<std::size_t>({t.aligns.size(), t.rows.front().size(), 1});
  std::string tuple;
  if (!t.aligns.empty()) {
    std::vector<std::string> names;
    for (char a : t.aligns) names.push_back(a == 'c' ? "center" : a == 'r' ? "right" : "left");
    while (names.size() < c) names.push_back("left");
    // In typst "(left)" is just a value in brackets; the trailing comma makes it an array of one.
    if (names.size() == 1) {
      tuple = "(" + names[0] + ",)";
    } else {
      tuple = "(";
      for (std::size_t i = 0; i < names.size(); ++i) tuple += (i ? ", " : "") + names[i];
      tuple += ")";
    }
  } else {
    tuple = "(";
    // Writes c - 1 entries and the line after the loop the last one: three columns give "(left,
    // left, left,)".
    for (std::size_t i = 1; i < c; ++i) tuple += "left, ";
    tuple += "left,)";
  }
  paragraph_break(s);
  auto cells = [](const std::vector<std::string>& row) {
    std::string r;
    for (std::size_t i = 0; i < row.size(); ++i) r += (i ? ", [" : "[") + row[i] + "]";
    return r;
  };
  std::string w = "#table(\n  columns: " + std::to_string(c) + ",\n  align: " + tuple + ",\n";
  std::size_t first = 0;
  if (t.head_present) {
    // typst 0.10 has no table.header: the head row is set in bold instead.
    std::vector<std::string> head;
    // An empty head cell stays empty and gets no #strong around it.
    for (const auto& cell : t.rows.front()) head.push_back(cell.empty() ? cell : "#strong[" + cell + "]");
    w += "  " + cells(head) + ",\n";
    first = 1;
  }
  for (std::size_t r = first; r < t.rows.size(); ++r) w += "  " + cells(t.rows[r]) + ",\n";
  w += ")\n\n";
  s.out += w;
}

// Writes either a typst footnote or, with endnotes on, a raised number and an entry in the current
// group. An unknown label yields a visible placeholder, and a label used twice yields two notes.
void footnote_ref(LowerState& s, const std::string& label) {
  auto it = s.footnotes.find(label);
  std::string text = it != s.footnotes.end() ? it->second : "(未定义脚注 ^" + label + ")";
  std::string e = typst_text_escape(text);
  if (!s.opt.endnotes) {
    write(s, "#footnote[" + e + "]");
  } else {
    // Notes that come before the first group heading go into a group without a title.
    if (s.endnote_groups.empty()) s.endnote_groups.emplace_back();
    s.endnote_groups.back().notes.push_back(e);
    // The number is the entry's position in its group, so it starts at 1 again for each group. It
    // matches the enumeration that md2pdf_body_lower prints, as long as the order of notes is
    // kept.
    write(s, "#super[" + std::to_string(s.endnote_groups.back().notes.size()) + "]");
  }
  s.inline_closed = true;
}

// Replaces a citation link by its typst form and records the key. A label from cite_labels is
// written without escaping and so has to be typst markup already; without one the key appears in
// square brackets.
void cite(LowerState& s, const std::string& key) {
  if (s.opt.cite_mode == CitationMode::Typst) {
    write(s, "#cite(<" + key + ">)");
  } else {
    const std::string* label = nullptr;
    if (s.opt.cite_mode == CitationMode::Formatted && s.opt.cite_labels) {
      auto it = s.opt.cite_labels->find(key);
      if (it != s.opt.cite_labels->end()) label = &it->second;
    }
    write(s, label ? *label : typst_text_escape("[" + key + "]"));
  }
  if (std::find(s.cited_keys.begin(), s.cited_keys.end(), key) == s.cited_keys.end())
    s.cited_keys.push_back(key);
  // Makes md2pdf_lower drop the link's own text and its LinkEnd, for which no bracket was opened
  // here.
  s.skip_cite_link = true;
  s.inline_closed = true;
}

// The label and the tag of a display formula; the last tag wins.
std::string take_tags(const std::string& src, std::optional<std::string>& label) {
  // Takes each tag out of the formula and returns the rest: \tag{1} gives the label "(1)",
  // \tag*{A} gives "A", and an empty \tag{} clears an earlier label.
  std::string out;
  std::size_t i = 0;
  while (i < src.size()) {
    if (src.compare(i, 4, "\\tag") != 0) {
      out += src[i++];
      continue;
    }
    std::size_t j = i + 4;
    bool star = j < src.size() && src[j] == '*';
    if (star) ++j;
    while (j < src.size() && std::isspace(static_cast<unsigned char>(src[j]))) ++j;
    std::optional<std::size_t> end;
    if (j < src.size() && src[j] == '{') end = latex_find_group_end(src, j, '{', '}');
    // No complete group follows, so this is not a tag: the four characters are copied and the scan
    // goes on behind them, which leaves a longer command name intact.
    if (!end) {
      out += "\\tag";
      i += 4;
      continue;
    }
    std::string tag = lower_trim(std::string_view(src).substr(j + 1, *end - j - 1));
    if (tag.empty())
      label.reset();
    else
      label = star ? tag : "(" + tag + ")";
    i = *end + 1;
  }
  return out;
}

// Has three outcomes: converted math, the source between dollar signs as plain text, or a grey
// remark with the shortened source if the conversion refuses.
void inline_math(LowerState& s, const std::string& src) {
  if (s.opt.math_as_text) {
    push_text(s, "$" + src + "$");
    return;
  }
  auto m = latex_math_to_typst(src);
  if (m.ok) {
    if (math_is_typst_safe(src, m.text)) {
      // No spaces inside the dollar signs, so typst sets the formula inline; the box keeps it from
      // being split across lines.
      write(s, "#box[$" + m.text + "$]");
      s.inline_closed = true;
    } else {
      push_text(s, "$" + src + "$");
    }
    return;
  }
  spdlog::warn("md2pdf inline math fallback: {} (源: {})", m.text, src);
  // The source stands in markup, not in a string: it is escaped as text, or
  // a "_" or "*" of the formula would open emphasis and break the document.
  std::string y = typst_text_escape(truncate_for_display(src, 60));
  write(s, "#text(fill: rgb(\"#999999\"), size: 0.9em, style: \"italic\")[\\[公式: " + y + "\\]]");
  s.inline_closed = true;
}

void display_math(LowerState& s, const std::string& src) {
  if (s.opt.math_as_text) {
    paragraph_break(s);
    push_text(s, "$$" + src + "$$");
    write(s, "\n\n");
    return;
  }
  std::optional<std::string> label;
  // Tags go first, because the conversion drops them and their text would be lost; typst receives
  // the label through the equation's numbering.
  std::string s2 = take_tags(src, label);
  auto m = latex_math_to_typst(s2);
  if (m.ok) {
    paragraph_break(s);
    // Judges the source without its tags, as this is what was converted. The spaces inside the
    // dollar signs below are what makes typst set a display formula.
    if (math_is_typst_safe(s2, m.text)) {
      if (!label)
        write(s, "$ " + m.text + " $");
      else
        // typst 0.10 takes no "_" parameter in a closure: "(..n) =>" instead.
        write(s,
              "#math.equation(block: true, numbering: (..n) => " + str_lit(*label) + ", $ " + m.text + " $)");
    } else {
      // Shows the full source, tags included, because no numbering is written in this case.
      push_text(s, "$$" + src + "$$");
    }
    write(s, "\n\n");
    return;
  }
  spdlog::warn("md2pdf display math fallback: {} (源: {})", m.text, src);
  paragraph_break(s);
  // Here the source goes into the string argument of #raw, so it needs string escaping and not
  // text escaping as in inline_math.
  std::string x = typst_string_escape(truncate_for_display(src, 80));
  write(s,
        "#block(width: 100%, fill: rgb(\"#f5f5f5\"), stroke: 0.5pt + rgb(\"#cccccc\"), inset: 0.6em, radius: "
        "2pt)[#text(fill: rgb(\"#999999\"), size: 0.9em)[公式渲染失败: #raw(\"" +
            x + "\")]]");
  write(s, "\n\n");
}

// ---- images ----

struct Resolved {
  bool ok = false;
  std::string path;   // virtual path
  std::string bytes;  // or the failure message
};

Resolved image_fail(std::string msg) { return {false, "", std::move(msg)}; }

std::string next_number() { return std::to_string(g_image_counter.fetch_add(1)); }

// Finds the bytes of a picture from one of three sources: an already downloaded remote picture, a
// base64 data URI or a local file. Failures come back as a message for the user and do not throw,
// so one bad picture does not stop the document.
Resolved resolve_image(LowerState& s, const std::string& d) {
  if (starts_with(d, "http://") || starts_with(d, "https://")) {
    const std::string* bytes = nullptr;
    if (s.remote_images) {
      auto it = s.remote_images->find(d);
      if (it != s.remote_images->end()) bytes = &it->second;
    }
    if (!bytes) return image_fail("远程图片未能下载: " + d);
    if (bytes->empty()) return image_fail("远程图片为空: " + d);
    // The query is cut off before the ending is read, so "a.PNG?w=2" counts as png; an unknown
    // ending is taken as jpg.
    std::string p = lower_ascii_lower(d.substr(0, d.find('?')));
    std::string ext = ends_with(p, ".png")                            ? "png"
                      : ends_with(p, ".jpg") || ends_with(p, ".jpeg") ? "jpg"
                      : ends_with(p, ".gif")                          ? "gif"
                      : ends_with(p, ".webp")                         ? "webp"
                      : ends_with(p, ".svg")                          ? "svg"
                                                                      : "jpg";
    return {true, "/.varo-remote/" + next_number() + "." + ext, *bytes};
  }
  if (starts_with(d, "data:")) {
    std::string rest = d.substr(5);
    std::size_t comma = rest.find(',');
    if (comma == std::string::npos) return image_fail("data URI 缺少逗号");
    std::string head = rest.substr(0, comma);
    if (head.find(";base64") == std::string::npos) return image_fail("data URI 仅支持 base64 编码");
    std::string media = head.substr(0, head.find(';'));
    std::string ext = media == "image/png"                            ? "png"
                      : media == "image/jpeg" || media == "image/jpg" ? "jpg"
                      : media == "image/gif"                          ? "gif"
                      : media == "image/svg+xml"                      ? "svg"
                      : media == "image/webp"                         ? "webp"
                                                                      : "";
    if (ext.empty()) return image_fail("typst 不支持图片格式: " + media);
    std::uint64_t l = rest.size() - comma - 1;
    // Four base64 characters hold three bytes, so 3 * l / 4 estimates the size before memory is
    // spent on decoding. 209715204 is 4 * 52428801, the first size above 50 MB, and comparing the
    // products avoids rounding.
    if (3 * l >= 209715204ULL)
      return image_fail("图片（data URI）解码后约 " + std::to_string(3 * l / 4194304) +
                        " MB，超过 50 MB 上限；请压缩后再嵌入");
    auto bytes = base64_text_decode(std::string_view(rest).substr(comma + 1));
    if (!bytes) return image_fail("base64 解码失败: 不是合法的 base64");
    // Repeats the limit on the real size; exactly 50 * 1048576 bytes is still accepted.
    if (bytes->size() > 52428800)
      return image_fail("图片（data URI）解码后 " + std::to_string(bytes->size() / 1048576) +
                        " MB，超过 50 MB 上限；请压缩后再嵌入");
    return {true, "/.varo-data-uri/" + next_number() + "." + ext, std::move(*bytes)};
  }
  std::filesystem::path p(d);
  // Without a base folder a relative path is resolved against the working directory of the
  // process.
  if (!p.is_absolute() && s.base_folder) p = *s.base_folder / p;
  std::error_code ec;
  // The error_code form does not throw; a path that cannot be examined is reported as absent.
  if (!std::filesystem::exists(p, ec)) return image_fail("图片不存在: " + p.string());
  std::string bytes;
  try {
    bytes = platform::read_file(p);
  } catch (const std::system_error& e) {
    return image_fail("图片读取失败 " + p.string() + ": " + e.code().message());
  } catch (const std::exception& e) {
    return image_fail("图片读取失败 " + p.string() + ": " + e.what());
  }
  if (bytes.empty()) return image_fail("图片为空: " + p.string());
  std::string ext = lower_ascii_lower(p.extension().string());
  // extension() includes the dot, which is added again below only for a plain ending.
  if (!ext.empty()) ext.erase(0, 1);
  bool plain = !ext.empty() && std::all_of(ext.begin(), ext.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80;
  });
  // An ending with anything but ASCII letters and digits is left out, so no odd characters reach
  // the virtual path.
  return {true, "/.varo-local/" + next_number() + (plain ? "." + ext : ""), std::move(bytes)};
}

}  // namespace

// Large raster pictures go in as smaller WebP; SVG, WebP and small files stay.
std::pair<std::string, std::string> lower_image_shrink(std::string path, std::string bytes) {
  std::string low = lower_ascii_lower(path);
  if (ends_with(low, ".svg") || ends_with(low, ".webp") || bytes.size() < 10240) return {path, bytes};
  auto webp = asset_webp_encode(bytes);
  // A WebP that is not smaller brings nothing, so the picture keeps its name and bytes; the same
  // goes for one that cannot be encoded.
  if (!webp || webp->size() >= bytes.size()) return {path, bytes};
  std::size_t slash = path.rfind('/');
  std::size_t seg = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = path.rfind('.');
  // The dot counts only inside the file name and not as its first character: "/x/7.png" becomes
  // "/x/7.webp", while "/a.b/pic" keeps its folder name and becomes "/a.b/pic.webp".
  std::string stem = dot != std::string::npos && dot > seg ? path.substr(0, dot) : path;
  return {stem + ".webp", std::move(*webp)};
}

namespace {

// Prepares the picture's markup without the leading "#", which is added where it is written. It
// then either opens a figure, whose alt text may become the caption, or writes the picture at
// once.
void image_start(LowerState& s, const MdEvent& e) {
  Resolved r = resolve_image(s, e.text);
  std::string markup, block_markup;
  if (r.ok) {
    // No shrinking to WebP here: typst 0.10 cannot read WebP, so the
    // picture goes in as it is (lower_image_shrink is for a typst that can).
    markup = "image(" + str_lit(r.path) + ")";
    // A picture on its own line is drawn at its own size (96 pixels to the inch) and only shrunk to
    // fit, never stretched to the text width.
    if (auto dims = image_dimensions(r.bytes); dims && dims->first > 0)
      block_markup = "layout(size => image(" + str_lit(r.path) + ", width: calc.min(" +
                     fmt::format("{}pt", static_cast<double>(dims->first) * 0.75) + ", size.width)))";
    // Has to follow the size check above, because the bytes are moved away. The key must equal the
    // path in the markup, or typst will not find the picture.
    s.images[r.path] = std::move(r.bytes);
  } else {
    s.warnings.push_back(r.bytes);
    spdlog::debug("md2pdf 图片嵌入失败 ({}): {}", e.text, r.bytes);
    std::string t = lower_trim(e.title);
    std::string label = t.empty() ? "图片" : "图片：" + truncate_for_display(t, 60);
    // A grey box of fixed height takes the place of a picture that could not be loaded, and the
    // reason goes into the warnings.
    markup =
        "block(width: 100%, height: 4em, fill: rgb(\"#f5f5f5\"), stroke: 0.5pt + rgb(\"#cccccc\"), inset: "
        "0pt, "
        "radius: 2pt)[#align(center + horizon)[#text(fill: rgb(\"#999999\"), size: 0.9em)[" +
        typst_text_escape(label) + "]]]";
  }
  // True if the picture is the first thing in a top-level paragraph. Whether it is also the last
  // is known only at ImageEnd.
  bool standalone = s.top_para_open && !s.in_footnote_def && s.target().size() == s.para_start;
  if (s.captions_allowed && standalone && !s.figure) {
    s.figure = FigureState{markup, "", "", s.last_char, s.space_pending, s.collect_heading, block_markup};
    // Already stored in the figure; cleared so that the alt text neither starts with the
    // paragraph's pending space nor ends up in a heading.
    s.space_pending = false;
    s.collect_heading = false;
  } else {
    // The alt text has no place here; md2pdf_lower swallows events until the matching ImageEnd
    // brings the count back to 0.
    s.image_skip += 1;
    write(s, "#" + markup);
    s.inline_closed = true;
  }
}

void image_end(LowerState& s) {
  if (!s.figure) return;
  FigureState f = std::move(*s.figure);
  // Closing the figure first makes target() point at the surrounding text again, where the picture
  // belongs.
  s.figure.reset();
  s.last_char = f.saved_last_char;
  s.space_pending = f.saved_space_pending;
  s.collect_heading = f.saved_collect_heading;
  // Falls back to the simple form if the pixel size is unknown or the picture could not be loaded.
  const std::string& alone = f.block_markup.empty() ? f.image_markup : f.block_markup;
  // A caption needs alt text and a picture alone in its paragraph: image_start saw nothing before
  // it, and image_ends_para says nothing follows. Otherwise the picture runs with the text and its
  // alt text is dropped.
  if (!lower_trim(f.caption).empty() && s.image_ends_para) {
    write(s, "#figure(" + alone + ", caption: [" + f.caption + "])");
    std::string c = items::collapse_whitespace(f.alt_plain);
    // Remembered so that a following paragraph with the same words is not printed a second time.
    if (!c.empty()) s.pending_caption = c;
  } else {
    write(s, "#" + (s.image_ends_para ? alone : f.image_markup));
  }
  s.inline_closed = true;
}

// Events that count as non-CJK content for spacing: they release a pending space, and after them
// last_char is forgotten, so that a soft break writes its space at once.
bool second_group(const MdEvent& e) {
  return e.kind == Ev::InlineMath || e.kind == Ev::FootRef || e.kind == Ev::TaskMarker ||
         e.kind == Ev::ImageStart || (e.kind == Ev::LinkStart && starts_with(e.text, "varo-cite:"));
}

std::optional<std::string> cite_link_key(const MdEvent& e) {
  if (e.kind != Ev::LinkStart) return std::nullopt;
  // Only links in one of the reference forms count as citations; an inline link with the same
  // prefix stays a link.
  if (e.link != LinkKind::Reference && e.link != LinkKind::Collapsed && e.link != LinkKind::Shortcut)
    return std::nullopt;
  if (!starts_with(e.text, "varo-cite:")) return std::nullopt;
  // 10 is the length of the prefix tested above.
  std::string key = e.text.substr(10);
  if (!is_cite_key(key)) return std::nullopt;
  return key;
}

}  // namespace

// The footnote table has to be complete at this point, since a reference may come before its
// definition.
std::unique_ptr<LowerState> lower_state_new(
    const LowerOptions& options, std::map<std::string, std::string> footnotes,
    std::shared_ptr<const std::map<std::string, std::string>> remote_images,
    std::optional<std::filesystem::path> base_folder) {
  auto s = std::make_unique<LowerState>();
  s->opt = options;
  s->out.reserve(4096);
  s->footnotes = std::move(footnotes);
  s->remote_images = std::move(remote_images);
  s->base_folder = std::move(base_folder);
  s->captions_allowed = !options.no_figure_caption;
  return s;
}

// To be called before each ImageEnd: the state sees one event at a time and cannot tell by itself
// whether the paragraph ends next.
void lower_set_image_ends_para(LowerState& state, bool value) { state.image_ends_para = value; }

// Handles one event in three stages. First come the modes that swallow events: citation link, code
// block, footnote definition, skipped picture. Then the spacing left open by the previous event is
// settled, and only after that is the event itself written. A swallowed event must not reach the
// later stages, or it would use up a pending space or caption.
void md2pdf_lower(LowerState& s, MdEvent e) {
  if (s.skip_cite_link) {
    if (e.kind == Ev::LinkEnd) s.skip_cite_link = false;
    return;
  }
  if (s.code_capture) {
    if (e.kind == Ev::Text)
      s.code_capture->second += e.text;
    else if (e.kind == Ev::CodeBlockEnd)
      code_block_end(s);
    return;
  }
  // A footnote's text reaches the page through the footnote table; anything
  // else of its definition would land in the body at the definition's place.
  if (s.in_footnote_def && e.kind != Ev::FootDefEnd) return;
  if (s.image_skip > 0) {
    // Pictures can nest inside alt text, so starts are counted as well as ends.
    if (e.kind == Ev::ImageStart) ++s.image_skip;
    if (e.kind == Ev::ImageEnd) --s.image_skip;
    return;
  }
  if (s.space_pending) {
    if (e.kind == Ev::Text || e.kind == Ev::Code) {
      auto c = first_char(e.text);
      // A line break between two CJK characters vanishes, while "中" followed by "abc" on the next
      // line gets its space. Events such as EmphStart leave the question open until text arrives.
      if (!c || !is_cjk_char(*c)) write(s, " ");
      s.space_pending = false;
    } else if (second_group(e)) {
      write(s, " ");
      s.space_pending = false;
    }
  }
  if (s.inline_closed) {
    // Holds for just one event: only a bracket directly after the call could be taken for its
    // arguments.
    s.inline_closed = false;
    if (e.kind == Ev::Text && starts_with(e.text, "(")) {
      const std::string& t = s.target();
      // For emphasised "a" followed by "(b)", the target ends in "]" and the zero-width space goes
      // in between.
      if (!t.empty() && (t.back() == ')' || t.back() == ']')) write(s, kZwsp);
    }
  }
  // Only the paragraph directly after the figure may be compared with its caption.
  if (e.kind != Ev::ParaStart && e.kind != Ev::ParaEnd) s.pending_caption.reset();
  if (s.held && e.kind != Ev::Text && e.kind != Ev::SoftBreak && e.kind != Ev::ParaEnd)
    s.held->plain_so_far = false;

  const bool in_list = !s.lists.empty();
  switch (e.kind) {
    case Ev::ParaStart:
      if (s.in_cell()) {
        // Paragraphs within a cell are parted by a call, and the first one needs no break before
        // it.
        if (!s.table->cell.empty()) write(s, " #parbreak() ");
      } else if (in_list) {
        // The first paragraph of an item stays on the line of its marker; later ones are parted
        // from it by a call.
        if (s.item_start)
          s.item_start = false;
        else
          write(s, " #parbreak() ");
      } else {
        paragraph_break(s);
        s.top_para_open = true;
        if (s.pending_caption) {
          s.held = HeldPara{*s.pending_caption, "", "", true};
          s.pending_caption.reset();
        }
        // Measured after the paragraph may have become held: target() is then its empty markup,
        // and the size must be 0 for a picture to count as first.
        s.para_start = s.target().size();
      }
      break;
    case Ev::ParaEnd:
      if (s.in_cell() || in_list) break;
      // Comes before the paragraph break, which works on out directly; the held text has to be
      // there by then.
      release_held(s);
      s.top_para_open = false;
      paragraph_break(s);
      break;
    case Ev::HeadingStart: {
      paragraph_break(s);
      ++s.heading_count;
      // Taken after the paragraph break and before the equals signs, since heading_end cuts the
      // heading out from exactly here.
      s.heading_start = s.out.size();
      s.heading_level = e.level;
      s.heading_text.clear();
      s.heading_excluded = std::any_of(e.classes.begin(), e.classes.end(),
                                       [](const std::string& c) { return c == "notoc" || c == "unlisted"; });
      // A heading of the chosen level starts a new group of endnotes, and its text becomes the
      // group's title in heading_end.
      if (!s.in_footnote_def && s.opt.endnotes && s.opt.notes_group && *s.opt.notes_group == e.level) {
        s.endnote_groups.emplace_back();
        s.collect_group_title = true;
      }
      s.collect_heading = s.opt.toc_exclude != nullptr || s.collect_group_title;
      write(s, std::string(static_cast<std::size_t>(e.level), '=') + " ");
      break;
    }
    case Ev::HeadingEnd:
      heading_end(s);
      break;
    case Ev::QuoteStart:
      paragraph_break(s);
      write(s, "#quote(block: true)[\n");
      break;
    case Ev::QuoteEnd:
      // Puts the closing bracket on a line of its own.
      ensure_newline(s);
      write(s, "]\n\n");
      break;
    case Ev::CodeBlockStart:
      s.code_capture = std::make_pair(e.text, std::string());
      break;
    case Ev::HtmlBlockStart:
      s.in_html_block = true;
      s.html_buf.clear();
      break;
    case Ev::Html:
      if (s.in_html_block)
        s.html_buf += e.text;
      else
        note_html(s);
      break;
    case Ev::HtmlBlockEnd:
      html_block_end(s);
      break;
    case Ev::InlineHtml:
      note_html(s);
      break;
    case Ev::ListStart:
      s.item_start = false;
      // A line end is enough: a blank line would part a nested list from the item it belongs to.
      ensure_newline(s);
      s.lists.push_back(e.flag);
      break;
    case Ev::ListEnd:
      if (!s.lists.empty()) s.lists.pop_back();
      // The end of an inner list leaves the outer item open, so only the outermost one closes the
      // block.
      if (s.lists.empty()) paragraph_break(s);
      break;
    case Ev::ItemStart: {
      ensure_newline(s);
      // Two spaces for each enclosing list: an item at the third level is indented by four.
      std::size_t depth = s.lists.empty() ? 0 : s.lists.size() - 1;
      std::string w;
      for (std::size_t i = 0; i < depth; ++i) w += "  ";
      w += (!s.lists.empty() && s.lists.back()) ? "+ " : "- ";
      write(s, w);
      s.item_start = true;
      break;
    }
    case Ev::ItemEnd:
      ensure_newline(s);
      break;
    case Ev::FootDefStart:
      s.in_footnote_def = true;
      break;
    case Ev::FootDefEnd:
      s.in_footnote_def = false;
      break;
    case Ev::TableStart:
      paragraph_break(s);
      s.table = TableState{};
      s.table->aligns = e.aligns;
      break;
    case Ev::TableHeadStart:
      if (s.table) s.table->in_head = true;
      break;
    case Ev::TableHeadEnd:
      if (s.table) {
        // Head cells gather in row like any others and become the first entry of rows.
        // head_present is set only if there were some, and table_end then prints that entry in
        // bold.
        if (!s.table->row.empty()) {
          s.table->rows.push_back(std::move(s.table->row));
          s.table->row.clear();
          s.table->head_present = true;
        }
        s.table->in_head = false;
      }
      break;
    case Ev::RowEnd:
      if (s.table && !s.table->row.empty()) {
        s.table->rows.push_back(std::move(s.table->row));
        // A moved-from vector has unspecified content; clear() makes it ready for the next row.
        s.table->row.clear();
      }
      break;
    case Ev::CellStart:
      if (s.table) {
        s.table->in_cell = true;
        s.table->cell.clear();
      }
      break;
    case Ev::CellEnd:
      if (s.table) {
        s.table->row.push_back(std::move(s.table->cell));
        s.table->cell.clear();
        s.table->in_cell = false;
      }
      break;
    case Ev::TableEnd:
      if (s.table) table_end(s);
      break;
    case Ev::EmphStart:
      write(s, "#emph[");
      break;
    case Ev::StrongStart:
      write(s, "#strong[");
      break;
    case Ev::StrikeStart:
      write(s, "#strike[");
      break;
    case Ev::EmphEnd:
    case Ev::StrongEnd:
    case Ev::StrikeEnd:
      write(s, "]");
      s.inline_closed = true;
      break;
    case Ev::LinkStart:
      // With citations switched off, such links are written as ordinary links.
      if (s.opt.cite_mode != CitationMode::None) {
        if (auto key = cite_link_key(e)) {
          cite(s, *key);
          break;
        }
      }
      s.in_link = true;
      write(s, "#link(" + str_lit(e.text) + ")[");
      break;
    case Ev::LinkEnd:
      write(s, "]");
      s.inline_closed = true;
      s.in_link = false;
      break;
    case Ev::ImageStart:
      image_start(s, e);
      break;
    case Ev::ImageEnd:
      image_end(s);
      break;
    case Ev::Text:
      if (s.in_footnote_def) break;
      capture_text(s, e.text);
      // Text inside a link bypasses autolinks, as an address in it would open a second link within
      // the first.
      if (s.in_link)
        text_runs(s, e.text);
      else if (e.text.find("://") != std::string::npos)
        autolinks(s, e.text);
      else
        text_runs(s, e.text);
      break;
    case Ev::Code: {
      if (s.in_footnote_def) break;
      capture_text(s, e.text);
      std::size_t longest = 0, run = 0;
      for (char c : e.text) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
      }
      std::string fence(longest + 1, '`');
      note_last_char(s, e.text);
      write(s, fence + e.text + fence);
      break;
    }
    case Ev::InlineMath:
      inline_math(s, e.text);
      break;
    case Ev::DisplayMath:
      display_math(s, e.text);
      break;
    case Ev::FootRef:
      footnote_ref(s, e.text);
      break;
    case Ev::SoftBreak:
      // The plain copies get a space for every soft break, whatever the markup does.
      capture_text(s, " ");
      if (s.last_char && is_cjk_char(*s.last_char))
        s.space_pending = true;
      else
        write(s, " ");
      break;
    case Ev::HardBreak:
      // The body form ends the line, so text that follows counts as a line start in push_text; a
      // cell uses the call and stays on one line.
      write(s, s.in_cell() ? " #linebreak() " : " \\\n");
      break;
    case Ev::Rule:
      paragraph_break(s);
      write(s, "#divider()\n\n");
      break;
    case Ev::TaskMarker:
      write(s, e.flag ? "#box[☑] " : "#box[☐] ");
      break;
    default:
      break;
  }
  if (second_group(e)) s.last_char.reset();
}

// Moves the results out of the state, so it can be called only once, after the last event.
LowerResult lower_finish(LowerState& s) {
  // If the events end inside a figure or a held paragraph, the text gathered so far is still
  // written. The figure goes first because it may belong to the held paragraph.
  if (s.figure) {
    FigureState f = std::move(*s.figure);
    s.figure.reset();
    s.target() += "#" + f.image_markup + f.caption;
  }
  if (s.held) {
    std::string m = std::move(s.held->markup);
    s.held.reset();
    s.target() += m;
  }
  LowerResult r;
  r.out = std::move(s.out);
  r.warnings = std::move(s.warnings);
  r.cited_keys = std::move(s.cited_keys);
  r.images = std::move(s.images);
  r.heading_count = s.heading_count;
  r.toc_placed = s.toc_placed;
  r.endnote_groups = std::move(s.endnote_groups);
  return r;
}

// ---- pre-pass ----

std::string html_table_row(const std::vector<std::string>& cells) {
  std::string r = "| ";
  for (std::size_t i = 0; i < cells.size(); ++i) r += (i ? " | " : "") + cells[i];
  return r + " |";
}

namespace {

std::string html_cell_text(const meta::HtmlNode* cell) {
  // A pipe table row is a single line, so line breaks inside a cell have to be collapsed.
  std::string t = items::collapse_whitespace(meta::html_collect_text(cell, "\x01", SIZE_MAX));
  std::string out;
  for (char c : t) {
    // A bare pipe would end the cell early.
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// Rewrites each HTML table as a Markdown pipe table so that the Markdown parser can read it; text
// around the tables is copied unchanged.
std::string html_tables_to_pipe(const std::string& block) {
  static const re2::RE2 table(R"((?is)<table\b[^>]*>.*?</table>)");
  std::string out;
  std::size_t last = 0;
  re2::StringPiece in(block), m0;
  for (std::size_t from = 0;
       from < block.size() && table.Match(in, from, block.size(), re2::RE2::UNANCHORED, &m0, 1);) {
    std::size_t pos = static_cast<std::size_t>(m0.data() - block.data());
    std::string match(m0.data(), m0.size());
    // Moves on by at least one byte, so the loop ends whatever the match.
    from = pos + std::max<std::size_t>(m0.size(), 1);
    out.append(block, last, pos - last);
    last = pos + match.size();
    meta::HtmlDoc doc(match);
    std::vector<std::vector<std::string>> rows;
    for (const auto* tr : doc.select("tr")) {
      std::vector<std::string> cells;
      // Cells are the th/td elements under this row, in document order.
      for (const auto* cell : doc.select("th, td")) {
        // Walks up the parents to see whether the cell belongs to this row, because select returns
        // the cells of the whole table.
        const meta::HtmlNode* p = cell;
        bool under = false;
        while (p) {
          if (p == tr) {
            under = true;
            break;
          }
          p = p->parent;
        }
        if (under) cells.push_back(html_cell_text(cell));
      }
      if (!cells.empty()) rows.push_back(std::move(cells));
    }
    // A table without cells is kept as it was written.
    if (rows.empty()) {
      out += match;
      continue;
    }
    std::size_t c = 0;
    for (const auto& r : rows) c = std::max(c, r.size());
    // Shorter rows are filled with empty cells up to the widest one, as spans are not evaluated.
    for (auto& r : rows) r.resize(c);
    // A pipe table needs a head, so the first row takes that part whether its cells are th or td.
    out += "\n" + html_table_row(rows[0]) + "\n" + html_table_row(std::vector<std::string>(c, "---")) + "\n";
    for (std::size_t i = 1; i < rows.size(); ++i) out += html_table_row(rows[i]) + "\n";
    out += "\n";
  }
  // A match ends beyond offset 0, so 0 means that no table was found.
  if (last == 0) return block;
  out.append(block, last, std::string::npos);
  return out;
}

// The pre-pass lives with the citation layer, which typesets the same PDFs.
std::string markdown_prepass(const std::string& text) {
  return kiv::cite::pdf_markdown_prepass(text, html_tables_to_pipe);
}

// ---- body and preamble ----

LowerResult md2pdf_body_lower(const LowerOptions& options, std::string_view body,
                              const std::optional<std::filesystem::path>& base_folder,
                              std::shared_ptr<const std::map<std::string, std::string>> remote_images) {
  std::string text = markdown_prepass(std::string(body));
  auto events = md_events(text, options.cite_mode != CitationMode::None);
  // First pass: the footnote table.
  std::map<std::string, std::string> notes;
  {
    std::optional<std::string> label;
    std::string acc;
    bool done = false;
    int para_depth = 0;
    for (const auto& e : events) {
      switch (e.kind) {
        case Ev::FootDefStart:
          label = e.text;
          acc.clear();
          done = false;
          break;
        case Ev::FootDefEnd:
          // If a label is defined twice, the later definition replaces the earlier one.
          if (label) notes[*label] = acc;
          label.reset();
          break;
        case Ev::ParaStart:
          if (label) ++para_depth;
          break;
        case Ev::ParaEnd:
          // Only the first paragraph with text becomes the note; whatever follows in the
          // definition is left out.
          if (label && --para_depth == 0 && !acc.empty()) done = true;
          break;
        case Ev::Text:
        case Ev::Code:
          // Keeps plain text without markup; footnote_ref escapes it when the note is written.
          if (label && !done) acc += e.text;
          break;
        case Ev::SoftBreak:
        case Ev::HardBreak:
          if (label && !done) acc += ' ';
          break;
        default:
          break;
      }
    }
  }
  auto state = lower_state_new(options, std::move(notes), std::move(remote_images), base_folder);
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind == Ev::ImageEnd)
      state->image_ends_para = i + 1 < events.size() && events[i + 1].kind == Ev::ParaEnd;
    md2pdf_lower(*state, std::move(events[i]));
  }
  LowerResult r = lower_finish(*state);
  bool any_notes = std::any_of(r.endnote_groups.begin(), r.endnote_groups.end(),
                               [](const EndnoteSection& g) { return !g.notes.empty(); });
  // The notes section is printed only if some group has entries, so a document without notes does
  // not end in an empty heading.
  if (options.endnotes && any_notes) {
    while (ends_with(r.out, "\n\n\n")) r.out.pop_back();
    r.out += "\n#pagebreak(weak: true)\n\n#heading(level: 1, numbering: none)[注释]\n\n";
    for (const auto& g : r.endnote_groups) {
      // A heading may have opened a group to which no note was added.
      if (g.notes.empty()) continue;
      if (g.title)
        r.out +=
            "#heading(level: 2, outlined: false, numbering: none)[" + typst_text_escape(*g.title) + "]\n\n";
      r.out += "#enum(numbering: \"1.\",\n";
      // The notes were escaped when they were stored, whereas the title above is plain text and is
      // escaped on output.
      for (const auto& n : g.notes) r.out += "  [" + n + "],\n";
      r.out += ")\n\n";
    }
  }
  while (ends_with(r.out, "\n\n")) r.out.pop_back();
  // The output ends in exactly one newline, even for an empty body.
  if (r.out.empty() || r.out.back() != '\n') r.out += '\n';
  return r;
}

// With full set, typst lists every entry of the bibliography file, not only the cited ones.
std::string typst_bibliography_call(const std::string& virtual_name, const std::string& style, bool full) {
  return "\n#pagebreak(weak: true)\n#bibliography(\"" + typst_string_escape(virtual_name) + "\", style: \"" +
         typst_string_escape(style) + "\", title: [参考文献]" + (full ? ", full: true" : "") + ")\n";
}

// Puts the document together in a fixed order: defaults, style, document title, title block,
// outline, body, bibliography. The defaults stand before the style so that the style can override
// them.
std::string md2pdf_preamble(const PreambleInput& in) {
  std::string o;
  o.reserve(in.lowered.size() + in.style.size() + 512);
  o += "// 图注默认不自动编号（varo #1651）：alt 里通常已自带「图 3-2」这类图号，typst 再编一次会重号。\n";
  // typst 0.10 applies a set rule inside a figure show rule only below the
  // figure, so the rule (and the hint) is a plain set rule.
  o += "// 要改回 typst 原生编号，在你的模板里写：#set figure(numbering: \"1\", supplement: auto)\n";
  o += "#set figure(numbering: none, supplement: none)\n";
  // The lowering writes #divider() for a rule; a style may define its own.
  o += "#let divider() = line(length: 100%, stroke: 0.5pt + rgb(\"#cccccc\"))\n";
  o += in.style;
  // A style without a final newline would run into the next statement.
  if (!o.empty() && o.back() != '\n') o += '\n';
  // typst 0.10 has no page bleed: the checked value is kept as a note only.
  if (in.bleed) o += "// 出血 " + *in.bleed + "：当前 typst 版本（0.10）不支持 page bleed，未生效\n";
  // typst accepts this rule only ahead of any content, so it precedes the title block. The
  // fallback title is used only for this property and is not printed.
  o += "#set document(title: \"" + typst_string_escape(in.title.value_or("varo 导出文档")) + "\")\n";
  // Author and date appear only beneath a title; without one both are left out.
  if (in.title) {
    std::string sub;
    std::vector<std::string> parts;
    if (in.author) parts.push_back(typst_markup_escape(*in.author));
    if (in.date) parts.push_back(typst_markup_escape(*in.date));
    if (!parts.empty()) {
      std::string joined = parts[0];
      // Joined by a dot if both are present; a single one stands alone.
      if (parts.size() > 1) joined += " · " + parts[1];
      sub = "\n  #v(0.4em)\n  #text(size: 0.9em, fill: rgb(\"#666666\"))[" + joined + "]";
    }
    o += "#align(center)[\n  #text(size: 1.8em, weight: \"bold\")[" + typst_markup_escape(*in.title) + "]" +
         sub + "\n]\n#v(1.5em)\n\n";
  }
  // The flag alone decides: nothing here checks whether the body already contains an outline.
  if (in.toc) o += typst_outline_snippet(in.toc_depth);
  o += in.lowered;
  if (o.empty() || o.back() != '\n') o += '\n';
  o += in.bibliography;
  return o;
}

}  // namespace varo::typst
