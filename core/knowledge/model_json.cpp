/*
 * Gets one JSON value out of a language model's answer and retries when the answer cannot be used.
 * json_retry_call drives the phase: each round sends the prompt, takes the first candidate text
 * that parses, and hands the value to the caller's validator. Usage and the send budget live
 * outside the loop, so they add up over the rounds and travel with the errors built here. Gateway
 * and direct endpoints differ: a failed gateway call ends the phase at once, while a failed direct
 * call uses up one round.
 */
#include "core/knowledge/model_json.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/ai/job_context.h"
#include "core/ai/journal.h"
#include "core/error/error.h"
#include "core/knowledge/curate_prompts.h"
#include "core/text/utf8.h"
#include "libs/platform/clock.h"
#include "libs/textkit/utf8.h"

namespace varo::knowledge {

using nlohmann::json;

namespace {

// Turns a parse failure into an empty optional instead of an exception. The whole text must be
// JSON, so prose before or after the value fails here. A literal null parses, and the optional
// keeps it apart from a failure.
std::optional<json> parse_whole(const std::string& text) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// The characters the control-character rule keeps: tab, line feed and
// everything from U+0020 upward except U+007F..U+009F.
std::string drop_control_chars(const std::string& s) {
  // JSON does not allow a raw control character inside a string, so one stray byte such as 0x01
  // would spoil the whole parse. Carriage returns go too, which turns CRLF into LF.
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == '\t' || b == '\n' || (b >= 0x20 && b != 0x7F)) out += static_cast<char>(b);
      ++i;
      continue;
    }
    const size_t len = textkit::utf8_step(s, i);
    // U+0080..U+009F are the two-byte forms C2 80..C2 9F.
    const bool c1 = len == 2 && b == 0xC2 && static_cast<unsigned char>(s[i + 1]) <= 0x9F;
    if (!c1) out.append(s, i, len);
    i += len;
  }
  return out;
}

std::string attempt_label(const std::string& label, int i) {
  return i == 0 ? label : fmt::format("{}(重试{})", label, i);
}

// Describes a rejected value for the log by its key names alone; a value that is not an object is
// shown as JSON text cut by a limit of 200.
std::string rejected_keys(const json& v) {
  if (!v.is_object()) return "非对象: " + utf8_prefix(v.dump(), 200);
  std::vector<std::string> names;
  for (const auto& [k, _] : v.items()) names.push_back(k);
  std::sort(names.begin(), names.end());
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out;
}

}  // namespace

// The list holds at least the trimmed text, even when that is empty. Later entries may repeat
// earlier ones or not be JSON at all; the caller has to parse each.
std::vector<std::string> llm_json_candidates(const std::string& text) {
  const std::string t = unicode_trim(text);
  std::vector<std::string> out{t};
  static const char* const markers[] = {"```json\n", "```json\r\n", "```JSON\n"};
  // Markers are tried in array order, and only the first place where each occurs is looked at. An
  // unclosed or blank block passes on to the next marker, and the first usable block ends the
  // search.
  for (const char* m : markers) {
    const size_t at = t.find(m);
    if (at == std::string::npos) continue;
    const size_t start = at + std::strlen(m);
    const size_t end = t.find("```", start);
    if (end == std::string::npos) continue;
    std::string block = unicode_trim(std::string_view(t).substr(start, end - start));
    if (!block.empty()) {
      out.push_back(std::move(block));
      break;
    }
  }
  // Cuts away prose around an object: `ok {"a":1} done` yields `{"a":1}`. The order check covers a
  // text whose last "}" stands before its first "{".
  const size_t open = t.find('{'), close = t.rfind('}');
  if (open != std::string::npos && close != std::string::npos && open < close)
    out.push_back(t.substr(open, close - open + 1));
  std::string clean = drop_control_chars(t);
  if (clean != t) out.push_back(std::move(clean));
  return out;
}

json llm_json_extract(const std::string& text) {
  for (const auto& candidate : llm_json_candidates(text))
    if (auto j = parse_whole(candidate)) return *j;
  spdlog::error("[llm] JSON 解析失败，输出前 200 字符: {}", utf8_prefix(unicode_trim(text), 200));
  throw Error("LLM 输出格式错误");
}

UsageTotals json_retry_call(const std::string& label, const std::string& prompt, float temperature,
                            uint32_t max_tokens, const JsonValidator& validator, const AiCallContext& context,
                            const CurateSettings& settings) {
  const bool gateway = settings.target.is_gateway;
  platform::Clock& clock = context.clock ? *context.clock : platform::system_clock();
  UsageTotals phase;
  LlmCallBudget budget;  // the send budget of 3 is the phase's, not the run's
  for (int i = 0; i < 3; ++i) {
    if (gateway && budget.failure_budget == 0) break;
    if (settings.stop.stop_requested()) throw Error::of(LlmCallFailed{phase, "策展已停止"});
    const std::string name = attempt_label(label, i);
    LlmCallOptions o;
    o.timeout = std::chrono::seconds(300);
    o.max_tokens = max_tokens;
    // A direct endpoint gets a higher temperature each round, so that a repeat is less likely to
    // give the same bad answer: a base of 0.2 goes 0.2, 0.35, 0.5. On the gateway it stays fixed.
    o.temperature = gateway ? temperature : temperature + 0.15f * static_cast<float>(i);
    o.backoff = gateway ? std::vector<uint64_t>{2, 4} : std::vector<uint64_t>{};
    o.max_attempts = gateway ? 3 : 0;  // a direct endpoint: this loop is the only retry
    std::optional<LlmAnswer> answer;
    try {
      answer = settings.send
                   ? settings.send(o, prompt, budget)
                   : llm_gateway_call(settings.target, o, "", prompt, budget, "json_object", context);
    } catch (const Error& e) {
      // Gateway errors leave the loop at once. They are rebuilt so that the usage they carry
      // covers the earlier rounds as well as the failed call; errors of other kinds pass through
      // unchanged.
      if (gateway) {
        if (auto* f = e.find<LlmCallFailed>()) {
          llm_usage_add(phase, f->spent);
          throw Error::of(LlmCallFailed{phase, f->text});
        }
        if (auto* s = e.find<JournalTooSlow>()) {
          llm_usage_add(phase, s->spent);
          throw Error::of(JournalTooSlow{s->secs, phase});
        }
        throw;
      }
      const UsageTotals* spent = nullptr;
      if (auto* f = e.find<LlmCallFailed>()) spent = &f->spent;
      if (auto* s = e.find<JournalTooSlow>()) spent = &s->spent;
      llm_usage_add(phase, spent ? *spent : UsageTotals{0, 0, 0, false});
      spdlog::warn("[curate] {} LLM 调用失败 {}/3: {}", name, i + 1, e.message());
    }
    if (answer) {
      llm_usage_add(phase, answer->usage);
      bool parse = true;
      // A truncated answer is not even parsed, because the brace rule could pass a fragment off as
      // the whole: `[{"a":1},{"b` would yield `{"a":1}`.
      if (answer->truncated) {
        spdlog::debug("[知识编译] {} 输出过长被截断，重新尝试中", name);
        parse = false;
      } else {
        spdlog::debug("[知识编译] {} 完成", name);
      }
      if (parse) {
        std::optional<json> value;
        try {
          value = llm_json_extract(answer->text);
        } catch (const Error&) {
          // Logged by the extraction; an unreadable answer is retried.
        }
        if (value) {
          if (validator(*value)) return phase;
          spdlog::warn("[curate] {} JSON 校验失败，返回的 keys: {}", name, rejected_keys(*value));
        }
      }
      spdlog::warn("[curate] {} JSON 解析/校验失败，尝试 {}/3", name, i + 1);
      if (settings.target.job_context && budget.answered_from) {
        // Copied before the reset, since the withdrawal still needs it. The reset keeps a later
        // round from withdrawing the same entry again.
        const AnsweredFrom from = *budget.answered_from;
        budget.answered_from.reset();
        ledger_withdraw(settings.target.job_context->journal(), from);
      }
    }
    // No pause follows the third round or a used-up gateway budget, as no further call would come
    // after it.
    if (i < 2 && !(gateway && budget.failure_budget == 0)) {
      if (gateway && settings.target.job_context) {
        // A stop of the job ends the pause early with the job's stop error.
        sleep_or_stop(std::chrono::seconds(5), &settings.target.job_context->stop(), clock);
      } else {
        clock.sleep_for(std::chrono::seconds(5));
      }
    }
  }
  throw Error::of(LlmCallFailed{phase, fmt::format("[curate] {} 3 次重试后仍失败", label)});
}

// Called in the middle of the retry loop, where an Error thrown onward would end the phase without
// its usage.
void ledger_withdraw(AiCallJournal& journal, const AnsweredFrom& answered) {
  try {
    journal_withdraw(journal, answered);
  } catch (const Error& e) {
    spdlog::warn("本机调用账删不合格的结果失败：{}", e.message());
  }
}

}  // namespace varo::knowledge
