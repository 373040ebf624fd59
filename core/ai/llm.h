// One AI chat call: a system prompt and a user text to the cloud AI gateway
// (metered, labelled with a purpose and a job) or to a direct
// chat-completions endpoint such as the local engine (nothing billed).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error/kinds.h"

namespace platform {
class Clock;
}

namespace varo {

class AiJobContext;
struct HttpResult;
struct JournalTicket;

enum class Purpose : uint8_t {
  Compile,
  CardDedup,
  CardSynthesize,
  Curate,
  Improve,
  Summarize,
  Translate,
  None,
};
const char* purpose_word(Purpose p);

struct LlmTarget {
  std::string base_url;
  std::string credential;
  std::optional<std::string> model;  // "qwen3.5" when absent
  bool is_gateway = false;
  bool key_header = false;  // send the credential as x-api-key
  std::optional<std::array<uint8_t, 16>> job;
  Purpose purpose = Purpose::None;
  // A gateway call made inside a job: its journal, calls in flight, charge
  // tally and stop object. Such calls share sends and are journalled.
  std::shared_ptr<AiJobContext> job_context;
};

struct LlmCallOptions {
  std::vector<uint64_t> backoff = {2, 4, 8};  // seconds; 10 beyond the list
  std::chrono::milliseconds timeout = std::chrono::seconds(300);
  uint32_t max_tokens = 8192;
  float temperature = 0.3f;
  uint32_t max_attempts = 3;
  bool thinking = false;
};

// Which journal record answered a call, so that a caller can later drop an
// answer it rejects.
struct AnsweredFrom {
  std::string key;  // the request key (64 hexadecimal digits)
  uint32_t slot = 0;
  bool operator==(const AnsweredFrom&) const = default;
};

// Shared by all sends of one call (or of several calls that keep one budget).
struct LlmCallBudget {
  std::chrono::milliseconds rate_limit_waited{0};
  uint32_t failure_budget = 3;  // sends left
  uint32_t rate_limit_count = 0;
  uint32_t seq = 0;              // the journal result slot this call answers
  bool timeout_retried = false;  // the one free resend was used
  std::optional<AnsweredFrom> answered_from;
};

// What the gateway reports it charged.
struct GatewayCharge {
  std::optional<uint64_t> charged_mc;
  std::optional<double> charged_points;
  bool replay = false;
  bool balance_exhausted = false;
  std::optional<std::string> notice;
};

struct LlmAnswer {
  std::string text;
  UsageTotals usage;
  bool truncated = false;
  std::optional<GatewayCharge> charge;
};

// Sends one HTTP request (method, url, headers, body, timeout).
using AiTransport = std::function<HttpResult(const std::string&, const std::string&,
                                             const std::map<std::string, std::string>&, const std::string&,
                                             std::chrono::milliseconds)>;

// The shared context of AI calls: the clock that waits and the transport
// (the real HTTP client when empty).
struct AiCallContext {
  platform::Clock* clock = nullptr;  // the system clock when null
  AiTransport transport;
};

LlmAnswer llm_chat(const LlmTarget& target, const LlmCallOptions& options, const std::string& system_prompt,
                   const std::string& user_text, bool json, const AiCallContext& context = {});
LlmAnswer llm_gateway_call(const LlmTarget& target, const LlmCallOptions& options,
                           const std::string& system_prompt, const std::string& user_text,
                           LlmCallBudget& budget, const std::optional<std::string>& response_format,
                           const AiCallContext& context = {});

// The chat address of a target.
std::string chat_endpoint_url(const LlmTarget& target);
// The credential and gateway headers of every request.
std::map<std::string, std::string> gateway_headers(const LlmTarget& target);
// Turns a 2xx reply body into an answer; `spent` is the call's running usage
// total (every failure carries it).
LlmAnswer chat_reply_extract(const std::string& body, UsageTotals& spent);

// One gateway send loop for a serialised request body; with a ticket every
// send is marked in the job's journal first and its verdict reported after.
LlmAnswer gateway_send(const LlmTarget& target, const std::string& body, const LlmCallOptions& options,
                       LlmCallBudget& budget, const AiCallContext& context, JournalTicket* ticket = nullptr);

// Base plus a random 0-20 % (in steps of 0.1 %).
std::chrono::milliseconds rate_limit_backoff(std::chrono::milliseconds base, platform::Clock& clock);
// The wait of a direct endpoint before resending a 429, or none.
std::optional<std::chrono::milliseconds> rate_limit_wait(std::optional<uint64_t> retry_after_secs,
                                                         std::chrono::milliseconds base,
                                                         std::chrono::milliseconds waited);
// Whether a 429 of a direct endpoint says its quota ran out (never waited).
bool quota_in_reply(const std::string& body, std::optional<uint64_t> retry_after_secs);

// "varo-cli/<version> (linux)" or "... ; desktop/<v>)" with a sane
// ORAV_DESKTOP_VERSION.
std::string ai_user_agent(const std::string& version);
// Control characters dropped (tab and line breaks become spaces), trimmed,
// cut to 300 characters with "…".
std::string sanitize_reply_text(const std::string& text);
// The error for a gateway reply outside 200-299.
Error gateway_reply_error(int status, const std::string& body);
// An account-status error of a 401/403 reply, or none; also for other cloud
// requests.
std::optional<Error> auth_status_error(int status, const std::string& body);
// The gateway's refusal record of a reply body.
AiGatewayRejected gateway_error_body(int status, const std::string& body);
// True when the error proves the gateway refused without charging.
bool gateway_refused_cleanly(const Error& e);

}  // namespace varo
