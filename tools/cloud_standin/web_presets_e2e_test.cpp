// Presets saved on the web, end to end against the stand-in cloud: the
// `--prompt list` / `--style list` listings, a web preset picked by name or
// number for a run, names found nowhere, and listings the cloud cannot give.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "libs/platform/files.h"
#include "testing/run_varo.h"
#include "tools/cloud_standin/test_standin.h"

namespace {

using nlohmann::json;
using varo::testing::VaroEnv;

struct WebPresetsCloud : standin::testing::SignedIn {
  // The archive ids the run asked the cloud for.
  std::vector<std::string> resolved() const {
    // Ids come in the order asked, repeats included. A body without an id adds an empty string, so
    // such a request still shows up in the comparison. Requests the cloud turned down count as
    // well.
    std::vector<std::string> ids;
    for (const auto& r : standin.stub.requests_of("POST", "/v1/me/profiles/resolve"))
      ids.push_back(json::parse(r.body).value("id", ""));
    return ids;
  }
  size_t chats() const { return standin.stub.requests_of("POST", "/v1/ai/chat/completions").size(); }
};

// Compares bytes, so case, spaces and full-width punctuation in the needle must match exactly.
bool web_presets_has(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

TEST(WebPresets, ListingsShowLocalThenWebPresets) {
  WebPresetsCloud c;
  c.env.write("mine.txt", "只改错字：{{text}}");
  // Saves the preset on this machine through the program itself; the listing below has to show it
  // ahead of the web's.
  ASSERT_EQ(c.env.run({"prefs", "new", "improve", "只改错字", "--file", "mine.txt"}).exit_code, 0);

  auto improve = c.env.run({"tools", "improve", "--prompt", "list"});
  ASSERT_EQ(improve.exit_code, 0) << improve.err;
  const std::string& o = improve.out;
  EXPECT_TRUE(web_presets_has(o, "meeting_notes")) << o;  // the built-ins stay
  const size_t local = o.find(
      "\n你存在本机的提示词（当前账号下；按名找时最先找它们，按名或 slug 引用：`--prompt <名或 "
      "slug>`）：\n\n");
  const size_t web = o.find("\nimprove 以前在网页版存的提示词模板（云端；序号 / 名 / slug 任一引用）：\n\n");
  ASSERT_NE(local, std::string::npos) << o;
  ASSERT_NE(web, std::string::npos) << o;
  // The order of the sections follows the order of lookup: a local preset is found before a web
  // one of the same name.
  EXPECT_LT(local, web);
  EXPECT_TRUE(web_presets_has(o, "  · 只改错字                  slug: ")) << o;
  EXPECT_TRUE(web_presets_has(o, "  ────────── 以上是本机的，没有序号 ──────────\n")) << o;
  // Numbers belong to web presets alone. The local row above has a dot, so the first web row is 1
  // however many local ones precede it. The "-" stands where this preset has no slug, which
  // matters when it is picked by number.
  EXPECT_TRUE(web_presets_has(o, "   1. 网页改写                  slug: -\n")) << o;
  EXPECT_TRUE(web_presets_has(o, "\n  用法: varo tools improve <输入> --prompt <序号|名|slug>\n\n")) << o;

  // Translation directions: saved here, built in, then the web's, all by "@".
  c.env.write("dir.txt", "口语化\n");
  ASSERT_EQ(c.env.run({"prefs", "new", "translate", "口语", "--file", "dir.txt"}).exit_code, 0);
  auto directions = c.env.run({"tools", "translate", "--prompt", "list"});
  ASSERT_EQ(directions.exit_code, 0) << directions.err;
  const std::string& d = directions.out;
  // find() gives the first place of each text, so the comparisons below order the first local row,
  // the heading of the built-ins and the first web row.
  const size_t mine = d.find("口语"),
               builtin = d.find("\n内置翻译方向（离线可用，`--prompt @<名或 slug>`）：\n\n"),
               webdir = d.find("学术腔");
  ASSERT_NE(mine, std::string::npos) << d;
  ASSERT_NE(builtin, std::string::npos) << d;
  ASSERT_NE(webdir, std::string::npos) << d;
  EXPECT_LT(mine, builtin);
  EXPECT_LT(builtin, webdir);
  EXPECT_TRUE(web_presets_has(d, "  · 学术    slug: academic   — ")) << d;
  // This wording belongs to the note for a listing the cloud could not give; without it the web
  // section is known to be complete.
  EXPECT_FALSE(web_presets_has(directions.err, "未列出")) << directions.err;

  auto summarize = c.env.run({"tools", "summarize", "--prompt", "list"});
  ASSERT_EQ(summarize.exit_code, 0) << summarize.err;
  EXPECT_TRUE(web_presets_has(
      summarize.out, "\n（summarize 没有以前在网页版存的摘要提示词；在本机存一份用 `varo prefs new`）\n"))
      << summarize.out;
  // The presets saved above are for improve and translate. They must not appear under summarize,
  // whose local section is left out altogether when it is empty.
  EXPECT_FALSE(web_presets_has(summarize.out, "你存在本机的")) << summarize.out;

  auto styles = c.env.run({"tools", "md2pdf", "--style", "list"});
  ASSERT_EQ(styles.exit_code, 0) << styles.err;
  EXPECT_TRUE(web_presets_has(styles.out, "zhusha")) << styles.out;
  EXPECT_TRUE(web_presets_has(styles.out,
                              "\nmd2pdf 以前在网页版存的排版样式（云端；序号 / 名 / slug 任一引用）：\n\n"
                              "   1. 论文排版                  slug: paper\n"))
      << styles.out;
  EXPECT_TRUE(web_presets_has(styles.out, "用法: varo tools md2pdf <输入> --style <序号|名|slug>"))
      << styles.out;
  EXPECT_FALSE(web_presets_has(styles.err, "未列出")) << styles.err;
}

TEST(WebPresets, ListingTheCloudCannotGiveIsANote) {
  std::string down;
  {
    standin::testing::StandIn gone;
    down = gone.stub.base_url();
  }
  WebPresetsCloud refusing;
  // The server is there but does not accept this token, while the other object has a good sign-in
  // and no server. Both must end in the same way.
  refusing.env.env["ORAV_TOKEN"] = "not-a-key";
  WebPresetsCloud unreachable;
  unreachable.env.env["ORAV_CLOUD_URL"] = down;
  for (WebPresetsCloud* c : {&refusing, &unreachable}) {
    auto styles = c->env.run({"tools", "md2pdf", "--style", "list"});
    // A listing without its cloud part is still a success: the built-in entries go to stdout and
    // the note to stderr.
    EXPECT_EQ(styles.exit_code, 0) << styles.err;
    EXPECT_TRUE(web_presets_has(styles.out, "zhusha")) << styles.out;
    // rfind with position 0 tests for a prefix, so nothing may be printed ahead of the note.
    EXPECT_EQ(styles.err.rfind("云端排版样式未列出：", 0), 0u) << styles.err;
    EXPECT_EQ(styles.err.find('\x1b'), std::string::npos) << styles.err;  // no terminal: no colour

    auto directions = c->env.run({"tools", "translate", "--prompt", "list"});
    EXPECT_EQ(directions.exit_code, 0) << directions.err;
    EXPECT_TRUE(web_presets_has(directions.out, "  · 直译    slug: literal    — ")) << directions.out;
    EXPECT_EQ(directions.err.rfind("云端翻译方向未列出：", 0), 0u) << directions.err;

    auto prompts = c->env.run({"tools", "improve", "--prompt", "list"});
    EXPECT_EQ(prompts.exit_code, 0) << prompts.err;
    EXPECT_TRUE(web_presets_has(prompts.out, "writing_master")) << prompts.out;
    // Unlike the two above, this note may stand anywhere in stderr.
    EXPECT_TRUE(web_presets_has(prompts.err, "云端提示词模板未列出：")) << prompts.err;
  }
}

TEST(WebPresets, ANameFoundOnlyOnTheWebIsFetchedForTheRun) {
  // The name and the number point to the same web preset, but only the name works: the number
  // leads to an entry without a slug, and the run is refused before any chat request.
  for (const char* ref : {"网页改写", "1"}) {
    WebPresetsCloud c;
    c.env.write("note.md", "今天天气很好\n");
    auto r = c.env.run({"tools", "improve", "note.md", "--prompt", ref, "--engine", "cloud", "-y"});
    if (std::string(ref) == "1") {
      // The numbered profile has no key to refer to it by.
      EXPECT_NE(r.exit_code, 0);
      EXPECT_TRUE(web_presets_has(r.err, "第 1 条 improve 配置没有可引用的标识")) << r.err;
      EXPECT_EQ(c.chats(), 0u);
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Exactly one archive is fetched, by its id and not by the name the user typed.
    EXPECT_EQ(c.resolved(), std::vector<std::string>{"p4"});
    // A run may send more than one chat request, so the loop below accepts the template's text in
    // any of them.
    ASSERT_GE(c.chats(), 1u);
    bool used = false;
    for (const auto& q : c.standin.stub.requests_of("POST", "/v1/ai/chat/completions"))
      used = used || web_presets_has(q.body, "网页改写：");
    EXPECT_TRUE(used) << "the web template's text is what the AI was asked with";
  }

  // A style saved on the web by its key; the PDF needs typst, the fetch does not.
  WebPresetsCloud c;
  c.env.write("paper.md", "# 标题\n\n正文\n");
  auto r = c.env.run({"tools", "md2pdf", "paper.md", "-o", "paper.pdf", "--style", "paper"});
  // Checked before the exit code, because the style is fetched even on a machine where the PDF
  // cannot then be made.
  EXPECT_EQ(c.resolved(), std::vector<std::string>{"p1"}) << r.err;
  if (!web_presets_has(r.err, "找不到 typst 排版程序")) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
}

TEST(WebPresets, NamesFoundNowhereStopBeforeAnyCharge) {
  // One cloud serves all the cases, so the checks after the loop cover every run together.
  WebPresetsCloud c;
  c.env.write("note.md", "正文\n");
  c.env.write("paper.md", "# 标题\n");
  // The near misses are deliberate. "网页改写 " with a trailing space and "Paper" for the slug `paper`
  // must not match, so names are neither trimmed nor folded in case. With one web preset the only
  // valid number is 1, so 0 and 2 test both ends of the range.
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
    EXPECT_TRUE(web_presets_has(r.err + r.out, k.message)) << r.err << r.out;
  }
  // No archive fetched, no chat and not even an estimate: the name is settled before any request
  // that leads to a cost.
  EXPECT_TRUE(c.resolved().empty());
  EXPECT_EQ(c.chats(), 0u);
  EXPECT_TRUE(c.standin.stub.requests_of("POST", "/v1/tasks/estimate").empty());
}

// The export styles of HTML, EPUB and WeChat: the same value language as
// the prompts, with names looked up here, among the palettes, then on the web.
TEST(WebPresets, ExportStylesResolveThroughTheWholeLanguage) {
  // An empty `error` marks a case that must succeed. `resolved` is checked either way: "取不到" is
  // found by name and asked for as p6 before it fails, while "不存在" never gets as far as a fetch.
  struct Case {
    std::vector<std::string> args;
    // Text piped to stdin, used by the cases whose style is "-". Blank text such as "  \n" counts
    // as empty and is refused.
    std::optional<std::string> input;
    std::vector<std::string> resolved;  // archive ids asked for
    std::string in_output;              // in the written file, when it succeeds
    std::string error;                  // in the messages, when it fails
  } cases[] = {
      {{"tools", "md2html", "note.md", "-o", "a.html", "--style", "@x9"},
       {},
       {"x9"},
       "存档 x9（md2html style）",
       ""},
      {{"tools", "md2html", "note.md", "-o", "b.html", "--style", "书卷"}, {}, {"p8"}, "#336699", ""},
      {{"tools", "md2html", "note.md", "-o", "c.html", "--style", "zhuqing"}, {}, {}, "#00774b", ""},
      {{"tools", "md2html", "note.md", "-o", "d.html", "--style", "-"},
       "h2 { color: #abcdef; }",
       {},
       "#abcdef",
       ""},
      {{"tools", "md2wechat", "note.md", "-o", "e.html", "--style", "wxblue"}, {}, {"p7"}, "#4761e4", ""},
      {{"tools", "md2epub", "note.md", "-o", "f.epub", "--style", "@y1"}, {}, {"y1"}, "", ""},
      {{"tools", "md2html", "note.md", "-o", "g.html", "--style", "取不到"},
       {},
       {"p6"},
       "",
       "未找到存档预设 @p6（确认 id 正确且属于你）"},
      {{"tools", "md2html", "note.md", "-o", "h.html", "--style", "不存在"},
       {},
       {},
       "",
       "没找到 md2html 配置「不存在」（用 `--style list` 查看可用 序号/名/slug）"},
      {{"tools", "md2wechat", "note.md", "-o", "i.html", "--style", "default"},
       {},
       {},
       "",
       "没找到 md2wechat 配置「default」"},
      {{"tools", "md2html", "note.md", "-o", "j.html", "--style", "./少了.css"},
       {},
       {},
       "",
       "读取自定义文件失败：./少了.css"},
      {{"tools", "md2epub", "note.md", "-o", "k.epub", "--style", "-"},
       "  \n",
       {},
       "",
       "从管道读到空内容（--style/--prompt -）"},
      {{"tools", "md2wechat", "note.md", "-o", "l.html", "--style", "@ "},
       {},
       {},
       "",
       "`@` 后缺少存档 id（用 `@<id>` 引用以前在网页版存的预设）"},
  };
  for (const auto& k : cases) {
    // A new cloud for each case, so resolved() holds the ids of this run alone.
    WebPresetsCloud c;
    c.env.write("note.md", "# 标题\n\n## 小节\n\n正文\n");
    auto r = c.env.run(k.args, k.input);
    // The style value is the last argument in every case; keep it there when adding one, as the
    // failure messages use it.
    const std::string& style = k.args.back();
    EXPECT_EQ(c.resolved(), k.resolved) << style << "\n" << r.err;
    if (k.error.empty()) {
      ASSERT_EQ(r.exit_code, 0) << style << "\n" << r.err;
      // The EPUB case gives no text to look for, so there a zero exit and the right archive id are
      // enough.
      if (!k.in_output.empty()) {
        // Index 4 is the name after `-o`: in `tools md2html note.md -o a.html` it is `a.html`. A
        // new case has to keep this order of arguments.
        const std::string written = platform::read_file(c.env.work() / k.args[4]);
        EXPECT_TRUE(web_presets_has(written, k.in_output)) << style << "\n" << written.substr(0, 2000);
      }
    } else {
      EXPECT_NE(r.exit_code, 0) << style;
      // Both streams are searched, so the case does not fix which one carries the message.
      EXPECT_TRUE(web_presets_has(r.err + r.out, k.error)) << style << "\n" << r.err;
    }
  }
}

}  // namespace
