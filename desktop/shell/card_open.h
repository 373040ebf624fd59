// Opening a card row from Home or a library page, and going back from the
// card to the Cards list it was opened over.
#pragma once

#include <optional>
#include <string>

#include "desktop/shell/shell.h"

namespace varo_desktop::shell {

// A row without its card opens nothing (false). Otherwise the Cards page's
// reader opens at the card's top: its kept offset goes back to 0. When the
// reader opens over the Cards list itself, where that list stands now
// (`shown_offset`) is kept in `list_back` for the way back; opened from
// another page, the way back leads there and nothing is kept; a card opened
// while one is open keeps what the first one kept.
bool card_open_click(Shell& s, const std::string& row_path, double shown_offset,
                     std::optional<double>& list_back);

// Back from the reader to the Cards list: the reader closes and the list
// finds the place kept at open again (its top without one); answers that
// offset.
double card_back_to_list(Shell& s, std::optional<double>& list_back);

}  // namespace varo_desktop::shell
