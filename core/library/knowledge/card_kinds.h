// The card kinds: one table of ids and labels for the index, the listings
// and the card views.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varo::library {

// Trimmed, aliases applied (insight, quote, neologism), matched against the
// ids and labels; "other" for anything else.
std::string card_kind_normalize(std::string_view kind);
// Position 0..10 in the table, 11 for any other text.
int card_kind_rank(std::string_view kind);
// The label of a kind id, "其他" for an unknown kind.
std::string card_kind_label(std::string_view kind);

// The fields of a kind's structured content (`content_json`), in table order.
struct FieldSpec {
  std::string_view name, description;
  bool required = false;
};
struct KindRow {
  std::string_view code, label;
  std::vector<FieldSpec> fields;
};
// All eleven kinds in table order.
const std::vector<KindRow>& kind_rows();
// Exact, case-sensitive lookup.
std::optional<KindRow> kind_spec(std::string_view code);
// Names of the required fields; empty for an unknown code.
std::vector<std::string> kind_required_fields(std::string_view code);

}  // namespace varo::library
