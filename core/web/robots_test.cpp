#include "core/web/robots.h"

#include <gtest/gtest.h>

#include "core/error/error.h"
#include "core/web/redirect_loop.h"
#include "libs/platform/clock.h"

namespace varo {
namespace {

const std::string kCrawler = "varo-bot/1.2.6 (+https://varo.app/bot)";
const std::string kBrowser = "Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0";

TEST(RobotsTest, RulesDecideByLongestPrefixAndMostSpecificAgent) {
  struct Case {
    const char* robots;
    const char* path;
    const std::string& agent;
    bool allowed;
  } cases[] = {
      {"User-agent: *\nDisallow: /private\n", "/private", kCrawler, false},
      {"User-agent: *\nDisallow: /private\n", "/private/x", kCrawler, false},
      {"User-agent: *\nDisallow: /private\n", "/privateer", kCrawler, false},
      {"User-agent: *\nDisallow: /private\n", "/public", kCrawler, true},
      {"User-agent: *\nDisallow: /private\n", "/Private", kCrawler, true},
      // The group naming the crawler beats the one for everybody.
      {"User-agent: *\nDisallow: /\n\nUser-agent: varo-bot\nAllow: /\n", "/x", kCrawler, true},
      {"User-agent: *\nDisallow: /\n\nUser-agent: varo-bot\nAllow: /\n", "/x", kBrowser, false},
      // Equal length: allow wins; a longer prefix wins over a shorter one.
      {"User-agent: *\nDisallow: /a\nAllow: /a\n", "/a/b", kCrawler, true},
      {"User-agent: *\nDisallow: /a/b\nAllow: /a\n", "/a/b/c", kCrawler, false},
      // Wildcards are plain characters.
      {"User-agent: *\nDisallow: /*.pdf\n", "/x.pdf", kCrawler, true},
      {"User-agent: *\nDisallow: /*.pdf\n", "/*.pdf", kCrawler, false},
      // A token inside the agent's text selects its group.
      {"User-agent: bot\nDisallow: /\n", "/x", kCrawler, false},
      {"User-agent: *\nDisallow:\n", "/x", kCrawler, true},
      {"Disallow: /\nUser-agent: *\n", "/x", kCrawler, true},
      // Comments, carriage returns and agent lines after rules.
      {"User-agent: other # note\r\nDisallow: /\r\nUser-agent: *\r\nDisallow: /b\r\n", "/b", kCrawler, false},
      {"User-agent: a\nUser-agent: b\nDisallow: /\n", "/x", "b-agent", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(robots_allows(robots_parse(c.robots), c.path, c.agent), c.allowed) << c.robots << c.path;
}

TEST(RobotsTest, CheckRefusesForbiddenPagesAndAsksEachSiteOnceInFiveMinutes) {
  robots_cache_reset_for_tests();
  platform::FakeClock clock;
  std::vector<std::string> asked;
  RobotsFetch fetch = [&](const std::string& url) -> std::string {
    asked.push_back(url);
    if (url.find("down.example") != std::string::npos) throw Error("HTTP 500");
    return "User-agent: *\nDisallow: /search\n";
  };
  EXPECT_NO_THROW(robots_check("https://site.example/page?x=1", kCrawler, fetch, clock));
  try {
    robots_check("https://site.example/search?q=1", kCrawler, fetch, clock);
    ADD_FAILURE() << "no refusal";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              "该站点的 robots.txt "
              "不允许此页面被抓取（site.example）。建议：请确认您拥有抓取权限，或选择其他公开页面");
  }
  EXPECT_EQ(asked, std::vector<std::string>{"https://site.example/robots.txt"});
  // A site whose robots.txt fails lets everything through, and is not asked again soon.
  EXPECT_NO_THROW(robots_check("http://down.example:8080/search", kCrawler, fetch, clock));
  EXPECT_NO_THROW(robots_check("http://down.example:8080/other", kCrawler, fetch, clock));
  EXPECT_EQ(asked.back(), "http://down.example:8080/robots.txt");
  EXPECT_EQ(asked.size(), 2u);
  clock.advance(std::chrono::seconds(300));
  EXPECT_THROW(robots_check("https://site.example/search", kCrawler, fetch, clock), Error);
  EXPECT_EQ(asked.size(), 3u);
  EXPECT_THROW(robots_check("not an address", kCrawler, fetch, clock), Error);
  // A host whose name does not resolve cannot serve the page either: its failure is the answer.
  RobotsFetch unknown = [](const std::string&) -> std::string {
    throw Error::of(NameNotFound{"nosuch.example"});
  };
  try {
    robots_check("http://nosuch.example/x", kCrawler, unknown, clock);
    ADD_FAILURE() << "no failure";
  } catch (const Error& e) {
    EXPECT_NE(e.find<NameNotFound>(), nullptr) << e.message();
  }
}

}  // namespace
}  // namespace varo
