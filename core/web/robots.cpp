/*
 * Decides whether a page may be fetched under the robots.txt of its site. robots_check reduces the
 * page address to an origin, takes that origin's parsed groups from a process-wide cache or
 * fetches and parses them, and lets robots_allows judge the path. The cache lock is not held
 * during the fetch, so two threads may fetch the same file at once, and the later store replaces
 * the earlier.
 */
#include "core/web/robots.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <map>
#include <mutex>

#include "core/error/error.h"
#include "core/items/text_util.h"
#include "core/items/url_parts.h"
#include "core/web/redirect_loop.h"
#include "libs/platform/clock.h"

namespace varo {

namespace {

constexpr auto kLifetime = std::chrono::seconds(300);
constexpr size_t kMaxSites = 1000;
constexpr size_t kMaxBody = 1048576;

// An empty `groups` means no rules, whether the file had none or could not be fetched.
struct Entry {
  std::chrono::steady_clock::time_point fetched;
  std::vector<RobotsGroup> groups;
};

struct Cache {
  std::mutex mu;
  std::map<std::string, Entry> sites;
};

Cache& cache() {
  static Cache c;
  return c;
}

// A full cache is emptied as a whole before the insert, so the map stays at 1000 sites or fewer;
// dropped sites are simply fetched again.
void store(const std::string& origin, Entry e) {
  std::lock_guard lk(cache().mu);
  if (cache().sites.size() >= kMaxSites) cache().sites.clear();
  cache().sites[origin] = std::move(e);
}

std::string origin_of(const items::UrlParts& u) {
  std::string o = u.scheme + "://" + u.host;
  const bool default_port =
      u.port.empty() || (u.scheme == "http" && u.port == "80") || (u.scheme == "https" && u.port == "443");
  if (!default_port) o += ":" + u.port;
  return o;
}

}  // namespace

// Consecutive User-agent lines collect in one group; the first such line after a rule line starts
// a new group. Blank lines do not end a group.
std::vector<RobotsGroup> robots_parse(std::string_view text) {
  std::vector<RobotsGroup> groups;
  RobotsGroup current;
  bool in_rules = false;
  // A group without agents is dropped, so rules ahead of the first User-agent line have no effect.
  auto close = [&] {
    if (!current.agents.empty()) groups.push_back(std::move(current));
    current = {};
  };
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = items::trim_ws(line.substr(0, line.find('#')));
    const size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    const std::string key = items::ascii_lower(items::trim_ws(line.substr(0, colon)));
    const std::string_view value = items::trim_ws(line.substr(colon + 1));
    if (key == "user-agent") {
      if (in_rules) close();
      if (!value.empty()) current.agents.push_back(items::ascii_lower(value));
      in_rules = false;
    } else if (key == "disallow" || key == "allow") {
      // Set even for an empty value: a bare `Disallow:` adds no rule but still ends the list of
      // agents.
      in_rules = true;
      if (!value.empty() && !current.agents.empty())
        current.rules.push_back({std::string(value), key == "allow"});
    }
  }
  close();
  return groups;
}

// First finds the longest agent token contained in the user agent, then applies the groups naming
// a token of that length; `*` groups count only when no token fits. For varo-bot/1.2.6, a group
// for `varo-bot` (8) beats one for `bot` (3). Agents must already be lower case, as robots_parse
// leaves them.
bool robots_allows(const std::vector<RobotsGroup>& groups, std::string_view path,
                   std::string_view user_agent) {
  const std::string ua = items::ascii_lower(user_agent);
  size_t best = 0;
  for (const auto& g : groups)
    for (const auto& a : g.agents)
      if (a != "*" && a.size() > best && ua.find(a) != std::string::npos) best = a.size();
  auto selected = [&](const RobotsGroup& g) {
    for (const auto& a : g.agents) {
      if (best == 0 && a == "*") return true;
      if (best > 0 && a != "*" && a.size() == best && ua.find(a) != std::string::npos) return true;
    }
    return false;
  };
  bool allowed = true;
  size_t longest = 0;
  bool matched = false;
  // Rules of all selected groups compete together. With Allow /a and Disallow /a/b, the path
  // /a/b/c is refused because 4 characters beat 2. Without a match the path is allowed.
  for (const auto& g : groups) {
    if (!selected(g)) continue;
    for (const auto& r : g.rules) {
      if (r.path.empty() || path.substr(0, r.path.size()) != r.path) continue;
      if (!matched || r.path.size() > longest) {
        allowed = r.allow;
        longest = r.path.size();
        matched = true;
      } else if (r.path.size() == longest) {
        // At equal length an allow rule wins.
        allowed = allowed || r.allow;
      }
    }
  }
  return allowed;
}

void robots_check(const std::string& page_url, const std::string& user_agent, const RobotsFetch& fetch,
                  platform::Clock& clock) {
  auto u = items::url_parse(page_url);
  if (!u) throw Error("URL 解析失败");
  const std::string origin = origin_of(*u);
  const std::string label = u->host.empty() ? "该页面" : u->host;
  const auto now = clock.steady_now();
  std::vector<RobotsGroup> groups;
  bool cached = false;
  {
    std::lock_guard lk(cache().mu);
    auto it = cache().sites.find(origin);
    // The groups are copied out under the lock, so judging them later needs no lock. At exactly
    // 300 seconds the entry counts as expired.
    if (it != cache().sites.end() && now - it->second.fetched < kLifetime) {
      groups = it->second.groups;
      cached = true;
    }
  }
  if (!cached) {
    const std::string robots_url = origin + "/robots.txt";
    try {
      std::string body = fetch(robots_url);
      if (body.size() > kMaxBody) {
        spdlog::warn("[robots] body {} bytes 超 1MB 上限，截断后解析: {}", body.size(), robots_url);
        body = std::string(items::truncate_bytes(body, kMaxBody));
      }
      groups = robots_parse(body);
    } catch (const Error& e) {
      // A host the resolver does not know cannot serve the page either: the first answer is final.
      if (e.find<NameNotFound>()) throw;
      // The empty list is stored below like a real answer, so a failing site is not asked again
      // until the entry expires. The rethrow above skips that store.
      spdlog::debug("[robots] {} 拉取失败 → fail-open: {}", robots_url, e.what());
      groups.clear();
    } catch (const std::exception& e) {
      spdlog::debug("[robots] {} 拉取失败 → fail-open: {}", robots_url, e.what());
      groups.clear();
    }
    // `now` was read before the fetch, so the lifetime includes the time the fetch took.
    store(origin, {now, groups});
  }
  if (!robots_allows(groups, u->path, user_agent))
    throw Error("该站点的 robots.txt 不允许此页面被抓取（" + label +
                "）。建议：请确认您拥有抓取权限，或选择其他公开页面");
}

void robots_cache_reset_for_tests() {
  std::lock_guard lk(cache().mu);
  cache().sites.clear();
}

}  // namespace varo
