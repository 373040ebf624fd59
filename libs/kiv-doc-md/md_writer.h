// Markdown writer: a DocNode tree to CommonMark text with the GFM table,
// task-list, strikethrough, footnote and autolink extensions and "$" math.
// A pure function of the tree and the options; it never fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "libs/kiv-doc-md/doc_node.h"

namespace kiv::md {

struct MdWriteOptions {
  // 0: bullets "-" (alternate "*"), thematic break in list items "***";
  // non-zero: bullets "*" (alternate "-"), thematic break "---".
  std::uint8_t bullet = 0;
  // 0: emphasis prefers "*"; non-zero: "_".
  std::uint8_t emphasis_underscore = 0;
  // Non-zero: every "$" in text is escaped.
  std::uint8_t escape_dollar = 1;
  // Non-zero: covered table cells are written empty instead of span markers,
  // and emphasis next to wide East Asian characters is repaired.
  std::uint8_t cjk_mode = 1;
};

// Writes the root's children as blocks. A non-empty result ends with one
// line feed. The defaults of MdWriteOptions are the ones converters use.
std::string doc_md_write(const DocNode& root, const MdWriteOptions& options = {});

// Writes a sequence of nodes as a document (the shared helper converters use).
std::string doc_md_write_nodes(DocNodes nodes, const MdWriteOptions& options = {});

// The text of a table cell holding one plain text, exactly as doc_md_write
// writes it inside a table (for writers that stream large tables row by row).
std::string doc_md_table_cell(std::string_view text, const MdWriteOptions& options = {});

}  // namespace kiv::md
