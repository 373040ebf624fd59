/*
 * Pins down the verdicts on addresses and hosts, the facts drawn from proxy variables, and the
 * resolver that filters a name's answers by those verdicts. Environment and name server are stood
 * in by lambdas over literal maps, so results do not depend on the machine; the exception is the
 * closing lookup of "localhost", which asks the operating system. The resolver's outcomes follow
 * from the classifiers: when an address rule changes, its table row and the resolution cases that
 * use such an address must be changed together.
 */
#include "core/web/target_rules.h"

#include <gtest/gtest.h>

#include <map>

#include "core/error/error.h"

namespace varo {
namespace {

TEST(TargetRules, AddressClassification) {
  // The flag is the expected answer; the table holds public addresses too, and text that is no
  // address expects false.
  const std::vector<std::pair<std::string, bool>> non_public = {
      {"10.1.2.3", true},
      {"127.0.0.1", true},
      {"172.15.255.255", false},
      {"172.16.0.0", true},
      {"172.31.255.255", true},
      {"172.32.0.0", false},
      {"192.168.1.1", true},
      {"169.254.169.254", true},
      {"255.255.255.255", true},
      {"224.0.0.1", true},
      {"0.1.2.3", true},
      {"198.18.0.1", true},
      {"198.19.255.255", true},
      {"198.20.0.0", false},
      {"100.64.0.1", true},
      {"100.127.255.255", true},
      {"100.128.0.1", false},
      {"240.0.0.1", true},
      {"192.0.2.1", false},
      {"198.51.100.7", false},
      {"203.0.113.9", false},
      {"93.184.216.34", false},
      {"::", true},
      {"::1", true},
      {"ff02::1", true},
      {"fd00::1", true},
      {"fe80::1", true},
      {"fec0::1", true},
      {"64:ff9b:1::1", true},
      {"2001:0:1::1", true},
      {"::ffff:10.0.0.1", true},
      {"::ffff:8.8.8.8", false},
      {"2002:c0a8:0101::", true},
      {"2002:0808:0808::", false},
      {"64:ff9b::7f00:1", true},
      {"::7f00:1", true},
      {"::ffff:0:7f00:1", true},
      {"2001:db8::1", false},
      {"2606:4700::1111", false},
      {"[::1]", true},
      {"not an address", false},
  };
  for (const auto& [a, expected] : non_public) EXPECT_EQ(ip_is_non_public(a), expected) << a;
  // Stand-in addresses of proxy tools pass only with tolerance, and only IPv4 ones.
  EXPECT_TRUE(ip_is_allowed("198.18.0.1", true));
  // Tolerance is what admits this address. It opens no other private range, as the next two lines
  // show.
  EXPECT_FALSE(ip_is_allowed("198.18.0.1", false));
  EXPECT_FALSE(ip_is_allowed("10.0.0.1", true));
  EXPECT_FALSE(ip_is_allowed("fd00::1", true));
  EXPECT_TRUE(ip_is_allowed("8.8.8.8", false));
}

TEST(TargetRules, HostTests) {
  // The local suffix counts only at the end of the name: "printer.lan" is refused,
  // "lan.example.com" is not. A single label such as "intranet" and address literals are refused
  // as well.
  const std::vector<std::pair<std::string, bool>> tolerant = {
      {"example.com", true}, {"printer.lan", false},   {"intranet", false},    {"a.b.home.arpa", false},
      {"x.corp", false},     {"10.0.0.1", false},      {"Example.COM.", true}, {"[::1]", false},
      {"box.local", false},  {"lan.example.com", true}};
  for (const auto& [h, expected] : tolerant) EXPECT_EQ(host_tolerates_fake_ip(h), expected) << h;
  const std::vector<std::pair<std::string, bool>> local = {
      {"", true},         {"localhost", true},         {"Printer.Local.", true}, {"app.localhost", true},
      {"[::1]", true},    {"127.8.9.1", true},         {"192.168.0.1", true},    {"example.com", false},
      {"8.8.8.8", false}, {"[2606:4700::1111]", false}};
  for (const auto& [h, expected] : local) EXPECT_EQ(host_is_local(h), expected) << h;
  // An empty list has its own result, so a caller can tell "no answer" from "bad answer".
  EXPECT_EQ(addresses_check("example.com", {}), 0);
  // One refused address decides the result, even beside a public one.
  EXPECT_EQ(addresses_check("example.com", {"93.184.216.34", "127.0.0.1"}), 1);
  EXPECT_EQ(addresses_check("example.com", {"93.184.216.34", "198.18.0.5"}), 2);
  EXPECT_EQ(addresses_check("printer.lan", {"198.18.0.5"}), 1);
  EXPECT_TRUE(addresses_all_non_public({"127.0.0.1", "10.0.0.1"}));
  EXPECT_FALSE(addresses_all_non_public({"127.0.0.1", "8.8.8.8"}));
  // "All non-public" would hold vacuously for an empty list; it must be false, or a name without
  // answers would look like a refused one.
  EXPECT_FALSE(addresses_all_non_public({}));
  // Port 80 is implied by http, so writing it out changes nothing, and path and query do not
  // count.
  EXPECT_FALSE(origin_differs("http://Example.COM./a", "http://example.com:80/b?c"));
  EXPECT_TRUE(origin_differs("http://example.com/", "https://example.com/"));
  EXPECT_TRUE(origin_differs("https://example.com/", "https://example.com:8443/"));
  EXPECT_TRUE(origin_differs("https://a.example.com/", "https://b.example.com/"));
}

TEST(TargetRules, ProxyFactsFromTheEnvironment) {
  // A name missing from the map gives nullopt, as an unset variable would; a name mapped to blanks
  // is set. The blank case below relies on that difference.
  auto facts = [](std::map<std::string, std::string> env) {
    return proxy_facts_from([env](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
  };
  const ProxyFacts none = facts({});
  EXPECT_FALSE(none.system_proxy_present);
  // With no candidate at all, "every proxy is local" must still be false.
  EXPECT_FALSE(none.local_proxy_only);
  EXPECT_TRUE(none.proxy_hosts.empty());
  EXPECT_FALSE(none.academic_proxy);

  const ProxyFacts remote = facts({{"HTTPS_PROXY", "http://proxy.corp.example:3128"}});
  EXPECT_TRUE(remote.system_proxy_present);
  EXPECT_FALSE(remote.local_proxy_only);
  EXPECT_EQ(remote.proxy_hosts, std::set<std::string>{"proxy.corp.example"});

  const ProxyFacts local =
      facts({{"HTTP_PROXY", "LocalHost:7890"}, {"all_proxy", "socks5://127.0.0.1:1080"}});
  EXPECT_TRUE(local.local_proxy_only);
  EXPECT_EQ(local.proxy_hosts, std::set<std::string>{"localhost"});
  EXPECT_EQ(local.candidates, (std::vector<std::string>{"LocalHost:7890", "socks5://127.0.0.1:1080"}));

  // Set but blank: a candidate, yet no proxy.
  const ProxyFacts blank = facts({{"https_proxy", "  "}});
  EXPECT_EQ(blank.candidates.size(), 1u);
  EXPECT_FALSE(blank.system_proxy_present);

  // A missing scheme becomes http; a missing port is filled in by scheme, 1080 for socks5h on the
  // next line.
  EXPECT_EQ(facts({{"ORAV_ACADEMIC_PROXY", "127.0.0.1:7890"}}).academic_proxy, "http://127.0.0.1:7890");
  EXPECT_EQ(facts({{"ORAV_ACADEMIC_PROXY", "socks5h://campus.example"}}).academic_proxy,
            "socks5h://campus.example:1080");
  EXPECT_FALSE(facts({{"ORAV_ACADEMIC_PROXY", "   "}}).academic_proxy);
  // An ftp address gives no academic proxy, yet its host still joins proxy_hosts, as the next line
  // checks.
  EXPECT_FALSE(facts({{"ORAV_ACADEMIC_PROXY", "ftp://x.example"}}).academic_proxy);
  EXPECT_TRUE(facts({{"ORAV_ACADEMIC_PROXY", "ftp://x.example"}}).proxy_hosts.count("x.example"));
}

TEST(TargetRules, GuardedResolution) {
  const std::map<std::string, std::vector<std::string>> dns = {
      {"mixed.example", {"127.0.0.1", "93.184.216.34"}},
      {"inside.example", {"127.0.0.1"}},
      {"fake.example", {"198.18.0.7"}},
      {"printer.lan", {"198.18.0.7"}},
      {"empty.example", {}},
      {"proxy.example", {"10.0.0.5"}},
      {"six.example", {"::ffff:192.168.1.1", "2606:4700::1111"}},
  };
  GuardedResolver r;
  // at() throws for a name absent from the map, so a misspelt test name does not pass as an empty
  // answer. The lambda refers to the map, which must outlive both resolvers using it.
  r.lookup = [&](const std::string& name) { return dns.at(name); };
  r.tolerance = true;
  r.exempt_hosts = {"proxy.example"};
  // Filtering drops the loopback answer and keeps the rest, rather than refusing the whole name.
  EXPECT_EQ(r.resolve("mixed.example"), std::vector<std::string>{"93.184.216.34"});
  EXPECT_EQ(r.resolve("fake.example"), std::vector<std::string>{"198.18.0.7"});
  // An exempt host gets its private address back unfiltered.
  EXPECT_EQ(r.resolve("proxy.example"), std::vector<std::string>{"10.0.0.5"});
  EXPECT_EQ(r.resolve("six.example"), std::vector<std::string>{"2606:4700::1111"});
  for (const char* refused : {"inside.example", "printer.lan"}) {
    try {
      r.resolve(refused);
      // Reached only when resolve returned instead of throwing. The macro records the failure
      // without throwing, so the catch below does not swallow it.
      ADD_FAILURE() << refused;
    } catch (const Error& e) {
      EXPECT_TRUE(error_is_non_public(e)) << refused;
      EXPECT_EQ(e.message(), kNonPublicTargetText);
    }
  }
  try {
    r.resolve("empty.example");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "域名没有解析到任何地址");
    // A name without addresses is an ordinary failure and must not be taken for a refusal.
    EXPECT_FALSE(error_is_non_public(e));
  }
  // The direct client: no tolerance, no exemptions.
  GuardedResolver direct;
  direct.lookup = r.lookup;
  EXPECT_THROW(direct.resolve("fake.example"), Error);
  EXPECT_THROW(direct.resolve("proxy.example"), Error);
  // Loopback only for whom the person running the program allowed it.
  direct.allow_loopback = true;
  // The name refused above now resolves, through this one switch.
  EXPECT_EQ(direct.resolve("inside.example"), std::vector<std::string>{"127.0.0.1"});
  // A refusal rendered again as text is still recognised.
  EXPECT_TRUE(error_is_non_public(Error(std::string("connect: ") + kNonPublicTargetText)));

  // IPv6 addresses need brackets because colons separate the fields of the entry; commas separate
  // the addresses.
  EXPECT_EQ(pinned_resolve_entry("example.com", 443, {"93.184.216.34", "2606:2800::1"}),
            "example.com:443:93.184.216.34,[2606:2800::1]");
  // The system resolver answers for this machine's own name of loopback.
  EXPECT_FALSE(system_name_lookup()("localhost").empty());
}

}  // namespace
}  // namespace varo
