/*
 * Turns the XML of an embedded chart or SmartArt diagram into document blocks. A chart becomes a
 * bold title paragraph and a table with one row for a category and one column for a series, and a
 * diagram becomes a flat bullet list. The two converters share a signature, so related_part_blocks
 * can take either as a function pointer, after it has found and parsed the part behind a
 * relationship.
 */
#include "libs/parchy/formats/ooxml_charts.h"

#include <spdlog/spdlog.h>

#include "libs/parchy/error.h"
#include "libs/parchy/model/table.h"
#include "libs/parchy/shared/ooxml.h"
#include "libs/parchy/shared/text.h"

namespace parchy {

// Joins the non-blank paragraphs of a title with single spaces, so a title set on two lines reads
// as one.
std::string chart_title_text(const XmlElement& title) {
  std::string out;
  bool any = false;
  for (const auto* p : title.descendants_named(ns::a, "p")) {
    std::string t = trim(p->text());
    if (t.empty()) continue;
    if (any) out += ' ';
    out += t;
    any = true;
  }
  // A title without filled a:p paragraphs may keep its text in other elements, so the text of the
  // whole element is used.
  return any ? out : title.text();
}

namespace {
// A null element gives an empty list, so callers can pass the result of child() without testing
// it.
std::vector<std::string> values_below(const XmlElement* e) {
  std::vector<std::string> out;
  if (!e) return out;
  for (const auto* v : e->descendants_named(ns::c, "v")) out.push_back(v->text());
  return out;
}
std::vector<Block> text_cell(std::string t) {
  return {Block::paragraph({Inline::make_text(std::move(t), 0)})};
}
}  // namespace

std::vector<Block> chart_to_blocks(const XmlElement& root) {
  std::vector<Block> out;
  if (const auto* title = root.first_descendant(ns::c, "title")) {
    std::string t = chart_title_text(*title);
    if (!trim(t).empty()) out.push_back(Block::paragraph({Inline::make_text(t, kStrong)}));
  }
  struct Series {
    std::string name;
    std::vector<std::string> values;
  };
  std::vector<Series> series;
  std::vector<std::string> categories;
  for (const auto* ser : root.descendants_named(ns::c, "ser")) {
    Series s;
    if (const auto* tx = ser->child(ns::c, "tx"))
      if (const auto* v = tx->first_descendant(ns::c, "v")) s.name = v->text();
    auto cats = values_below(ser->child(ns::c, "cat"));
    // The first series that has categories supplies them for the whole table.
    if (categories.empty() && !cats.empty()) categories = std::move(cats);
    s.values = values_below(ser->child(ns::c, "val"));
    series.push_back(std::move(s));
  }
  // Without a series or without categories there is no grid, and only the title can remain.
  if (!series.empty() && !categories.empty()) {
    std::vector<std::vector<std::vector<Block>>> rows;
    std::vector<std::vector<Block>> header;
    std::string axis;
    if (const auto* cat_ax = root.first_descendant(ns::c, "catAx"))
      if (const auto* t = cat_ax->child(ns::c, "title")) axis = chart_title_text(*t);
    header.push_back(text_cell(axis));
    for (const auto& s : series) header.push_back(text_cell(s.name));
    rows.push_back(std::move(header));
    for (std::size_t i = 0; i < categories.size(); ++i) {
      std::vector<std::vector<Block>> row;
      row.push_back(text_cell(categories[i]));
      // A series shorter than the categories is filled up with empty cells: values {3} under Q1
      // and Q2 give 3 and a blank.
      for (const auto& s : series)
        row.push_back(text_cell(i < s.values.size() ? s.values[i] : std::string()));
      rows.push_back(std::move(row));
    }
    out.push_back(TableBuilder::from_plain_rows(std::move(rows), 1));
  }
  return out;
}

std::vector<Block> diagram_to_blocks(const XmlElement& root) {
  Block list;
  list.kind = BlockKind::List;
  list.numbering = NumberFormat::Bullet;
  // Points are taken in document order wherever they are nested, and those without visible text
  // are skipped.
  for (const auto* pt : root.descendants_named(ns::dgm, "pt")) {
    const auto* t = pt->child(ns::dgm, "t");
    if (!t) continue;
    std::string text = clean_text(t->text());
    if (trim(text).empty()) continue;
    list.items.push_back(ListItem{{Block::paragraph({Inline::make_text(text, 0)})}, std::nullopt});
  }
  if (list.items.empty()) return {};
  return {std::move(list)};
}

std::optional<std::vector<Block>> related_part_blocks(PackageArchive& archive, const Relationships& rels,
                                                      const std::string& source, const std::string& id,
                                                      const char* what,
                                                      std::vector<Block> (*convert)(const XmlElement&),
                                                      const char* log_target) {
  auto part = relationship_part_read(archive, rels, source, id);
  if (!part) return std::nullopt;
  try {
    return convert(parse_xml(*part->bytes));
  } catch (const DocumentError& e) {
    // A resource limit concerns the whole conversion and must not pass as one corrupt part. Other
    // document errors, from parsing or from `convert`, cost only this part.
    if (e.kind() == DocumentError::Kind::ResourceLimit) throw;
    spdlog::warn("[{}] skipping corrupt {} part {}: {}", log_target, what, part->path, e.message());
  }
  return std::vector<Block>{};
}

}  // namespace parchy
