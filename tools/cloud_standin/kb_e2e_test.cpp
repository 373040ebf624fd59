// The `kb` card family end to end against the stand-in cloud: capabilities,
// make-cards with its estimate, confirmation, job, polling, landing and
// fetch-only recovery, the document checks, and the job client's waiting and
// stopping driven by a fake clock.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "core/error/error.h"
#include "core/knowledge/card_landing.h"
#include "core/knowledge/edit_lock.h"
#include "core/knowledge/job_client.h"
#include "core/knowledge/topic.h"
#include "core/library/identity.h"
#include "core/library/knowledge/walks.h"
#include "libs/platform/child_group.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/signals.h"
#include "testing/run_varo.h"
#include "tools/cloud_standin/knowledge.h"
#include "tools/cloud_standin/test_standin.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varo::testing::json_lines;
using varo::testing::RunResult;

// Binary mode keeps the byte count exact, which the upload limit test needs for its files of
// 1500000 and 1500001 bytes. The stream is a temporary, so the file is flushed and closed by the
// time this returns.
void write_bytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// An empty needle is found in every text; index_of_first relies on that when its caller gives no
// body part.
bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Front matter plus two headed sections. The second section is word for word the second section of
// kDocB, and the expected counts follow from that: this document alone makes 2 cards, both
// together make 3 cards, yet a topic of both has 4 chapters. Editing either copy of the shared
// section would change those numbers.
const char* kDocA =
    "---\ntitle: 注意力\n---\n# "
    "注意力机制\n\n注意力让模型按相关程度给输入加权。它最早用在机器翻译里。后来到处都用。\n\n"
    "## 多头注意力\n\n多头注意力把表示拆成几份分别计算。每一份看到不同的关系。\n";
const char* kDocB =
    "# 位置编码\n\n位置编码把词序告诉模型。正弦函数是最常见的做法。\n\n"
    "## 多头注意力\n\n多头注意力把表示拆成几份分别计算。每一份看到不同的关系。\n";

struct Kb : standin::testing::SignedIn {
  fs::path lib;
  Kb() {
    lib = env.work() / "lib";
    fs::create_directories(lib / "docs");
    fs::create_directories(lib / "cards");
    varo::library::library_identity_load(lib);
  }
  // The name may hold subfolders, as in "sub/position.md". Writing an existing name again replaces
  // the text, which is how a test edits a document after its job was made.
  fs::path doc(const std::string& name, const std::string& text) const {
    return env.write("lib/docs/" + name, text);
  }
  // Takes the arguments by value, because the command word is put in front of them and the
  // caller's list must stay as it was.
  RunResult kb(std::vector<std::string> args) const {
    args.insert(args.begin(), "kb");
    return env.run(args);
  }
  // The service lives in the test process, so a setting changed here applies to what the next
  // command asks of it, and the charge count can be read between two commands.
  standin::KnowledgeJobs& jobs() { return standin.service->knowledge(); }
  // Walks subfolders too, so a synthesis card under cards/综述卡 is counted once one exists; tests
  // that need only the made cards take this list before synthesising. A missing folder gives an
  // empty list.
  std::vector<fs::path> card_files() const {
    std::vector<fs::path> out;
    if (!fs::exists(lib / "cards")) return out;
    for (const auto& e : fs::recursive_directory_iterator(lib / "cards"))
      if (e.is_regular_file() && e.path().extension() == ".md") out.push_back(e.path());
    // Directory iteration has no promised order, and tests pick cards by front() or by index, so
    // the order is fixed here.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// A line without a type becomes "?" rather than being dropped, so it still shows up as a
// difference in the compared sequence.
std::vector<std::string> types_of(const std::vector<json>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.value("type", "?"));
  return out;
}

TEST(KbCapabilities, HumanAndJsonFormsAndSignIn) {
  Kb k;
  auto human = k.kb({"capabilities"});
  ASSERT_EQ(human.exit_code, 0) << human.err;
  EXPECT_EQ(human.out,
            "assist_estimate\njob_items\ntopic_direct\ntopic_update_direct\n一个专题最多 50 份文档\n");
  auto js = k.kb({"capabilities", "--json"});
  ASSERT_EQ(js.exit_code, 0) << js.err;
  EXPECT_EQ(json::parse(js.out),
            (json{{"capabilities", {"assist_estimate", "job_items", "topic_direct", "topic_update_direct"}},
                  {"limits", {{"topic_docs", 50}}}}));

  // With nothing declared the human form says so in a sentence, while the JSON form keeps both of
  // its keys: an empty array and a null. A reader of the JSON can therefore look up either key in
  // both cases.
  k.jobs().set_capabilities({}, "");
  EXPECT_EQ(k.kb({"capabilities"}).out, "云端没有声明新能力\n");
  EXPECT_EQ(json::parse(k.kb({"capabilities", "--json"}).out),
            (json{{"capabilities", json::array()}, {"limits", nullptr}}));

  // Without a sign-in nothing reaches the cloud.
  Kb out;
  // The sign-in reaches the command through its environment, so removing the variable is enough to
  // sign this one fixture out. The first fixture keeps its token.
  out.env.env.erase("ORAV_TOKEN");
  // Counted beforehand so the last check compares a difference: the refusal has to come from the
  // command itself, without a request that the cloud would have turned down.
  const size_t before = out.standin.stub.requests_of("GET", "/v1/capabilities").size();
  auto refused = out.kb({"capabilities", "--json"});
  EXPECT_NE(refused.exit_code, 0);
  auto lines = json_lines(refused.out);
  ASSERT_FALSE(lines.empty()) << refused.err;
  EXPECT_EQ(lines.back().value("code", ""), "auth") << refused.out;
  EXPECT_TRUE(has(lines.back().value("message", ""), "知识库的 AI 功能")) << refused.out;
  EXPECT_EQ(out.standin.stub.requests_of("GET", "/v1/capabilities").size(), before);
}

// Follows one job through its whole life: made, landed, fetched again by its key, and submitted
// again with the same key. The charge count is checked after each stage and stays at 1.
TEST(KbMakeCards, LandsCardsOnceAndFetchOnlyNeverCharges) {
  Kb k;
  const fs::path a = k.doc("attention.md", kDocA);
  const fs::path b = k.doc("sub/position.md", kDocB);
  // With no running polls the job is done at the first poll, so the expected sequence holds
  // exactly one progress line.
  k.jobs().set_running_polls(0);
  // The first document is passed twice on purpose. Only two "uploaded" lines may follow, so
  // repeated paths have to be folded together before anything is sent.
  auto r = k.kb({"make-cards", a.string(), b.string(), a.string(), "--yes", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  auto lines = json_lines(r.out);
  EXPECT_EQ(types_of(lines),
            (std::vector<std::string>{"uploaded", "uploaded", "key", "job", "progress", "result"}));
  EXPECT_EQ(k.jobs().charges(), 1u);
  const json& result = lines.back();
  // Three sections, one of them shared by both documents.
  ASSERT_EQ(result["written"].size(), 3u) << result.dump();
  EXPECT_EQ(result["skipped"], 0);
  EXPECT_EQ(result["changed_docs"], json::array());
  EXPECT_EQ(result["unattributed"], 0);
  // Index 2 is the key line because the two uploads come first. With a single document the key is
  // at index 1, which the topic tests use.
  const std::string key = lines[2]["idempotency_key"];
  EXPECT_EQ(key.size(), 36u);

  auto files = k.card_files();
  ASSERT_EQ(files.size(), 3u);
  // Without this flag the loop would pass quietly if no file held the shared section, and the
  // check on its two sources would never have run.
  bool shared_seen = false;
  for (const auto& f : files) {
    const std::string text = platform::read_file(f);
    EXPECT_TRUE(text.starts_with("---\nid: \"card-")) << text;
    EXPECT_TRUE(has(text, "\ntype: card\n")) << text;
    EXPECT_TRUE(has(text, "\nsource_digests: \n  - \"sha256:")) << text;
    EXPECT_FALSE(has(text, "\r")) << text;
    if (has(text, "多头注意力把表示拆成几份")) {
      shared_seen = true;
      // The card made from the shared section names both documents, relative to the library and
      // with forward slashes, in the order they were given. The space after "sources:" is part of
      // the expected bytes.
      EXPECT_TRUE(has(text, "sources: \n  - \"docs/attention.md\"\n  - \"docs/sub/position.md\"\n")) << text;
      EXPECT_EQ(f.filename().string(), "多头注意力.md");
    }
  }
  EXPECT_TRUE(shared_seen);

  // The library's own card listing reads what the run wrote.
  auto listed = k.env.run({"library", "cards", k.lib.string(), "--json"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_TRUE(has(listed.out, "多头注意力")) << listed.out;
  EXPECT_TRUE(has(listed.out, "位置编码")) << listed.out;

  // Fetching the same job again writes nothing, keeps every card, charges nothing.
  auto again =
      k.kb({"make-cards", a.string(), b.string(), "--idempotency-key", key, "--fetch-only", "--json"});
  ASSERT_EQ(again.exit_code, 0) << again.err << again.out;
  auto l2 = json_lines(again.out);
  // Here the key and the job come first and the documents are only matched against the job's
  // materials. No "uploaded" line appears, and --yes is not needed since nothing new is bought.
  EXPECT_EQ(types_of(l2),
            (std::vector<std::string>{"key", "job", "matched", "matched", "progress", "result"}));
  EXPECT_EQ(l2.back()["written"], json::array());
  // All three cards are still in the library, so they count as skipped and nothing is written over
  // them.
  EXPECT_EQ(l2.back()["skipped"], 3);
  EXPECT_EQ(k.jobs().charges(), 1u);
  EXPECT_EQ(k.card_files().size(), 3u);

  // Submitting the same work with the printed key finds the same job: charged once.
  auto resubmit = k.kb({"make-cards", a.string(), "--idempotency-key", key, "--yes"});
  ASSERT_EQ(resubmit.exit_code, 0) << resubmit.err;
  EXPECT_EQ(k.jobs().charges(), 1u);
  // The count is 3 although only the first document was passed this time: the key leads back to
  // the original job, whose cards came from both documents.
  EXPECT_TRUE(has(resubmit.out, "✓ 写进库里 0 张卡片（3 张库里已有，没动）：" + (k.lib / "cards").string()))
      << resubmit.out;
  EXPECT_TRUE(has(resubmit.err, "本次幂等键 " + key)) << resubmit.err;
}

TEST(KbMakeCards, FetchOnlyListsMovedAndChangedDocuments) {
  Kb k;
  const fs::path a = k.doc("a.md", kDocA);
  const fs::path b = k.doc("b.md", kDocB);
  auto r = k.kb({"make-cards", a.string(), b.string(), "--yes", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string key = json_lines(r.out)[2]["idempotency_key"];
  // The cards are deleted so the fetch has to write them again. Left in place they would be
  // counted as skipped, and their front matter would still carry the sources of the first run.
  for (const auto& f : k.card_files()) fs::remove(f);
  // b is edited after the job, a is moved away.
  k.doc("b.md", std::string(kDocB) + "\n新加的一段。\n");
  // The document leaves docs/ altogether, so the path passed below no longer exists, while the
  // edited one exists with other content. The two cases are reported in separate lists.
  fs::rename(a, k.lib / "a-moved.md");
  auto f = k.kb({"make-cards", a.string(), b.string(), "--idempotency-key", key, "--fetch-only", "--json"});
  ASSERT_EQ(f.exit_code, 0) << f.err << f.out;
  const json res = json_lines(f.out).back();
  // The two lists use different forms: a missing document is named by the path that was passed in,
  // a changed one by its path relative to the library. The human warning further down joins them
  // in the order changed, then missing.
  EXPECT_EQ(res["missing_docs"], json::array({a.string()}));
  EXPECT_EQ(res["changed_docs"], json::array({"docs/b.md"}));
  // Both materials' cards come back, attributed to nobody in this run.
  EXPECT_EQ(res["written"].size(), 3u);
  // A card is credited to a document only while that document still matches what the job was made
  // from. One is gone and the other has been edited, so all 3 cards land without a source.
  EXPECT_EQ(res["unattributed"], 3);
  EXPECT_EQ(k.jobs().charges(), 1u);
  const std::string text = platform::read_file(k.card_files().front());
  // A card with no known source still writes an explicit empty list, but leaves the digest key out
  // entirely.
  EXPECT_TRUE(has(text, "sources: []\n")) << text;
  EXPECT_FALSE(has(text, "source_digests")) << text;

  auto human = k.kb({"make-cards", a.string(), b.string(), "--idempotency-key", key, "--fetch-only"});
  ASSERT_EQ(human.exit_code, 0) << human.err;
  EXPECT_TRUE(has(human.err,
                  "⚠ 这几份文档在提交之后改过或挪走了，做好的卡片照样放进了库里：docs/b.md、" + a.string()))
      << human.err;
  EXPECT_TRUE(has(human.err, "找到了这一单（任务 ")) << human.err;
}

TEST(KbMakeCards, EstimateAndConfirmationChargeNothing) {
  Kb k;
  const fs::path a = k.doc("a.md", kDocA);
  auto est = k.kb({"make-cards", a.string(), "--estimate", "--json"});
  ASSERT_EQ(est.exit_code, 0) << est.err;
  auto lines = json_lines(est.out);
  EXPECT_EQ(types_of(lines), (std::vector<std::string>{"uploaded", "estimate"}));
  EXPECT_EQ(lines[1]["text"], "先预扣约 0.30 点，最多约 0.60 点，完成后按实际多退少补");
  // The raw figure and the text agree at 10000 units to the point: 3000 / 10000 = 0.30.
  EXPECT_EQ(lines[1]["data"]["predeductedMc"], 3000);
  auto human = k.kb({"make-cards", a.string(), "--estimate"});
  EXPECT_EQ(human.out, "先预扣约 0.30 点，最多约 0.60 点，完成后按实际多退少补\n");
  // Nobody to ask: refused before a job starts.
  auto unasked = k.kb({"make-cards", a.string(), "--json"});
  EXPECT_NE(unasked.exit_code, 0);
  // The code lets a script tell "needs --yes" apart from a real failure. The estimate was already
  // fetched by then, which is why at least three estimate requests are expected from the three
  // commands.
  EXPECT_EQ(json_lines(unasked.out).back().value("code", ""), "confirm_required") << unasked.out;
  EXPECT_EQ(k.jobs().charges(), 0u);
  EXPECT_TRUE(k.standin.stub.requests_of("POST", "/v1/compilations/estimate").size() >= 3u);
  EXPECT_TRUE(k.standin.stub.requests_of("POST", "/v1/compilations?").empty());
  EXPECT_TRUE(k.card_files().empty());
}

// Each case has to be refused on the strength of the local files and arguments alone. The upload
// log is checked once after the loop, so it covers every case in it.
TEST(KbMakeCards, DocumentChecksRefuseBeforeAnyUpload) {
  Kb k;
  const fs::path a = k.doc("a.md", kDocA);
  const fs::path loose = k.env.write("loose.md", kDocA);
  // A second library folder beside the first, so that two documents which each sit in a docs/
  // folder still do not belong together.
  const fs::path other = k.env.write("lib2/docs/x.md", kDocB);
  fs::create_directories(k.env.work() / "lib2" / "docs");
  const fs::path rtf = k.doc("x.rtf", "{\\rtf1 hi}");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
  // The last case is the limit of what fetch-only tolerates: one missing document among others is
  // only reported, as an earlier test shows, but when none of them is left the command refuses and
  // asks for them to be put back.
  const Case cases[] = {
      {"fetch-only without key",
       {a.string(), "--fetch-only"},
       "只取回（--fetch-only）要带 --idempotency-key"},
      {"outside docs", {loose.string()}, "这份文档不在库的 docs/ 文件夹里：" + loose.string()},
      {"two libraries",
       {a.string(), other.string()},
       "这些文档不在同一间库里：" + k.lib.string() + " 与 " + (k.env.work() / "lib2").string()},
      {"missing",
       {(k.lib / "docs" / "none.md").string()},
       "不是文件：" + (k.lib / "docs" / "none.md").string()},
      {"not markdown",
       {rtf.string()},
       "仅支持 Markdown 文件（.md / .markdown / .mdx / .txt）：" + rtf.string()},
      {"all gone",
       {(k.lib / "docs/gone.md").string(), "--idempotency-key", "k1", "--fetch-only"},
       "这一单的文档都不在原处了，没法取回；把文档放回原处再试"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"make-cards"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // --yes is added to every case so that a missing confirmation can never be the reason for the
    // refusal.
    args.push_back("--yes");
    args.push_back("--json");
    auto r = k.kb(args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    auto lines = json_lines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().value("message", ""), c.message) << r.out;
  }
  EXPECT_TRUE(k.standin.stub.requests_of("POST", "/v1/items/import-markdown").empty());

  // A library kept on this computer refuses the cloud step.
  ASSERT_EQ(k.env.run({"library", "policy", k.lib.string(), "--set", "local-only"}).exit_code, 0);
  // The policy stays with the library once it is set, so this check has to come last; any
  // make-cards run after it in this fixture would be refused the same way.
  auto local = k.kb({"make-cards", a.string(), "--yes", "--json"});
  EXPECT_EQ(json_lines(local.out).back().value("code", ""), "local_only") << local.out;
  EXPECT_TRUE(k.standin.stub.requests_of("POST", "/v1/items/import-markdown").empty());
}

TEST(KbMakeCards, PartialJobLandsWhatWasMade) {
  Kb k;
  const fs::path a = k.doc("a.md", kDocA);
  // With this setting the job breaks off, but both sections of the first document have been made
  // by then. The run counts as a success with exit code 0 and lands those 2 cards.
  k.jobs().set_fail(1500);
  auto r = k.kb({"make-cards", a.string(), "--yes"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "生成卡片没做完：2 张卡片已放进库里，没做成的不扣点数\n");
  // Zero does not switch the failure off: the job now fails with nothing made, and the command
  // reports job_failed instead of a partial result.
  k.jobs().set_fail(0);
  const fs::path b = k.doc("b.md", kDocB);
  auto failed = k.kb({"make-cards", b.string(), "--yes", "--json"});
  EXPECT_EQ(json_lines(failed.out).back().value("code", ""), "job_failed") << failed.out;
  EXPECT_TRUE(json_lines(failed.out)
                  .back()
                  .value("message", "")
                  .starts_with("生成卡片失败：素材解析出错（额度已退回）"))
      << failed.out;
  // Still the 2 cards of the first document; the failed job added none.
  EXPECT_EQ(k.card_files().size(), 2u);
}

// --- Topics --------------------------------------------------------------------

std::vector<fs::path> visible_topics(const fs::path& lib) {
  // Folders whose name starts with a dot are left out, since the promise tested here is about what
  // a user can see. A landing that was cut short may leave something hidden, but never a visible
  // half topic.
  std::vector<fs::path> out;
  if (!fs::exists(lib / "topics")) return out;
  for (const auto& e : fs::directory_iterator(lib / "topics"))
    if (e.is_directory() && !e.path().filename().string().starts_with(".")) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// The chapter notes of a topic folder (relative path -> text), the
// introduction and the state file aside.
std::map<std::string, std::string> chapters_of(const fs::path& topic) {
  // Only the introduction at the top of the topic is left out. A chapter folder's own introduction
  // has a relative path such as "01-注意力机制/_index.md", so it stays in and counts as a chapter, as
  // does any extra note that a test adds.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(topic)) {
    const std::string rel = fs::relative(e.path(), topic).generic_string();
    if (e.is_regular_file() && rel != "_index.md" && !e.path().filename().string().starts_with("."))
      out[rel] = platform::read_file(e.path());
  }
  return out;
}

TEST(KbMakeTopic, LandsOneWholeTopicWithItsCards) {
  Kb k;
  const fs::path a = k.doc("attention.md", kDocA);
  const fs::path b = k.doc("position.md", kDocB);
  // The title is given with spaces around it; the folder name, the request body and the front
  // matter must all carry the trimmed form.
  auto r = k.kb({"make-topic", a.string(), b.string(), "--title", "  变换器笔记 ", "--yes", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  auto lines = json_lines(r.out);
  EXPECT_EQ(types_of(lines),
            (std::vector<std::string>{"uploaded", "uploaded", "key", "job", "progress", "result"}));
  const json res = lines.back();
  const fs::path topic = k.lib / "topics" / "变换器笔记";
  EXPECT_EQ(res["path"], topic.string());
  // Chapters follow the documents, two sections each, so the shared section appears twice and
  // makes 4. Cards are stored once per content, which gives 3.
  EXPECT_EQ(res["chapters"], 4);
  EXPECT_EQ(res["cards"].size(), 3u);
  EXPECT_EQ(res["skipped"], json::array());
  // The log is searched by prefix, so the estimate request comes first in this list and index 1 is
  // the request that starts the job.
  EXPECT_EQ(json::parse(k.standin.stub.requests_of("POST", "/v1/curations")[1].body)["title"], "变换器笔记");
  EXPECT_EQ(k.standin.stub.requests_of("POST", "/v1/curations")[1].headers.at("x-varo-capabilities"),
            "topic_direct");

  const std::string intro = platform::read_file(topic / "_index.md");
  EXPECT_TRUE(intro.starts_with("---\nid: \"book-")) << intro;
  EXPECT_TRUE(has(intro, "\ntype: \"topic\"\ntitle: \"变换器笔记\"\n")) << intro;
  EXPECT_TRUE(
      has(intro, "\nsources: \n  - \"docs/attention.md\"\n  - \"docs/position.md\"\nsource_items: \n"))
      << intro;
  EXPECT_TRUE(has(intro, "\ncontent_stale: false\ncloud_version: \"v1\"\n---\n\n")) << intro;
  auto chapters = chapters_of(topic);
  std::vector<std::string> names;
  for (const auto& [rel, _] : chapters) names.push_back(rel);
  // The map hands its paths out in byte order, and "0" sorts before "_", so inside a folder the
  // numbered chapter precedes _index.md.
  const std::vector<std::string> want = {"01-注意力机制/01-多头注意力.md", "01-注意力机制/_index.md",
                                         "02-位置编码/01-多头注意力.md", "02-位置编码/_index.md"};
  EXPECT_EQ(names, want);
  EXPECT_TRUE(
      has(chapters["02-位置编码/_index.md"], "type: \"chapter\"\ntitle: \"位置编码\"\nversion: 1\n---\n\n"))
      << chapters["02-位置编码/_index.md"];
  // A freshly landed topic has to match its own stored fingerprints. An update relies on this to
  // tell an untouched topic, which it may replace, from one the user has edited.
  EXPECT_TRUE(varo::knowledge::topic_unchanged(topic));
  EXPECT_EQ(k.card_files().size(), 3u);

  // The library's topic and card views read what the run wrote.
  auto listed = k.env.run({"library", "topics", k.lib.string(), "--json"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_TRUE(has(listed.out, "变换器笔记")) << listed.out;
  auto shown = k.env.run({"library", "topic", topic.string(), "--json"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_TRUE(has(shown.out, "位置编码")) << shown.out;
  auto card = k.env.run({"library", "card", k.lib.string(), k.card_files().front().string(), "--json"});
  ASSERT_EQ(card.exit_code, 0) << card.err;
  EXPECT_TRUE(has(card.out, "docs/")) << card.out;
  fs::create_directories(k.env.work() / "out");
  auto exported = k.env.run({"library", "export-topic", topic.string(), "--to", "html", "--out-dir",
                             (k.env.work() / "out").string(), "--json"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err << exported.out;
  EXPECT_FALSE(fs::is_empty(k.env.work() / "out"));

  // Fetching it again lands no second topic and charges nothing.
  const std::string key = lines[2]["idempotency_key"];
  // No title is given this time: the key alone has to lead back to the topic that already landed,
  // instead of creating a second folder beside it.
  auto again = k.kb({"make-topic", a.string(), b.string(), "--idempotency-key", key, "--fetch-only"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_TRUE(has(again.out, "✓ 做成专题（4 章）：" + topic.string())) << again.out;
  EXPECT_EQ(visible_topics(k.lib), std::vector<fs::path>{topic});
  EXPECT_EQ(k.jobs().charges(), 1u);

  // An edit shows in the fingerprints; a hidden file does not.
  k.env.write("lib/topics/变换器笔记/.notes", "x");
  EXPECT_TRUE(varo::knowledge::topic_unchanged(topic));
  k.env.write("lib/topics/变换器笔记/02-位置编码/01-多头注意力.md", "改过了\n");
  EXPECT_FALSE(varo::knowledge::topic_unchanged(topic));
}

TEST(KbMakeTopic, RefusedBeforeAnyUpload) {
  Kb k;
  const fs::path a = k.doc("a.md", kDocA);
  const fs::path b = k.doc("b.md", kDocB);
  // The limit is set to 1 so that two documents exceed it. The command has to compare the count
  // with the limit the cloud declares, not with a number of its own.
  k.jobs().set_capabilities({"job_items", "topic_direct"}, R"({"topic_docs":1})");
  auto big = k.kb({"make-topic", a.string(), b.string(), "--yes", "--json"});
  EXPECT_EQ(json_lines(big.out).back().value("message", ""),
            "一个专题最多 1 份文档，这次给了 2 份；请分开做，什么都没扣");
  // Without topic_direct among the capabilities the cloud cannot build a topic from documents, and
  // the command has to find that out before it uploads.
  k.jobs().set_capabilities({"job_items"}, "");
  auto old = k.kb({"make-topic", a.string(), "--yes", "--json"});
  EXPECT_EQ(json_lines(old.out).back().value("message", ""), "服务端暂不支持把文档直接做成专题，稍后再试");
  EXPECT_TRUE(k.standin.stub.requests_of("POST", "/v1/items/import-markdown").empty());
}

// Ends the command at each step of landing and then fetches with the printed key. Whatever the
// step, the second run must finish with one whole topic and no further charge.
TEST(KbMakeTopic, KilledWhileLandingLeavesNoHalfTopic) {
  for (const char* step : {"intro_written", "chapters_written", "staging_written", "topic_placed"}) {
    SCOPED_TRACE(step);
    Kb k;
    const fs::path a = k.doc("a.md", kDocA);
    // The variable makes the command end itself at the named step. It is erased right after the
    // run, otherwise the recovering command would die at the same place.
    k.env.env["ORAV_DIE_AT_TOPIC_STEP"] = step;
    auto killed = k.kb({"make-topic", a.string(), "--yes", "--json"});
    k.env.env.erase("ORAV_DIE_AT_TOPIC_STEP");
    // 137 is the customary 128 + 9 for a process ended by SIGKILL. Any other code means the step
    // was never reached and the rest of the check would prove nothing.
    ASSERT_EQ(killed.exit_code, 137) << killed.err << killed.out;
    // Never a visible half topic: either nothing or the whole one.
    for (const auto& t : visible_topics(k.lib)) EXPECT_TRUE(varo::knowledge::topic_unchanged(t)) << t;
    // One upload, then the key. The key line is printed before landing begins, so a user whose run
    // was killed still has what is needed to fetch the paid result.
    const std::string key = json_lines(killed.out).at(1)["idempotency_key"];
    auto again = k.kb({"make-topic", a.string(), "--idempotency-key", key, "--fetch-only", "--json"});
    ASSERT_EQ(again.exit_code, 0) << again.err << again.out;
    auto topics = visible_topics(k.lib);
    ASSERT_EQ(topics.size(), 1u);
    EXPECT_TRUE(varo::knowledge::topic_unchanged(topics[0]));
    EXPECT_EQ(chapters_of(topics[0]).size(), 2u);
    EXPECT_EQ(k.jobs().charges(), 1u);
  }
}

// A topic and a saved-aside new version of it whose second chapter differs.
struct Versions : Kb {
  fs::path topic, version;
  std::map<std::string, std::string> old_chapters, new_chapters;
  // Makes a real topic through the command, copies its folder and edits the copy by hand into what
  // a saved-aside version looks like. Both chapter maps are taken at the end, after the edits, and
  // serve as the reference for what may be found later.
  Versions() {
    const fs::path a = doc("a.md", kDocA);
    auto r = kb({"make-topic", a.string(), "--title", "专题甲", "--yes"});
    // The ASSERT forms return from the function and cannot be used in a constructor, so a failed
    // run is recorded here and construction goes on.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    topic = lib / "topics" / "专题甲";
    version = lib / "topics" / "专题甲 2";
    fs::copy(topic, version, fs::copy_options::recursive);
    std::string intro = platform::read_file(version / "_index.md");
    // The opening line has no newline before it, so the search finds the closing one. In "---\nid:
    // x\n---\n" the match is at 9 and the text goes in at 10, which makes the mark the last line
    // of the front matter.
    intro.insert(intro.find("\n---\n") + 1, "new_version_of: \"专题甲\"\n");
    std::ofstream(version / "_index.md", std::ios::binary) << intro;
    std::ofstream(version / "01-注意力机制" / "01-多头注意力.md", std::ios::binary)
        << "---\ntitle: 新版\n---\n\n新版正文\n";
    old_chapters = chapters_of(topic);
    new_chapters = chapters_of(version);
  }
};

TEST(KbSwitchTopic, PutsTheNewVersionInPlace) {
  Versions v;
  auto r = v.kb({"switch-topic", v.version.string(), "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  // The original goes to the trash, so it is described by its name there and the path of a kept
  // original is null.
  EXPECT_EQ(json::parse(r.out), (json{{"type", "result"},
                                      {"path", v.topic.string()},
                                      {"original", "trashed"},
                                      {"original_path", nullptr},
                                      {"trashed_as", "专题甲"}}));
  // The version folder is moved, not copied: its own name must be gone once it stands in the
  // topic's place.
  EXPECT_EQ(visible_topics(v.lib), std::vector<fs::path>{v.topic});
  EXPECT_EQ(chapters_of(v.topic), v.new_chapters);
  // The mark has to be taken out during the switch. If it stayed, the topic would still pass for a
  // version of itself and could be switched again.
  EXPECT_FALSE(has(platform::read_file(v.topic / "_index.md"), "new_version_of"));
  EXPECT_TRUE(fs::exists(v.env.dir() / "xdg/data/Trash/files/专题甲/_index.md"));
  // Switching again: the topic is no saved-aside version any more.
  auto again = v.kb({"switch-topic", v.topic.string(), "--json"});
  EXPECT_EQ(json_lines(again.out).back().value("message", ""),
            "这不是另存的新版，不用换：" + v.topic.string());

  struct Case {
    std::string mark, message;
  };
  // The mark is text from a file that anyone can edit and is used to find the folder to replace.
  // Joined to topics/, ".." would mean the library itself and "a/b" a folder further down, so only
  // a plain folder name is accepted.
  const Case refusals[] = {
      {"..", "这份新版记的原专题「..」不是 topics 下的一个文件夹名，没有换"},
      {"a/b", "这份新版记的原专题「a/b」不是 topics 下的一个文件夹名，没有换"},
  };
  for (const auto& c : refusals) {
    // A new pair for each case, because the successful switch above has already used up the first
    // one.
    Versions w;
    std::string intro = platform::read_file(w.version / "_index.md");
    const std::string mark = "new_version_of: \"专题甲\"";
    // This needs the mark to be present exactly as the fixture wrote it; if the search failed,
    // replace would throw and the case would end there instead of testing an unmarked file.
    intro.replace(intro.find(mark), mark.size(), "new_version_of: \"" + c.mark + "\"");
    std::ofstream(w.version / "_index.md", std::ios::binary) << intro;
    auto refused = w.kb({"switch-topic", w.version.string(), "--json"});
    EXPECT_EQ(json_lines(refused.out).back().value("message", ""), c.message);
    EXPECT_EQ(chapters_of(w.topic), w.old_chapters);
  }
}

// A switch moves several folders, with a journal recording the change while it is under way. The
// command is ended after each step, and the next topic command has to bring the library back to
// one whole topic from whatever is left.
TEST(KbSwitchTopic, KilledAtEachStepRecoversToOneWholeTopic) {
  for (const char* step :
       {"journal_written", "staged_moved", "original_moved", "placed", "journal_removed"}) {
    SCOPED_TRACE(step);
    Versions v;
    v.env.env["ORAV_DIE_AT_TOPIC_STEP"] = step;
    auto killed = v.kb({"switch-topic", v.version.string()});
    v.env.env.erase("ORAV_DIE_AT_TOPIC_STEP");
    ASSERT_EQ(killed.exit_code, 137) << killed.err;
    // The next topic command recovers first.
    auto next = v.kb({"switch-topic", v.topic.string(), "--json"});
    // The exit code may well be an error, since the topic given is usually not a saved-aside
    // version. What matters is that the command ran to its own end and did the recovery on the
    // way.
    EXPECT_NE(next.exit_code, 137) << next.err;
    ASSERT_TRUE(fs::exists(v.topic / "_index.md"));
    const auto at_topic = chapters_of(v.topic);
    // Which of the two is right depends on how far the switch had come, so both are accepted, but
    // nothing mixed from them.
    EXPECT_TRUE(at_topic == v.old_chapters || at_topic == v.new_chapters);
    // The new version is never lost: in place, or saved aside again.
    bool new_seen = false;
    for (const auto& t : visible_topics(v.lib)) new_seen = new_seen || chapters_of(t) == v.new_chapters;
    EXPECT_TRUE(new_seen);
    // The journal folder may be missing or empty; an entry left in it would make later commands
    // try to recover a change that is already settled.
    EXPECT_FALSE(fs::exists(v.lib / ".varo" / "topic-swaps") &&
                 !fs::is_empty(v.lib / ".varo" / "topic-swaps"))
        << "journal left";
  }
}

// --- Update-topic -------------------------------------------------------------

struct Made : Kb {
  // The second document is written in either case, so an update can add it later even when the
  // topic was made from the first one alone.
  fs::path a, b, topic;
  std::string book;
  // With both set the topic starts from the two documents and has something to remove; otherwise
  // it starts from the first one with 2 chapters. The book id from the result line is what a test
  // needs to change the cloud's copy directly.
  explicit Made(bool both = false) {
    a = doc("a.md", kDocA);
    b = doc("b.md", kDocB);
    std::vector<std::string> args = {"make-topic", a.string()};
    if (both) args.push_back(b.string());
    for (const char* x : {"--title", "专题甲", "--yes", "--json"}) args.push_back(x);
    auto r = kb(args);
    EXPECT_EQ(r.exit_code, 0) << r.err << r.out;
    topic = lib / "topics" / "专题甲";
    book = json_lines(r.out).back().value("book_id", "");
  }
  // Runs an update without a question, checks the exit code and returns the last output line. If
  // nothing was printed it returns a null value, so the caller's comparisons fail with a message
  // rather than on an empty list.
  json update(std::vector<std::string> extra, int code = 0) {
    extra.insert(extra.begin(), {"update-topic", topic.string()});
    extra.push_back("--yes");
    extra.push_back("--json");
    auto r = kb(extra);
    EXPECT_EQ(r.exit_code, code) << r.err << r.out;
    auto lines = json_lines(r.out);
    return lines.empty() ? json() : lines.back();
  }
  // Read back from the topic's introduction on disk rather than from the command's output, so it
  // shows what was recorded. The introduction must have front matter, as it is dereferenced
  // unchecked.
  std::vector<std::string> sources() const {
    auto intro = varo::knowledge::topic_intro_read(topic);
    return varo::knowledge::front_matter_text_list(*intro.front_matter, "sources");
  }
};

TEST(KbUpdateTopic, RebuildsInPlaceThenFindsTheVersionAgain) {
  Made m;
  const auto old_chapters = chapters_of(m.topic);
  json res = m.update({m.b.string()});
  EXPECT_EQ(res["outcome"], "replaced") << res.dump();
  EXPECT_EQ(res["path"], m.topic.string());
  EXPECT_EQ(res["chapters"], 4);
  EXPECT_EQ(res["cards"].size(), 1u);  // the shared section's card was there already
  // Only the start of the name is compared, because the part after it is not a fixed text.
  EXPECT_TRUE(res["trashed_as"].get<std::string>().starts_with("专题甲（更新前 ")) << res.dump();
  EXPECT_EQ(m.sources(), (std::vector<std::string>{"docs/a.md", "docs/b.md"}));
  EXPECT_TRUE(has(platform::read_file(m.topic / "_index.md"), "cloud_version: \"v2\"\n"));
  // The new files come with new fingerprints. Had the old ones been kept, the next update would
  // take this topic for one edited by the user and save beside it.
  EXPECT_TRUE(varo::knowledge::topic_unchanged(m.topic));
  EXPECT_NE(chapters_of(m.topic), old_chapters);
  EXPECT_EQ(visible_topics(m.lib), std::vector<fs::path>{m.topic});
  // One charge for making the topic and one for the update.
  EXPECT_EQ(m.jobs().charges(), 2u);
  // The same job fetched again: this version is in the library already.
  const auto& starts = m.standin.stub.requests_of("POST", "/v1/curations/update");
  ASSERT_EQ(starts.size(), 1u);
  // The update helper hands back only the last line, so the key is taken from the request that the
  // cloud received.
  const std::string key = json::parse(starts[0].body)["idempotency_key"];
  json again = m.update({"--idempotency-key", key, "--fetch-only"});
  EXPECT_EQ(again["outcome"], "already");
  EXPECT_EQ(m.jobs().charges(), 2u);
}

TEST(KbUpdateTopic, EditedTopicKeepsItsPlaceAndGetsAVersionBeside) {
  Made m;
  // A file that is merely added counts as an edit, just like a changed chapter. Replacing the
  // folder would carry this note away with the old version, so the rebuilt topic has to go beside
  // it.
  m.env.write("lib/topics/专题甲/my-notes.md", "我自己的笔记\n");
  json res = m.update({m.b.string()});
  EXPECT_EQ(res["outcome"], "saved");
  EXPECT_EQ(res["note_reason"], "modified");
  EXPECT_EQ(res["new_version_of"], m.topic.string());
  const fs::path beside(res["path"].get<std::string>());
  EXPECT_EQ(beside, m.lib / "topics" / "专题甲 2");
  EXPECT_TRUE(has(platform::read_file(beside / "_index.md"), "new_version_of: \"专题甲\""));
  EXPECT_TRUE(fs::exists(m.topic / "my-notes.md"));
  // A saved-aside version cannot be updated itself.
  auto refused = m.kb({"update-topic", beside.string(), "--yes", "--json"});
  EXPECT_EQ(json_lines(refused.out).back().value("code", ""), "topic_is_new_version");
}

TEST(KbUpdateTopic, RemovalsAndTheLocalOnlyOutcome) {
  Made m(true);
  // Removing a material by its path, written with either separator.
  json res = m.update({"--remove", "docs\\b.md"});
  EXPECT_EQ(res["outcome"], "replaced") << res.dump();
  EXPECT_EQ(res["removed"], json::array({"docs/b.md"}));
  EXPECT_EQ(m.sources(), std::vector<std::string>{"docs/a.md"});
  // The latest estimate belongs to this removal. Its empty list of new items and single removed
  // item show that the cloud is told only the difference, not the whole set of documents.
  const json est = json::parse(m.standin.stub.requests_of("POST", "/v1/curations/estimate").back().body);
  EXPECT_EQ(est["action"], "book_update");
  EXPECT_EQ(est["new_item_ids"], json::array());
  EXPECT_EQ(est["remove_item_ids"].size(), 1u);

  // A second path to the same content only changes what the topic records.
  const fs::path copy = m.doc("copy-of-a.md", kDocA);
  // From here on the updates concern only paths. The estimate count is taken now and compared
  // after them, to show that neither of the two asked the cloud for a price.
  const size_t estimates = m.standin.stub.requests_of("POST", "/v1/curations/estimate").size();
  json local = m.update({copy.string()});
  EXPECT_EQ(local["outcome"], "local") << local.dump();
  EXPECT_EQ(local["sources"], json::array({"docs/a.md", "docs/copy-of-a.md"}));
  json unkeep = m.update({"--remove", "docs/copy-of-a.md"});
  EXPECT_EQ(unkeep["outcome"], "local");
  // Removing one of two paths to the same content leaves the content in the topic through
  // docs/a.md. The path is dropped from the recorded sources and reported as kept, and no rebuild
  // is needed.
  EXPECT_EQ(unkeep["kept"], json::array({"docs/copy-of-a.md"}));
  EXPECT_EQ(m.sources(), std::vector<std::string>{"docs/a.md"});
  EXPECT_EQ(m.standin.stub.requests_of("POST", "/v1/curations/estimate").size(), estimates);

  // Nothing matches: the topic's materials are listed and nothing is charged.
  auto r = m.kb({"update-topic", m.topic.string(), "--remove", "nope.md", "--yes", "--json"});
  auto lines = json_lines(r.out);
  // The size is unsigned, so taking 2 from a shorter list would wrap round to a huge index; the
  // test has to stop here first.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2]["type"], "cloud_items");
  EXPECT_EQ(lines[lines.size() - 2]["paths"], json::array({"docs/a.md"}));
  EXPECT_EQ(lines.back()["code"], "topic_remove_unmatched");
  // One charge for the topic and one for the real removal; the two local changes and the unmatched
  // name added nothing.
  EXPECT_EQ(m.jobs().charges(), 2u);
}

TEST(KbUpdateTopic, ChangedElsewhereSavesTheCloudCopyWithoutCharging) {
  Made m;
  // Moves the cloud's copy on without the library knowing: the topic on disk still records v1
  // while the cloud is at v2. Updating from the old version would lose the other change, so the
  // command saves the cloud's copy beside the topic and stops.
  m.jobs().book_touch(m.book);
  json err = m.update({m.b.string()}, 1);
  EXPECT_EQ(err["code"], "topic_version_conflict") << err.dump();
  EXPECT_EQ(m.jobs().charges(), 1u);
  EXPECT_TRUE(fs::exists(m.lib / "topics" / "专题甲 2" / "_index.md"));
  EXPECT_TRUE(has(platform::read_file(m.lib / "topics" / "专题甲 2" / "_index.md"), "cloud_version: \"v2\""));
}

// The same promise for an update as for a switch, with steps of its own. The kill can fall before
// or after the new topic is in place, so the old chapters and the 4 new ones are both accepted.
TEST(KbUpdateTopic, KilledDuringTheSwapRecoversToOneWholeTopic) {
  for (const char* step : {"backed_up", "swap_placed", "to_trash", "swap_closed"}) {
    SCOPED_TRACE(step);
    Made m;
    const auto old_chapters = chapters_of(m.topic);
    m.env.env["ORAV_DIE_AT_TOPIC_STEP"] = step;
    auto killed = m.kb({"update-topic", m.topic.string(), m.b.string(), "--yes"});
    m.env.env.erase("ORAV_DIE_AT_TOPIC_STEP");
    ASSERT_EQ(killed.exit_code, 137) << killed.err;
    // Used only because a topic command recovers an unfinished swap before its own work. The topic
    // is not a saved-aside version, so the request itself has nothing to switch.
    auto next = m.kb({"switch-topic", m.topic.string()});
    EXPECT_NE(next.exit_code, 137);
    ASSERT_TRUE(fs::exists(m.topic / "_index.md")) << next.err;
    const auto now = chapters_of(m.topic);
    EXPECT_TRUE(now == old_chapters || now.size() == 4u) << now.size();
    EXPECT_TRUE(varo::knowledge::topic_unchanged(m.topic));
    // The rebuilt version is in place or saved aside whole.
    bool rebuilt = false;
    // The rebuilt topic is already paid for, so it must exist somewhere visible even when recovery
    // put the old one back in place.
    for (const auto& t : visible_topics(m.lib)) rebuilt = rebuilt || chapters_of(t).size() == 4u;
    EXPECT_TRUE(rebuilt);
  }
}

// --- Synthesis ------------------------------------------------------------------

TEST(KbSynthesize, WritesOneSynthesisPerBatch) {
  Kb k;
  const fs::path a = k.doc("a.md", kDocA);
  const fs::path b = k.doc("b.md", kDocB);
  ASSERT_EQ(k.kb({"make-cards", a.string(), b.string(), "--yes"}).exit_code, 0);
  auto cards = k.card_files();
  ASSERT_EQ(cards.size(), 3u);
  // The theme has spaces at both ends and two in the middle; the title must come out as "注意力 与位置",
  // trimmed and with the inner run reduced to one space.
  auto r = k.kb({"synthesize", cards[0].string(), cards[1].string(), cards[2].string(), "--theme",
                 " 注意力  与位置 ", "--yes", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  auto lines = json_lines(r.out);
  EXPECT_EQ(types_of(lines), (std::vector<std::string>{"key", "job", "progress", "result"}));
  const json res = lines.back();
  EXPECT_EQ(res["title"], "注意力 与位置");
  EXPECT_EQ(res["cards"], 3);
  EXPECT_EQ(res["cited"], 3);
  EXPECT_EQ(res["engine"], "cloud");
  const fs::path written(res["path"].get<std::string>());
  // Synthesis cards live in a subfolder of cards, which is why their links to the cited cards have
  // to climb one level with "../". The angle brackets in those links allow spaces in a file name.
  EXPECT_EQ(written.parent_path(), k.lib / "cards" / "综述卡");
  const std::string text = platform::read_file(written);
  EXPECT_TRUE(has(text, "\nkind: \"synthesis\"\ntitle: \"注意力 与位置\"\ncited_cards: \n  - ")) << text;
  EXPECT_TRUE(has(text, "按出处整理：每张卡片各出一条要点。\n\n## 注意力 与位置\n\n- ")) << text;
  EXPECT_TRUE(has(text, "](<../")) << text;
  EXPECT_EQ(k.jobs().charges(), 2u);

  // The same batch in another order: already there, nothing asked of the cloud.
  k.env.env.erase("ORAV_TOKEN");
  // There is no token any more and no --yes, so a run that tried to sign in or to confirm would
  // fail. The batch is recognised from its cards and theme whatever the card order, and the theme
  // is given here in its tidied form.
  auto again = k.kb(
      {"synthesize", cards[2].string(), cards[0].string(), cards[1].string(), "--theme", "注意力 与位置"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "这份综述已在：" + written.string() + "\n");
  // A synthesis card is not synthesised again.
  auto few = k.kb({"synthesize", written.string(), cards[0].string(), "--theme", "x", "--json"});
  // The synthesis card is removed first and the minimum is applied to what remains: 2 given, 1
  // dropped, 1 left. The check also comes before any sign-in, since the token is still missing.
  EXPECT_EQ(json_lines(few.out).back().value("message", ""),
            "至少要 2 张卡片才能综述，这次只有 1 张（综述卡不再拿来综述，去掉了 1 张）");
  EXPECT_EQ(k.jobs().charges(), 2u);
}

TEST(KbSynthesize, CardsFoundBySearch) {
  Kb k;
  const fs::path a = k.doc("a.md", kDocA);
  const fs::path b = k.doc("b.md", kDocB);
  ASSERT_EQ(k.kb({"make-cards", a.string(), b.string(), "--yes"}).exit_code, 0);
  auto r = k.kb({"synthesize", "--search", "注意力", "--vault", k.lib.string(), "--yes", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  const json res = json_lines(r.out).back();
  // Without --theme the search words serve as the title.
  EXPECT_EQ(res["title"], "注意力");
  EXPECT_EQ(res["cards"], 2) << r.out;  // 注意力机制 and 多头注意力; 位置编码 does not match
  // Searching again finds the synthesis card too, which is left out: same batch, already there.
  auto again = k.kb({"synthesize", "--search", "注意力", "--vault", k.lib.string(), "--yes"});
  EXPECT_TRUE(has(again.out, "这份综述已在：")) << again.out << again.err;
}

TEST(KbSynthesize, ThroughTheLocalEngine) {
  Kb k;
  const fs::path a = k.doc("a.md", kDocA);
  ASSERT_EQ(k.kb({"make-cards", a.string(), "--yes"}).exit_code, 0);
  auto cards = k.card_files();
  ASSERT_EQ(cards.size(), 2u);
  // The handler below reads and writes these two by reference. They are declared before the
  // engine, so they outlive it, and changing the status switches the same engine from success to
  // failure between two runs.
  int status = 200;
  std::string body;
  varo::testing::HttpStub engine{[&](const varo::testing::StubRequest& q) {
    if (q.target == "/api/abilities")
      return varo::testing::StubResponse{
          200, {}, R"({"data":{"abilities":[{"ability":"chat","available":true}]}})"};
    if (q.target == "/api/synthesis-generate") {
      const json in = json::parse(q.body);
      // The reply is built from the request: each cited card gets one key point, its own Markdown.
      // That ties the expected count of 2 cited cards to what the command really sent.
      json items = json::array();
      for (const auto& c : in["cited_cards"])
        items.push_back({{"card_id", c["id"]}, {"key_points", {c["content_json"]["markdown"]}}});
      body = json{{"data", {{"content_json", {{"groups", {{{"label", ""}, {"items", items}}}}}}}}}.dump();
      // The failure text is longer than what may be shown: 400 letters and a final character go
      // out, and the message checked at the end holds just the first 300.
      return varo::testing::StubResponse{status, {}, status == 200 ? body : std::string(400, 'x') + "尾"};
    }
    return varo::testing::StubResponse{404, {}, ""};
  }};
  k.env.env["ORAV_LOCAL_ENGINE_URL"] = engine.base_url();
  auto r = k.kb({"synthesize", cards[0].string(), cards[1].string(), "--theme", "本地", "--engine", "local",
                 "--yes", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  const json res = json_lines(r.out).back();
  EXPECT_EQ(res["engine"], "local");
  EXPECT_EQ(res["job_id"], nullptr);
  EXPECT_EQ(res["cited"], 2);
  EXPECT_TRUE(has(platform::read_file(res["path"].get<std::string>()), "\n## 要点\n\n- ")) << res.dump();
  EXPECT_EQ(k.jobs().charges(), 1u);  // the cards only

  status = 500;
  // A different theme is needed here. With the first one the synthesis would already be in the
  // library and the command would answer with that, never calling the failing engine.
  auto failed = k.kb({"synthesize", cards[0].string(), cards[1].string(), "--theme", "本地二", "--engine",
                      "local", "--yes", "--json"});
  EXPECT_EQ(json_lines(failed.out).back().value("message", ""), "本地引擎没整理成：" + std::string(300, 'x'));
}

// --- The client in process, on a fake clock --------------------------------

struct Client {
  // The context declared last holds plain pointers to the clock and the two streams of this
  // object, so a Client must stay where it was built and is not to be copied or moved.
  standin::testing::StandIn standin;
  platform::FakeClock clock;
  std::ostringstream out, err;
  varo::knowledge::CloudContext c;
  Client() {
    c.http = varo::cloud_http_client_builder(standin.stub.base_url()).build();
    c.base = standin.stub.base_url();
    c.token = "vk-standin-1";
    c.sinks = {&out, &err, true, false};
    c.clock = &clock;
  }
  // A started job over one uploaded document.
  std::string job(const std::string& text) {
    // A multipart body written by hand and given straight to the service. The boundary in the
    // header has to match the markers in the body, including the closing one with two more dashes,
    // for the file to be found.
    auto up = standin.service->handle(
        {"POST",
         "/v1/items/import-markdown",
         {{"x-api-key", "vk-standin-1"}, {"content-type", "multipart/form-data; boundary=XX"}},
         "--XX\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.md\"\r\n\r\n" + text +
             "\r\n--XX--\r\n"});
    const std::string item = json::parse(up.body)["data"]["itemId"];
    auto started =
        standin.call("POST", "/v1/compilations", json{{"item_ids", {item}}, {"idempotency_key", "k"}}.dump());
    return json::parse(started.body)["data"]["job_id"];
  }
  // Parses everything printed so far, so a test that polls more than once through one Client would
  // see the earlier lines as well.
  std::vector<json> lines() const { return json_lines(out.str()); }
};

TEST(KbJobClient, PollsEveryThreeSecondsAndReportsChanges) {
  Client t;
  t.standin.service->knowledge().set_running_polls(2);
  const std::string id = t.job(kDocA);
  varo::knowledge::StopWatchState stop;
  auto r = varo::knowledge::job_poll(t.c, "/compile-jobs/" + id, "生成卡片", "k", stop, true);
  EXPECT_EQ(r.outcome, varo::knowledge::PollOutcome::Completed);
  // Three polls and two pauses: the wait falls between polls, and none follows the one that
  // reports completion.
  EXPECT_EQ(t.clock.sleeps(),
            (std::vector<std::chrono::milliseconds>{std::chrono::seconds(3), std::chrono::seconds(3)}));
  // With two running polls the job passes through thirds, 1/3 and 2/3, shown as the whole numbers
  // 33 and 66. A line is printed for each change.
  std::vector<json> want = {{{"type", "progress"}, {"status", "running"}, {"progress", 33}},
                            {{"type", "progress"}, {"status", "running"}, {"progress", 66}},
                            {{"type", "progress"}, {"status", "completed"}, {"progress", 100}}};
  EXPECT_EQ(t.lines(), want);
  EXPECT_EQ(t.standin.stub.requests_of("PATCH", "/v1/compile-jobs/").size(), 0u);
}

TEST(KbJobClient, FirstStopAsksTheCloudAndHandsTheWatchBack) {
  Client t;
  // Enough running polls that the job is still unfinished when the stop arrives after the first
  // one.
  t.standin.service->knowledge().set_running_polls(5);
  const std::string id = t.job(kDocA);
  varo::knowledge::StopWatchState stop;
  stop.held = true;
  int pauses = 0;
  std::vector<std::string> handed;
  // Stands in for the interruptible wait: it moves the fake clock on and returns true when a stop
  // was asked for. Only the first pause does so, later ones just wait, so the client must remember
  // the stop by itself.
  stop.pause = [&](std::chrono::milliseconds d) {
    t.clock.sleep_for(d);
    return ++pauses == 1;  // Ctrl+C during the first pause
  };
  stop.hand_back = [&](const std::string& m) { handed.push_back(m); };
  auto r = varo::knowledge::job_poll(t.c, "/compile-jobs/" + id, "生成卡片", "key-1", stop, true);
  EXPECT_EQ(r.outcome, varo::knowledge::PollOutcome::Cancelled);
  // Exactly one request: the polls that follow while the cloud winds down must not ask again.
  ASSERT_EQ(t.standin.stub.requests_of("PATCH", "/v1/compile-jobs/" + id).size(), 1u);
  EXPECT_EQ(t.standin.stub.requests_of("PATCH", "/v1/compile-jobs/" + id)[0].body,
            R"({"status":"cancelled"})");
  EXPECT_TRUE(has(t.err.str(), "正在停生成卡片：请云端停下，做好的照常放进库里……（再按一次立即退出）"))
      << t.err.str();
  ASSERT_EQ(handed.size(), 1u);
  // The text handed back is what a second Ctrl+C will leave the user with, so it has to carry the
  // key given to the poll and the option that fetches the result.
  EXPECT_TRUE(has(handed[0], "带 --idempotency-key key-1 --fetch-only 再运行一次就能取回")) << handed[0];
  EXPECT_FALSE(stop.held);

  // A stop after the job finished: the cloud says so and the run goes on.
  std::ostringstream err;
  // A fresh stream, so that the check below sees only what job_stop prints and not the messages of
  // the poll before it.
  t.c.sinks.err = &err;
  varo::knowledge::StopWatchState again;
  varo::knowledge::job_stop(t.c, t.c.base + "/v1/compile-jobs/" + id, "生成卡片", "key-1", again);
  EXPECT_TRUE(has(err.str(), "生成卡片已经做好了，照常计费，接着取回结果")) << err.str();
}

TEST(KbJobClient, FailuresAndLimits) {
  Client t;
  // Upload limit: exactly 1500000 bytes passes, one more byte fails before sending.
  platform::TempDir tmp;
  // The capital extension on the longer file is deliberate: it must still get as far as the length
  // check and fail there with doc_too_long.
  const fs::path exact = tmp.path() / "exact.md", over = tmp.path() / "over.MD";
  write_bytes(exact, std::string(1500000, 'a'));
  write_bytes(over, std::string(1500001, 'a'));
  auto ok =
      varo::knowledge::cloud_upload_markdown(t.c, t.c.base + "/v1/items/import-markdown", "传素材", exact);
  EXPECT_EQ(ok.first, 200);
  // One upload has already gone through, so the count is compared before and after. An unchanged
  // number proves the longer file was stopped before sending.
  const size_t sent = t.standin.stub.requests_of("POST", "/v1/items/import-markdown").size();
  try {
    varo::knowledge::cloud_upload_markdown(t.c, t.c.base + "/v1/items/import-markdown", "传素材", over);
    // Reaching this line means no exception came. ADD_FAILURE records that without ending the
    // test, so the remaining checks still run.
    ADD_FAILURE() << "no error";
  } catch (const varo::Error& e) {
    EXPECT_EQ(e.code(), std::optional<std::string>("doc_too_long"));
    EXPECT_TRUE(has(e.message(), "超过 1500000 字节上限（当前 1500001 字节）")) << e.message();
  }
  EXPECT_EQ(t.standin.stub.requests_of("POST", "/v1/items/import-markdown").size(), sent);

  // Lookups by key.
  struct Case {
    std::string key;
    std::optional<std::string> code;
    std::string message;
  };
  // A key that cannot be used is refused with a message quoting it and without an error code. A
  // well-formed key that leads to no job gets fetch_expired, so a caller can tell the two apart.
  const Case cases[] = {
      {"", std::nullopt, "取回卡片：幂等键「」不能用来找回"},
      {"..", std::nullopt, "取回卡片：幂等键「..」不能用来找回"},
      {"never-used", "fetch_expired", "取回卡片失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    try {
      varo::knowledge::job_resume_by_key(t.c, "/compile-jobs", c.key, "取回卡片");
      ADD_FAILURE() << "no error";
    } catch (const varo::Error& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.message(), c.message);
    }
  }

  // Estimates: the point form needs an upper bound in points when one in
  // characters is given.
  EXPECT_EQ(varo::knowledge::estimate_cost_text(R"({"predeductedMc":12345})", "x"),
            "先预扣约 1.24 点，完成后按实际多退少补");
  // When both character figures are present the text is in thousands of characters and the point
  // figure is ignored: 1500 becomes 2 thousand and 3000 stays 3 thousand.
  EXPECT_EQ(varo::knowledge::estimate_cost_text(
                R"({"predeductedMc":1,"upperBoundChars":3000,"predeductedChars":1500})", "x"),
            "先预扣约 2 千字 AI 生成额度，最多约 3 千字，完成后按实际多退少补");
  EXPECT_THROW(
      varo::knowledge::estimate_cost_text(R"({"predeductedMc":1,"upperBoundChars":3000})", "生成卡片预估"),
      varo::Error);

  // The edit lock: a second taker waits 30 s in 50 ms steps, then gives up.
  platform::FakeClock clock;
  // The lock object stays alive until the end of the test, so the second taker meets a lock that
  // is still held. It is the same process asking twice, and that must be refused as well.
  auto held = varo::knowledge::edit_lock_take(tmp.path(), clock);
  try {
    varo::knowledge::edit_lock_take(tmp.path(), clock);
    ADD_FAILURE() << "taken twice";
  } catch (const varo::Error& e) {
    EXPECT_EQ(e.message(), "库里另一处正在挪素材、生成卡片或写专题，做完再试");
  }
  // 600 sleeps of 50 ms make the 30 seconds. This clock is separate from the Client's, so no other
  // sleeps are mixed into the count.
  EXPECT_EQ(clock.sleeps().size(), 600u);
}

}  // namespace

// --- Real interrupts and two processes on one library -----------------------

namespace {

// A `varo` child started in the background; its streams go to files.
struct Child {
  // Stays at -1 until the spawn has filled it in, which is why tests check for a value above 0
  // before sending signals.
  int pid = -1;
  fs::path out, err;
  // The name sets the two output files, so children running in the same environment need different
  // names or they would write over each other. The environment is handed over at the spawn; later
  // changes to it do not reach this child.
  Child(const varo::testing::VaroEnv& env, std::vector<std::string> args, const std::string& name)
      : out(env.dir() / (name + ".out")), err(env.dir() / (name + ".err")) {
    args.insert(args.begin(), varo::testing::varo_program().string());
    platform::SpawnOptions o;
    o.env = env.env;
    o.stdout_path = out.string();
    o.stderr_path = err.string();
    o.cwd = env.work().string();
    pid = platform::spawn_detached(args, o);
  }
  // Waits for the end (a minute at most, then kills it).
  platform::ChildExit wait() {
    for (int i = 0; i < 3000; ++i) {
      // Polls instead of blocking, so a child that hangs costs a bounded wait and not the whole
      // test run. Once an exit has been returned the child is collected, and wait must not be
      // called again.
      if (auto e = platform::child_try_wait(pid)) return *e;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    platform::kill_process(pid);
    // The killed child still has to be collected, or it would remain as a zombie process.
    platform::child_wait(pid);
    ADD_FAILURE() << "the child did not end";
    return {};
  }
  // Readable while the child is still running, because the output goes to a file; before the file
  // exists the text is empty. Failure messages use this to show how far a child got.
  std::string stdout_text() const { return platform::read_file_if_exists(out).value_or(""); }
  std::string stderr_text() const { return platform::read_file_if_exists(err).value_or(""); }
};

// Waits (bounded) until the stand-in has seen `count` requests of a kind.
bool seen(const varo::testing::HttpStub& stub, const std::string& method, const std::string& prefix,
          size_t count = 1) {
  // 3000 tries of 20 ms give a limit of one minute. Waiting for a request the cloud has really
  // received places a signal at a known point of the run, which a fixed delay could not do.
  for (int i = 0; i < 3000; ++i) {
    if (stub.requests_of(method, prefix).size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Every card note is whole: front matter, closing line, a body; nothing
// hidden or temporary is left among them.
void cards_whole(const fs::path& cards) {
  for (const auto& e : fs::recursive_directory_iterator(cards)) {
    const std::string name = e.path().filename().string();
    // Checked before the test for a regular file, so a leftover hidden folder is caught as well as
    // a hidden file.
    EXPECT_FALSE(name.starts_with(".")) << e.path();
    if (!e.is_regular_file()) continue;
    EXPECT_EQ(e.path().extension(), ".md") << e.path();
    const std::string text = platform::read_file(e.path());
    EXPECT_TRUE(text.starts_with("---\nid: \"card-")) << text;
    EXPECT_TRUE(has(text, "\n---\n")) << text;
    EXPECT_TRUE(text.ends_with("\n")) << text;
  }
}

// When nothing matches the result is the size of the list, which is larger than any real index. In
// an "earlier than" comparison an expected first request that is missing therefore fails.
size_t index_of_first(const std::vector<varo::testing::StubRequest>& all, const std::string& method,
                      const std::string& prefix, const std::string& body_part = "") {
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].method == method && all[i].target.starts_with(prefix) && has(all[i].body, body_part)) return i;
  return all.size();
}

}  // namespace

TEST(KbInterrupt, CtrlCStopsTheCloudJobWhileASecondRunWaitsForTheLibrary) {
  Kb k;
  const fs::path a = k.doc("a.md", kDocA);
  const fs::path b = k.doc("b.md", kDocB);
  // The text has a phrase the other documents lack, so the second run's upload can be picked out
  // of the shared request log by its body.
  const fs::path c = k.doc("c.md", "# 残差连接\n\n残差连接让深层网络好训练。梯度走捷径回到前面的层。\n");
  // So many polls that the job cannot finish by itself during the test; only the interrupt can end
  // it.
  k.jobs().set_running_polls(1000000);
  Child first(k.env, {"kb", "make-cards", a.string(), b.string(), "--yes"}, "first");
  ASSERT_GT(first.pid, 0);
  // Once the first run is polling, its uploads are done and it holds the library's edit lock, so
  // the second run is certain to arrive after it.
  ASSERT_TRUE(seen(k.standin.stub, "GET", "/v1/compile-jobs/")) << first.stderr_text();
  // The second run on the same library waits for the first one's edit lock.
  Child second(k.env, {"kb", "make-cards", c.string(), "--yes", "--json"}, "second");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // time to reach the lock
  EXPECT_TRUE(k.standin.stub.requests_of("POST", "/v1/items/").size() == 2u)
      << "the second run uploaded early";

  ASSERT_TRUE(platform::interrupt_process(first.pid));
  ASSERT_TRUE(seen(k.standin.stub, "PATCH", "/v1/compile-jobs/")) << first.stderr_text();
  // Must come after the PATCH has been seen, so that the first job was still running when the stop
  // reached it. Earlier, it might have completed and the test would no longer be about stopping.
  k.jobs().set_running_polls(0);  // the second run's job completes at once
  const platform::ChildExit e1 = first.wait();
  // One Ctrl+C is an orderly stop: the run waits for the cloud, lands what was made and ends with
  // 0. Only a second one makes it leave at once.
  EXPECT_EQ(e1.code, 0) << first.stderr_text();
  const auto patches = k.standin.stub.requests_of("PATCH", "/v1/compile-jobs/");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].body, R"({"status":"cancelled"})");
  EXPECT_TRUE(has(first.stderr_text(), "正在停生成卡片")) << first.stderr_text();
  EXPECT_TRUE(has(first.stdout_text(), "已停下：做好的 2 张已放进库里，只扣这 2 张")) << first.stdout_text();
  // The document the stopped job never reached is named as such, not as changed.
  EXPECT_TRUE(has(first.stderr_text(), "任务停在半路，这几份文档的卡片没做成：docs/b.md"))
      << first.stderr_text();
  // The second document was left without cards because the job stopped, not because it was edited,
  // so the warning used for changed documents would be misleading here.
  EXPECT_FALSE(has(first.stderr_text(), "改过或挪走了")) << first.stderr_text();

  const platform::ChildExit e2 = second.wait();
  EXPECT_EQ(e2.code, 0) << second.stderr_text();
  // Nothing of the second run reached the cloud before the first had stopped.
  const auto all = k.standin.stub.requests();
  // The order in the request log is the proof that the lock held. The document text is matched as
  // well, since the first run's uploads go to the same address.
  EXPECT_LT(index_of_first(all, "PATCH", "/v1/compile-jobs/"),
            index_of_first(all, "POST", "/v1/items/", "残差连接"));
  EXPECT_EQ(k.jobs().charges(), 2u);
  cards_whole(k.lib / "cards");
  // What the stopped job made (its first document) and the second run's card.
  const auto files = k.card_files();
  // Two cards from the first run's first document and one from the second run.
  EXPECT_EQ(files.size(), 3u);
}

TEST(KbInterrupt, SecondCtrlCEndsTheRunAndTheKeyFetchesTheCardsLater) {
  Kb k;
  const fs::path a = k.doc("a.md", kDocA);
  k.jobs().set_running_polls(1000000);
  k.jobs().set_cancel_lag(1000000);  // the cloud is slow to stop
  // Chosen by the test and passed in, so the later fetch does not depend on reading it from the
  // output of a run that was cut off.
  const std::string key = "sigint-key-0001";
  Child run(k.env, {"kb", "make-cards", a.string(), "--yes", "--idempotency-key", key}, "run");
  ASSERT_TRUE(seen(k.standin.stub, "GET", "/v1/compile-jobs/")) << run.stderr_text();
  ASSERT_TRUE(platform::interrupt_process(run.pid));
  // The second interrupt is sent only after the first has had its effect. Two signals of the same
  // kind sent in quick succession can merge into one, and the run would then see a single Ctrl+C.
  ASSERT_TRUE(seen(k.standin.stub, "PATCH", "/v1/compile-jobs/")) << run.stderr_text();
  ASSERT_TRUE(platform::interrupt_process(run.pid));
  const platform::ChildExit e = run.wait();
  // 130 is the customary 128 + 2 for an end by SIGINT.
  EXPECT_EQ(e.code, 130) << run.stderr_text();
  EXPECT_TRUE(has(run.stderr_text(), "带 --idempotency-key " + key + " --fetch-only")) << run.stderr_text();
  EXPECT_TRUE(k.card_files().empty());

  // The cloud may now finish stopping, so the fetch finds a settled job. The charge made by the
  // interrupted run stays the only one.
  k.jobs().set_cancel_lag(0);
  auto fetched = k.kb({"make-cards", a.string(), "--idempotency-key", key, "--fetch-only", "--json"});
  ASSERT_EQ(fetched.exit_code, 0) << fetched.err;
  EXPECT_EQ(k.jobs().charges(), 1u);
  cards_whole(k.lib / "cards");
}

namespace {

// Runs `varo` held at a step of a topic change, then kills it by pid.
void kill_held_at(varo::testing::VaroEnv& env, const std::vector<std::string>& args,
                  const std::string& step) {
  // Unlike the variable that makes a command end itself, this one stops it at the step and lets
  // the test kill it from outside. The marker file named in the value appears when the step is
  // reached.
  const fs::path held = env.dir() / ("held-" + step);
  env.env["ORAV_HOLD_AT_TOPIC_STEP"] = step + ":" + held.string();
  Child run(env, args, "held-" + step);
  // The child has its own copy by now. Erasing it here keeps the next command in the same
  // environment from stopping at that step.
  env.env.erase("ORAV_HOLD_AT_TOPIC_STEP");
  ASSERT_GT(run.pid, 0);
  bool reached = false;
  for (int i = 0; i < 1500 && !reached; ++i) {
    reached = fs::exists(held);
    if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Killed before the checks, so that a child which never reached the step is not left behind when
  // the assertion returns. An ASSERT here leaves only this helper, and the calling test carries
  // on.
  platform::kill_process(run.pid);
  const int signal = run.wait().signal;
  ASSERT_TRUE(reached) << run.stderr_text() << run.stdout_text();
  // A child that ended by itself would show another signal or none, and the state it left would
  // not be that of a run killed in the middle.
  EXPECT_EQ(signal, SIGKILL);
}

// Searches the whole library with its hidden folders, so a note still stuck in a swap's backup is
// found too and a second copy anywhere raises the count.
std::vector<fs::path> files_named(const fs::path& lib, const std::string& name) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(lib))
    if (e.path().filename() == name) out.push_back(e.path());
  return out;
}

}  // namespace

// A note written into the old topic while an update swapped it out goes
// beside the new topic as a marked version. Killed by pid while that copy is
// being saved aside, the copy is hidden or placed and marked, never an
// unmarked second topic, and the next run settles it with nothing lost.
TEST(KbInterrupt, AWriterCopyKilledWhileSavedAsideIsHiddenOrMarked) {
  // The two steps lie on either side of the copy becoming visible: in one it has its mark but is
  // still being prepared, in the other it stands among the topics.
  for (const char* step : {"version_marked", "version_placed"}) {
    SCOPED_TRACE(step);
    Made m;
    kill_held_at(m.env, {"kb", "update-topic", m.topic.string(), m.b.string(), "--yes"}, "swap_recorded");
    // The old topic, swapped out but not yet thrown away, gets a note.
    fs::path backup;
    for (const auto& e : fs::directory_iterator(m.lib / ".varo" / "topic-swaps")) {
      const std::string text = platform::read_file(e.path());
      // The journal gives the backup folder relative to the library. If there were no journal
      // entry the path would stay empty and the directory check below would end the test.
      backup = m.lib / json::parse(text)["backup"].get<std::string>();
    }
    ASSERT_TRUE(fs::is_directory(backup)) << backup;
    write_bytes(backup / "my-notes.md", "我自己的笔记\n");

    // The next command recovers; it is killed while saving the copy aside.
    kill_held_at(m.env, {"kb", "switch-topic", m.topic.string()}, step);
    // The rebuilt topic with its 4 chapters is already in place; recovery only has to deal with
    // the old folder, which now differs from what the journal expects to throw away.
    EXPECT_EQ(chapters_of(m.topic).size(), 4u);
    for (const auto& t : visible_topics(m.lib)) {
      if (t == m.topic) continue;
      // A copy that is visible at this moment must already say which topic it belongs to, so the
      // mark has to be written before the folder is placed. In the other order a kill in between
      // would leave two topics that look unrelated.
      EXPECT_EQ(varo::knowledge::topic_new_version_of(varo::knowledge::topic_intro_read(t)),
                std::optional<std::string>("专题甲"))
          << t << " is neither marked nor hidden";
    }

    // The run after that settles it: the note is in a marked version.
    auto next = m.kb({"switch-topic", m.topic.string(), "--json"});
    EXPECT_NE(next.exit_code, 137) << next.err;
    EXPECT_FALSE(fs::exists(m.lib / ".varo" / "topic-swaps") &&
                 !fs::is_empty(m.lib / ".varo" / "topic-swaps"))
        << "journal left";
    const auto notes = files_named(m.lib, "my-notes.md");
    // Exactly one: the note is neither lost with the old folder nor left behind in the backup as a
    // second copy.
    ASSERT_EQ(notes.size(), 1u) << next.err << next.out;
    const fs::path copy = notes[0].parent_path();
    // The note has to end up directly in a topic folder the user can see, not in a hidden place
    // that merely still contains it.
    EXPECT_EQ(copy.parent_path(), m.lib / "topics") << copy;
    EXPECT_EQ(varo::knowledge::topic_new_version_of(varo::knowledge::topic_intro_read(copy)),
              std::optional<std::string>("专题甲"));
  }
}
