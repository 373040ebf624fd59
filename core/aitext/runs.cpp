/*
 * Splits a document into pieces, sends them through the supplied chat caller on several threads
 * and joins the answers in document order. The improve, summarize and translate runs share one
 * pattern: cut the text, let run_parallel fill one preallocated answer slot per piece, then have
 * gather merge texts, usage and truncation flags. Slots are addressed by index, so the order in
 * which calls finish does not matter. The caller and the progress callbacks can be invoked from
 * several worker threads at once and must tolerate that.
 */
#include "core/aitext/runs.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "core/aitext/answer_clean.h"
#include "core/aitext/chunker.h"
#include "core/aitext/text_units.h"
#include "core/error/error.h"
#include "core/text/utf8.h"

namespace varo::aitext {

namespace {

struct ChunkAnswer {
  std::string text;
  UsageTotals usage;
  bool truncated = false;
};

// Must run after run_parallel has returned, since it reads the slots without a lock. One truncated
// answer marks the whole result as truncated.
TextResult gather(std::vector<ChunkAnswer>& answers, const char* separator) {
  TextResult r;
  r.chunks = answers.size();
  for (size_t i = 0; i < answers.size(); ++i) {
    if (i) r.text += separator;
    r.text += answers[i].text;
    llm_usage_add(r.usage, answers[i].usage);
    r.truncated = r.truncated || answers[i].truncated;
  }
  return r;
}

bool fence_line(std::string_view line) {
  // At most three spaces are skipped; with four, the line still starts with a space and does not
  // count as a fence.
  size_t i = 0;
  while (i < line.size() && i < 3 && line[i] == ' ') ++i;
  line.remove_prefix(i);
  return line.rfind("```", 0) == 0 || line.rfind("~~~", 0) == 0;
}

// Strips only line breaks, so the indentation of the first line survives.
std::string trim_newlines(std::string_view s) {
  while (!s.empty() && (s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// Timeout, temperature, backoff and attempts come from the ChatCall defaults, so a change there
// reaches this call and summary_call too.
ChatCall improve_call(std::string system, std::string user) {
  ChatCall c;
  c.system = std::move(system);
  c.user = std::move(user);
  c.max_tokens = 16384;
  return c;
}

ChatCall summary_call(std::string system, std::string user) {
  ChatCall c;
  c.system = std::move(system);
  c.user = std::move(user);
  c.max_tokens = 8192;
  return c;
}

void run_parallel(uint64_t n, uint32_t lanes, const std::function<void(uint64_t)>& fn) {
  if (n == 0) return;
  std::atomic<uint64_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mu;
  std::exception_ptr first;
  auto worker = [&] {
    for (;;) {
      // Checked before an index is claimed: after a failure, the other workers finish the call
      // they are in and then stop.
      if (failed.load()) return;
      // The atomic increment gives each index to exactly one worker. The counter may run past n,
      // once per worker, which the next check absorbs.
      uint64_t i = next.fetch_add(1);
      if (i >= n) return;
      try {
        fn(i);
      } catch (...) {
        // Kept, and rethrown or reported once this step is over.
        std::lock_guard lk(mu);
        if (!first) first = std::current_exception();
        failed = true;
        return;
      }
    }
  };
  const uint64_t count = std::min<uint64_t>(n, lanes == 0 ? 1 : lanes);
  // A single lane runs on the calling thread; lanes of 0 counts as 1.
  if (count == 1) {
    worker();
  } else {
    std::vector<std::thread> threads;
    for (uint64_t t = 0; t < count; ++t) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
  }
  // Read without the mutex, which is fine because the workers have ended by now.
  if (first) std::rethrow_exception(first);
}

TextResult improve_chunked_run(const ChatCaller& call, const std::string& system,
                               const std::string& instructions, const std::string& text,
                               const ChunkProgress& progress) {
  const auto chunks = text_chunks_4000(text);
  const uint64_t chars = char_count(text);
  spdlog::info("[improve] 文本模式，{} 字 → {} 块并发处理", chars, chunks.size());
  std::vector<ChunkAnswer> answers(chunks.size());
  run_parallel(chunks.size(), 4, [&](uint64_t i) {
    if (progress.started) progress.started(i, chunks.size());
    LlmAnswer a = call(improve_call(system, improve_user_message(chunks[i], instructions)));
    answers[i] = {std::move(a.text), a.usage, a.truncated};
    if (progress.done) progress.done(i, chunks.size());
  });
  TextResult r = gather(answers, "\n\n");
  r.text = answer_table_repair(r.text);
  // The note is added after the join and the table repair, so it appears once at the end however
  // many chunks were cut short.
  if (r.truncated) {
    spdlog::warn("[improve] 输出被 max_tokens 截断，结果可能不完整（{} 字输入）", chars);
    r.text += kTruncationNote;
  }
  return r;
}

TextResult improve_run(const ChatCaller& call, const std::string& text, const std::optional<std::string>& key,
                       const std::optional<std::string>& inline_template, bool json_mode,
                       const ChunkProgress& progress) {
  if (text.empty()) throw Error("文本内容为空");
  const ImprovePlan plan = improve_plan(key, inline_template, json_mode);
  if (!plan.structured)
    return improve_chunked_run(call, plan.system_prompt, plan.instructions, text, progress);
  const uint64_t chars = char_count(text);
  spdlog::info("[improve] 结构化模式，文本 {} 字，纠错清单 + 修订全文两路并发", chars);
  // One full pass over the text with its own instructions. Exactly 30000 characters still go out
  // as a single call, which reports no progress; 30001 are chunked, and then both passes report to
  // the same callbacks, each counting from 0.
  auto pass = [&](const std::string& instructions) -> TextResult {
    if (chars > 30000) return improve_chunked_run(call, plan.system_prompt, instructions, text, progress);
    LlmAnswer a = call(improve_call(plan.system_prompt, improve_user_message(text, instructions)));
    TextResult r;
    r.text = answer_table_repair(trim_ws(a.text));
    r.usage = a.usage;
    r.truncated = a.truncated;
    r.chunks = 1;
    return r;
  };
  TextResult passes[2];
  const std::string ins[2] = {plan.instructions + kTableInstruction,
                              plan.instructions + kRevisionInstruction};
  // If one pass throws, the other's result is dropped too, because the exception leaves before the
  // two are combined.
  run_parallel(2, 2, [&](uint64_t i) { passes[i] = pass(ins[i]); });
  TextResult& table = passes[0];
  TextResult& revision = passes[1];
  if (table.truncated) spdlog::warn("[improve] 纠错清单输出被 max_tokens 截断（{} 字输入）", chars);
  // Above 30000 characters improve_chunked_run has already logged the cut and appended the note,
  // so repeating it here would double it.
  if (revision.truncated && chars <= 30000) {
    spdlog::warn("[improve] 输出被 max_tokens 截断，结果可能不完整（{} 字输入）", chars);
    revision.text += kTruncationNote;
  }
  TextResult r;
  r.text = "### 错别字、语法规范及事实性错误核查清单\n\n" + table.text +
           "\n\n---\n\n### 修改后的完整版本\n\n" + revision.text;
  r.usage = table.usage;
  llm_usage_add(r.usage, revision.usage);
  r.truncated = table.truncated || revision.truncated;
  // Counts the calls of both passes: a text cut into 9 chunks gives 18, a short one gives 2.
  r.chunks = table.chunks + revision.chunks;
  return r;
}

TextResult summarize_run(const ChatCaller& call, const std::string& text, const std::string& system,
                         const ChunkProgress& progress) {
  const auto chunks = text_chunks_4000(text);
  std::vector<ChunkAnswer> answers(chunks.size());
  run_parallel(chunks.size(), 4, [&](uint64_t i) {
    if (progress.started) progress.started(i, chunks.size());
    LlmAnswer a = call(summary_call(system, chunks[i]));
    answers[i] = {answer_table_repair(trim_ws(a.text)), a.usage, a.truncated};
    if (progress.done) progress.done(i, chunks.size());
  });
  return gather(answers, "\n\n");
}

std::vector<TranslateUnit> translate_units(const std::string& text) {
  std::vector<TranslateUnit> units;
  std::string prose, fence;
  bool in_fence = false;
  auto flush_prose = [&] {
    for (auto& chunk : text_chunks_4000(trim_newlines(prose))) {
      // A chunk of nothing but whitespace stays a unit, but is marked to pass through without a
      // call.
      bool words = !trim_ws(chunk).empty();
      units.push_back({words, std::move(chunk)});
    }
    prose.clear();
  };
  // The loop condition admits from == text.size(), so text ending in a newline yields one last
  // empty line before the break.
  size_t from = 0;
  while (from <= text.size()) {
    size_t at = text.find('\n', from);
    std::string_view line(text.data() + from, (at == std::string::npos ? text.size() : at) - from);
    if (fence_line(line)) {
      if (!in_fence) {
        // Prose collected so far must become units before the fence does, or the order of the
        // document would change.
        flush_prose();
        fence = std::string(line);
      } else {
        fence += "\n" + std::string(line);
        units.push_back({false, std::move(fence)});
        fence.clear();
      }
      in_fence = !in_fence;
    } else if (in_fence) {
      fence += "\n" + std::string(line);
    } else {
      prose += std::string(line) + "\n";
    }
    if (at == std::string::npos) break;
    from = at + 1;
  }
  // An unclosed fence runs to the end of the text and passes through untranslated. Prose was
  // flushed when it opened, so pushing it first keeps the order.
  if (in_fence) units.push_back({false, std::move(fence)});
  flush_prose();
  return units;
}

TextResult translate_run(const ChatCaller& call, const std::string& text, const std::string& target,
                         const std::optional<std::string>& style, const std::vector<GlossaryTerm>& glossary,
                         const ChunkProgress& progress) {
  const auto units = translate_units(text);
  // Holds the positions of the units that need a call. For prose, code, prose it is {0, 2}: k
  // counts calls for the progress callbacks, while i finds the unit and its answer slot.
  std::vector<uint64_t> work;
  for (uint64_t i = 0; i < units.size(); ++i)
    if (units[i].translate) work.push_back(i);
  std::vector<ChunkAnswer> answers(units.size());
  for (uint64_t i = 0; i < units.size(); ++i)
    if (!units[i].translate) answers[i].text = units[i].text;
  run_parallel(work.size(), 4, [&](uint64_t k) {
    const uint64_t i = work[k];
    if (progress.started) progress.started(k, work.size());
    ChatCall c;
    c.system = translate_system_prompt(target, style, glossary_block(glossary, units[i].text, target));
    c.user = units[i].text;
    c.max_tokens = 8192;
    c.temperature = 0.2f;
    // The size is in bytes, not characters: 4000 Chinese characters of three bytes each are 12000
    // bytes, which gives 150 seconds.
    c.timeout = std::chrono::seconds(translate_timeout_secs(units[i].text.size()));
    c.backoff = {2, 4};
    c.attempts = 3;  // the first send and two retries
    LlmAnswer a = call(c);
    answers[i] = {translation_shape_guard(units[i].text, trim_ws(a.text)), a.usage, a.truncated};
    if (progress.done) progress.done(k, work.size());
  });
  TextResult r = gather(answers, "\n\n");
  // Replaces the count from gather, which also included the units passed through.
  r.chunks = work.size();
  r.text = answer_table_repair(r.text);
  // The units lost their outer line breaks, so a final newline is put back; several at the end of
  // the source become one.
  if (!text.empty() && text.back() == '\n') r.text += "\n";
  return r;
}

}  // namespace varo::aitext
