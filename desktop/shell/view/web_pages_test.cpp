/*
 * Checks which base address wins and that a single slash joins it to the path, whether the base
 * ended with none, one or two.
 */
#include "desktop/shell/view/web_pages.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::view {
namespace {

TEST(WebPages, TheSubscriptionPageFollowsTheCloudTheEngineUses) {
  struct Case {
    std::optional<std::string> cloud;
    std::string site, want;
  } cases[] = {
      {std::nullopt, "https://varo.app/", "https://varo.app/subscription"},
      {std::string("http://127.0.0.1:8123"), "https://varo.app/", "http://127.0.0.1:8123/subscription"},
      {std::string("http://127.0.0.1:8123//"), "https://varo.app/", "http://127.0.0.1:8123/subscription"},
      {std::string(""), "https://varo.app", "https://varo.app/subscription"},  // set but empty: not set
  };
  // The "-" keeps a missing override apart from an empty one in the failure output.
  for (const auto& c : cases) EXPECT_EQ(subscription_page(c.cloud, c.site), c.want) << c.cloud.value_or("-");
}

}  // namespace
}  // namespace varo_desktop::shell::view
