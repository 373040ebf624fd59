/*
 * Pins down the accepted --layer words with their refusal message, and the rounding and limits of
 * counts read from JSON.
 */
#include "core/knowledge/shared_ops.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "core/knowledge/search_layer.h"

namespace varo::knowledge {
namespace {

TEST(SearchLayerParse, WordsAndRefusal) {
  using L = library::SearchLayer;
  const std::pair<const char*, L> ok[] = {
      {"all", L::All},    {"item", L::Item},       {"items", L::Item},      {"card", L::Card},
      {"cards", L::Card}, {"chapter", L::Chapter}, {"chapters", L::Chapter}};
  for (const auto& [text, layer] : ok) EXPECT_EQ(std::get<L>(search_layer_parse(text)), layer) << text;
  // Matching is exact: a capital letter, an extra "s" or a leading space is enough for a refusal.
  for (const char* bad : {"Items", "alls", " all"})
    EXPECT_EQ(std::get<std::string>(search_layer_parse(bad)),
              std::string("--layer 仅支持 all / item / card / chapter，单复数都行（传入：") + bad + "）");
  EXPECT_EQ(std::get<std::string>(search_layer_parse("")),
            "--layer 仅支持 all / item / card / chapter，单复数都行（传入：）");
}

TEST(JsonNumberAsCount, RoundsAndRefuses) {
  // The halves show the rounding direction: 2.5 gives 3 and 0.5 gives 1, where rounding to even
  // would give 2 and 0. The string "3" is not converted, 1e30 saturates, and -0.0 passes the sign
  // check because it is not less than zero.
  const auto j = nlohmann::json::parse(
      R"({"a": 2.5, "b": 0.4, "c": -1, "d": "3", "e": 1e30, "f": 7, "g": -0.0, "h": 0.5})");
  EXPECT_EQ(json_number_as_count(j, "a"), 3u);
  EXPECT_EQ(json_number_as_count(j, "b"), 0u);
  EXPECT_EQ(json_number_as_count(j, "c"), std::nullopt);
  EXPECT_EQ(json_number_as_count(j, "d"), std::nullopt);
  EXPECT_EQ(json_number_as_count(j, "e"), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(json_number_as_count(j, "f"), 7u);
  EXPECT_EQ(json_number_as_count(j, "g"), 0u);
  EXPECT_EQ(json_number_as_count(j, "h"), 1u);
  EXPECT_EQ(json_number_as_count(j, "missing"), std::nullopt);
}

}  // namespace
}  // namespace varo::knowledge
