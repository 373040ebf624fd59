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

}  // namespace varo_desktop::cards
