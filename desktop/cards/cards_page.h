// What the Cards page's list is made of: the kind chips (全部, the first five kinds,
// and 更多 for the rest), the grid's measures, the texts of an empty list
// and of a list the search or the filters leave empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/records/records.h"

namespace varo_desktop::cards {

struct KindFilter {
  std::string key, label;
};

struct KindChip {
  std::string id, label, key;
  uint64_t count = 0;
  bool selected = false;
  bool operator==(const KindChip&) const = default;
};
struct KindChips {
  KindChip all;
  std::vector<KindChip> shown;  // the first five
  std::vector<KindChip> more;   // the rest, behind "cards-chip-more"
  std::string more_label;       // "更多 N", or the chosen hidden kind and its count
  bool more_selected = false;
};
inline constexpr size_t kChipsShown = 5;
KindChips kind_chips(const std::vector<records::GroupCount>& kinds, const std::optional<KindFilter>& filter);

struct CardsGrid {
  int columns = 1, tile = 0;
};
// From the viewport width: W = min(width - 128, 1200), columns of tiles
// 190 to 237 px wide with 16 px between.
CardsGrid cards_grid(double viewport_width);

// The empty library's body text, by what is known of making cards.
struct CardsEmpty {
  std::string text;
  std::string button_id, button_label;  // none when empty
};
// `local_only`: none while the engine settings are not read.
CardsEmpty cards_empty(std::optional<bool> local_only, bool capabilities_loaded, bool checking);
// The body when the search or the filters leave nothing.
std::string cards_no_match(const std::string& search);
std::string cards_unreadable(uint64_t n);

// The page's cards cut into sections: consecutive cards with the same group
// key (no key equals no key) make one. A titled section takes its label and
// count from the answer's groups, else the key and the number of its cards
// on this page.
struct CardSection {
  std::optional<std::string> key;
  std::string title;
  uint64_t count = 0;
  std::vector<size_t> members;  // positions on the page
  bool operator==(const CardSection&) const = default;
};
std::vector<CardSection> card_sections(const std::vector<std::optional<std::string>>& keys,
                                       const std::vector<records::GroupCount>& groups);
// The source picker: a title cut to `n` characters (a longer one keeps n-1
// and "…"), the chip's text, and the entries of its menu, the current
// source first with 0 cards when the answer does not list it.
std::string title_cut(const std::string& title, size_t n);
struct SourceEntry {
  std::string doc, title;
  uint64_t count = 0;
  bool operator==(const SourceEntry&) const = default;
};
std::string source_chip_text(const std::optional<std::pair<std::string, std::string>>& filter);
std::vector<SourceEntry> source_entries(std::vector<SourceEntry> listed,
                                        const std::optional<std::pair<std::string, std::string>>& filter);
// The arrange button: "{sort} · {group}", of the Cards or the Topics list.
std::string arrange_label(uint8_t sort, uint8_t group, bool topics = false);

}  // namespace varo_desktop::cards
