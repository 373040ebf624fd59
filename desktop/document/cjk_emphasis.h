// CommonMark will not open or close emphasis between a Chinese character and
// punctuation: in 中文**“引号”**中文 the stars stay stars. The reader's text
// view follows CommonMark, so before a segment is shown a zero-width space
// goes between such a star run and its neighbour, which makes the run a
// delimiter again without changing what a reader sees.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varo_desktop::document {

struct EmphasisRepair {
  std::string text;
  // Offsets in the input text before which a U+200B was put, ascending.
  std::vector<uint64_t> insertions;
};

// Nothing when the text needs no repair (no star, or no run that CommonMark
// would leave standing next to East Asian text or punctuation).
std::optional<EmphasisRepair> cjk_emphasis(std::string_view text);

}  // namespace varo_desktop::document
