/*
 * Decides which hosts and addresses a web request may reach. Address text is parsed and sorted by
 * range in non_public(), while host names are compared in the form host_key() gives them. Proxy
 * settings from the environment are read once per process, unless a test sets an override, and
 * host_is_local() consults them. GuardedResolver ties this together: it looks a name up, drops
 * addresses that are not allowed and throws NonPublicTarget if none is left.
 */
#include "core/web/target_rules.h"

#include <utility>  // before Boost.Asio

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

#include "core/error/error.h"
#include "core/web/html_scan.h"
#include "libs/platform/net.h"

namespace varo {

namespace {

using boost::asio::ip::address;
using boost::asio::ip::address_v4;

// Accepts IPv6 with or without URL brackets. A host name gives nullopt rather than an exception,
// so callers also use this to tell literals from names.
std::optional<address> parse_address(std::string text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  boost::system::error_code ec;
  const address a = boost::asio::ip::make_address(text, ec);
  if (ec) return std::nullopt;
  return a;
}

// Takes the address as a number with its first octet in the highest byte.
bool v4_non_public(std::uint32_t v) {
  auto in = [v](std::uint32_t net, int bits) { return (v >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x0A000000, 8) || in(0x7F000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) ||
         in(0xA9FE0000, 16) || v == 0xFFFFFFFF || in(0xE0000000, 4) || in(0x00000000, 8) ||
         in(0xC6120000, 15) || in(0x64400000, 10) || (v >> 24) >= 240;
}

// Reads four bytes, highest first, so at may be at most 12.
std::uint32_t v4_at(const std::array<unsigned char, 16>& b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
         std::uint32_t(b[at + 3]);
}

bool non_public(const address& a) {
  if (a.is_v4()) return v4_non_public(a.to_v4().to_uint());
  const auto b = a.to_v6().to_bytes();
  auto zeros = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
      if (b[i] != 0) return false;
    return true;
  };
  if (zeros(0, 15) && (b[15] == 0 || b[15] == 1)) return true;                        // :: and ::1
  if (b[0] == 0xFF) return true;                                                      // ff00::/8
  if ((b[0] & 0xFE) == 0xFC) return true;                                             // fc00::/7
  // The mask 0xC0 keeps the top two bits of the second byte, which with the first byte makes a
  // ten-bit prefix.
  if (b[0] == 0xFE && ((b[1] & 0xC0) == 0x80 || (b[1] & 0xC0) == 0xC0)) return true;  // fe80::/10, fec0::/10
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B && b[4] == 0x00 && b[5] == 0x01)
    return true;                                                            // 64:ff9b:1::/48
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0 && b[3] == 0) return true;  // 2001::/32
  // Forms that carry an IPv4 address.
  if (b[0] == 0x20 && b[1] == 0x02) return v4_non_public(v4_at(b, 2));  // 6to4
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B && zeros(4, 12))
    return v4_non_public(v4_at(b, 12));                                                    // 64:ff9b::/96
  if (zeros(0, 12)) return v4_non_public(v4_at(b, 12));                                    // ::a.b.c.d
  // Boost reports a mapped address as IPv6, so is_v4() at the top did not catch it.
  if (zeros(0, 10) && b[10] == 0xFF && b[11] == 0xFF) return v4_non_public(v4_at(b, 12));  // ::ffff:a.b.c.d
  if (zeros(0, 8) && b[8] == 0xFF && b[9] == 0xFF && b[10] == 0 && b[11] == 0)
    return v4_non_public(v4_at(b, 12));  // ::ffff:0:a.b.c.d
  return false;
}

bool loopback(const address& a) {
  if (a.is_v4()) return (a.to_v4().to_uint() >> 24) == 127;
  return a.to_v6().is_loopback();
}

// Makes "Example.COM." and "example.com" equal. Sets of hosts must hold names in this form for a
// lookup to match.
std::string host_key(std::string host) {
  host = ascii_lower(host);
  while (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

// Removes control characters as well as blanks. The unsigned cast keeps bytes from 0x80 up, which
// could otherwise be negative and be trimmed.
std::string trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return std::string(s);
}

struct UrlParts {
  std::string scheme, host;
  // -1 means the URL names no port; origin_differs() then uses the scheme's default.
  int port = -1;
};

// Scheme, host (brackets kept for IPv6) and explicit port of an absolute URL.
std::optional<UrlParts> url_parts(const std::string& url) {
  const auto colon = url.find("://");
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  UrlParts p;
  p.scheme = ascii_lower(url.substr(0, colon));
  std::string authority = url.substr(colon + 3);
  // The path, query and fragment are cut before "@" is searched, so an "@" in a path is not taken
  // for the end of user information.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The last "@" counts: "u@v@host" gives "host".
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  std::string port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    p.host = authority.substr(0, close + 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else {
    const auto c = authority.find(':');
    p.host = authority.substr(0, c);
    if (c != std::string::npos) port = authority.substr(c + 1);
  }
  // "host:" with nothing after the colon is treated as no port. Five digits at most keep std::stoi
  // from overflowing.
  if (!port.empty()) {
    if (port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      return std::nullopt;
    p.port = std::stoi(port);
  }
  return p;
}

int default_port(const std::string& scheme) {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  if (scheme.rfind("socks", 0) == 0) return 1080;
  return -1;
}

std::string candidate_host(const std::string& candidate) {
  std::string t = trimmed(candidate);
  if (t.empty()) return {};
  if (auto p = t.find("://"); p != std::string::npos) t = t.substr(p + 3);
  auto parts = url_parts("http://" + t);
  if (!parts || parts->host.empty()) return {};
  return host_key(parts->host);
}

}  // namespace

// The lookup function is a parameter, so the rules can run on made-up variables. Blank values stay
// in candidates but have no influence on the flags.
ProxyFacts proxy_facts_from(const std::function<std::optional<std::string>(const char*)>& getenv) {
  ProxyFacts f;
  for (const char* name :
       {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"})
    if (auto v = getenv(name)) f.candidates.push_back(*v);
  bool any = false, all_local = true;
  for (const auto& c : f.candidates) {
    if (trimmed(c).empty()) continue;
    any = true;
    const std::string host = candidate_host(c);
    auto a = parse_address(host);
    // One candidate that is unreadable or points elsewhere is enough to clear all_local, even if
    // the others are loopback.
    if (host.empty() || !(host == "localhost" || (a && loopback(*a)))) all_local = false;
    // Names alone are collected, "localhost" included; literal addresses are judged by their range
    // where needed.
    if (!host.empty() && !a) f.proxy_hosts.insert(host);
  }
  f.system_proxy_present = any;
  // With no candidates all_local is still true, so any has to be checked too.
  f.local_proxy_only = any && all_local;
  if (auto v = getenv("ORAV_ACADEMIC_PROXY"); v && !trimmed(*v).empty()) {
    const std::string raw = trimmed(*v);
    const std::string host = candidate_host(raw);
    // The host is recorded even when the scheme check below leaves academic_proxy unset.
    if (!host.empty() && !parse_address(host)) f.proxy_hosts.insert(host);
    // A bare "host:port" is read as an http proxy.
    std::string text = raw.find("://") == std::string::npos ? "http://" + raw : raw;
    auto parts = url_parts(text);
    static const std::set<std::string> schemes = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    if (parts && !parts->host.empty() && schemes.count(parts->scheme)) {
      if (parts->port < 0 && parts->scheme.rfind("socks", 0) == 0) text += ":1080";
      f.academic_proxy = text;
    }
  }
  return f;
}

namespace {
std::optional<ProxyFacts>& facts_override() {
  static std::optional<ProxyFacts> facts;
  return facts;
}
}  // namespace

void proxy_facts_override_for_tests(std::optional<ProxyFacts> facts) { facts_override() = std::move(facts); }

const ProxyFacts& proxy_facts() {
  // Checked on each call, before the cached value, so an override works even after the environment
  // was read. The returned reference refers to the override itself and must not be kept across a
  // change of it.
  if (facts_override()) return *facts_override();
  // Initialised at the first call that finds no override; later changes to the environment are not
  // noticed.
  static const ProxyFacts facts = proxy_facts_from([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  });
  return facts;
}

// Text that is not an address gives false here and in ip_is_allowed(), so the two are not
// opposites.
bool ip_is_non_public(const std::string& text) {
  auto a = parse_address(text);
  return a && non_public(*a);
}

bool ip_is_allowed(const std::string& text, bool tolerate) {
  auto a = parse_address(text);
  if (!a) return false;
  if (!non_public(*a)) return true;
  return tolerate && a->is_v4() && (a->to_v4().to_uint() >> 17) == (0xC6120000u >> 17);
}

// False for address literals, single-label names and names under a local suffix, whose answers
// then get no tolerance.
bool host_tolerates_fake_ip(const std::string& host_text) {
  std::string host = host_key(host_text);
  while (!host.empty() && host.front() == '[') host.erase(0, 1);
  while (!host.empty() && host.back() == ']') host.pop_back();
  if (parse_address(host) || host.find('.') == std::string::npos) return false;
  // The character before the suffix must be a dot: "nas.lan" matches "lan", but "my.vlan" does
  // not.
  for (std::string_view d :
       {"local", "lan", "internal", "home", "corp", "localhost", "home.arpa", "intranet", "localdomain"})
    if (host == d || (host.size() > d.size() && host.ends_with(d) && host[host.size() - d.size() - 1] == '.'))
      return false;
  return true;
}

// Judges by the text and the proxy facts, without a lookup. An empty host counts as local, and so
// does the name of a configured proxy.
bool host_is_local(const std::string& host_text) {
  const std::string host = host_key(host_text);
  if (host.empty() || host == "localhost" || host.ends_with(".local") || host.ends_with(".localhost") ||
      proxy_facts().proxy_hosts.count(host))
    return true;
  auto a = parse_address(host);
  if (!a) return false;
  return loopback(*a) || non_public(*a);
}

// Returns 0 for no addresses, 1 if at least one is not allowed and 2 if all are. This is stricter
// than GuardedResolver, which drops the bad ones and keeps the rest.
int addresses_check(const std::string& host, const std::vector<std::string>& addresses) {
  if (addresses.empty()) return 0;
  const bool tolerate = host_tolerates_fake_ip(host);
  for (const auto& a : addresses)
    if (!ip_is_allowed(a, tolerate)) return 1;
  return 2;
}

// none_of() is true for an empty list, hence the early return. The tolerated range counts as
// allowed whatever the host is, and text that does not parse counts as non-public.
bool addresses_all_non_public(const std::vector<std::string>& addresses) {
  if (addresses.empty()) return false;
  return std::none_of(addresses.begin(), addresses.end(),
                      [](const std::string& a) { return ip_is_allowed(a, true); });
}

bool origin_differs(const std::string& url_a, const std::string& url_b) {
  auto a = url_parts(url_a), b = url_parts(url_b);
  // If just one URL is unreadable the origins differ; if both are, they are reported as the same.
  if (!a || !b) return static_cast<bool>(a) != static_cast<bool>(b);
  if (a->scheme != b->scheme) return true;
  if (host_key(a->host) != host_key(b->host)) return true;
  const int pa = a->port >= 0 ? a->port : default_port(a->scheme);
  const int pb = b->port >= 0 ? b->port : default_port(b->scheme);
  return pa != pb;
}

// Looks for the typed detail first, then for the fixed text in the chain, which still finds an
// error that carries the message alone.
bool error_is_non_public(const Error& error) {
  if (error.find<NonPublicTarget>()) return true;
  for (const auto& el : error.chain())
    if (el.message.find(kNonPublicTargetText) != std::string::npos) return true;
  return false;
}

// Turns standard exceptions into varo::Error, so callers of the lookup have one type to handle.
NameLookup system_name_lookup() {
  return [](const std::string& name) {
    try {
      return platform::resolve_host(name);
    } catch (const std::exception& e) {
      throw Error(e.what());
    }
  };
}

std::vector<std::string> GuardedResolver::resolve(const std::string& name) const {
  const std::string key = host_key(name);
  // An exempt host skips the address filter, but still fails below if the lookup returns nothing.
  const bool exempt = exempt_hosts.count(key) > 0;
  const bool tolerate = tolerance && host_tolerates_fake_ip(key);
  const std::vector<std::string> answer = lookup ? lookup(name) : system_name_lookup()(name);
  if (answer.empty()) throw Error("域名没有解析到任何地址");
  if (exempt) return answer;
  std::vector<std::string> kept;
  for (const auto& a : answer) {
    auto parsed = parse_address(a);
    if (ip_is_allowed(a, tolerate) || (allow_loopback && parsed && loopback(*parsed))) kept.push_back(a);
  }
  if (kept.empty()) throw Error::of(NonPublicTarget{});
  return kept;
}

std::string pinned_resolve_entry(const std::string& host, int port,
                                 const std::vector<std::string>& addresses) {
  std::string entry = host + ":" + std::to_string(port) + ":";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i) entry += ',';
    const bool v6 = addresses[i].find(':') != std::string::npos;
    entry += v6 ? "[" + addresses[i] + "]" : addresses[i];
  }
  return entry;
}

}  // namespace varo
