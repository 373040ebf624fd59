// The one way the program asks public bibliographic services for the
// metadata behind an identifier: their addresses and time budgets, and the
// shared request step with its pacing, failure classes and single retry.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "core/ai/http_post.h"

namespace platform {
class Clock;
}

namespace varo::lookup {

enum class LookupFailure : uint8_t { NotFound = 0, Offline = 1, Unavailable = 2, RateLimited = 3 };
// "not_found", "offline", "unavailable", "rate_limited"
const char* lookup_failure_name(LookupFailure f);

struct LookupBases {
  std::string doi_resolver = "https://doi.org";
  std::string crossref = "https://api.crossref.org";
  std::string arxiv_query = "https://export.arxiv.org/api/query";
  std::string arxiv_site = "https://arxiv.org";
  std::string openlibrary = "https://openlibrary.org";
  std::string loc_sru = "http://lx2.loc.gov:210/LCDB";
  std::string douban = "https://book.douban.com";
};

// The environment variable that points every service at one stand-in base
// address (tests and local runs); it also lets requests reach this computer.
inline constexpr const char* kLookupBaseEnv = "VARO_LOOKUP_BASE_URL";

struct LookupClient {
  LookupBases bases;
  std::optional<std::filesystem::path> isbn_cache;  // none: answers are not cached
  std::chrono::milliseconds retry_delay{1000};
  std::chrono::milliseconds catalogue_timeout{3000};
  std::chrono::milliseconds long_timeout{8000};
  std::chrono::milliseconds isbn_race{5000};
  std::chrono::milliseconds douban_grace{1000};
  bool pacing = true;
  // Whether requests may go to private and loopback addresses. Only the
  // person running the program turns this on (the environment variable
  // above, or a test building its own client).
  bool allow_private = false;
  platform::Clock* clock = nullptr;  // none: the real clock
};

// Product defaults, the profile's "cache/isbn" folder when it can be made,
// and the stand-in base of `kLookupBaseEnv` when set. Never fails.
LookupClient lookup_client_new();
// Every base address under one stand-in address (paths kept as the
// services use them); requests to it are allowed.
LookupBases lookup_bases_at(const std::string& base);

enum class FetchHandle : uint8_t { Default, Academic };

struct LookupRequest {
  std::string url;  // query already set
  std::chrono::milliseconds timeout{8000};
  FetchHandle handle = FetchHandle::Default;
  std::string accept;
  bool retry = false;
};

struct LookupAnswer {
  std::optional<std::string> content_type;
  std::string body;
};

using LookupOutcome = std::variant<LookupAnswer, LookupFailure>;

// One request with at most one retry; every failure is a class, never an
// error object.
LookupOutcome lookup_fetch(const LookupClient& client, const LookupRequest& request);
// The same with the long (8 second) time-out.
LookupOutcome lookup_fetch_long(const LookupClient& client, LookupRequest request);

// One GET with the lookup User-Agent and `accept`; the answer is capped at
// `kLookupMaxBody` bytes. Transport failures come back as HttpFailure.
inline constexpr size_t kLookupMaxBody = size_t(32) << 20;
HttpResult lookup_http_get(const std::string& url, const std::string& accept,
                           std::chrono::milliseconds timeout);

// "varo/0.3 (<site>; mailto:<contact>)"
const std::string& lookup_user_agent();

// Delay asked by a Retry-After value (seconds or an RFC 2822 date), or none
// when it cannot be read.
std::optional<std::chrono::seconds> retry_after_delay(std::string_view value,
                                                      std::chrono::system_clock::time_point now);

// Whether the URL's host may be asked: public names and addresses only,
// unless the client allows private ones. Gives the refusal text otherwise.
std::optional<std::string> outbound_refusal(const LookupClient& client, const std::string& url);

// Process-wide per-host pacing: waits while a host is held back.
void pacing_wait(const std::string& host, platform::Clock& clock);
void pacing_hold(const std::string& host, std::chrono::milliseconds d, platform::Clock& clock);
void pacing_reset_for_tests();

// Percent-encodes one path segment.
std::string path_segment_encode(std::string_view segment);
// Percent-encodes a query value.
std::string query_encode(std::string_view value);

}  // namespace varo::lookup
