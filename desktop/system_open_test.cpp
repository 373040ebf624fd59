/*
 * Tests the shell calls, the texts and look-ups around them, and the start-up services, without
 * needing a desktop session. Workers are lambdas, failed hand-overs are built by hand, and files
 * live in temporary folders. The service tests start short-lived child processes to get ids that
 * no longer run. Some checks lean on short sleeps, either to outlast a limit or to make file times
 * differ.
 */
#include "desktop/system_open.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "desktop/services.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "testing/scoped_env.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace varo_desktop {
namespace {

TEST(ShellCall, RepliesTimeoutsAndVanishedWorkers) {
  // No value means success both for the worker and for the call, so false is the good outcome
  // here.
  EXPECT_FALSE(shell_call([] { return std::optional<std::string>{}; }));
  auto err = shell_call([] { return std::optional<std::string>("资源管理器没打开"); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, cli::RunError::Kind::Io);
  EXPECT_EQ(err->io.text, "资源管理器没打开");
  auto slow = shell_call(
      [] {
        // Ten times the 50 ms limit, so the call gives up first even on a busy machine. The worker
        // goes on sleeping after this test has moved on.
        std::this_thread::sleep_for(500ms);
        return std::optional<std::string>{};
      },
      50ms);
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->kind, cli::RunError::Kind::Timeout);
  auto gone = shell_call([]() -> std::optional<std::string> { throw std::runtime_error("boom"); });
  ASSERT_TRUE(gone);
  // The text is shell_call's own. "boom" does not reach the requester, because the worker's
  // exception is swallowed and only the broken promise is seen.
  EXPECT_EQ(gone->io.text, "外壳调用中途意外结束");
}

// A worker that outlasts its call stays owned: it is joined once it ends.
TEST(ShellCall, AWorkerPastItsLimitIsJoinedWhenItEnds) {
  auto release = std::make_shared<std::promise<void>>();
  // A shared_future can be copied, which std::function demands of the lambda that captures it. A
  // plain future can only be moved.
  auto released = release->get_future().share();
  auto err = shell_call(
      [released] {
        released.wait();
        return std::optional<std::string>{};
      },
      20ms);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, cli::RunError::Kind::Timeout);
  // At least one, not exactly one: the sleeping worker of the test before may still be running in
  // the same process.
  EXPECT_GE(shell_workers_live(), 1u);
  // Must come before the loop below: the worker waits on this promise with no limit of its own,
  // and the join at program exit would wait with it.
  release->set_value();
  // Asking for the count also joins the workers that have ended, so the loop drives the count
  // down. The 10-second bound makes a stuck worker fail the check instead of looping forever.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (shell_workers_live() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_EQ(shell_workers_live(), 0u);
}

TEST(SystemOpen, MissingPathIsNotHandedOver) {
  platform::TempDir tmp;
  fs::path missing = tmp.path() / "gone.pdf";
  // The missing path is noticed before any worker is started, so this needs no file manager.
  auto r = system_open_run(missing, Action::Reveal);
  EXPECT_EQ(r.kind, HandOffResult::Kind::PathMissing);
  // The run above used Reveal and this asks with Open: the wording follows the argument, as the
  // result does not record its action.
  auto text = system_open_failure_text(missing, Action::Open, r);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->first, "没交给系统Open：路径不在（" + missing.string() + "）");
  EXPECT_EQ(text->second, "没能打开「gone.pdf」");
  // A default result has the kind Done, which has no failure text.
  EXPECT_FALSE(system_open_failure_text(missing, Action::Open, HandOffResult{}));

  // The completion: the line on standard error, and the notice whose action
  // copies the whole path.
  std::vector<std::string> lines;
  auto err = [&](const std::string& l) { lines.push_back(l); };
  auto notice = system_open_complete(missing, Action::Open, r, err);
  ASSERT_TRUE(notice);
  EXPECT_EQ(lines, std::vector<std::string>{"没交给系统Open：路径不在（" + missing.string() + "）"});
  EXPECT_EQ(notice->text, "没能打开「gone.pdf」");
  EXPECT_EQ(notice->action, "复制路径");
  EXPECT_EQ(notice->copy, missing.string());
  // Built by hand, because a real failure would depend on which helpers the machine has.
  HandOffResult failed{HandOffResult::Kind::HandOffFailed,
                       cli::RunError::simple(cli::RunError::Kind::Timeout)};
  lines.clear();
  ASSERT_TRUE(system_open_complete("/", Action::Reveal, failed, err));
  ASSERT_EQ(lines.size(), 1u);
  // rfind at position 0 tests for a prefix. What follows the colon is the error's own detail and
  // is left open.
  EXPECT_EQ(lines[0].rfind("交给系统Reveal没成功（/）：", 0), 0u) << lines[0];
  EXPECT_EQ(notice_open_failed("/").text, "没能打开「/」") << "no file name: the whole path";
  // The hand-off to 砚笺: silent when it opened there, a plain notice for the
  // fallback, the open-failed notice with its copy action otherwise.
  EXPECT_FALSE(editor_open_notice(EditorOpenResult::InEditor, "/lib/docs/甲/甲.md"));
  auto fell_back = editor_open_notice(EditorOpenResult::InDefault, "/lib/docs/甲/甲.md");
  ASSERT_TRUE(fell_back);
  EXPECT_EQ(fell_back->text, "砚笺没能打开这一篇，已改用默认编辑器打开。");
  EXPECT_TRUE(fell_back->action.empty());
  auto not_opened = editor_open_notice(EditorOpenResult::NotOpened, "/lib/docs/甲/甲.md");
  ASSERT_TRUE(not_opened);
  EXPECT_EQ(not_opened->text, "没能打开「甲.md」");
  EXPECT_EQ(not_opened->action, "复制路径");
  EXPECT_EQ(not_opened->copy, "/lib/docs/甲/甲.md");
  lines.clear();
  // The path is missing, yet the Done result alone decides: the completion does not look at the
  // file system again.
  EXPECT_FALSE(system_open_complete(missing, Action::Open, HandOffResult{}, err));
  EXPECT_TRUE(lines.empty());
}

TEST(SystemOpen, EditorCommandAndPathLookUp) {
  // Leading blanks are skipped and the quotes are removed; the arguments after the closing quote
  // are ignored.
  EXPECT_EQ(command_program("  \"/opt/scrivlet/bin/scrivlet\" \"%f\""), "/opt/scrivlet/bin/scrivlet");
  EXPECT_EQ(command_program("/usr/bin/scrivlet %f"), "/usr/bin/scrivlet");
  EXPECT_EQ(command_program("\"/unclosed path"), "/unclosed path");
  EXPECT_EQ(command_program("   "), "");

  platform::TempDir tmp;
  fs::path inst = tmp.path() / "inst", other = tmp.path() / "other";
  fs::create_directories(inst);
  fs::create_directories(other);
  std::ofstream(inst / "varo") << "x";
  // varo_desktop itself is never created: only its folder is examined.
  EXPECT_FALSE(cli_install_dir(inst / "varo_desktop")) << "no uninstaller: not an installed copy";
  std::ofstream(inst / "unins000") << "x";
  auto dir = cli_install_dir(inst / "varo_desktop");
  ASSERT_TRUE(dir);
  // Without an install folder the answer is NotInstalled, even though the search path leads to a
  // varo file.
  EXPECT_EQ(cli_on_path(std::nullopt, inst.string()).kind, CliPathState::Kind::NotInstalled);
  EXPECT_EQ(cli_on_path(dir, "").kind, CliPathState::Kind::NotOnPath);
  // The folder that does not exist is passed over and the next one decides.
  EXPECT_EQ(cli_on_path(dir, "/nonexistent:" + inst.string()).kind, CliPathState::Kind::OnPath);
  std::ofstream(other / "varo") << "y";
  // Both folders hold a varo. The installed one comes second, so a terminal would run the other.
  auto first = cli_on_path(dir, other.string() + ":" + inst.string());
  EXPECT_EQ(first.kind, CliPathState::Kind::OtherFirst);
  EXPECT_EQ(first.found, other / "varo");
}

TEST(Services, LinkRegistrationIsWrittenOnce) {
  platform::TempDir tmp;
  fs::path data = tmp.path() / "data", config = tmp.path() / "config";
  fs::create_directories(config);
  // An unrelated association is put in first, to show that registering adds to the list and does
  // not replace it.
  std::ofstream(config / "mimeapps.list") << "[Default Applications]\ntext/plain=editor.desktop\n";
  url_scheme_register("/opt/varo/varo_desktop", data, config);
  fs::path entry = data / "applications" / "varo-desktop.desktop";
  std::string text = platform::read_file(entry);
  EXPECT_NE(text.find("Exec=\"/opt/varo/varo_desktop\" %u\n"), std::string::npos);
  EXPECT_NE(text.find("x-scheme-handler/orav;x-scheme-handler/varo;"), std::string::npos);
  std::string list = platform::read_file(config / "mimeapps.list");
  EXPECT_NE(list.find("text/plain=editor.desktop"), std::string::npos) << "other entries are kept";
  EXPECT_NE(list.find("x-scheme-handler/orav=varo-desktop.desktop"), std::string::npos);
  EXPECT_NE(list.find("x-scheme-handler/varo=varo-desktop.desktop"), std::string::npos);

  // Registered already: nothing is rewritten.
  auto before = fs::last_write_time(entry);
  // Lets the clock move on, so that a rewrite would show as a different modification time.
  std::this_thread::sleep_for(20ms);
  url_scheme_register("/opt/varo/varo_desktop", data, config);
  EXPECT_EQ(fs::last_write_time(entry), before);
  // A moved program is registered again.
  url_scheme_register("/new/place/varo_desktop", data, config);
  EXPECT_NE(platform::read_file(entry).find("/new/place/varo_desktop"), std::string::npos);
  // The first and the last occurrence are at the same position only if there is just one. The
  // second registration must therefore not have added another line.
  EXPECT_EQ(platform::read_file(config / "mimeapps.list").find("x-scheme-handler/orav=varo-desktop.desktop"),
            platform::read_file(config / "mimeapps.list").rfind("x-scheme-handler/orav=varo-desktop.desktop"))
      << "one line per scheme";
}

TEST(Services, StaleCacheCleanup) {
  platform::TempDir tmp;
  // A process id that has surely ended: a child we started and reaped.
  int dead = platform::spawn_detached({"/bin/true"});
  // Until it is waited for, an ended child stays a zombie and its id still counts as existing.
  platform::child_wait(dead);
  int self = platform::current_pid();
  // Besides the ended and the current process, these are names that hold no usable id: zero,
  // nothing, a trailing letter, a sign, and 4294967296, which is 2^32 and would wrap to 0 in 32
  // bits.
  for (const std::string& name :
       {"varo-desktop-" + std::to_string(dead), "varo-desktop-" + std::to_string(self),
        std::string("varo-desktop-0"), std::string("varo-desktop-"), std::string("varo-desktop-12a"),
        std::string("varo-desktop-+12"), std::string("varo-desktop-4294967296"),
        std::string("varo-desktop-1")})
    fs::create_directories(tmp.path() / name);
  fs::create_directories(tmp.path() / "elsewhere");
  std::ofstream(tmp.path() / "elsewhere" / "keep") << "x";
  // A second ended process, so that the link below differs from the removable folder only in being
  // a link.
  int dead2 = platform::spawn_detached({"/bin/true"});
  platform::child_wait(dead2);
  fs::create_directory_symlink(tmp.path() / "elsewhere",
                               tmp.path() / ("varo-desktop-" + std::to_string(dead2)));
  // Far above Linux's highest process id, so no process can have it. It has to stay because it is
  // a file and not a folder.
  std::ofstream(tmp.path() / "varo-desktop-999999999") << "a file";
  std::this_thread::sleep_for(20ms);

  auto removed = stale_cache_cleanup(tmp.path(), self);
  // Exactly one removal also covers the odd names that have no check of their own below.
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0], tmp.path() / ("varo-desktop-" + std::to_string(dead)));
  EXPECT_TRUE(fs::exists(tmp.path() / ("varo-desktop-" + std::to_string(self))));
  EXPECT_TRUE(fs::exists(tmp.path() / "varo-desktop-1")) << "process 1 runs";
  EXPECT_TRUE(fs::exists(tmp.path() / "varo-desktop-12a"));
  EXPECT_TRUE(fs::exists(tmp.path() / "elsewhere" / "keep")) << "a link's target is not touched";
  EXPECT_TRUE(fs::exists(tmp.path() / "varo-desktop-999999999"));
}

// The start's background parts run without the caller waiting, and are
// waited for: the link is registered and the stale folder gone once they
// are joined; a clean-up asked to stop removes nothing.
TEST(Services, BackgroundPartsAreOwnedAndJoined) {
  platform::TempDir tmp;
  fs::path data = tmp.path() / "data", config = tmp.path() / "config", temp = tmp.path() / "tmp";
  fs::create_directories(temp);
  int dead = platform::spawn_detached({"/bin/true"});
  platform::child_wait(dead);
  fs::path stale = temp / ("varo-desktop-" + std::to_string(dead));
  fs::create_directories(stale);
  std::this_thread::sleep_for(20ms);  // older than the clean-up's start

  // Set before the call, so the clean-up is asked to stop from its very beginning. The same folder
  // is then removed by the background run, which shows that only the flag had spared it.
  std::atomic<bool> stop{true};
  EXPECT_TRUE(stale_cache_cleanup(temp, platform::current_pid(), &stop).empty());
  EXPECT_TRUE(fs::exists(stale));

  // The runs see the test's folders until the test ends.
  varo::testing::ScopedEnv scoped(std::map<std::string, std::string>{
      {"XDG_DATA_HOME", data.string()}, {"XDG_CONFIG_HOME", config.string()}, {"TMPDIR", temp.string()}});
  background_parts_start(std::nullopt);
  // Without this join the two checks below would race with the background work.
  background_parts_join();
  EXPECT_TRUE(fs::exists(data / "applications" / "varo-desktop.desktop"));
  EXPECT_FALSE(fs::exists(stale));
}

}  // namespace
}  // namespace varo_desktop
