// One request chain of web fetching: redirects are followed here, not by the
// HTTP client, and every target is checked before it is contacted (plain
// http/https, no credentials, no local host; the name resolved, filtered and
// the connection pinned to the allowed addresses, or, behind a proxy, the
// name checked locally). Refusals reach the user in two wordings: one for the
// address the user gave, one for an address a website handed over.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/web/target_rules.h"

namespace varo {

class Error;

enum class TargetRefusal { Scheme = 0, Credentials = 1, NoHost = 2, PrivateHost = 3 };

// The reason an address may not be requested; none when it may.
// `allow_loopback`: loopback hosts pass (granted only by the person running
// the program or by a test).
std::optional<TargetRefusal> target_refusal(const std::string& url, bool allow_loopback = false);

struct HopError {
  enum Variant {
    Refused = 0,
    NonPublic = 1,
    UnresolvedBehindProxy = 2,
    TooManyRedirects = 3,
    BadLocation = 4,
    ClientFailed = 5
  };
  Variant variant = ClientFailed;
  TargetRefusal reason = TargetRefusal::Scheme;
  std::string client_error;
  bool connect_failed = false;       // the client could not connect (to the target or the proxy)
  bool stopped_by_receiver = false;  // the body's receiver stopped the transfer (never retried)
  bool timed_out = false;            // the time limit of the request passed
  bool name_unresolved = false;      // the target's name did not resolve
  int hops = 0;                      // redirects followed before the failure
  int limit = 10;
  std::string message() const;  // "第 {} 跳：{}"
};

// Carried under a request failure whose target name did not resolve.
struct NameNotFound {
  std::string host;
  std::string message() const { return "域名解析不出来：" + host; }
};

struct HopRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct HopOptions {
  int redirect_limit = 10;
  // 1: the first request is the address the user gave; 0 or 2+: an address
  // taken from fetched content.
  std::uint8_t first_hop_index = 1;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::size_t body_cap = 32u * 1024 * 1024;
  std::string user_agent;
  bool allow_loopback = false;
  // The request leaves through this proxy (the system proxy when unset and
  // one is configured); empty with `direct` forces a direct connection.
  std::optional<std::string> proxy;
  bool direct = false;
  NameLookup lookup;  // empty: the system resolver
  // The body of a 2xx answer goes here as it arrives instead of into the
  // response: `body_start` first, with the declared length (-1 when none)
  // and the content type,
  // then every chunk. Either returning false stops the transfer.
  std::function<bool(std::int64_t declared_length, const std::string& content_type)> body_start;
  std::function<bool(const char* data, std::size_t size)> body_sink;
};

struct HopResponse {
  int status = 0;
  std::string url;  // the final address
  std::string content_type;
  std::string retry_after;  // the Retry-After header, when sent
  std::string body;
};

// Tests keep every request on this computer: a host the filter refuses is
// treated as a private target and never contacted (checked after the
// target's own checks, right before the request leaves). Empty: no filter.
void set_hop_host_filter_for_tests(std::function<bool(const std::string& host)> allow);
// Tests answer name look-ups here when a request brings no lookup of its
// own. Empty: the system resolver.
void set_hop_name_lookup_for_tests(NameLookup lookup);

// Runs the chain. Throws varo::Error carrying a HopError; a body over the
// cap and transport failures are client failures.
HopResponse redirect_loop(const HopRequest& request, const HopOptions& options = {});

// The user's text for a hop error: the own-address wording when the first
// hop index is 1 and no redirect had been followed.
Error hop_error_user_text(const HopError& error, std::uint8_t first_hop_index);

// `url_host_matches`: the address's host is the domain or a name under it.
bool url_host_matches(const std::string& url, const std::string& domain);

// Credentials, query values and fragment of an address replaced by "***"
// before it goes into a log line or a message; unchanged when it has none.
std::string url_redact_for_log(const std::string& text);

}  // namespace varo
