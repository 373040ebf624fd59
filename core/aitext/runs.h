// The AI work of the three text tools over one document: translate (units
// with a glossary and a structure guard), improve (chunked rewrite or the
// correction table plus revised text) and summarize (chunk summaries). The
// chat calls go through a caller the tool supplies, so that the work itself
// is the same for the cloud gateway, the local engine and the tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ai/llm.h"
#include "core/aitext/prompts.h"

namespace varo::aitext {

// One chat call: prompts and the per-call limits.
struct ChatCall {
  std::string system;
  std::string user;
  uint32_t max_tokens = 8192;
  float temperature = 0.3f;
  std::chrono::seconds timeout{300};
  std::vector<uint64_t> backoff = {2, 4, 8};
  uint32_t attempts = 3;
};
using ChatCaller = std::function<LlmAnswer(const ChatCall&)>;

// The call options of one chat call, without thinking.
inline LlmCallOptions chat_call_options(const ChatCall& c) {
  LlmCallOptions o;
  o.backoff = c.backoff;
  o.timeout = c.timeout;
  o.max_tokens = c.max_tokens;
  o.temperature = c.temperature;
  o.max_attempts = c.attempts;
  o.thinking = false;
  return o;
}

// Told when a chunk starts and when it is done (index from 0, total).
struct ChunkProgress {
  std::function<void(uint64_t index, uint64_t total)> started;
  std::function<void(uint64_t index, uint64_t total)> done;
};

struct TextResult {
  std::string text;
  UsageTotals usage;
  bool truncated = false;
  uint64_t chunks = 0;
};

// Improve calls: 16384 output tokens, temperature 0.3, 300 s, waits 2/4/8.
ChatCall improve_call(std::string system, std::string user);
// Summary calls: as improve with 8192 output tokens.
ChatCall summary_call(std::string system, std::string user);

// Runs fn(0..n-1) with at most `lanes` at a time, in index order; the first
// failure stops new starts and is rethrown once the started ones ended.
void run_parallel(uint64_t n, uint32_t lanes, const std::function<void(uint64_t)>& fn);

// Chunks of at most 4000 characters, four calls at a time, answers joined
// in order with "\n\n", tables repaired, the truncation note at the end.
TextResult improve_chunked_run(const ChatCaller& call, const std::string& system,
                               const std::string& instructions, const std::string& text,
                               const ChunkProgress& progress = {});
// The whole improve run of a template choice (text or structured mode).
// Throws "文本内容为空" and the template errors before any call.
TextResult improve_run(const ChatCaller& call, const std::string& text, const std::optional<std::string>& key,
                       const std::optional<std::string>& inline_template, bool json_mode,
                       const ChunkProgress& progress = {});

// A summary of the text: one call per chunk of at most 4000 characters
// under the chosen system prompt; answers trimmed, tables repaired, joined.
TextResult summarize_run(const ChatCaller& call, const std::string& text, const std::string& system,
                         const ChunkProgress& progress = {});

// The units of a translation: fenced code passes through; the rest is cut
// into chunks of at most 4000 characters.
struct TranslateUnit {
  bool translate = true;
  std::string text;
};
std::vector<TranslateUnit> translate_units(const std::string& text);
// Translation of a document: one call per unit (four at a time), each
// answer trimmed and checked by the structure guard, joined with "\n\n",
// tables repaired.
TextResult translate_run(const ChatCaller& call, const std::string& text, const std::string& target,
                         const std::optional<std::string>& style, const std::vector<GlossaryTerm>& glossary,
                         const ChunkProgress& progress = {});

}  // namespace varo::aitext
