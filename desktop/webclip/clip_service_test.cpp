#include "desktop/webclip/clip_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace varo_desktop::webclip {
namespace {

using namespace std::chrono_literals;

// A script in place of `varo clip serve`.
std::unique_ptr<ClipService> service(const std::string& script) {
  return std::make_unique<ClipService>(std::filesystem::path("/bin/sh"),
                                       std::vector<std::string>{"-c", script});
}

// Polls as the shell does until the state is `want` (or gives up after a
// long while, which the caller's expectation then reports).
ClipState poll_until(ClipService& s, ClipState want) {
  for (int i = 0; i < 3000 && s.poll() != want; ++i) std::this_thread::sleep_for(10ms);
  return s.state();
}

const char* kServe = "echo '{\"type\":\"ready\",\"port\":43017}'; cat >/dev/null; exit 3";

TEST(ClipService, RunsOnceUntilStopped) {
  auto s = service(kServe);
  EXPECT_EQ(s->state(), ClipState::Stopped);
  EXPECT_EQ(s->live(), nullptr);
  ASSERT_TRUE(s->start(42042));
  EXPECT_EQ(poll_until(*s, ClipState::Running), ClipState::Running);
  EXPECT_EQ(s->port(), 43017u) << "the port the ready line names";
  // A start while it runs does nothing.
  EXPECT_FALSE(s->start(42042));
  EXPECT_EQ(s->starts(), 1u);
  s->stop();
  EXPECT_EQ(s->state(), ClipState::Stopping);
  EXPECT_FALSE(s->start(42042)) << "no second child while the first is ending";
  EXPECT_EQ(poll_until(*s, ClipState::Stopped), ClipState::Stopped);
  // Stopped: a start runs it again.
  ASSERT_TRUE(s->start(42042));
  EXPECT_EQ(s->starts(), 2u);
}

TEST(ClipService, EndsOfARunAndWhetherAStartFollows) {
  struct Case {
    const char* script;
    ClipState end;
    bool starts_again;
    std::string failure;
  };
  const Case cases[] = {
      {"exit 20", ClipState::PortTaken, true, ""},
      {"exit 21", ClipState::AlreadyServing, false, ""},
      {"exit 0", ClipState::Failed, true, "收藏服务自己退出了（退出码 0）"},
  };
  for (const auto& c : cases) {
    auto s = service(c.script);
    ASSERT_TRUE(s->start(42042)) << c.script;
    EXPECT_EQ(poll_until(*s, c.end), c.end) << c.script;
    EXPECT_EQ(s->failure(), c.failure) << c.script;
    EXPECT_EQ(s->start(42042), c.starts_again) << c.script;
    EXPECT_EQ(clip_state_needs_no_start(c.end), !c.starts_again) << c.script;
  }
}

TEST(ClipService, RestartWaitsForTheEndThenListensOnTheNewPort) {
  // No ready line: the state keeps the port it was started on.
  auto s = service("cat >/dev/null; exit 3");
  ASSERT_TRUE(s->start(42042));
  EXPECT_EQ(s->poll(), ClipState::Starting);
  EXPECT_EQ(s->port(), 42042u);
  s->restart(45000);
  EXPECT_EQ(s->state(), ClipState::Stopping);
  for (int i = 0; i < 3000 && s->starts() < 2; ++i) {
    s->poll();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(s->starts(), 2u);
  EXPECT_EQ(s->state(), ClipState::Starting);
  EXPECT_EQ(s->port(), 45000u);

  // A stop cancels a restart that was waiting.
  s->restart(46000);
  s->stop();
  EXPECT_EQ(poll_until(*s, ClipState::Stopped), ClipState::Stopped);
  EXPECT_EQ(s->starts(), 2u);

  // Nothing runs: a restart starts at once.
  s->restart(47000);
  EXPECT_EQ(s->starts(), 3u);
  EXPECT_EQ(s->port(), 47000u);
}

TEST(ClipService, ShutdownEndsTheChild) {
  auto s = service(kServe);
  ASSERT_TRUE(s->start(42042));
  EXPECT_EQ(poll_until(*s, ClipState::Running), ClipState::Running);
  s->shutdown(200);
  EXPECT_EQ(s->state(), ClipState::Stopped);
  ASSERT_NE(s->live(), nullptr);
  EXPECT_EQ(s->live()->saves.load(), 0u);
}

TEST(ClipService, PortBoxRestartsOnTheStoredPortOrOnlyFlagsTheError) {
  auto s = service("cat >/dev/null; exit 3");
  prefs::Store store(prefs::DesktopPrefs{}, std::nullopt, nullptr);
  bool port_error = false;
  ASSERT_TRUE(s->start(42042));

  struct Case {
    const char* text;
    bool accepted;
    uint32_t port;    // the service's port afterwards
    uint64_t starts;  // runs so far
  };
  const Case cases[] =
      {
          {" 8080 ", true, 8080, 2}, {"1023", false, 8080, 2}, {"70000", false, 8080, 2},
          {"80a", false, 8080, 2},   {"", false, 8080, 2},     {"+2048", true, 2048, 3},
          {"2048", true, 2048, 4},  // the same port still restarts
      };
  for (const auto& c : cases) {
    EXPECT_EQ(clip_port_submit(store, c.text, *s, port_error), c.accepted) << c.text;
    EXPECT_EQ(port_error, !c.accepted) << c.text;
    for (int i = 0; i < 3000 && s->starts() < c.starts; ++i) {
      s->poll();
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(s->starts(), c.starts) << c.text;
    EXPECT_EQ(s->port(), c.port) << c.text;
    EXPECT_EQ(store.prefs().clip_port, c.port) << c.text;
  }
}

}  // namespace
}  // namespace varo_desktop::webclip
