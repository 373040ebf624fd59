// What the DOCX reader hands its content converter: styles, numbering, counters, package access.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "libs/parchy/model/document.h"
#include "libs/parchy/package/archive.h"
#include "libs/parchy/shared/ooxml.h"

namespace parchy::docx {

struct StyleEntry {
  const XmlElement* element = nullptr;
  std::optional<std::string> based_on;
};

struct LevelPiece {
  bool placeholder = false;
  int level = 0;
  std::string text;
};

struct NumLevel {
  NumberFormat format = NumberFormat::Bullet;
  std::uint64_t start = 1;
  std::optional<std::uint32_t> restart;
  std::vector<LevelPiece> text;
  bool legal = false;
  std::optional<std::string> style;
};

using NumLevels = std::array<NumLevel, 9>;

struct ListCounters {
  std::array<std::uint64_t, 9> value{};
  std::array<bool, 9> started{};
  std::array<bool, 9> reset_pending{};
};

struct Context {
  PackageArchive* archive = nullptr;
  AssetStore* assets = nullptr;
  std::map<std::string, StyleEntry> styles;
  RunStyle default_run_style{0, 0, 0};
  // The document's default Latin font is a monospace one.
  bool default_monospace = false;
  // A numbering instance: its levels with the overrides applied, and its abstract definition. Word
  // numbers the instances of one definition as one list: an instance whose level has a start override
  // restarts it where that instance is first used, one without continues it.
  struct NumInstance {
    NumLevels levels;
    std::string abstract;
    std::array<bool, 9> restarts{};
  };
  std::map<std::uint64_t, NumInstance> numbering;
  std::map<std::string, ListCounters> abstract_counters;
  std::map<std::string, std::uint64_t> abstract_list;  // the list the definition's items now go to
  std::set<std::pair<std::uint64_t, std::size_t>> restarts_taken;
  std::uint64_t next_shared_list = 0;
  // The part being read.
  std::string part_path;
  const Relationships* relationships = nullptr;
};

// The w:val of an element, if any.
std::optional<std::string> val_of(const XmlElement* e);
// The Latin font family an rPr names directly (theme fonts are not followed).
std::optional<std::string> rpr_font(const XmlElement* rpr);
// An unsigned decimal number with nothing else around it.
std::optional<std::uint64_t> parse_unsigned(const std::optional<std::string>& s);

// Styles from `id` up through basedOn, nearest first. Throws Malformed on a cycle.
std::vector<const StyleEntry*> style_chain(const Context& ctx, const std::optional<std::string>& id);
std::uint8_t on_off(const XmlElement* parent, std::string_view local);

std::vector<Block> blocks_read(const XmlElement& container, Context& ctx);

struct ListData {
  std::uint64_t instance = 0;
  NumberFormat format = NumberFormat::Bullet;
  std::uint64_t level = 0;
  std::uint64_t number = 0;
  std::optional<std::string> label;
};
std::optional<ListData> paragraph_numbering(const XmlElement* ppr, const std::optional<std::string>& style_id,
                                            Context& ctx);

Block table_read(const XmlElement& tbl, Context& ctx, bool& produced);

}  // namespace parchy::docx
