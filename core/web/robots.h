// A site's robots.txt asked before a page is fetched on the user's behalf:
// read once per site for five minutes; any trouble getting it counts as no
// rules at all.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Clock;
}

namespace varo {

struct RobotsRule {
  std::string path;  // prefix as written, case-sensitive
  bool allow = false;
};

struct RobotsGroup {
  std::vector<std::string> agents;  // lower case, at least one
  std::vector<RobotsRule> rules;
};

std::vector<RobotsGroup> robots_parse(std::string_view text);
// Whether the rules let `user_agent` fetch `path` (without query).
bool robots_allows(const std::vector<RobotsGroup>& groups, std::string_view path,
                   std::string_view user_agent);

// Gets robots.txt at the address as text; throws on any failure (a status
// outside 2xx included).
using RobotsFetch = std::function<std::string(const std::string& robots_url)>;

// Throws varo::Error with a user text when the page's site forbids the page
// to `user_agent`, or when the address does not parse.
void robots_check(const std::string& page_url, const std::string& user_agent, const RobotsFetch& fetch,
                  platform::Clock& clock);

void robots_cache_reset_for_tests();

}  // namespace varo
