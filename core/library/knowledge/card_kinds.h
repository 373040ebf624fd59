// The card kinds: one table of ids and labels for the index, the listings
// and the card views.
#pragma once

#include <string>
#include <string_view>

namespace varo::library {

// Trimmed, aliases applied (insight, quote, neologism), matched against the
// ids and labels; "other" for anything else.
std::string card_kind_normalize(std::string_view kind);
// Position 0..10 in the table, 11 for any other text.
int card_kind_rank(std::string_view kind);
// The label of a kind id, "其他" for an unknown kind.
std::string card_kind_label(std::string_view kind);

}  // namespace varo::library
