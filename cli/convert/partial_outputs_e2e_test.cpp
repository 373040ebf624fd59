// A partly recognised scan is remembered in the partial-output ledger across
// an interrupted batch; the rerun that recognises it completely puts the
// unedited partial copy in the recycle bin and takes back its name.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/convert/cloud_e2e_env.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/signals.h"
#include "libs/strata/test_pdf.h"
#include "testing/fake_cloud.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
using varo::testing::FakeCloud;
using varo::testing::StubRequest;
using varo::testing::StubResponse;

std::vector<nlohmann::json> ledger_lines(const fs::path& root) {
  std::vector<nlohmann::json> out;
  std::error_code ec;
  for (fs::directory_iterator it(root / "outputs", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream in(it->path());
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

TEST(PartialOutputsEndToEnd, LedgerSurvivesAnInterruptedBatchAndSettlesOnTheCompleteRerun) {
  FakeCloud cloud;
  std::atomic<int> creates{0};
  std::atomic<bool> release{false}, complete{false};
  const std::string partial_md = "第一页\n\n<!-- mineru:partial-failure:pages-2-2 -->\n> 第二页没认出\n";
  const std::string full_md = "第一页\n\n第二页\n";
  cloud.create = [&](const StubRequest&) {
    ++creates;
    return StubResponse::json(R"({"data":{"id":"t1","status":"pending","options":{"stopRound":3}}})");
  };
  // The second scan of the first run waits: the batch is stopped meanwhile.
  cloud.poll = [&](int) {
    if (!complete && creates >= 2)
      for (int i = 0; i < 3000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return FakeCloud::completed(complete ? full_md : partial_md, nlohmann::json::array());
  };
  auto env = varo::testing::cloud_env(cloud);
  const std::string two_pages =
      strata::testing::make_pdf({strata::testing::TestPage{}, strata::testing::TestPage{}});
  env.write("a.pdf", two_pages);
  env.write("b.pdf", two_pages);
  const std::vector<std::string> args = {"a.pdf", "b.pdf", "--ocr=force", "--engine", "cloud",
                                         "--yes", "-o",    "out",         "-w",       "1"};

  const fs::path err = env.dir() / "err.txt";
  platform::SpawnOptions o;
  o.env = env.env;
  o.cwd = env.work().string();
  o.stderr_path = err.string();
  std::vector<std::string> argv = {varo::testing::varo_program().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const int pid = platform::spawn_detached(argv, o);
  // Only a wait for the program to reach the second scan, with a generous limit.
  for (int i = 0; i < 3000 && creates < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(creates.load(), 2) << platform::read_file(err);
  ASSERT_TRUE(platform::interrupt_process(pid));
  std::optional<platform::ChildExit> end;
  for (int i = 0; i < 3000 && !(end = platform::child_try_wait(pid)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  release = true;
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->code, 130);

  const fs::path first = env.work() / "out" / "a.md";
  ASSERT_TRUE(fs::exists(first)) << platform::read_file(err);
  auto lines = ledger_lines(env.root());
  ASSERT_EQ(lines.size(), 1u) << platform::read_file(err);
  EXPECT_EQ(lines[0]["status"], "partial");
  EXPECT_EQ(lines[0]["output"], first.string());
  EXPECT_EQ(fs::path(lines[0]["input"].get<std::string>()).filename(), "a.pdf");
  EXPECT_FALSE(fs::exists(env.work() / "out" / "b.md"));

  // The rerun recognises everything.
  complete = true;
  auto r = env.run(args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("上次只识别了一部分的那份已移到回收站：" + first.string()), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("新的这份用回了原来的名字：" + first.string()), std::string::npos) << r.err;
  EXPECT_EQ(platform::read_file(first).find("第二页没认出"), std::string::npos);
  EXPECT_NE(platform::read_file(first).find("第二页"), std::string::npos);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(env.work() / "out"))
    if (e.path().extension() == ".md") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.md", "b.md"}));
  EXPECT_TRUE(fs::exists(env.dir() / "xdg" / "data" / "Trash" / "files" / "a.md"));
  lines = ledger_lines(env.root());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["status"], "settled");
  EXPECT_EQ(lines[1]["output"], first.string());
}

}  // namespace

namespace {

// In the library a complete rerun lands in a new document folder first; the
// unedited partial one goes to the recycle bin and the new folder and body
// take back its names, so the document keeps its place.
TEST(PartialOutputsEndToEnd, LibraryDocumentFolderTakesBackItsName) {
  FakeCloud cloud;
  std::atomic<bool> complete{false};
  cloud.create = [&](const StubRequest&) {
    return StubResponse::json(R"({"data":{"id":"t1","status":"pending","options":{"stopRound":3}}})");
  };
  cloud.poll = [&](int) {
    return FakeCloud::completed(complete
                                    ? "第一页\n\n第二页\n"
                                    : "第一页\n\n<!-- mineru:partial-failure:pages-2-2 -->\n> 第二页没认出\n",
                                nlohmann::json::array());
  };
  auto env = varo::testing::cloud_env(cloud);
  env.write("a.pdf", strata::testing::make_pdf({strata::testing::TestPage{}, strata::testing::TestPage{}}));
  const std::vector<std::string> args = {"a.pdf", "--ocr=force", "--engine", "cloud", "--yes", "--json"};
  auto first = env.run(args);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const fs::path first_body = varo::testing::json_lines(first.out).back()["output"].get<std::string>();
  complete = true;
  auto second = env.run(args);
  ASSERT_EQ(second.exit_code, 0) << second.err;
  const fs::path reported = varo::testing::json_lines(second.out).back()["output"].get<std::string>();
  EXPECT_EQ(reported, first_body) << second.err;
  EXPECT_NE(second.err.find("新的这份用回了原来的名字：" + first_body.string()), std::string::npos)
      << second.err;
  ASSERT_TRUE(fs::exists(first_body));
  EXPECT_NE(platform::read_file(first_body).find("第二页"), std::string::npos);
  EXPECT_EQ(platform::read_file(first_body).find("第二页没认出"), std::string::npos);
  // One document folder in the day folder, with its record.
  std::vector<std::string> folders;
  for (const auto& e : fs::directory_iterator(first_body.parent_path().parent_path()))
    folders.push_back(e.path().filename().string());
  EXPECT_EQ(folders, (std::vector<std::string>{first_body.parent_path().filename().string()}));
  EXPECT_TRUE(fs::exists(first_body.parent_path() / "item.json"));
  // The run settled the folder it allocated under its new name: no
  // registration is left behind, and the trashed partial folder is gone.
  std::error_code ec;
  size_t registrations = 0;
  for (fs::recursive_directory_iterator it(env.home() / "varo" / "vault001", ec), end; !ec && it != end;
       it.increment(ec))
    registrations += it->path().parent_path().filename() == "pending";
  EXPECT_EQ(registrations, 0u);
  EXPECT_FALSE(fs::exists(first_body.parent_path().parent_path() / "a (2)"));
}

}  // namespace
