#include "desktop/webclip/clip_service.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "libs/platform/files.h"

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
  // No second child while the first is ending: it starts once that has ended.
  EXPECT_FALSE(s->start(42043));
  for (int i = 0; i < 3000 && s->starts() < 2; ++i) {
    s->poll();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(s->starts(), 2u);
  EXPECT_EQ(poll_until(*s, ClipState::Running), ClipState::Running);
  s->stop();
  EXPECT_EQ(poll_until(*s, ClipState::Stopped), ClipState::Stopped);
  // Stopped: a start runs it again.
  ASSERT_TRUE(s->start(42042));
  EXPECT_EQ(s->starts(), 3u);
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

// Polls until `done` holds or a long while has passed.
bool poll_while(ClipService& s, const std::function<bool()>& done) {
  for (int i = 0; i < 3000; ++i) {
    s.poll();
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ClipService, UnexpectedEndsAreRestartedThreeTimesInTenMinutes) {
  auto s = service("exit 0");
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  s->set_clock([&] { return now; });
  ASSERT_TRUE(s->start(42042));
  // Three restarts, then the fourth end within the window stays failed.
  ASSERT_TRUE(poll_while(*s, [&] { return s->starts() == 4 && s->state() == ClipState::Failed; }));
  EXPECT_EQ(s->failure(), "收藏服务自己退出了（退出码 0）");
  std::this_thread::sleep_for(100ms);
  s->poll();
  EXPECT_EQ(s->starts(), 4u);
  // The user's start begins a fresh count.
  ASSERT_TRUE(s->start(42042));
  ASSERT_TRUE(poll_while(*s, [&] { return s->starts() == 8 && s->state() == ClipState::Failed; }));

  // Ends ten minutes apart never run out of restarts.
  auto t = service("exit 0");
  int ends = 0;
  t->set_clock([&] { return now + std::chrono::seconds(600) * ends++; });
  ASSERT_TRUE(t->start(42042));
  EXPECT_TRUE(poll_while(*t, [&] { return t->starts() >= 7; }));
  t->shutdown(100);
}

TEST(ClipService, AnotherReceiverSaysItsPortInServiceJson) {
  struct Case {
    const char* file;  // nullptr: no file
    std::optional<uint16_t> port;
  };
  const Case cases[] = {
      {R"({"pid": 7, "port": 43000})", 43000},
      {"[43001, 9]", 43001},
      {R"({"port": 43000, "port": 43002})", std::nullopt},
      {R"({"port": 70000})", std::nullopt},
      {R"({"port": 43000} x)", std::nullopt},
      {"", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    platform::TempDir dir;
    if (c.file) std::ofstream(dir.path() / "service.json") << c.file;
    auto s = service("exit 21");
    s->set_clip_dir(dir.path());
    ASSERT_TRUE(s->start(42042));
    EXPECT_EQ(poll_until(*s, ClipState::AlreadyServing), ClipState::AlreadyServing);
    EXPECT_EQ(s->other_port(), c.port) << (c.file ? c.file : "no file");
  }
}

TEST(ClipService, ListPageFileRules) {
  struct Case {
    std::string file;
    std::optional<ListPageRequest> got;
  };
  const Case cases[] = {
      {R"({"url": " https://a.example/l ", "at": 5, "from": "x"})",
       ListPageRequest{"https://a.example/l", 5}},
      {R"(["https://a.example/l", 6])", ListPageRequest{"https://a.example/l", 6}},
      {R"({"url": "https://a.example/l", "url": "https://b.example/", "at": 5})", std::nullopt},
      {R"({"url": "https://a.example/l"})", std::nullopt},
      {R"({"url": "   ", "at": 5})", std::nullopt},
      {R"({"url": "https://a.example/l", "at": -1})", std::nullopt},
      {R"({"url": "https://a.example/l", "at": 5} {})", std::nullopt},
      {R"({"url": "https://a.example/l", "at": 5}   )", ListPageRequest{"https://a.example/l", 5}},
      {R"({"url": "https://a.example/)" + std::string(70000, 'x') + R"(", "at": 5})", std::nullopt},
  };
  for (const auto& c : cases) {
    platform::TempDir dir;
    std::ofstream(dir.path() / "list_page.json") << c.file;
    EXPECT_EQ(list_page_read(dir.path() / "list_page.json"), c.got) << c.file.substr(0, 80);
  }
  platform::TempDir empty;
  EXPECT_EQ(list_page_read(empty.path() / "list_page.json"), std::nullopt);
}

TEST(ClipService, AListPageIsHandedOverOncePerRequest) {
  platform::TempDir dir;
  const std::string file = (dir.path() / "list_page.json").string();
  // Each request waits for its go-ahead before the next overwrites the file:
  // the service sees each one, however late its polls come.
  auto write = [&](const char* url, int at, int k) {
    const std::string next = (dir.path() / ("next-" + std::to_string(k))).string();
    return std::string("printf '{\"url\":\"") + url + "\",\"at\":" + std::to_string(at) + "}' > '" + file +
           "'; echo '{\"type\":\"list_page\"}'; while [ ! -e '" + next + "' ]; do sleep 0.01; done; ";
  };
  // The same request twice, an older one, then a newer one of the same page.
  auto s = service(write("https://a.example/l", 5, 1) + write("https://a.example/l", 5, 2) +
                   write("https://b.example/", 4, 3) + write("https://a.example/l", 6, 4) + "cat >/dev/null");
  s->set_clip_dir(dir.path());
  ASSERT_TRUE(s->start(42042));
  std::vector<std::string> taken;
  for (uint64_t k = 1; k <= 4; ++k) {
    ASSERT_TRUE(poll_while(*s, [&] { return s->live() && s->live()->list_pages.load() == k; })) << k;
    s->poll();
    if (auto u = s->take_list_page()) taken.push_back(*u);
    std::ofstream(dir.path() / ("next-" + std::to_string(k))) << "";
  }
  EXPECT_EQ(taken, (std::vector<std::string>{"https://a.example/l", "https://a.example/l"}));
  s->shutdown(100);
}

}  // namespace
}  // namespace varo_desktop::webclip
