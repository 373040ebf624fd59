// Word 97 binary formatting: property modifiers, the style sheet and list
// levels with their numbering.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/parchy/model/document.h"
#include "libs/parchy/shared/text.h"

namespace parchy::doc {

std::uint16_t le16(std::string_view b, std::size_t off);
std::uint32_t le32(std::string_view b, std::size_t off);

// Merge flags of one table cell.
inline constexpr std::uint8_t kMergeHFirst = 1, kMergeHCont = 2, kMergeVStart = 4, kMergeVCont = 8;

struct TableDefinition {
  std::vector<std::int16_t> bounds;  // cell count + 1 boundaries
  std::vector<std::uint8_t> merge;   // per cell
  bool header = false;
};

struct ParagraphProps {
  std::optional<bool> in_table, row_end, inner_cell, inner_row_end;
  std::optional<std::uint8_t> list_level;
  // 1-9: a heading of that level; 0: explicitly no heading.
  std::optional<std::uint8_t> outline;
  std::optional<std::uint16_t> list_instance;
  std::optional<std::int32_t> table_depth;
  std::optional<TableDefinition> table;
};

// Operand length of a modifier whose operand begins `rest`.
std::size_t modifier_operand_size(std::uint16_t opcode, std::string_view rest);
// `data` is the Data stream (large property lists live there); may be empty.
void apply_paragraph_modifiers(std::string_view list, std::string_view data, ParagraphProps& props);
// Flags are the Text style bits kStrong, kEmphasis and kStrike; toggles read against `reference`.
// (A code character style adds kCode when styles are resolved.)
std::uint32_t apply_character_modifiers(std::string_view list, std::uint32_t flags, std::uint32_t reference);
ParagraphProps overlay_paragraph_properties(const ParagraphProps& base, const ParagraphProps& overlay);

struct ResolvedStyle {
  ParagraphProps props;
  std::uint32_t flags = 0;
  std::optional<std::uint8_t> heading;
  BlockStyle block = BlockStyle::None;
};

class StyleSheet {
 public:
  StyleSheet() = default;
  // The sheet at [offset, offset + length) of the table stream; no styles when it does not fit.
  StyleSheet(std::string_view table, std::uint32_t offset, std::uint32_t length, std::string_view data);
  const ResolvedStyle& resolve(std::uint32_t index);
  std::size_t size() const { return styles_.size(); }

 private:
  struct Style {
    std::string name;
    BlockStyle block = BlockStyle::None;
    std::uint16_t sti = 0;
    std::uint16_t base = 4095;
    bool paragraph = false;
    bool code = false;
    std::string para_modifiers, char_modifiers;
  };
  std::map<std::uint32_t, Style> styles_;
  std::map<std::uint32_t, ResolvedStyle> cache_;
  std::string data_;
  ResolvedStyle default_;
};

// One level of a list definition. A level text piece is literal text, or (placeholder >= 0) the
// counter of that level.
struct LevelPiece {
  std::string text;
  int placeholder = -1;
};

struct ListLevel {
  NumberFormat format = NumberFormat::Decimal;
  std::int32_t start = 1;
  bool legal = false;
  bool no_restart = false;
  std::uint8_t restart_limit = 0;
  std::vector<LevelPiece> text;
  std::optional<std::int32_t> start_override;
};

// The level at `offset` of the table stream and the offset after it; nothing when it does not fit.
std::optional<std::pair<ListLevel, std::size_t>> parse_word_list_level(std::string_view table, std::size_t offset);

struct ListInstance {
  std::int32_t list_id = 0;  // of its definition; instances of one definition share counters
  std::array<ListLevel, 9> levels;
};

// List instances numbered from 1, read from the list definitions (PlfLst) and instances (PlfLfo).
std::map<std::uint32_t, ListInstance> read_list_instances(std::string_view table, std::uint32_t lst_offset,
                                                          std::uint32_t lst_length, std::uint32_t lfo_offset,
                                                          std::uint32_t lfo_length);

class Numbering {
 public:
  // The item number of a paragraph at `level` of `instance` and its label when it differs from
  // the default label.
  std::pair<std::uint64_t, std::optional<std::string>> next(std::uint32_t instance, const ListInstance& list,
                                                            std::uint8_t level);

 private:
  std::map<std::int32_t, std::array<std::optional<std::uint64_t>, 9>> counters_;
  std::set<std::pair<std::uint32_t, std::uint8_t>> used_;
};

}  // namespace parchy::doc
