#include "desktop/shell/view/lint_profile.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::view {
namespace {

TEST(LintProfile, NamedProfilesFromTheFileNameAlone) {
  const std::pair<const char*, std::optional<uint8_t>> cases[] = {
      {"/l/docs/a/报告_lint-blog.md", 1},
      {"/l/docs/a/报告_lint-wechat.md", 2},
      {"报告_lint-book", 3},  // no extension
      {"_lint-talk", 4},      // nothing before the suffix
      {"/x/论文_lint-paper.md", 5},
      {"/x/论文_lint-BLOG.md", std::nullopt},      // letter case counts
      {"/x/论文_lint-blog.md.bak", std::nullopt},  // the stem then ends in ".md"
      {"/x/论文_lint.md", std::nullopt},           // the check without a profile
      {"/x/论文.md", std::nullopt},
      {".hidden_lint-blog", 1},  // its only dot leads: all of it is the stem
      {"/x/", std::nullopt},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(lint_profile_of(path), want) << path;
}

}  // namespace
}  // namespace varo_desktop::shell::view
