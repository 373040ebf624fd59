/*
 * Checks the merging of requests with a job queue that is run by hand, and the registration pass
 * with real files and links in a temporary folder. In the first test a recording function stands
 * in for the pass, so no thread, program or file is involved. The pass tests put a small shell
 * script in varo's place to control the manifest's name, and the last one runs the real program to
 * see what the browsers would read.
 */
#include "desktop/webclip/native_host.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <deque>
#include <fstream>

#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace fs = std::filesystem;

namespace varo_desktop::webclip {
namespace {

// Requests merge: jobs are run only when the test says so.
TEST(NativeHostRefresh, RequestsMergeIntoOnePendingLevel) {
  std::deque<std::function<void()>> jobs;
  std::vector<std::pair<uint8_t, bool>> passes;  // (level seen, check only)
  // The pass function needs the object that is still being built, so it goes through this pointer,
  // which is set before any job runs.
  NativeHostRefresh* self = nullptr;
  std::vector<std::function<void()>> during_pass;
  NativeHostRefresh r([&](std::function<void()> job) { jobs.push_back(std::move(job)); },
                      [&](const fs::path&, bool check_only) {
                        passes.push_back({self->requested_level(), check_only});
                        for (auto& f : during_pass) f();
                        // Cleared after one use; otherwise each pass would ask for another and the
                        // worker would not end.
                        during_pass.clear();
                      });
  self = &r;
  const std::optional<fs::path> root = fs::path("/data");

  // Each of these two fails a different guard, and both return before the level is touched.
  r.request(2, true, root);
  r.request(2, false, std::nullopt);
  EXPECT_TRUE(jobs.empty()) << "safe mode or no data root: nothing, not even the level";
  EXPECT_EQ(r.requested_level(), 0);

  r.request(2, false, root);
  r.request(1, false, root);
  ASSERT_EQ(jobs.size(), 1u) << "one worker";
  EXPECT_EQ(r.requested_level(), 2) << "a check does not lower a pending refresh";
  // Two refreshes asked for while the first pass runs: one more pass.
  during_pass = {[&] { r.request(2, false, root); }, [&] { r.request(2, false, root); }};
  // Runs the worker on this thread. It takes level 2 and starts the first pass, where two requests
  // put the level back to 2 but queue no job, as running_ is still set. The loop then takes that 2
  // for the second pass, finds 0 and ends.
  jobs.front()();
  jobs.pop_front();
  EXPECT_TRUE(jobs.empty());
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_FALSE(passes[0].second);
  EXPECT_FALSE(passes[1].second);
  EXPECT_FALSE(r.worker_running());

  r.request(1, false, root);
  ASSERT_EQ(jobs.size(), 1u) << "a later request starts a worker again";
  jobs.front()();
  jobs.pop_front();
  EXPECT_TRUE(passes.back().second) << "a check pass";

  // The store card: the link first, then a refresh.
  std::vector<std::string> opened;
  store_card_click(
      "https://example.org/store", [&](const std::string& u) { opened.push_back(u); }, r, false, root);
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/store"});
  ASSERT_EQ(jobs.size(), 1u);
  // The level stays at 2 until the queued job runs, because the worker is what takes it.
  EXPECT_EQ(r.requested_level(), 2);
  jobs.front()();
  EXPECT_FALSE(passes.back().second) << "a refresh pass";
}

// A user's folders and a data root, all under one temporary folder. tmp is declared first because
// the initializers of homes and root read its path.
struct Homes {
  platform::TempDir tmp;
  HostHomes homes{tmp.path() / "home", tmp.path() / "config"};
  fs::path root = tmp.path() / "root";
  // A program in place of varo that prints the manifest with `name`.
  fs::path fake(const std::string& name) {
    fs::path p = tmp.path() / ("fake-" + std::to_string(++fakes));
    // The pass runs the program with clip, native-host, --manifest and the browser, so the fourth
    // argument is the browser's name. The script prints it back, which gives each browser a
    // different manifest.
    std::ofstream(p) << "#!/bin/sh\nprintf '{\"name\":\"" << name << "\",\"browser\":\"%s\"}\\n' \"$4\"\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  int fakes = 0;
};

TEST(NativeHostPass, RegistersEachBrowserAndRewritesOnlyOnChange) {
  Homes h;
  auto lines = native_host_pass(h.root, false, h.homes, h.fake(kNativeHostName));
  // The message is evaluated only when the expectation fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(lines.empty()) << lines.front();
  for (const char* b : kHostBrowsers) {
    fs::path m = host_manifest_path(h.root, b);
    // The exact text also pins the key order: name stays ahead of browser, where sorted keys would
    // swap them. The final newline is the one the pass adds.
    EXPECT_EQ(platform::read_file(m),
              std::string("{\"name\":\"app.varo.clip\",\"browser\":\"") + b + "\"}\n");
    EXPECT_TRUE(native_host_registered(h.homes, b, m)) << b;
    EXPECT_EQ(fs::read_symlink(browser_host_entry(h.homes, b)), m);
  }
  EXPECT_EQ(browser_host_entry(h.homes, "firefox"),
            h.homes.home / ".mozilla/native-messaging-hosts/app.varo.clip.json");
  EXPECT_EQ(browser_host_entry(h.homes, "chrome"),
            h.homes.config_home / "google-chrome/NativeMessagingHosts/app.varo.clip.json");

  // Unchanged: a refresh runs the program but writes nothing.
  const fs::path chrome = host_manifest_path(h.root, "chrome");
  auto before = fs::last_write_time(chrome);
  // Set back an hour so that a rewrite would show even if both writes fell within one tick of the
  // file clock.
  fs::last_write_time(chrome, before - std::chrono::hours(1));
  EXPECT_TRUE(native_host_pass(h.root, false, h.homes, h.fake(kNativeHostName)).empty());
  EXPECT_EQ(fs::last_write_time(chrome), before - std::chrono::hours(1));
  // A check with everything in place starts no program at all.
  EXPECT_TRUE(native_host_pass(h.root, true, h.homes, h.tmp.path() / "no-such-program").empty());
  // Letter case of the named path does not count.
  fs::path upper = h.root.parent_path() / "ROOT";
  // The path ROOT need not exist, since the comparison is between the link's text and the given
  // path.
  EXPECT_TRUE(native_host_registered(h.homes, "chrome", upper / "clip/native-host/chrome.json"));
}

TEST(NativeHostPass, FailuresArePerBrowser) {
  Homes h;
  auto lines = native_host_pass(h.root, false, h.homes, h.fake("other.host"));
  // The name is checked before anything is written, so this pass leaves no manifest and no entry
  // behind.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "浏览器插件：chrome 没登记成：清单的 name 不是 app.varo.clip");

  // A manifest path taken by a folder: a check registers again, and the
  // write fails for that browser only.
  fs::create_directories(host_manifest_path(h.root, "edge") / "x");
  // Nothing is registered yet, so even a check runs the program for all three browsers. Chrome and
  // Firefox succeed; for Edge the rename cannot put a file over the folder.
  lines = native_host_pass(h.root, true, h.homes, h.fake(kNativeHostName));
  ASSERT_EQ(lines.size(), 1u);
  // Only the start is compared, because the rest is the system's own error text.
  EXPECT_EQ(lines[0].rfind(
                "浏览器插件：edge 没登记成：写不进 " + host_manifest_path(h.root, "edge").string() + "：", 0),
            0u)
      << lines[0];
  EXPECT_TRUE(native_host_registered(h.homes, "firefox", host_manifest_path(h.root, "firefox")));

  // Without homes the pass returns a single line before it reaches any browser.
  EXPECT_EQ(native_host_pass(h.root, false, std::nullopt, h.fake(kNativeHostName)),
            std::vector<std::string>{"浏览器插件：找不到家目录，没登记"});
  // Chrome and Firefox are in place by now, but a refresh runs the program regardless, so all
  // three report a failure.
  auto missing = native_host_pass(h.root, false, h.homes, h.tmp.path() / "no-such-program");
  ASSERT_EQ(missing.size(), 3u);
  EXPECT_EQ(missing[2].rfind("浏览器插件：firefox 没登记成：Spawn", 0), 0u) << missing[2];
}

// The manifests the real program prints, and what the browsers find.
TEST(NativeHostPass, RealVaro) {
  Homes h;
  auto lines = native_host_pass(h.root, false, h.homes, varo::testing::varo_program());
  EXPECT_TRUE(lines.empty()) << lines.front();
  // Reading through the browser's entry follows the link, so this covers both the link and the
  // manifest behind it.
  auto chrome = nlohmann::json::parse(platform::read_file(browser_host_entry(h.homes, "chrome")));
  EXPECT_EQ(chrome["name"], kNativeHostName);
  EXPECT_EQ(chrome["type"], "stdio");
  EXPECT_TRUE(chrome.contains("allowed_origins"));
  auto firefox = nlohmann::json::parse(platform::read_file(browser_host_entry(h.homes, "firefox")));
  // Firefox lists the permitted extensions under a different key from Chrome's allowed_origins, so
  // the program has to print a manifest to suit each browser.
  EXPECT_TRUE(firefox.contains("allowed_extensions"));
}

}  // namespace
}  // namespace varo_desktop::webclip
