/*
 * Runs the screenshot command as a real program against a local HTTP stub and checks the picture,
 * the messages, the exit code and the processes left behind. VaroEnv supplies the directories and
 * environment of each run. The two tests that need a real browser skip themselves when none is
 * found, while the refusal test runs without one. processes_naming serves the kill test by looking
 * up running browsers through their command line.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/tools/screenshot_tool.h"
#include "core/browser/browser.h"
#include "libs/platform/child_group.h"
#include "libs/platform/process.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;
using testing::VaroEnv;

TEST(ScreenshotSizeText, KilobytesUpToOneMebibyte) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {800 * 1024, "800KB"}, {1048576, "1024KB"}, {2621440, "2.5MB"}, {0, "0KB"}, {1536, "2KB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(screenshot_size_text(bytes), text) << bytes;
}

// The title set here is the one SavesTheWholePage expects in the messages and in the JSON.
std::string page_of(const std::string& body) {
  return "<html><head><title>截图页</title></head><body style='margin:0'>" + body + "</body></html>";
}

TEST(ScreenshotE2e, SavesTheWholePage) {
  if (!browser::browser_executable_find()) GTEST_SKIP() << "chromium is not installed";
  testing::HttpStub stub([](const testing::StubRequest& q) {
    // Anything else the browser asks for, such as an icon, gets a 404.
    if (q.target == "/page")
      return testing::StubResponse{200,
                                   {{"Content-Type", "text/html; charset=utf-8"}},
                                   page_of("<div style='height:2000px'>长</div>")};
    return testing::StubResponse::text("", 404);
  });
  VaroEnv v;
  // The stub listens on a loopback address, which the program refuses by default, as
  // RefusalsAndMissingBrowser shows.
  v.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1";
  auto r = v.run({"tools", "screenshot", stub.base_url() + "/page", "-o", "shots/p.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path out = v.work() / "shots" / "p.png";
  ASSERT_TRUE(fs::exists(out)) << r.err;
  std::ifstream in(out, std::ios::binary);
  // Prefilled with zeros, so a file shorter than the eight-byte PNG signature fails the
  // comparison.
  std::string magic(8, '\0');
  in.read(magic.data(), 8);
  EXPECT_EQ(magic, "\x89PNG\r\n\x1a\n");
  // The whole of stderr is compared, so one extra message fails the test. The size is worked out
  // from the saved file, as the picture's byte count is not fixed.
  EXPECT_EQ(r.err, "正在截图: " + stub.base_url() + "/page\n  标题: 截图页\n  已保存: shots/p.png (" +
                       screenshot_size_text(fs::file_size(out)) + ")\n");
  // Without -o the picture lands under _output/<time>/, named after the address.
  auto d = v.run({"tools", "ss", stub.base_url() + "/page", "--json"});
  ASSERT_EQ(d.exit_code, 0) << d.err;
  ASSERT_TRUE(fs::is_directory(v.work() / "_output"));
  // Takes the first entry, which relies on this run having made the only one.
  auto tag_dir = fs::directory_iterator(v.work() / "_output")->path();
  const fs::path named = tag_dir / ("127.0.0.1_" + std::to_string(stub.port()) + "_page.png");
  EXPECT_TRUE(fs::exists(named)) << d.err;
  auto lines = testing::json_lines(d.out);
  ASSERT_EQ(lines.size(), 1u) << d.out;
  EXPECT_EQ(lines[0]["title"], "截图页");
  // Joining with the work directory suits a relative path; an absolute one would replace the left
  // side and still compare correctly.
  EXPECT_EQ(fs::absolute(v.work() / lines[0]["output"].get<std::string>()), fs::absolute(named));
  EXPECT_EQ(lines[0]["size"], fs::file_size(named));
  // The address is required.
  EXPECT_EQ(v.run({"tools", "screenshot"}).exit_code, 2);
}

// Processes whose command line names `needle` (read from the process table).
std::vector<int> processes_naming(const std::string& needle) {
  std::vector<int> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    // Only the entries with purely numeric names are processes; this also makes std::stoi below
    // valid.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd, stat;
    try {
      std::ifstream in(e.path() / "cmdline", std::ios::binary);
      cmd.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      std::ifstream st(e.path() / "stat");
      std::getline(st, stat);
    } catch (const std::exception&) {
      continue;  // the process ended while its entry was read: it runs no more
    }
    // The state letter follows the command name, which stands in parentheses and may contain ")"
    // itself, hence the search from the end. In "7 (a) b) Z 1" the last ")" is followed by a space
    // and then Z. A zombie has already ended and is not counted.
    const auto close = stat.rfind(')');
    const bool zombie = close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
    if (!zombie && cmd.find(needle) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

// Kills the program while its page is still loading and expects the browser to go too. The stub
// holds the request open, so the page cannot finish loading and end the run by itself.
TEST(ScreenshotE2e, KilledProgramLeavesNoBrowserRunning) {
  if (!browser::browser_executable_find()) GTEST_SKIP() << "chromium is not installed";
  // Shared with the stub's handler: it sets the first and waits for the second.
  std::atomic<bool> page_asked{false}, release{false};
  testing::HttpStub stub([&](const testing::StubRequest& q) {
    if (q.target == "/hang") {
      page_asked = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return testing::StubResponse::text("", 404);
  });
  // Whatever way the test leaves (a failed assertion included), the page is
  // released before the stub is torn down, which waits for its handler.
  struct ReleaseOnExit {
    // The guard is declared after the stub, and locals are destroyed in reverse order, so its
    // destructor runs first.
    std::atomic<bool>& flag;
    ~ReleaseOnExit() { flag = true; }
  } release_on_exit{release};
  VaroEnv v;
  v.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1";
  std::vector<std::string> env;
  for (const auto& [k, val] : v.env) env.push_back(k + "=" + val);
  const std::string program = fs::absolute(testing::varo_program()).string();
  // Started directly and not through v.run, because the test needs the process id while the
  // program is still running.
  auto child = platform::group_child_spawn(
      program,
      {program, "tools", "screenshot", stub.base_url() + "/hang", "-o", (v.work() / "x.png").string()}, env,
      "");
  // The browser is up once the page is asked for through its proxy.
  for (int i = 0; i < 3000 && !page_asked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(page_asked);
  // Matches profiles whose path begins with this test's own directory, so other browsers on the
  // machine are not counted.
  const std::string profile_mark = "--user-data-dir=" + v.dir().string();
  // Shows that the mark does find the running browser; otherwise the empty list expected later
  // would prove nothing.
  ASSERT_FALSE(processes_naming(profile_mark).empty());
  platform::kill_process(child.pid);
  int signal = 0;
  platform::child_reap(child.pid, signal);
  for (int fd : {child.in_fd, child.out_fd, child.err_fd}) platform::fd_close(fd);
  // The browser and its helpers follow the program; wait for them to go.
  std::vector<int> left = processes_naming(profile_mark);
  // Gives the processes up to 10 seconds, since they need not vanish at the moment the program
  // dies.
  for (int i = 0; i < 500 && !left.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = processes_naming(profile_mark);
  }
  // Released only after the wait, so the browser cannot have left because its page was answered.
  release = true;
  EXPECT_TRUE(left.empty()) << left.size() << " browser processes outlived the program";
  // The check above is an EXPECT, so this cleanup still runs after a failure and no browser stays
  // behind.
  for (int pid : left) platform::kill_process(pid);
}

TEST(ScreenshotE2e, RefusalsAndMissingBrowser) {
  VaroEnv v;
  // Loopback addresses are refused unless the person running the program allows them.
  auto local = v.run({"tools", "screenshot", "http://127.0.0.1:9/"});
  EXPECT_NE(local.exit_code, 0);
  EXPECT_EQ(local.err.find("已保存"), std::string::npos) << local.err;
  EXPECT_FALSE(fs::exists(v.work() / "_output"));
  // With loopback allowed, the second run gets past the address check and fails at starting the
  // browser.
  v.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1";
  // Points to a file that does not exist, so the result is the same on machines that have a
  // browser installed.
  v.env["VARO_CHROMIUM"] = (v.dir() / "no-such-browser").string();
  auto missing = v.run({"tools", "screenshot", "http://127.0.0.1:9/", "-o", "x.png"});
  EXPECT_NE(missing.exit_code, 0);
  EXPECT_NE(missing.err.find("浏览器启动失败: 找不到 Chromium 浏览器"), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(v.work() / "x.png"));
}

}  // namespace
}  // namespace varo::cli
