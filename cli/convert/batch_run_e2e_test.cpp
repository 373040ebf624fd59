// What a first-time user meets around a batch: failure lines that name their
// input, output names that do not depend on timing, no lock file left in the
// user's folder, library runs that do not collide, and a mistyped command
// answered as one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <thread>

#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
using varo::testing::signed_in_env;

// A DOCX by its name and first bytes whose archive is broken behind them.
const std::string kBrokenDocx = std::string("PK\x03\x04", 4) + std::string(64, 'x');

TEST(BatchRunEndToEnd, EveryFailureLineNamesItsInput) {
  auto env = signed_in_env();
  env.write("a.csv", "name,n\nx,1\n");
  env.write("bad1.docx", kBrokenDocx);
  env.write("bad2.docx", kBrokenDocx);
  auto r = env.run({"batch", "a.csv", "bad1.docx", "bad2.docx", "-o", "out"});
  // Some inputs failed: the run's own exit code for that.
  EXPECT_EQ(r.exit_code, 3) << r.err;
  size_t lines = 0;
  for (const char* name : {"bad1.docx", "bad2.docx"}) {
    const auto at = r.err.find("✗ " + std::string(name) + " — ");
    EXPECT_NE(at, std::string::npos) << name << "\n" << r.err;
    if (at != std::string::npos) ++lines;
  }
  EXPECT_EQ(lines, 2u);
}

// Inputs of one name in different folders: the names are claimed in input
// order, so in every run the first input gets the plain name and the others
// the later names in turn, and none overwrites another.
TEST(BatchRunEndToEnd, SameNamedInputsAreNamedInInputOrderEveryRun) {
  auto env = signed_in_env();
  std::vector<std::string> years;
  for (int y = 2001; y <= 2016; ++y) years.push_back(std::to_string(y));
  for (const auto& y : years) env.write("reports/" + y + "/report.csv", "year,n\n" + y + ",1\n");
  // "report.md", then "report_<time>.md", "report_<time>_<n>.md": the
  // order in which the names were given out.
  const std::regex later("report_([0-9]{8}_[0-9]{6})(?:_([0-9]+))?\\.md");
  for (int run = 0; run < 20; ++run) {
    const std::string out = "out" + std::to_string(run);
    auto r = env.run({"batch", "reports", "-r", "-o", out, "--workers", "8"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::pair<std::pair<std::string, int>, std::string>> landed;  // claim order, year inside
    for (const auto& e : fs::directory_iterator(env.work() / out)) {
      if (e.path().extension() != ".md") continue;
      const std::string name = e.path().filename().string();
      std::pair<std::string, int> order{"", -1};
      std::smatch m;
      if (std::regex_match(name, m, later))
        order = {m[1].str(), m[2].matched ? std::stoi(m[2].str()) : 0};
      else
        ASSERT_EQ(name, "report.md");
      const std::string text = platform::read_file(e.path());
      std::string year;
      for (const auto& y : years)
        if (text.find("| " + y + " |") != std::string::npos) year = y;
      landed.push_back({order, year});
    }
    std::sort(landed.begin(), landed.end());
    std::vector<std::string> in_claim_order;
    for (const auto& [order, year] : landed) in_claim_order.push_back(year);
    EXPECT_EQ(in_claim_order, years) << "run " << run << "\n" << r.err;
  }
}

// The progress ledger stays for the next run; its lock file goes with the
// run that held it, for one input as for a batch.
TEST(BatchRunEndToEnd, NoLockFileStaysBehind) {
  auto env = signed_in_env();
  env.write("a.csv", "name,n\nx,1\n");
  env.write("b.csv", "name,n\ny,2\n");
  fs::create_directories(env.work() / "one");
  auto single = env.run({"a.csv", "-o", "one/"});
  ASSERT_EQ(single.exit_code, 0) << single.err;
  EXPECT_TRUE(fs::exists(env.work() / "one" / "a.md"));
  EXPECT_FALSE(fs::exists(env.work() / "one" / ".varo-batch.lock"));

  auto batch = env.run({"a.csv", "b.csv", "-o", "two"});
  ASSERT_EQ(batch.exit_code, 0) << batch.err;
  EXPECT_TRUE(fs::exists(env.work() / "two" / ".varo-batch.jsonl"));
  EXPECT_FALSE(fs::exists(env.work() / "two" / ".varo-batch.lock"));
  // The ledger still does its work: a rerun skips both.
  auto again = env.run({"a.csv", "b.csv", "-o", "two"});
  EXPECT_NE(again.err.find("↩️  续传：跳过 2 个已完成文件"), std::string::npos) << again.err;
  EXPECT_FALSE(fs::exists(env.work() / "two" / ".varo-batch.lock"));
}

// A conversion into the library while another run holds the library's
// ledger waits its turn, says so, and lands; it does not fail as busy.
TEST(BatchRunEndToEnd, ConversionsIntoTheLibraryTakeTurns) {
  auto env = signed_in_env();
  env.write("a.csv", "name,n\nx,1\n");
  env.write("b.csv", "name,n\ny,2\n");
  auto first = env.run({"a.csv"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  std::optional<fs::path> docs;
  for (auto p = fs::recursive_directory_iterator(env.home()); p != fs::recursive_directory_iterator(); ++p)
    if (p->path().filename() == "docs" && p->is_directory()) {
      docs = p->path();
      break;
    }
  ASSERT_TRUE(docs.has_value()) << first.err;
  // What another run into the library holds while it works.
  std::optional<platform::FileLock> held = platform::FileLock::acquire(*docs / ".varo-batch.lock");
  const fs::path err = env.dir() / "second.err";
  platform::SpawnOptions o;
  o.env = env.env;
  o.cwd = env.work().string();
  o.stderr_path = err.string();
  const int pid = platform::spawn_detached({varo::testing::varo_program().string(), "b.csv"}, o);
  // Only a wait for the notice, with a generous limit.
  auto text = [&] { return fs::exists(err) ? platform::read_file(err) : std::string(); };
  for (int i = 0; i < 3000 && text().find("本机库正被另一个 varo 写入") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(text().find("⏳ 本机库正被另一个 varo 写入，等它写完再接着转换"), std::string::npos) << text();
  held.reset();
  std::optional<platform::ChildExit> end;
  for (int i = 0; i < 3000 && !(end = platform::child_try_wait(pid)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->code, 0) << text();
  EXPECT_EQ(text().find("另一个批量任务"), std::string::npos) << text();
  bool landed = false;
  for (const auto& e : fs::recursive_directory_iterator(*docs))
    landed = landed || e.path().filename() == "b.md";
  EXPECT_TRUE(landed) << text();
  EXPECT_FALSE(fs::exists(*docs / ".varo-batch.lock"));
}

TEST(BatchRunEndToEnd, AMistypedCommandIsAMissingFileWithASuggestion) {
  auto env = signed_in_env();
  auto r = env.run({"libary"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("文件不存在: libary"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("`varo library`"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("支持的格式"), std::string::npos) << r.err;
  // A file of that name is converted as the user asked (and refused by its format).
  env.write("libary", "plain words");
  auto file = env.run({"libary"});
  EXPECT_NE(file.err.find("无法识别 libary 的文件格式"), std::string::npos) << file.err;
}

}  // namespace
