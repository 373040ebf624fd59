/*
 * Turns an XML workbook package into one grid of rendered cell texts per visible sheet and hands
 * each grid to a callback. The main part is found and sniffed first, because a binary workbook has
 * to be turned down before the callback runs. Shared strings and number formats are loaded next,
 * since cells refer to them by position. Each sheet is then parsed with its rows consumed during
 * the parse, while hidden columns and merges are read from the tree that remains. The document
 * builder at the end uses this same path and switches to the binary reader when told to.
 */
#include "libs/parchy/formats/sheet/xlsx.h"

#include <spdlog/spdlog.h>

#include <charconv>
#include <cstdlib>
#include <span>

#include "libs/parchy/error.h"
#include "libs/parchy/formats/sheet/grid.h"
#include "libs/parchy/formats/sheet/numfmt.h"
#include "libs/parchy/formats/sheet/xlsb.h"
#include "libs/parchy/shared/ooxml.h"
#include "libs/parchy/shared/text.h"
#include "libs/parchy/shared/uri.h"

namespace parchy {

namespace {

using namespace sheet;

// The parsed root is a holder around the document element, so "workbook" or "worksheet" is looked
// up as its child.
const XmlElement* top(const XmlElement& root, std::string_view local) { return root.child(ns::x, local); }

// A missing attribute counts as false, and so does any spelling other than "1" or "true", such as
// "TRUE".
bool attr_is_true(const XmlElement& e, std::string_view name) {
  auto v = e.attr_plain(name);
  if (!v) return false;
  std::string t = trim(*v);
  return t == "1" || t == "true";
}

// Converts a one-based attribute to a zero-based index: "3" gives 2. Zero, an empty value,
// trailing characters and overflow give nothing, so the subtraction can't wrap.
std::optional<std::uint32_t> attr_one_based(const XmlElement& e, std::string_view name) {
  auto v = e.attr_plain(name);
  if (!v) return std::nullopt;
  std::uint32_t n = 0;
  auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || p != v->data() + v->size() || n == 0) return std::nullopt;
  return n - 1;
}

// The whole string has to be digits that fit 64 bits. Signs and surrounding spaces are refused, so
// a caller that tolerates spaces trims first.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return n;
}

// Joins direct text and the text of formatted runs in document order. Other children, such as
// phonetic runs, add nothing, so reading hints stay out of the cell text.
std::string rich_text(const XmlElement& e) {
  std::string out;
  for (const auto* c : e.child_elements()) {
    if (c->is(ns::x, "t"))
      out += c->text();
    else if (c->is(ns::x, "r"))
      if (const auto* t = c->child(ns::x, "t")) out += t->text();
  }
  return out;
}

std::string cell_value_text(const XmlElement& c) {
  const XmlElement* v = c.child(ns::x, "v");
  return v ? v->text() : std::string();
}

// Looks the part up by relationship type, then falls back to a conventional name in the workbook's
// own folder: "xl/workbook.xml" with "styles.xml" gives "xl/styles.xml". The fallback applies when
// the relationship is missing or can't be resolved, not when the part it names fails to read.
std::optional<XmlElement> related_xml(PackageArchive& archive, const Relationships& rels,
                                      const std::string& wb, const char* type, const char* fallback) {
  std::string name;
  if (const Relationship* r = rels.by_type(std::string(ns::rel_base) + type))
    if (auto res = resolve_reference_opt(wb, r->target)) name = res->part;
  if (name.empty()) {
    auto slash = wb.rfind('/');
    name = slash == std::string::npos ? std::string(fallback) : wb.substr(0, slash) + "/" + fallback;
  }
  return archive.read_xml_part(name);
}

}  // namespace

// A false return comes before the first callback, so the caller can start over with another
// reader. The closing "no sheet" error likewise arises only when the callback was not called.
bool read_xlsx_sheets(PackageArchive& archive, const SheetSink& on_sheet) {
  Relationships pkg = archive.read_relationships("_rels/.rels");
  std::string wb;
  if (const Relationship* r = pkg.by_type(std::string(ns::rel_base) + "officeDocument"))
    if (auto res = resolve_reference_opt("", r->target)) wb = res->part;
  if (wb.empty()) {
    if (archive.has_part("xl/workbook.xml"))
      wb = "xl/workbook.xml";
    else if (archive.has_part("xl/workbook.bin"))
      wb = "xl/workbook.bin";
    else
      throw DocumentError::malformed("not a readable workbook container");
  }
  auto bytes = archive.read_entry(wb);
  if (!bytes) throw DocumentError::malformed("not a readable workbook container");
  {
    // The format is judged by content, not by part name. After a UTF-8 byte order mark and white
    // space, XML must start with '<' or with a byte of a UTF-16 mark (FE or FF).
    std::string_view b = **bytes;
    if (b.substr(0, 3) == "\xEF\xBB\xBF") b.remove_prefix(3);
    while (!b.empty() && (b[0] == ' ' || b[0] == '\t' || b[0] == '\r' || b[0] == '\n')) b.remove_prefix(1);
    if (b.empty()) throw DocumentError::malformed("not a readable workbook container");
    // Unsigned, because a plain char may be negative and would then not equal 0xFE or 0xFF.
    unsigned char f = b[0];
    if (!(f == '<' || f == 0xFE || f == 0xFF)) return false;
  }
  XmlElement tree = parse_xml(**bytes);
  const XmlElement* workbook = top(tree, "workbook");
  if (!workbook) throw DocumentError::malformed("main part is not a workbook");
  Relationships rels = archive.read_relationships(rels_part_for(wb));
  bool date1904 = false;
  if (const auto* pr = workbook->first_descendant(ns::x, "workbookPr"))
    date1904 = attr_is_true(*pr, "date1904");

  // Cells point into this list by index, so an empty entry is stored too; dropping it would shift
  // the strings after it.
  std::vector<std::string> shared;
  if (auto sst_tree = related_xml(archive, rels, wb, "sharedStrings", "sharedStrings.xml"))
    if (const auto* sst = top(*sst_tree, "sst"))
      for (const auto* si : sst->children_named(ns::x, "si")) shared.push_back(clean_text(rich_text(*si)));

  std::map<std::uint32_t, std::string> custom;
  std::vector<CellFormatRef> cell_formats;
  if (auto styles = related_xml(archive, rels, wb, "styles", "styles.xml")) {
    for (const auto* nfs : styles->descendants_named(ns::x, "numFmts"))
      for (const auto* nf : nfs->children_named(ns::x, "numFmt")) {
        auto id = parse_u64(nf->attr_plain("numFmtId").value_or(""));
        auto code = nf->attr_plain("formatCode");
        // When an id is declared twice, the later format code replaces the earlier one.
        if (id && *id <= UINT32_MAX && code) custom[std::uint32_t(*id)] = *code;
      }
    // Many cell formats share one number format id, so each id is resolved once and its result
    // shared.
    std::map<std::uint32_t, CellFormatRef> cache;
    // A cell's "s" attribute is a position in cellXfs, so one entry is pushed per xf, in order. A
    // missing, unreadable or too large format id counts as 0.
    if (const auto* xfs = styles->first_descendant(ns::x, "cellXfs"))
      for (const auto* xf : xfs->children_named(ns::x, "xf")) {
        auto id64 = parse_u64(xf->attr_plain("numFmtId").value_or("")).value_or(0);
        std::uint32_t id = id64 > UINT32_MAX ? 0 : std::uint32_t(id64);
        auto it = cache.find(id);
        if (it == cache.end()) it = cache.emplace(id, resolve_number_format(id, custom)).first;
        cell_formats.push_back(it->second);
      }
  }

  struct SheetEntry {
    std::string name, part;
  };
  std::vector<SheetEntry> sheets;
  // Sheets the workbook lists, hidden ones included: a workbook has at least one, and when none of the
  // visible ones can be reached the file is broken, not empty.
  std::size_t listed = 0, visible = 0;
  if (const auto* list = workbook->child(ns::x, "sheets")) {
    for (const auto* s : list->children_named(ns::x, "sheet")) {
      ++listed;
      auto state = s->attr_plain("state").value_or("");
      if (state == "hidden" || state == "veryHidden") continue;
      ++visible;
      std::string name = s->attr_plain("name").value_or("");
      auto rid = s->attr_qualified(ns::r, "id");
      // A sheet dropped here has already been counted as visible, which lets the check at the end
      // tell a broken workbook from one whose sheets are all hidden.
      const Relationship* rel = rid ? rels.get(*rid) : nullptr;
      if (!rel || rel->external) {
        spdlog::warn("[parchy::formats::sheet::xlsx] skipping sheet {} with no worksheet relationship", name);
        continue;
      }
      try {
        sheets.push_back({name, resolve_reference(wb, rel->target).part});
      } catch (const DocumentError& e) {
        spdlog::warn("[parchy::formats::sheet::xlsx] skipping sheet {} with unresolvable target: {}", name,
                     e.message());
      }
    }
  }

  std::size_t skipped = 0;
  for (const auto& entry : sheets) {
    SheetState st;
    // Signed and starting at -1, so that a first row without a number becomes row 0.
    std::int64_t prev_row = -1;
    auto take_row = [&](const XmlElement& row) {
      std::uint64_t ri;
      auto r = parse_u64(row.attr_plain("r").value_or(""));
      // Row numbers are one-based in the XML; a missing, unreadable or zero number means the row
      // after the previous one. With r="5" followed by a row without "r", the indexes are 4 and 5.
      ri = (r && *r >= 1) ? *r - 1 : std::uint64_t(prev_row + 1);
      prev_row = std::int64_t(ri);
      // The sheet limits are 1,048,576 rows and, below, 16,384 columns. Entries outside them are
      // ignored, which also keeps the later casts to 32 bits lossless.
      if (ri >= 1048576) return;
      // Cells of a hidden row are still collected; the row is just marked, and whoever consumes
      // the grid leaves it out.
      if (attr_is_true(row, "hidden")) st.hidden_rows.insert(std::uint32_t(ri));
      std::uint64_t col_counter = 0;
      for (const auto* c : row.children_named(ns::x, "c")) {
        std::uint64_t rr = ri, cc = col_counter;
        // A cell's own reference overrides the position in the row, its row number included.
        // Without one, the cell follows its predecessor: after C1 comes column index 3. An
        // unreadable reference drops the cell and leaves the counter as it was.
        if (auto ref = c->attr_plain("r")) {
          auto p = cell_ref(*ref);
          if (!p) continue;
          rr = p->first;
          cc = p->second;
        }
        col_counter = cc + 1;
        if (rr >= 1048576 || cc >= 16384) continue;
        auto xf = parse_u64(c->attr_plain("s").value_or("")).value_or(0);
        // No "s" attribute means format 0. An index past the list gives a null format, which the
        // render calls receive as it is.
        const CellNumberFormat* fmt = xf < cell_formats.size() ? cell_formats[xf].get() : nullptr;
        std::string v = cell_value_text(*c);
        std::string t = c->attr_plain("t").value_or("n");
        std::optional<std::string> text;
        if (t == "s") {
          auto idx = parse_u64(trim(v));
          // A bad index drops this one cell and the rest of the row is still read.
          if (!idx || *idx >= shared.size()) {
            spdlog::debug("[parchy::formats::sheet::xlsx] shared string index {} out of range", v);
            continue;
          }
          text = render_text(fmt, shared[*idx]);
        } else if (t == "str") {
          text = render_text(fmt, clean_text(v));
        } else if (t == "inlineStr") {
          const auto* is = c->child(ns::x, "is");
          text = render_text(fmt, is ? clean_text(rich_text(*is)) : std::string());
        } else if (t == "b") {
          // Booleans bypass the number format and come out in upper case, unlike the binary path,
          // which writes "true".
          std::string b = trim(v);
          if (b == "1" || b == "true")
            text = "TRUE";
          else if (b == "0" || b == "false")
            text = "FALSE";
          else
            continue;
        } else if (t == "e" || t == "d") {
          // Error codes and ISO dates are already text, so they are kept as written apart from
          // cleaning.
          text = clean_text(v);
        } else {
          std::string n = trim(v);
          if (n.empty()) continue;
          char* end = nullptr;
          double d = std::strtod(n.c_str(), &end);
          // The number has to use up the whole text: "12abc" is dropped rather than read as 12.
          if (end != n.c_str() + n.size()) {
            spdlog::debug("[parchy::formats::sheet::xlsx] unparseable numeric cell value {}", n);
            continue;
          }
          text = render_number(fmt, d, date1904);
        }
        // An empty result is not stored, so a position missing from the map means an empty cell.
        // If a position occurs twice, the later non-empty text wins.
        if (text && !text->empty()) st.cells[{std::uint32_t(rr), std::uint32_t(cc)}] = std::move(*text);
      }
    };
    // Rows are taken as they close, so a large sheet never stands in memory as one element tree.
    auto on_close = [&](XmlElement& e, std::span<const XmlElement* const> open, const XmlElement& root) {
      // The open elements run from the outermost inwards, so this accepts a row directly in
      // sheetData directly in worksheet. Rows nested elsewhere, or met once the root already has a
      // worksheet, are left alone.
      if (open.size() != 2 || !e.is(ns::x, "row") || !open[1]->is(ns::x, "sheetData") ||
          !open[0]->is(ns::x, "worksheet") || top(root, "worksheet"))
        return false;
      take_row(e);
      return true;
    };
    // The callback fills the state while this call runs. If no worksheet comes out, the rows
    // gathered so far are discarded with the state.
    auto sheet_tree = archive.read_xml_part(entry.part, on_close);
    const XmlElement* ws = sheet_tree ? top(*sheet_tree, "worksheet") : nullptr;
    if (!ws) {
      spdlog::warn("[parchy::formats::sheet::xlsx] skipping unreadable sheet {}", entry.name);
      ++skipped;
      continue;
    }
    for (const auto* cols : ws->children_named(ns::x, "cols"))
      for (const auto* col : cols->children_named(ns::x, "col")) {
        if (!attr_is_true(*col, "hidden")) continue;
        auto mn = attr_one_based(*col, "min"), mx = attr_one_based(*col, "max");
        // Both ends are inclusive and zero-based: min 3 and max 5 give {2, 4}. An end past the
        // sheet is cut to 16383, the last column; a reversed or incomplete range is ignored.
        if (mn && mx && *mx >= *mn) st.hidden_columns.push_back({*mn, std::min<std::uint32_t>(*mx, 16383)});
      }
    for (const auto* mcs : ws->children_named(ns::x, "mergeCells"))
      for (const auto* mc : mcs->children_named(ns::x, "mergeCell")) {
        std::string ref = mc->attr_plain("ref").value_or("");
        auto colon = ref.find(':');
        std::string a = trim(ref.substr(0, colon)),
                    b = colon == std::string::npos ? a : trim(ref.substr(colon + 1));
        auto pa = cell_ref(a), pb = cell_ref(b);
        if (!pa || !pb) {
          spdlog::debug("[parchy::formats::sheet::xlsx] skipping unparseable merge reference");
          continue;
        }
        // Stored as top row, left column, bottom row, right column, whichever corners the
        // reference names: "C3:A1" gives {0, 0, 2, 2}. A reference without a colon uses the same
        // cell for both corners and is dropped below as a merge of one cell.
        std::array<std::uint32_t, 4> m{std::min(pa->first, pb->first), std::min(pa->second, pb->second),
                                       std::max(pa->first, pb->first), std::max(pa->second, pb->second)};
        if (m[0] == m[2] && m[1] == m[3]) continue;
        st.merges.push_back(m);
      }
    // The heading flag counts the sheets queued for reading, including those that turn out
    // unreadable, so a lone survivor of two still gets its name.
    on_sheet(entry.name, sheets.size() >= 2, std::move(st));
  }
  // A workbook with only hidden sheets passes and yields nothing. If visible sheets exist but none
  // was queued, both counts are 0 and the error is raised.
  if (listed == 0 || (visible > 0 && skipped == sheets.size()))
    throw DocumentError::malformed("no sheet in the workbook could be read");
  return true;
}

Document read_xlsx(PackageArchive& archive) {
  Document doc;
  // Declared outside the callback so that one running count covers the whole workbook rather than
  // a single sheet.
  std::uint64_t grid_slots = 0;
  bool xml = read_xlsx_sheets(archive, [&](const std::string& name, bool heading, SheetState st) {
    auto table = sheet_to_table(std::move(st), grid_slots);
    // Returning before the heading is added keeps a sheet without a table from leaving a bare
    // title.
    if (!table) return;
    if (heading) doc.blocks.push_back(Block::heading(2, {Inline::make_text(name)}));
    doc.blocks.push_back(std::move(*table));
  });
  if (!xml) return read_xlsb_document(archive);
  return doc;
}

}  // namespace parchy
