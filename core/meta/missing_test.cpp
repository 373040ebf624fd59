/*
 * Runs requirement_level and missing_finding together over a table of rule and type levels,
 * comparing whole findings, so message, code and soft flag are all checked.
 */
#include "core/meta/missing.h"

#include <gtest/gtest.h>

namespace varo::meta {
namespace {

using schema::Level;

TEST(MissingFindings, StricterLevelWinsAndInfoIsSilent) {
  const std::map<std::string, Level> rule{
      {"author", Level::Hard}, {"title", Level::Soft}, {"abstract", Level::Info}};
  struct Case {
    const char* id;
    Level type_level;
    // The cases cover a rule stricter than the type (author), a rule too weak to matter (title,
    // abstract), and fields the rule does not name (issued, page). An empty value means that no
    // finding is expected.
    std::optional<Finding> finding;
  } cases[] = {
      {"author", Level::Soft, Finding{"author", "缺字段「author」", "missing_hard", false}},
      {"title", Level::Hard, Finding{"title", "缺字段「title」", "missing_hard", false}},
      {"abstract", Level::Soft, Finding{"abstract", "缺字段「abstract」", "missing_soft", true}},
      {"issued", Level::Soft, Finding{"issued", "缺字段「issued」", "missing_soft", true}},
      {"page", Level::Info, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(missing_finding(c.id, requirement_level(rule, c.id, c.type_level), "字段"), c.finding) << c.id;
  }
  EXPECT_EQ(missing_finding("toc", Level::Hard, "节")->message, "缺节「toc」");
}

}  // namespace
}  // namespace varo::meta
