/*
 * Checks the copy, move and empty-state rules of the two holders through their public members.
 * Changing a copy must leave the source alone, and each moved-from holder is inspected afterwards:
 * a box reads as null, an optional as empty.
 */
#include "core/records/json_box.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace varo::records {
namespace {

using nlohmann::json;

TEST(JsonBox, CopiesAreIndependentAndAMovedFromBoxStillReadsAsNull) {
  JsonBox a = json{{"k", 1}};
  JsonBox b = a;
  (*b)["k"] = 2;
  EXPECT_EQ((*a)["k"], 1);
  EXPECT_EQ((*b)["k"], 2);
  JsonBox c = std::move(b);
  EXPECT_EQ((*c)["k"], 2);
  EXPECT_TRUE(b->is_null());
  // A moved-from box must also accept a new value, which works because it still owns a J to assign
  // into.
  b = json::array({1});
  EXPECT_EQ(*b, json::array({1}));
  EXPECT_TRUE(JsonBox()->is_null());
  EXPECT_TRUE(JsonBox::object()->is_object());
  // A vector of boxes grows by moving: the values stay with their elements.
  std::vector<JsonBox> many;
  for (int i = 0; i < 50; ++i) many.emplace_back(json(i));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(*many[i], i);
}

TEST(OptionalJson, BehavesAsAnOptionalOfTheValue) {
  OptionalJson none;
  EXPECT_FALSE(none);
  EXPECT_THROW(none.value(), std::bad_optional_access);
  EXPECT_EQ(none.to_optional(), std::nullopt);

  OptionalJson held = json("text");
  ASSERT_TRUE(held.has_value());
  OptionalJson copy = held;
  *copy = "other";
  EXPECT_EQ(*held, "text");
  EXPECT_FALSE(held == copy);
  // Both sides hold a value here, so this takes the overwrite-in-place branch of copy assignment.
  copy = held;
  EXPECT_TRUE(held == copy);

  OptionalJson moved = std::move(copy);
  EXPECT_FALSE(copy.has_value());
  EXPECT_EQ(*moved, "text");
  moved = std::nullopt;
  EXPECT_FALSE(moved);
  EXPECT_TRUE(moved == none);
  EXPECT_FALSE(held == none);
  moved.emplace(json::object());
  EXPECT_TRUE(moved->is_object());
}

}  // namespace
}  // namespace varo::records
