// Presets saved on the web, end to end against the stand-in cloud: the
// `--prompt list` / `--style list` listings, a web preset picked by name or
// number for a run, names found nowhere, and listings the cloud cannot give.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/run_varo.h"
#include "tools/cloud_standin/test_standin.h"

namespace {

using nlohmann::json;
using varo::testing::VaroEnv;

struct Cloud : standin::testing::SignedIn {
  // The archive ids the run asked the cloud for.
  std::vector<std::string> resolved() const {
    std::vector<std::string> ids;
    for (const auto& r : standin.stub.requests_of("POST", "/v1/me/profiles/resolve"))
      ids.push_back(json::parse(r.body).value("id", ""));
    return ids;
  }
  size_t chats() const { return standin.stub.requests_of("POST", "/v1/ai/chat/completions").size(); }
};

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

TEST(WebPresets, ListingsShowLocalThenWebPresets) {
  Cloud c;
  c.env.write("mine.txt", "只改错字：{{text}}");
  ASSERT_EQ(c.env.run({"prefs", "new", "improve", "只改错字", "--file", "mine.txt"}).exit_code, 0);

  auto improve = c.env.run({"tools", "improve", "--prompt", "list"});
  ASSERT_EQ(improve.exit_code, 0) << improve.err;
  const std::string& o = improve.out;
  EXPECT_TRUE(has(o, "meeting_notes")) << o;  // the built-ins stay
  const size_t local = o.find(
      "\n你存在本机的提示词（当前账号下；按名找时最先找它们，按名或 slug 引用：`--prompt <名或 slug>`）：\n\n");
  const size_t web = o.find("\nimprove 以前在网页版存的提示词模板（云端；序号 / 名 / slug 任一引用）：\n\n");
  ASSERT_NE(local, std::string::npos) << o;
  ASSERT_NE(web, std::string::npos) << o;
  EXPECT_LT(local, web);
  EXPECT_TRUE(has(o, "  · 只改错字                  slug: ")) << o;
  EXPECT_TRUE(has(o, "  \x1b[2m────────── 以上是本机的，没有序号 ──────────\x1b[0m\n")) << o;
  EXPECT_TRUE(has(o, "   1. 网页改写                  slug: -\n")) << o;
  EXPECT_TRUE(has(o, "\n  用法: varo tools improve <输入> --prompt <序号|名|slug>\n\n")) << o;

  auto summarize = c.env.run({"tools", "summarize", "--prompt", "list"});
  ASSERT_EQ(summarize.exit_code, 0) << summarize.err;
  EXPECT_TRUE(has(summarize.out, "\n（summarize 没有以前在网页版存的摘要提示词；在本机存一份用 `varo prefs new`）\n"))
      << summarize.out;
  EXPECT_FALSE(has(summarize.out, "你存在本机的")) << summarize.out;

  auto styles = c.env.run({"tools", "md2pdf", "--style", "list"});
  ASSERT_EQ(styles.exit_code, 0) << styles.err;
  EXPECT_TRUE(has(styles.out, "zhusha")) << styles.out;
  EXPECT_TRUE(has(styles.out, "\nmd2pdf 以前在网页版存的排版样式（云端；序号 / 名 / slug 任一引用）：\n\n"
                              "   1. 论文排版                  slug: paper\n"))
      << styles.out;
  EXPECT_TRUE(has(styles.out, "用法: varo tools md2pdf <输入> --style <序号|名|slug>")) << styles.out;
  EXPECT_FALSE(has(styles.err, "未列出")) << styles.err;
}

TEST(WebPresets, ListingTheCloudCannotGiveIsANote) {
  std::string down;
  {
    standin::testing::StandIn gone;
    down = gone.stub.base_url();
  }
  Cloud refusing;
  refusing.env.env["ORAV_TOKEN"] = "not-a-key";
  Cloud unreachable;
  unreachable.env.env["ORAV_CLOUD_URL"] = down;
  for (Cloud* c : {&refusing, &unreachable}) {
    auto styles = c->env.run({"tools", "md2pdf", "--style", "list"});
    EXPECT_EQ(styles.exit_code, 0) << styles.err;
    EXPECT_TRUE(has(styles.out, "zhusha")) << styles.out;
    EXPECT_EQ(styles.err.rfind("\x1b[2m云端排版样式未列出：", 0), 0u) << styles.err;
    EXPECT_TRUE(styles.err.ends_with("\x1b[0m\n")) << styles.err;

    auto prompts = c->env.run({"tools", "improve", "--prompt", "list"});
    EXPECT_EQ(prompts.exit_code, 0) << prompts.err;
    EXPECT_TRUE(has(prompts.out, "writing_master")) << prompts.out;
    EXPECT_TRUE(has(prompts.err, "\x1b[2m云端提示词模板未列出：")) << prompts.err;
  }
}

TEST(WebPresets, ANameFoundOnlyOnTheWebIsFetchedForTheRun) {
  for (const char* ref : {"网页改写", "1"}) {
    Cloud c;
    c.env.write("note.md", "今天天气很好\n");
    auto r = c.env.run({"tools", "improve", "note.md", "--prompt", ref, "--engine", "cloud", "-y"});
    if (std::string(ref) == "1") {
      // The numbered profile has no key to refer to it by.
      EXPECT_NE(r.exit_code, 0);
      EXPECT_TRUE(has(r.err, "第 1 条 improve 配置没有可引用的标识")) << r.err;
      EXPECT_EQ(c.chats(), 0u);
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(c.resolved(), std::vector<std::string>{"p4"});
    ASSERT_GE(c.chats(), 1u);
    bool used = false;
    for (const auto& q : c.standin.stub.requests_of("POST", "/v1/ai/chat/completions"))
      used = used || has(q.body, "网页改写：");
    EXPECT_TRUE(used) << "the web template's text is what the AI was asked with";
  }

  // A style saved on the web by its key; the PDF needs typst, the fetch does not.
  Cloud c;
  c.env.write("paper.md", "# 标题\n\n正文\n");
  auto r = c.env.run({"tools", "md2pdf", "paper.md", "-o", "paper.pdf", "--style", "paper"});
  EXPECT_EQ(c.resolved(), std::vector<std::string>{"p1"}) << r.err;
  if (!has(r.err, "找不到 typst 排版程序")) EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(WebPresets, NamesFoundNowhereStopBeforeAnyCharge) {
  Cloud c;
  c.env.write("note.md", "正文\n");
  c.env.write("paper.md", "# 标题\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"tools", "improve", "note.md", "--prompt", "不存在的", "--engine", "cloud", "-y"},
       "没找到 improve 配置「不存在的」（用 `--prompt list` 查看可用 序号/名/slug）"},
      {{"tools", "improve", "note.md", "--prompt", "网页改写 ", "--engine", "cloud", "-y"},
       "没找到 improve 配置「网页改写 」"},
      {{"tools", "improve", "note.md", "--prompt", "2", "--engine", "cloud", "-y"},
       "序号 2 超出范围（共 1 条，用 `--prompt list` 查看）"},
      {{"tools", "improve", "note.md", "--prompt", "0", "--engine", "cloud", "-y"},
       "序号 0 超出范围（共 1 条，用 `--prompt list` 查看）"},
      {{"tools", "summarize", "note.md", "--prompt", "三句", "--engine", "cloud", "-y"},
       "summarize 还没有云端配置（用 `--prompt list` 查看；在本机存一份用 `varo prefs new`）"},
      {{"tools", "md2pdf", "paper.md", "-o", "paper.pdf", "--style", "Paper"},
       "没找到 md2pdf 配置「Paper」（用 `--style list` 查看可用 序号/名/slug）"},
  };
  for (const auto& k : cases) {
    auto r = c.env.run(k.args);
    EXPECT_NE(r.exit_code, 0) << k.args[3];
    EXPECT_TRUE(has(r.err + r.out, k.message)) << r.err << r.out;
  }
  EXPECT_TRUE(c.resolved().empty());
  EXPECT_EQ(c.chats(), 0u);
  EXPECT_TRUE(c.standin.stub.requests_of("POST", "/v1/tasks/estimate").empty());
}

}  // namespace
