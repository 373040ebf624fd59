/*
 * Checks adding files and identifiers at two levels. The decoding and identifier functions are
 * called directly on tables of cases, while the end-to-end tests run varo through AddFixture and
 * judge it by exit code, output streams and the files left in the library. Each test builds its
 * own fixture, so nothing carries over between tests. Within a test the runs do build on each
 * other: later duplicates, numbered names and file counts depend on what earlier runs stored.
 */
#include "cli/library/add_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/library/test_library.h"
#include "libs/platform/files.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;
using items::Ident;
using items::IdentKind;
using nlohmann::json;

TEST(LibraryAddDecode, StoredTextByEncoding) {
  // Inputs holding zero bytes are built with an explicit length, since a plain literal would end
  // at the first zero: "a\0b" would shrink to "a" and be accepted instead of refused.
  struct Case {
    std::string bytes;
    bool txt;
    std::optional<std::string> text;  // none: refused
    std::string reason;
  } cases[] = {
      {"# a\n", false, "# a\n", ""},
      // A Markdown file keeps its byte-order mark; a text file loses it.
      {"\xEF\xBB\xBF# a\n", false, "\xEF\xBB\xBF# a\n", ""},
      {"\xEF\xBB\xBFplain\n", true, "plain\n", ""},
      {std::string("\xFF\xFEh\0i\0", 6), true, "hi", ""},
      {std::string("\xFE\xFF\0h\0i", 6), false, "hi", ""},
      // GBK bytes of 你好, read as GB18030.
      {"\xC4\xE3\xBA\xC3\n", true, "你好\n", ""},
      {"\xC4\xE3\xBA\xC3\n", false, "你好\n", ""},
      {"\x81\x20\xFF\xFE", false, std::nullopt, "encoding"},
      {std::string("a\0b", 3), false, std::nullopt, "encoding"},
      {"", false, std::nullopt, "empty"},
      {"\xEF\xBB\xBF", true, std::nullopt, "empty"},
      {"\xEF\xBB\xBF", false, std::nullopt, "empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // A case with text must decode to exactly that; a case without one must throw, and its reason
    // is compared with the error's code.
    if (c.text) {
      EXPECT_EQ(add_text_decode(c.bytes, c.txt), *c.text);
      continue;
    }
    try {
      add_text_decode(c.bytes, c.txt);
      // ADD_FAILURE records the failure without throwing, so the handler below is not entered and
      // the remaining cases still run.
      ADD_FAILURE() << "not refused";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), c.reason);
    }
  }
}

TEST(LibraryAddIdentifiers, OtherFormsAndFilesWinOverIdentifiers) {
  struct Case {
    Ident id;
    std::optional<Ident> other;
  } cases[] = {
      {{"1706.03762", IdentKind::Arxiv}, Ident{"10.48550/arXiv.1706.03762", IdentKind::Doi}},
      {{"10.48550/arXiv.1706.03762", IdentKind::Doi}, Ident{"1706.03762", IdentKind::Arxiv}},
      {{"10.1038/nature14539", IdentKind::Doi}, std::nullopt},
      {{"9787020002207", IdentKind::Isbn}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto o = ident_other_form(c.id);
    // Both sides must agree on whether another form exists before either is dereferenced. ASSERT
    // leaves the test here, so *c.other is reached only when it holds a value.
    ASSERT_EQ(o.has_value(), c.other.has_value()) << c.id.value;
    if (o) {
      EXPECT_TRUE(items::ident_eq(*o, *c.other)) << o->value;
    }
  }

  platform::TempDir tmp;
  const fs::path before = fs::current_path();
  // The check for an existing file resolves relative names against the current directory, so the
  // test moves into an empty one where no stray file can decide the result.
  fs::current_path(tmp.path());
  auto id = identifier_arg("10.1038/nature14539");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->kind, IdentKind::Doi);
  EXPECT_FALSE(identifier_arg("notes.md"));
  // The slash in the DOI makes it a relative path as well: folder 10.1038, file nature14539. Once
  // that file exists, the same argument that gave a DOI above gives none.
  fs::create_directories("10.1038");
  // The unnamed stream closes at the end of this statement, so the file is on disk before the next
  // check.
  std::ofstream("10.1038/nature14539") << "x";
  EXPECT_FALSE(identifier_arg("10.1038/nature14539"));
  // Goes back before tmp is destroyed at the end of the test, so the process is not left standing
  // in a removed folder.
  fs::current_path(before);
}

// A fresh library with an environment to run varo in. Members are initialised in order, so lib has
// to stay above dir, which is read from it.
struct AddFixture {
  library::testing::TestLibrary lib;
  testing::VaroEnv env;
  std::string dir = lib.root().string();
  testing::RunResult add(std::vector<std::string> args) {
    args.insert(args.begin(), {"library", "add", dir});
    return env.run(args);
  }
  // Every file below docs, relative to it.
  std::vector<std::string> files() {
    std::vector<std::string> out;
    // Only regular files are listed; an empty folder left behind would not show up here.
    for (auto& e : fs::recursive_directory_iterator(lib.docs()))
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), lib.docs()).generic_string());
    // Directory iteration has no fixed order; sorting lets a test compare the list with a literal
    // one.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(LibraryAddEndToEnd, FilesGoInAsTheyAreAndRefusalsAreReported) {
  AddFixture f;
  // After the front matter come 正文 and words, 2 + 5 = 7 non-whitespace characters, which is the
  // body_chars expected below. The title is not counted.
  const auto note = f.env.write("笔记.md", "---\ntitle: 读书笔记\n---\n\n正文 words\n");
  // The byte-order mark is dropped on storing, so the stored text differs from the input. That is
  // what makes this input leave an original behind.
  const auto txt = f.env.write("摘抄.txt", "\xEF\xBB\xBF摘抄一段\n");
  const auto pdf = f.env.write("a.pdf", "%PDF-1.4\n");
  const auto empty = f.env.write("空.md", "");
  auto r = f.add({note.string(), txt.string(), pdf.string(), empty.string(), "missing.md", "--json"});
  // Three of the five inputs are refused, yet the run exits with 0: under --json a failure is told
  // by its own result, and the results keep the order of the arguments.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto results = json::parse(r.out)["results"];
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[0]["ok"], true);
  EXPECT_EQ(results[0]["doc"], note.string());
  const fs::path body = results[0]["output"].get<std::string>();
  EXPECT_EQ(platform::read_file(body), platform::read_file(note));
  EXPECT_EQ(body.filename(), "笔记.md");
  // Non-whitespace characters after the front matter.
  EXPECT_EQ(results[0]["body_chars"], 7);
  auto record = json::parse(platform::read_file(body.parent_path() / "item.json"));
  EXPECT_EQ(record["id"], results[0]["item_id"]);

  const fs::path stored = results[1]["output"].get<std::string>();
  EXPECT_EQ(stored.filename(), "摘抄.md");
  EXPECT_EQ(platform::read_file(stored), "摘抄一段\n");
  // The bytes that were changed are kept as the original.
  const fs::path original =
      f.lib.root() / "originals" / results[1]["item_id"].get<std::string>() / "摘抄.txt";
  EXPECT_EQ(platform::read_file(original), platform::read_file(txt));

  EXPECT_EQ(results[2]["reason"], "unsupported");
  EXPECT_EQ(results[3]["reason"], "empty");
  EXPECT_EQ(results[3]["error"], "文件是空的");
  EXPECT_EQ(results[4]["reason"], "not_found");
  for (size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(results[i]["ok"], false);
    EXPECT_TRUE(results[i]["output"].is_null());
  }
  // Each of the two documents has a body and an item.json, 2 × 2 = 4. The original kept for the
  // text file lies outside docs and is not counted.
  EXPECT_EQ(f.files().size(), 4u);  // two bodies with their records

  // Without --json the failure fails the run, after the good input went in.
  auto human = f.add({note.string(), pdf.string()});
  EXPECT_NE(human.exit_code, 0);
  EXPECT_NE(human.out.find("已导入库："), std::string::npos);
  // Adding the same file again is no duplicate, unlike an identifier: it becomes a second document
  // under a numbered name.
  EXPECT_NE(human.out.find("笔记 (2).md"), std::string::npos) << human.out;
  EXPECT_NE(human.err.find("✗ " + pdf.string() + "：只收 Markdown 与纯文本"), std::string::npos) << human.err;
  EXPECT_NE(human.err.find("1 份未能导入"), std::string::npos) << human.err;

  // The index finds what was added, also when it is read without looking at the folders first.
  auto cached = f.env.run({"library", "list", f.dir, "--cached", "--json"});
  // Three documents by now: the note, the text file and the note's second copy. The search below
  // matches the title shared by both copies of the note, hence 2.
  EXPECT_EQ(json::parse(cached.out)["total"], 3) << cached.out;
  auto listed = f.env.run({"library", "list", f.dir, "--search", "读书笔记", "--json"});
  EXPECT_EQ(json::parse(listed.out)["docs"].size(), 2u) << listed.out;
}

TEST(LibraryAddEndToEnd, IntoFolderAndItsChecks) {
  AddFixture f;
  const auto note = f.env.write("n.md", "text\n");
  // The folder is given with a slash at both ends and does not exist yet. The output path below
  // shows the slashes dropped and both levels created.
  auto r = f.add({note.string(), "--into", "/资料/读书/", "--progress", "ndjson"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto lines = testing::json_lines(r.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (json{{"type", "started"}, {"input", note.string()}}));
  EXPECT_EQ(lines[1]["type"], "result");
  EXPECT_EQ(lines[1]["output"], (f.lib.docs() / "资料/读书/n/n.md").string());
  // The four letters of "text"; the newline is whitespace and not counted.
  EXPECT_EQ(lines[1]["body_chars"], 4);
  // A folder name that cannot be used fails the run itself. The document folder tried further down
  // is instead refused in the document's result, with exit code 0 under --json.
  for (const char* bad : {"2026-10-31", "a/../b", "images", ""}) {
    auto refused = f.add({note.string(), "--into", bad});
    EXPECT_NE(refused.exit_code, 0) << bad;
    EXPECT_NE(refused.err.find("用不了"), std::string::npos) << refused.err;
  }
  // A document's folder takes no documents inside it.
  auto inside = f.add({note.string(), "--into", "资料/读书/n", "--json"});
  ASSERT_EQ(inside.exit_code, 0) << inside.err;
  auto refused = json::parse(inside.out)["results"][0];
  EXPECT_EQ(refused["ok"], false);
  EXPECT_NE(refused["error"].get<std::string>().find("库里的文件夹「资料/读书/n」放不进去"),
            std::string::npos)
      << refused;
  // An exact listing, so it also proves that none of the refused runs left a file behind.
  EXPECT_EQ(f.files(), (std::vector<std::string>{"资料/读书/n/item.json", "资料/读书/n/n.md"}));
}

TEST(LibraryAddEndToEnd, ExpectedLibraryThatIsNotTheAccountsStopsTheRun) {
  AddFixture f;
  const auto note = f.env.write("n.md", "text\n");
  auto r = f.env.run({"--expect-library", f.dir, "library", "add", f.dir, note.string(), "--json"});
  EXPECT_NE(r.exit_code, 0);
  // The check comes before any input is handled: even with --json there is no results record, and
  // the library stays empty.
  EXPECT_EQ(r.out.find("results"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("当前账号的库已切换"), std::string::npos) << r.err;
  EXPECT_TRUE(f.files().empty());
}

TEST(LibraryAddEndToEnd, IdentifiersWithoutLookupAndTheirDuplicates) {
  AddFixture f;
  // The last argument is the first DOI in other letter case, so it must be recognised as the same
  // identifier within one run.
  auto r = f.add({"10.1038/nature14539", "arXiv:1706.03762", "9787020002207", "10.1038/NATURE14539",
                  "--no-fetch", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto results = json::parse(r.out)["results"];
  ASSERT_EQ(results.size(), 4u);
  struct Want {
    const char* type;
    const char* title;
  } want[] = {{"journalArticle", "DOI 10.1038/nature14539"},
              {"preprint", "arXiv 号 1706.03762"},
              {"book", "ISBN 9787020002207"}};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(results[i]["ok"], true) << results[i];
    EXPECT_TRUE(results[i]["body_chars"].is_null());
    const fs::path folder = results[i]["output"].get<std::string>();
    auto rec = json::parse(platform::read_file(folder / "item.json"));
    EXPECT_EQ(rec["type"], want[i].type);
    EXPECT_EQ(rec["csl"]["title"], want[i].title);
    EXPECT_EQ(rec["id"], results[i]["item_id"]);
    // The entry's folder holds item.json and nothing else. With no body to name, output is the
    // folder itself and body_chars is null.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  }
  // The same DOI again in the same run names the first entry's folder.
  EXPECT_EQ(results[3]["reason"], "already_in_library");
  EXPECT_EQ(results[3]["existing"]["item_id"], results[0]["item_id"]);
  EXPECT_EQ(results[3]["existing"]["path"], results[0]["output"]);
  EXPECT_EQ(results[3]["existing"]["by"], "doi");

  // A later run finds them through the index: the arXiv entry by the DOI form
  // of its number.
  auto again = f.add({"10.48550/arXiv.1706.03762", "--no-fetch", "--progress", "ndjson"});
  // Unlike --json, --progress ndjson lets a refused input fail the run; the refusal arrives as a
  // warning line after the started line.
  EXPECT_NE(again.exit_code, 0);
  auto lines = testing::json_lines(again.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["type"], "warning");
  EXPECT_EQ(lines[1]["reason"], "already_in_library");
  EXPECT_EQ(lines[1]["existing"]["item_id"], results[1]["item_id"]);
  EXPECT_EQ(lines[1]["existing"]["by"], "doi");
  EXPECT_NE(lines[1]["message"].get<std::string>().find("已在库中（DOI 10.48550/arXiv.1706.03762 相同）"),
            std::string::npos)
      << lines[1];
  EXPECT_EQ(f.files().size(), 3u);

  auto human = f.add({"10.1000/human.1", "--no-fetch"});
  ASSERT_EQ(human.exit_code, 0) << human.err;
  // rfind with position 0 can match only at the start, so this tests that the output begins with
  // the given text.
  EXPECT_EQ(human.out.rfind("已加进库：" + f.lib.docs().string() + "/", 0), 0u) << human.out;
  // The slash in the DOI cannot stay in a folder name and becomes an underscore: 10.1000/human.1
  // gives 10.1000_human.1.
  EXPECT_NE(human.out.find("/DOI 10.1000_human.1\n"), std::string::npos) << human.out;
}

TEST(LibraryAddEndToEnd, ProcessesAddingTheSameIdentifierAtOnceMakeOneEntry) {
  AddFixture f;
  std::vector<std::future<testing::RunResult>> runs;
  for (int i = 0; i < 4; ++i)
    runs.push_back(std::async(std::launch::async, [&] {
      return f.add({"10.1000/same.1", "--no-fetch", "--json"});
    }));
  // A run that fails for another reason is counted in neither, so 1 and 3 together also show that
  // all four runs ended as expected.
  int created = 0, duplicates = 0;
  for (auto& r : runs) {
    auto res = r.get();
    ASSERT_EQ(res.exit_code, 0) << res.err;
    auto one = json::parse(res.out)["results"][0];
    if (one["ok"] == true)
      ++created;
    else if (one["reason"] == "already_in_library")
      ++duplicates;
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(duplicates, 3);
  EXPECT_EQ(f.files().size(), 1u);
}

TEST(LibraryAddEndToEnd, LookupThroughTheServiceAndTheLocalOnlyPolicy) {
  AddFixture f;
  testing::HttpStub stub([](const testing::StubRequest& r) {
    // Answers a DOI lookup with a record that carries an ISBN. The duplicate check further down
    // relies on it: the DOI is new, but the book is already there under that ISBN.
    if (r.target.find("withisbn") != std::string::npos)
      return testing::StubResponse{200,
                                   {{"Content-Type", "application/vnd.citationstyles.csl+json"}},
                                   R"({"type":"book","title":"活着","ISBN":"9787020002207"})"};
    if (r.target.find("nature14539") != std::string::npos)
      return testing::StubResponse{
          200,
          {{"Content-Type", "application/vnd.citationstyles.csl+json"}},
          R"({"type":"article-journal","title":"Deep learning","DOI":"10.1038/nature14539",
                                       "author":[{"family":"LeCun","given":"Yann"}],"issued":{"date-parts":[[2015]]}})"};
    return testing::StubResponse::text("not here", 404);
  });
  // Points lookups at the stub, so the answers are fixed and its request list shows what was
  // asked.
  f.env.env["VARO_LOOKUP_BASE_URL"] = stub.base_url();
  auto r = f.add({"https://doi.org/10.1038/nature14539", "10.9999/missing.1", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto results = json::parse(r.out)["results"];
  ASSERT_EQ(results.size(), 2u);
  ASSERT_EQ(results[0]["ok"], true) << results[0];
  const fs::path folder = results[0]["output"].get<std::string>();
  EXPECT_EQ(folder.filename(), "Deep learning");
  auto rec = json::parse(platform::read_file(folder / "item.json"));
  EXPECT_EQ(rec["csl"]["title"], "Deep learning");
  EXPECT_EQ(rec["csl"]["author"][0]["family"], "LeCun");
  EXPECT_EQ(rec["ids"]["doi"], "10.1038/nature14539");
  EXPECT_TRUE(rec["provenance"]["via"].is_string());
  EXPECT_TRUE(rec["provenance"]["fetched"].is_string());
  EXPECT_EQ(results[1]["reason"], "not_found");
  EXPECT_EQ(results[1]["error"], "没查到这一条的文献信息，可以自己填书名、作者，或加 --no-fetch 先建条目");

  // What the found record carries is checked as well: the book is there
  // under its ISBN.
  ASSERT_EQ(json::parse(f.add({"9787020002207", "--no-fetch", "--json"}).out)["results"][0]["ok"], true);
  auto found = json::parse(f.add({"10.1000/withisbn", "--json"}).out)["results"][0];
  EXPECT_EQ(found["reason"], "already_in_library") << found;
  EXPECT_EQ(found["existing"]["by"], "isbn");

  // A local-only library asks nothing online.
  f.lib.file(".varo/policy.json", R"({"format":1,"processing":"local_only"})");
  // Counted just before the run: an unchanged count afterwards proves that the policy stopped the
  // lookup before a request was sent, not after.
  const size_t asked = stub.requests().size();
  auto local = f.add({"arXiv:2101.00001", "--json"});
  auto lr = json::parse(local.out)["results"];
  EXPECT_EQ(lr[0]["reason"], "local_only");
  EXPECT_EQ(stub.requests().size(), asked);
  // The policy forbids the lookup, not the entry: without fetching, the same identifier is taken.
  auto minimal = f.add({"arXiv:2101.00001", "--no-fetch", "--json"});
  EXPECT_EQ(json::parse(minimal.out)["results"][0]["ok"], true) << minimal.out;
}

}  // namespace
}  // namespace varo::cli
