// Which addresses a web request may reach: the loopback interface, home
// routers and intranet services are refused, for the user's own address and
// for every address a page or a redirect supplies. Names are resolved here,
// the answers filtered, and the connection pinned to the addresses kept, so
// that a second answer of the name server cannot point the request elsewhere.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace varo {

class Error;

// The display text of a refused resolution (every address non-public).
inline constexpr const char* kNonPublicTargetText =
    "域名解析到的都是私网 / 本机地址，已拒绝连接（SSRF 防护）";

// A name that resolved only to non-public addresses.
struct NonPublicTarget {
  std::string message() const { return kNonPublicTargetText; }
  std::string code() const { return "target_refused"; }
};
// Some error of the chain is a NonPublicTarget, by its kind or by its text
// (a refusal rendered again by the HTTP client still counts).
bool error_is_non_public(const Error& error);

// ---- Proxy facts, read once from the environment ----

struct ProxyFacts {
  std::vector<std::string>
      candidates;  // HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy, ALL_PROXY, all_proxy
  bool system_proxy_present = false;  // a candidate is not blank
  bool local_proxy_only = false;      // every non-blank candidate is on this machine
  std::set<std::string> proxy_hosts;  // host names (not addresses) of the candidates and the academic proxy
  std::optional<std::string> academic_proxy;  // ORAV_ACADEMIC_PROXY, with scheme and port
};

// Computed on first use and kept for the life of the process.
const ProxyFacts& proxy_facts();
// Tests stand other facts in for the environment's (none: the environment's
// again). Not for concurrent use with requests.
void proxy_facts_override_for_tests(std::optional<ProxyFacts> facts);
// The same facts from a given environment (tests, and the first use above).
ProxyFacts proxy_facts_from(const std::function<std::optional<std::string>(const char*)>& getenv);

// ---- Address rules ----

// Non-public: loopback, private, link-local, shared, benchmark, multicast,
// reserved; IPv6 forms that carry an IPv4 address are judged by it. False for
// text that is no address.
bool ip_is_non_public(const std::string& address);
// Public, or (with `tolerate`) an IPv4 address in 198.18.0.0/15, which proxy
// tools answer name queries with.
bool ip_is_allowed(const std::string& address, bool tolerate);
// Whether a host name may be answered with such a stand-in address: a dotted
// name outside the local and intranet domains.
bool host_tolerates_fake_ip(const std::string& host);
// Whether a host names this computer or a private network: empty,
// "localhost", ".local" and ".localhost" names, proxy hosts, non-public
// address literals.
bool host_is_local(const std::string& host);

// 0: no addresses; 1: some address is not allowed; 2: all are allowed.
int addresses_check(const std::string& host, const std::vector<std::string>& addresses);
// True when the list is not empty and no address is allowed (tolerance on).
bool addresses_all_non_public(const std::vector<std::string>& addresses);
// Scheme, host (case and trailing dots aside) or effective port differ.
bool origin_differs(const std::string& url_a, const std::string& url_b);

// ---- Guarded resolution ----

// Resolves a name to its addresses; throws varo::Error when it cannot.
using NameLookup = std::function<std::vector<std::string>(const std::string& name)>;
// The operating system's resolver.
NameLookup system_name_lookup();

struct GuardedResolver {
  std::set<std::string> exempt_hosts;  // answered unfiltered (the proxies)
  bool tolerance = false;              // stand-in addresses of proxy tools, per host
  NameLookup lookup;                   // empty: the system resolver
  // Loopback addresses pass as well: only the person running the program
  // (or a test) grants this, never an input.
  bool allow_loopback = false;

  // The allowed addresses of a name, in the order received. Throws
  // varo::Error: "域名没有解析到任何地址" for an empty answer, the non-public
  // refusal text when nothing is left.
  std::vector<std::string> resolve(const std::string& name) const;
};

// The libcurl CURLOPT_RESOLVE entry that pins host:port to the addresses.
std::string pinned_resolve_entry(const std::string& host, int port,
                                 const std::vector<std::string>& addresses);

}  // namespace varo
