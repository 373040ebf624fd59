/*
 * Runs `library home` on a small filled library, an empty one, and several paths that aren't
 * libraries. The first test fixes which documents and cards appear and in what order, in JSON and
 * in text. The second covers empty output and refusals, including that a refused folder gets no
 * .varo folder.
 */
#include "cli/library/home_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/library/test_library.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Moves the file's modification time back by whole days, so a card can look old without waiting.
void age_days(const fs::path& p, int days) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(24 * days));
}

TEST(LibraryHomeEndToEnd, TotalsRecentAndInterests) {
  library::testing::TestLibrary lib;
  testing::VaroEnv env;
  const auto paper =
      lib.doc("2024-03-01", "Paper", "---\ncreated: 2024-03-01T10:00:00Z\nsource: pdf\n---\ntext");
  // A source recorded as "url" is reported as "web" in the overview, which the check on the third
  // recent entry relies on.
  lib.doc("2024-03-02", "Page", "---\ncreated: 2024-03-02T10:00:00Z\nsource: url\n---\ntext");
  lib.doc("2024-03-03", "Notes", "---\ncreated: 2024-03-03T10:00:00Z\n---\ntext");
  lib.file("cards/term.md",
           "---\ntitle: 概念\nkind: term\nsources: [docs/2024-03-01/Paper/Paper.md, "
           "docs/2024-03-02/Page/Page.md]\n---\n");
  lib.file("cards/person.md",
           "---\ntitle: 某人\nkind: person\nsources: [docs/2024-03-01/Paper/Paper.md, "
           "docs/2024-03-02/Page/Page.md, docs/2024-03-03/Notes/Notes.md]\n---\n");
  // This card has a source but was last changed 43 days ago, so it counts in the totals and is
  // absent from the interests.
  age_days(lib.file("cards/old.md",
                    "---\ntitle: 旧词\nkind: term\nsources: [docs/2024-03-01/Paper/Paper.md]\n---\n"),
           43);
  // A card without sources also counts in the totals, which makes 4 cards, but doesn't appear
  // among the interests.
  lib.file("cards/lonely.md", "---\ntitle: 孤词\nkind: term\n---\n");
  lib.file("topics/t/_index.md", "---\ntitle: 专题一\n---\n正文。\n");
  // Records an opening through the command itself, so the paper has both an import and an opening
  // to report.
  ASSERT_EQ(env.run({"library", "opened", lib.root().string(), paper.string()}).exit_code, 0);

  auto r = env.run({"library", "home", lib.root().string(), "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Compares the raw text, because parsing into `json` sorts the keys and would hide a change in
  // their order.
  const std::string keys = r.out.substr(0, r.out.find("\"recent\""));
  EXPECT_EQ(keys, R"({"totals":{"items":3,"cards":4,"topics":1},)");
  auto j = json::parse(r.out);
  ASSERT_EQ(j["recent"].size(), 3u);
  // The paper was imported long ago and opened just now: once, as opened, first.
  EXPECT_EQ(j["recent"][0]["path"], "2024-03-01/Paper/Paper.md");
  EXPECT_EQ(j["recent"][0]["how"], "opened");
  EXPECT_EQ(j["recent"][0]["source"], "pdf");
  // After the opened paper come the imports, newest first: Notes from 3 March, then Page from 2
  // March.
  EXPECT_EQ(j["recent"][1]["title"], "Notes");
  EXPECT_EQ(j["recent"][1]["how"], "imported");
  EXPECT_EQ(j["recent"][2]["source"], "web");
  // Interests are ordered by the number of documents they cite, so the person with 3 precedes the
  // term with 2.
  EXPECT_EQ(j["interests"], json::parse(R"([
    {"path":"cards/person.md","title":"某人","kind":"person","doc_count":3},
    {"path":"cards/term.md","title":"概念","kind":"term","doc_count":2}])"));
  EXPECT_EQ(j["index"]["state"], "ready");
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);  // one line

  // The cached run must show the same totals and order in its text form.
  auto human = env.run({"library", "home", lib.root().string(), "--cached"});
  ASSERT_EQ(human.exit_code, 0) << human.err;
  EXPECT_EQ(human.out,
            "素材 3 · 卡片 4 · 专题 1\n"
            "最近\n"
            "  Paper  打开  2024-03-01/Paper/Paper.md\n"
            "  Notes  导入  2024-03-03/Notes/Notes.md\n"
            "  Page  导入  2024-03-02/Page/Page.md\n"
            "近期关注  某人 3 · 概念 2\n");
}

TEST(LibraryHomeEndToEnd, EmptyLibraryAndNotALibrary) {
  library::testing::TestLibrary lib;
  testing::VaroEnv env;
  auto human = env.run({"library", "home", lib.root().string()});
  ASSERT_EQ(human.exit_code, 0) << human.err;
  // The headings for recent documents and interests are left out when there is nothing under them.
  EXPECT_EQ(human.out, "素材 0 · 卡片 0 · 专题 0\n");
  auto j = json::parse(env.run({"library", "home", lib.root().string(), "--json"}).out);
  EXPECT_EQ(j["recent"], json::array());
  EXPECT_EQ(j["interests"], json::array());
  EXPECT_EQ(j["totals"], json::parse(R"({"items":0,"cards":0,"topics":0})"));

  // A plain folder, a missing one and a file are refused, and nothing is
  // written into them; a link to a library is followed.
  const fs::path plain = env.dir() / "plain";
  // The folder holds something, but neither `docs` nor an identity, so it exists and still isn't a
  // library.
  fs::create_directories(plain / "x");
  const fs::path file = env.write("note.txt", "x");
  const struct {
    fs::path dir;
    std::string message;
  } refused[] = {
      {plain, plain.string() + " 不是 varo 的库，请选库所在的那一层文件夹"},
      {env.dir() / "missing", "库目录不存在：" + (env.dir() / "missing").string()},
      {file, file.string() + " 不是文件夹"},
  };
  for (const auto& c : refused) {
    auto bad = env.run({"library", "home", c.dir.string()});
    EXPECT_NE(bad.exit_code, 0) << c.dir;
    // In text mode a refusal leaves stdout empty and puts the message on stderr; with --json an
    // error object goes to stdout instead.
    EXPECT_EQ(bad.out, "") << c.dir;
    EXPECT_NE(bad.err.find(c.message), std::string::npos) << bad.err;
  }
  auto bad_json = env.run({"library", "home", plain.string(), "--json"});
  EXPECT_NE(bad_json.exit_code, 0);
  EXPECT_EQ(json::parse(bad_json.out)["type"], "error");
  fs::create_directory_symlink(lib.root(), env.dir() / "link");
  auto linked = env.run({"library", "home", (env.dir() / "link").string()});
  EXPECT_EQ(linked.exit_code, 0) << linked.err;
  EXPECT_EQ(linked.out, "素材 0 · 卡片 0 · 专题 0\n");
  EXPECT_FALSE(fs::exists(plain / ".varo"));
}

}  // namespace
}  // namespace varo::cli
