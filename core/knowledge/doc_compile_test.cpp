/*
 * Tests the compiling of documents with scripted answers in place of a model. The first tests feed
 * text straight to compile_output_parse and compile_chunks. The later ones pass compile_document a
 * send function that records what it was asked and returns fixed JSON, throws or answers with
 * plain prose. On long documents that function is called from several threads at once, so what it
 * records is atomic or guarded by a mutex.
 */
#include "core/knowledge/doc_compile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/error/error.h"

namespace varo::knowledge {
namespace {

using nlohmann::json;

// Kinds outside these two lists, such as brand, unknown and opposes below, are the ones the parser
// must drop.
const std::vector<std::string> kCards = {"term", "person", "event"};
const std::vector<std::string> kRelations = {"related_to", "part_of"};

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Returns the message of a thrown Error. The fixed text for no error makes a missing throw show up
// as a plain mismatch, while exceptions of other types pass through.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.message();
  }
  return "(no error)";
}

TEST(CompileParse, EachReadingRuleAndTheCutOffRescue) {
  const std::string good =
      R"({"summary":"总结","cards":[{"kind":"term","title":"甲","content_json":{"definition":"d"}}]})";
  // The cut-off case is used again below by its index, 5, so a new case must go after it or that
  // index must change.
  struct Case {
    const char* what;
    std::string text;
    std::string summary;  // empty: the error below
    std::string error;
  } cases[] = {
      {"the whole text", "  " + good + "\n", "总结", ""},
      {"a fenced json block", "好的：\n```json\n" + good + "\n```\n以上。", "总结", ""},
      {"a bare fence", "```\n" + good + "\n```", "总结", ""},
      {"prose around the braces", "结果如下 " + good + " 完毕", "总结", ""},
      {"a control character inside a string",
       R"({"summary":"总)" + std::string("\x01") +
           R"(结","cards":[{"kind":"term","title":"甲","content":"c"}]})",
       "总结", ""},
      {"cut off inside the second card",
       R"({"summary":"总结","cards":[{"kind":"term","title":"甲","content":"c"},{"kind":"term","title":"乙","content":"半)",
       "总结", ""},
      {"no JSON at all", "我无法完成。", "", "LLM 输出格式错误"},
      {"a record of the wrong shape", R"({"summary": 3})", "", "LLM 输出格式错误"},
      {"nothing kept", R"({"summary":"s","cards":[{"kind":"unknown","title":"x","content":"c"}]})", "",
       "编译未产出任何知识卡，请重试"},
  };
  for (const auto& c : cases) {
    if (c.summary.empty()) {
      // The wrong-shape case is valid JSON that read_raw refuses, and it ends with the same
      // message as text holding no JSON.
      EXPECT_EQ(error_of([&] { compile_output_parse(c.text, kCards, kRelations); }), c.error) << c.what;
      continue;
    }
    CompileParsed p;
    ASSERT_NO_THROW(p = compile_output_parse(c.text, kCards, kRelations)) << c.what;
    EXPECT_EQ(p.summary, c.summary) << c.what;
    ASSERT_FALSE(p.cards.empty()) << c.what;
    EXPECT_EQ(p.cards[0].title, "甲") << c.what;
  }
  // The cut-off answer keeps the complete card and the closed half one.
  const auto cut = compile_output_parse(cases[5].text, kCards, kRelations);
  ASSERT_EQ(cut.cards.size(), 2u);
  EXPECT_EQ(cut.cards[1].content, "半");
}

TEST(CompileParse, CardsAndRelationsThatCannotStandAreDropped) {
  // Each dropped entry breaks one rule: an empty kind, an empty title, an unknown kind, or a blank
  // text beside an empty object. Among the relations it is an empty end and an unknown kind. The
  // parser does not check that the ends of a relation name existing cards.
  const std::string text = R"({"summary":"s","markdown":"ignored","cards":[
    {"kind":"term","title":"留","content_json":{"definition":"d"},"reference":"第一段"},
    {"kind":"","title":"无类","content":"c"},
    {"kind":"term","title":"","content":"c"},
    {"kind":"brand","title":"未知类","content":"c"},
    {"kind":"person","title":"空","content":"  ","content_json":{}},
    {"kind":"person","title":"缺字段","content_json":{"other":"x"}}],
   "relations":[
    {"src":"留","dst":"缺字段","kind":"related_to","quote":"q","confidence":0.5},
    {"src":"留","dst":"","kind":"related_to"},
    {"src":"留","dst":"x","kind":"opposes"}]})";
  const auto p = compile_output_parse(text, kCards, kRelations);
  ASSERT_EQ(p.cards.size(), 2u);
  EXPECT_EQ(p.cards[0].title, "留");
  EXPECT_EQ(p.cards[0].reference, "第一段");
  EXPECT_EQ(json::parse(p.cards[0].content_json), json({{"definition", "d"}}));
  EXPECT_EQ(p.cards[1].title, "缺字段");  // a missing required field is only a warning
  ASSERT_EQ(p.relations.size(), 1u);
  EXPECT_FLOAT_EQ(p.relations[0].confidence, 0.5f);
}

TEST(CompileChunks, SectionsPackUpToTheLimitAndLongOnesAreCut) {
  // Limit 20: "# A\na" (5) and "## B\nb\n#### C" (13) share a chunk
  // (5 + 2 + 13): "#### C" does not split; "### D" (18) cannot join.
  const std::string doc =
      "# A\r\na\n## B\nb\n#### C\n### D\n" + repeat("d", 12) + "\n# E\n" + repeat("e", 30);
  // The last section has 34 characters, over the limit of 20, so it is cut rather than packed: its
  // heading line stands alone, and the 30 letters split into 20 and 10.
  const auto chunks = compile_chunks(doc, 20);
  ASSERT_EQ(chunks.size(), 5u) << json(chunks).dump();
  EXPECT_EQ(chunks[0], "# A\na\n\n## B\nb\n#### C");
  EXPECT_EQ(chunks[1], "### D\n" + repeat("d", 12));
  EXPECT_EQ(chunks[2], "# E");
  EXPECT_EQ(chunks[3], repeat("e", 20));
  EXPECT_EQ(chunks[4], repeat("e", 10));
  // Characters, not bytes.
  EXPECT_EQ(compile_chunks("# 标题\n" + repeat("字", 10), 20).size(), 1u);
}

// A minimal valid request. The first card type has a description, which the prompt check below
// looks for; the empty ones cover types without any.
CompileRequest doc_compile_request_of(std::string markdown) {
  CompileRequest q;
  q.markdown = std::move(markdown);
  q.card_types = {{"term", "术语", "概念"}, {"person", "人物", ""}};
  q.relation_types = {{"related_to", "相关", ""}};
  return q;
}

// The default usage is the same for each answer, so the totals expected below can be worked out by
// counting answers.
LlmAnswer answer(const json& body, UsageTotals usage = {10, 5, 1, true}) {
  LlmAnswer a;
  a.text = body.dump();
  a.usage = usage;
  return a;
}

TEST(CompileDocument, AShortDocumentIsOneCallAndComesBackLinked) {
  std::vector<std::pair<std::string, LlmCallOptions>> calls;
  const auto send = [&](const std::string& system, const std::string& user, const LlmCallOptions& o) {
    calls.emplace_back(user, o);
    EXPECT_NE(system.find("  - `term` (术语): 概念"), std::string::npos);
    return answer(
        {{"summary", "讲鲁迅。"},
         {"cards",
          {{{"kind", "person"}, {"title", "鲁迅"}, {"content_json", {{"bio", "作家"}}}},
           {{"kind", "term"}, {"title", "阿Q"}, {"content", "人物形象"}}}},
         {"relations", {{{"src", "鲁迅"}, {"dst", "阿Q"}, {"kind", "related_to"}, {"confidence", 0.9}}}}});
  };
  // The second line already holds one link, which must come back as it was and not be bracketed
  // twice.
  const auto r = compile_document(doc_compile_request_of("鲁迅写了阿Q。\n[[鲁迅]]与阿Q\n"), send);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "文档：\n\n鲁迅写了阿Q。\n[[鲁迅]]与阿Q\n");
  // Half of this short text is far below the floor, so the budget is the floor of the single-call
  // path.
  EXPECT_EQ(calls[0].second.max_tokens, 8192u);
  EXPECT_EQ(calls[0].second.max_attempts, 3u);
  EXPECT_FLOAT_EQ(calls[0].second.temperature, 0.1f);
  EXPECT_EQ(r.markdown, "[[鲁迅]]写了[[阿Q]]。\n[[鲁迅]]与[[阿Q]]");
  EXPECT_EQ(r.summary, "讲鲁迅。");
  ASSERT_EQ(r.cards.size(), 2u);
  EXPECT_EQ(r.cards[0].title, "鲁迅");  // the answer's order on this path
  EXPECT_EQ(r.usage, (UsageTotals{10, 5, 1, true}));

  // Refusals before any call, then an answer that cannot be read.
  calls.clear();
  // Its text is valid, so the missing card types are the one thing left to refuse. The checks run
  // in the order empty text, length, card types.
  auto no_types = doc_compile_request_of("x");
  no_types.card_types.clear();
  EXPECT_EQ(error_of([&] { compile_document(doc_compile_request_of(""), send); }), "文档内容为空");
  EXPECT_EQ(error_of([&] { compile_document(doc_compile_request_of(repeat("字", 200001)), send); }),
            "文档过长（200001 字符），上限 200000 字符");
  EXPECT_EQ(error_of([&] { compile_document(no_types, send); }), "编译配置缺失");
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(error_of([&] {
              compile_document(doc_compile_request_of("x"),
                               [](const std::string&, const std::string&, const LlmCallOptions&) {
                                 // The parser's own message for this prose is replaced on the
                                 // single-call path, so the general one is expected.
                                 LlmAnswer a;
                                 a.text = "抱歉";
                                 return a;
                               });
            }),
            "编译结果解析失败");
}

TEST(CompileDocument, ALongDocumentIsChunkedMergedAndDeduplicated) {
  // Five sections of 7000 characters: one chunk each.
  std::string doc;
  // Two sections together pass 14000 characters, over the default limit of 12000, so none share a
  // chunk. The total is above 35000, which selects the chunked path. The name stands in the first
  // section alone, where the link is checked at the end.
  for (int i = 1; i <= 5; ++i)
    doc += "# 第" + std::to_string(i) + "节\n" + (i == 1 ? "鲁迅" : "") + repeat("文", 7000) + "\n";
  std::mutex mu;
  std::vector<std::string> users;
  std::atomic<int> in_flight{0}, most{0};
  const auto send = [&](const std::string&, const std::string& user, const LlmCallOptions& o) -> LlmAnswer {
    const int now = ++in_flight;
    // Raises the recorded peak without a lock. A failed exchange reloads seen with the current
    // peak, and the loop ends once that is no lower than now.
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // A destructor does the decrement so that the count also falls when the third chunk's call
    // throws.
    struct Leave {
      std::atomic<int>& n;
      ~Leave() { --n; }
    } leave{in_flight};
    {
      // Several threads append here. Their order is not fixed, so the test checks the number of
      // calls and not their sequence.
      std::lock_guard<std::mutex> lock(mu);
      users.push_back(user.substr(0, user.find("\n")));
    }
    // Each chunk has about 7000 characters; half of that is about 3500, which is raised to the
    // chunk floor.
    EXPECT_EQ(o.max_tokens, 4096u);
    // The thrown error carries its own usage, which must turn up in the total although the chunk
    // gave no answer.
    if (user.starts_with("文档（第 3 部分）")) throw Error::of(LlmCallFailed{{7, 0, 0, true}, "AI 调用失败"});
    const bool second = user.starts_with("文档（第 2 部分）");
    // The same card from two chunks: the richer one is kept.
    json cards = {{{"kind", "person"},
                   {"title", "鲁迅"},
                   {"content_json", {{"bio", second ? "中国现代作家，著有《呐喊》" : "作家"}}}},
                  {{"kind", "term"}, {"title", second ? "B词" : "A词"}, {"content", "c"}}};
    json relations = {
        {{"src", "鲁迅"}, {"dst", "A词"}, {"kind", "related_to"}, {"confidence", second ? 0.8 : 0.3}}};
    // The first chunk's summary is empty, so the merge has to pass over it and take the second's.
    return answer({{"summary", second ? "第二块" : ""}, {"cards", cards}, {"relations", relations}});
  };
  const auto r = compile_document(doc_compile_request_of(doc), send);
  EXPECT_EQ(users.size(), 5u);
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(r.summary, "第二块");
  // Four answers bring eight cards, which merge into three: one person and two terms. Sorting by
  // kind and then title puts the person first.
  ASSERT_EQ(r.cards.size(), 3u);
  EXPECT_EQ(r.cards[0].kind, "person");
  EXPECT_EQ(json::parse(r.cards[0].content_json)["bio"], "中国现代作家，著有《呐喊》");
  EXPECT_EQ(r.cards[1].title, "A词");
  EXPECT_EQ(r.cards[2].title, "B词");
  ASSERT_EQ(r.relations.size(), 1u);
  EXPECT_FLOAT_EQ(r.relations[0].confidence, 0.8f);
  // Four answered chunks and the failed one's usage.
  EXPECT_EQ(r.usage, (UsageTotals{47, 20, 4, true}));
  EXPECT_TRUE(r.markdown.starts_with("# 第1节\n[[鲁迅]]文"));

  // Two failed chunks of five pass the tolerance of one.
  const auto two_fail = [&](const std::string& s, const std::string& user,
                            const LlmCallOptions& o) -> LlmAnswer {
    // The third chunk still throws inside send, while this one returns text that cannot be read.
    // Both ways of failing count alike, and 5 / 3 allows one.
    if (user.starts_with("文档（第 4 部分）")) {
      LlmAnswer a;
      a.text = "不是 JSON";
      return a;
    }
    return send(s, user, o);
  };
  EXPECT_EQ(error_of([&] { compile_document(doc_compile_request_of(doc), two_fail); }),
            "编译失败：2/5 块失败（容忍上限 1 块）");
}

}  // namespace
}  // namespace varo::knowledge
