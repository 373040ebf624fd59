// The walk of content.xml: one forward pass over the parsed part with a few
// small stacks (spans, lists, links, frames, notes); only the current table,
// the open frames and the note texts are buffered.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <pugixml.hpp>

#include "core/convert/odt.h"
#include "core/items/text_util.h"
#include "core/items/url_parts.h"

namespace varo {

namespace {

// Repetition is capped per element; these caps keep a table of repeated
// rows of repeated cells from growing without end.
constexpr std::size_t kMaxRowCells = 10000;
// Checked before every copy of a row, counting repetitions: a row of 1000 cells repeated 1000
// times just fits, and the next row is dropped.
constexpr std::size_t kMaxTableCells = 1000000;
// Limits how many styles one span may visit along its parent chain.
constexpr std::size_t kMaxStyleLookups = 16;

// The format in effect at a point of the text. Unlike OdtTextStyle it has no "not set" state.
struct Format {
  bool bold = false, italic = false, strike = false;
};

// What an open frame has gathered so far. `child_content` records that a nested frame already
// produced a picture, so this frame's title and description are not written as plain text.
struct Frame {
  std::string title, desc;
  std::optional<std::string> picture;
  bool child_content = false;
};

enum class DescTarget { None, Title, Desc };

// A missing, zero, negative or partly numeric value ("3x") counts as 1, and so does one too large
// for 32 bits. Valid counts above 1000 become 1000.
std::uint32_t repeat_count(const pugi::xml_node& n, std::string_view attr) {
  const char* v = odt_attr(n, attr);
  if (!v) return 1;
  const std::string_view s(v);
  std::uint32_t count = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), count);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || count == 0) return 1;
  return count > 1000 ? 1000 : count;
}

// Brings a reference into the form of the map keys: "./Object%201" becomes "Object 1". A missing
// href gives an empty string, which is then looked up like any other key.
std::string href_target(const pugi::xml_node& n) {
  const char* v = odt_attr(n, "href");
  std::string s = items::percent_decode(v ? v : "");
  std::size_t i = 0;
  while (s.compare(i, 2, "./") == 0) i += 2;
  return s.substr(i);
}

// Receives the events of one walk and builds the Markdown. Inline text, link brackets and note
// references gather in runs_; the end of a paragraph, heading or cell finishes them and picks the
// destination: the cell, a list line or the body. Tables are held back until they close, since the
// column count is known only then. The two const maps and the style map are held by reference and
// must outlive the object.
class ContentWalk {
 public:
  ContentWalk(const OdtPictureMap& pictures, const OdtFormulaMap& formulas, OdtStyleMap& styles)
      : pictures_(pictures), formulas_(formulas), styles_(styles) {}

  void event(OdtEvent ev, const pugi::xml_node& n) {
    // Comes first so that a note leaves the surrounding paragraph's runs, spans and cell state
    // untouched. The paragraph goes on where it stopped once the note ends.
    if (note_depth_ > 0) return note_event(ev, n);
    if (ev == OdtEvent::Text) return text(n.value());
    const std::string_view name = odt_local(n.name());
    if (ev == OdtEvent::Start) return start(name, n);
    if (ev == OdtEvent::SelfClose) return self_close(name, n);
    end(name);
  }

  // The numbers are positions in notes_ plus one, the same ones used for the references in the
  // text. The output is moved out, so this is called once, after the walk.
  std::string result() {
    if (!notes_.empty()) {
      out_ += "## 脚注\n\n";
      for (std::size_t i = 0; i < notes_.size(); ++i) out_ += fmt::format("[^{}]: {}\n", i + 1, notes_[i]);
      out_ += "\n";
    }
    return std::move(out_);
  }

 private:
  void start(std::string_view name, const pugi::xml_node& n) {
    if (name == "note") {
      note_text_.clear();
      note_body_ = note_para_ = 0;
      note_depth_ = 1;
    } else if (name == "h") {
      // A missing, zero or unreadable level is 1 and levels above 6 become 6, the deepest Markdown
      // heading. "300" doesn't fit the 8-bit value, so it also gives 1.
      level_ = 1;
      if (const char* v = odt_attr(n, "outline-level")) {
        const std::string_view s(v);
        std::uint8_t l = 0;
        const auto r = std::from_chars(s.data(), s.data() + s.size(), l);
        if (r.ec == std::errc() && r.ptr == s.data() + s.size() && l > 0) level_ = l > 6 ? 6 : l;
      }
      paragraph_start();
      in_heading_ = true;
    } else if (name == "p") {
      // Inside a cell the runs were already reset when the cell opened, and each finished
      // paragraph resets them again.
      if (!in_cell_) paragraph_start();
    } else if (name == "list") {
      ++list_depth_;
    } else if (name == "list-item") {
      // One flag per open item, true until its first paragraph has written the bullet.
      first_para_.push_back(true);
    } else if (name == "a") {
      // Only the opening bracket can be written now; the target waits on the stack until the link
      // text is complete.
      runs_.append("[");
      const char* href = odt_attr(n, "href");
      links_.emplace_back(href ? href : "");
    } else if (name == "frame") {
      frames_.emplace_back();
    } else if (name == "title" || name == "desc") {
      // The prefix matters: an element such as text:title is a field whose text belongs to the
      // paragraph, not to the frame.
      if (!frames_.empty() && std::string_view(n.name()).starts_with("svg:"))
        target_ = name == "title" ? DescTarget::Title : DescTarget::Desc;
    } else if (name == "table") {
      rows_.clear();
      table_cells_ = 0;
    } else if (name == "table-row") {
      row_.clear();
      // Kept until the row ends, because its cells are not known yet.
      rows_repeat_ = repeat_count(n, "number-rows-repeated");
    } else if (name == "table-cell" || name == "covered-table-cell") {
      cell_paras_.clear();
      cols_repeat_ = repeat_count(n, "number-columns-repeated");
      runs_.reset();
      in_cell_ = true;
    } else if (name == "span") {
      open_span(n);
    } else {
      inline_element(name, n);
    }
  }

  // Elements that act the same written empty or with content.
  void inline_element(std::string_view name, const pugi::xml_node& n) {
    if (name == "image") {
      picture(n);
    } else if (name == "object") {
      if (auto f = formula(n)) runs_.append("$" + *f + "$");
    } else if (name == "line-break") {
      // Two spaces and a newline are a Markdown hard break. In a table cell close_cell turns the
      // newline into a space.
      runs_.append("  \n");
    } else if (name == "tab") {
      runs_.append("\t");
    } else if (name == "style") {
      // Automatic styles open here and are filled by the text-properties inside them. They are
      // stored at the end of the style element, ready for the spans that name them.
      if (auto s = odt_text_style_name(n))
        slot_.emplace(*s, OdtTextStyle{odt_parent_style_name(n), {}, {}, {}});
    } else if (name == "text-properties") {
      if (slot_) odt_apply_text_properties(n, slot_->second);
    }
  }

  void self_close(std::string_view name, const pugi::xml_node& n) {
    if (name == "s") {
      runs_.append(" ");
    } else if (name == "table-cell" || name == "covered-table-cell") {
      // An empty cell has to be added too, or the cells after it would move to the left.
      add_cells(std::string(), repeat_count(n, "number-columns-repeated"));
    } else if (name == "style") {
      if (auto s = odt_text_style_name(n)) styles_[*s] = OdtTextStyle{odt_parent_style_name(n), {}, {}, {}};
    } else if (name != "p" && name != "h") {
      inline_element(name, n);
    }
  }

  void end(std::string_view name) {
    if (name == "h") {
      const std::string text = finish_trimmed();
      // A heading without text is dropped, since bare "#" marks would show as an empty heading.
      if (!text.empty()) out_ += std::string(in_heading_ ? level_ : 1, '#') + " " + text + "\n\n";
      in_heading_ = false;
    } else if (name == "p") {
      const std::string text = finish_trimmed();
      if (in_cell_) {
        if (!text.empty()) cell_paras_.push_back(text);
      } else if (list_depth_ > 0) {
        // Two spaces for each level below the first, so depth 3 gives four. The first paragraph of
        // an item writes the bullet even when empty; later ones are indented two further spaces to
        // stay within the item.
        std::string indent;
        for (std::size_t i = 1; i < list_depth_; ++i) indent += "  ";
        if (!first_para_.empty() && first_para_.back()) {
          first_para_.back() = false;
          out_ += fmt::format("{}- {}\n", indent, text);
        } else if (!text.empty()) {
          out_ += fmt::format("{}  {}\n", indent, text);
        }
      } else if (!text.empty()) {
        out_ += text + "\n\n";
      }
    } else if (name == "list") {
      // Only the outermost list writes the blank line. A blank line after each nested list would
      // split the list around it.
      if (list_depth_ > 1) {
        --list_depth_;
      } else {
        out_ += "\n";
        list_depth_ = 0;
      }
    } else if (name == "list-item") {
      if (!first_para_.empty()) first_para_.pop_back();
    } else if (name == "a") {
      std::string href;
      if (!links_.empty()) {
        href = std::move(links_.back());
        links_.pop_back();
      }
      runs_.append("](" + href + ")");
    } else if (name == "title" || name == "desc") {
      target_ = DescTarget::None;
    } else if (name == "frame") {
      close_frame();
    } else if (name == "table-cell" || name == "covered-table-cell") {
      close_cell();
    } else if (name == "table-row") {
      // The limit is tested for each copy, so a repeated row may be kept in part of its
      // repetitions.
      if (!row_.empty())
        for (std::uint32_t i = 0; i < rows_repeat_ && table_cells_ + row_.size() <= kMaxTableCells; ++i) {
          rows_.push_back(row_);
          table_cells_ += row_.size();
        }
      rows_repeat_ = 1;
      row_.clear();
    } else if (name == "table") {
      write_table();
      rows_.clear();
      table_cells_ = 0;
    } else if (name == "style") {
      if (slot_) {
        styles_[slot_->first] = std::move(slot_->second);
        slot_.reset();
      }
    } else if (name == "span") {
      // Returns to the format saved when the span opened, not to plain text, so bold text goes on
      // after an italic span nested in it.
      Format f;
      if (!spans_.empty()) {
        f = spans_.back();
        spans_.pop_back();
      }
      set_format(f);
    }
  }

  // Text inside a frame's title or description is collected for the alt text and does not reach
  // the paragraph.
  void text(std::string_view t) {
    if (target_ == DescTarget::None) {
      runs_.append(t);
    } else if (!frames_.empty()) {
      (target_ == DescTarget::Title ? frames_.back().title : frames_.back().desc) += t;
    }
  }

  void note_event(OdtEvent ev, const pugi::xml_node& n) {
    // Taken before the event changes the counters. Text outside a paragraph of the note body, such
    // as the citation mark, is left out.
    const bool in_para = note_body_ > 0 && note_para_ > 0;
    if (ev == OdtEvent::Text) {
      if (in_para) note_text_ += n.value();
      return;
    }
    const std::string_view name = odt_local(n.name());
    if (ev == OdtEvent::Start) {
      if (name == "note") {
        // A nested note gets no number of its own; its body text joins the outer note.
        ++note_depth_;
      } else if (name == "note-body") {
        ++note_body_;
      } else if ((name == "p" || name == "h") && note_body_ > 0) {
        // Keeps the paragraphs of a note apart on its single line: "a" and "b" become "a b".
        if (!note_text_.empty() && note_text_.back() != ' ') note_text_ += ' ';
        ++note_para_;
      } else if (name == "object" && in_para) {
        if (auto f = formula(n)) note_text_ += "$" + *f + "$";
      }
    } else if (ev == OdtEvent::SelfClose) {
      if (!in_para) return;
      if (name == "object") {
        if (auto f = formula(n)) note_text_ += "$" + *f + "$";
      } else if (name == "line-break" || name == "s") {
        note_text_ += ' ';
      } else if (name == "tab") {
        note_text_ += '\t';
      }
    } else if (name == "note") {
      if (note_depth_ > 1) {
        --note_depth_;
        return;
      }
      // Stored before the reference is built, so the new size is this note's number: the first
      // note gives [^1]. Resetting the depth afterwards sends later events back to the normal
      // path.
      notes_.emplace_back(items::trim_ws(note_text_));
      runs_.append(fmt::format("[^{}]", notes_.size()));
      note_text_.clear();
      note_body_ = note_para_ = 0;
      note_depth_ = 0;
    } else if (name == "note-body") {
      if (note_body_ > 0) --note_body_;
    } else if (name == "p" || name == "h") {
      if (note_para_ > 0) --note_para_;
    }
  }

  // The three resets belong together: the builder's reset also clears its format, and cur_ and the
  // span stack have to agree with it.
  void paragraph_start() {
    runs_.reset();
    spans_.clear();
    cur_ = Format{};
  }

  // finish() drops the runs but keeps the format flags, so the reset is needed to keep bold from
  // leaking into the next paragraph.
  std::string finish_trimmed() {
    const std::string md = runs_.finish();
    runs_.reset();
    cur_ = Format{};
    return std::string(items::trim_ws(md));
  }

  void set_format(const Format& f) {
    cur_ = f;
    runs_.set_format(f.bold, f.italic, f.strike);
  }

  // Each flag is taken from the nearest style in the chain that sets it. If T1 sets italic and its
  // parent sets bold, the span is both. Flags no style sets are inherited from the surrounding
  // text.
  void open_span(const pugi::xml_node& n) {
    std::optional<bool> bold, italic, strike;
    const char* sn = odt_attr(n, "style-name");
    std::optional<std::string> name;
    if (sn && *sn) name = sn;
    std::vector<std::string> visited;
    while (name && !styles_.empty() && visited.size() < kMaxStyleLookups) {
      // Stops at a style seen before, as when two styles name each other as parent.
      if (std::find(visited.begin(), visited.end(), *name) != visited.end()) break;
      visited.push_back(*name);
      const auto it = styles_.find(*name);
      if (it == styles_.end()) break;
      if (!bold) bold = it->second.bold;
      if (!italic) italic = it->second.italic;
      if (!strike) strike = it->second.strike;
      if (bold && italic && strike) break;
      name = it->second.parent;
    }
    // Pushed even for an unknown style, because the end of the span pops one entry in any case.
    spans_.push_back(cur_);
    set_format(Format{bold.value_or(cur_.bold), italic.value_or(cur_.italic), strike.value_or(cur_.strike)});
  }

  // In a frame the picture waits for close_frame, as title and description can come after the
  // image. The first known picture wins, so alternative images of one frame don't appear twice.
  // References missing from the map are skipped.
  void picture(const pugi::xml_node& n) {
    const auto it = pictures_.find(href_target(n));
    if (it == pictures_.end()) return;
    if (frames_.empty()) {
      runs_.append("![](" + it->second + ")");
    } else if (!frames_.back().picture) {
      frames_.back().picture = it->second;
    }
  }

  // The map keys have no trailing slash, so "./Object 1/" is reduced to "Object 1" before the
  // lookup.
  std::optional<std::string> formula(const pugi::xml_node& n) {
    std::string key = href_target(n);
    while (!key.empty() && key.back() == '/') key.pop_back();
    const auto it = formulas_.find(key);
    if (it == formulas_.end()) return std::nullopt;
    return it->second;
  }

  // Writes the picture with its alt text, description before title. Without a picture, here or in
  // a nested frame, the title and description go into the paragraph as text.
  void close_frame() {
    if (frames_.empty()) return;
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    if (f.picture) {
      const auto desc = items::trim_ws(f.desc);
      std::string alt = odt_alt_normalise(desc.empty() ? std::string_view(f.title) : desc);
      if (alt.empty()) {
        // Looks outward for a caption, nearest frame first. The caption used is cleared so that
        // the outer frame does not use it a second time.
        for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
          const auto d = items::trim_ws(it->desc), t = items::trim_ws(it->title);
          if (d.empty() && t.empty()) continue;
          alt = odt_alt_normalise(d.empty() ? t : d);
          it->title.clear();
          it->desc.clear();
          break;
        }
      }
      runs_.append(fmt::format("![{}]({})", alt, *f.picture));
    } else if (!f.child_content) {
      runs_.append(items::trim_ws(f.title));
      runs_.append(items::trim_ws(f.desc));
    }
    // Passed on at each level, so a picture several frames deep is known to every frame around it
    // by the time that one closes.
    if ((f.picture || f.child_content) && !frames_.empty()) frames_.back().child_content = true;
    target_ = DescTarget::None;
  }

  void add_cells(const std::string& text, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count && row_.size() < kMaxRowCells; ++i) row_.push_back(text);
  }

  // Reduces the cell to one line of table-ready text. Runs left outside a paragraph are finished
  // first and count as a last paragraph; all paragraphs are joined with spaces.
  void close_cell() {
    const std::string last = finish_trimmed();
    if (!last.empty()) cell_paras_.push_back(last);
    std::string joined;
    for (std::size_t i = 0; i < cell_paras_.size(); ++i) joined += (i ? " " : "") + cell_paras_[i];
    std::string cell;
    // One pass over the characters, so the backslashes added for pipes are not escaped again: a|b
    // becomes a\|b.
    for (const char c : items::trim_ws(joined)) {
      if (c == '\\') {
        cell += "\\\\";
      } else if (c == '|') {
        cell += "\\|";
      } else {
        cell += c;
      }
    }
    std::string flat;
    // A Markdown table row has to stay on one line. A CR LF pair becomes a single space, not two.
    for (std::size_t i = 0; i < cell.size(); ++i) {
      if (cell[i] == '\r' && i + 1 < cell.size() && cell[i + 1] == '\n') {
        flat += ' ';
        ++i;
      } else {
        flat += (cell[i] == '\r' || cell[i] == '\n') ? ' ' : cell[i];
      }
    }
    add_cells(flat, cols_repeat_);
    cell_paras_.clear();
    cols_repeat_ = 1;
    in_cell_ = false;
  }

  // The widest row sets the column count and shorter rows are padded. The first row becomes the
  // header, as a Markdown table needs one; two columns give the separator |------|------|.
  void write_table() {
    std::size_t k = 0;
    for (const auto& r : rows_) k = std::max(k, r.size());
    if (rows_.empty() || k == 0) return;
    odt_table_row_render(rows_[0], k, out_);
    out_ += "|";
    for (std::size_t i = 0; i < k; ++i) out_ += "------|";
    out_ += "\n";
    for (std::size_t i = 1; i < rows_.size(); ++i) odt_table_row_render(rows_[i], k, out_);
    out_ += "\n";
  }

  const OdtPictureMap& pictures_;
  const OdtFormulaMap& formulas_;
  OdtStyleMap& styles_;

  std::string out_;
  OdtRunBuilder runs_;
  Format cur_;
  // The formats to return to, one for each open span; cur_ is the one in effect.
  std::vector<Format> spans_;
  bool in_heading_ = false;
  std::size_t level_ = 1;
  std::size_t list_depth_ = 0;
  std::vector<bool> first_para_;
  std::vector<std::string> links_;
  std::vector<Frame> frames_;
  DescTarget target_ = DescTarget::None;
  std::vector<std::vector<std::string>> rows_;
  // Cells already in rows_, repetitions included.
  std::size_t table_cells_ = 0;
  std::vector<std::string> row_, cell_paras_;
  bool in_cell_ = false;
  std::uint32_t rows_repeat_ = 1, cols_repeat_ = 1;
  // A depth above zero sends all events to note_event. The other two count open note bodies and
  // the paragraphs in them.
  int note_depth_ = 0, note_body_ = 0, note_para_ = 0;
  std::string note_text_;
  std::vector<std::string> notes_;
  std::optional<std::pair<std::string, OdtTextStyle>> slot_;
};

}  // namespace

void OdtRunBuilder::reset() {
  runs_.clear();
  pending_.clear();
  bold_ = italic_ = strike_ = false;
}

// Closes the pending text as a run with the current flags. The clear() puts the moved-from string
// into a known state.
void OdtRunBuilder::flush() {
  if (pending_.empty()) return;
  runs_.push_back({std::move(pending_), bold_, italic_, strike_});
  pending_.clear();
}

// The flush has to come before the new flags are set, or text already appended would take on the
// new format.
void OdtRunBuilder::set_format(bool bold, bool italic, bool strike) {
  if (bold == bold_ && italic == italic_ && strike == strike_) return;
  flush();
  bold_ = bold;
  italic_ = italic;
  strike_ = strike;
}

// Neighbouring runs of equal format are joined first. Bold "a" followed by bold "b" would
// otherwise give **a****b** instead of **ab**.
std::string OdtRunBuilder::finish() {
  flush();
  std::vector<Run> merged;
  for (auto& r : runs_) {
    if (!merged.empty() && merged.back().bold == r.bold && merged.back().italic == r.italic &&
        merged.back().strike == r.strike) {
      merged.back().text += r.text;
    } else {
      merged.push_back(std::move(r));
    }
  }
  runs_.clear();
  std::string out;
  for (const auto& r : merged) {
    // Outer whitespace goes outside the markers, because Markdown does not accept emphasis such as
    // "** hi **": a bold " hi " is written as " **hi** ". A run of whitespace alone gets no
    // markers.
    const std::string_view lead_trimmed = items::trim_ws_start(r.text);
    const std::string_view core = items::trim_ws_end(lead_trimmed);
    out.append(r.text, 0, r.text.size() - lead_trimmed.size());
    if (!core.empty() && (r.bold || r.italic || r.strike)) {
      if (r.bold) out += "**";
      if (r.italic) out += "*";
      if (r.strike) out += "~~";
      out += core;
      if (r.strike) out += "~~";
      if (r.italic) out += "*";
      if (r.bold) out += "**";
    } else {
      out += core;
    }
    out += lead_trimmed.substr(core.size());
  }
  return out;
}

// With cells {a} and two columns the result is "| a |  |". The trimming of trailing spaces stops
// at the last pipe, so earlier output in `out` is not touched.
void odt_table_row_render(const std::vector<std::string>& cells, std::size_t columns, std::string& out) {
  out += "| ";
  for (std::size_t i = 0; i < columns; ++i) {
    if (i < cells.size()) out += cells[i];
    out += " | ";
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  out += "\n";
}

// Square brackets would interfere with the ![alt](path) syntax: "see [1]" becomes "see (1)".
std::string odt_alt_normalise(std::string_view text) {
  std::string s = items::collapse_whitespace(text);
  for (char& c : s) {
    if (c == '[') c = '(';
    if (c == ']') c = ')';
  }
  return s;
}

std::string odt_render_content(std::string content_xml, const OdtPictureMap& pictures,
                               const OdtFormulaMap& formulas, OdtStyleMap& styles) {
  pugi::xml_document doc;
  // Whitespace-only text is kept because a single space between two spans separates words; the
  // default options would drop it. The tree points into content_xml, which therefore must stay
  // alive and unchanged until the walk is over.
  const auto res = doc.load_buffer_inplace(content_xml.data(), content_xml.size(),
                                           pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (!res) throw document_error(fmt::format("ODT XML 解析失败: {}", res.description()));
  ContentWalk walk(pictures, formulas, styles);
  odt_walk(doc, [&](OdtEvent ev, const pugi::xml_node& n) { walk.event(ev, n); });
  return walk.result();
}

}  // namespace varo
