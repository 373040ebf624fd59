/*
 * Checks the AI text tools from single helpers up to whole runs: cutting text into chunks,
 * building the request JSON, repairing tables, choosing prompts and tags, then the improve,
 * summary and translation runs that combine them. The helper tests compare literal inputs with
 * literal results. The run tests pass a FakeCaller in place of a model; it echoes the user text
 * between angle brackets, so the joined result shows where a chunk began and ended and in which
 * order the chunks were put together. Calls may come from several threads, so the order in which
 * they are recorded says nothing, and the tests rely on the joined text or on properties the calls
 * share.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/aitext/answer_clean.h"
#include "core/aitext/chat_body.h"
#include "core/aitext/chunker.h"
#include "core/aitext/prompts.h"
#include "core/aitext/runs.h"
#include "core/aitext/text_units.h"
#include "core/error/error.h"

namespace varo::aitext {
namespace {

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Counts characters through char_count, not bytes, so the numbers can be compared directly with
// the 4000 limit: "字" is three bytes but counts as one.
std::vector<uint64_t> sizes(const std::vector<std::string>& chunks) {
  std::vector<uint64_t> out;
  for (const auto& p : chunks) out.push_back(char_count(p));
  return out;
}

TEST(Chunker, KeepsParagraphsThenLinesThenSentences) {
  EXPECT_TRUE(paragraph_chunks("", 4000).empty());
  EXPECT_TRUE(paragraph_chunks("\n\n\n\n", 4000).empty());
  const std::string p1500 = repeat("a", 1500);
  // 1500 + 2 + 1500 fit; the third starts a new chunk.
  EXPECT_EQ(sizes(text_chunks_4000(p1500 + "\n\n" + p1500 + "\n\n" + p1500)),
            (std::vector<uint64_t>{3002, 1500}));
  // Exactly the limit is a chunk of its own; 3999 after one character does not fit (1 + 2 + 3999).
  EXPECT_EQ(sizes(text_chunks_4000(repeat("b", 4000))), (std::vector<uint64_t>{4000}));
  // One character, the two of the paragraph break and 3999 more make 4002, so the short paragraph
  // stays alone instead of being merged.
  EXPECT_EQ(sizes(text_chunks_4000("x\n\n" + repeat("c", 3999))), (std::vector<uint64_t>{1, 3999}));
  // A long paragraph is cut at whole lines joined with "\n".
  std::string lines;
  // Fifty lines of 99 characters plus 49 line breaks are 4999 characters in a single paragraph,
  // which forces the cut at line level.
  for (int i = 0; i < 50; ++i) lines += (i ? "\n" : "") + repeat("d", 99);
  auto by_lines = text_chunks_4000(lines);
  ASSERT_EQ(by_lines.size(), 2u);
  // Forty lines take 40 * 99 + 39 = 3999 characters and a 41st would bring that to 4099. The
  // newline at the cut belongs to neither chunk, hence the - 1.
  EXPECT_EQ(by_lines[0], lines.substr(0, 40 * 100 - 1));
  for (const auto& p : by_lines) EXPECT_EQ(p.find("\n\n"), std::string::npos);
  // Characters, not bytes: 4000 Chinese characters still fit one chunk.
  EXPECT_EQ(text_chunks_4000(repeat("字", 4000)).size(), 1u);
  // A long line without a break is cut every 4000 characters exactly.
  EXPECT_EQ(sizes(text_chunks_4000(repeat("字", 10000))), (std::vector<uint64_t>{4000, 4000, 2000}));
  // With "。" every 300 characters the cut falls right after one in the second half.
  const std::string sentence = repeat("句", 299) + "。";
  // 34 sentences of 300 characters are 10200 in all. The last sentence end within a 4000 limit is
  // at 3900, a multiple of 300.
  auto cut = text_chunks_4000(repeat(sentence, 34));
  // The last chunk is left out because it holds whatever remains and need not pass the halfway
  // mark. Writing i + 1 < size also avoids the unsigned wrap that size - 1 would give for an empty
  // result.
  for (size_t i = 0; i + 1 < cut.size(); ++i) {
    EXPECT_EQ(char_count(cut[i]) % 300, 0u) << i;
    EXPECT_GT(char_count(cut[i]), 2000u);
    // "。" takes three bytes in UTF-8, so the last three bytes are the last character.
    EXPECT_EQ(cut[i].substr(cut[i].size() - 3), "。");
  }
  // Joined without a separator, the chunks must give the input back: a cut inside a line neither
  // drops nor adds a character.
  std::string joined;
  for (const auto& p : cut) joined += p;
  EXPECT_EQ(joined, repeat(sentence, 34));
}

TEST(ChatBody, KeysInOrderOptionalOnesLeftOut) {
  ChatRequest r;
  r.model = "qwen3.5";
  // The content holds quotes, a backslash and a line break, the characters JSON must escape.
  // Parsing the body back further down shows that they survive the round trip.
  r.messages = {{"user", "说 \"你好\"\\\n第二行"}};
  r.max_tokens = 8192;
  r.temperature = 0.3f;
  const std::string body = chat_request_json(r);
  // rfind with position 0 can match only at the start, so this is a prefix test; the file uses the
  // same form throughout.
  EXPECT_EQ(body.rfind("{\"model\":\"qwen3.5\",\"messages\":[{\"role\":\"user\",", 0), 0u) << body;
  // The value has to print as the short 0.3. The float widened to double would read
  // 0.30000001192092896. The closing brace also proves that no optional key follows.
  EXPECT_NE(body.find("\"max_tokens\":8192,\"temperature\":0.3}"), std::string::npos) << body;
  EXPECT_EQ(body.find("response_format"), std::string::npos);
  EXPECT_EQ(body.find("enable_thinking"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(body)["messages"][0]["content"], r.messages[0].content);

  r.messages.insert(r.messages.begin(), {"system", "s"});
  r.temperature = 0.7f;
  r.response_format = "json_object";
  r.enable_thinking = false;
  const std::string full = chat_request_json(r);
  EXPECT_NE(full.find("\"temperature\":0.7,\"response_format\":{\"type\":\"json_object\"},"
                      "\"enable_thinking\":false}"),
            std::string::npos)
      << full;
  EXPECT_EQ(nlohmann::json::parse(full)["messages"][0]["role"], "system");
  // JSON has no notation for infinity, so the key stays and its value becomes null.
  r.temperature = std::numeric_limits<float>::infinity();
  EXPECT_NE(chat_request_json(r).find("\"temperature\":null"), std::string::npos);
}

// The first case splits into the cells a, b, gap, ---, ---, gap, 1, 2, gap, 3, 4: the delimiters
// start at index 3 and are two wide, which fits a header of two cells plus one gap. "| a | b |
// |---|---| | 1 |" fails because its last row needs eight cells and only seven exist, and "| x |
// --- |" because just one cell precedes the delimiter.
TEST(AnswerClean, SqueezedTablesGoBackIntoRows) {
  struct Case {
    std::string in, out;
    // Counts repaired lines, not the rows they were split into, so a table of four rows still
    // gives 1.
    uint64_t repaired;
  } cases[] = {
      {"前言\n| a | b | |---|---| | 1 | 2 | | 3 | 4 |\n后记",
       "前言\n| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n后记", 1},
      {"| 项目 | 说明 | | :--- | ---: |", "| 项目 | 说明 |\n| :--- | ---: |", 1},
      // Already in rows, or cells that do not fall into rows: unchanged.
      {"| a | b |\n|---|---|\n| 1 | 2 |", "| a | b |\n|---|---|\n| 1 | 2 |", 0},
      {"| a | b | |---|---| | 1 |", "| a | b | |---|---| | 1 |", 0},
      {"| x | --- |", "| x | --- |", 0},
      // Inside a code fence nothing is touched.
      {"```\n| a | b | |---|---| | 1 | 2 |\n```", "```\n| a | b | |---|---| | 1 | 2 |\n```", 0},
  };
  for (const auto& c : cases) {
    auto r = compressed_tables_repair(c.in);
    EXPECT_EQ(r.text, c.out) << c.in;
    EXPECT_EQ(r.repaired, c.repaired) << c.in;
  }
}

TEST(Prompts, ImproveTemplateChoice) {
  auto wm = improve_plan(std::string("writing_master"), std::nullopt, false);
  EXPECT_TRUE(wm.structured);
  EXPECT_EQ(wm.system_prompt.rfind("你是一位中文写作大师", 0), 0u);
  EXPECT_TRUE(wm.instructions.empty());
  EXPECT_TRUE(improve_plan(std::string("improve_writing_master"), std::nullopt, false).structured);
  // The same template is plain with the last argument false and structured with it true, whereas
  // writing_master above is structured even with false.
  auto mn = improve_plan(std::string("improve_meeting_notes"), std::nullopt, false);
  EXPECT_FALSE(mn.structured);
  EXPECT_TRUE(improve_plan(std::string("meeting_notes"), std::nullopt, true).structured);
  // The inline template wins; its mode follows the json switch alone.
  auto in = improve_plan(std::string("writing_master"), std::string("改写：{{text}}\n要简洁"), false);
  EXPECT_FALSE(in.structured);
  // The inline template is split at {{text}}: what stands before it becomes the system prompt, and
  // what follows becomes the instructions with the leading line break still in place.
  EXPECT_EQ(in.system_prompt, "改写：");
  EXPECT_EQ(in.instructions, "\n要简洁");
  // Turns a thrown Error into its message so that it can be compared as text. A call that does not
  // throw yields "no error", which then shows up as an ordinary mismatch.
  auto msg = [](auto f) {
    try {
      f();
    } catch (const Error& e) {
      return e.message();
    }
    return std::string("no error");
  };
  EXPECT_EQ(msg([] { improve_plan(std::string("x"), std::string("没有占位"), false); }),
            "模板必须包含 {{text}} 占位符");
  EXPECT_EQ(msg([] { improve_plan(std::string("subtitle_polish"), std::nullopt, false); }),
            "未提供 prompt_template 且内嵌模板 'subtitle_polish' 不存在");
  EXPECT_EQ(msg([] { improve_plan(std::nullopt, std::nullopt, false); }),
            "未提供 prompt_template 且内嵌模板 '' 不存在");
  // Instructions made of blanks add nothing. Others are trimmed at both ends and joined by a
  // single line break, so "\n要简洁 " does not leave an empty line.
  EXPECT_EQ(improve_user_message("段落", "   "), "段落");
  EXPECT_EQ(improve_user_message("段落", "\n要简洁 "), "段落\n要简洁");
}

TEST(Prompts, SummaryPromptChoice) {
  std::string p = summarize_prompt(std::nullopt, true, false);
  EXPECT_EQ(
      p.substr(p.size() - std::string("3–6 句，只输出摘要正文，基于原文不杜撰、不脑补未出现的内容。").size()),
      "3–6 句，只输出摘要正文，基于原文不杜撰、不脑补未出现的内容。");
  // A template of nothing but white space counts as no template, so the built-in prompt is chosen.
  EXPECT_EQ(summarize_prompt(std::string("  \n "), false, true), summarize_prompt(std::nullopt, false, true));
  EXPECT_EQ(summarize_prompt(std::string("  只要三点  "), true, true), "只要三点");
  // The prompt ends at the placeholder: "{{text}} 再说" is dropped and the space before it trimmed.
  EXPECT_EQ(summarize_prompt(std::string("先总结 {{text}} 再说"), false, false), "先总结");
}

TEST(Prompts, TagsAndSafeKeys) {
  std::string warn;
  EXPECT_EQ(summary_key_safe("summary_v2.x", &warn), "summary_v2.x");
  EXPECT_TRUE(warn.empty());
  for (const char* bad : {".x", "_x", "a..b", "a b", "a/b", "摘要"}) {
    warn.clear();
    std::string safe = summary_key_safe(bad, &warn);
    // "h_" and the eight hex digits of a 32-bit hash make ten characters, whatever the length of
    // the rejected key.
    EXPECT_EQ(safe.size(), 10u) << bad;
    EXPECT_EQ(safe.rfind("h_", 0), 0u) << bad;
    EXPECT_NE(warn.find(std::string("template key 含文件名非法字符（") + bad + "），sidecar 退化为 " + safe),
              std::string::npos);
  }
  // FNV-1a 32 of "a/b".
  EXPECT_EQ(summary_key_safe("a/b"), "h_3a8e75c1");
  EXPECT_EQ(improve_product_tag("improve_meeting_notes", false), "improved-meeting_notes");
  EXPECT_EQ(improve_product_tag("writing_master", true), "improved-writing_master-json");
  // "improve_" was dropped from improve_meeting_notes above but stays here, so the tag does not
  // come from simply cutting the prefix.
  EXPECT_EQ(improve_product_tag("improve_custom", false), "improved-improve_custom");
  EXPECT_EQ(improve_product_tag("", false), std::nullopt);
  EXPECT_EQ(summary_product_tag(std::nullopt, std::string("detail"), std::nullopt), "summary-detail");
  EXPECT_EQ(summary_product_tag(std::string("academic"), std::string("simple"), std::nullopt),
            "summary-academic-simple");
  // An empty last argument must not leave a trailing hyphen, as in "summary-".
  EXPECT_EQ(summary_product_tag(std::nullopt, std::nullopt, std::string("")), "summary");
  const std::string k1 = saved_template_key("notes", "甲");
  // The 16 characters after the name depend on the template's text, so two texts saved under one
  // name get different keys.
  EXPECT_EQ(k1.size(), std::string("mine-notes-").size() + 16);
  EXPECT_NE(k1, saved_template_key("notes", "乙"));
  EXPECT_EQ(translate_output_suffix("中文"), "zh");
  EXPECT_EQ(translate_output_suffix("zh"), "zh");
  EXPECT_EQ(translate_output_suffix("English"), "English");
  EXPECT_EQ(debug_optional(std::nullopt), "None");
  EXPECT_EQ(debug_optional(std::string("a\"b\\")), "Some(\"a\\\"b\\\\\")");
}

// Three entries must stay out of the block: the second Transformer, which equals the first once
// trimmed; Empty, whose translation is blank; and Case, whose last flag makes letter case count
// while the text has "case". GPU sets the other flag and is listed as kept. Kafka has no "zh"
// translation, and "zh-TW" does not stand in for it, so its translations are listed with their
// codes.
TEST(Prompts, GlossaryBlock) {
  std::vector<GlossaryTerm> g = {
      {"Transformer", {{"zh", "变换器"}, {"de", "Transformator"}}, {}, false, false},
      {" Transformer ", {{"zh", "重复"}}, {}, false, false},
      {"GPU", {{"zh", "图形处理器"}}, {}, true, false},
      {"Kafka", {{"en", "Kafka"}, {"zh-TW", "卡夫卡"}}, {"卡夫卡"}, false, false},
      {"Empty", {{"zh", ""}}, {}, false, false},
      {"Case", {{"zh", "大小写"}}, {}, false, true},
  };
  const std::string unit = "the transformer runs on a gpu, kafka and empty and case.";
  std::string b = glossary_block(g, unit, "中文");
  EXPECT_EQ(b,
            "术语对照表（翻译时严格使用以下对应译法，此表本身不参与翻译）：\n"
            "- Transformer → 变换器\n- GPU → (keep as-is, do not translate)\n"
            "- Kafka → { en: Kafka, zh-TW: 卡夫卡 }\n\n");
  EXPECT_NE(glossary_block(g, unit, "Deutsch").find("- Transformer → Transformator"), std::string::npos);
  EXPECT_NE(glossary_block(g, unit, "Klingon").find("- Transformer → { zh: 变换器, de: Transformator }"),
            std::string::npos);
  // Without a matching term the heading is left out too, so the prompt gains nothing.
  EXPECT_EQ(glossary_block(g, "nothing here", "中文"), "");
  // An alias matches too.
  EXPECT_NE(glossary_block(g, "卡夫卡的小说", "中文").find("- Kafka →"), std::string::npos);
  // At most 50 matching entries; lines stop before 1500 UTF-16 units.
  std::vector<GlossaryTerm> many;
  std::string text;
  // Starting at 100 gives the names equal length, so none is contained in another and each matches
  // only itself. The first fifty are t100 to t149.
  for (int i = 0; i < 80; ++i) {
    many.push_back({"t" + std::to_string(100 + i), {{"zh", "译"}}, {}, false, false});
    text += "t" + std::to_string(100 + i) + " ";
  }
  std::string mb = glossary_block(many, text, "中文");
  EXPECT_NE(mb.find("- t149 → 译"), std::string::npos);
  EXPECT_EQ(mb.find("- t150"), std::string::npos);
  std::vector<GlossaryTerm> big;
  // A line such as "- w0 → " with 100 characters and its line break is 108 units, so about 13
  // lines fit below 1500. The length limit therefore applies long before the limit of 50 entries.
  for (int i = 0; i < 40; ++i)
    big.push_back({"w" + std::to_string(i), {{"zh", repeat("长", 100)}}, {}, false, false});
  std::string text2;
  for (int i = 0; i < 40; ++i) text2 += "w" + std::to_string(i) + " ";
  std::string bb = glossary_block(big, text2, "中文");
  // Drops the heading, since the limit is measured on the lines after it.
  std::string lines = bb.substr(bb.find('\n') + 1);
  EXPECT_LT(utf16_units(lines), 1500u);
}

TEST(Prompts, StructureGuardAndModelFamily) {
  const std::string table = "| a | b |\n|---|---|\n| 1 | 2 |";
  // keeps_answer tells which text must come back: the answer if its structure matches the source,
  // otherwise the source itself. In the formula cases an answer with three dollar signs passes
  // like its source, while one with two is refused.
  struct Case {
    std::string source, answer;
    bool keeps_answer;
  } cases[] = {
      {"段落", "", false},
      {table, "| A | B |\n|---|---|\n| 1 | 2 |", true},
      {table, "| A | B |\n|---|---|| 1 | 2 |", false},
      {"价格 $5，公式 $x$", "price $5, formula $x$", true},
      {"价格 $5，公式 $x$", "price $5, formula x$", false},
      {"用 `ls`", "use ``ls`", false},
      {"用 `ls`", "use `ls`", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(translation_shape_guard(c.source, c.answer), c.keeps_answer ? c.answer : c.source) << c.answer;
  EXPECT_EQ(mt_model_family(std::string("Tencent-HunYuan-MT")), ModelFamily::Dedicated);
  EXPECT_EQ(mt_model_family(std::string("hy-mt-1.5")), ModelFamily::Dedicated);
  EXPECT_EQ(mt_model_family(std::nullopt), ModelFamily::Default);
  EXPECT_EQ(mt_model_family(std::string("Qwen3")), ModelFamily::Default);
  EXPECT_EQ(mt_model_family(std::string("llama")), ModelFamily::Other);
  EXPECT_EQ(translate_timeout_secs(2999), 60u);
  EXPECT_EQ(translate_timeout_secs(10000), 130u);
  EXPECT_EQ(language_code("Deutsch"), "de");
  // The lookup is exact about letter case, unlike the model names above.
  EXPECT_EQ(language_code("deutsch"), std::nullopt);
}

// A caller that answers each call with its own user text, marked, and
// counts the calls open at once.
struct FakeCaller {
  // Guards calls, which the run's worker threads append to. The tests read calls without the lock,
  // after the run has returned.
  std::mutex mu;
  std::vector<ChatCall> calls;
  std::atomic<int> open{0}, peak{0};
  // Substrings looked for in the user text. They are set before a run and only read during it, so
  // they need no lock.
  std::set<std::string> truncate, fail;
  ChatCaller fn() {
    // The returned function keeps a pointer to this object, so the FakeCaller must outlive the run
    // that uses it.
    return [this](const ChatCall& c) {
      int now = ++open;
      int p = peak.load();
      // Raises peak without a lock. A failed exchange reloads p: with now = 3 and p = 2, if
      // another thread has just stored 4, p becomes 4 and the loop ends without lowering the peak.
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      // Gives other threads a chance to enter while this call still counts as open; otherwise
      // overlaps would seldom be seen.
      std::this_thread::yield();
      {
        std::lock_guard lk(mu);
        calls.push_back(c);
      }
      // Must come before the throw below, or a failing call would count as open for good.
      --open;
      // The call has been recorded by now, so failed calls appear in calls as well.
      for (const auto& f : fail)
        if (c.user.find(f) != std::string::npos) throw Error("调用失败：" + f);
      LlmAnswer a;
      a.text = "<" + c.user + ">";
      a.usage = {1, 2, 0, true};
      for (const auto& t : truncate) a.truncated = a.truncated || c.user.find(t) != std::string::npos;
      return a;
    };
  }
};

TEST(Runs, ImproveChunksComeBackInOrder) {
  FakeCaller f;
  std::string text;
  // Each paragraph has 3001 characters and two would need 6004, so every paragraph becomes a chunk
  // of its own.
  for (int i = 0; i < 10; ++i) text += (i ? "\n\n" : "") + std::to_string(i) + repeat("x", 3000);
  auto r = improve_run(f.fn(), text, std::string("meeting_notes"), std::nullopt, false);
  EXPECT_EQ(r.chunks, 10u);
  EXPECT_EQ(f.calls.size(), 10u);
  // Only an upper bound is checked, because how many calls really overlap depends on thread
  // scheduling.
  EXPECT_LE(f.peak.load(), 4);
  std::string want;
  for (int i = 0; i < 10; ++i) want += (i ? "\n\n<" : "<") + std::to_string(i) + repeat("x", 3000) + ">";
  EXPECT_EQ(r.text, want);
  // Ten answers with an output usage of 2 each show that usage is summed over the chunks.
  EXPECT_EQ(r.usage.output, 20u);
  // calls[0] is whichever call was recorded first, not necessarily chunk 0, so only values common
  // to the calls are checked on it.
  EXPECT_EQ(f.calls[0].max_tokens, 16384u);
  EXPECT_EQ(f.calls[0].system.rfind("你是一位会议纪要整理专家", 0), 0u);

  FakeCaller t;
  // The text is 4004 characters and falls into two chunks, of which only the second contains "3".
  // One truncated answer is enough to mark the whole result and put the note at its end.
  t.truncate = {"3"};
  auto cut =
      improve_run(t.fn(), "0a\n\n" + repeat("3", 4000), std::string("meeting_notes"), std::nullopt, false);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.text.substr(cut.text.size() - std::string(kTruncationNote).size()), kTruncationNote);

  FakeCaller bad;
  // One of the two chunks fails, and the run as a whole must throw rather than return the other
  // chunk's answer.
  bad.fail = {"坏"};
  EXPECT_THROW(
      improve_run(bad.fn(), "好\n\n" + repeat("坏", 4000), std::string("meeting_notes"), std::nullopt, false),
      Error);
  EXPECT_THROW(improve_run(bad.fn(), "", std::string("meeting_notes"), std::nullopt, false), Error);
  EXPECT_TRUE(bad.calls.empty() || bad.calls.size() <= 2u);
}

TEST(Runs, StructuredImproveHasTableAndRevision) {
  FakeCaller f;
  auto r = improve_run(f.fn(), "原文", std::string("writing_master"), std::nullopt, false);
  ASSERT_EQ(f.calls.size(), 2u);
  // The two calls may be recorded in either order, so a set shows that they differ. The result
  // still has a fixed order, with the checklist before the revised text.
  std::set<std::string> users;
  for (const auto& c : f.calls) users.insert(c.user);
  EXPECT_EQ(users.size(), 2u);
  EXPECT_EQ(r.text.rfind("### 错别字、语法规范及事实性错误核查清单\n\n<原文\n请将需要修改的地方", 0), 0u)
      << r.text;
  EXPECT_NE(r.text.find("\n\n---\n\n### 修改后的完整版本\n\n<原文\n请直接输出修订后的完整文章"),
            std::string::npos);
}

TEST(Runs, SummaryAndTranslation) {
  FakeCaller f;
  // 4000 + 2 + 1 characters are just over the limit, so the single last character gets a chunk and
  // a call of its own.
  auto s = summarize_run(f.fn(), repeat("甲", 4000) + "\n\n乙", summarize_prompt(std::nullopt, false, false));
  EXPECT_EQ(s.chunks, 2u);
  EXPECT_EQ(s.text, "<" + repeat("甲", 4000) + ">\n\n<乙>");
  EXPECT_EQ(f.calls[0].max_tokens, 8192u);

  const std::string doc = "# 标题\n\n正文 `x`\n\n```py\nprint('不译')\n```\n\n结尾\n";
  auto units = translate_units(doc);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_TRUE(units[0].translate);
  EXPECT_EQ(units[0].text, "# 标题\n\n正文 `x`");
  EXPECT_FALSE(units[1].translate);
  EXPECT_EQ(units[1].text, "```py\nprint('不译')\n```");
  EXPECT_EQ(units[2].text, "结尾");

  FakeCaller t;
  auto r = translate_run(t.fn(), doc, "English", std::string("口语化"),
                         {{"标题", {{"en", "Title"}}, {}, false, false}});
  // Three units but two calls: the code fence is copied through without a call, and the document's
  // final line break is restored at the end.
  EXPECT_EQ(t.calls.size(), 2u);
  EXPECT_EQ(r.text, "<# 标题\n\n正文 `x`>\n\n```py\nprint('不译')\n```\n\n<结尾>\n");
  // The term occurs only in the first unit and the order of calls is open, so it is enough that
  // one of the prompts carries the entry.
  bool glossary_sent = false;
  for (const auto& c : t.calls) {
    EXPECT_NE(c.system.find("翻译成English"), std::string::npos);
    EXPECT_NE(c.system.find("翻译要求：口语化"), std::string::npos);
    glossary_sent = glossary_sent || c.system.find("- 标题 → Title") != std::string::npos;
  }
  EXPECT_TRUE(glossary_sent);
}

}  // namespace
}  // namespace varo::aitext
