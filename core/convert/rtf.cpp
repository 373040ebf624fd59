/*
 * Converts RTF bytes to Markdown in a single forward pass. The reader keeps a stack of group
 * states, gathers literal bytes in a pending run, and acts on control words as it meets them; the
 * writer holds the buffers for the paragraph, cell, rows, list marker, field and footnote, which
 * the reader also fills directly. A pending run has to be flushed before the group state changes,
 * because it is decoded and styled with the state in force at that moment. Finished paragraphs and
 * tables go to the output as they close, and footnote texts follow at the end.
 */
#include "core/convert/rtf.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "core/convert/document_dispatch.h"
#include "core/items/text_util.h"
#include "core/web/encoding.h"
#include "libs/platform/files.h"

namespace varo {

namespace {

// Nesting beyond this many groups is read as if flat: the state of the
// deepest kept group goes on, so a hostile run of braces costs no memory.
constexpr std::size_t kMaxGroupDepth = 4096;

// The lookup gives null for a label it does not know; falling back here lets callers store the
// result without a test.
const Encoding* enc(const char* label) {
  const Encoding* e = encoding_for_label(label);
  return e ? e : encoding_windows_1252();
}

// Maps the number given by \ansicpg, for example 936 to GBK and 65001 to UTF-8. Numbers that are
// not listed end up as windows-1252.
const Encoding* ansicpg_encoding(std::int32_t p) {
  switch (p) {
    case 932:
      return enc("Shift_JIS");
    case 936:
      return enc("GBK");
    case 949:
      return enc("EUC-KR");
    case 950:
      return enc("Big5");
    case 1250:
      return enc("windows-1250");
    case 1251:
      return enc("windows-1251");
    case 65001:
      return encoding_utf8();
    default:
      return encoding_windows_1252();
  }
}

// Font charset numbers are a separate numbering from code pages: 134 here and 936 above both mean
// GBK, so the two tables cannot be swapped.
const Encoding* fcharset_encoding(std::int32_t p) {
  switch (p) {
    case 128:
      return enc("Shift_JIS");
    case 129:
      return enc("EUC-KR");
    case 134:
      return enc("GBK");
    case 136:
      return enc("Big5");
    case 161:
      return enc("windows-1253");
    case 162:
      return enc("windows-1254");
    case 163:
      return enc("windows-1258");
    case 177:
      return enc("windows-1255");
    case 178:
      return enc("windows-1256");
    case 186:
      return enc("windows-1257");
    case 204:
      return enc("windows-1251");
    case 222:
      return enc("windows-874");
    case 238:
      return enc("windows-1250");
    case 77:
      return enc("macintosh");
    default:
      return encoding_windows_1252();
  }
}

// Control words whose group holds no body text. "pict" is among them too: its hex digits must not
// reach the text, and the reader collects them on a separate path. The views point at string
// literals, so they stay valid for the whole run.
const std::set<std::string_view>& skipped_destinations() {
  static const std::set<std::string_view> s = {
      "fonttbl", "filetbl",   "colortbl",  "stylesheet", "info",           "header",      "footer",
      "pict",    "object",    "themedata", "datastore",  "latentstyles",   "listtable",   "listoverridetable",
      "rsidtbl", "generator", "xmlnstbl",  "atrfstart",  "atrfend",        "atnref",      "atnauthor",
      "atndate", "atntime",   "atnid",     "atnicn",     "annotation",     "headerf",     "headerl",
      "headerr", "footerf",   "footerl",   "footerr",    "panose",         "falt",        "fname",
      "company", "operator",  "creatim",   "revtim",     "printim",        "buptim",      "vern",
      "doccomm", "shp",       "shppict",   "nonshppict", "nesttableprops", "nonesttables"};
  return s;
}

// State scoped to one brace group. An opening brace copies the current state and a closing brace
// drops it, which undoes formatting set inside. Because nested groups inherit the flags, a
// destination has ended when the closing group has its flag and the group below does not.
struct Group {
  const Encoding* cp = nullptr;
  bool skip = false, bold = false, italic = false, strike = false;
  bool list_text = false, field_inst = false, field_result = false;
  bool footnote = false;     // the group holds a footnote's text
  bool picture = false;      // the group is a picture whose data is read
  bool picture_ok = false;   // a picture here is the one shown (not a fallback copy)
  bool parent_skip = false;  // the enclosing group was skipped when this one opened
};

// The buffer that receives visible text, worked out again for each run from the group flags and
// the open row. Paragraph is the one that gets emphasis markers.
enum class Sink { ListText, FieldInst, FieldResult, Footnote, Cell, Paragraph };
// Applies to a single paragraph: the kind falls back to Plain when the paragraph ends.
enum class ParaKind { Plain, Bullet, Numbered, Heading };

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that is_hex accepts. The 0x20 bit folds upper case to lower, so 'F' becomes
// 'f' and gives 15.
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Declared ahead because the writer below also recognizes markers that stand in plain paragraph
// text. No value means the text is not a marker.
std::optional<std::pair<ParaKind, std::uint32_t>> list_marker_kind(std::string_view raw);

// The Markdown writer of the converter.
class RtfWriter {
 public:
  std::string out;
  // Collecting buffers that the reader clears when it starts or finishes the matching destination;
  // para is emptied by end_paragraph.
  std::string para, list_text, field_inst, field_result, note;
  std::vector<std::string> notes;  // footnote texts, numbered from 1
  // Finished rows wait here until following text, two empty paragraphs or the end of input shows
  // that the table is over.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> cells;
  std::string cell;
  // While this is set, text goes to the cell and paragraph ends turn into spaces.
  bool row_open = false;
  ParaKind kind = ParaKind::Plain;
  std::uint32_t number = 0;
  int level = 0;
  int list_level = 0;                     // nesting of a list item ("ilvl")
  int left_indent = 0, first_indent = 0;  // "li" and "fi" of the paragraph, in twips
  std::vector<std::size_t> item_width;    // marker width of the last item at each nesting level
  std::array<bool, 3> open{};             // strike, bold, italic
  std::optional<char16_t> high_surrogate;
  // Counts paragraph ends after the last table row with no text between them; the second one
  // closes the table.
  int par_ends = 0;

  // Text arriving here breaks both a waiting surrogate pair and the run of empty paragraphs after
  // a table, so both are reset before the sink is chosen.
  void emit(std::string_view text, const Group& g, Sink sink) {
    if (text.empty()) return;
    high_surrogate.reset();
    par_ends = 0;
    switch (sink) {
      case Sink::ListText:
        list_text += text;
        return;
      case Sink::FieldInst:
        field_inst += text;
        return;
      case Sink::FieldResult:
        field_result += text;
        return;
      case Sink::Footnote:
        note += text;
        return;
      case Sink::Cell:
        cell += text;
        return;
      case Sink::Paragraph:
        break;
    }
    // Markers must nest, with strike outermost and italic innermost. From the first style that
    // differs, the open ones are closed from the inside out and the wanted ones opened again.
    // Going from bold italic to italic alone gives first = 1, then writes "*" and "**" to close
    // and "*" to reopen.
    const std::array<bool, 3> want{g.strike, g.bold, g.italic};
    if (want != open) {
      std::size_t first = 0;
      while (want[first] == open[first]) ++first;
      for (std::size_t j = 3; j-- > first;)
        if (open[j]) para += kMarkers[j];
      for (std::size_t j = first; j < 3; ++j)
        if (want[j]) para += kMarkers[j];
      open = want;
    }
    para += text;
  }

  // Also called by the reader before it appends a link, picture or footnote reference straight to
  // para. Since open is then empty, the next emit writes the markers again for the text that
  // follows.
  void close_styles() {
    for (std::size_t j = 3; j-- > 0;)
      if (open[j]) para += kMarkers[j];
    open = {};
  }

  // Writes the collected paragraph in the form its kind asks for. An empty paragraph writes
  // nothing but still resets the kind, so a marker without text does not leak into the next
  // paragraph.
  void end_paragraph() {
    close_styles();
    while (!para.empty() && (para.back() == ' ' || para.back() == '\t')) para.pop_back();
    if (!para.empty()) {
      // A finished table has to be written before this text to keep document order; with a row
      // still open it is not finished yet.
      if (!rows.empty() && !row_open) write_table();
      std::string text(items::trim_ws_start(para));
      // A hanging paragraph whose marker is written as text before a tab
      // (as pandoc writes lists: "1.\tab", "\endash\tab") is a list item,
      // nested by its indent.
      if (kind == ParaKind::Plain && first_indent < 0) {
        // The offset counts bytes, so a tab further on belongs to ordinary text. For "10.\tItem"
        // the tab is at 3, the number becomes 10 and the text "Item".
        if (const auto tab = text.find('\t'); tab != std::string::npos && tab <= 12)
          if (const auto k = list_marker_kind(text.substr(0, tab))) {
            kind = k->first;
            number = k->second;
            text = std::string(items::trim_ws_start(std::string_view(text).substr(tab + 1)));
          }
      }
      // Without an explicit level, the left indent supplies it in steps of 360 twips: 360 stays at
      // level 0, 720 gives 719 / 360 = 1, and 1080 gives 2.
      if ((kind == ParaKind::Bullet || kind == ParaKind::Numbered) && list_level == 0 && left_indent > 360)
        list_level = (left_indent - 1) / 360;
      // A nested item is indented under the text of the item it belongs to.
      auto item = [&](std::string marker) {
        // The level comes from the document and may be negative or huge, so it is clamped before
        // it is used as a size.
        const auto depth = static_cast<std::size_t>(std::clamp(list_level, 0, 8));
        // Shrinking forgets deeper levels left behind, and growing assumes width 2 for levels that
        // had no item. After "10. " at level 0, an item at level 1 is indented by 4 spaces.
        item_width.resize(depth + 1, 2);
        std::size_t indent = 0;
        for (std::size_t d = 0; d < depth; ++d) indent += item_width[d];
        item_width[depth] = marker.size();
        out += std::string(indent, ' ') + marker + text;
      };
      // Text or a heading ends the list, so the next item must not be indented by old marker
      // widths.
      if (kind != ParaKind::Bullet && kind != ParaKind::Numbered) item_width.clear();
      switch (kind) {
        case ParaKind::Plain:
          out += text;
          break;
        case ParaKind::Bullet:
          item("- ");
          break;
        case ParaKind::Numbered:
          item(fmt::format("{}. ", number));
          break;
        case ParaKind::Heading:
          // Outline level 0 gives "#", level 4 gives five signs, and deeper levels stop at the six
          // that Markdown allows.
          out += std::string(level <= 4 ? level + 1 : 6, '#') + " " + unwrap_emphasis(text);
          break;
      }
      out += "\n\n";
    }
    para.clear();
    // Only the kind goes with the paragraph. The list level and indents stay until \pard, as
    // paragraph settings in RTF carry over from one \par to the next.
    kind = ParaKind::Plain;
    high_surrogate.reset();
  }

  // Closes a row that is still open so its cells are kept. If \trowd is repeated before \row, this
  // saves the row, and the following \row finds no cells and adds nothing.
  void row_start() {
    if (row_open) row_end();
    row_open = true;
    cells.clear();
    cell.clear();
  }

  // A pipe table row must fit on one line, so line breaks become spaces and bars are escaped. An
  // empty cell is stored as well, which keeps later cells in their columns.
  void cell_end() {
    std::string text;
    for (const char c : items::trim_ws(cell)) {
      if (c == '\n') {
        text += ' ';
      } else if (c == '|') {
        text += "\\|";
      } else {
        text += c;
      }
    }
    cells.push_back(std::move(text));
    cell.clear();
  }

  void row_end() {
    // Text after the last \cell has no end mark of its own and is kept as a further cell.
    if (!cell.empty()) cell_end();
    row_open = false;
    if (!cells.empty()) rows.push_back(std::move(cells));
    // A moved-from vector has no promised content, so it is cleared before the next row uses it.
    cells.clear();
  }

  // The first row becomes the header, since a pipe table needs one, and shorter rows are padded to
  // the widest. Rows {a, b} and {c} give "| a | b |", the separator line, then "| c |  |".
  // Clearing the rows makes a second call harmless.
  void write_table() {
    std::size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.size());
    if (width > 0) {
      write_row(rows[0], width);
      out += "|";
      for (std::size_t i = 0; i < width; ++i) out += "------|";
      out += "\n";
      for (std::size_t i = 1; i < rows.size(); ++i) write_row(rows[i], width);
      out += "\n";
    }
    rows.clear();
  }

 private:
  // The order must match the want array in emit, as both are indexed together.
  static constexpr const char* kMarkers[3] = {"~~", "**", "*"};

  void write_row(const std::vector<std::string>& r, std::size_t width) {
    out += "|";
    for (std::size_t i = 0; i < width; ++i) out += " " + (i < r.size() ? r[i] : std::string()) + " |";
    out += "\n";
  }

  // Peels off one pair of markers per round: "***T***" loses "**", then "*", and gives "T". A pair
  // goes only if the same marker does not occur inside, so "**a** b **c**" keeps its separate bold
  // parts.
  static std::string unwrap_emphasis(std::string text) {
    while (true) {
      const std::string t(items::trim_ws(text));
      bool changed = false;
      for (const std::string_view m : {"~~", "**"}) {
        if (t.size() > 2 * m.size() && t.starts_with(m) && t.ends_with(m)) {
          const std::string inner = t.substr(m.size(), t.size() - 2 * m.size());
          if (inner.find(m) == std::string::npos) {
            text = inner;
            changed = true;
            break;
          }
        }
      }
      if (!changed && t.size() > 2 && t.front() == '*' && t.back() == '*') {
        const std::string inner = t.substr(1, t.size() - 2);
        if (inner.find('*') == std::string::npos) {
          text = inner;
          changed = true;
        }
      }
      if (!changed) return t;
    }
  }
};

// A list marker ("1.", "(a)", "•", "iv.") as the paragraph kind it gives.
std::optional<std::pair<ParaKind, std::uint32_t>> list_marker_kind(std::string_view raw) {
  std::string s(raw);
  // Ordinary and no-break spaces can alternate, so both are stripped until a round changes
  // nothing. U+00A0 takes two bytes in UTF-8, hence the erase of 2.
  const auto strip_nbsp = [](std::string& t) {
    bool again = true;
    while (again) {
      again = false;
      const std::string_view tw = items::trim_ws(t);
      if (tw.size() != t.size()) {
        t = std::string(tw);
        again = true;
      }
      if (t.starts_with("\u00A0")) {
        t.erase(0, 2);
        again = true;
      }
      if (t.ends_with("\u00A0")) {
        t.erase(t.size() - 2);
        again = true;
      }
    }
  };
  strip_nbsp(s);
  if (s.empty()) return std::nullopt;
  std::size_t lead = 0;
  while (lead < s.size() && s[lead] == '(') ++lead;
  s.erase(0, lead);
  // Drops trailing punctuation in whatever order it comes: "(1)." has already lost its bracket and
  // shrinks from "1)." to "1". The two Chinese marks take three bytes each.
  while (true) {
    if (s.ends_with(")") || s.ends_with(".") || s.ends_with(" ")) {
      s.pop_back();
    } else if (s.ends_with("。") || s.ends_with("、")) {
      s.erase(s.size() - 3);
    } else {
      break;
    }
  }
  s = std::string(items::trim_ws(s));
  static const std::set<std::string_view> bullets = {"•", "·", "▪", "●", "◦", "‣", "⁃",
                                                     "∙", "°", "○", "-", "*", "–"};
  // Nothing left at this point means the marker was made of brackets or stops alone, which counts
  // as a bullet; blank input was turned away earlier.
  if (s.empty() || bullets.contains(s)) return std::pair{ParaKind::Bullet, 0u};
  if (items::is_ascii_digits(s)) {
    std::uint32_t n = 0;
    // Digits that overflow 32 bits, such as 4294967296, are reported as an error and give no
    // marker.
    const auto r = std::from_chars(s.data(), s.data() + s.size(), n);
    if (r.ec == std::errc()) return std::pair{ParaKind::Numbered, n};
    return std::nullopt;
  }
  // Word's second-level bullet is the letter o in Courier New.
  if (s == "o") return std::pair{ParaKind::Bullet, 0u};
  // A letter counts from a (or A) as 1, so that b. and c. follow a.
  if (s.size() == 1 && is_letter(s[0]))
    return std::pair{ParaKind::Numbered, static_cast<std::uint32_t>((s[0] | 0x20) - 'a' + 1)};
  // Reads a Roman numeral of two or more letters from the right, as single letters were handled
  // above. A value below the largest seen so far is subtracted: for "iv", v gives 5 and i takes
  // off 1, leaving 4.
  int value = 0, largest = 0;
  for (std::size_t i = s.size(); i-- > 0;) {
    int v = 0;
    switch (s[i] | 0x20) {
      case 'i':
        v = 1;
        break;
      case 'v':
        v = 5;
        break;
      case 'x':
        v = 10;
        break;
      case 'l':
        v = 50;
        break;
      case 'c':
        v = 100;
        break;
      case 'd':
        v = 500;
        break;
      case 'm':
        v = 1000;
        break;
      default:
        return std::nullopt;
    }
    if (v < largest) {
      value -= v;
    } else {
      value += v;
      largest = v;
    }
    // Keeps the sum far from integer overflow however long the run of letters is.
    if (value > 1000000 || value < -1000000) return std::nullopt;
  }
  if (value > 0) return std::pair{ParaKind::Numbered, static_cast<std::uint32_t>(value)};
  return std::nullopt;
}

// Serves one conversion, since run moves the output away at the end. It keeps a view of the data,
// so the bytes must outlive it. A null pictures pointer means pictures are left out.
class RtfReader {
 public:
  RtfReader(std::string_view data, std::vector<RtfPicture>* pictures) : d_(data), pictures_(pictures) {
    Group base;
    base.cp = encoding_windows_1252();
    // This base entry is not popped by group_end, so g() has a state to return even after surplus
    // closing braces.
    stack_.push_back(base);
  }

  std::string run() {
    const std::size_t n = d_.size();
    while (i_ < n) {
      const char c = d_[i_];
      // Raw line breaks only wrap the source; paragraphs end with control words.
      if (c == '\r' || c == '\n') {
        ++i_;
      } else if (c == '{') {
        flush();
        if (stack_.size() < kMaxGroupDepth) {
          stack_.push_back(stack_.back());
          // Lets a word inside the group tell a skip it inherited from one set in the group
          // itself, for example by \*.
          stack_.back().parent_skip = stack_[stack_.size() - 2].skip;
        } else {
          ++overflow_;
        }
        ++i_;
      } else if (c == '}') {
        flush();
        // Closing braces of groups that were not stored are used up first, otherwise they would
        // pop groups that are still open.
        if (overflow_ > 0) {
          --overflow_;
        } else {
          group_end();
        }
        ++i_;
      } else if (c == '\\') {
        if (i_ + 1 >= n) break;
        // Escaped bytes join the pending run without a flush, because a character may span several
        // of them: in GBK, \'d6\'d0 is the single character 中. An escape with invalid digits is
        // passed over.
        if (d_[i_ + 1] == '\'') {
          if (i_ + 3 >= n) break;
          if (is_hex(d_[i_ + 2]) && is_hex(d_[i_ + 3]))
            pending_ += static_cast<char>(hex_value(d_[i_ + 2]) * 16 + hex_value(d_[i_ + 3]));
          i_ += 4;
        } else {
          flush();
          control();
        }
      } else {
        if (!g().skip) {
          // Picture digits are taken at the exact depth of the \pict group, so letters and digits
          // in groups nested inside it do not mix with the image data.
          pending_ += c;
        } else if (g().picture && stack_.size() == picture_depth_ && is_hex(c)) {
          picture_hex_ += c;
        }
        ++i_;
      }
    }
    // The end of input closes what is still open, in this order: the last text run, the row, the
    // table, then the paragraph after it.
    flush();
    if (w_.row_open || !w_.cell.empty() || !w_.cells.empty()) w_.row_end();
    if (!w_.rows.empty()) w_.write_table();
    w_.end_paragraph();
    // Footnotes after the text, as Markdown footnotes.
    for (std::size_t k = 0; k < w_.notes.size(); ++k)
      if (!w_.notes[k].empty()) w_.out += fmt::format("[^{}]: {}\n\n", k + 1, w_.notes[k]);
    // Output of nothing but white space is reported as an error rather than returned as an empty
    // document. A picture link alone counts as content.
    if (items::trim_ws(w_.out).empty()) throw document_error("RTF 无可读正文");
    return std::move(w_.out);
  }

 private:
  Group& g() { return stack_.back(); }

  // The order sets the priority: a list marker or field inside a table row is collected in its own
  // buffer and not in the cell.
  Sink sink() {
    const Group& cur = g();
    if (cur.list_text) return Sink::ListText;
    if (cur.field_inst) return Sink::FieldInst;
    if (cur.field_result) return Sink::FieldResult;
    if (cur.footnote) return Sink::Footnote;
    if (w_.row_open) return Sink::Cell;
    return Sink::Paragraph;
  }

  void emit(std::string_view text) {
    if (!g().skip) w_.emit(text, g(), sink());
  }

  // Sends the pending bytes on, decoded with the code page of the current group. Pure ASCII goes
  // through unchanged, while a single high byte sends the whole run to the decoder. In a skipped
  // group the bytes are dropped.
  void flush() {
    if (pending_.empty()) return;
    if (!g().skip) {
      bool ascii = true;
      for (const char c : pending_) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      if (ascii) {
        emit(pending_);
      } else {
        emit(decode_bom_aware(g().cp, pending_).text);
      }
    }
    pending_.clear();
  }

  // Compares the closing state with the one below to find which destination has just ended. The
  // closing state is copied first, as the pop destroys it. A surplus brace compares the base group
  // with itself, so nothing fires.
  void group_end() {
    const Group closing = g();
    if (stack_.size() > 1) stack_.pop_back();
    const Group& now = g();
    if (closing.picture && !now.picture) picture_end();
    if (closing.list_text && !now.list_text) {
      // A heading stays a heading when it carries a number, and markers in table cells do not turn
      // anything into a list.
      if (const auto k = list_marker_kind(w_.list_text); k && !w_.row_open && w_.kind != ParaKind::Heading) {
        w_.kind = k->first;
        w_.number = k->second;
      }
      w_.list_text.clear();
    }
    if (closing.footnote && !now.footnote) {
      std::string text(items::trim_ws(w_.note));
      std::replace(text.begin(), text.end(), '\t', ' ');
      // Fills the slot reserved when the note began. Collapsing white space keeps the footnote
      // definition on one line.
      if (!w_.notes.empty()) w_.notes.back() = items::collapse_whitespace(text);
      w_.note.clear();
    }
    if (closing.field_result && !now.field_result && !w_.field_inst.empty()) {
      std::string_view inst = items::trim_ws(w_.field_inst);
      const bool hyperlink = inst.starts_with("HYPERLINK") || inst.starts_with("hyperlink");
      // Nine is the length of the word HYPERLINK; the target follows it.
      if (hyperlink) inst = items::trim_ws(inst.substr(9));
      // Other fields (page numbers, caption numbers, dates) stand for
      // their result: a link to their instruction's first word is no link.
      if (!hyperlink) {
        const std::string result(items::trim_ws(w_.field_result));
        if (now.footnote) {
          w_.note += result;
        } else if (w_.row_open) {
          w_.cell += result;
        } else {
          w_.para += result;
        }
        w_.field_inst.clear();
        w_.field_result.clear();
        return;
      }
      std::string target;
      if (inst.size() >= 2 && inst.front() == '"' && inst.substr(1).ends_with('"')) {
        target = std::string(items::trim_ws(inst.substr(1, inst.size() - 2)));
      } else {
        // An unquoted target ends at the first white space, so switches written after it are left
        // off.
        const std::string_view t = trim_ascii(inst);
        std::size_t end = 0;
        while (end < t.size() && t[end] != ' ' && t[end] != '\t' && t[end] != '\n' && t[end] != '\r' &&
               t[end] != '\f')
          ++end;
        target = std::string(t.substr(0, end));
      }
      const std::string link = fmt::format("[{}]({})", items::trim_ws(w_.field_result), target);
      if (now.footnote) {
        w_.note += link;
      } else if (w_.row_open) {
        w_.cell += link;
      } else {
        // Emphasis is closed first so that the markers stay outside the link.
        w_.close_styles();
        w_.para += link;
      }
      w_.field_inst.clear();
      w_.field_result.clear();
    }
  }

  // Handles one control symbol or word starting at the backslash; run has checked that another
  // byte follows. A symbol takes two bytes, while a word runs on through its number and one space.
  void control() {
    const std::size_t n = d_.size();
    const char c = d_[i_ + 1];
    if (!is_letter(c)) {
      i_ += 2;
      if (c == '\n' || c == '\r') {
        if (!g().skip) w_.end_paragraph();
      } else if (c == '\\' || c == '{' || c == '}') {
        emit(std::string(1, c));
      } else if (c == '~') {
        emit("\u00A0");
      } else if (c == '_') {
        emit("-");
      } else if (c == '*') {
        // Marks a destination that readers may ignore. The group is skipped unless a word this
        // reader knows, such as \fldinst, turns it on again.
        g().skip = true;
      }
      return;
    }
    std::size_t j = i_ + 1;
    while (j < n && is_letter(d_[j])) ++j;
    const std::string_view word = d_.substr(i_ + 1, j - i_ - 1);
    std::optional<std::int32_t> param;
    // A minus belongs to the number only when a digit follows, so \fi-360 gives -360 and the dash
    // after "\b-" remains text.
    const bool neg = j + 1 < n && d_[j] == '-' && is_digit(d_[j + 1]);
    if (neg) ++j;
    if (j < n && is_digit(d_[j])) {
      const std::size_t start = j;
      while (j < n && is_digit(d_[j])) ++j;
      std::int64_t v = 0;
      // Ten digits cannot overflow the 64-bit value, so the 32-bit range can be tested afterwards.
      // A number that does not fit counts as 0, not as absent.
      bool fits = j - start <= 10;
      if (fits) {
        std::from_chars(d_.data() + start, d_.data() + j, v);
        if (neg) v = -v;
        fits = v >= INT32_MIN && v <= INT32_MAX;
      }
      param = fits ? static_cast<std::int32_t>(v) : 0;
    }
    // One space ends the word and is swallowed; a second one is text.
    if (j < n && d_[j] == ' ') ++j;
    i_ = j;
    word_action(word, param);
  }

  void word_action(std::string_view w, std::optional<std::int32_t> p) {
    Group& cur = g();
    // Must come before the skip test below, which returns at "pict". In {\*\shppict{\pict ...}}
    // the outer group is skipped through \*, yet it sets picture_ok, and the inner group inherits
    // that and is read although its parent is skipped.
    if (pictures_) {
      // Pictures: a PNG or JPEG picture in the text, or the one of a
      // "shppict" group (its "nonshppict" twin is a metafile copy of it).
      if (w == "shppict" && !cur.parent_skip) cur.picture_ok = true;
      if (w == "nonshppict") cur.picture_ok = false;
      if (w == "pict" && (!cur.parent_skip || cur.picture_ok) && !cur.picture) {
        cur.picture = true;
        picture_depth_ = stack_.size();
        picture_hex_.clear();
        picture_ext_.clear();
      }
      // Other picture formats leave the extension empty, and picture_end then drops their data.
      if (cur.picture && (w == "pngblip" || w == "jpegblip")) picture_ext_ = w == "pngblip" ? "png" : "jpg";
    }
    if (skipped_destinations().contains(w)) {
      cur.skip = true;
      return;
    }
    if (w == "b" || w == "i" || w == "strike") {
      // A bare \b or a nonzero number turns the style on, and \b0 turns it off.
      const bool on = !(p && *p == 0);
      (w == "b" ? cur.bold : w == "i" ? cur.italic : cur.strike) = on;
    } else if (w == "plain") {
      // Character formatting back to the defaults: LibreOffice starts every paragraph with
      // "\pard\plain", and a bold title would otherwise run through the whole document.
      cur.bold = cur.italic = cur.strike = false;
    } else if (w == "ansi") {
      cur.cp = encoding_windows_1252();
    } else if (w == "mac") {
      cur.cp = enc("macintosh");
    } else if (w == "pc") {
      cur.cp = enc("IBM866");
    } else if (w == "ansicpg") {
      if (p) cur.cp = ansicpg_encoding(*p);
    } else if (w == "fcharset") {
      if (p) cur.cp = fcharset_encoding(*p);
    } else if (w == "uc") {
      if (p) uc_ = *p < 0 ? 0 : *p;
    } else if (w == "u") {
      if (p) unicode(*p);
    } else if (w == "fldinst" || w == "fldrslt" || w == "footnote") {
      // A field or a note inside a skipped destination (a page footer's
      // page number) stays skipped.
      if (cur.parent_skip) return;
      cur.skip = false;
      if (w == "fldinst") {
        cur.field_inst = true;
        w_.field_inst.clear();
        w_.field_result.clear();
      } else if (w == "fldrslt") {
        cur.field_result = true;
      } else if (!cur.footnote && !cur.list_text && !cur.field_inst && !cur.field_result) {
        cur.footnote = true;
        w_.notes.emplace_back();  // its place: the reference is numbered now
        w_.note.clear();
        const std::string ref = fmt::format("[^{}]", w_.notes.size());
        if (w_.row_open) {
          w_.cell += ref;
        } else {
          w_.close_styles();
          w_.para += ref;
        }
      }
    } else if (!cur.skip) {
      body_word(w, p);
    }
  }

  void body_word(std::string_view w, std::optional<std::int32_t> p) {
    if (g().footnote) {
      // A note's own paragraphs run together; its layout words do not reach
      // the text's paragraph.
      if ((w == "par" || w == "line" || w == "tab") && !w_.note.empty() && w_.note.back() != ' ')
        w_.note += ' ';
      return;
    }
    // Paragraph words inside the list marker's group ("{\listtext\pard
    // \plain 1.\tab}", as LibreOffice writes it) belong to the marker, not
    // to the paragraph: they must not undo its heading level.
    if (g().list_text && (w == "pard" || w == "outlinelevel" || w == "ilvl" || w == "li" || w == "fi"))
      return;
    if (w == "par" || w == "sect") {
      // A table cell has to stay on one line, so a paragraph end inside it is reduced to a single
      // space.
      if (w_.row_open) {
        if (!w_.cell.empty() && w_.cell.back() != ' ') w_.cell += ' ';
        return;
      }
      // One empty paragraph after a row may still be followed by more rows. The second in a row
      // ends the table; text, \trowd or \intbl in between sets the count back.
      if (!w_.rows.empty() && ++w_.par_ends == 2) {
        w_.write_table();
        w_.par_ends = 0;
      }
      w_.end_paragraph();
    } else if (w == "line") {
      if (w_.row_open) {
        w_.cell += ' ';
      } else {
        // Two spaces before the line end are Markdown's hard line break.
        w_.para += "  \n";
      }
    } else if (w == "tab") {
      // The tab that parts the marker from its text must not become part of the marker.
      if (g().list_text) return;
      if (w_.row_open) {
        w_.cell += ' ';
      } else {
        w_.para += '\t';
      }
    } else if (w == "trowd") {
      w_.par_ends = 0;
      w_.row_start();
    } else if (w == "intbl") {
      w_.par_ends = 0;
      if (!w_.row_open) w_.row_start();
    } else if (w == "cell") {
      if (w_.row_open) w_.cell_end();
    } else if (w == "row" || w == "nestrow") {
      if (w_.row_open || !w_.cell.empty()) w_.row_end();
    } else if (w == "pard") {
      w_.kind = ParaKind::Plain;
      w_.list_level = 0;
      w_.left_indent = w_.first_indent = 0;
    } else if (w == "endash" || w == "emdash") {
      emit(w == "endash" ? "–" : "—");
    } else if (w == "li") {
      if (p) w_.left_indent = *p;
    } else if (w == "fi") {
      if (p) w_.first_indent = *p;
    } else if (w == "ilvl") {
      if (p) w_.list_level = *p;
    } else if (w == "outlinelevel") {
      // A level outside this range leaves the paragraph kind as it was.
      if (p && *p >= 0 && *p <= 8) {
        w_.kind = ParaKind::Heading;
        w_.level = *p;
      }
    } else if (w == "listtext" || w == "pntext") {
      g().list_text = true;
      w_.list_text.clear();
    } else if (w == "bullet") {
      // Within a marker group this is the bullet character; elsewhere it makes the whole paragraph
      // a bullet item.
      if (g().list_text) {
        w_.list_text += "•";
      } else {
        w_.kind = ParaKind::Bullet;
      }
    }
  }

  void unicode(std::int32_t param) {
    // RTF writes code units above 32767 as negative numbers, and the mask restores them: -10179
    // becomes 0xD83D. Followed by -8704, which is 0xDE00, it gives U+1F600.
    const auto unit = static_cast<char16_t>(static_cast<std::uint32_t>(param) & 0xFFFF);
    std::optional<char32_t> ch;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // Nothing is written for a first half. A second half without a first is dropped, as it names
      // no character.
      w_.high_surrogate = unit;
    } else {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        if (w_.high_surrogate)
          ch = 0x10000 + ((char32_t(*w_.high_surrogate) - 0xD800) << 10) + (unit - 0xDC00);
      } else {
        ch = unit;
      }
      w_.high_surrogate.reset();
    }
    if (ch) {
      std::string s;
      items::utf8_append(s, *ch);
      emit(s);
    }
    const std::size_t n = d_.size();
    // Skips the substitute text meant for readers without Unicode. An escape such as \'96 counts
    // as one character but takes four bytes; since none of it is emitted, a waiting surrogate half
    // survives until its partner.
    for (std::int32_t k = 0; k < uc_; ++k) {
      while (i_ < n && d_[i_] == ' ') ++i_;
      if (i_ >= n) break;
      i_ += (d_[i_] == '\\' && i_ + 1 < n && d_[i_ + 1] == '\'') ? 4 : 1;
    }
    // An escape cut off at the end of the data can carry the position past it.
    if (i_ > n) i_ = n;
  }

  std::string_view d_;
  // The picture's data ends with its group: it becomes a file beside the
  // Markdown and a picture link where it stood.
  void picture_end() {
    std::string bytes;
    // Without a known format or with an odd number of digits there is no usable image, so neither
    // a file nor a link is produced.
    if (!picture_ext_.empty() && picture_hex_.size() % 2 == 0) {
      bytes.reserve(picture_hex_.size() / 2);
      for (std::size_t k = 0; k + 1 < picture_hex_.size(); k += 2)
        bytes += static_cast<char>(hex_value(picture_hex_[k]) * 16 + hex_value(picture_hex_[k + 1]));
    }
    picture_hex_.clear();
    picture_depth_ = 0;
    if (bytes.empty()) return;
    // Numbering goes on from what the caller's list already holds. The list cannot be null here,
    // as a group is marked as a picture only when there is one.
    std::string name = fmt::format("images/rtf-{}.{}", pictures_->size() + 1, picture_ext_);
    // Built before the name is moved into the list.
    const std::string link = "![](" + name + ")";
    pictures_->push_back({std::move(name), std::move(bytes)});
    if (w_.row_open) {
      w_.cell += link;
    } else {
      w_.close_styles();
      w_.para += link;
    }
  }

  std::vector<RtfPicture>* pictures_ = nullptr;
  // Stack size at which the \pict group was opened; 0 when no picture is being read.
  std::size_t picture_depth_ = 0;
  std::string picture_hex_, picture_ext_;
  std::size_t i_ = 0;
  std::vector<Group> stack_;
  std::size_t overflow_ = 0;
  std::string pending_;
  std::int32_t uc_ = 1;
  RtfWriter w_;
};

}  // namespace

std::string rtf_bytes_to_markdown(std::string_view bytes, std::vector<RtfPicture>* pictures) {
  // The signature has to stand at the very first byte; even leading white space is refused.
  if (!bytes.starts_with("{\\rtf")) throw document_error("RTF 头部缺失：文件不以 {\\rtf 开始");
  return RtfReader(bytes, pictures).run();
}

std::string rtf_to_markdown(const std::filesystem::path& path, std::vector<RtfPicture>* pictures) {
  std::string bytes;
  try {
    bytes = platform::read_file(path);
  } catch (const std::system_error& e) {
    throw document_error(fmt::format("读取 RTF 失败: {}", e.code().message()));
  }
  return rtf_bytes_to_markdown(bytes, pictures);
}

}  // namespace varo
