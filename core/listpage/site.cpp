/*
 * Recognises list and book addresses and writes them in one fixed form. An address is parsed, its
 * host compared with the configured one, and its path reduced to a word and a number; that number
 * alone goes into the address built afterwards. The hosts come from a ListSite, which list_site()
 * settles once for the process.
 */
#include "core/listpage/site.h"

#include <cstdlib>
#include <vector>

#include "core/items/text_util.h"
#include "core/items/url_parts.h"

namespace varo::listpage {

namespace {

std::string authority_of(const items::UrlParts& u) { return u.port.empty() ? u.host : u.host + ":" + u.port; }

// A configured authority without a port accepts the host on any port.
bool on_authority(const items::UrlParts& u, std::string_view authority) {
  if (authority.find(':') == std::string_view::npos) return u.host == authority;
  return authority_of(u) == authority;
}

// Empty segments are dropped, so "/doulist/7", "/doulist/7/" and "//doulist//7" read alike. The
// views point into `path` and are valid only as long as its text.
std::vector<std::string_view> nonempty_segments(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    if (!seg.empty()) out.push_back(seg);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// The digits of a path made of exactly `word` and a run of ASCII digits.
std::optional<std::string> numbered_path(std::string_view path, std::string_view word) {
  const auto segs = nonempty_segments(path);
  // The size is tested first, since the two index accesses rely on it.
  if (segs.size() != 2 || segs[0] != word || !items::is_ascii_digits(segs[1])) return std::nullopt;
  return std::string(segs[1]);
}

}  // namespace

std::optional<ListSite> list_site_at(std::string_view base) {
  auto u = items::url_parse(base);
  if (!u || (u->scheme != "http" && u->scheme != "https") || u->host.empty()) return std::nullopt;
  // Any path in the base is ignored, and the check host keeps its default.
  ListSite s;
  s.main_scheme = s.book_scheme = u->scheme;
  s.main_authority = s.book_authority = authority_of(*u);
  return s;
}

const ListSite& list_site() {
  // The environment is read at the first call only; later changes have no effect. An unset, empty
  // or unusable value gives the default site.
  static const ListSite site = [] {
    if (const char* base = std::getenv(kListSiteBaseEnv); base && *base)
      if (auto s = list_site_at(base)) return *s;
    return ListSite{};
  }();
  return site;
}

std::optional<std::string> douban_doulist_id(std::string_view address, const ListSite& site) {
  auto u = items::url_parse(address);
  if (!u || (u->scheme != "http" && u->scheme != "https")) return std::nullopt;
  if (!on_authority(*u, site.main_authority)) return std::nullopt;
  return numbered_path(u->path, "doulist");
}

std::optional<std::string> douban_subject_url(std::string_view address, const ListSite& site) {
  auto u = items::url_parse(address);
  if (!u || !on_authority(*u, site.book_authority)) return std::nullopt;
  auto number = numbered_path(u->path, "subject");
  if (!number) return std::nullopt;
  return subject_url_of(*number, site);
}

// The number is inserted as it stands, so the caller has to make sure that it consists of digits.
std::string subject_url_of(std::string_view number, const ListSite& site) {
  return site.book_scheme + "://" + site.book_authority + "/subject/" + std::string(number) + "/";
}

bool list_page_recognise(std::string_view address, const ListSite& site) {
  return douban_doulist_id(address, site).has_value();
}

std::string list_first_page(std::string_view id, const ListSite& site) {
  return site.main_scheme + "://" + site.main_authority + "/doulist/" + std::string(id) + "/";
}

std::string list_address_pattern(const ListSite& site) { return list_first_page("<编号>", site); }

const std::string& crawler_user_agent() {
  static const std::string ua = "varo-bot/1.2.6 (+https://varo.app/bot)";
  return ua;
}

}  // namespace varo::listpage
