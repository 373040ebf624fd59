/*
 * Builds the nodes of the document model and keeps the embedded binaries of one read. The
 * factories start from a default node and set just the fields its kind uses, so unused fields keep
 * equal defaults and nodes compare predictably. Assets are stored by name and referred to by
 * index; an image node carries such an index, which is valid for the list finally taken from the
 * store.
 */
#include "libs/parchy/model/document.h"

#include <utility>

#include "libs/parchy/error.h"

namespace parchy {

Inline Inline::make_text(std::string t, std::uint32_t style) {
  Inline i;
  i.kind = InlineKind::Text;
  i.text = std::move(t);
  i.style = style;
  return i;
}
// The target goes into the shared text field and the visible label into the children. The tag is
// stored unchecked, so the caller has to pass one of the three link kinds.
Inline Inline::link(InlineKind tag, std::string target, std::vector<Inline> children) {
  Inline i;
  i.kind = tag;
  i.text = std::move(target);
  i.children = std::move(children);
  return i;
}
Inline Inline::anchor(std::string name) {
  Inline i;
  i.kind = InlineKind::Anchor;
  i.text = std::move(name);
  return i;
}
Inline Inline::note_ref(std::string id) {
  Inline i;
  i.kind = InlineKind::NoteRef;
  i.text = std::move(id);
  return i;
}
Inline Inline::line_break() {
  Inline i;
  i.kind = InlineKind::LineBreak;
  return i;
}
Inline Inline::math(std::string tex) {
  Inline i;
  i.kind = InlineKind::Math;
  i.text = std::move(tex);
  return i;
}
Inline Inline::checkbox(bool checked) {
  Inline i;
  i.kind = InlineKind::Checkbox;
  i.checked = checked;
  return i;
}
// Meant for the comment start and end kinds, which pair up through the id; the kind is not
// checked.
Inline Inline::marker(InlineKind kind, std::string id) {
  Inline i;
  i.kind = kind;
  i.text = std::move(id);
  return i;
}
// The address and the asset index are independent fields, and neither is checked against the other
// here.
Inline Inline::image(std::string alt, std::string url, std::optional<std::size_t> asset) {
  Inline i;
  i.kind = InlineKind::Image;
  i.text = std::move(alt);
  i.image_url = std::move(url);
  i.asset = asset;
  return i;
}

// Defined here rather than defaulted in the class, because the item holds a vector of Block, which
// is still incomplete at that point in the header.
bool ListItem::operator==(const ListItem& o) const { return blocks == o.blocks && marker == o.marker; }
bool TableCell::operator==(const TableCell& o) const {
  return blocks == o.blocks && row_span == o.row_span && col_span == o.col_span;
}
// Lists the fields by hand, so a new field of Block has to be added here or differing blocks will
// compare equal.
bool Block::operator==(const Block& o) const {
  return kind == o.kind && inlines == o.inlines && anchor == o.anchor && level == o.level &&
         items == o.items && start == o.start && numbering == o.numbering && rows == o.rows &&
         header_rows == o.header_rows && unwrap_single == o.unwrap_single && blocks == o.blocks &&
         text == o.text && language == o.language;
}

Block Block::heading(std::uint8_t level, std::vector<Inline> inlines) {
  Block b;
  b.kind = BlockKind::Heading;
  b.level = level;
  b.inlines = std::move(inlines);
  return b;
}
Block Block::paragraph(std::vector<Inline> inlines) {
  Block b;
  b.kind = BlockKind::Paragraph;
  b.inlines = std::move(inlines);
  return b;
}
// Reuses the paragraph factory and changes the kind, so both kinds keep their content in the same
// field.
Block Block::inner_paragraph(std::vector<Inline> inlines) {
  Block b = paragraph(std::move(inlines));
  b.kind = BlockKind::InnerParagraph;
  return b;
}
Block Block::quote(std::vector<Block> blocks) {
  Block b;
  b.kind = BlockKind::Quote;
  b.blocks = std::move(blocks);
  return b;
}
Block Block::code(std::string text, std::optional<std::string> language) {
  Block b;
  b.kind = BlockKind::Code;
  b.text = std::move(text);
  b.language = std::move(language);
  return b;
}
Block Block::rule() {
  Block b;
  b.kind = BlockKind::Rule;
  return b;
}
Block Block::math(std::string tex) {
  Block b;
  b.kind = BlockKind::MathBlock;
  b.text = std::move(tex);
  return b;
}

std::size_t AssetStore::add(std::string media_type, std::string name, std::string data) {
  // A known name returns the first index and drops the new data. This comes before the size check,
  // so a repeat can't fail or count twice.
  if (auto it = by_name_.find(name); it != by_name_.end()) return it->second;
  // Reaching the cap exactly is allowed. The throw comes before any change, so the store stays as
  // it was.
  if (total_ + data.size() > kMaxTotalBytes)
    throw DocumentError::resource_limit("max_asset_total_bytes",
                                        "embedded assets exceed the retained-bytes cap");
  total_ += data.size();
  std::size_t index = assets_.size();
  // The name is copied into the map here, before the next line moves it into the asset.
  by_name_.emplace(name, index);
  assets_.push_back(Asset{std::move(media_type), std::move(name), std::move(data), index});
  return index;
}

// Empties the store as it hands the assets over. Names and total are reset as well, so later
// additions start again at index 0 and don't match old names.
std::vector<Asset> AssetStore::take() {
  by_name_.clear();
  total_ = 0;
  return std::exchange(assets_, {});
}

}  // namespace parchy
