// The DOCX writer: a WordprocessingML package written by hand from the
// Markdown events, with Word's own structures for what readers must see as
// such: numbered and bulleted lists (numbering part), footnotes (footnotes
// part), hyperlinks (external relationships, internal anchors to bookmarks on
// headings) and, with a bibliography, formatted citations and references.
#include <algorithm>
#include <map>
#include <set>

#include "core/export/md_events.h"
#include "core/export/package.h"
#include "core/items/front_matter.h"
#include "core/text/xml_escape.h"

namespace varo::exporting {

namespace {

using kiv::html::Event;
using kiv::html::Tag;

// Turns Markdown text into the parts of a DOCX package and zips them. docx_package_write parses
// the text to events, collects the footnotes and bookmark names, then feeds each event to one
// DocxWriter. The writer gathers inline XML in a run buffer, or in a table cell, and flush turns
// that buffer into a paragraph of the body. Images, link targets, list definitions and note
// references pile up in the writer along the way, and each position in those lists gives the id
// written into the XML. The relationship, content type and numbering parts are therefore built
// last, after the notes have been written too.
constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// Both the writer and numbering_write stop at this level, so a list nested ten deep shares level 8
// with its parent instead of naming a level that has no definition.
constexpr int kMaxLevel = 8;  // Word holds nine list levels, 0 to 8

std::string attr_escape(std::string_view text) { return xml_escape(xml_chars_keep(text), true); }

// The scheme of a link target ("https"), lower-cased; none for a relative one.
std::optional<std::string> link_scheme(std::string_view target) {
  size_t colon = target.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string s;
  for (size_t i = 0; i < colon; ++i) {
    char c = target[i];
    bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
              (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
    s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

// A relationship target is a URI: spaces and control characters are
// percent-encoded, everything else is kept as written.
std::string uri_clean(std::string_view target) {
  // A space becomes "%20" and a tab "%09". Bytes from 0x80 up pass through, so UTF-8 text stays as
  // it is, and an existing '%' is not encoded a second time.
  std::string out;
  static const char* hex = "0123456789ABCDEF";
  for (char c : target) {
    // Without the unsigned cast, bytes of non-ASCII characters could be negative, pass the test
    // for control characters and index the hex table out of range.
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// Footnote definitions by label (the first one of a label), their content
// without the enclosing start and end events.
using NoteBodies = std::map<std::string, Events>;

// Holds the state of one document while write() takes its events in order. Block events call flush
// to close the paragraph before them; inline events append to target(). The same object must write
// the body first and the notes afterwards, since ids for images, links, lists and bookmarks count
// on across both.
struct DocxWriter {
  std::string body;
  // Inline XML of the paragraph being built; it reaches body only through flush, which then
  // empties it.
  std::string runs;
  // Applies to the next paragraph flushed and is cleared there, so a block must set it after its
  // own opening flush.
  std::optional<std::string> style;
  // Depths rather than flags: with strong inside strong, the inner end event leaves the outer one
  // in force.
  int bold = 0, italic = 0, strike = 0, code = 0;
  bool in_code_block = false;

  // Lists: every list gets its own numbering definition, so counters never
  // run on from one list into the next.
  struct ListLevel {
    bool ordered = false;
    int num_id = 0;
  };
  std::vector<ListLevel> lists;
  struct NumDef {
    bool ordered = false;
    std::uint64_t start = 1;
    // The nesting depth where the list sits; numbering_write applies the start number at this
    // level only.
    int level = 0;
  };
  std::vector<NumDef> nums;                        // numId = index + 1
  // Set when an item opens and used up by the first paragraph flushed after it, so an item of
  // three paragraphs shows one number.
  std::optional<std::pair<int, int>> pending_num;  // (numId, level) of the item's first paragraph

  struct TableState {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    bool in_cell = false;
  };
  std::optional<TableState> table;

  // The open link: where its runs began, and the element that wraps them.
  struct OpenLink {
    // Points to runs or to the open cell's text, whichever target() gave when the link began.
    std::string* buffer = nullptr;
    size_t from = 0;
    std::string open;         // "<w:hyperlink …>", empty when not a hyperlink
    std::string shown_after;  // text written after the link text instead
  };
  std::optional<OpenLink> link;
  // An entry's index fixes its relationship id, so entries must not be reordered or removed once a
  // link has been written.
  std::vector<std::string> link_targets;  // external relationships, in order
  std::map<std::string, size_t> link_index;

  int image_depth = 0;
  int drawings = 0;
  ImageStore store;

  // Footnotes: bodies of the definitions the text refers to; each reference
  // gets its own note (Word allows one reference per note).
  const NoteBodies* notes = nullptr;
  std::vector<std::pair<int, std::string>> note_refs;  // (id, label)
  // True while notes_write replays a definition; it turns off heading bookmarks and further note
  // references, and makes FootnoteText the default style.
  bool in_note = false;
  // Asks the next flush to put the note's own number in front of the paragraph, once per note.
  bool note_marker_due = false;
  int skip_depth = 0;  // inside a definition that became a note

  std::optional<std::string> bookmark;  // id of the open heading
  int bookmarks = 0;
  const std::map<std::string, std::string>* bookmark_names = nullptr;  // heading id -> bookmark

  // Headings and the links to them both get their name here, which keeps the two equal after a
  // long id has been shortened. An id without an entry in the map is used as it is.
  std::string bookmark_of(const std::string& id) const {
    if (bookmark_names)
      if (auto it = bookmark_names->find(id); it != bookmark_names->end()) return it->second;
    return id;
  }

  const DocxCitations* cites = nullptr;

  explicit DocxWriter(ImageStore s) : store(std::move(s)) {}

  // Inline output has to go through here: text appended straight to runs from inside a cell would
  // end up in a paragraph outside the table.
  std::string& target() { return table && table->in_cell ? table->cell : runs; }

  // Bold, italic, strike and superscript are passed in because citations bring their own
  // formatting, while link and code styling come from the writer's state. A link that is only
  // shown as text has an empty open element and gets no Hyperlink style.
  std::string run_props(bool b, bool i, bool s, bool sup) const {
    // Elements in the order the schema fixes for run properties.
    std::string props;
    if (link && !link->open.empty()) props += "<w:rStyle w:val=\"Hyperlink\"/>";
    bool mono = code > 0 || in_code_block;
    if (mono) props += "<w:rFonts w:ascii=\"Consolas\" w:hAnsi=\"Consolas\" w:cs=\"Consolas\"/>";
    if (b) props += "<w:b/>";
    if (i) props += "<w:i/>";
    if (s) props += "<w:strike/>";
    if (mono) props += "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"F0F0F0\"/>";
    if (sup) props += "<w:vertAlign w:val=\"superscript\"/>";
    return props.empty() ? props : "<w:rPr>" + props + "</w:rPr>";
  }

  // Writes one run in the current formatting. In a code block, "a\n\nb\n" gives a, two breaks and
  // b: the empty line adds only its break, and the newline that ends the text adds none.
  void run(std::string_view text) {
    std::string r = "<w:r>" + run_props(bold > 0, italic > 0, strike > 0, false);
    if (in_code_block && text.find('\n') != std::string_view::npos) {
      // Lines of a code block stay lines inside its one paragraph.
      size_t i = 0;
      bool first = true;
      while (i <= text.size()) {
        size_t nl = text.find('\n', i);
        std::string_view line =
            text.substr(i, nl == std::string_view::npos ? std::string_view::npos : nl - i);
        // The break goes before each line but the first, so none is left hanging at the end.
        if (!first) r += "<w:br/>";
        if (!line.empty()) r += "<w:t xml:space=\"preserve\">" + xml_text_escape(line) + "</w:t>";
        first = false;
        if (nl == std::string_view::npos || nl + 1 == text.size()) break;
        i = nl + 1;
      }
    } else {
      r += "<w:t xml:space=\"preserve\">" + xml_text_escape(text) + "</w:t>";
    }
    r += "</w:r>";
    target() += r;
  }

  void cite_run(const kiv::cite::CiteRun& c) {
    // A web address or DOI of a reference is a live link.
    auto scheme = c.link ? link_scheme(*c.link) : std::nullopt;
    // The writer keeps a single open link, and link_start would overwrite it. A citation inside a
    // link therefore opens none of its own.
    bool linked = !link && scheme && (*scheme == "http" || *scheme == "https");
    // The link must be open before run_props is called, since that is where the Hyperlink style is
    // picked up.
    if (linked) link_start(*c.link);
    target() += "<w:r>" + run_props(c.bold, c.italic, false, c.superscript) + "<w:t xml:space=\"preserve\">" +
                xml_text_escape(c.text) + "</w:t></w:r>";
    if (linked) link_end();
  }

  // Closes the current paragraph and moves it to body. Calling it with nothing pending is
  // harmless, which lets the paragraph end and the item end both call it without leaving an empty
  // paragraph.
  void flush() {
    // A style, a list number or a note marker is enough to write a paragraph without text: an
    // empty list item still shows its bullet.
    if (runs.empty() && !style && !pending_num && !note_marker_due) return;
    std::string props;
    std::optional<std::string> st = style;
    // An explicit style wins, so a heading or code block inside a note keeps its own look.
    if (!st && in_note) st = "FootnoteText";
    if (st) props += "<w:pStyle w:val=\"" + *st + "\"/>";
    if (pending_num) {
      props += "<w:numPr><w:ilvl w:val=\"" + std::to_string(pending_num->second) + "\"/><w:numId w:val=\"" +
               std::to_string(pending_num->first) + "\"/></w:numPr>";
    } else if (!lists.empty() && !style) {
      // A further paragraph of a list item lines up with the item's text.
      int level = std::min<int>(static_cast<int>(lists.size()) - 1, kMaxLevel);
      props += "<w:ind w:left=\"" + std::to_string(720 * (level + 1)) + "\"/>";
    }
    body += "<w:p>";
    // Word's schema wants the paragraph properties ahead of any run, so they go out before the
    // note marker and the text.
    if (!props.empty()) body += "<w:pPr>" + props + "</w:pPr>";
    if (note_marker_due) {
      body +=
          "<w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr><w:footnoteRef/></w:r><w:r><w:t "
          "xml:space=\"preserve\"> </w:t></w:r>";
      note_marker_due = false;
    }
    body += runs + "</w:p>\n";
    runs.clear();
    style.reset();
    pending_num.reset();
  }

  // Places a picture inline, scaled down to the text area if it is too large and never enlarged.
  // If the store doesn't take the picture, its address appears as text in its place.
  void image(const std::string& url) {
    auto [stored, index] = store.add(url);
    if (!stored) {
      run("[image: " + url + "]");
      return;
    }
    const auto& item = store.item(index);
    // Stand in for an unknown size; with them the picture comes out at 4572000 by 3048000 units. A
    // known size is raised to at least 1, because both scaling branches divide by one side.
    std::uint64_t w = 480, h = 320;
    if (item.size) {
      w = std::max<std::uint64_t>(item.size->first, 1);
      h = std::max<std::uint64_t>(item.size->second, 1);
    }
    // The text area in EMU of the page that docx_package_write sets up: (11906 - 2 * 1440) * 635 =
    // 5731510 wide and (16838 - 2 * 1440) * 635 = 8863330 high. If the page size or margins there
    // change, these two and the pixel limits 930 and 601 below must change as well.
    constexpr std::uint64_t kW = 5731510, kH = 8863330;
    std::uint64_t ew, eh;
    // Cross-multiplying compares the proportions in whole numbers. A 500x2000 picture is narrower
    // than the page and over 930 high, so the height is set to the limit and the width becomes 500
    // * 8863330 / 2000 = 2215832.
    if (w * kH < h * kW && h > 930) {
      eh = kH;
      ew = std::max<std::uint64_t>(w * kH / h, 1);
    } else if (w > 601) {
      // An 800x600 picture gets the full width and a height of 600 * 5731510 / 800 = 4298632. The
      // height can't pass its limit here, as taller proportions at this width were caught by the
      // branch above.
      ew = kW;
      eh = std::max<std::uint64_t>(h * kW / w, 1);
    } else {
      // 9525 EMU make one pixel at 96 dpi, so a small picture keeps its natural size.
      ew = w * 9525;
      eh = h * 9525;
    }
    // The count runs on into the notes, so drawing ids don't repeat between the document and the
    // footnotes part.
    int n = ++drawings;
    std::string ext = "cx=\"" + std::to_string(ew) + "\" cy=\"" + std::to_string(eh) + "\"";
    std::string name = "图片 " + std::to_string(n);
    target() +=
        "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent " + ext +
        "/><wp:docPr id=\"" + std::to_string(n) + "\" name=\"" + name +
        "\"/><a:graphic><a:graphicData "
        "uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic><pic:nvPicPr><pic:cNvPr "
        "id=\"" +
        std::to_string(n) + "\" name=\"" + name +
        "\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"" + docx_image_rel_id(index) +
        "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" "
        "y=\"0\"/><a:ext " +
        ext +
        "/></a:xfrm><a:prstGeom "
        "prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic></"
        "wp:inline></w:drawing></w:r>";
  }

  void table_end() {
    // Taking the state out and clearing table first sends target() back to runs, also on the early
    // return for a table without rows.
    TableState t = std::move(*table);
    table.reset();
    if (t.rows.empty()) return;
    // The first row decides the column count, held between 1 and 20. Three columns get a width of
    // 9000 / 3 = 3000 each.
    size_t cols = std::clamp<size_t>(t.rows.front().size(), 1, 20);
    std::string width = std::to_string(9000 / cols);
    body +=
        "<w:tbl><w:tblPr><w:tblBorders><w:top w:val=\"single\" w:sz=\"4\" w:space=\"0\" "
        "w:color=\"auto\"/><w:left "
        "w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/><w:bottom w:val=\"single\" w:sz=\"4\" "
        "w:space=\"0\" w:color=\"auto\"/><w:right w:val=\"single\" w:sz=\"4\" w:space=\"0\" "
        "w:color=\"auto\"/><w:insideH w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/><w:insideV "
        "w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/></w:tblBorders></w:tblPr>";
    // The grid is what readers take the column count from; without it
    // pandoc drops the whole table.
    body += "<w:tblGrid>";
    for (size_t i = 0; i < cols; ++i) body += "<w:gridCol w:w=\"" + width + "\"/>";
    body += "</w:tblGrid>";
    for (const auto& row : t.rows) {
      body += "<w:tr>";
      for (const auto& cell : row)
        body += "<w:tc><w:tcPr><w:tcW w:w=\"" + width + "\" w:type=\"dxa\"/></w:tcPr>" + cell + "</w:tc>";
      body += "</w:tr>";
    }
    body += "</w:tbl>";
  }

  // Remembers where the link's text begins; the element itself is put around the text by link_end.
  // The target decides the form: "#id" becomes an anchor, a web or relative address a
  // relationship, and any other scheme is written out behind the text. Only one link is held at a
  // time.
  void link_start(const std::string& dest) {
    OpenLink l;
    l.buffer = &target();
    l.from = l.buffer->size();
    auto scheme = link_scheme(dest);
    static const std::set<std::string> kWeb = {"http", "https", "mailto", "ftp", "tel"};
    if (dest.empty()) {
      // nothing to link to
    } else if (dest[0] == '#') {
      std::string frag = link_fragment(dest).value_or("");
      if (!frag.empty()) l.open = "<w:hyperlink w:anchor=\"" + attr_escape(bookmark_of(frag)) + "\">";
    } else if (!scheme || kWeb.count(*scheme)) {
      // Web addresses, and paths relative to the document, open from Word;
      // other schemes (scripts, local files) are shown, never linked.
      std::string uri = uri_clean(dest);
      // emplace leaves an existing entry alone, so an address used five times has one relationship
      // and all five links carry its id. The key is the cleaned form, which makes "a b" and
      // "a%20b" the same target.
      auto [it, fresh] = link_index.emplace(uri, link_targets.size());
      if (fresh) link_targets.push_back(uri);
      l.open = "<w:hyperlink r:id=\"" + docx_link_rel_id(it->second) + "\">";
    } else {
      l.shown_after = " (" + dest + ")";
    }
    link = std::move(l);
  }

  // Inserts the opening element at the remembered position and appends the closing one, so the
  // runs written in between end up inside. A call without an open link does nothing.
  void link_end() {
    if (!link) return;
    OpenLink l = std::move(*link);
    // Cleared before any further text is written, so that text is not formatted as part of the
    // link.
    link.reset();
    // The link is wrapped only if output still goes to the buffer it began in and that buffer
    // hasn't shrunk below the start; otherwise the position would no longer mark the link's text.
    // The text itself stays, just without the link.
    if (!l.open.empty() && l.buffer == &target() && l.from <= l.buffer->size()) {
      if (l.from == l.buffer->size()) return;  // no text: nothing to click
      l.buffer->insert(l.from, l.open);
      *l.buffer += "</w:hyperlink>";
    } else if (!l.shown_after.empty()) {
      run(l.shown_after);
    }
  }

  // Text with its citations ("[@key]" or "[key]" for a key the scan found)
  // replaced by the formatted ones.
  void text(const std::string& t) {
    // Without citations or without a '[' the text goes out as a single run.
    if (!cites || cites->keys.empty() || t.find('[') == std::string::npos) {
      run(t);
      return;
    }
    // from marks the first character not yet written, pos where the search goes on. With only key
    // "a" known, "see [@a] and [b]" writes "see ", then the citation for positions 4 to 7, sets
    // both to 8, and at the end writes " and [b]" unchanged.
    size_t pos = 0, from = 0;
    while ((pos = t.find('[', pos)) != std::string::npos) {
      size_t close = t.find(']', pos + 1);
      if (close == std::string::npos) break;
      std::string inner = t.substr(pos + 1, close - pos - 1);
      std::string key = !inner.empty() && inner[0] == '@' ? inner.substr(1) : inner;
      if (key.empty() || !cites->keys.count(key)) {
        // Moves on by one character and not past the ']', so that a citation after a stray bracket
        // is still found: in "[[@a]" the first try reads "[@a" as the key, the second finds "a".
        // from stays put, which keeps the skipped bracket in the text.
        ++pos;
        continue;
      }
      if (pos > from) run(t.substr(from, pos - from));
      // A known key for which the bibliography holds no formatted citation is shown as "[key]",
      // without the '@'.
      auto it = cites->bibliography.citations.find(key);
      if (it != cites->bibliography.citations.end())
        for (const auto& c : it->second) cite_run(c);
      else
        run("[" + key + "]");
      from = pos = close + 1;
    }
    if (from < t.size()) run(t.substr(from));
  }

  // Records the reference and leaves the note's content to notes_write. Labels without a collected
  // definition come out as "[label]".
  void footnote_reference(const std::string& label) {
    // The in_note test also keeps note_refs from growing while notes_write walks it, so a note
    // that refers to itself can't produce notes without end.
    if (in_note || !notes || !notes->count(label)) {
      // A note inside a note is not something Word holds: the label marks it.
      run("[" + label + "]");
      return;
    }
    // Ids start at 1 because the footnotes part gives -1 and 0 to its separators. A label referred
    // to twice gets ids 1 and 2, and its text is written twice.
    int id = static_cast<int>(note_refs.size()) + 1;
    note_refs.emplace_back(id, label);
    target() += "<w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr><w:footnoteReference w:id=\"" +
                std::to_string(id) + "\"/></w:r>";
  }

  // Handles one event. Content of a definition that became a note, and the text inside an image,
  // is dropped before the main switch; both are tracked by depth so that a nested pair doesn't end
  // the skipping too early.
  void write(const Event& e) {
    if (skip_depth > 0) {
      if (e.tag == Tag::footnote_definition && e.kind == Event::Start) ++skip_depth;
      if (e.tag == Tag::footnote_definition && e.kind == Event::End) --skip_depth;
      return;
    }
    if (image_depth > 0) {
      if (e.kind == Event::Start && e.tag == Tag::image) ++image_depth;
      if (e.kind == Event::End && e.tag == Tag::image) --image_depth;
      return;
    }
    switch (e.kind) {
      case Event::Start:
        switch (e.tag) {
          case Tag::heading:
            flush();
            // Set after the flush, which would otherwise give the style to the paragraph before
            // the heading and clear it. The same order holds for quotes and code blocks.
            style = "Heading" + std::to_string(std::clamp(e.level, 1, 6));
            if (e.id && !in_note) bookmark = *e.id;
            break;
          case Tag::block_quote:
            flush();
            style = "Quote";
            break;
          case Tag::code_block:
            flush();
            in_code_block = true;
            style = "Code";
            break;
          case Tag::list: {
            // Writes the parent item's text before the new list is pushed; afterwards the nesting
            // depth would be one too high for it.
            flush();
            bool ordered = e.ordered || e.start_number.has_value();
            int level = std::min<int>(static_cast<int>(lists.size()), kMaxLevel);
            // The id is the size after the push, so the first list gets 1, matching the index + 1
            // that numbering_write uses. A list that only carries a start number counts as
            // ordered.
            nums.push_back({ordered, e.start_number.value_or(1), level});
            lists.push_back({ordered, static_cast<int>(nums.size())});
            break;
          }
          case Tag::item:
            flush();
            if (!lists.empty())
              pending_num = {lists.back().num_id,
                             std::min<int>(static_cast<int>(lists.size()) - 1, kMaxLevel)};
            break;
          case Tag::footnote_definition:
            flush();
            // True also for a second definition of the same label, which is thus dropped in favour
            // of the first. Definitions that nothing in the text refers to, and those nested in a
            // note, stay in place as text led by "[label]".
            if (!in_note && notes && notes->count(e.text)) {
              skip_depth = 1;  // written as a note where it is referred to
              break;
            }
            run("[" + e.text + "] ");
            break;
          case Tag::table:
            flush();
            table = TableState{};
            break;
          case Tag::table_cell:
            if (table) {
              table->in_cell = true;
              table->cell.clear();
            }
            break;
          case Tag::emphasis:
            ++italic;
            break;
          case Tag::strong:
            ++bold;
            break;
          case Tag::strikethrough:
            ++strike;
            break;
          case Tag::link:
            link_start(e.destination);
            break;
          case Tag::image:
            image(e.destination);
            // Set after image() has written the picture; from here to the matching end event
            // nothing is written, which leaves out the alternative text.
            image_depth = 1;
            break;
          default:
            break;
        }
        break;
      case Event::End:
        switch (e.tag) {
          case Tag::heading:
            // The bookmark has to surround the runs before flush moves them to body. The number
            // only pairs start with end; links find the heading by name.
            if (bookmark) {
              std::string id = std::to_string(++bookmarks);
              runs = "<w:bookmarkStart w:id=\"" + id + "\" w:name=\"" + attr_escape(bookmark_of(*bookmark)) +
                     "\"/>" + runs + "<w:bookmarkEnd w:id=\"" + id + "\"/>";
              bookmark.reset();
            }
            flush();
            break;
          case Tag::paragraph:
          case Tag::block_quote:
          case Tag::item:
          case Tag::footnote_definition:
            flush();
            break;
          case Tag::code_block:
            flush();
            in_code_block = false;
            break;
          case Tag::list:
            flush();
            if (!lists.empty()) lists.pop_back();
            break;
          case Tag::table_cell:
            if (table) {
              // Word requires a paragraph in each cell, so an empty cell still gets one.
              table->row.push_back("<w:p>" + table->cell + "</w:p>");
              table->in_cell = false;
            }
            break;
          // The head ends a row just as a body row does, which makes the header cells the first
          // row and the source of the column count. The empty test prevents a blank row when a
          // head and a row end one after the other.
          case Tag::table_head:
          case Tag::table_row:
            if (table && !table->row.empty()) table->rows.push_back(std::move(table->row));
            // The row may just have been moved from; clearing puts it back in a known empty state.
            if (table) table->row.clear();
            break;
          case Tag::table:
            if (table) table_end();
            break;
          case Tag::emphasis:
            // The floor keeps a stray end event from driving the count below zero, where the next
            // start would no longer switch the format on.
            italic = std::max(0, italic - 1);
            break;
          case Tag::strong:
            bold = std::max(0, bold - 1);
            break;
          case Tag::strikethrough:
            strike = std::max(0, strike - 1);
            break;
          case Tag::link:
            link_end();
            break;
          default:
            break;
        }
        break;
      case Event::Text:
        text(e.text);
        break;
      case Event::InlineMath:
      case Event::DisplayMath:
        run(e.text);
        break;
      case Event::Code:
        ++code;
        // Inline code and math go to run and not to text, so square brackets in them are not taken
        // for citations.
        run(e.text);
        --code;
        break;
      case Event::SoftBreak:
        run(" ");
        break;
      case Event::HardBreak:
        target() += "<w:r><w:br/></w:r>";
        break;
      case Event::Rule:
        flush();
        body +=
            "<w:p><w:pPr><w:pBdr><w:bottom w:val=\"single\" w:sz=\"6\" w:space=\"1\" "
            "w:color=\"auto\"/></w:pBdr></w:pPr></w:p>";
        break;
      case Event::TaskMarker:
        run(e.checked ? "☑ " : "☐ ");
        break;
      case Event::FootnoteReference:
        footnote_reference(e.text);
        break;
      case Event::Html:
      case Event::InlineHtml:
        break;
    }
  }

  // The footnotes part's notes, each written from its definition's events.
  std::string notes_write() {
    // Replays each referenced definition through write() with body and lists set aside. The main
    // text must be flushed before this is called, because leftover runs are discarded here. nums,
    // link_targets and the image store are not set aside: what the notes add gets ids that follow
    // the document's.
    std::string out;
    for (size_t i = 0; i < note_refs.size(); ++i) {
      auto [id, label] = note_refs[i];
      std::string saved_body = std::move(body);
      auto saved_lists = std::move(lists);
      body.clear();
      runs.clear();
      style.reset();
      pending_num.reset();
      lists.clear();
      in_note = true;
      note_marker_due = true;
      for (const auto& e : notes->at(label)) write(e);
      // Picks up text that no end event closed. A pending marker keeps this flush from returning
      // early, so a note without events still gives a paragraph.
      flush();
      if (note_marker_due) flush();  // a note with no text still shows its number
      in_note = false;
      out += "<w:footnote w:id=\"" + std::to_string(id) + "\">" + body + "</w:footnote>\n";
      body = std::move(saved_body);
      lists = std::move(saved_lists);
    }
    return out;
  }
};

// Word keeps bookmark names of at most 40 characters; a link to a longer one
// lands at the top of the document. Longer heading ids are cut and numbered.
std::map<std::string, std::string> bookmark_names_assign(const Events& events) {
  std::map<std::string, std::string> names;
  // Filled with the ids of all headings before a name is made up, so a shortened name can't clash
  // with a heading that comes later.
  std::set<std::string> taken;
  std::vector<std::string> ids;
  for (const auto& e : events)
    if (e.kind == Event::Start && e.tag == Tag::heading && e.id) {
      taken.insert(*e.id);
      ids.push_back(*e.id);
    }
  auto chars = [](const std::string& s) {
    // Counts characters, not bytes: in UTF-8 the continuation bytes have the form 10xxxxxx and are
    // left out.
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  };
  size_t n = 0;
  for (const auto& id : ids) {
    // Ids of up to 40 characters get no entry and serve as their own bookmark. The second test
    // gives a repeated id just one name.
    if (chars(id) <= 40 || names.count(id)) continue;
    std::string cut;
    size_t count = 0;
    for (size_t i = 0; i < id.size(); ++i) {
      // Stops at the first byte of the 33rd character, so no multi-byte character is cut in half.
      // With "_" and a number of up to seven digits the name stays within 40. An id of 45
      // characters becomes its first 32 plus "_1".
      if ((id[i] & 0xC0) != 0x80 && ++count > 32) break;
      cut += id[i];
    }
    std::string name;
    do name = cut + "_" + std::to_string(++n);
    while (taken.count(name));
    taken.insert(name);
    names.emplace(id, name);
  }
  return names;
}

// Footnote definitions the body refers to (outside definitions), by label.
NoteBodies notes_collect(const Events& events) {
  // One pass gathers both the definitions and the labels used outside them; the two are matched at
  // the end, so a definition may come before or after its reference. A label mentioned only inside
  // another definition doesn't count.
  NoteBodies all;
  std::set<std::string> referenced;
  int depth = 0;
  std::optional<std::string> open;
  Events current;
  for (const auto& e : events) {
    bool def = e.tag == Tag::footnote_definition;
    if (e.kind == Event::Start && def) {
      // Only the outermost start and end are left out. Nested definitions stay in the content with
      // their own events, for write() to deal with.
      if (depth++ == 0) {
        open = e.text;
        current.clear();
        continue;
      }
    } else if (e.kind == Event::End && def) {
      if (--depth == 0) {
        // When a label is defined twice, the content of the later one is thrown away.
        if (open && !all.count(*open)) all.emplace(*open, std::move(current));
        open.reset();
        continue;
      }
    }
    if (depth > 0) {
      current.push_back(e);
    } else if (e.kind == Event::FootnoteReference) {
      referenced.insert(e.text);
    }
  }
  NoteBodies out;
  for (auto& [label, events_of] : all)
    if (referenced.count(label)) out.emplace(label, std::move(events_of));
  return out;
}

// Gives each list its own abstract definition with all nine levels. For an ordered list that
// starts at 3 inside another list, level 1 gets start 3, text "%2." and indent 1440; its other
// levels start at 1.
std::string numbering_write(const std::vector<DocxWriter::NumDef>& nums) {
  static const char* kBullets[] = {"•", "◦", "▪"};
  std::string out =
      std::string(kDecl) +
      "<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n";
  for (size_t n = 0; n < nums.size(); ++n) {
    const auto& d = nums[n];
    out += "<w:abstractNum w:abstractNumId=\"" + std::to_string(n + 1) +
           "\"><w:multiLevelType w:val=\"multilevel\"/>";
    for (int lvl = 0; lvl <= kMaxLevel; ++lvl) {
      std::string start = lvl == d.level ? std::to_string(d.start) : "1";
      // "%2." is Word's placeholder for the counter of the second level, hence the + 1. Bullets
      // repeat every three levels.
      std::string text = d.ordered ? "%" + std::to_string(lvl + 1) + "." : kBullets[lvl % 3];
      // The left indent must equal the one flush gives further paragraphs of an item, or they no
      // longer line up with the item's text.
      out += "<w:lvl w:ilvl=\"" + std::to_string(lvl) + "\"><w:start w:val=\"" + start +
             "\"/><w:numFmt w:val=\"" + (d.ordered ? "decimal" : "bullet") + "\"/><w:lvlText w:val=\"" +
             text + "\"/><w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"" + std::to_string(720 * (lvl + 1)) +
             "\" w:hanging=\"360\"/></w:pPr></w:lvl>";
    }
    out += "</w:abstractNum>\n";
  }
  // A second loop, because the schema wants all abstract definitions ahead of the first w:num.
  for (size_t n = 0; n < nums.size(); ++n)
    out += "<w:num w:numId=\"" + std::to_string(n + 1) + "\"><w:abstractNumId w:val=\"" +
           std::to_string(n + 1) + "\"/></w:num>\n";
  out += "</w:numbering>";
  return out;
}

// "Normal" is defined because readers (pandoc among them) drop the heading
// styles that are based on a style the part does not hold.
const char* const kDocxStyles =
    R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">
<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>
<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/><w:pPr><w:spacing w:before="240" w:after="120"/><w:outlineLvl w:val="0"/></w:pPr><w:rPr><w:b/><w:sz w:val="40"/><w:szCs w:val="40"/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="Heading2"><w:name w:val="heading 2"/><w:basedOn w:val="Normal"/><w:pPr><w:spacing w:before="220" w:after="100"/><w:outlineLvl w:val="1"/></w:pPr><w:rPr><w:b/><w:sz w:val="32"/><w:szCs w:val="32"/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="Heading3"><w:name w:val="heading 3"/><w:basedOn w:val="Normal"/><w:pPr><w:spacing w:before="200" w:after="80"/><w:outlineLvl w:val="2"/></w:pPr><w:rPr><w:b/><w:sz w:val="28"/><w:szCs w:val="28"/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="Heading4"><w:name w:val="heading 4"/><w:basedOn w:val="Normal"/><w:pPr><w:spacing w:before="180" w:after="60"/><w:outlineLvl w:val="3"/></w:pPr><w:rPr><w:b/><w:sz w:val="26"/><w:szCs w:val="26"/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="Heading5"><w:name w:val="heading 5"/><w:basedOn w:val="Normal"/><w:pPr><w:spacing w:before="160" w:after="60"/><w:outlineLvl w:val="4"/></w:pPr><w:rPr><w:b/><w:sz w:val="24"/><w:szCs w:val="24"/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="Heading6"><w:name w:val="heading 6"/><w:basedOn w:val="Normal"/><w:pPr><w:spacing w:before="140" w:after="60"/><w:outlineLvl w:val="5"/></w:pPr><w:rPr><w:b/><w:i/><w:sz w:val="22"/><w:szCs w:val="22"/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="Quote"><w:name w:val="Quote"/><w:basedOn w:val="Normal"/><w:pPr><w:spacing w:before="120" w:after="120"/><w:ind w:left="720"/></w:pPr><w:rPr><w:i/><w:color w:val="555555"/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="Code"><w:name w:val="Code"/><w:basedOn w:val="Normal"/><w:pPr><w:spacing w:before="80" w:after="80"/><w:ind w:left="240"/></w:pPr><w:rPr><w:rFonts w:ascii="Consolas" w:hAnsi="Consolas" w:cs="Consolas"/><w:sz w:val="20"/><w:szCs w:val="20"/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="FootnoteText"><w:name w:val="footnote text"/><w:basedOn w:val="Normal"/><w:rPr><w:sz w:val="18"/><w:szCs w:val="18"/></w:rPr></w:style>
<w:style w:type="character" w:styleId="FootnoteReference"><w:name w:val="footnote reference"/><w:rPr><w:vertAlign w:val="superscript"/></w:rPr></w:style>
<w:style w:type="character" w:styleId="Hyperlink"><w:name w:val="Hyperlink"/><w:rPr><w:color w:val="0563C1"/><w:u w:val="single"/></w:rPr></w:style>
</w:styles>)";

constexpr const char* kRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
// Completed with the kind of relationship at each use, such as "image" or "hyperlink".
constexpr const char* kRelBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// Shared by the document and the footnotes part, as notes can hold the same links and drawings and
// need the same prefixes.
constexpr const char* kWordNs =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"";

}  // namespace

std::string xml_text_escape(std::string_view text) { return xml_escape(xml_chars_keep(text), true); }

// The writer puts these ids into the XML and docx_package_write into the relationships, both from
// the same zero-based index: 0 gives "rIdImg1". The separate prefixes keep images, links and the
// fixed rId1 to rId4 apart.
std::string docx_image_rel_id(size_t index) { return "rIdImg" + std::to_string(index + 1); }
std::string docx_link_rel_id(size_t index) { return "rIdLink" + std::to_string(index + 1); }
// Relative to the word folder, as a relationship target needs it; the path inside the package has
// "word/" put in front.
std::string docx_media_name(size_t index, std::string_view ext) {
  return "media/image" + std::to_string(index + 1) + "." + std::string(ext);
}

// Runs the whole conversion and returns the zipped bytes with the problems the image store
// gathered. cites may be null, in which case bracketed keys stay as text and no reference list is
// added.
DocxOutput docx_package_write(std::string_view text, ImageStore store, const DocxCitations* cites) {
  auto doc = items::front_matter_read(text);
  std::string title = items::front_matter_str(doc, "title").value_or("Untitled");
  std::string author = items::front_matter_str(doc, "author").value_or("varo");
  Events events = md_events(doc.body);
  AnchorTables anchors;
  heading_ids_assign(events, anchors);
  NoteBodies notes = notes_collect(events);
  // Reads the ids on the heading events, so it has to come after heading_ids_assign.
  auto bookmark_names = bookmark_names_assign(events);

  DocxWriter w(std::move(store));
  // The writer only keeps pointers to these tables, which must outlive its last call to write().
  w.notes = &notes;
  w.bookmark_names = &bookmark_names;
  w.cites = cites;
  for (const auto& e : events) w.write(e);
  // Closes a last paragraph that no end event flushed, before the references begin.
  w.flush();
  if (cites) {
    // Set by hand since no heading event exists here; without a bookmark, the reference heading
    // can't be the target of a link.
    w.style = "Heading1";
    w.run(cites->bibliography.heading);
    w.flush();
    for (const auto& entry : cites->bibliography.entries) {
      if (entry.label) w.run(*entry.label + " ");
      for (const auto& r : entry.runs) w.cite_run(r);
      w.flush();
    }
  }
  // Must run before the images, links and lists are read below: notes can add to all three, and
  // later additions would have ids that no part defines.
  std::string footnotes = w.notes_write();

  const auto& items = w.store.items();
  std::string image_types, media_rels, link_rels;
  std::set<std::string> seen_ext;
  for (size_t i = 0; i < items.size(); ++i) {
    // The content types part may name an extension only once, so ten PNG pictures share a single
    // line.
    if (seen_ext.insert(items[i].ext).second)
      image_types += "<Default Extension=\"" + items[i].ext + "\" ContentType=\"" + items[i].mime + "\"/>\n";
    media_rels += "<Relationship Id=\"" + docx_image_rel_id(i) + "\" Type=\"" + kRelBase +
                  "image\" Target=\"" + docx_media_name(i, items[i].ext) + "\"/>\n";
  }
  // TargetMode External tells Word that the target is an address and not a part of the package.
  for (size_t i = 0; i < w.link_targets.size(); ++i)
    link_rels += "<Relationship Id=\"" + docx_link_rel_id(i) + "\" Type=\"" + kRelBase +
                 "hyperlink\" Target=\"" + attr_escape(w.link_targets[i]) + "\" TargetMode=\"External\"/>\n";
  // These two flags decide on the content type, the relationship and the part itself. The three
  // must agree, or the package would name a part it doesn't contain.
  bool has_notes = !w.note_refs.empty();
  bool has_lists = !w.nums.empty();

  auto override_line = [](const char* part, const char* type) {
    return std::string("<Override PartName=\"") + part + "\" ContentType=\"application/vnd.openxmlformats-" +
           type + "\"/>\n";
  };
  std::vector<ZipEntry> parts;
  std::string types =
      std::string(kDecl) +
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
      "<Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>\n" +
      image_types + override_line("/word/document.xml", "officedocument.wordprocessingml.document.main+xml") +
      override_line("/word/styles.xml", "officedocument.wordprocessingml.styles+xml") +
      override_line("/word/settings.xml", "officedocument.wordprocessingml.settings+xml");
  if (has_lists)
    types += override_line("/word/numbering.xml", "officedocument.wordprocessingml.numbering+xml");
  if (has_notes)
    types += override_line("/word/footnotes.xml", "officedocument.wordprocessingml.footnotes+xml");
  types += override_line("/docProps/core.xml", "package.core-properties+xml") + "</Types>";
  parts.push_back({"[Content_Types].xml", types});
  parts.push_back({"_rels/.rels", std::string(kDecl) + "<Relationships xmlns=\"" + kRelNs +
                                      "\">\n"
                                      "<Relationship Id=\"rId1\" Type=\"" +
                                      kRelBase +
                                      "officeDocument\" Target=\"word/document.xml\"/>\n"
                                      "<Relationship Id=\"rId2\" "
                                      "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/"
                                      "metadata/core-properties\" Target=\"docProps/core.xml\"/>\n"
                                      "</Relationships>"});
  // Ids are mere labels, so a gap does no harm when a document has notes but no lists and rId3 is
  // left out.
  std::string doc_rels = std::string(kDecl) + "<Relationships xmlns=\"" + kRelNs +
                         "\">\n<Relationship Id=\"rId1\" Type=\"" + kRelBase +
                         "styles\" Target=\"styles.xml\"/>\n<Relationship Id=\"rId2\" Type=\"" + kRelBase +
                         "settings\" Target=\"settings.xml\"/>\n";
  if (has_lists)
    doc_rels += "<Relationship Id=\"rId3\" Type=\"" + std::string(kRelBase) +
                "numbering\" Target=\"numbering.xml\"/>\n";
  if (has_notes)
    doc_rels += "<Relationship Id=\"rId4\" Type=\"" + std::string(kRelBase) +
                "footnotes\" Target=\"footnotes.xml\"/>\n";
  parts.push_back({"word/_rels/document.xml.rels", doc_rels + media_rels + link_rels + "</Relationships>"});
  for (size_t i = 0; i < items.size(); ++i)
    parts.push_back({"word/" + docx_media_name(i, items[i].ext), items[i].bytes});
  // The section properties have to be the last element of the body. Page size and margins here are
  // the basis of the picture limits in DocxWriter::image.
  parts.push_back({"word/document.xml",
                   std::string(kDecl) + "<w:document " + kWordNs + "><w:body>" + w.body +
                       "\n<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1440\" "
                       "w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" w:header=\"720\" w:footer=\"720\" "
                       "w:gutter=\"0\"/></w:sectPr></w:body></w:document>"});
  // The style ids in this part are those the writer puts into paragraphs and runs; renaming one
  // means changing it in both places.
  parts.push_back({"word/styles.xml", std::string(kDecl) + kDocxStyles});
  std::string settings =
      std::string(kDecl) +
      "<w:settings xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";
  // Names the two separator notes by the ids they carry in the footnotes part below.
  if (has_notes) settings += "<w:footnotePr><w:footnote w:id=\"-1\"/><w:footnote w:id=\"0\"/></w:footnotePr>";
  settings += "</w:settings>";
  parts.push_back({"word/settings.xml", settings});
  // numbering_write sees the lists of the text and of the notes together, since both were written
  // by now.
  if (has_lists) parts.push_back({"word/numbering.xml", numbering_write(w.nums)});
  if (has_notes) {
    // The notes may hold pictures and links of their own: the same
    // relationships serve them.
    parts.push_back({"word/_rels/footnotes.xml.rels", std::string(kDecl) + "<Relationships xmlns=\"" +
                                                          kRelNs + "\">\n" + media_rels + link_rels +
                                                          "</Relationships>"});
    parts.push_back(
        {"word/footnotes.xml",
         std::string(kDecl) + "<w:footnotes " + kWordNs +
             ">\n<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p>"
             "</w:footnote>\n<w:footnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:r>"
             "<w:continuationSeparator/></w:r></w:p></w:footnote>\n" +
             footnotes + "</w:footnotes>"});
  }
  parts.push_back({"docProps/core.xml",
                   std::string(kDecl) +
                       "<cp:coreProperties "
                       "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
                       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>" +
                       xml_text_escape(title) + "</dc:title><dc:creator>" + xml_text_escape(author) +
                       "</dc:creator></cp:coreProperties>"});
  DocxOutput out;
  out.bytes = zip_build(parts);
  out.problems = w.store.take_problems();
  return out;
}

}  // namespace varo::exporting
