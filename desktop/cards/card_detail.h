// The card detail of the Cards page: the back link's text and the aside's
// lines read from `varo library card --json` (where the card came from,
// which sources changed since, and the other cards of the same source).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/records/records.h"
#include "desktop/shell_state.h"

namespace varo_desktop::cards {

// "‹ 卡片" without a return page (or from the Cards list), else the return
// page's label.
std::string card_back_text(std::optional<Page> from);

struct CardSourceLine {
  std::string text;
  std::optional<std::string> open;  // the material to open; none for a plain line
  bool operator==(const CardSourceLine&) const = default;
};
struct CardAside {
  std::string kind_name, kind;
  std::vector<CardSourceLine> sources;   // stale notes first, then the sources
  std::vector<CardSourceLine> siblings;  // at most eight, each opening its card
  std::string more;                      // "还有 N 张" beyond the eighth
};
inline constexpr size_t kSiblingsShown = 8;
CardAside card_aside(const records::CardDetail& d);

}  // namespace varo_desktop::cards
