// Internals shared by the block and inline halves of the Markdown writer.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "libs/kiv-doc-md/md_writer.h"

namespace kiv::md::detail {

struct MdWriter {
  MdWriteOptions options;
  // Normalised labels of reference definitions and "^"-prefixed footnote
  // labels: brackets around such text must be escaped.
  std::set<std::string> labels;
};

struct InlineMode {
  bool at_line_start = false;
  bool in_table = false;
  bool in_link_text = false;
  bool in_emphasis = false;
};

std::string write_inlines(const MdWriter& w, const DocNodes& nodes, InlineMode mode);
// Link destination, with "<>" when needed and the backslashes it needs.
std::string escape_destination(std::string_view url, bool in_table);
// Empty, or a space and the double-quoted title.
std::string title_part(std::string_view title);
// Split on whitespace, joined by single spaces, lower-cased.
std::string normalize_label(std::string_view s);

}  // namespace kiv::md::detail
