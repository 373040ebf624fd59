// Word tables: horizontal and vertical merges, grid fillers and header rows.
#include <map>

#include "libs/parchy/formats/docx/context.h"
#include "libs/parchy/model/table.h"
#include "libs/parchy/shared/header.h"

namespace parchy::docx {

namespace {
// tc stays null for the fillers that gridBefore and gridAfter ask for. extras holds the later tc
// elements that a horizontal merge folded into this cell, in document order.
struct Cell {
  std::vector<const XmlElement*> extras;
  const XmlElement* tc = nullptr;
  std::uint64_t colspan = 1;
  std::uint64_t rowspan = 1;
  bool continues = false;
};

// Reads a count from the w:val of a named child and gives 0 for a missing, empty or non-numeric
// value. The 12-digit limit keeps n far from overflow, and the cap bounds how many fillers or
// columns one attribute can ask for: "0012" gives 12, "2500" gives 1000.
std::uint64_t child_val_count(const XmlElement* parent, std::string_view local) {
  if (!parent) return 0;
  const XmlElement* c = parent->child(ns::w, local);
  if (!c) return 0;
  auto v = c->attr_ns(ns::w, "val");
  if (!v || v->empty() || v->size() > 12) return 0;
  std::uint64_t n = 0;
  for (char ch : *v) {
    if (ch < '0' || ch > '9') return 0;
    n = n * 10 + std::uint64_t(ch - '0');
  }
  return std::min<std::uint64_t>(n, 1000);
}

void row_cells(const XmlElement& e, std::vector<Cell>& cells) {
  for (const auto* c : e.child_elements()) {
    if (!c->ns || *c->ns != ns::w) continue;
    if (c->name == "tc") {
      const XmlElement* pr = c->child(ns::w, "tcPr");
      bool continues = false;
      std::uint64_t span = 1;
      const XmlElement* hmerge = nullptr;
      if (pr) {
        // A vMerge without a value counts as a continuation; only "restart" begins a new merge.
        if (const auto* vm = pr->child(ns::w, "vMerge"))
          continues = vm->attr_ns(ns::w, "val").value_or("") != "restart";
        if (const auto* gs = pr->child(ns::w, "gridSpan")) {
          span = child_val_count(pr, "gridSpan");
          if (span == 0) span = 1;
          (void)gs;
        }
        hmerge = pr->child(ns::w, "hMerge");
      }
      // A continuing hMerge widens the cell before it, unless there is none or that one continues
      // a vertical merge; then it falls through and becomes a cell of its own.
      if (hmerge && hmerge->attr_ns(ns::w, "val").value_or("") != "restart" && !cells.empty() &&
          !cells.back().continues) {
        cells.back().colspan += span;
        cells.back().extras.push_back(c);
        continue;
      }
      Cell cell;
      cell.tc = c;
      cell.colspan = span;
      cell.continues = continues;
      cells.push_back(std::move(cell));
    } else if (c->name == "sdt") {
      if (const auto* content = c->child(ns::w, "sdtContent")) row_cells(*content, cells);
    } else if (c->name == "customXml") {
      row_cells(*c, cells);
    }
  }
}
}  // namespace

Block table_read(const XmlElement& tbl, Context& ctx, bool& produced) {
  std::vector<std::vector<Cell>> rows;
  std::uint64_t header = 0;
  bool counting = true;
  for (const auto* tr : tbl.children_named(ns::w, "tr")) {
    const XmlElement* trpr = tr->child(ns::w, "trPr");
    std::vector<Cell> cells(child_val_count(trpr, "gridBefore"));
    row_cells(*tr, cells);
    for (std::uint64_t k = child_val_count(trpr, "gridAfter"); k > 0; --k) cells.emplace_back();
    // Only the unbroken run of marked rows at the top counts: marks on rows 1, 2 and 4 give 2.
    if (counting && on_off(trpr, "tblHeader") == 1)
      ++header;
    else
      counting = false;
    rows.push_back(std::move(cells));
  }
  // Vertical merges: each grid column remembers which cell owns it in the row above.
  std::map<std::uint64_t, std::optional<std::pair<std::size_t, std::size_t>>> owner;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::map<std::uint64_t, std::optional<std::pair<std::size_t, std::size_t>>> next;
    std::uint64_t col = 0;
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      Cell& c = rows[r][i];
      std::optional<std::pair<std::size_t, std::size_t>> own = std::make_pair(r, i);
      if (c.continues) {
        // The lookup goes by grid column, not by cell index, because the row above may be divided
        // differently.
        auto it = owner.find(col);
        if (it != owner.end() && it->second) {
          auto [orow, oidx] = *it->second;
          rows[orow][oidx].rowspan += 1;
          // Passing the original owner on lets the third row of a merge reach the top cell, whose
          // rowspan then grows to 3.
          own = it->second;
        } else {
          // Nothing above to continue, so the cell is shown with its own content, and its columns
          // are recorded as ownerless for the next row.
          c.continues = false;
          own = std::nullopt;
        }
      }
      for (std::uint64_t k = 0; k < c.colspan; ++k) next[col + k] = own;
      col += c.colspan;
    }
    owner = std::move(next);
  }
  TableBuilder tb;
  for (auto& row : rows) {
    tb.new_row();
    for (auto& c : row) {
      if (c.continues) {
        for (std::uint64_t k = 0; k < c.colspan; ++k) tb.pad_position();
        continue;
      }
      std::vector<Block> blocks;
      if (c.tc) blocks = blocks_read(*c.tc, ctx);
      for (const auto* extra : c.extras)
        for (auto& b : blocks_read(*extra, ctx)) blocks.push_back(std::move(b));
      tb.place(std::move(blocks), std::uint32_t(std::min<std::uint64_t>(c.rowspan, UINT32_MAX)),
               std::uint32_t(c.colspan));
    }
  }
  std::size_t nrows = rows.size();
  Block t = tb.finish(0);
  produced = nrows > 0;
  if (!t.rows.empty()) t.header_rows = detect_header_rows(t.rows, header);
  return t;
}

}  // namespace parchy::docx
