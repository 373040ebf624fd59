// The blocks of a page's Markdown layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "libs/strata/layout/inline_runs.h"
#include "libs/strata/order/page_model.h"

namespace strata {

enum class BlockType : uint8_t { Heading, Paragraph, ListItem, Code, Table, Preformatted, Rule, Image };

struct BlockKind {
  BlockType type = BlockType::Paragraph;
  std::string text;                            // Heading, Paragraph, ListItem; Image: name
  uint8_t level = 0;                           // Heading level, ListItem nesting
  bool bold = false, italic = false;           // Paragraph, ListItem
  bool line_break_after = false;               // Paragraph: a verse line, the next paragraph its next line
  // Paragraph: an entry of a list whose labels are set flush right, opened
  // at its label; no paragraph cut above it by a region's edge runs on into it.
  bool opens_entry = false;
  std::string marker;                          // ListItem
  bool ordered = false;                        // ListItem
  std::vector<std::string> lines;              // Code, Preformatted
  std::optional<std::string> language;         // Code
  std::vector<std::vector<std::string>> rows;  // Table
  std::optional<std::vector<std::string>> header;  // Table
  // Table: a caption set beside it, its lines level with the rows, read
  // whole before it.
  std::optional<std::string> caption;

  static BlockKind heading(std::string text, uint8_t level) {
    BlockKind k;
    k.type = BlockType::Heading;
    k.text = std::move(text);
    k.level = level;
    return k;
  }
  static BlockKind paragraph(std::string text, bool bold, bool italic) {
    BlockKind k;
    k.type = BlockType::Paragraph;
    k.text = std::move(text);
    k.bold = bold;
    k.italic = italic;
    return k;
  }
  static BlockKind table(std::vector<std::vector<std::string>> rows,
                         std::optional<std::vector<std::string>> header) {
    BlockKind k;
    k.type = BlockType::Table;
    k.rows = std::move(rows);
    k.header = std::move(header);
    return k;
  }
  static BlockKind preformatted(std::vector<std::string> lines) {
    BlockKind k;
    k.type = BlockType::Preformatted;
    k.lines = std::move(lines);
    return k;
  }
  static BlockKind rule() {
    BlockKind k;
    k.type = BlockType::Rule;
    return k;
  }
  static BlockKind image(std::string name) {
    BlockKind k;
    k.type = BlockType::Image;
    k.text = std::move(name);
    return k;
  }
  // Columns of a table: header length, else first row length; 0 otherwise.
  size_t column_count() const {
    if (type != BlockType::Table) return 0;
    if (header) return header->size();
    return rows.empty() ? 0 : rows[0].size();
  }
};

// How a heading was recognised; 6 for every other block.
enum HeadingOrigin : uint8_t {
  kOriginStructure = 0,
  kOriginOutline = 1,
  kOriginSize = 2,
  kOriginOther = 3,
  kOriginNumbered = 4,
  kOriginBoldLine = 5,
  kOriginNone = 6,
};

struct LayoutBlock {
  RunList runs;
  BlockKind kind;
  std::optional<Rect> bbox;
  uint8_t origin = kOriginNone;
};

}  // namespace strata
