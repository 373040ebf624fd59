// Ctrl+C during a batch: the process ends at once, says that a rerun goes on
// where it stopped, and leaves no lock file in the user's folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/signals.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
using varo::testing::HttpStub;
using varo::testing::StubRequest;
using varo::testing::StubResponse;

TEST(InterruptEndToEnd, CtrlCInABatchSaysARerunResumesAndLeavesNoLock) {
  auto env = varo::testing::signed_in_env();
  std::atomic<bool> release{false};
  // Pages that answer only when the test lets them: the batch is stopped
  // while it waits for them.
  HttpStub stub([&](const StubRequest& r) {
    if (r.method == "GET")
      for (int i = 0; i < 3000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return StubResponse{
        200, {{"Content-Type", "text/html; charset=utf-8"}}, "<html><body><p>x</p></body></html>"};
  });
  env.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1";
  varo::testing::url_notice_accept(env);
  fs::create_directories(env.work());
  const fs::path err = env.dir() / "err.txt";
  platform::SpawnOptions o;
  o.env = env.env;
  o.cwd = env.work().string();
  o.stderr_path = err.string();
  const int pid = platform::spawn_detached(
      {varo::testing::varo_program().string(), stub.base_url() + "/a", stub.base_url() + "/b", "-o", "out"},
      o);
  // Only a wait for the program to reach the pages, with a generous limit.
  for (int i = 0; i < 3000 && stub.requests_of("GET", "/").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(stub.requests_of("GET", "/").empty()) << platform::read_file(err);
  ASSERT_TRUE(fs::exists(env.work() / "out" / ".varo-batch.lock"));
  ASSERT_TRUE(platform::interrupt_process(pid));
  std::optional<platform::ChildExit> end;
  for (int i = 0; i < 3000 && !(end = platform::child_try_wait(pid)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  release = true;
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->code, 130);
  const std::string text = platform::read_file(err);
  EXPECT_NE(text.find("已中断：转好的文件都已保存。重跑同一条命令会跳过已完成的，接着转换其余的。"),
            std::string::npos)
      << text;
  EXPECT_FALSE(fs::exists(env.work() / "out" / ".varo-batch.lock"));
}

}  // namespace
