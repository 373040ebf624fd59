// Rules every parchy reader applies alike: blank content, plain text, quote and code paragraph styles.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/parchy/model/document.h"

namespace parchy {

bool is_blank(const std::vector<Inline>& inlines);
std::vector<Inline> keep_markers_only(const std::vector<Inline>& inlines);
// Clears the given style bits (strong, emphasis, strikethrough) in every Text, link children included.
void strip_style_emphasis(std::vector<Inline>& inlines, std::uint32_t flags);

std::string inline_plain_text(const std::vector<Inline>& inlines);
std::string block_plain_text(const Block& block);
std::vector<std::string> blocks_plain_text(const std::vector<Block>& blocks);
std::vector<std::string> paragraph_lines_text(const std::vector<std::optional<std::vector<Block>>>& entries);
TableCell cell_from_inlines(std::vector<Inline> inlines);

// Text of a run as office markup stores it: line ends and no-break spaces become spaces, soft hyphens,
// zero-width characters and control characters (tab excepted) disappear.
std::string clean_text(std::string_view s);
// Every run of white space becomes one space.
std::string collapse_whitespace(std::string_view s);
std::string trim(std::string_view s);
std::string ascii_lower(std::string_view s);

enum class BlockStyle { None, Quote, Code };
BlockStyle classify_block_style(std::string_view style_name);

// Consecutive quote or code paragraphs of one container, gathered into one block.
class BlockStyleGroup {
 public:
  void add(BlockStyle style, std::vector<Inline> inlines, std::vector<Block>& out);
  void flush(std::vector<Block>& out);
  bool empty() const { return style_ == BlockStyle::None; }

 private:
  BlockStyle style_ = BlockStyle::None;
  std::vector<Block> quote_;
  std::vector<std::string> lines_;
};

// UTF-8 helpers shared by the readers.
std::u32string utf8_to_u32(std::string_view s);
void append_utf8(std::string& out, char32_t c);
// Replaces invalid UTF-8 sequences with U+FFFD.
std::string sanitize_utf8(std::string_view s);

}  // namespace parchy
