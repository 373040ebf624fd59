/*
 * Checks topic curation from the reading of a single model answer up to a whole curation, with
 * fakes in place of a real model. ScriptedModel plays back a fixed list of steps for the retry
 * tests, while PhaseModel picks its reply from the prompt text for the full runs. Both hand out a
 * lambda that points back at the fake, so the fake must stay alive until the call under test
 * returns. Answers made by says() carry one fixed usage, so the expected totals are plain sums of
 * it.
 */
#include "core/knowledge/curate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/ai/job_context.h"
#include "core/ai/journal.h"
#include "core/error/error.h"
#include "libs/platform/clock.h"

namespace varo::knowledge {
namespace {

using nlohmann::json;

TEST(LlmJsonExtract, TheFourRulesInOrder) {
  const std::string obj = "{\"a\": 1}";
  EXPECT_EQ(llm_json_extract("  " + obj + "\n")["a"], 1);
  EXPECT_EQ(llm_json_extract("看这里：\n```json\n" + obj + "\n```\n完")["a"], 1);
  // Two fenced blocks: the first one, closed by its own fence.
  EXPECT_EQ(llm_json_extract("```json\n" + obj + "\n```\n或者：\n```json\n{\"b\": 2}\n```")["a"], 1);
  // There is no fence here, so the object has to be found by its braces, with prose before and
  // after it.
  EXPECT_EQ(llm_json_extract("前面的话。" + obj + " 后面的话。")["a"], 1);
  // Upper-case fence with CR LF matches no marker; the braces rule reads it.
  EXPECT_EQ(llm_json_extract("```JSON\r\n" + obj + "\r\n```")["a"], 1);
  // A raw carriage return inside a text value: only the control rule reads it.
  EXPECT_EQ(llm_json_extract("{\"t\": \"a\rb\"}")["t"], "ab");
  // A raw line feed is kept by that rule, so the answer stays unreadable.
  EXPECT_THROW(llm_json_extract("{\"t\": \"a\nb\"}"), Error);
  // An array buried in prose is not dug out the way an object is, so this ends in the format
  // error. The last case shows that an array does pass when it is the whole trimmed answer.
  try {
    llm_json_extract("答案是 [1, 2, 3] 就这样");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "LLM 输出格式错误");
  }
  EXPECT_TRUE(llm_json_extract("\xE3\x80\x80[1]\xE3\x80\x80").is_array());  // U+3000 trimmed
}

// A model that answers from a script and records what it was asked.
struct ScriptedModel {
  // Guards the script position and both records, so the sender can be called from several threads.
  std::mutex mu;
  std::vector<std::function<LlmAnswer(const LlmCallOptions&, const std::string&, LlmCallBudget&)>> steps;
  std::vector<float> temperatures;
  std::vector<std::string> prompts;
  size_t next = 0;
  ModelSend sender() {
    return [this](const LlmCallOptions& o, const std::string& p, LlmCallBudget& b) {
      // The step is copied out under the lock and run after the lock is released, so a slow or
      // throwing step does not hold up another call.
      std::function<LlmAnswer(const LlmCallOptions&, const std::string&, LlmCallBudget&)> step;
      {
        std::lock_guard lk(mu);
        temperatures.push_back(o.temperature);
        prompts.push_back(p);
        // A call beyond the end of the script raises std::out_of_range from at(), so an unplanned
        // extra attempt does not pass for an ordinary Error.
        step = steps.at(next++);
      }
      return step(o, p, b);
    };
  }
};

LlmAnswer says(std::string text, bool truncated = false) {
  LlmAnswer a;
  a.text = std::move(text);
  // Every answer adds 10, 5, 1 and a set "reported" flag to a running total; the sums expected in
  // the tests below rest on these numbers.
  a.usage = {10, 5, 1, true};
  a.truncated = truncated;
  return a;
}

// Each attempt fails for its own reason: a thrown error, a truncated answer, and an answer the
// check turns down. The second one holds {"ok": true} and would pass the check if it were parsed,
// so the final failure shows that truncation is enough to reject it.
TEST(JsonRetryCall, DirectEndpointRetriesWithRisingTemperatureAndTwoPauses) {
  platform::FakeClock clock;
  AiCallContext ctx{&clock, {}};
  ScriptedModel m;
  m.steps = {[](auto&, auto&, auto&) -> LlmAnswer { throw Error("连不上"); },   // no usage: flag cleared
             [](auto&, auto&, auto&) { return says("{\"ok\": true}", true); },  // truncated: never parsed
             [](auto&, auto&, auto&) { return says("{\"other\": 1}"); }};
  CurateSettings s;
  s.send = m.sender();
  try {
    json_retry_call(
        "Phase 1", "p", 0.4f, 100, [](const json& v) { return v.contains("ok"); }, ctx, s);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "[curate] Phase 1 3 次重试后仍失败");
    const auto* f = e.find<LlmCallFailed>();
    ASSERT_NE(f, nullptr);
    // Two of the three attempts returned an answer: 10+10, 5+5 and 1+1. The first threw without
    // any usage, so it adds nothing but leaves the flag false, marking the total as incomplete.
    EXPECT_EQ(f->spent, (UsageTotals{20, 10, 2, false}));
  }
  ASSERT_EQ(m.temperatures.size(), 3u);
  // The temperature climbs by 0.15 per attempt from the caller's 0.4.
  EXPECT_FLOAT_EQ(m.temperatures[0], 0.4f);
  EXPECT_FLOAT_EQ(m.temperatures[1], 0.55f);
  EXPECT_FLOAT_EQ(m.temperatures[2], 0.7f);
  // Three attempts leave two gaps, and each gets a pause of five seconds; no pause follows the
  // last failure.
  EXPECT_EQ(clock.sleeps(),
            (std::vector<std::chrono::milliseconds>{std::chrono::seconds(5), std::chrono::seconds(5)}));
}

TEST(JsonRetryCall, GatewayKeepsTemperatureStopsOnSpentBudgetAndWithdrawsRejectedAnswers) {
  platform::FakeClock clock;
  AiCallContext ctx{&clock, {}};
  ScriptedModel m;
  // The gateway used up all three sends in the first attempt.
  m.steps = {[](auto&, auto&, LlmCallBudget& b) {
    // The budget is passed by reference, so the step can spend it the way a gateway with its own
    // retries would. With nothing left, the unreadable answer must not lead to a second attempt.
    b.failure_budget = 0;
    return says("not json");
  }};
  CurateSettings s;
  s.target.is_gateway = true;
  s.send = m.sender();
  EXPECT_THROW(json_retry_call(
                   "Phase 0", "p", 0.3f, 100, [](const json&) { return true; }, ctx, s),
               Error);
  // One send and no pause: the loop ended on the spent budget, not on its own attempt count.
  EXPECT_EQ(m.next, 1u);
  EXPECT_TRUE(clock.sleeps().empty());

  // A gateway failure carrying usage comes back with the phase's total.
  ScriptedModel g;
  // The first answer parses but lacks "ok", so it is rejected while its usage still counts. The
  // settings keep is_gateway set from above.
  g.steps = {[](auto&, auto&, auto&) { return says("{\"bad\": 1}"); },
             [](auto&, auto&, auto&) -> LlmAnswer {
               throw Error::of(LlmCallFailed{{7, 7, 0, true}, "网关说不行"});
             }};
  s.send = g.sender();
  try {
    json_retry_call(
        "Phase 0", "p", 0.3f, 100, [](const json& v) { return v.contains("ok"); }, ctx, s);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "网关说不行");
    // The rejected answer and the failure are added up: 10+7, 5+7 and 1+0. Both reported their
    // usage, so the flag stays true, and the gateway's own message comes through unchanged.
    EXPECT_EQ(e.find<LlmCallFailed>()->spent, (UsageTotals{17, 12, 1, true}));
  }
  // The second attempt repeats 0.3, where the direct endpoint would have raised it.
  EXPECT_FLOAT_EQ(g.temperatures[1], 0.3f);
}

TEST(JsonRetryCall, RejectedAnswerLeavesTheJobJournal) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directory.
  auto dir = std::filesystem::temp_directory_path() / ("kb-journal-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  platform::FakeClock clock;
  AiCallJournal journal(dir, "job", JournalBook{}, clock);
  const std::string key(64, 'a');
  journal_store_result(journal, key, 0, says("{\"bad\": 1}"));
  ASSERT_EQ(journal.book().calls.at(key).results.size(), 1u);
  // The answer is addressed by its call key and its position under that key. Only the result goes:
  // at(key) on the next line still finds the call.
  ledger_withdraw(journal, {key, 0});
  EXPECT_TRUE(journal.book().calls.at(key).results.empty());
  journal.close();
  ledger_withdraw(journal, {key, 0});  // closed: logged, not thrown
  std::filesystem::remove_all(dir);
}

TEST(CuratePrompts, LookupFillingAndEssayRenderers) {
  EXPECT_EQ(curate_prompt_keys().size(), 11u);
  for (const auto& k : curate_prompt_keys()) EXPECT_FALSE(curate_prompt_lookup({}, k).empty()) << k;
  // An empty override wins over the built-in text, because the lookup asks whether the key is
  // present and not whether its text is empty.
  EXPECT_EQ(curate_prompt_lookup({{"phase3_golden", ""}}, "phase3_golden"), "");
  // Keys are matched with their case, so the capital P makes this one unknown.
  EXPECT_THROW(curate_prompt_lookup({}, "phase2_Popular"), Error);
  EXPECT_NE(curate_prompt_lookup({}, "phase0_classify").find("{{ essays_list }}"), std::string::npos);
  // Later placeholders run over earlier values; unknown ones stay.
  EXPECT_EQ(placeholders_fill("{{ a }}/{{ b }}/{{ c }}", {{"{{ a }}", "{{ b }}"}, {"{{ b }}", "B"}}),
            "B/B/{{ c }}");

  // The second essay has no cards and a text longer than the 5500 limit, which covers the empty
  // card line and the cut.
  std::vector<CandidateEssay> es = {{1, "甲", "2024-01-01", "摘一", {"卡1", "卡2"}, "正文一"},
                                    {2, "乙", "2024-02-02", "摘二", {}, std::string(6000, 'x')}};
  EXPECT_EQ(essays_list_render(es),
            "1. 【甲】(2024-01-01)\n   摘要：摘一\n   核心卡片：卡1、卡2\n\n\n"
            "2. 【乙】(2024-02-02)\n   摘要：摘二\n   核心卡片：\n");
  const std::string src = essays_source_text(es, "文章");
  EXPECT_EQ(src.find("── 文章 1：《甲》(2024-01-01) ──\n正文一\n\n" + std::string(40, '=') + "\n\n── 文章 2"),
            0u);
  // The closing mark of a label line is two three-byte characters and a line feed, 7 bytes. What
  // remains after the last one is the second essay's text alone, so this also shows that no
  // separator follows the final essay.
  EXPECT_EQ(src.size() - src.rfind("──\n") - 7, 5500u);
  EXPECT_EQ(essays_source_text({}, "x"), "");
  // Cut by characters, never inside one.
  CandidateEssay wide{3, "丙", "", "", {}, ""};
  // Each of these characters takes 3 bytes in UTF-8, so 5600 of them must shrink to 5500
  // characters, or 16500 bytes. A cut counted in bytes would give a different size.
  for (int i = 0; i < 5600; ++i) wide.raw += "字";
  const std::string w = essays_source_text({wide}, "文章");
  EXPECT_EQ(w.size() - w.rfind("──\n") - 7, 5500u * 3);
}

TEST(ChapterPrompt, NeighboursOpeningsAndSources) {
  const std::string t = "{{ chapter_context }}|{{ transition_hint }}|{{ opening_style }}|{{ essays_count }}";
  std::vector<CandidateEssay> cands;
  for (uint64_t i = 1; i <= 5; ++i) cands.push_back({i, "文" + std::to_string(i), "d", "", {}, "r"});
  // The plan cites essay 3 twice and an essay 99 that is not among the five candidates; the
  // rendered count at the end of the expected text is 2.
  ChapterPlan only{1, "唯一", "焦点", "", "大纲", {3, 3, 99}};
  // A null neighbour means there is no chapter on that side. With both null, the chapter is
  // announced as the opening and the finale at once, and the hint asks for a closing.
  const std::string p = chapter_prompt(t, "书", only, nullptr, nullptr, cands);
  EXPECT_NE(p.find("- 这是开篇\n- 这是终章|结尾做收束|用原文中一个具体细节或画面直接开头|2"),
            std::string::npos)
      << p;
  // Number 8 must get the same opening style as number 1 above, so the styles repeat. Number 0
  // lies below the first chapter and must still yield a style.
  ChapterPlan eight = only, zero = only, next{9, "下", "", "", "", {}};
  eight.number = 8;
  zero.number = 0;
  EXPECT_NE(chapter_prompt(t, "书", eight, &only, &next, cands).find("|用原文中一个具体细节"),
            std::string::npos);
  const std::string z = chapter_prompt(t, "书", zero, nullptr, &next, cands);
  EXPECT_NE(z.find("用一个对比开头"), std::string::npos);
  // With a next chapter present, the context names its number and title, and the hint changes from
  // closing the book to leading on.
  EXPECT_NE(z.find("- 后一章：第9章 下|结尾用 1-2 句过渡到下一章（不要写\"下一章我们将看到\"这种套话"),
            std::string::npos);
}

TEST(CurateClean, HeadingsSectionNamesAndBlankRuns) {
  struct Case {
    std::string in, chapter, intro;
  };
  // Each row gives the input, then the results of chapter_clean and intro_clean. Both turn "## "
  // into "### ", where the white space may be a line feed, and trim the ends. Only the chapter
  // version drops a line that is exactly a known section name and squeezes blank runs; only the
  // introduction version drops a leading "# " line, and then only when it opens the text.
  const Case cases[] = {
      {"## 标题\n正文", "### 标题\n正文", "### 标题\n正文"},
      {"##标题", "##标题", "##标题"},
      {"#### 深\n", "#### 深", "#### 深"},
      {"##\n下一行", "### 下一行", "### 下一行"},
      {"前\n### 核心原理  \n后", "前\n\n后", "前\n### 核心原理  \n后"},
      {"前\n###核心原理\n后", "前\n\n后", "前\n###核心原理\n后"},
      {"### 核心原理与误区\n", "### 核心原理与误区", "### 核心原理与误区"},
      {"a\n\n\n\n\nb", "a\n\nb", "a\n\n\n\n\nb"},
      {"# 大标题\n正文", "# 大标题\n正文", "正文"},
      {"正文\n# 末行", "正文\n# 末行", "正文\n# 末行"},
      {"#\n整行\n留下", "#\n整行\n留下", "留下"},
      {"前\r\n### 速查清单\r\n- [ ] 一", "前\r\n\n- [ ] 一", "前\r\n### 速查清单\r\n- [ ] 一"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chapter_clean(c.in), c.chapter) << c.in;
    EXPECT_EQ(intro_clean(c.in), c.intro) << c.in;
  }
}

// A whole curation against a model that answers by the phase it is asked.
struct PhaseModel {
  std::mutex mu;
  std::map<std::string, int> asked;
  std::function<std::string(const std::string& prompt)> answer;
  ModelSend sender() {
    return [this](const LlmCallOptions&, const std::string& p, LlmCallBudget&) {
      {
        std::lock_guard lk(mu);
        ++asked[p.substr(0, 12)];
      }
      // The reply is worked out after the lock is released, so an answer function that keeps state
      // must cope with concurrent calls itself.
      return says(answer(p));
    };
  }
};

// The built-in prompts are replaced by short tagged ones, so that a fake model can tell the phase,
// and for chapters the number, from the prompt alone. "popular" is the only style with rules and a
// chapter prompt here.
CurateFullRequest request_of(size_t essays) {
  CurateFullRequest r;
  r.book = {"读书之道", "副题", "", "关于 {{ style_code }} 的书"};
  for (uint64_t i = 1; i <= essays; ++i)
    r.candidates.push_back(
        {i, "篇" + std::to_string(i), "2024-01-0" + std::to_string(i), "摘要", {"卡"}, "原文"});
  r.style_rules["popular"] = {"大众科普", "科普编辑", "难", "帮", "规则"};
  r.prompts["phase0_classify"] = "P0 {{ essays_count }}";
  r.prompts["phase1_structure"] = "P1 {{ book_description }}";
  r.prompts["phase15_intro"] = "I15 {{ essays_count }}";
  r.prompts["phase2_popular"] = "P2 {{ chapter_number }}";
  r.prompts["phase3_golden"] = "P3";
  return r;
}

// Chapters keep the order of the given numbers, and each cites essay 1, so the request needs at
// least one candidate.
std::string structure_of(std::vector<int> numbers) {
  json ch = json::array();
  for (int n : numbers)
    ch.push_back({{"number", n}, {"title", "章" + std::to_string(n)}, {"source_essays", {1}}});
  return json{{"core_value", "价值"}, {"chapters", ch}}.dump();
}

TEST(CurateFull, RunsEveryPhaseAndOrdersChaptersByNumber) {
  platform::FakeClock clock;
  AiCallContext ctx{&clock, {}};
  PhaseModel m;
  std::atomic<int> chapter3_calls{0};
  m.answer = [&](const std::string& p) -> std::string {
    if (p.rfind("P0", 0) == 0) return "{\"recommended_style\": \"popular\", \"reason\": \"x\"}";
    if (p.rfind("P1", 0) == 0) {
      // The description itself contains {{ style_code }}. It must be filled in first and the style
      // code afterwards, or the placeholder would reach the model.
      EXPECT_EQ(p, "P1 关于 popular 的书");
      // The plan arrives as 2, 1, 3, yet the result below must come out as 1, 2, 3.
      return "```json\n" + structure_of({2, 1, 3}) + "\n```";
    }
    if (p.rfind("I15", 0) == 0) return "{\"intro\": \"# 删掉\\n## 引言\\n内容\"}";
    // Chapter 3 first gives text that is not JSON, then a good answer, which forces exactly one
    // retry.
    if (p == "P2 3") return chapter3_calls++ ? "{\"content\": \"三\"}" : "截断了";
    if (p.rfind("P2", 0) == 0) return "{\"title\": 5, \"content\": \"## 小节\\n正文\"}";
    // Of the three entries only two survive. The last has a number under "text" and is skipped,
    // although its "sentence" holds a usable string.
    return "{\"golden_sentences\": [\"金句一\", {\"quote\": \"金句二\", \"source\": \"《篇1》\"}, {\"text\": "
           "3, "
           "\"sentence\": \"跳过\"}]}";
  };
  CurateSettings s;
  s.send = m.sender();
  CurateResult r = curate_full(request_of(3), ctx, s);
  EXPECT_EQ(r.style_code, "popular");
  ASSERT_EQ(r.chapters.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(r.chapters[i].number, i + 1);
  EXPECT_EQ(r.chapters[0].title, "章1");  // a title that is not a text keeps the plan's
  EXPECT_EQ(r.chapters[0].content, "### 小节\n正文");
  EXPECT_EQ(r.intro, "### 引言\n内容");
  ASSERT_EQ(r.golden_sentences.size(), 2u);
  EXPECT_EQ(r.golden_sentences[1].text, "金句二");
  EXPECT_EQ(r.golden_sentences[1].source, "《篇1》");
  EXPECT_EQ(chapter3_calls.load(), 2);
  // 2 + 3 chapters + intro + golden answers, one retry of chapter 3.
  EXPECT_EQ(r.usage.input, 10u * 8);
  EXPECT_TRUE(r.usage.usage_reported);
  const json out = json::parse(curate_result_json(r));
  std::vector<std::string> keys;
  for (const auto& [k, _] : out.items()) keys.push_back(k);
  EXPECT_EQ(keys.front(), "chapters");  // parsed back into sorted order; the writer keeps the answer's
  // The order of members can only be checked on the raw text, since parsing sorts them.
  EXPECT_EQ(curate_result_json(r).rfind("{\"style_code\":", 0), 0u);
}

TEST(CurateFull, ToleratesOneFailedChapterNotTwoAndUnknownStyleStops) {
  platform::FakeClock clock;
  AiCallContext ctx{&clock, {}};
  // The failing set holds whole prompts such as "P2 3". A listed chapter answers with broken JSON
  // on every attempt, so it is lost for good and not merely retried.
  auto run = [&](std::set<std::string> failing, std::string style) {
    PhaseModel m;
    m.answer = [=](const std::string& p) -> std::string {
      if (p.rfind("P0", 0) == 0) return json{{"recommended_style", style}}.dump();
      if (p.rfind("P1", 0) == 0) return structure_of({1, 2, 3, 4, 5, 6, 7});
      if (p.rfind("I15", 0) == 0) return "\"短引言\"";
      if (failing.count(p)) return "不是 JSON";
      if (p.rfind("P2", 0) == 0) return "{\"content\": \"c\"}";
      return "{\"golden_sentences\": []}";  // rejected every time: an empty wall
    };
    CurateSettings s;
    s.send = m.sender();
    return curate_full(request_of(2), ctx, s);
  };
  CurateResult one = run({"P2 3"}, "popular");
  // One lost chapter out of seven leaves six and the curation still succeeds; the second run loses
  // two and fails as a whole.
  EXPECT_EQ(one.chapters.size(), 6u);
  // The flag ends up false although each answer reported its usage.
  EXPECT_FALSE(one.usage.usage_reported);
  EXPECT_TRUE(one.golden_sentences.empty());
  EXPECT_EQ(one.intro, "短引言");
  try {
    run({"P2 3", "P2 5"}, "popular");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "策展失败");
  }
  try {
    // The leading blank is not trimmed away, so the code matches no configured style.
    run({}, " popular");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "策展配置缺失");
  }
  EXPECT_EQ(core_value_hint("manual"), "【可执行】");
  EXPECT_EQ(core_value_hint("custom"), "【新视角 + 金句】");
}

TEST(CurateFull, FailedIntroductionFailsTheCurationWhateverTheChapters) {
  platform::FakeClock clock;
  AiCallContext ctx{&clock, {}};
  PhaseModel m;
  m.answer = [&](const std::string& p) -> std::string {
    if (p.rfind("P0", 0) == 0) return "{\"recommended_style\": \"popular\"}";
    if (p.rfind("P1", 0) == 0) return structure_of({1, 2});
    if (p.rfind("I15", 0) == 0) return "{\"text\": \"太短\"}";  // under 201 characters: rejected
    if (p == "P2 1") return "no";                               // one failed chapter alone would be tolerated
    if (p.rfind("P2", 0) == 0) return "{\"content\": \"c\"}";
    return "{\"golden_sentences\": [\"g\"]}";
  };
  CurateSettings s;
  s.send = m.sender();
  try {
    curate_full(request_of(1), ctx, s);
    FAIL();
  } catch (const Error& e) {
    // Chapter 1 fails as well, but the caller sees the introduction's error, still carrying the
    // usage spent.
    EXPECT_EQ(e.message(), "[curate] Phase 1.5 3 次重试后仍失败");
    ASSERT_NE(e.find<LlmCallFailed>(), nullptr);
  }
}

TEST(CurateRequest, ReaderNeedsItsMembers) {
  // A book and prompts alone are not enough; the request below adds style rules and candidates and
  // is accepted.
  EXPECT_THROW(curate_request_parse("{\"book\": {}, \"prompts\": {}}"), Error);
  auto r = curate_request_parse(
      R"({"book": {"title": "T"}, "prompts": {}, "style_rules": {"popular": {"name": "大众科普"}},
          "candidates": [{"index": 4, "title": "a", "top_cards": ["x"]}]})");
  EXPECT_EQ(r.book.title, "T");
  // The index is the one given in the request, not the position in the list.
  EXPECT_EQ(r.candidates.at(0).index, 4u);
  EXPECT_EQ(r.style_rules.at("popular").name, "大众科普");
}

}  // namespace
}  // namespace varo::knowledge
