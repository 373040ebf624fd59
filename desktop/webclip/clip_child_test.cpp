/*
 * Drives clip_serve_run with small shell scripts in place of varo, so events and exit codes can be
 * chosen freely. One script checks the live counters while the child still runs; a table then
 * pairs exits, with and without a stop, with the expected status.
 */
#include "desktop/webclip/clip_child.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "libs/platform/files.h"

namespace varo_desktop::webclip {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using S = ClipServiceStatus::Kind;

std::shared_ptr<ClipShared> run_script(const std::string& script,
                                       std::function<void(ClipShared&)> meanwhile = {}) {
  auto shared = std::make_shared<ClipShared>();
  // The script's arguments replace the default ones, so 42042 never reaches the child. No clip
  // folder is set, so a list_page event just raises its counter.
  std::thread t(clip_serve_run, shared, 42042, std::filesystem::path("/bin/sh"),
                std::vector<std::string>{"-c", script});
  if (meanwhile) meanwhile(*shared);
  t.join();
  return shared;
}

TEST(ClipChild, LiveCountersAndStatuses) {
  auto s = run_script(
      "echo '{\"type\":\"ready\",\"port\":42043}';"
      "echo '{\"type\":\"save_begin\",\"request_id\":\"a\"}';"
      "echo '{\"type\":\"save_begin\",\"request_id\":\"b\"}';"
      "echo '{\"type\":\"save_end\",\"request_id\":\"a\"}';"
      "echo '{\"type\":\"list_page\"}'; sleep 30",
      [](ClipShared& sh) {
        // Waits up to 5 s (500 times 10 ms) for the last event of the script; by then the earlier
        // ones have been counted. Saves a and b began and a ended, which leaves 1.
        for (int i = 0; i < 500 && sh.live.list_pages == 0; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(sh.live.port.load(), 42043u);
        EXPECT_EQ(sh.live.saves.load(), 1u);
        EXPECT_FALSE(sh.done.load()) << "no status while the child runs";
        // `sleep` does not react to its input closing, so a short grace period keeps the stop
        // quick.
        sh.token->grace_ms = 200;
        sh.token->stop();
      });
  EXPECT_TRUE(s->done);
  auto st = s->slot.wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->kind, S::Stopped);
  EXPECT_EQ(s->live.saves.load(), 0u);

  struct Case {
    const char* script;
    bool stop;
    S kind;
    const char* text;
  };
  // `cat` holds the script until its input closes, so those exit codes come after the stop: 20
  // still shows as PortTaken, while 3 is covered by Stopped.
  const Case cases[] = {
      {"exit 0", false, S::Failed, "收藏服务自己退出了（退出码 0）"},
      {"exit 21", false, S::AlreadyServing, ""},
      {"exit 20", false, S::PortTaken, ""},
      {"cat >/dev/null; exit 20", true, S::PortTaken, ""},
      {"cat >/dev/null; exit 3", true, S::Stopped, ""},
      {"echo nonsense; sleep 30", false, S::Failed, "可能版本不匹配，请将 varo 更新到最新版"},
  };
  // A stop is asked once the child has shown it runs: asked before the
  // spawn it would start nothing, which ends as stopped whatever the script.
  platform::TempDir tmp;
  const fs::path mark = tmp.path() / "running";
  for (const auto& c : cases) {
    // The cases share one marker path; a file left by an earlier case would let the stop come too
    // soon.
    fs::remove(mark);
    const std::string script = c.stop ? ": > '" + mark.string() + "'; " + c.script : std::string(c.script);
    auto r = run_script(script, [&](ClipShared& sh) {
      if (c.stop) {
        for (int i = 0; i < 3000 && !fs::exists(mark); ++i) std::this_thread::sleep_for(10ms);
        sh.token->stop();
      }
    });
    auto got = r->slot.wait();
    ASSERT_TRUE(got) << c.script;
    EXPECT_EQ(got->kind, c.kind) << c.script;
    EXPECT_EQ(got->text, c.text) << c.script;
  }
}

}  // namespace
}  // namespace varo_desktop::webclip
