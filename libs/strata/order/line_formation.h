// Line formation: a page's text items become glued runs grouped into lines,
// then into blocks that the column sweep renders as the page text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "libs/strata/order/page_model.h"

namespace strata {

struct SourceBox {
  float x = 0, y = 0, width = 0, height = 0, rotation = 0;
};

// The working record of projection: an item plus the box as received and the
// flags that projection sets.
struct ProjectedItem {
  TextItem item;
  // The runs a glued run was made from; empty for an item never glued.
  std::vector<TextItem> components;
  SourceBox source_box;
  uint8_t page_number_candidate = 0;
  uint8_t rotated = 0;
  uint8_t snap_anchor = 0;
  // Read apart below the page's text (a line at a slant that met other
  // text where it stood).
  uint8_t apart = 0;
  // Dot leaders ran up to it on its row before they were dropped (a
  // contents line's page number).
  uint8_t after_leader = 0;
  // A dot leader kept on a page whose leaders stand side by side (an
  // index in columns): it and the references after it start no column.
  uint8_t kept_leader = 0;
  // A dropped initial seated on the first line beside it.
  uint8_t dropped_initial = 0;
  // Large text the page's lines ran across, read apart below them.
  uint8_t behind_text = 0;
  // A line of a turned block laid at the block's middle beside its other
  // lines: the white between them is the block's leading, not a gap in a
  // line.
  uint8_t turned_line = 0;
  // A note's large sign set in a bar left of the note's text.
  uint8_t note_sign = 0;
};

ProjectedItem make_projected_item(TextItem item);

using FormedLine = std::vector<ProjectedItem>;

struct PageMeasures {
  float median_width = 1.0f;
  float median_height = 1.0f;
  float row_tolerance = 5.0f;
};

struct Block {
  size_t first = 0, end = 0;
};

// Result of line formation, before rendering.
struct FormedPage {
  std::vector<FormedLine> lines;
  std::vector<Block> blocks;
  PageMeasures measures;
};

// Steps 1 to 14 of line formation.
FormedPage form_page_lines(float page_width, float page_height, std::vector<ProjectedItem> items);

struct PageLines {
  std::vector<ProjectedItem> runs;
  std::string text;
  // The top of the folio taken off under all the page's text, if any.
  std::optional<float> folio_under;
};
// Line formation, column anchors and the sweep: the page's runs and its text.
PageLines project_page_lines(float page_width, float page_height, std::vector<ProjectedItem> items);

// Appends `other` to `target`'s component list (the caller appends the text).
void merge_run(ProjectedItem& target, const ProjectedItem& other, std::string_view separator);
// Appends the run `next`, the line after `target`'s, to it: text, words
// and box, a word broken at `target`'s end by a hyphen closed up again.
// With `closed`, a hyphen the word keeps (before a capital) is closed up
// too, the hyphen left in.
void append_next_line_run(ProjectedItem& target, const ProjectedItem& next, bool closed = false);
// The first two pieces of a line, where a note's large sign and the words
// after it stand: its first item's first two runs (those it was glued from,
// `glued`, else its spans), else its first two items. Both null when it has
// no two.
std::pair<const TextItem*, const TextItem*> opening_pieces(std::span<const TextItem> glued,
                                                           const TextItem& first, const TextItem* second);
bool is_numeric_token(std::string_view text);
bool is_page_number_candidate(const ProjectedItem& it, float page_width);

// Rotated text: normalised angle and the flattening pass.
int32_t normalize_rotation(float angle);
// Set at an angle other than a quarter turn.
bool slanted_angle(float angle);
// A run of two letters or digits or more set at an angle other than a
// quarter turn: its upright box spans whatever its slant crosses.
bool slanted_run(const TextItem& item);
void flatten_rotated_text(std::vector<ProjectedItem>& items, float page_height);
// A page set upside down, most of its characters turned half round, is
// turned round whole, its drawings, pictures and structure boxes with it;
// true when it was.
bool turn_upside_down_page(PageText& page);

// Column anchors and sweep over formed lines (rendering of the page text).
std::string render_page_text(FormedPage& page, float page_width, float page_height);

}  // namespace strata
