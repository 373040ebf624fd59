/*
 * Checks the two stages of `library index`, the sync and the later fill of document text, by their
 * printed lines and by what a search finds. The libraries are large enough for the first sync to
 * leave text pending. The last test holds the index's lock to show that a busy index is skipped
 * without failing.
 */
#include "cli/library/index_command.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/library/test_library.h"
#include "libs/platform/file_lock.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

using nlohmann::json;

TEST(LibraryIndexEndToEnd, SyncFirstThenBodiesInTheBackground) {
  library::testing::TestLibrary lib;
  // Enough documents that the first sync leaves the bodies for later.
  const int n = 520;
  for (int i = 0; i < n; ++i)
    lib.doc("2024-03-01", fmt::format("N{}", i),
            fmt::format("---\ntitle: Note {}\n---\nbody of okapi{}\n", i, i));
  testing::VaroEnv env;
  const std::string dir = lib.root().string();

  // Leaves the text pending on purpose, so the search below can show the difference the fill
  // makes.
  auto sync = env.run({"library", "index", dir, "--no-bodies", "--progress", "ndjson"});
  ASSERT_EQ(sync.exit_code, 0) << sync.err;
  auto lines = testing::json_lines(sync.out);
  ASSERT_FALSE(lines.empty());
  const json& res = lines.back();
  EXPECT_EQ(res["type"], "result");
  EXPECT_EQ(res["busy"], false);
  EXPECT_EQ(res["total"], n);
  EXPECT_EQ(res["updated"], n);
  EXPECT_EQ(res["removed"], 0);
  EXPECT_EQ(res["body_total"], n);
  EXPECT_TRUE(res["unreadable"].is_array());
  EXPECT_TRUE(res.contains("revision"));
  EXPECT_TRUE(res.contains("initials_pending"));
  // The closing line comes last and once; the lines before it are all progress.
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i]["type"], "progress");
  // The keys of every line come in alphabetical order.
  EXPECT_EQ(sync.out.substr(0, sync.out.find('\n')).rfind("{\"done\":", 0), 0u) << sync.out;

  auto search = [&](const std::string& word) {
    auto r = env.run({"library", "list", dir, "--search", word, "--json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return json::parse(r.out)["docs"].size();
  };
  // The word occurs only in the text of one document, so it can't be found until that text has
  // been filled in.
  EXPECT_EQ(search("okapi7"), 0u);

  auto fill = env.run({"library", "index", dir, "--bodies-only", "--progress", "ndjson"});
  ASSERT_EQ(fill.exit_code, 0) << fill.err;
  lines = testing::json_lines(fill.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front()["phase"], "bodies");
  // Compares the whole object, so an added or missing key fails as well as a wrong count.
  EXPECT_EQ(lines.back(), (json{{"type", "result"}, {"busy", false}, {"done", n}, {"total", n}}));
  EXPECT_EQ(search("okapi7"), 1u);

  // A second fill finds nothing to do. JSON mode still closes with zero counts, while text mode
  // leaves stdout empty.
  auto again = env.run({"library", "index", dir, "--bodies-only", "--progress", "ndjson"});
  EXPECT_EQ(again.out, "{\"busy\":false,\"done\":0,\"total\":0,\"type\":\"result\"}\n");
  auto quiet = env.run({"library", "index", dir, "--bodies-only"});
  EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");

  // A removed document, in human text; the body fill has nothing to do.
  std::filesystem::remove_all(lib.docs() / "2024-03-01" / "N3");
  auto human = env.run({"library", "index", dir});
  ASSERT_EQ(human.exit_code, 0) << human.err;
  // One of the 520 documents is gone, leaving 519, and the unchanged ones aren't read again. No
  // line about the text follows, since none was pending.
  EXPECT_EQ(human.out, fmt::format("共 {} 份：重读 0 份，移除 1 份\n", n - 1));
  EXPECT_NE(human.err.find("已对账"), std::string::npos) << human.err;
}

TEST(LibraryIndexEndToEnd, RebuildAndFillInOneRun) {
  library::testing::TestLibrary lib;
  for (int i = 0; i < 510; ++i) lib.doc("2024-03-02", fmt::format("M{}", i), fmt::format("text ibex{}\n", i));
  testing::VaroEnv env;
  const std::string dir = lib.root().string();
  auto r = env.run({"library", "index", dir, "--rebuild"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A single run does both stages here: 510 documents are read, and then the closing line of the
  // fill is printed.
  EXPECT_EQ(r.out, "共 510 份：重读 510 份，移除 0 份\n正文都已补齐，按正文里的字也能搜到了\n");
  EXPECT_NE(r.err.find("已补正文 510 / 510"), std::string::npos) << r.err;
  auto j = env.run({"library", "index", dir, "--progress", "ndjson"});
  auto lines = testing::json_lines(j.out);
  ASSERT_GE(lines.size(), 2u) << j.out;
  // With both stages in one run the sync result is next to last, and the line of type "bodies"
  // closes the output.
  const json& result = lines[lines.size() - 2];
  EXPECT_EQ(result["type"], "result");
  EXPECT_EQ(result["body_total"], 0);
  EXPECT_EQ(lines.back(), (json{{"type", "bodies"}, {"busy", false}, {"done", 0}, {"total", 0}}));
}

TEST(LibraryIndexEndToEnd, IndexHeldByAnotherProcessIsSkipped) {
  library::testing::TestLibrary lib;
  lib.doc("2024-03-03", "A", "text\n");
  testing::VaroEnv env;
  const std::string dir = lib.root().string();
  // This first run creates the index and with it the lock file searched for below.
  ASSERT_EQ(env.run({"library", "index", dir}).exit_code, 0);
  // The index's writer lock, held here as another process would.
  std::optional<std::filesystem::path> lock;
  // Finds the lock by its extension and its parent folder `library`, so the test doesn't need to
  // know the file's full name.
  for (const auto& e : std::filesystem::recursive_directory_iterator(env.root()))
    if (e.path().extension() == ".lock" && e.path().parent_path().filename() == "library") lock = e.path();
  ASSERT_TRUE(lock);
  // Kept in a variable so that the lock spans both runs below.
  auto held = platform::FileLock::acquire(*lock);
  auto r = env.run({"library", "index", dir, "--progress", "ndjson"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // A skipped run exits with 0 and gives no counts, so a reader has to look at `busy` before using
  // them.
  EXPECT_EQ(r.out, "{\"busy\":true,\"type\":\"result\"}\n");
  auto human = env.run({"library", "index", dir});
  EXPECT_EQ(human.out, "这间库的索引正被另一个 varo 对账或重建，这次跳过（稍后再运行即可）\n");
}

}  // namespace
}  // namespace varo::cli
