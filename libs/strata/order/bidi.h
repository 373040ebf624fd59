// Right-to-left text: which letters and marks are written so, and the
// order a text set as seen is read in, and back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace strata {

// A letter written right to left (Hebrew, Arabic and their kin).
bool right_to_left(uint32_t u);
// A letter written left to right (Latin, Greek, Cyrillic, CJK and the
// rest).
bool left_to_right(uint32_t u);
// Whether the first strongly directed letter of a text is written right
// to left, which sets a paragraph's direction; nothing when it has none.
std::optional<bool> first_letter_right_to_left(std::string_view text);
// A combining mark of a right-to-left script: Hebrew points, Arabic and
// Syriac vowels (their own blocks and the presentation forms).
bool right_to_left_mark(uint32_t u);

// A run set right to left is shown by its writer glyph after glyph from the
// left, so its text comes in the order it is seen. The order it is read in
// is that order reversed for its right-to-left stretches, digits and Latin
// words inside them kept as they are; the base direction is
// `right_to_left_base`, by default that of most of its strongly directed
// letters.
// The reading order of a text set as seen, and for each of its pieces
// (byte ranges that cover it in order) the range it takes there; nothing
// when the text has no right-to-left letters or a piece would not stay
// whole. A command's name whose piece opens at its backslash, set against
// the right-to-left word before it as seen in a line read from the right,
// is read with a space between.
struct Reordered {
  std::string text;
  std::vector<std::pair<size_t, size_t>> pieces;
  bool right_to_left_base = false;  // the base direction it was read in
};
std::optional<Reordered> visual_to_logical(const std::string& text,
                                           const std::vector<std::pair<size_t, size_t>>& pieces,
                                           std::optional<bool> right_to_left_base = std::nullopt);

// The order a text read in its reading order is seen in, its signs mirrored
// where they stand in right-to-left stretches: the way back from
// visual_to_logical with the same base direction. Text without right-to-left
// letters is returned as it is.
std::string logical_to_visual(const std::string& text, std::optional<bool> right_to_left_base = std::nullopt);

}  // namespace strata
