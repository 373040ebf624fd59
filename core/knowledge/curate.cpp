/*
 * Runs the model phases in order: curate_full has the topic type chosen, looks it up in the
 * request's style rules, has the chapter structure planned, then calls curate_later_phases, where
 * introduction, chapters and golden sentences run on threads of their own. A phase fills a prompt
 * template and sends it through json_retry_call with a callback that returns false for a reply of
 * the wrong shape. The later threads share one stop source and one slot for the first failure.
 * Chapters and introduction are cleaned after those threads have joined. At both ends, the
 * service's JSON is parsed into the request and the result is written back as JSON.
 */
#include "core/knowledge/curate.h"

#include <fmt/format.h>
#include <re2/re2.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/error/error.h"
#include "libs/platform/clock.h"

namespace varo::knowledge {

using nlohmann::json;

namespace {

// ---- reading JSON values strictly: a present member of the wrong type fails ----

bool read_text(const json& o, const char* name, std::string& out, bool required) {
  // A missing member and a null count alike: an optional one passes and leaves `out` as it was, a
  // required one fails. So {"focus": null} reads like a plan without a focus, while {"focus": 5}
  // fails the whole plan.
  auto it = o.find(name);
  if (it == o.end() || it->is_null()) return !required;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Takes whole numbers from 0 up. The JSON library stores integers as signed or unsigned, so a
// signed value has its sign checked before the conversion, which would turn -1 into
// 18446744073709551615. Fractions fail, and so does 3.0, which is stored as a float.
bool read_u64(const json& v, uint64_t& out) {
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0)) return false;
  out = v.get<uint64_t>();
  return true;
}

// Appends as it goes: [1, 2, "x"] returns false with 1 and 2 already in `out`. The callers drop
// the whole object on false, so a partial list is not passed on.
bool read_u64_list(const json& o, const char* name, std::vector<uint64_t>& out) {
  auto it = o.find(name);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  for (const auto& v : *it) {
    uint64_t n = 0;
    if (!read_u64(v, n)) return false;
    out.push_back(n);
  }
  return true;
}

// Number and title are required because later steps depend on them: the number sorts the finished
// chapters and picks the opening style, and the title stands in when a chapter's reply has none.
std::optional<ChapterPlan> plan_read(const json& v) {
  if (!v.is_object()) return std::nullopt;
  ChapterPlan p;
  auto n = v.find("number");
  if (n == v.end() || !read_u64(*n, p.number)) return std::nullopt;
  if (!read_text(v, "title", p.title, true) || !read_text(v, "focus", p.focus, false) ||
      !read_text(v, "advance_point", p.advance_point, false) ||
      !read_text(v, "narrative_outline", p.narrative_outline, false) ||
      !read_u64_list(v, "source_essays", p.source_essays))
    return std::nullopt;
  return p;
}

// One unreadable plan refuses the whole structure, so the later phases don't start from a chapter
// list with a gap in it. An empty chapter list is refused too.
std::optional<BookStructure> structure_read(const json& v) {
  if (!v.is_object()) return std::nullopt;
  auto ch = v.find("chapters");
  if (ch == v.end() || !ch->is_array() || ch->empty()) return std::nullopt;
  BookStructure s;
  if (!read_text(v, "core_value", s.core_value, false) || !read_text(v, "thread", s.thread, false) ||
      !read_u64_list(v, "excluded_essays", s.excluded_essays))
    return std::nullopt;
  for (const auto& c : *ch) {
    auto p = plan_read(c);
    if (!p) return std::nullopt;
    s.chapters.push_back(std::move(*p));
  }
  return s;
}

// Golden sentences: every element read strictly, else leniently.
std::optional<std::vector<GoldenSentence>> golden_read(const json& v) {
  if (!v.is_object()) return std::nullopt;
  auto arr = v.find("golden_sentences");
  if (arr == v.end() || !arr->is_array() || arr->empty()) return std::nullopt;
  std::vector<GoldenSentence> strict;
  bool ok = true;
  for (const auto& e : *arr) {
    GoldenSentence g;
    if (!e.is_object() || !read_text(e, "text", g.text, true) || !read_text(e, "source", g.source, false) ||
        !read_text(e, "date", g.date, false) || !read_text(e, "context", g.context, false)) {
      ok = false;
      break;
    }
    strict.push_back(std::move(g));
  }
  if (ok) return strict;
  // The second pass starts again from the first element and the strict results are dropped, so no
  // sentence is taken twice. An element without usable text is skipped instead of refusing the
  // reply: ["甲", {"quote": "乙"}, 7] gives two sentences.
  std::vector<GoldenSentence> lenient;
  for (const auto& e : *arr) {
    if (e.is_string()) {
      lenient.push_back({e.get<std::string>(), "", "", ""});
      continue;
    }
    if (!e.is_object()) continue;
    // The first of the four names that is present decides, even if its value is not a string:
    // {"text": null, "quote": "x"} stops at "text", and the element is skipped.
    const json* text = nullptr;
    for (const char* k : {"text", "sentence", "quote", "content"})
      if (auto it = e.find(k); it != e.end()) {
        text = &*it;
        break;
      }
    if (!text || !text->is_string()) continue;
    GoldenSentence g;
    g.text = text->get<std::string>();
    // A member of the wrong type becomes an empty string here, where read_text would fail the
    // element.
    auto opt = [&](const char* k) {
      auto it = e.find(k);
      return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    g.source = opt("source");
    g.date = opt("date");
    g.context = opt("context");
    lenient.push_back(std::move(g));
  }
  // Nothing usable counts as a refusal, so an accepted reply holds at least one sentence.
  if (lenient.empty()) return std::nullopt;
  return lenient;
}

// Counts UTF-8 characters by leaving out continuation bytes (10xxxxxx): "金句" is 6 bytes long and
// counts as 2.
size_t char_count(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Accepts three shapes in turn: an object with a string "intro" of whatever length, a bare string,
// and an object that holds a long text under another name.
std::optional<std::string> intro_read(const json& v) {
  if (v.is_object()) {
    if (auto it = v.find("intro"); it != v.end() && it->is_string()) return it->get<std::string>();
  }
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object()) {
    std::vector<std::string> names;
    for (const auto& [k, _] : v.items()) names.push_back(k);
    std::sort(names.begin(), names.end());
    // Sorted names make the choice predictable when several members are long: "body" is taken
    // before "text". The limit of 201 characters keeps a short member, such as a title, from being
    // taken for the introduction.
    for (const auto& k : names) {
      const json& m = v.at(k);
      if (m.is_string() && char_count(m.get<std::string>()) >= 201) return m.get<std::string>();
    }
  }
  return std::nullopt;
}

// chapter_prompt picks entry (number - 1) % 7, so the size here and that 7 must change together.
// Chapter 1 gets the first entry, chapter 7 the last, and chapter 8 the first again.
constexpr std::array<std::string_view, 7> kOpenings{
    "用原文中一个具体细节或画面直接开头",
    "用一个对比开头（A 看似...但实际上...）",
    "用一个问题开头（为什么...？读者想知道答案才会往下读）",
    "直接引用一段原文，然后一句话评论",
    "用一个类比开头（X 就像 Y）",
    "用一个具体案例开头（某人在某时做了某事...）",
    "用一个未来场景或假设开头（假如...）",
};

// Fills "{{ transition_hint }}" while another chapter follows; the last chapter is told to wrap up
// instead.
const std::string kTransitionNext =
    "结尾用 1-2 句过渡到下一章（不要写\"下一章我们将看到\"这种套话，而是用一个悬念或问题引出）";

// ---- the cleaners' patterns, compiled once ----

constexpr const char* kWs = "[\\t\\n\\v\\f\\r \\x{85}\\p{Z}]";

// RE2's \s covers ASCII alone, so kWs spells out the Unicode spaces, among them the full-width
// U+3000; U+0085 is listed by itself because it is a control character outside \p{Z}. The space
// after ## is required, so a line starting with ### does not match.
const RE2& level_two() {
  static const RE2 re(std::string("(?m)^##") + kWs);
  return re;
}
// Matches a ### line that holds nothing but one of these names: "### 核心原理" matches, "###
// 核心原理为什么重要" does not. The names are section names of the chapter templates in curate_prompts.cpp,
// so a section added there must be added here if its bare name is to be removed as a heading.
const RE2& section_heading() {
  static const std::string pattern = [] {
    static const char* const names[] = {
        "画面感开头", "故事化开头", "核心原理",     "案例佐证",     "章末防忘录",   "章末小结",
        "问题陈述",   "大理论",     "中理论",       "小理论",       "应用与启示",   "章首引子",
        "原文精选",   "章末点评",   "方法导言",     "核心步骤",     "案例示范",     "常见陷阱",
        "速查清单",   "故事梗概",   "人性的双重面", "叙事结构分析", "三色叙事归类", "生平节点",
        "正面视角",   "反面视角",   "重要他人",     "诗歌呈现",     "形式分析",     "实质分析"};
    std::string alt;
    // No "|" goes before the first name: a leading one would add an empty alternative, and a bare
    // ### line would match as well.
    for (const char* n : names) alt += (alt.empty() ? "" : "|") + RE2::QuoteMeta(n);
    return std::string("(?m)^###") + kWs + "*(?:" + alt + ")" + kWs + "*$";
  }();
  static const RE2 re(pattern);
  return re;
}
// Three newlines in a row mean two empty lines; replacing the run with two newlines leaves one.
const RE2& blank_run() {
  static const RE2 re("\\n{3,}");
  return re;
}
// Takes the whole line with its newline. The space required after the single # keeps ## and ###
// lines out.
const RE2& level_one_line() {
  static const RE2 re(std::string("(?m)^#") + kWs + ".*\\n");
  return re;
}

// `with` is an RE2 rewrite string, where a backslash followed by a digit inserts a matched group,
// so a replacement with a literal backslash has to double it.
void replace_all(std::string& text, const RE2& re, const char* with) { RE2::GlobalReplace(&text, re, with); }

// Adds whole seconds to the remainder cut down to milliseconds: 2.3457 s gives 2 * 1000 + 345 =
// 2345. Both readings must come from the steady clock of the same `clock`.
uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point t0, platform::Clock& clock) {
  auto d = clock.steady_now() - t0;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d - secs);
  return static_cast<uint64_t>(secs.count()) * 1000 + static_cast<uint64_t>(ms.count());
}

}  // namespace

// The order matters. "## 核心原理" first becomes "### 核心原理", is then recognised as a template name and
// removed, and the empty lines it leaves behind are collapsed by the third step. With the first
// two steps swapped, that heading would survive as a ### line.
std::string chapter_clean(std::string content) {
  replace_all(content, level_two(), "### ");
  replace_all(content, section_heading(), "");
  replace_all(content, blank_run(), "\n\n");
  return unicode_trim(content);
}

// Removes level-one title lines altogether but keeps level-two headings, one level lower: "# 引言"
// followed by "## 起点" comes out as "### 起点".
std::string intro_clean(std::string intro) {
  replace_all(intro, level_one_line(), "");
  replace_all(intro, level_two(), "### ");
  return unicode_trim(intro);
}

// The codes popular and novel take the combined fallback, as does any code not named here.
std::string core_value_hint(const std::string& code) {
  if (code == "monograph" || code == "biography") return "【新视角】";
  if (code == "anthology" || code == "poetry") return "【金句】";
  if (code == "manual") return "【可执行】";
  return "【新视角 + 金句】";
}

std::string chapter_prompt(const std::string& tmpl, const std::string& book_title, const ChapterPlan& plan,
                           const ChapterPlan* previous, const ChapterPlan* next,
                           const std::vector<CandidateEssay>& candidates) {
  // A null neighbour marks an end of the book, and the prompt then says so instead of naming a
  // chapter.
  const std::string prev_line =
      previous ? fmt::format("- 前一章：第{}章 {}", previous->number, previous->title) : "- 这是开篇";
  const std::string next_line =
      next ? fmt::format("- 后一章：第{}章 {}", next->number, next->title) : "- 这是终章";
  const std::string context =
      fmt::format("本章在全文中的位置：\n- 第 {} 章：{}\n- 本章焦点：{}\n- 本章叙事大纲：{}\n{}\n{}",
                  plan.number, plan.title, plan.focus, plan.narrative_outline, prev_line, next_line);
  // Number 0 becomes 2^64 - 1, which leaves 1 modulo 7, so it gets the second opening rather than
  // an index out of range.
  const std::string_view opening = kOpenings[(plan.number - 1) % 7];  // unsigned: 0 wraps round
  std::vector<CandidateEssay> sources;
  // Plans refer to essays by their `index`, not by position in the list. Numbers that match no
  // candidate are dropped, and the count below follows what was found: {3, 99, 5} without an essay
  // 99 gives two sources.
  for (uint64_t n : plan.source_essays) {
    auto it = std::find_if(candidates.begin(), candidates.end(), [&](const auto& c) { return c.index == n; });
    if (it != candidates.end()) sources.push_back(*it);
  }
  // Values are filled in this order, one name after another over the whole text. essays_text comes
  // last, so text in an essay that happens to look like a placeholder is left as it is.
  return placeholders_fill(tmpl, {{"{{ book_title }}", book_title},
                                  {"{{ chapter_number }}", std::to_string(plan.number)},
                                  {"{{ chapter_context }}", context},
                                  {"{{ chapter_title }}", plan.title},
                                  {"{{ transition_hint }}", next ? kTransitionNext : "结尾做收束"},
                                  {"{{ opening_style }}", std::string(opening)},
                                  {"{{ essays_count }}", std::to_string(sources.size())},
                                  {"{{ essays_text }}", essays_source_text(sources, "原文素材")}});
}

// The chapter number is taken from the plan, never from the reply, so sorting by number later
// follows the plan. An Error from json_retry_call passes through to the caller, which counts it as
// a failed chapter.
ChapterWritten write_chapter(const std::string& tmpl, const std::string& book_title, const ChapterPlan& plan,
                             const ChapterPlan* previous, const ChapterPlan* next,
                             const std::vector<CandidateEssay>& candidates, const AiCallContext& context,
                             const CurateSettings& settings) {
  const std::string prompt = chapter_prompt(tmpl, book_title, plan, previous, next, candidates);
  ChapterWritten out;
  out.chapter.number = plan.number;
  out.usage = json_retry_call(
      fmt::format("第{}章", plan.number), prompt, 0.4f, 16384,
      [&](const json& v) {
        // The refusals come before the first write to `out`, so a refused reply leaves nothing
        // behind. A missing title is no reason to refuse; the planned one is used.
        if (!v.is_object()) return false;
        auto c = v.find("content");
        if (c == v.end() || !c->is_string()) return false;
        out.chapter.content = c->get<std::string>();
        auto t = v.find("title");
        out.chapter.title = t != v.end() && t->is_string() ? t->get<std::string>() : plan.title;
        return true;
      },
      context, settings);
  return out;
}

LaterPhases curate_later_phases(const CurateFullRequest& request, const StyleRule& style,
                                const std::string& style_code, const BookStructure& structure,
                                const AiCallContext& context, const CurateSettings& settings) {
  // One stop for every branch: a failed branch ends the others at their next
  // attempt; the caller's own stop reaches them too.
  std::stop_source stop;
  // If the caller's stop was already requested, this callback runs at once. Being declared after
  // `stop`, it is destroyed first and cannot fire on a source that is gone.
  std::stop_callback forward(settings.stop, [&] { stop.request_stop(); });
  CurateSettings shared = settings;
  shared.stop = stop.get_token();

  std::mutex mu;
  std::optional<Error> failure;  // the first branch that failed
  // Success passes nullopt and changes nothing. Keeping the first error matters because the stop
  // it triggers can make other branches fail in turn, and their errors would hide the cause.
  auto branch_end = [&](std::optional<Error> e) {
    std::lock_guard lk(mu);
    if (e && !failure) {
      failure = std::move(e);
      stop.request_stop();
    }
  };
  LaterPhases out;
  // Copies at most `n` essays from the front; clamping keeps the range valid, so asking for 8 of 2
  // gives 2.
  const auto first = [](const std::vector<CandidateEssay>& all, size_t n) {
    return std::vector<CandidateEssay>(all.begin(),
                                       all.begin() + static_cast<std::ptrdiff_t>(std::min(n, all.size())));
  };

  // Phase 1.5: the introduction; its failure ends the curation.
  auto intro_branch = [&] {
    try {
      const std::string tmpl = curate_prompt_lookup(request.prompts, "phase15_intro");
      std::string chapters_list;
      for (size_t i = 0; i < structure.chapters.size(); ++i) {
        const auto& c = structure.chapters[i];
        chapters_list += fmt::format("{}第{}章 {}：{}", i ? "\n" : "", c.number, c.title, c.focus);
      }
      const std::string prompt = placeholders_fill(
          tmpl, {{"{{ book_title }}", request.book.title},
                 {"{{ book_subtitle }}", request.book.subtitle},
                 {"{{ style_name }}", style.name},
                 {"{{ chapters_list }}", chapters_list},
                 {"{{ essays_count }}", std::to_string(request.candidates.size())},
                 {"{{ essays_text }}", essays_source_text(first(request.candidates, 3), "文章")}});
      out.intro_usage = json_retry_call(
          "Phase 1.5", prompt, 0.4f, 8192,
          [&](const json& v) {
            // `out.intro` is written by this branch alone. The three branches use separate members
            // of `out`, which is why none of them locks `mu` for its results.
            auto t = intro_read(v);
            if (t) out.intro = std::move(*t);
            return t.has_value();
          },
          context, shared);
      branch_end(std::nullopt);
    } catch (const Error& e) {
      branch_end(e);
    }
  };

  // Phase 3: the golden sentences; any failure gives an empty wall.
  auto golden_branch = [&] {
    std::string tmpl;
    try {
      tmpl = curate_prompt_lookup(request.prompts, "phase3_golden");
    } catch (const Error& e) {
      spdlog::warn("[curate] Phase 3 金句墙没有模板，降级为空: {}", e.message());
      // No model call was made, so the last member stays true; after a failed call below it is
      // false, because what that call used is not known here.
      out.golden_usage = {0, 0, 0, true};
      branch_end(std::nullopt);
      return;
    }
    const std::string prompt = placeholders_fill(
        tmpl, {{"{{ essays_text }}", essays_source_text(first(request.candidates, 8), "文章")}});
    try {
      out.golden_usage = json_retry_call(
          "Phase 3", prompt, 0.4f, 8192,
          [&](const json& v) {
            auto g = golden_read(v);
            if (g) out.golden = std::move(*g);
            return g.has_value();
          },
          context, shared);
    } catch (const Error& e) {
      spdlog::warn("[curate] Phase 3 金句墙失败，降级为空: {}", e.message());
      // A call ended by another branch's stop also lands here as an empty wall; the function still
      // throws that branch's error after the joins.
      out.golden.clear();
      out.golden_usage = {0, 0, 0, false};
    }
    branch_end(std::nullopt);
  };

  // Phase 2: one worker per planned chapter, all at once; one failed chapter
  // is tolerated, two fail the curation.
  auto chapter_branch = [&] {
    // Looked up before a worker starts, so a missing template ends the curation without a chapter
    // call.
    std::string tmpl;
    try {
      tmpl = curate_prompt_lookup(request.prompts, "phase2_" + style_code);
    } catch (const Error& e) {
      branch_end(e);
      return;
    }
    // Guards `finished`, `failed` and `out.chapter_usage`, which the workers share. These are
    // declared before `workers`, so on an early exit the threads join before the state they use is
    // destroyed.
    std::mutex cmu;
    std::vector<ChapterResult> finished;  // in finishing order
    size_t failed = 0;
    std::vector<std::jthread> workers;  // joined however this branch ends
    const auto& plans = structure.chapters;
    workers.reserve(plans.size());
    for (size_t k = 0; k < plans.size(); ++k) {
      // `k` is copied because the loop moves on while the worker runs; what is captured by
      // reference outlives the joins.
      workers.emplace_back([&, k] {
        const ChapterPlan* prev = k ? &plans[k - 1] : nullptr;
        const ChapterPlan* next = k + 1 < plans.size() ? &plans[k + 1] : nullptr;
        try {
          ChapterWritten w = write_chapter(tmpl, request.book.title, plans[k], prev, next, request.candidates,
                                           context, shared);
          // Locked after the model call has returned, so the calls overlap and just the
          // bookkeeping takes turns.
          std::lock_guard lk(cmu);
          finished.push_back(std::move(w.chapter));
          llm_usage_add(out.chapter_usage, w.usage);
        } catch (const Error& e) {
          // A worker does not report to branch_end, so the other chapters carry on after one
          // failure.
          spdlog::error("[curate] 章节生成失败: {}", e.message());
          std::lock_guard lk(cmu);
          ++failed;
          llm_usage_add(out.chapter_usage, {0, 0, 0, false});
        } catch (const std::exception& e) {
          // A chapter worker that broke down counts as one failed chapter.
          spdlog::error("[curate] 章节任务 panic: {}", e.what());
          std::lock_guard lk(cmu);
          ++failed;
          llm_usage_add(out.chapter_usage, {0, 0, 0, false});
        }
      });
    }
    // After these joins `failed` and `finished` can be read without the lock.
    for (auto& w : workers) w.join();
    // With 7 planned chapters, one failure leaves a topic of 6, and two end the curation.
    if (failed >= 2) {
      spdlog::error("[curate] 策展失败：{} 章生成失败（超过容忍阈值 1 章）", failed);
      // Dropped by branch_end if another branch failed first, for example when the introduction's
      // failure stopped the workers.
      branch_end(Error("策展失败"));
      return;
    }
    // Workers finish in no fixed order, so the chapters are put back in number order; equal
    // numbers keep their finishing order.
    std::stable_sort(finished.begin(), finished.end(),
                     [](const auto& a, const auto& b) { return a.number < b.number; });
    out.chapters = std::move(finished);
    branch_end(std::nullopt);
  };

  std::jthread intro(intro_branch), chapters(chapter_branch), golden(golden_branch);
  // The joins must come before `failure` and `out` are touched: they end the threads' access to
  // both, so no lock is needed below.
  intro.join();
  chapters.join();
  golden.join();
  if (failure) throw *failure;
  return out;
}

CurateResult curate_full(CurateFullRequest request, const AiCallContext& context,
                         const CurateSettings& settings) {
  // The context may carry its own clock; a null one means the system clock.
  platform::Clock& clock = context.clock ? *context.clock : platform::system_clock();
  const auto t0 = clock.steady_now();
  CurateResult r;
  r.usage = {0, 0, 0, true};
  spdlog::info("[curate] Phase 0: 自动判断专题类型");
  // Rendered once, since both Phase 0 and Phase 1 put the same list and count in their prompts.
  const std::string list = essays_list_render(request.candidates);
  const std::string count = std::to_string(request.candidates.size());
  {
    const std::string prompt =
        placeholders_fill(curate_prompt_lookup(request.prompts, "phase0_classify"),
                          {{"{{ essays_count }}", count}, {"{{ essays_list }}", list}});
    llm_usage_add(r.usage, json_retry_call(
                               "Phase 0", prompt, 0.3f, 2048,
                               [&](const json& v) {
                                 // Accepts whatever string the model gives. Whether the code
                                 // exists is checked after the call, so an unknown one ends the
                                 // curation instead of being asked for again.
                                 if (!v.is_object()) return false;
                                 auto s = v.find("recommended_style");
                                 if (s == v.end() || !s->is_string()) return false;
                                 r.style_code = s->get<std::string>();
                                 return true;
                               },
                               context, settings));
  }
  spdlog::info("[curate] 专题类型: {}", r.style_code);
  auto rule = request.style_rules.find(r.style_code);
  if (rule == request.style_rules.end()) {
    spdlog::error("[curate] 未知的专题类型: {}", r.style_code);
    throw Error("策展配置缺失");
  }
  // Refers into `request`, which was taken by value and so lasts until the threads of the later
  // phases have joined.
  const StyleRule& style = rule->second;
  spdlog::info("[curate] Phase 1: 生成专题结构");
  {
    const std::string prompt = placeholders_fill(curate_prompt_lookup(request.prompts, "phase1_structure"),
                                                 {{"{{ curator_role }}", style.curator_role},
                                                  {"{{ book_title }}", request.book.title},
                                                  {"{{ book_subtitle }}", request.book.subtitle},
                                                  {"{{ book_description }}", request.book.description},
                                                  {"{{ style_name }}", style.name},
                                                  {"{{ style_code }}", r.style_code},
                                                  {"{{ reader_pain }}", style.reader_pain},
                                                  {"{{ reader_aid }}", style.reader_aid},
                                                  {"{{ structure_rules }}", style.structure_rules},
                                                  {"{{ core_value_hint }}", core_value_hint(r.style_code)},
                                                  {"{{ essays_count }}", count},
                                                  {"{{ essays_list }}", list}});
    llm_usage_add(r.usage, json_retry_call(
                               "Phase 1", prompt, 0.4f, 16384,
                               [&](const json& v) {
                                 // Stored when the whole structure was readable, so `r.structure`
                                 // never holds half of one.
                                 auto s = structure_read(v);
                                 if (s) r.structure = std::move(*s);
                                 return s.has_value();
                               },
                               context, settings));
  }
  const size_t planned = r.structure.chapters.size();
  spdlog::info("[curate] 共 {} 章，核心价值: {}", planned, r.structure.core_value);
  spdlog::info("[curate] Phase 1.5 + 2 + 3 并发（引言 + {} 章 + 金句墙）", planned);
  // The threads read `r.structure` by reference; `r` is not changed until this call returns.
  LaterPhases later = curate_later_phases(request, style, r.style_code, r.structure, context, settings);
  llm_usage_add(r.usage, later.intro_usage);
  llm_usage_add(r.usage, later.chapter_usage);
  llm_usage_add(r.usage, later.golden_usage);
  spdlog::info("[curate] {}/{} 章完成，{} 条金句", later.chapters.size(), planned, later.golden.size());
  for (auto& c : later.chapters) c.content = chapter_clean(std::move(c.content));
  r.intro = intro_clean(std::move(later.intro));
  r.chapters = std::move(later.chapters);
  r.golden_sentences = std::move(later.golden);
  // Taken last, so the time spent cleaning is included.
  r.elapsed_ms = elapsed_ms_since(t0, clock);
  return r;
}

CurateFullRequest curate_request_parse(const std::string& text) {
  // The false argument makes malformed text come back as a discarded value instead of a parse
  // exception, so the caller gets an Error.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw Error("策展请求不是合法的 JSON 对象");
  // Checked first so that a missing member and a badly shaped one give different messages; j[k] on
  // an absent name would also insert a null.
  for (const char* k : {"book", "prompts", "style_rules"})
    if (!j.contains(k)) throw Error(fmt::format("策展请求缺少 {}", k));
  const auto bad = [](const char* what) { return Error(fmt::format("策展请求的 {} 格式不对", what)); };
  CurateFullRequest r;
  const json& b = j["book"];
  if (!b.is_object() || !read_text(b, "title", r.book.title, false) ||
      !read_text(b, "subtitle", r.book.subtitle, false) ||
      !read_text(b, "keywords", r.book.keywords, false) ||
      !read_text(b, "description", r.book.description, false))
    throw bad("book");
  if (!j["prompts"].is_object()) throw bad("prompts");
  // These take precedence over the built-in templates in curate_prompt_lookup, and an empty string
  // does so too.
  for (const auto& [k, v] : j["prompts"].items()) {
    if (!v.is_string()) throw bad("prompts");
    r.prompts[k] = v.get<std::string>();
  }
  if (!j["style_rules"].is_object()) throw bad("style_rules");
  for (const auto& [k, v] : j["style_rules"].items()) {
    StyleRule s;
    if (!v.is_object() || !read_text(v, "name", s.name, false) ||
        !read_text(v, "curator_role", s.curator_role, false) ||
        !read_text(v, "reader_pain", s.reader_pain, false) ||
        !read_text(v, "reader_aid", s.reader_aid, false) ||
        !read_text(v, "structure_rules", s.structure_rules, false))
      throw bad("style_rules");
    r.style_rules[k] = std::move(s);
  }
  // May be absent, which leaves the list empty. A null is present but not an array, so it is
  // refused, unlike the null text members above.
  if (j.contains("candidates")) {
    if (!j["candidates"].is_array()) throw bad("candidates");
    for (const auto& c : j["candidates"]) {
      CandidateEssay e;
      // The index is required because chapter plans name their sources by it. Duplicates are not
      // refused here; chapter_prompt takes the first match.
      if (!c.is_object() || !c.contains("index") || !read_u64(c["index"], e.index) ||
          !read_text(c, "title", e.title, false) || !read_text(c, "date", e.date, false) ||
          !read_text(c, "summary", e.summary, false) || !read_text(c, "raw", e.raw, false))
        throw bad("candidates");
      if (c.contains("top_cards")) {
        if (!c["top_cards"].is_array()) throw bad("candidates");
        for (const auto& t : c["top_cards"]) {
          if (!t.is_string()) throw bad("candidates");
          e.top_cards.push_back(t.get<std::string>());
        }
      }
      r.candidates.push_back(std::move(e));
    }
  }
  return r;
}

// Uses ordered_json because plain json would sort the members by name and lose the answer's order.
std::string curate_result_json(const CurateResult& r) {
  nlohmann::ordered_json j;
  j["style_code"] = r.style_code;
  nlohmann::ordered_json s;
  s["core_value"] = r.structure.core_value;
  s["thread"] = r.structure.thread;
  s["excluded_essays"] = r.structure.excluded_essays;
  s["chapters"] = nlohmann::ordered_json::array();
  for (const auto& c : r.structure.chapters) {
    nlohmann::ordered_json p;
    p["number"] = c.number;
    p["title"] = c.title;
    p["focus"] = c.focus;
    p["advance_point"] = c.advance_point;
    p["narrative_outline"] = c.narrative_outline;
    p["source_essays"] = c.source_essays;
    s["chapters"].push_back(std::move(p));
  }
  j["structure"] = std::move(s);
  j["intro"] = r.intro;
  // Set up as an array first, so an empty list is written as [] and not as null.
  j["chapters"] = nlohmann::ordered_json::array();
  // The library reads a list of pairs that begin with a string as an object, so each chapter
  // becomes one object with three members.
  for (const auto& c : r.chapters)
    j["chapters"].push_back({{"number", c.number}, {"title", c.title}, {"content", c.content}});
  j["golden_sentences"] = nlohmann::ordered_json::array();
  for (const auto& g : r.golden_sentences)
    j["golden_sentences"].push_back(
        {{"text", g.text}, {"source", g.source}, {"date", g.date}, {"context", g.context}});
  j["total_input_tokens"] = r.usage.input;
  j["total_output_tokens"] = r.usage.output;
  j["total_reasoning_tokens"] = r.usage.reasoning;
  j["usage_reported"] = r.usage.usage_reported;
  j["elapsed_ms"] = r.elapsed_ms;
  return j.dump();
}

}  // namespace varo::knowledge
