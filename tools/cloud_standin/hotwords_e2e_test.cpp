// `varo tools hotwords` end to end against the stand-in cloud: extraction
// into a library (created once when named), the view, the word-list export,
// exact deletes, the guarded clear and the option checks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "cli/tools/hotwords_command.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"
#include "tools/cloud_standin/test_standin.h"
#include "tools/cloud_standin/test_terminal.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varo::testing::RunResult;

bool hotwords_has(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

struct HotwordsCloud : standin::testing::SignedIn {
  RunResult hw(std::vector<std::string> args, const std::optional<std::string>& input = std::nullopt) const {
    args.insert(args.begin(), {"tools", "hotwords"});
    return env.run(args, input);
  }
  json view(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> a = {"--json"};
    a.insert(a.end(), extra.begin(), extra.end());
    auto r = hw(a);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return json::parse(r.out);
  }
  // Puts words into a library straight through the service.
  void seed(const std::vector<std::string>& terms, const std::string& library_id = "") {
    json body = {{"hotwords", json::array()}};
    for (const auto& t : terms) body["hotwords"].push_back({{"term", t}, {"frequency", 1}});
    if (!library_id.empty()) body["library_id"] = library_id;
    standin.call("POST", "/v1/hotwords/sync", body.dump());
  }
};

TEST(HotwordsEndToEnd, ExtractionStoresTermsInTheChosenLibrary) {
  HotwordsCloud c;
  c.env.write("a.md", "「张三」写了《春天》。\n");
  c.env.write("b.srt", "1\n00:00:01,000 --> 00:00:02,000\n「李四」\n");
  c.env.write("empty.md", " \n");
  c.env.write("broken.md", "standin-hotwords:500\n");
  auto r = c.hw({"a.md", "b.srt", "empty.md", "broken.md", "--library", "项目"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(hotwords_has(r.err, "已新建词库「项目」")) << r.err;
  EXPECT_TRUE(hotwords_has(r.err, "热词分析 4 个文件")) << r.err;
  EXPECT_TRUE(hotwords_has(r.err, "[1/4] a.md ... 2 个实体（入库 2）")) << r.err;
  EXPECT_TRUE(hotwords_has(r.err, "[2/4] b.srt ... 1 个实体（入库 1）")) << r.err;
  EXPECT_TRUE(hotwords_has(r.err, "[3/4] empty.md ... 空文件")) << r.err;
  EXPECT_TRUE(hotwords_has(r.err, "[4/4] broken.md ... 提取失败: hotwords 提取失败: HTTP 500")) << r.err;
  EXPECT_TRUE(hotwords_has(r.err, "完成！提取 3 个热词，已存入云端热词库")) << r.err;
  // One library was created and used for both files.
  EXPECT_EQ(c.standin.stub.requests_of("POST", "/v1/hotword-libraries").size(), 1u);
  std::set<std::string> ids;
  for (const auto& s : c.standin.stub.requests_of("POST", "/v1/hotwords/sync"))
    ids.insert(json::parse(s.body).value("library_id", ""));
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_NE(*ids.begin(), "");
  EXPECT_NE(*ids.begin(), "lib-main");
  const json lib = c.view({"--library", "项目"});
  EXPECT_EQ(lib["library"], "项目");
  EXPECT_EQ(lib["total"], 3);
  EXPECT_EQ(lib["items"][0], (json{{"category", "术语"}, {"frequency", 1}, {"term", "张三"}}));
  // The default library got nothing.
  EXPECT_EQ(c.view()["total"], 0);
  auto again = c.hw({"a.md", "--library", "项目"});
  EXPECT_EQ(c.standin.stub.requests_of("POST", "/v1/hotword-libraries").size(), 1u) << again.err;

  auto none = c.hw({"missing.pdf"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_TRUE(hotwords_has(
      none.err, "没有找到可分析的文件（支持 .md / .txt / .srt / .ass / .vtt / .ssa / .lrc / .sbv）"))
      << none.err;
}

TEST(HotwordsEndToEnd, ViewExportAndLibraryList) {
  HotwordsCloud c;
  auto empty = c.hw({});
  EXPECT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_TRUE(hotwords_has(empty.err, "热词库为空。转换文档后会自动提取热词。")) << empty.err;
  EXPECT_TRUE(hotwords_has(empty.err, "varo prefs new hotwords 项目 --file 热词.txt")) << empty.err;
  auto nothing = c.hw({"--export", "-"});
  EXPECT_NE(nothing.exit_code, 0);
  EXPECT_TRUE(hotwords_has(nothing.err, "云端热词库为空，没有可导出的词。")) << nothing.err;

  c.seed({"#标签", "# 注释", "##", "#", "Kubernetes", "张三"});
  auto shown = c.hw({"--limit", "2"});
  EXPECT_TRUE(hotwords_has(shown.err, "热词库（共 6 个，显示前 2）:")) << shown.err;
  auto out = c.hw({"--export", "-"});
  ASSERT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(out.out,
            "# 由 varo tools hotwords --export 导出（共 3 词，库内总计 6）\n# 用法：varo <音频> --hotwords "
            "@本文件\n#标签\nKubernetes\n张三\n");
  EXPECT_TRUE(
      hotwords_has(out.err, "3 个词无法写进词表文件（含换行，或会被读成注释行），已跳过：# 注释 / ## / #"))
      << out.err;
  auto file = c.hw({"--export", "words.txt"});
  ASSERT_EQ(file.exit_code, 0) << file.err;
  EXPECT_EQ(platform::read_file(c.env.work() / "words.txt"), out.out);
  EXPECT_TRUE(hotwords_has(file.err, "已导出 3 个热词 → words.txt")) << file.err;

  auto libs = c.hw({"--libraries", "--json"});
  ASSERT_EQ(libs.exit_code, 0) << libs.err;
  EXPECT_EQ(json::parse(libs.out),
            (json{{"libraries", {{{"item_count", 6}, {"name", "main"}, {"title", "默认词库"}}}}}));

  // Option checks come before any request.
  const size_t before = c.standin.stub.requests().size();
  const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
      {{"a.md", "--libraries"}, "`--libraries` 只列出词库，不接受输入文件"},
      {{"--delete", " "}, "`--delete` 的词不能为空"},
      {{"--export", "x.txt", "--json"}, "`--json` 只用于查看、列出词库、删除、清空；提取和导出不支持"},
      {{"a.md", "--clear"}, "`--delete` / `--clear` 是改词库，不接受输入文件"},
      {{"a.md", "--export", "x.txt"}, "`--export` 是导出现有热词库，不接受输入文件"},
  };
  for (const auto& [args, text] : refusals) {
    auto r = c.hw(args);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(hotwords_has(r.err, text)) << r.err;
  }
  EXPECT_EQ(c.standin.stub.requests().size(), before);
  auto unknown = c.hw({"--library", "没有这个"});
  EXPECT_TRUE(hotwords_has(unknown.err, "找不到词库「没有这个」。现有词库：main")) << unknown.err;
}

TEST(HotwordsEndToEnd, DeletesAreExactAndAllOrNothing) {
  HotwordsCloud c;
  std::vector<std::string> many;
  for (int i = 0; i < 250; ++i) many.push_back("词" + std::to_string(i));
  c.seed({"foo", "Kafka", "Kafka Streams"});
  auto variant = c.hw({"--delete", "Foo", "--delete", "Kafka"});
  EXPECT_NE(variant.exit_code, 0);
  EXPECT_TRUE(
      hotwords_has(variant.err, "词库「main」里没有这些词：Foo（库里有大小写不同的：foo）（未删除任何词）"))
      << variant.err;
  EXPECT_TRUE(c.standin.stub.requests_of("POST", "/v1/hotwords/batch-delete").empty());

  auto one = c.hw({"--delete", "Kafka", "--json"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(json::parse(one.out), (json{{"deleted", 1}, {"library", "main"}}));
  EXPECT_EQ(c.view()["total"], 2);  // "Kafka Streams" stays

  // 250 exact matches (each word is its own search): three batches.
  c.seed(many);
  std::vector<std::string> args;
  for (const auto& w : many) {
    args.push_back("--delete");
    args.push_back(w);
  }
  auto lots = c.hw(args);
  ASSERT_EQ(lots.exit_code, 0) << lots.err;
  EXPECT_TRUE(hotwords_has(lots.err, "已从词库「main」删除 250 条")) << lots.err;
  std::vector<size_t> sizes;
  for (const auto& r : c.standin.stub.requests_of("POST", "/v1/hotwords/batch-delete"))
    sizes.push_back(json::parse(r.body)["ids"].size());
  EXPECT_EQ(sizes, (std::vector<size_t>{1, 100, 100, 50}));
}

TEST(HotwordsEndToEnd, ClearAsksOrNeedsYes) {
  HotwordsCloud c;
  c.seed({"甲", "乙"});
  auto unattended = c.hw({"--clear"});
  EXPECT_NE(unattended.exit_code, 0);
  EXPECT_TRUE(hotwords_has(unattended.err, "非交互环境拒绝自动清空词库；确认要清请加 `-y`"))
      << unattended.err;
  EXPECT_EQ(c.view()["total"], 2);
  auto cleared = c.hw({"--clear", "-y", "--json"});
  ASSERT_EQ(cleared.exit_code, 0) << cleared.err;
  EXPECT_EQ(json::parse(cleared.out), (json{{"deleted", 2}, {"library", "main"}}));
  EXPECT_EQ(c.view()["total"], 0);
}

TEST(HotwordsEndToEnd, ClearOnATerminalAsksFirst) {
  HotwordsCloud c;
  c.seed({"甲", "乙"});
  const std::string question = "将清空词库「main」的全部 2 个词（不可恢复）。继续？[y/N] ";
  auto [no_code, no_seen] =
      standin::testing::run_on_terminal(c.env, {"tools", "hotwords", "--clear"}, "n", question);
  EXPECT_EQ(no_code, 0) << no_seen;
  EXPECT_TRUE(hotwords_has(no_seen, "已取消。")) << no_seen;
  EXPECT_EQ(c.view()["total"], 2);
  auto [yes_code, yes_seen] =
      standin::testing::run_on_terminal(c.env, {"tools", "hotwords", "--clear"}, "yes", question);
  EXPECT_EQ(yes_code, 0) << yes_seen;
  EXPECT_TRUE(hotwords_has(yes_seen, "已清空词库「main」（2 条）")) << yes_seen;
  EXPECT_EQ(c.view()["total"], 0);
}

TEST(HotwordsEndToEnd, LibraryNamesThatMatchTwiceAreRefused) {
  HotwordsCloud c;
  c.standin.call("POST", "/v1/hotword-libraries", R"({"name":"Proj"})");
  c.standin.call("POST", "/v1/hotword-libraries", R"({"name":"proj"})");
  auto r = c.hw({"--library", " PROJ "});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(hotwords_has(r.err, "有 2 个词库的名称都叫「PROJ」，请改用名称区分：main / Proj / proj"))
      << r.err;
  auto list = c.hw({"--libraries"});
  EXPECT_TRUE(hotwords_has(list.err, "词库（共 3 个）:")) << list.err;
  EXPECT_TRUE(hotwords_has(list.err, "  main                 默认词库                 词数: 0")) << list.err;
}

TEST(HotwordsSyncItems, EntitiesBecomeHotWordObjects) {
  EXPECT_EQ(varo::cli::hotword_sync_items(R"([["  甲 ","人名"],["乙"],["丙"," "],[" "],"x",[3],[]])"),
            (std::vector<std::string>{R"({"term":"甲","frequency":1,"category":"人名"})",
                                      R"({"term":"乙","frequency":1})", R"({"term":"丙","frequency":1})"}));
  EXPECT_TRUE(varo::cli::hotword_sync_items("null").empty());
}

}  // namespace
