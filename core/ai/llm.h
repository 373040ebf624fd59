// One AI chat call: a system prompt and a user text to the cloud AI gateway
// (metered, labelled with a purpose and a job) or to a direct
// chat-completions endpoint such as the local engine (nothing billed).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error/kinds.h"

namespace platform {
class Clock;
}

namespace varo {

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
};

struct LlmCallOptions {
  std::vector<uint64_t> backoff = {2, 4, 8};  // seconds; 10 beyond the list
  std::chrono::milliseconds timeout = std::chrono::seconds(300);
  uint32_t max_tokens = 8192;
  float temperature = 0.3f;
  uint32_t max_attempts = 3;
  bool thinking = false;
};

struct LlmCallBudget {
  std::chrono::milliseconds rate_limit_waited{0};
  uint32_t failure_budget = 3;
  uint32_t rate_limit_count = 0;
  uint32_t seq = 0;
  bool timeout_retried = false;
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

// The shared context of AI calls: the clock that waits and the stop flag.
struct AiCallContext {
  platform::Clock* clock = nullptr;  // the system clock when null
};

LlmAnswer llm_chat(const LlmTarget& target, const LlmCallOptions& options, const std::string& system_prompt,
                   const std::string& user_text, bool json, const AiCallContext& context = {});
LlmAnswer llm_gateway_call(const LlmTarget& target, const LlmCallOptions& options,
                           const std::string& system_prompt, const std::string& user_text,
                           LlmCallBudget& budget, const std::optional<std::string>& response_format,
                           const AiCallContext& context = {});

// "varo-cli/<version> (linux)" or "... ; desktop/<v>)" with a sane
// ORAV_DESKTOP_VERSION.
std::string ai_user_agent(const std::string& version);
// Control characters dropped (tab and line breaks become spaces), trimmed,
// cut to 300 characters with "…".
std::string sanitize_reply_text(const std::string& text);
// The error for a gateway reply outside 200-299.
Error gateway_reply_error(int status, const std::string& body);
// True when the error proves the gateway refused without charging.
bool gateway_refused_cleanly(const Error& e);

}  // namespace varo
