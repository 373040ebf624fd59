/*
 * Builds summaries and translations out of model calls. summarize_text picks a prompt family
 * (asking text_looks_academic when the caller names none), condenses a long text chunk by chunk
 * into shorter material, then makes one or two final calls over that material and settles their
 * usage, billing and truncation into one outcome. It reaches the model through the ChatCaller it
 * is given, such as one from endpoint_caller. service_translate has two routes: the local engine
 * takes the whole text in one run, while the internal API gets it segment by segment, in order.
 */
#include "core/serve/ai_tasks.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>
#include <vector>

#include "core/ai/http_post.h"
#include "core/ai/llm.h"
#include "core/aitext/answer_clean.h"
#include "core/aitext/chunker.h"
#include "core/aitext/prompts.h"
#include "core/error/error.h"
#include "core/lint/translation_segments.h"
#include "core/pdf/engine.h"
#include "core/serve/envelope.h"
#include "core/text/utf8.h"

namespace varo::serve {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kAcademicChunk =
    "你是学术论文分析专家。请从下面这段论文节选中抽取并用中文记录其中出现的：研究问题、方法与数据、核心发现及"
    "证据、"
    "创新点、关键术语、局限。只记录本节选确实出现的内容，基于原文不杜撰、不脑补。只输出要点本身。";
constexpr const char* kGeneralChunk =
    "请把下面这段文档节选忠实压缩成中文要点，保留关键事实、数据、观点与结论，去掉冗余和过渡表述。只输出要点本"
    "身，"
    "基于原文不杜撰、不脑补未出现的内容。";
// Inclusive limit: a text of 12000 characters goes through whole, one of 12001 is split and
// condensed first.
constexpr uint64_t kSinglePassChars = 12000;

std::string lower_ascii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool contains(const std::string& s, std::string_view what) { return s.find(what) != std::string::npos; }

}  // namespace

// The lambda holds its own copy of the target, so the caller stays usable after the endpoint it
// was made from is gone.
aitext::ChatCaller endpoint_caller(const AiEndpoint& endpoint) {
  LlmTarget target;
  target.base_url = endpoint.address;
  target.credential = endpoint.token;
  target.model = endpoint.model;
  return [target](const aitext::ChatCall& c) {
    return llm_chat(target, aitext::chat_call_options(c), c.system, c.user, false);
  };
}

// Sections, citations and figures give at most one point apiece and the result needs three, so a
// text lacking one of these signs is not academic however strong the others are.
bool text_looks_academic(const std::string& text) {
  const std::string low = lower_ascii(text);
  int points = 0;
  // Sections.
  static const char* kSections[] = {"abstract",   "introduction", "methodology", "methods",     "results",
                                    "discussion", "conclusion",   "references",  "related work"};
  // One flag per section name, so a heading that occurs twice still counts once.
  std::vector<bool> found(std::size(kSections), false);
  size_t from = 0;
  while (from <= low.size()) {
    size_t end = low.find('\n', from);
    std::string_view line(low.data() + from, (end == std::string::npos ? low.size() : end) - from);
    while (!line.empty() && line.front() == '#') line.remove_prefix(1);
    line = trim_ws(line);
    for (size_t i = 0; i < std::size(kSections); ++i) {
      const std::string_view name = kSections[i];
      // The name must be the whole line or be followed by a space or tab: "## Results and
      // analysis" marks "results", while "results:" and "1. introduction" mark nothing.
      if (line == name || (line.size() > name.size() && line.substr(0, name.size()) == name &&
                           (line[name.size()] == ' ' || line[name.size()] == '\t')))
        found[i] = true;
    }
    if (end == std::string::npos) break;
    from = end + 1;
  }
  const auto hits = std::count(found.begin(), found.end(), true);
  // Either Chinese marker lowers the bar to one section heading; without them it takes two, or one
  // plus "实验结果".
  if (contains(text, "参考文献") || contains(text, "研究方法")) {
    if (hits >= 1) ++points;
  } else if (hits >= 2 || (hits == 1 && contains(text, "实验结果"))) {
    ++points;
  }
  // Citations.
  bool cited = contains(low, "et al.") || contains(low, "doi:") || contains(low, "arxiv");
  if (!cited) {
    int bracketed = 0;
    for (size_t i = 0; i < text.size() && bracketed < 2; ++i) {
      if (text[i] != '[') continue;
      size_t k = i + 1;
      while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) ++k;
      // Takes digits alone between the brackets: "[12]" counts, "[1, 2]" and "[]" do not. Two hits
      // are needed, so a lone "[1]" is no citation.
      if (k > i + 1 && k < text.size() && text[k] == ']') ++bracketed;
    }
    cited = bracketed >= 2;
  }
  if (!cited) {
    for (size_t i = 0; i + 6 < text.size() && !cited; ++i) {
      if (text[i] != '(') continue;
      // Looks for a year before the closing bracket or within 60 bytes, whichever ends first; a
      // missing bracket gives npos, the largest value, which min ignores. In "(Li, 2020)" stop is
      // 9 and the match is at k = 5, whose last digit sits at 8.
      const size_t stop = std::min({text.size(), i + 60, text.find(')', i + 1)});
      for (size_t k = i + 1; k + 3 < stop + 0 && !cited; ++k)
        cited = (text.compare(k, 2, "19") == 0 || text.compare(k, 2, "20") == 0) &&
                std::isdigit(static_cast<unsigned char>(text[k + 2])) &&
                std::isdigit(static_cast<unsigned char>(text[k + 3]));
    }
  }
  if (cited) ++points;
  // Figures.
  bool figures = false;
  for (const char* pattern : {"figure ", "table ", "fig. "}) {
    const size_t at = low.find(pattern);
    // When the pattern is absent this sum wraps around, which is harmless for unsigned values
    // because the npos test below comes before any use of it.
    const size_t next = at + std::string_view(pattern).size();
    if (at != std::string::npos && next < low.size() && std::isdigit(static_cast<unsigned char>(low[next]))) {
      figures = true;
      break;
    }
  }
  if (!figures) figures = contains(text, "图 ") || contains(text, "表 ");
  if (figures) ++points;
  return points >= 3;
}

SummaryOutcome summarize_text(const aitext::ChatCaller& call, const std::string& text,
                              const std::optional<std::string>& depth, const std::optional<std::string>& type,
                              const std::optional<std::string>& prompt_template) {
  if (trim_ws(text).empty()) throw Error("文本内容为空");
  // Exactly "academic" or "general" decides; any other value, or none, leaves the choice to the
  // text itself.
  const bool academic = type == "academic" ? true : type == "general" ? false : text_looks_academic(text);
  // "simple" leaves just brief set and "detail" just detailed; an unset or unknown depth sets
  // both, so at least one final call is always made.
  const bool brief = depth != "detail";
  const bool detailed = depth != "simple";
  const uint64_t chars = count_chars(text);
  spdlog::info("[summarize] 类型 {}，深度 {}，{} 字{}", academic ? "Academic" : "General",
               brief && detailed ? "Both"
               : brief           ? "Simple"
                                 : "Detailed",
               chars, chars <= kSinglePassChars ? "，整文单次" : "，map-reduce");
  const auto start = Clock::now();
  SummaryOutcome out;
  bool cut = false;
  std::string material = text;
  if (chars > kSinglePassChars) {
    const auto chunks = aitext::text_chunks_4000(text);
    // Sized before the parallel run so that each index writes its own element: no lock is needed,
    // and the parts keep the order of the text whichever call ends first.
    std::vector<LlmAnswer> answers(chunks.size());
    aitext::run_parallel(chunks.size(), 4, [&](uint64_t i) {
      answers[i] = call(aitext::summary_call(academic ? kAcademicChunk : kGeneralChunk, chunks[i]));
    });
    std::vector<std::string> parts;
    for (size_t i = 0; i < chunks.size(); ++i) {
      llm_usage_add(out.usage, answers[i].usage);
      std::string trimmed(trim_ws(answers[i].text));
      out.billable_chars += count_chars(chunks[i]) + count_chars(trimmed);
      cut = cut || answers[i].truncated;
      parts.push_back(std::move(trimmed));
    }
    spdlog::info("[summarize] map 完成 {} 块", chunks.size());
    material.clear();
    for (size_t i = 0; i < parts.size(); ++i) material += (i ? "\n\n" : "") + parts[i];
  }
  auto final_call = [&](bool is_detailed) {
    return call(
        aitext::summary_call(aitext::summarize_prompt(prompt_template, academic, is_detailed), material));
  };
  std::optional<LlmAnswer> brief_answer, detailed_answer;
  // The async policy forces a second thread; a deferred one would not start until get() and the
  // calls would run one after the other. get() also rethrows, so a failure of either call fails
  // the summary.
  if (brief && detailed) {
    // The two final calls overlap.
    auto later = std::async(std::launch::async, [&] { return final_call(true); });
    try {
      brief_answer = final_call(false);
    } catch (...) {
      later.wait();  // the other call ends before its inputs go; the first failure stands
      throw;
    }
    detailed_answer = later.get();
  } else if (brief) {
    brief_answer = final_call(false);
  } else {
    detailed_answer = final_call(true);
  }
  const uint64_t material_chars = count_chars(material);
  // Runs after both final calls have ended, so it can change out and cut without a lock. Material
  // is billed once per final answer: 3000 characters with answers of 200 and 800 add 3200 + 3800 =
  // 7000.
  auto settle = [&](LlmAnswer& a) {
    std::string cleaned = aitext::answer_table_repair(trim_ws(a.text));
    llm_usage_add(out.usage, a.usage);
    out.billable_chars += material_chars + count_chars(cleaned);
    cut = cut || a.truncated;
    return cleaned;
  };
  if (brief_answer && detailed_answer) {
    const std::string b = settle(*brief_answer), d = settle(*detailed_answer);
    out.text =
        fmt::format("{}\n\n{}\n\n---\n\n{}\n\n{}\n", "**简要摘要**", trim_ws(b), "**详细摘要**", trim_ws(d));
  } else {
    out.text = settle(brief_answer ? *brief_answer : *detailed_answer);
  }
  // Must follow settle, which can still set cut. The notice is added after billing, so its
  // characters are not charged.
  if (cut)
    out.text +=
        "\n\n> ⚠️ 内容较长，本次摘要可能未完整生成，建议缩短输入后重试。";
  out.elapsed_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  return out;
}

TranslateOutcome service_translate(const ServiceState& s, const std::string& text,
                                   const std::optional<std::string>& target,
                                   const std::optional<std::string>& style_note) {
  auto failed = [](const std::string& message) { return Error::of(api_error("TRANSLATE_FAILED", message)); };
  TranslateOutcome out;
  if (s.local_engine) {
    // The engine's own chat endpoint, with the translation prompt and the
    // structure guard of the command's translation.
    try {
      aitext::TextResult r = aitext::translate_run(endpoint_caller(s.translation), text,
                                                   target.value_or("auto"), style_note, {});
      out.text = std::move(r.text);
    } catch (const Error& e) {
      throw failed(e.message());
    }
    // usage stays unset on this route, unlike the remote one, which sets it even when no segment
    // needed translating.
    return out;
  }
  UsageTotals usage;
  const std::string url = s.internal_api_prefix + "/translate";
  // Segments not meant for translation are copied unchanged, which keeps the text in order. A
  // failure in any segment throws, and the text gathered so far is dropped.
  for (const auto& seg : lint::segment_for_translation(text, 4000)) {
    if (!seg.translate) {
      out.text += seg.text;
      continue;
    }
    nlohmann::json body = {{"text", std::string(seg.text)},
                           {"target", target ? nlohmann::json(*target) : nlohmann::json(nullptr)},
                           {"styleNote", style_note ? nlohmann::json(*style_note) : nlohmann::json(nullptr)}};
    HttpResult r =
        http_send("POST", url, {{"Content-Type", "application/json"}, {"X-Internal-Token", s.internal_token}},
                  body.dump(), std::chrono::seconds(300));
    if (!r.reply) throw failed(r.failure.text);
    // With exceptions turned off, bad JSON comes back as a discarded value and can be reported
    // like the other failures.
    auto j = nlohmann::json::parse(r.reply->body, nullptr, false);
    if (j.is_discarded()) throw failed("翻译服务的回答不是 JSON");
    if (j.is_object() && j.contains("error")) {
      const auto& e = j["error"];
      throw failed(e.is_object() && e.contains("message") && e["message"].is_string()
                       ? e["message"].get<std::string>()
                       : std::string("翻译失败"));
    }
    // Missing or misshapen parts become null, so the object tests below fail quietly instead of
    // throwing.
    const nlohmann::json data = j.is_object() && j.contains("data") ? j["data"] : nlohmann::json();
    const nlohmann::json u = data.is_object() && data.contains("usage") ? data["usage"] : nlohmann::json();
    // Input and output counts must both be non-negative integers. One segment without them marks
    // the whole total as unreported, though counts from other segments stay in the sums; reasoning
    // tokens are optional.
    if (u.is_object() && u.contains("input_tokens") && u["input_tokens"].is_number_unsigned() &&
        u.contains("output_tokens") && u["output_tokens"].is_number_unsigned()) {
      usage.input += u["input_tokens"].get<uint64_t>();
      usage.output += u["output_tokens"].get<uint64_t>();
      if (u.contains("reasoning_tokens") && u["reasoning_tokens"].is_number_unsigned())
        usage.reasoning += u["reasoning_tokens"].get<uint64_t>();
    } else {
      usage.usage_reported = false;
    }
    const std::string translated = data.is_object() && data.contains("text") && data["text"].is_string()
                                       ? data["text"].get<std::string>()
                                       : "";
    // An answer without a text string reaches the guard as an empty translation, next to its
    // source.
    out.text += aitext::translation_shape_guard(std::string(seg.text), translated);
  }
  out.usage = usage;
  return out;
}

}  // namespace varo::serve
