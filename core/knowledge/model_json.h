// One curation phase's model call that must answer JSON: up to three
// attempts with a pause between them, lenient extraction of the JSON value
// from the answer text, and a caller's validator.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/ai/llm.h"

namespace varo {
class AiCallJournal;
}

namespace varo::knowledge {

// Sends one attempt: the options of the attempt, the prompt as the only user
// message, and the phase's call budget.
using ModelSend = std::function<LlmAnswer(const LlmCallOptions&, const std::string&, LlmCallBudget&)>;

// How the model calls of one curation run are made.
struct CurateSettings {
  // Gateway mode is `target.is_gateway`; a job part is `target.job_context`.
  LlmTarget target;
  // Empty: the real call (`llm_gateway_call` with a JSON answer format).
  ModelSend send;
  // Asked between attempts; a requested stop ends the phase.
  std::stop_token stop;
};

// One JSON value of a model answer: the text itself, a fenced block, the
// outermost braces, or the text without control characters; throws Error
// "LLM 输出格式错误".
nlohmann::json llm_json_extract(const std::string& text);
// The texts those four rules try, in order: the trimmed text, the first
// fenced block that is not blank (up to the next closing fence), the span
// from the first "{" to the last "}", and the text without control
// characters when that differs. For callers that also check the value's
// shape and go on to the next text when it does not fit.
std::vector<std::string> llm_json_candidates(const std::string& text);

// Accepts (true) or rejects (false) the extracted value; an accepting
// validator keeps what it read.
using JsonValidator = std::function<bool(const nlohmann::json&)>;

// Runs the phase; returns its usage. Every error it throws carries the
// phase's usage (LlmCallFailed or JournalTooSlow), except errors the
// gateway raised of other kinds.
UsageTotals json_retry_call(const std::string& label, const std::string& prompt, float temperature,
                            uint32_t max_tokens, const JsonValidator& validator, const AiCallContext& context,
                            const CurateSettings& settings);

// Removes a rejected answer from the job's call journal so that a rerun does
// not reuse it; failures are logged, never thrown.
void ledger_withdraw(AiCallJournal& journal, const AnsweredFrom& answered);

}  // namespace varo::knowledge
