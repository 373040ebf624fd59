/*
 * Checks how `profile_pick` ranks its kinds of match, and the small option and prefix helpers. The
 * profiles are built by hand, so no request is made. Results and errors are both compared as
 * strings, which lets one table hold both.
 */
#include "cli/tools/web_presets.h"

#include <gtest/gtest.h>

#include "cli/prefs/prefs_cloud.h"
#include "core/error/error.h"

namespace varo::cli {
namespace {

// Folds a thrown error into the returned string.
std::string picked(const std::vector<WebProfile>& ps, const std::string& value) {
  try {
    return profile_pick(ps, value, "improve", "prompt").id;
  } catch (const Error& e) {
    return "error: " + e.message();
  }
}

TEST(WebPresets, PickByNumberThenKeyThenNameThenId) {
  // The values overlap on purpose: "x" is the key of the first, the name of the second and the id
  // of the third, while "a" is the first one's id and the fourth one's name.
  const std::vector<WebProfile> ps = {
      {"a", "improve", "prompt", std::string("x"), std::string("甲")},
      {"b", "improve", "prompt", std::nullopt, std::string("x")},
      {"x", "improve", "prompt", std::string("c-key"), std::nullopt},
      {"d", "improve", "prompt", std::string(""), std::string("a")},
  };
  const std::pair<const char*, const char*> cases[] = {
      {"2", "b"},        {"4", "d"},
      {"x", "a"},  // a key match wins over a name and an id
      {"甲", "a"},       {"a", "d"},  // a name wins over an id
      {"c-key", "x"},
      {"0", "error: 序号 0 超出范围（共 4 条，用 `--prompt list` 查看）"},
      {"5", "error: 序号 5 超出范围（共 4 条，用 `--prompt list` 查看）"},
      {"X", "error: 没找到 improve 配置「X」（用 `--prompt list` 查看可用 序号/名/slug）"},
      {"-1", "error: 没找到 improve 配置「-1」（用 `--prompt list` 查看可用 序号/名/slug）"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(picked(ps, value), want) << value;
  // Emptiness is tested before the number, so "1" is not reported as out of range.
  EXPECT_EQ(picked({}, "1"), "error: improve 还没有云端配置（用 `--prompt list` 查看；在本机存一份用 `varo prefs new`）");
}

TEST(WebPresets, OptionWordAndPrefix) {
  EXPECT_EQ(preset_option_label("style"), "--style");
  EXPECT_EQ(preset_option_label("prompt"), "--prompt");
  EXPECT_EQ(preset_option_label(""), "--prompt");
  EXPECT_EQ(preset_ref_prefix("translate"), "@");
  EXPECT_EQ(preset_ref_prefix("md2pdf"), "");
}

}  // namespace
}  // namespace varo::cli
