// Loose metadata text to the value the item schema expects for a field.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/records/json_box.h"
#include "core/schema/item_schema.h"

namespace varo::items {

struct NormalizedValue {
  enum class State { Nothing, Value, Invalid };
  State state = State::Nothing;
  records::JsonBox value;  // when Value
  std::string message;     // when Invalid

  static NormalizedValue nothing() { return {}; }
  static NormalizedValue of(nlohmann::json v);
  static NormalizedValue invalid(std::string m) { return {State::Invalid, {}, std::move(m)}; }
};

NormalizedValue value_normalize(const schema::ValueKind& kind, std::string_view text);
// The single non-negative number written in a text.
std::optional<std::string> number_in_text(std::string_view text);
// A BCP 47 tag for a language name or tag, or nothing.
std::optional<std::string> language_tag_normalize(std::string_view text);
// The ISSN check of value normalisation: "NNNN-NNNC" or nothing.
std::optional<std::string> issn_normalize(std::string_view text);

}  // namespace varo::items
