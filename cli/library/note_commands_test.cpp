/*
 * Checks the note commands at two levels. The text helpers are called directly on small Markdown
 * strings, and the commands are run through `VaroEnv` against a library built afresh in each
 * end-to-end test. Those tests write cards, topics and documents first, then read exit codes,
 * output text and parsed JSON. The digest helper links the two levels, since its result is written
 * into a card that the staleness check then reads. In the topic test order matters: renames change
 * the same topic that is exported afterwards.
 */
#include "cli/library/note_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/library/test_library.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Turns the outcome of a title edit into a string that can be compared. An empty string means
// nothing was thrown, whether or not an edit was returned.
std::string refusal_code(const std::string& text, const std::string& title) {
  try {
    topic_title_set(text, title);
  } catch (const Error& e) {
    const auto* r = e.find<TopicRenameRefusal>();
    // An error without the refusal payload is returned with its message, so a failed comparison
    // shows what was really thrown.
    return r ? r->code : "other: " + e.message();
  }
  return "";
}

TEST(TopicTitleSet, OneLineEditsProvedByParsing) {
  struct Case {
    const char* name;
    std::string before, title, after;  // after empty: no write
  };
  // Each expected text differs from its input only in the title line, so key order, line endings
  // and the body are checked along with the new value. A quoted key comes back unquoted, and the
  // value is written in double quotes.
  const Case cases[] = {
      {"plain", "---\ntitle: Old\nid: t1\n---\nintro\n", "New", "---\ntitle: \"New\"\nid: t1\n---\nintro\n"},
      {"single-quoted key", "---\n'title': 'Old'\nid: t1\n---\n", "新名",
       "---\ntitle: \"新名\"\nid: t1\n---\n"},
      {"crlf kept", "---\r\ntitle: Old\r\nid: t1\r\n---\r\nx\r\n", "New",
       "---\r\ntitle: \"New\"\r\nid: t1\r\n---\r\nx\r\n"},
      {"no title: inserted first", "---\nid: t1\nsources: [a, b]\n---\n", "T",
       "---\ntitle: \"T\"\nid: t1\nsources: [a, b]\n---\n"},
      {"escaped", "---\ntitle: a\n---\n", "say \"hi\" \\ now",
       "---\ntitle: \"say \\\"hi\\\" \\\\ now\"\n---\n"},
      {"same title", "---\ntitle: Same\n---\n", "Same", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = topic_title_set(c.before, c.title);
    if (c.after.empty())
      EXPECT_FALSE(got);
    else
      EXPECT_EQ(got.value_or("<none>"), c.after);
  }
  // Forms a one-line edit cannot change safely, and texts that are no topic
  // introduction.
  EXPECT_EQ(refusal_code("---\ntitle: |\n  two\n  lines\nid: x\n---\n", "New"), "topic_title_complex");
  // The title line holds the anchor that `*t` refers to. Replacing the line would remove `&t` and
  // leave the alias undefined, so the edit is refused although the title itself fits on one line.
  EXPECT_EQ(refusal_code("---\ntitle: &t Old\nalias: *t\n---\n", "New"), "topic_title_complex");
  EXPECT_EQ(refusal_code("no front matter\n", "New"), "topic_index_unparsed");
  EXPECT_EQ(refusal_code("---\n[unclosed\n---\n", "New"), "topic_index_unparsed");
  // The byte 0xFF cannot occur in valid UTF-8, so the front matter counts as unparsed and not as a
  // complex title.
  EXPECT_EQ(refusal_code(std::string("---\ntitle: \xff\n---\n"), "New"), "topic_index_unparsed");
}

TEST(TopicExportText, HeadingsLinksAndDigests) {
  // Headings lowered by depth, capped at 6; setext headings become ATX.
  EXPECT_EQ(headings_lower("## Two\ntext\n", 2), "#### Two\ntext\n");
  // Level 3 lowered by 5 would be 8, which is held at 6.
  EXPECT_EQ(headings_lower("### Three\n", 5), "###### Three\n");
  // A setext heading may span several lines. They are joined with a space because an ATX heading
  // has only one: `=====` is level 1, and lowering by 1 gives `##`.
  EXPECT_EQ(headings_lower("Title\nwraps\n=====\n\nbody\n", 1), "## Title wraps\n\nbody\n");
  EXPECT_EQ(headings_lower("```\n# not a heading\n```\n", 1), "```\n# not a heading\n```\n");
  // Without a space after the `#` this is ordinary text in Markdown and must stay as it is.
  EXPECT_EQ(headings_lower("#hashtag\n", 1), "#hashtag\n");

  const fs::path dir = "/lib/topics/t/sub";
  EXPECT_EQ(links_absolutize("![p](img/a.png) [w](https://x.org/a) [s](#top) [r](/abs)\n", dir),
            "![p](/lib/topics/t/sub/img/a.png) [w](https://x.org/a) [s](#top) [r](/abs)\n");
  // `..` is resolved away, not kept in the result, and the `#part` fragment survives behind the
  // new path.
  EXPECT_EQ(links_absolutize("[up](../other.md#part)\n", dir), "[up](/lib/topics/t/other.md#part)\n");
  // The angle brackets must remain, because the target contains a space and would not parse as a
  // link without them. Reference definitions are rewritten like inline links.
  EXPECT_EQ(links_absolutize("[a](<my file.png>)\n[ref]: notes/x.md\n", dir),
            "[a](</lib/topics/t/sub/my file.png>)\n[ref]: /lib/topics/t/sub/notes/x.md\n");
  // Link syntax inside a fenced block or a code span is sample text, so it is left alone.
  EXPECT_EQ(links_absolutize("```\n![p](img/a.png)\n```\n`[c](d)`\n", dir),
            "```\n![p](img/a.png)\n```\n`[c](d)`\n");

  // The digest is over the body: front matter, CRLF and surrounding space do
  // not count; unreadable front matter gives none.
  const auto d = source_digest("Body text\n");
  ASSERT_TRUE(d);
  // Seven characters of `sha256:` plus 16 hex digits make 23.
  EXPECT_EQ(d->size(), 23u);
  EXPECT_EQ(d->rfind("sha256:", 0), 0u);
  EXPECT_EQ(source_digest("---\ntitle: x\n---\n\r\nBody text\r\n"), d);
  // A byte order mark in front of the text does not change the digest either.
  EXPECT_EQ(source_digest("\xEF\xBB\xBF  Body text  "), d);
  EXPECT_NE(source_digest("Body text!"), d);
  EXPECT_FALSE(source_digest("---\n[bad\n---\nBody text\n"));
}

struct NotesLib {
  library::testing::TestLibrary lib;
  testing::VaroEnv env;
  std::string root() const { return lib.root().string(); }
};

TEST(LibraryCardsEndToEnd, ListingFacetsAndOneCardWithItsStaleSources) {
  NotesLib f;
  const fs::path paper = f.lib.doc("2024-03-01", "Paper", "---\ntitle: P\n---\nThe paper text.\n");
  f.lib.doc("2024-03-02", "Page", "---\ntitle: Q\n---\nPage text.\n");
  const std::string paper_ref = "docs/2024-03-01/Paper/Paper.md", page_ref = "docs/2024-03-02/Page/Page.md";
  // The digest is taken from the body alone, yet it matches the stored paper because front matter
  // does not count.
  const std::string fresh = *source_digest("The paper text.\n");
  // Well formed but different from the page's real digest, so the page must be reported as
  // changed.
  const std::string old = "sha256:0000000000000000";
  // Digests pair with sources by position: the first belongs to the paper and matches, the second
  // belongs to the page and does not.
  f.lib.file("cards/a.md", "---\ntitle: 概念甲\nkind: term\nsources: [" + paper_ref + ", " + page_ref +
                               "]\nsource_digests: [\"" + fresh + "\", \"" + old + "\"]\n---\n甲的正文。\n");
  f.lib.file("cards/b.md", "---\ntitle: 人物乙\nkind: person\nsources: [" + paper_ref + "]\n---\n乙。\n");
  f.lib.file("cards/c.md", "---\ntitle: 怪卡\nkind: mystery\nsources: [docs/gone/Gone.md]\n---\n丙。\n");

  auto all = f.env.run({"library", "cards", f.root(), "--json"});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  auto j = json::parse(all.out);
  EXPECT_EQ(j["total"], 3);
  // Checked on the raw text because parsing into `json` loses the order in which the keys were
  // written.
  EXPECT_EQ(all.out.substr(0, 40).find("{\"total\":"), 0u) << all.out;
  // An unknown kind counts as "other".
  std::set<std::string> kinds;
  for (const auto& k : j["kinds"]) kinds.insert(k["key"].get<std::string>());
  EXPECT_EQ(kinds, (std::set<std::string>{"term", "person", "other"}));

  // --source as a full path or library-relative: the same cards.
  auto rel = json::parse(f.env.run({"library", "cards", f.root(), "--source", paper_ref, "--json"}).out);
  auto full =
      json::parse(f.env.run({"library", "cards", f.root(), "--source", paper.string(), "--json"}).out);
  // Cards a and b cite the paper; c cites only a document that does not exist.
  EXPECT_EQ(rel["total"], 2);
  EXPECT_EQ(rel["cards"], full["cards"]);
  auto outside = f.env.run({"library", "cards", f.root(), "--source", "/elsewhere/x.md"});
  EXPECT_NE(outside.exit_code, 0);
  EXPECT_NE(outside.err.find("--source 给的素材不在这间库里：/elsewhere/x.md"), std::string::npos)
      << outside.err;
  // --kind narrows the cards, not the kinds of the source.
  auto kind = json::parse(
      f.env.run({"library", "cards", f.root(), "--source", paper_ref, "--kind", "term", "--json"}).out);
  EXPECT_EQ(kind["total"], 1);
  // Still term and person, although only the term card is listed.
  EXPECT_EQ(kind["kinds"].size(), 2u);
  auto none = f.env.run({"library", "cards", f.root(), "--search", "没有这个词"});
  EXPECT_EQ(none.out, "没有搜到卡片\n");

  // One card: its materials, which of them changed, its siblings.
  auto one = f.env.run({"library", "card", f.root(), (f.lib.root() / "cards/a.md").string(), "--json"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  auto c = json::parse(one.out);
  EXPECT_EQ(c["kind_name"], "术语卡");
  EXPECT_EQ(c["stale"], json::array({page_ref}));
  ASSERT_EQ(c["source_docs"].size(), 2u);
  EXPECT_EQ(c["source_docs"][0]["path"], paper.string());
  // Card b is a sibling because it shares the paper with a. Card c shares no source, and the card
  // itself is not listed.
  ASSERT_EQ(c["siblings"].size(), 1u);
  EXPECT_EQ(c["siblings"][0]["title"], "人物乙");
  auto gone = f.env.run({"library", "card", f.root(), (f.lib.root() / "cards/c.md").string()});
  EXPECT_NE(gone.out.find("出自 Gone（已不在库里）"), std::string::npos) << gone.out;
  // The paper is a file of this library but not a card, so being inside the library root is not
  // enough.
  auto stranger = f.env.run({"library", "card", f.root(), paper.string()});
  EXPECT_NE(stranger.exit_code, 0);
  EXPECT_NE(stranger.err.find("这不是这个库里的卡片"), std::string::npos) << stranger.err;
}

TEST(LibraryCardsEndToEnd, DigestsThatDoNotMatchTheSourcesMarkNothingStale) {
  NotesLib f;
  f.lib.doc("2024-03-01", "Paper", "text\n");
  const std::string ref = "docs/2024-03-01/Paper/Paper.md";
  // One source stands against two digests, an uppercase digest and a short one. None equals the
  // digest of the body, so a plain comparison would report the source as stale; the empty list
  // shows that such digests are ignored without failing the command.
  for (const auto& [name, digests] : std::vector<std::pair<std::string, std::string>>{
           {"count.md", "[\"sha256:0000000000000000\", \"sha256:0000000000000000\"]"},
           {"upper.md", "[\"sha256:ABCDEF0000000000\"]"},
           {"short.md", "[\"sha256:00\"]"}}) {
    f.lib.file("cards/" + name,
               "---\ntitle: x\nsources: [" + ref + "]\nsource_digests: " + digests + "\n---\n");
    auto r = f.env.run({"library", "card", f.root(), (f.lib.root() / "cards" / name).string(), "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["stale"], json::array()) << name;
  }
}

TEST(LibraryTopicsEndToEnd, ListingPagingViewRenameAndExport) {
  NotesLib f;
  const fs::path t1 = f.lib.root() / "topics" / "t1";
  f.lib.file(
      "topics/t1/_index.md",
      "---\ntitle: 第一个专题\nid: T1\nsources: [docs/2024-03-01/Paper/Paper.md]\ncontent_stale: true\n---\n"
      "导言。![图](img/a.png)\n");
  f.lib.file("topics/t1/01-start.md", "---\ntitle: 开始\n---\n先说一段，没有标题。\n");
  f.lib.file("topics/t1/02-part/_index.md", "---\ntitle: 第二部分\n---\n## 部分里的小节\n");
  f.lib.file("topics/t1/02-part/01-deep.md",
             "---\ntitle: 深处\n---\n# 深处\n\n## 更深\n\n![图](pics/b.png)\n");
  // Has an introduction but no chapters, which the last export below relies on, and no
  // `content_stale`, which must read as false.
  f.lib.file("topics/t2/_index.md", "---\ntitle: 第二个专题\nnew_version_of: t1\n---\n");
  f.lib.doc("2024-03-01", "Paper", "text\n");

  auto all = json::parse(f.env.run({"library", "topics", f.root(), "--json"}).out);
  EXPECT_EQ(all["total"], 2);
  EXPECT_TRUE(all["per_page"].is_null());
  // Without --per-page every topic is on one page, whatever --page says.
  auto page3 = json::parse(f.env.run({"library", "topics", f.root(), "--page", "3", "--json"}).out);
  EXPECT_EQ(page3["topics"].size(), 2u);
  EXPECT_EQ(page3["page"], 1);
  auto paged = json::parse(
      f.env
          .run({"library", "topics", f.root(), "--per-page", "1", "--page", "9", "--sort", "title", "--json"})
          .out);
  // Two topics at one per page give two pages, so page 9 is brought back to page 2.
  EXPECT_EQ(paged["pages"], 2);
  EXPECT_EQ(paged["page"], 2);
  ASSERT_EQ(paged["topics"].size(), 1u);
  std::map<std::string, json> by_title;
  for (const auto& t : all["topics"]) by_title[t["title"].get<std::string>()] = t;
  EXPECT_EQ(by_title["第一个专题"]["content_stale"], true);
  // The part's own `_index.md` counts as a chapter: start, part and deep make three.
  EXPECT_EQ(by_title["第一个专题"]["chapters"], 3);
  EXPECT_EQ(by_title["第二个专题"]["new_version_of"], "t1");
  EXPECT_EQ(by_title["第二个专题"]["content_stale"], false);

  auto view = f.env.run({"library", "topic", t1.string(), "--json"});
  ASSERT_EQ(view.exit_code, 0) << view.err;
  auto v = json::parse(view.out);
  ASSERT_EQ(v["toc"].size(), 3u);
  EXPECT_EQ(v["toc"][2]["title"], "深处");
  // The contents are one flat list in reading order, with nesting given by `depth`; a chapter
  // inside a part folder has depth 1.
  EXPECT_EQ(v["toc"][2]["depth"], 1);
  EXPECT_EQ(v["source_docs"][0]["title"], "Paper");
  auto human = f.env.run({"library", "topic", t1.string()});
  EXPECT_EQ(human.out, "第一个专题\n  开始\n  第二部分\n    深处\n");
  auto not_topic = f.env.run({"library", "topic", f.root()});
  EXPECT_NE(not_topic.err.find("这里不是专题文件夹（没有 _index.md）"), std::string::npos) << not_topic.err;

  // Rename: only the title line changes.
  const std::string before = platform::read_file(t1 / "_index.md");
  // Outer spaces are trimmed and the inner run shrinks to one space before the title is stored.
  auto renamed = f.env.run({"library", "topic-rename", t1.string(), "--title", "  新的   名字 ", "--json"});
  ASSERT_EQ(renamed.exit_code, 0) << renamed.err;
  EXPECT_EQ(json::parse(renamed.out), json::parse(R"({"title":"新的 名字"})"));
  std::string expected = before;
  expected.replace(expected.find("title: 第一个专题"), std::string("title: 第一个专题").size(),
                   "title: \"新的 名字\"");
  EXPECT_EQ(platform::read_file(t1 / "_index.md"), expected);
  // The string is 81 characters long, one over the limit.
  auto too_long = f.env.run(
      {"library", "topic-rename", t1.string(), "--title", std::string(81 * 3, 'x').substr(0, 81), "--json"});
  EXPECT_EQ(json::parse(too_long.out)["reason"], "topic_title_too_long");
  // Eighty characters of three UTF-8 bytes each are 240 bytes, so acceptance shows that the limit
  // counts characters, not bytes.
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "字";
  auto cjk = f.env.run({"library", "topic-rename", t1.string(), "--title", eighty, "--json"});
  EXPECT_EQ(json::parse(cjk.out)["title"], eighty);
  auto empty = f.env.run({"library", "topic-rename", t1.string(), "--title", "   "});
  EXPECT_NE(empty.exit_code, 0);
  EXPECT_NE(empty.err.find("专题名不能为空"), std::string::npos);

  // Export: Word takes no style; the merged book goes through the exporter.
  auto styled = f.env.run({"library", "export-topic", t1.string(), "--to", "docx", "--style", "x"});
  EXPECT_NE(styled.exit_code, 0);
  EXPECT_NE(styled.err.find("Word 没有样式可选，去掉 --style 再导"), std::string::npos) << styled.err;
  const fs::path out = f.env.dir() / "book.html";
  auto exported = f.env.run({"library", "export-topic", t1.string(), "--to", "html", "-o", out.string()});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  const std::string html = platform::read_file(out);
  // The start chapter has no heading of its own, so its title can only come from its front matter.
  for (const char* want : {"导言", "开始", "先说一段", "部分里的小节", "更深"})
    EXPECT_NE(html.find(want), std::string::npos) << want;
  // A chapter at depth 1: its level-2 heading became level 3.
  EXPECT_NE(html.find("<h3"), std::string::npos);
  // Ties the level to this heading: `##` is level 2, and depth 1 makes it 3.
  EXPECT_NE(html.find("更深</h3>"), std::string::npos) << html.substr(0, 3000);
  // The result line names the topic as what was exported.
  const fs::path out_json = f.env.dir() / "book2.html";
  auto answered =
      f.env.run({"library", "export-topic", t1.string(), "--to", "html", "-o", out_json.string(), "--json"});
  ASSERT_EQ(answered.exit_code, 0) << answered.err;
  // Only the first output line is parsed, so further lines cannot break the check. Without a
  // newline `find` gives `npos` and the whole output is taken.
  const json result = json::parse(answered.out.substr(0, answered.out.find('\n')));
  EXPECT_EQ(result.value("input", ""), t1.string()) << answered.out;
  EXPECT_EQ(result.value("output", ""), out_json.string()) << answered.out;
  auto empty_topic_dir = f.lib.root() / "topics" / "t2";
  auto no_chapters = f.env.run({"library", "export-topic", empty_topic_dir.string(), "--to", "html"});
  EXPECT_NE(no_chapters.exit_code, 0);
  EXPECT_NE(no_chapters.err.find("这个专题还没有章节"), std::string::npos) << no_chapters.err;
}

}  // namespace
}  // namespace varo::cli
