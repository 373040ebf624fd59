/*
 * Exercises the progress readers in three ways: raw lines drained from a channel, single lines
 * parsed directly, and a real library move run through the varo program. Each drain or run fills a
 * ProgressEvents state, and the checks then look at its latest progress, its counters and the
 * lines sent to its error callback.
 */
#include "desktop/cli/progress_events.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "libs/platform/files.h"
#include "testing/run_varo.h"
#include "testing/scoped_env.h"

namespace fs = std::filesystem;

namespace varo_desktop::cli {
namespace {

TEST(ProgressEvents, ZoteroLinesAndTheUnreadableOnes) {
  // Sixteen places hold all six lines, so no send waits for the drain, which runs later on this
  // same thread.
  LineChannel ch(16);
  for (const char* line : {
           R"({"type":"progress","stage":"items","done":1,"total":9})",
           R"({"type":"progress","stage":"Items","done":2,"total":9})",
           R"({"type":"progress","stage":{"snapshots":null},"done":3,"total":9})",
           R"({"type":"progress","stage":"index","done":-1,"total":9})",
           R"({"type":"warning","message":"x"})",
           R"({"type":"result","created":9})",
       })
    ASSERT_TRUE(ch.send(line));
  ProgressEvents<ZoteroProgress> st;
  std::vector<std::string> err;
  st.err = [&](const std::string& l) { err.push_back(l); };
  // Four of the six are progress lines. "items" and the snapshots object are read; the capital
  // "Items" and the done of -1 are not. So latest ends at done 3, the count is 4 and two error
  // lines appear.
  EXPECT_FALSE(drain_zotero_events(st, ch)) << "a progress line it cannot read does not end the run";
  ASSERT_TRUE(st.latest);
  EXPECT_EQ(st.latest->stage, records::ImportStage::Snapshots);
  EXPECT_EQ(st.latest->done, 3u);
  EXPECT_EQ(st.progress_lines, 4u);
  ASSERT_EQ(err.size(), 2u);
  for (const auto& l : err) EXPECT_EQ(l.rfind("从 Zotero 搬家：进度行读不懂：", 0), 0u) << l;
  // The warning line is not counted among the results.
  EXPECT_EQ(st.collection.results.size(), 1u);

  // Text that is not JSON does end the run, unlike a JSON progress line with bad members.
  ASSERT_TRUE(ch.send("not a line"));
  auto e = drain_zotero_events(st, ch);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, RunError::Kind::Json);
}

TEST(ProgressEvents, MoveSteps) {
  auto s = move_step_from_line(
      nlohmann::json::parse(R"({"type":"progress","phase":"verify","done":2,"total":4})"));
  EXPECT_EQ(s.phase, records::MovePhase::Verify);
  EXPECT_EQ(s.total, 4u);
  // Each line breaks one rule: an unknown phase, no phase, no total, and a done of 2.0, which is
  // refused although its value is whole.
  for (const char* bad :
       {R"({"type":"progress","phase":"verifying","done":2,"total":4})",
        R"({"type":"progress","done":2,"total":4})", R"({"type":"progress","phase":"copy","done":2})",
        R"({"type":"progress","phase":"copy","done":2.0,"total":4})"})
    EXPECT_THROW(move_step_from_line(nlohmann::json::parse(bad)), records::ReadError) << bad;
}

// The real program moves a library and reports its copy and check.
TEST(ProgressEvents, RealLibraryMove) {
  varo::testing::VaroEnv env;
  const fs::path lib = env.work() / "lib" / "vault";
  auto put = [](const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  };
  put(lib / ".varo/library.json", "{\"id\":\"L1\"}");
  put(lib / "docs/2024-03-01/A/A.md", "# A\n");
  put(env.root() / "profiles/default/config.toml",
      "[auth]\naccess_token = \"tok\"\n[account]\nvault_dir = \"" + lib.string() + "\"\n");
  // The target folder exists before the move; the library lands inside it under its own folder
  // name, as new/vault.
  fs::create_directories(env.work() / "new");
  // The program's runs see the test's folders until the test ends.
  varo::testing::ScopedEnv scoped(env.env);
  ProgressEvents<MoveStep> st;
  std::vector<std::string> err;
  st.err = [&](const std::string& l) { err.push_back(l); };
  auto r =
      move_run(varo::testing::varo_program(),
               {"library", "move-to", (env.work() / "new").string(), "--json", "-y"}, 120, new_token(), st);
  ASSERT_TRUE(r.ok()) << run_error_detail(r.error());
  // The streamed text is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(err.empty()) << err.front();
  ASSERT_TRUE(st.latest);
  EXPECT_EQ(st.latest->phase, records::MovePhase::Verify);
  EXPECT_EQ(st.latest->done, st.latest->total);
  ASSERT_EQ(r.value().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(r.value()[0])["to"], (env.work() / "new/vault").string());
}

}  // namespace
}  // namespace varo_desktop::cli
