#include "core/items/front_matter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace varo::items {
namespace {

// A note's front matter comes from anywhere: aliases that refer to themselves
// or multiply each other must not take the reader down.
TEST(YamlFrontMatter, AliasesThatNeverEndAreNotValidYaml) {
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    laughs += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) laughs += std::string(i ? ", *" : "*") + static_cast<char>(c - 1);
    laughs += "]\n";
  }
  const std::string cases[] = {"&a [*a, 1]", "key: &k {self: *k}", laughs};
  for (const auto& yaml : cases) {
    SCOPED_TRACE(yaml);
    EXPECT_FALSE(yaml_parse_value(yaml));
    const auto doc = front_matter_read("---\n" + yaml + "\n---\nbody\n");
    EXPECT_FALSE(doc.front_matter);
  }
}

TEST(YamlFrontMatter, SharedAliasesStillExpand) {
  const auto v = yaml_parse_value("base: &b {name: x}\nuse: [*b, *b]\n");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["use"][1]["name"], "x");
}

}  // namespace
}  // namespace varo::items
