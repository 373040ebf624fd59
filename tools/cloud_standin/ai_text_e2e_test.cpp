// `varo tools translate / improve / summarize` end to end against the
// stand-in cloud: pricing and confirmation before any charge, products
// beside their inputs, refusals that leave no product, and reruns that are
// answered from the calls already paid for.
#include <gtest/gtest.h>

#include <tuple>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "libs/platform/files.h"
#include "testing/run_varo.h"
#include "tools/cloud_standin/test_standin.h"
#include "tools/cloud_standin/test_terminal.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using standin::testing::run_on_terminal;
using varo::testing::json_lines;
using varo::testing::RunResult;
using varo::testing::VaroEnv;

// The set-up is built as a local in the tests that use it, so its request log starts empty and
// then grows over the runs of that test. Counts are therefore cumulative: a test that expects 2
// chats after one run expects 4 after a forced second one. The helpers read the stub's log and the
// work folder, not the program's own report of what it did.
struct AiTextCloud : standin::testing::SignedIn {
  std::vector<varo::testing::StubRequest> chats() const {
    return standin.stub.requests_of("POST", "/v1/ai/chat/completions");
  }
  // Price requests. An empty list is how the tests show that a run asked for no price.
  std::vector<varo::testing::StubRequest> estimates() const {
    return standin.stub.requests_of("POST", "/v1/tasks/estimate");
  }
  // Chat requests whose user message contains `text`.
  size_t chats_with(const std::string& text) const {
    // Counts matching user messages, so a request holding two of them would add 2. System messages
    // are left out, which keeps text quoted in a prompt from being taken for document text.
    size_t n = 0;
    for (const auto& r : chats()) {
      // A body that is not JSON makes parse throw, so a malformed request fails the test instead
      // of going uncounted.
      const json body = json::parse(r.body);
      for (const auto& m : body["messages"])
        if (m["role"] == "user" && m["content"].get<std::string>().find(text) != std::string::npos) ++n;
    }
    return n;
  }
  // Names are relative to the work folder and may include a subfolder, such as
  // "second/copy_zh.md".
  std::string read(const std::string& name) const { return platform::read_file(env.work() / name); }
  bool exists(const std::string& name) const { return fs::exists(env.work() / name); }
};

// Plain byte search in UTF-8 text: case, spaces and line breaks in the needle must match exactly.
bool ai_text_has(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

// Presets saved on this computer with `varo prefs new` are found by name,
// and fetch nothing from the web.
TEST(AiTextEndToEnd, PresetsSavedOnThisComputerAreUsedByName) {
  AiTextCloud c;
  c.env.write("note.md", "正文一段。\n");
  c.env.write("mine.txt", "只改错别字：{{text}}");
  // Unlike the other two presets this one has no {{text}}: translate adds it to its own system
  // message as a requirement instead of using it as the whole prompt.
  c.env.write("dir.txt", "保留术语，口语化");
  c.env.write("sum.txt", "三句话概括：{{text}}");
  for (const auto& [kind, name, file] :
       std::vector<std::tuple<std::string, std::string, std::string>>{{"improve", "只改错字", "mine.txt"},
                                                                      {"translate", "口语", "dir.txt"},
                                                                      {"summarize", "三句", "sum.txt"}}) {
    // The saving runs must all succeed before any tool runs, since the names used below exist
    // nowhere else.
    auto saved = c.env.run({"prefs", "new", kind, name, "--file", file});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
  }
  auto r = c.env.run({"tools", "improve", "note.md", "--prompt", "只改错字", "--engine", "cloud", "-y"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(c.chats().size(), 1u);
  // messages[0] is the system message and holds the template up to its placeholder:
  // "只改错别字：{{text}}" becomes "只改错别字：". The size check above keeps the [0] in range.
  EXPECT_EQ(std::string(json::parse(c.chats()[0].body)["messages"][0]["content"]), "只改错别字：");

  auto t = c.env.run({"tools", "translate", "note.md", "--prompt", "口语", "--engine", "cloud", "-y"});
  ASSERT_EQ(t.exit_code, 0) << t.err;
  // back() is the newest request; the improve run's chat still stands at the front of the log.
  EXPECT_TRUE(ai_text_has(std::string(json::parse(c.chats().back().body)["messages"][0]["content"]),
                          "翻译要求：保留术语，口语化"));

  auto s = c.env.run({"tools", "summarize", "note.md", "--prompt", "三句", "--engine", "cloud", "-y"});
  ASSERT_EQ(s.exit_code, 0) << s.err;
  EXPECT_TRUE(
      ai_text_has(std::string(json::parse(c.chats().back().body)["messages"][0]["content"]), "三句话概括"));
  // This is the address that a preset given as "@id" is looked up at, so an empty list shows that
  // the three names were resolved without it.
  EXPECT_TRUE(c.standin.stub.requests_of("POST", "/v1/me/profiles/resolve").empty());
}

// Headings and prose, a table, then a code fence with prose after it. The fence divides the text
// into two translation units, hence the 2 chats per full run below. The whole text is 68 UTF-16
// units but 102 bytes, because its 17 non-ASCII characters take three bytes each.
const std::string kDoc =
    "# 标题\n\n正文第一段。\n\n| 甲 | 乙 |\n|---|---|\n| 1 | 2 |\n\n```\ncode 不译\n```\n\n结尾一句。\n";

TEST(AiTextEndToEnd, TranslateWritesBesideTheInputAndSkipsItNextTime) {
  AiTextCloud c;
  c.env.write("doc.md", kDoc);
  auto r = c.env.run({"tools", "translate", "doc.md", "--target", "English", "--engine", "cloud", "--yes"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Later checks read this file, so the test stops here if it was not written, with the program's
  // messages as the explanation.
  ASSERT_TRUE(c.exists("doc_English.md")) << r.err;
  const std::string out = c.read("doc_English.md");
  // Prose lines came back translated, the table, the code and the layout as they were.
  EXPECT_TRUE(
      ai_text_has(out,
                  "# 标题 〔English〕\n\n正文第一段。 〔English〕\n\n| 甲 | 乙 |\n|---|---|\n| 1 | 2 |\n\n"
                  "```\ncode 不译\n```\n\n结尾一句。 〔English〕\n"))
      << out;
  EXPECT_TRUE(ai_text_has(r.err, "📝 翻译: doc.md → doc_English.md")) << r.err;
  EXPECT_TRUE(ai_text_has(r.err, "✓ 翻译完成: doc_English.md (")) << r.err;
  // Two units (before and after the code), each one gateway call; no code sent.
  ASSERT_EQ(c.chats().size(), 2u);
  EXPECT_EQ(c.chats_with("code 不译"), 0u);
  for (const auto& q : c.chats()) {
    EXPECT_EQ(q.headers.at("x-varo-purpose"), "translate");
    EXPECT_EQ(q.headers.at("x-api-key"), "vk-standin-e2e");
    // The closing brace in the needle pins both the end of the number and its place as the last
    // member: 0.25, or another key after it, would not match.
    EXPECT_TRUE(ai_text_has(q.body, "\"temperature\":0.2}")) << q.body;
  }
  // With --yes no price is asked.
  EXPECT_TRUE(c.estimates().empty());

  // Run without a yes and without a terminal, yet it must succeed: with the product already there
  // and the input unchanged, nothing is left to confirm.
  auto again =
      c.env.run({"tools", "translate", "doc.md", "--target", "English", "--engine", "cloud", "--json"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_TRUE(ai_text_has(again.err, "已存在且未变更，跳过: doc_English.md（用 --force 强制覆盖）"))
      << again.err;
  EXPECT_TRUE(ai_text_has(again.err, "无可执行项（全部已存在；如需重跑加 --force）")) << again.err;
  auto lines = json_lines(again.out);
  ASSERT_EQ(lines.size(), 1u) << again.out;
  // dump() writes object keys in sorted order, so this compares keys and values whatever order the
  // program printed them in. An additional key would fail it.
  EXPECT_EQ(
      lines[0].dump(),
      R"({"input":"doc.md","kind":"translation","lang":"English","output":"doc_English.md","skipped":true})");
  // Still the 2 chats of the first run; the skipped one sent none.
  EXPECT_EQ(c.chats().size(), 2u);
}

TEST(AiTextEndToEnd, TranslateAppliesTheGlossaryAndTheRequirement) {
  AiTextCloud c;
  c.env.write("doc.md", "Kafka 的小说。\n");
  // The list mixes a # line, a full pair and a term with no translation. Kafka is the one term
  // that also occurs in the document.
  c.env.write("terms.csv", "# 术语\nKafka,卡夫卡\nGPU\n");
  auto r = c.env.run({"tools", "translate", "doc.md", "--glossary", "terms.csv", "--prompt", "更口语化",
                      "--engine", "cloud", "-y"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(c.chats().size(), 1u);
  const json body = json::parse(c.chats()[0].body);
  const std::string system = body["messages"][0]["content"];
  // No --target is given, so this line and the doc_zh.md name below also pin Chinese as the
  // default target.
  EXPECT_TRUE(ai_text_has(system, "翻译成中文。")) << system;
  EXPECT_TRUE(ai_text_has(system, "翻译要求：更口语化")) << system;
  // The heading and the Kafka row are matched as one piece, so an entry made from the "# 术语" line
  // and placed before Kafka would break the match.
  EXPECT_TRUE(
      ai_text_has(system, "术语对照表（翻译时严格使用以下对应译法，此表本身不参与翻译）：\n- Kafka → 卡夫卡"))
      << system;
  // GPU does not occur in the text: not sent.
  EXPECT_FALSE(ai_text_has(system, "GPU")) << system;
  EXPECT_TRUE(c.exists("doc_zh.md"));
}

TEST(AiTextEndToEnd, NothingIsChargedWithoutAQuoteAndAYes) {
  AiTextCloud c;
  c.env.write("doc.md", kDoc);
  // Blanks and a line break alone count as empty, although the file has three bytes.
  c.env.write("empty.md", "  \n");

  // Nobody to ask: the price is shown, the run refuses, nothing is sent.
  auto r = c.env.run({"tools", "translate", "doc.md", "--engine", "cloud"});
  // Having nobody to ask is a failure, while a person answering "n" further down ends with exit
  // code 0.
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(ai_text_has(r.err, "即将翻译 1 个文件：")) << r.err;
  EXPECT_TRUE(ai_text_has(r.err, "先预扣约")) << r.err;
  EXPECT_TRUE(ai_text_has(r.err, "没有扣任何额度。")) << r.err;
  EXPECT_TRUE(ai_text_has(r.err, "标准输入不是终端")) << r.err;
  EXPECT_TRUE(c.chats().empty());
  EXPECT_FALSE(c.exists("doc_zh.md"));
  ASSERT_EQ(c.estimates().size(), 1u);
  const json asked = json::parse(c.estimates()[0].body);
  EXPECT_EQ(asked["task_id"], "tools.translate");
  // text_chars holds one number per priced part. This document fits in one; the long document test
  // below shows two.
  ASSERT_EQ(asked["text_chars"].size(), 1u);
  const uint64_t units = asked["text_chars"][0];
  // The count is bounded, not fixed: it must lie above 0 and below 102, the byte length of kDoc.
  // It is then reused below as the expected value for the estimate and its quote.
  EXPECT_GT(units, 0u);
  EXPECT_LT(units, kDoc.size());  // counted in UTF-16 units, not bytes

  // Estimate only: one line per document, the empty one named with its reason.
  auto e = c.env.run({"tools", "translate", "doc.md", "empty.md", "--engine", "cloud", "--estimate"});
  ASSERT_EQ(e.exit_code, 0) << e.err;
  auto lines = json_lines(e.out);
  // The warning comes first although empty.md was named second on the command line, so the indexes
  // below follow output order, not argument order.
  ASSERT_EQ(lines.size(), 2u) << e.out;
  EXPECT_EQ(lines[0]["type"], "warning");
  EXPECT_EQ(lines[0]["reason"], "empty");
  EXPECT_EQ(lines[0]["input"], "empty.md");
  EXPECT_EQ(lines[1]["type"], "estimate");
  EXPECT_EQ(lines[1]["input"], "doc.md");
  EXPECT_EQ(lines[1]["output"], "doc_zh.md");
  // A separate run must arrive at the same count as the refused one, since the file did not change
  // between them.
  EXPECT_EQ(lines[1]["data"]["predeductedChars"], units);
  EXPECT_TRUE(lines[1]["data"].contains("predeductedMc"));
  // rfind with position 0 can match only at the very start, so this is a prefix test. With 12
  // units the quote would have to begin with "t1:12:". What follows the second colon is left open.
  EXPECT_EQ(lines[1]["quote"].get<std::string>().rfind("t1:" + std::to_string(units) + ":", 0), 0u);
  EXPECT_TRUE(c.chats().empty());

  // A quote confirmed earlier lets the run go ahead unasked, only while it
  // still matches the file.
  auto stale = c.env.run({"--expect-quote",
                          "doc.md=t1:1:1-0000000000000000000000000000000000000000000000000000000000000000",
                          "tools", "translate", "doc.md", "--engine", "cloud"});
  // A quote that does not match stops the run with an error; it does not fall back to asking
  // again.
  EXPECT_NE(stale.exit_code, 0);
  EXPECT_TRUE(ai_text_has(stale.err, "翻译：doc.md 和确认时的报价对不上")) << stale.err;
  EXPECT_TRUE(c.chats().empty());

  // On a terminal: "n" declines, nothing is sent.
  auto [no_code, no_seen] =
      run_on_terminal(c.env, {"tools", "translate", "doc.md", "--engine", "cloud"}, "n");
  // Declining is a normal ending, so the exit code is 0 although nothing was produced.
  EXPECT_EQ(no_code, 0) << no_seen;
  EXPECT_TRUE(ai_text_has(no_seen, "当前余额：")) << no_seen;
  EXPECT_TRUE(ai_text_has(no_seen, "已取消。")) << no_seen;
  EXPECT_TRUE(ai_text_has(no_seen, "没有扣任何额度。")) << no_seen;
  EXPECT_TRUE(c.chats().empty());
  EXPECT_FALSE(c.exists("doc_zh.md"));

  // An empty answer is yes.
  auto [yes_code, yes_seen] =
      run_on_terminal(c.env, {"tools", "translate", "doc.md", "--engine", "cloud"}, "");
  EXPECT_EQ(yes_code, 0) << yes_seen;
  // The first chats of this test: every earlier run stopped before sending. There are two because
  // the code fence splits kDoc.
  EXPECT_EQ(c.chats().size(), 2u);
  EXPECT_TRUE(c.exists("doc_zh.md"));

  // The quote of the estimate, handed back, runs without a terminal.
  auto quoted = c.env.run({"--expect-quote", "doc.md=" + lines[1]["quote"].get<std::string>(), "tools",
                           "translate", "doc.md", "--engine", "cloud", "--force"});
  EXPECT_EQ(quoted.exit_code, 0) << quoted.err;
  EXPECT_EQ(c.chats().size(), 4u);
}

TEST(AiTextEndToEnd, ARefusedCallLeavesNoProductAndFailsTheRun) {
  AiTextCloud c;
  c.env.write("ok.md", "好的一段。\n");
  // The fence makes two units and only the second carries the refusal marker. The file therefore
  // fails after part of it could be translated, which is the case where a half-finished product
  // might be left behind.
  c.env.write("bad.md", "第一段。\n\n```\nx\n```\n\nstandin-refuse:BAD_REQUEST 第二段。\n");
  auto r = c.env.run({"tools", "translate", "ok.md", "bad.md", "--engine", "cloud", "-y", "--json"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(ai_text_has(r.err, "📝 翻译 2 个文件（2 路并发）")) << r.err;
  // The failure line is matched in two pieces: what stands in the brackets is not pinned, nor
  // which of the two files finishes first.
  EXPECT_TRUE(ai_text_has(r.err, "❌ [")) << r.err;
  EXPECT_TRUE(ai_text_has(r.err, "bad.md — ")) << r.err;
  EXPECT_TRUE(ai_text_has(r.err, "1/2 个文件翻译失败")) << r.err;
  EXPECT_TRUE(c.exists("ok_zh.md"));
  EXPECT_FALSE(c.exists("bad_zh.md"));
  // Only the good file is reported with a product; the other with its error.
  size_t results = 0, errors = 0;
  for (const auto& l : json_lines(r.out)) {
    // The failed file also has an "output" key, but with null in it, so the key alone does not
    // mean a product. The is_string check tells the two apart.
    if (l.contains("output") && l["output"].is_string()) {
      ++results;
      EXPECT_EQ(l["input"], "ok.md") << l.dump();
    }
    // value() gives "" when a line has no "input", so lines of another shape are passed over
    // without an error.
    if (l.value("input", "") == "bad.md") {
      ++errors;
      EXPECT_TRUE(l["output"].is_null()) << l.dump();
      EXPECT_TRUE(l.contains("error")) << l.dump();
    }
  }
  EXPECT_EQ(results, 1u) << r.out;
  EXPECT_EQ(errors, 1u) << r.out;
}

TEST(AiTextEndToEnd, ARerunDoesNotPayAgainForAFinishedChunk) {
  AiTextCloud c;
  c.env.write("doc.md", "第一段。\n\n```\nx\n```\n\nstandin-refuse-once:BAD_REQUEST 第二段。\n");
  auto first = c.env.run({"tools", "translate", "doc.md", "--engine", "cloud", "-y"});
  EXPECT_NE(first.exit_code, 0);
  EXPECT_TRUE(ai_text_has(first.err, "❌ 翻译失败：doc.md — ")) << first.err;
  EXPECT_FALSE(c.exists("doc_zh.md"));
  EXPECT_EQ(c.chats_with("第一段"), 1u);

  auto second = c.env.run({"tools", "translate", "doc.md", "--engine", "cloud", "-y"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // The first chunk came from the journal; only the refused one was sent again.
  EXPECT_EQ(c.chats_with("第一段"), 1u);
  // Two sends of the second chunk: the refused one and the retry. The first chunk stays at 1.
  EXPECT_EQ(c.chats_with("第二段"), 2u);
  const std::string out = c.read("doc_zh.md");
  EXPECT_TRUE(ai_text_has(out, "第一段。 〔中文〕")) << out;
  // The job records of both runs: the failed one kept how far it got.
  size_t failed = 0, succeeded = 0;
  // The whole environment root is searched, not just the work folder. Records are picked out by a
  // name that starts with "j" and ends in .json.
  for (const auto& e : fs::recursive_directory_iterator(c.env.root()))
    if (e.path().extension() == ".json" && e.path().filename().string().rfind("j", 0) == 0) {
      // With exceptions switched off, unreadable content gives a discarded value instead of
      // throwing. It is not an object, so the next line skips it.
      const json j = json::parse(platform::read_file(e.path()), nullptr, false);
      // The object check has to come first, because value() throws on anything that is not an
      // object.
      if (!j.is_object() || j.value("kind", "") != "translate") continue;
      if (j["state"] == "failed") {
        ++failed;
        EXPECT_EQ(j["chunks"]["total"], 2) << j.dump();
        // Chunk indexes count from 0, so [0] out of a total of 2 means the first was answered and
        // the second was not.
        EXPECT_EQ(j["chunks"]["done"], json::array({0})) << j.dump();
      }
      if (j["state"] == "succeeded") {
        ++succeeded;
        // The succeeded record lists both chunks, including chunk 0, which this run took over
        // without sending it.
        EXPECT_EQ(j["chunks"]["done"], json::array({0, 1})) << j.dump();
        EXPECT_EQ(j["outputs"], json::array({"doc_zh.md"})) << j.dump();
      }
    }
  // One record of each state: the rerun got a record of its own and left the failed one as it was.
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(succeeded, 1u);
  EXPECT_TRUE(ai_text_has(out, "第二段。 〔中文〕")) << out;

  // A forced run after success pays again: the journal went with the success.
  auto forced = c.env.run({"tools", "translate", "doc.md", "--engine", "cloud", "-y", "--force"});
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(c.chats_with("第一段"), 2u);
}

// The same text from another folder (a copy, a recipe's fresh work folder)
// finds the answers the failed run already paid for.
TEST(AiTextEndToEnd, TheSameTextElsewhereDoesNotPayAgain) {
  AiTextCloud c;
  // Both copies carry the marker, but the single refusal is used up by the first run, so the
  // second can finish.
  const std::string text = "第一段。\n\n```\nx\n```\n\nstandin-refuse-once:BAD_REQUEST 第二段。\n";
  c.env.write("first/doc.md", text);
  auto failed = c.env.run({"tools", "translate", "first/doc.md", "--engine", "cloud", "-y"});
  EXPECT_NE(failed.exit_code, 0);
  EXPECT_EQ(c.chats_with("第一段"), 1u);
  c.env.write("second/copy.md", text);
  auto again = c.env.run({"tools", "translate", "second/copy.md", "--engine", "cloud", "-y"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(c.chats_with("第一段"), 1u);
  // One refused send from the first folder and one answered send from the second. Chunk 0 was not
  // sent from the second folder at all.
  EXPECT_EQ(c.chats_with("第二段"), 2u);
  EXPECT_TRUE(ai_text_has(c.read("second/copy_zh.md"), "第一段。 〔中文〕"));
  // Another text is other work, whatever its name.
  c.env.write("third/doc.md", "第一段。\n");
  // This file has the same name as first/doc.md and the same opening sentence, yet it is sent
  // afresh: the count goes from 1 to 2.
  ASSERT_EQ(c.env.run({"tools", "translate", "third/doc.md", "--engine", "cloud", "-y"}).exit_code, 0);
  EXPECT_EQ(c.chats_with("第一段"), 2u);
}

TEST(AiTextEndToEnd, ImproveWithTheProofreadingTemplate) {
  AiTextCloud c;
  c.env.write("note.md", "今天天气很好\n\n我们去公园散步\n");
  auto r =
      c.env.run({"tools", "improve", "note.md", "--prompt", "writing_master", "--engine", "cloud", "-y"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_TRUE(c.exists("note_improved-writing_master.md")) << r.err;
  const std::string out = c.read("note_improved-writing_master.md");
  // The squeezed correction table came back as rows.
  EXPECT_EQ(
      out.rfind(
          "### 错别字、语法规范及事实性错误核查清单\n\n| 序号 | 改前内容 | 改后内容 | 修改理由 "
          "|\n|---|---|---|---|\n"
          "| 1 | 今天天气很好 | 今天天气很好。 | 句末补句号 |\n\n---\n\n### 修改后的完整版本\n\n【AI 优化】\n"
          "今天天气很好\n\n我们去公园散步",
          0),
      0u)
      << out;
  // This template takes two calls for one small file. The meeting notes template below adds just
  // one, which brings the total to 3.
  ASSERT_EQ(c.chats().size(), 2u);
  for (const auto& q : c.chats()) {
    EXPECT_EQ(q.headers.at("x-varo-purpose"), "improve");
    EXPECT_TRUE(ai_text_has(q.body, "\"max_tokens\":16384")) << q.body;
  }
  EXPECT_TRUE(ai_text_has(r.err, "✓ note_improved-writing_master.md")) << r.err;

  // The product name drops the leading "improve_" of the template name: improve_meeting_notes
  // gives note_improved-meeting_notes.md.
  auto notes = c.env.run(
      {"tools", "improve", "note.md", "--prompt", "improve_meeting_notes", "--engine", "cloud", "-y"});
  ASSERT_EQ(notes.exit_code, 0) << notes.err;
  EXPECT_EQ(c.read("note_improved-meeting_notes.md"), "【AI 优化】\n今天天气很好\n\n我们去公园散步\n");
  EXPECT_EQ(c.chats().size(), 3u);
}

TEST(AiTextEndToEnd, ImprovePromptMistakesStopBeforeAnyPrice) {
  AiTextCloud c;
  c.env.write("note.md", "正文\n");
  c.env.write("my.txt", "改写 {{text}}");
  struct Case {
    std::vector<std::string> args;
    // The exact exit code expected, or -1 where any code other than 0 will do.
    int code;
    std::string message;
  } cases[] = {
      {{"tools", "improve", "note.md"}, 1, "缺 --prompt：写一个内置模板名（writing_master"},
      {{"tools", "improve", "note.md", "--prompt", "./my.txt"},
       -1,
       "--prompt 不能直接给文件或从管道读；先存成本机 AI 优化提示词"},
      {{"tools", "improve", "note.md", "--prompt", "subtitle_polish"},
       -1,
       "未提供 prompt_template 且内嵌模板 'subtitle_polish' 不存在"},
      {{"tools", "improve", "note.md", "--prompt", "@"}, -1, "`@` 后缺少存档 id"},
      {{"tools", "summarize", "note.md", "--prompt", "my.txt"}, -1, "先存成本机摘要提示词"},
      {{"tools", "translate", "nope.md", "other.md"},
       -1,
       "翻译：没有可处理的文件（2 个输入未通过，原因见上方提示）"},
  };
  // All cases share one environment. The two checks after the loop therefore cover every case at
  // once: a single price or chat request from any of them would fail the test.
  for (const auto& k : cases) {
    auto r = c.env.run(k.args);
    if (k.code >= 0)
      EXPECT_EQ(r.exit_code, k.code) << r.err;
    else
      EXPECT_NE(r.exit_code, 0) << r.err;
    // Both streams are searched, so a case does not pin which one carries the message.
    EXPECT_TRUE(ai_text_has(r.err + r.out, k.message)) << r.err << r.out;
  }
  EXPECT_TRUE(c.estimates().empty());
  EXPECT_TRUE(c.chats().empty());
  // "list" is a word of its own here: no input file is needed, and the run succeeds by printing
  // the template names to standard output.
  auto list = c.env.run({"tools", "improve", "--prompt", "list"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_TRUE(ai_text_has(list.out, "meeting_notes")) << list.out;
}

TEST(AiTextEndToEnd, SummarizeNamesTheProductAfterItsOptions) {
  AiTextCloud c;
  c.env.write("paper.md", "# 一种新方法\n\n我们提出了新方法。\n");
  auto r = c.env.run({"tools", "summarize", "paper.md", "--simple", "--academic", "--engine", "cloud", "-y"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The suffix reads academic-simple although the command gives --simple first, so the name does
  // not follow the order of the options.
  ASSERT_TRUE(c.exists("paper_summary-academic-simple.md")) << r.err;
  ASSERT_EQ(c.chats().size(), 1u);
  const json body = json::parse(c.chats()[0].body);
  const std::string system = body["messages"][0]["content"];
  EXPECT_EQ(system.rfind("你是学术论文分析专家。用简洁中文概括", 0), 0u) << system;
  EXPECT_FALSE(ai_text_has(system, "{{text}}"));
  // messages[1] is the user message. The test requires the document at its start and leaves open
  // what may follow.
  const std::string sent = body["messages"][1]["content"];
  EXPECT_EQ(sent.rfind("# 一种新方法\n\n我们提出了新方法。", 0), 0u) << sent;
  size_t chars = 0;
  // Counts characters in UTF-8 by leaving out continuation bytes, whose top two bits are 10. The
  // full stop "。" is E3 80 82: E3 adds 1, the other two add 0.
  for (unsigned char ch : sent) chars += (ch & 0xC0) != 0x80;
  EXPECT_EQ(c.read("paper_summary-academic-simple.md"),
            "摘要：一种新方法（原文 " + std::to_string(chars) + " 字）\n");
  EXPECT_EQ(c.chats()[0].headers.at("x-varo-purpose"), "summarize");

  auto named = c.env.run({"tools", "summarize", "paper.md", "--prompt", "summarize_general_detailed",
                          "--engine", "cloud", "-y"});
  ASSERT_EQ(named.exit_code, 0) << named.err;
  // Here the template name goes into the product name whole, with its "summarize_" kept.
  EXPECT_TRUE(c.exists("paper_summary-summarize_general_detailed.md"));
  const std::string detailed = json::parse(c.chats()[1].body)["messages"][0]["content"];
  EXPECT_EQ(detailed.rfind("产出下面文档的结构化中文摘要", 0), 0u) << detailed;
}

// A local engine on loopback that can chat: nothing is priced or charged.
TEST(AiTextEndToEnd, TheLocalEngineNeedsNoQuote) {
  AiTextCloud c;
  // Stands in for the engine on this computer: it answers a list of abilities and the chat
  // address, and gives 404 for any other target.
  varo::testing::HttpStub engine([](const varo::testing::StubRequest& q) {
    if (q.target == "/api/abilities")
      return varo::testing::StubResponse::json(
          R"({"success":true,"data":{"abilities":[{"ability":"translate","available":true},)"
          R"({"ability":"chat","available":true}]}})");
    if (q.target == "/v1/chat/completions") {
      const json body = json::parse(q.body);
      // The last message is the user's text. It is echoed behind "本机：", so the product itself
      // shows which side answered.
      const std::string user = body["messages"].back()["content"];
      return varo::testing::StubResponse::json(json{
          {"choices",
           {{{"message", {{"role", "assistant"}, {"content", "本机：" + user}}}, {"finish_reason", "stop"}}}},
          {"usage", {{"prompt_tokens", 1}, {"completion_tokens", 1}}}}
                                                   .dump());
    }
    return varo::testing::StubResponse::text("no", 404);
  });
  // Set before the first run, with the address the stub has just been given. The signed-in cloud
  // set-up stays in place, so the empty cloud lists below come from choosing the local engine and
  // not from a lack of access.
  c.env.env["ORAV_LOCAL_ENGINE_URL"] = engine.base_url();
  c.env.write("doc.md", "一段话。\n");
  auto e = c.env.run({"tools", "translate", "doc.md", "--engine", "local", "--estimate"});
  ASSERT_EQ(e.exit_code, 0) << e.err;
  auto lines = json_lines(e.out);
  ASSERT_EQ(lines.size(), 1u) << e.out;
  // A local quote has the same shape as a cloud one, with 0 in the place of the unit count.
  EXPECT_EQ(lines[0]["quote"], "t1:0:local-only");
  EXPECT_EQ(lines[0]["engine"], "kestrel");
  EXPECT_EQ(lines[0]["text"], "本机处理，不花点数");
  // No terminal and no -y: the local run goes ahead, nothing goes to the cloud.
  auto r = c.env.run({"tools", "translate", "doc.md", "--engine", "local"});
  // The same command with the cloud engine is refused without a terminal; here there is nothing to
  // pay and so nothing to confirm.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(c.read("doc_zh.md"), "本机：一段话。\n");
  EXPECT_TRUE(c.estimates().empty());
  EXPECT_TRUE(c.chats().empty());
  const auto sent = engine.requests_of("POST", "/v1/chat/completions");
  ASSERT_EQ(sent.size(), 1u);
  // The brace after false makes this the last member of its object, as with the temperature check
  // above.
  EXPECT_TRUE(ai_text_has(sent[0].body, "\"enable_thinking\":false}")) << sent[0].body;
}

TEST(AiTextEndToEnd, LongDocumentsArePricedInParts) {
  AiTextCloud c;
  std::string big;
  // append returns the string itself, so a pass adds 99 letters and a line break: 100 characters,
  // 2500 times. All are ASCII, so bytes and UTF-16 units agree.
  for (int i = 0; i < 2500; ++i) big.append(99, 'x') += '\n';  // 250000 UTF-16 units
  c.env.write("big.md", big);
  auto t = c.env.run({"tools", "translate", "big.md", "--engine", "cloud", "--estimate"});
  ASSERT_EQ(t.exit_code, 0) << t.err;
  auto lines = json_lines(t.out);
  ASSERT_EQ(lines.size(), 1u) << t.out;
  EXPECT_EQ(lines[0]["parts"], 2);
  EXPECT_EQ(lines[0]["data"]["predeductedChars"], 250000);
  ASSERT_EQ(c.estimates().size(), 1u);
  // The text is cut after 200000 units and the remaining 50000 form the second part. Both go into
  // one price request, and their sum is the 250000 reported above.
  EXPECT_EQ(json::parse(c.estimates()[0].body)["text_chars"], json::array({200000, 50000}));

  // Summaries are sent whole: too long to quote, and nothing to do.
  auto s = c.env.run({"tools", "summarize", "big.md", "--engine", "cloud", "--estimate"});
  EXPECT_NE(s.exit_code, 0);
  auto warn = json_lines(s.out);
  ASSERT_EQ(warn.size(), 1u) << s.out;
  EXPECT_EQ(warn[0]["reason"], "too_large");
  EXPECT_EQ(warn[0]["units"], 250000);
  EXPECT_EQ(warn[0]["max"], 200000);
  EXPECT_TRUE(ai_text_has(s.err, "AI 摘要：没有能估价的文件（原因见上），什么都没做")) << s.err;
  // Still the one request made for the translation: the oversized summary was turned away before a
  // price was asked.
  EXPECT_EQ(c.estimates().size(), 1u);
}

// `varo jobs cancel` stops a translation whose answer has not come back:
// the job ends cancelled and the late answer writes no product.
TEST(AiTextEndToEnd, JobsCancelStopsARunningTranslation) {
  // mu guards both flags below. "arrived" tells the test that the chat request has reached the
  // stub, and "release" lets the stub answer it. They are declared ahead of the stub because its
  // handler uses them by reference.
  std::mutex mu;
  std::condition_variable cv;
  bool arrived = false, release = false;
  standin::Service service("http://standin.invalid");
  // A stub of its own takes the place of the shared set-up, because the chat answer has to be held
  // back. Other requests go straight through to the service.
  varo::testing::HttpStub stub([&](const varo::testing::StubRequest& q) {
    if (q.target == "/v1/ai/chat/completions") {
      std::unique_lock lk(mu);
      arrived = true;
      cv.notify_all();
      // wait gives up the mutex while it sleeps, which lets the test thread take it and see
      // "arrived". The predicate covers spurious wake-ups and a release set before the wait
      // begins.
      cv.wait(lk, [&] { return release; });
    }
    // After the release the held request still gets its normal answer. This is the late answer
    // that must not turn into a product.
    standin::Response r = service.handle({q.method, q.target, q.headers, q.body});
    return varo::testing::StubResponse{r.status, r.headers, r.body};
  });
  VaroEnv env;
  env.env["ORAV_CLOUD_URL"] = stub.base_url();
  env.env["ORAV_TOKEN"] = "vk-standin-e2e";
  env.write("doc.md", "一段要翻译的话。\n");
  RunResult run;
  // env.run returns only when the command has ended, so it needs a thread of its own while this
  // one cancels. "run" is written there and must not be read before the join.
  std::thread worker([&] { run = env.run({"tools", "translate", "doc.md", "--engine", "cloud", "-y"}); });
  {
    std::unique_lock lk(mu);
    // From here on the translation is waiting for its answer, so the cancel cannot come too early
    // or too late.
    cv.wait(lk, [&] { return arrived; });
  }
  std::string id;
  for (const auto& e : fs::recursive_directory_iterator(env.root()))
    if (e.path().extension() == ".json" && e.path().filename().string().rfind("j", 0) == 0) {
      // The translating process is still alive, so a file may be caught half written. Parsing
      // without exceptions lets such a file be skipped.
      const json j = json::parse(platform::read_file(e.path()), nullptr, false);
      if (j.is_object() && j.value("kind", "") == "translate") id = j.value("id", "");
    }
  ASSERT_FALSE(id.empty());
  // The answer is held until this command has returned. Releasing it earlier would let the
  // translation finish and write its product before the cancel took effect.
  auto cancel = env.run({"jobs", "cancel", id});
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  // The join comes before every check on "run" and on the product file, since until then the
  // translation may still be working.
  worker.join();
  EXPECT_EQ(cancel.exit_code, 0) << cancel.err;
  EXPECT_TRUE(ai_text_has(cancel.err, "作业 " + id + " 已取消")) << cancel.err;
  // The cancelled translation itself ends with an error code, while the cancel command reports
  // success.
  EXPECT_NE(run.exit_code, 0) << run.err;
  EXPECT_TRUE(ai_text_has(run.err, "按 jobs cancel 停下")) << run.err;
  EXPECT_FALSE(fs::exists(env.work() / "doc_zh.md"));
  auto shown = env.run({"jobs", "show", id, "--json"});
  EXPECT_TRUE(ai_text_has(shown.out, "\"cancelled\"")) << shown.out << shown.err;
}

TEST(AiTextEndToEnd, PresetsSavedOnTheWebAreFetchedByTheirId) {
  AiTextCloud c;
  c.env.write("note.md", "正文一段。\n");
  auto r = c.env.run({"tools", "improve", "note.md", "--prompt", "@t1", "--engine", "cloud", "-y"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto asked = c.standin.stub.requests_of("POST", "/v1/me/profiles/resolve");
  ASSERT_EQ(asked.size(), 1u);
  // Compared as JSON values, so the order of the keys does not matter, but a missing or additional
  // key would fail.
  EXPECT_EQ(json::parse(asked[0].body), (json{{"tool", "improve"}, {"slot", "prompt"}, {"id", "t1"}}));
  ASSERT_EQ(c.chats().size(), 1u);
  const std::string system = json::parse(c.chats()[0].body)["messages"][0]["content"];
  // The stand-in's preset text, up to its {{text}}.
  EXPECT_EQ(system, "存档 t1（improve prompt）：");
  bool named = false;
  for (const auto& e : fs::directory_iterator(c.env.work())) {
    const std::string n = e.path().filename().string();
    // The product name must be the 22 characters of this prefix plus 19 more, 41 in all with the
    // extension counted. What the 19 are is not checked.
    if (n.rfind("note_improved-mine-t1-", 0) == 0 &&
        n.size() == std::string("note_improved-mine-t1-").size() + 19)
      named = true;
  }
  EXPECT_TRUE(named);

  auto t = c.env.run({"tools", "translate", "note.md", "--prompt", "@t2", "--engine", "cloud", "-y"});
  ASSERT_EQ(t.exit_code, 0) << t.err;
  const std::string ts = json::parse(c.chats().back().body)["messages"][0]["content"];
  // A web preset lands in the same place as one saved locally: behind "翻译要求：" in translate's own
  // system message.
  EXPECT_TRUE(ai_text_has(ts, "翻译要求：存档 t2（translate prompt）")) << ts;

  auto gone = c.env.run({"tools", "summarize", "note.md", "--prompt", "@gone1", "--engine", "cloud", "-y"});
  EXPECT_NE(gone.exit_code, 0);
  EXPECT_TRUE(ai_text_has(gone.err, "未找到存档预设 @gone1（确认 id 正确且属于你）")) << gone.err;
  // The two chats are those of the improve and translate runs; the unknown preset stopped the
  // summary before it sent anything.
  EXPECT_EQ(c.chats().size(), 2u);
}

}  // namespace
