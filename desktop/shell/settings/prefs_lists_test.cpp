/*
 * Feeds JSON answers to the readers of preference kinds and entries and checks what they keep,
 * drop or refuse. Most answers are short literals, so one wrong member can be tied to one piece of
 * the error text. The kind lookup and the grouping are checked without running a command. The last
 * test runs the real program in a VaroEnv and passes its output through the same readers, in the
 * order kinds, list, then one entry picked from that list.
 */
#include "desktop/shell/settings/prefs_lists.h"

#include <gtest/gtest.h>

#include "desktop/records/records.h"
#include "desktop/shell/test_library.h"

namespace varo_desktop::shell::settings {
namespace {

TEST(PrefLists, KindsAnswers) {
  EXPECT_TRUE(pref_kinds_read("[]").empty());
  auto k = pref_kinds_read(R"([{"kind":"translate","group":"加工","label":"翻译方向"},
                               {"kind":"md2docx","group":"导出","label":"Word"}])");
  ASSERT_EQ(k.size(), 1u);  // the unknown kind is dropped
  EXPECT_TRUE(k[0].builtins);
  EXPECT_FALSE(k[0].assist);
  EXPECT_STREQ(k[0].kind->title, "翻译时的语气与用词");
  // An unknown kind is dropped only after its row has been checked: md2docx is dropped above, yet
  // here the same kind with a blank group makes the whole read fail.
  struct Bad {
    const char* answer;
    const char* text;  // part of the failure
  } bad[] = {
      {R"([{"kind":"md2docx","group":"  ","label":"Word"}])", "md2docx 没有组名或叫法"},
      {R"([{"kind":"translate","group":"加工","label":"x","builtins":null}])", "builtins"},
      {R"({"kind":"translate"})", "sequence"},
  };
  for (const auto& b : bad) {
    try {
      pref_kinds_read(b.answer);
      // Reached only when the read returns normally, so an answer that is wrongly accepted fails
      // the test instead of passing unnoticed.
      ADD_FAILURE() << b.answer;
    } catch (const records::ReadError& e) {
      EXPECT_NE(std::string(e.what()).find(b.text), std::string::npos) << e.what();
    }
  }
}

// The editor's placeholders come from the kind; four kinds have no
// example for drafting, and the e-book and web-page styles share a hint.
TEST(PrefLists, KindTextsForTheEditor) {
  struct Case {
    const char *kind, *name, *assist;
  } cases[] = {
      {"translate", "如：口语一些", "例：学术论文，术语准确，句子完整"},
      {"hotwords", "如：项目专名", ""},
      {"md2pdf", "如：我的报告", "例：A4 宋体，行距宽一些，适合打印"},
      {"md2epub", "如：我的电子书", ""},
      {"md2html", "如：我的网页", ""},
      {"md2wechat", "如：我的公众号", ""},
  };
  for (const auto& c : cases) {
    const auto* k = pref_kind_lookup(c.kind);
    // An ASSERT, because the next lines dereference the pointer and a failed lookup has to end the
    // test first.
    ASSERT_TRUE(k) << c.kind;
    EXPECT_STREQ(k->name_placeholder, c.name);
    // EXPECT_STREQ tells a null pointer from an empty string, so a kind without an example must
    // hold "" and not null.
    EXPECT_STREQ(k->assist_example, c.assist);
  }
  EXPECT_STREQ(pref_kind_lookup("md2epub")->content_placeholder,
               pref_kind_lookup("md2html")->content_placeholder);
  EXPECT_STREQ(pref_kind_lookup("improve")->content_placeholder, "写清怎么改，要改的正文的位置写 {{text}}");
}

// A group whose kinds are not adjacent in the answer still shows once,
// where its first kind stands, with its kinds in answer order.
TEST(PrefLists, KindsGroupByFirstOccurrence) {
  auto k = pref_kinds_read(R"([{"kind":"translate","group":"加工","label":"翻译方向"},
                               {"kind":"md2pdf","group":"导出","label":"PDF"},
                               {"kind":"improve","group":"加工","label":"优化"},
                               {"kind":"md2html","group":"导出","label":"网页"},
                               {"kind":"hotwords","group":"转录","label":"热词表"}])");
  auto g = pref_kind_groups(k);
  ASSERT_EQ(g.size(), 3u);
  std::vector<std::pair<std::string, std::vector<std::string>>> got;
  for (const auto& x : g) {
    std::vector<std::string> ids;
    // The groups hold pointers, so the ids are copied into strings that the comparison below can
    // check by value.
    for (const auto* r : x.kinds) ids.push_back(r->kind->kind);
    got.emplace_back(x.name, ids);
  }
  EXPECT_EQ(
      got, (std::vector<std::pair<std::string, std::vector<std::string>>>{
               {"加工", {"translate", "improve"}}, {"导出", {"md2pdf", "md2html"}}, {"转录", {"hotwords"}}}));
  EXPECT_TRUE(pref_kind_groups({}).empty());
}

TEST(PrefLists, EntriesAnswers) {
  EXPECT_TRUE(prefs_list_read("[]").empty());
  // Entries are treated differently from kinds: the md2docx row has a source nobody knows and a
  // blank slug, and is still dropped without an error. For a known kind the same two mistakes
  // throw, as the cases below show.
  auto rows = prefs_list_read(R"([{"kind":"md2docx","source":"??","name":"a","slug":" "},
                                  {"kind":"improve","source":"mine","name":"改得口语","slug":"oral"}])");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].mine);
  for (const auto& [answer, text] : std::vector<std::pair<const char*, const char*>>{
           {R"([{"kind":"improve","source":"Builtin","name":"a","slug":"a"}])", "认不出的来源：Builtin"},
           {R"([{"kind":"improve","source":"mine","name":"a","slug":" "}])", "条目没有 slug"},
           {R"({})", "prefs list 的结果不是数组"}}) {
    try {
      prefs_list_read(answer);
      ADD_FAILURE() << answer;
    } catch (const records::ReadError& e) {
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
  }
}

// The program's own lists read as they are.
TEST(PrefLists, TheProgramsListsRead) {
  varo::testing::VaroEnv env;
  auto kinds = env.run({"prefs", "kinds", "--json"});
  ASSERT_EQ(kinds.exit_code, 0) << kinds.err;
  // Counts the kinds left after unknown ones are dropped, so a kind that the program lists and the
  // desktop does not know lowers the number and fails here.
  EXPECT_EQ(pref_kinds_read(kinds.out).size(), 8u);
  auto list = env.run({"prefs", "list", "--json"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  auto rows = prefs_list_read(list.out);
  EXPECT_FALSE(rows.empty());
  for (const auto& r : rows) EXPECT_FALSE(r.mine) << r.slug;  // nothing of the user's own yet
  // One entry read whole; an answer about another one is refused.
  auto show = env.run(pref_show_args(rows[0]));
  ASSERT_EQ(show.exit_code, 0) << show.err;
  auto entry = pref_entry_read(show.out, rows[0]);
  EXPECT_EQ(entry.row.name, rows[0].name);
  // The content is tested for presence before it is dereferenced on the next line.
  ASSERT_TRUE(entry.content);
  EXPECT_FALSE(entry.content->empty());
  // The answer stays the same and only the expected slug changes, which proves that the reader
  // compares the answer with the row it was asked about.
  auto other = rows[0];
  other.slug += "-x";
  EXPECT_THROW(pref_entry_read(show.out, other), records::ReadError);
}

}  // namespace
}  // namespace varo_desktop::shell::settings
