// End-to-end: the built varo_desktop beside the built varo, in a temporary
// home and data root.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>

#include "desktop/pending.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/process_ctl.h"
#include "testing/run_varo.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace varo_desktop {
namespace {

// The desktop program is expected in the same folder as the command-line one.
fs::path desktop_program() { return varo::testing::varo_program().parent_path() / "varo_desktop"; }

// Output goes to files, so a test can read it while the process is still running.
struct Desktop {
  int pid = -1;
  fs::path out, err;
};

// A private home for each test. Qt's offscreen platform lets the window start without a display,
// and the runtime folder gets owner-only access, as the XDG rules ask.
struct DesktopEnv : varo::testing::VaroEnv {
  DesktopEnv() {
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["XDG_RUNTIME_DIR"] = (dir() / "runtime").string();
    fs::create_directories(dir() / "runtime");
    fs::permissions(dir() / "runtime", fs::perms::owner_all);
  }
  Desktop start(const std::vector<std::string>& args = {}, std::map<std::string, std::string> extra = {}) {
    // Raised once per start and used for both names, so a second desktop in the same test does not
    // overwrite the output of the first.
    static int n = 0;
    Desktop d;
    d.out = dir() / ("out" + std::to_string(++n));
    d.err = dir() / ("err" + std::to_string(n));
    platform::SpawnOptions o;
    // `extra` is laid over a copy, so a variable given for one start does not reach the next.
    o.env = env;
    for (auto& [k, v] : extra) o.env[k] = v;
    o.stdout_path = d.out.string();
    o.stderr_path = d.err.string();
    o.cwd = work().string();
    std::vector<std::string> argv{desktop_program().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    d.pid = platform::spawn_detached(argv, o);
    return d;
  }
  // A file that is missing or cannot be read gives an empty string. The waits below rely on this,
  // as they look for files the desktop has not written yet.
  std::string read(const fs::path& p) const {
    try {
      return platform::read_file(p);
    } catch (...) {
      return {};
    }
  }
};

// Waits for the process to end; its exit, none after the limit.
std::optional<platform::ChildExit> wait_exit(int pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Polls without blocking, so the limit holds even if the child hangs. The child is left
    // running when the time is up.
    if (auto e = platform::child_try_wait(pid)) return e;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// Waits up to ten seconds after the signal and drops the result, so a test that needs proof of the
// end has to check it itself.
void kill_hard(int pid) {
  platform::terminate_process(pid);  // SIGTERM is not a clean quit for the UI
  (void)wait_exit(pid, 10s);
}

// `f` runs about every 20 ms until it returns true, so it must bear being repeated. A false result
// means the time ran out.
template <class F>
bool wait_until(F f, std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The second launch must end with code 0 after passing on its paths, and the first must log them
// and stay alive.
TEST(DesktopE2E, SecondLaunchHandsItsFilesToTheFirst) {
  DesktopEnv env;
  auto first = env.start();
  // A window's first start on a machine busy with other tests can take longer than the usual wait.
  ASSERT_TRUE(wait_until(
      [&] {
        // `rfind(..., 0) == 0` tests the beginning of the file. The blank after the number keeps
        // process 12 from matching an owner 123. The socket is awaited as well, because the later
        // launch needs it to reach the window.
        return env.read(env.root() / "desktop.owner").rfind(std::to_string(first.pid) + " ", 0) == 0 &&
               fs::exists(env.root() / ("desktop-wake-" + std::to_string(first.pid) + ".sock"));
      },
      60s))
      << env.read(first.err);
  env.write("a.md", "# a\n");
  // One path is relative and the other absolute, and b.md is never created. The log still has to
  // say 2, so a missing file is handed over too.
  auto second =
      varo::testing::run_process({desktop_program().string(), "a.md", (env.work() / "b.md").string()},
                                 env.env, std::nullopt, env.work());
  EXPECT_EQ(second.exit_code, 0) << second.err;
  ASSERT_TRUE(wait_until(
      [&] { return env.read(first.err).find("另一次启动交来 2 个路径") != std::string::npos; }, 60s))
      << env.read(first.err);
  EXPECT_TRUE(platform::process_alive(first.pid)) << "the first instance keeps running";
  kill_hard(first.pid);
}

// A running window too busy to take the connection until after the later
// launch's send limit still gets the paths: the later launch stays until
// it has been checked.
TEST(DesktopE2E, BusyFirstInstanceStillGetsTheHandedFiles) {
  DesktopEnv env;
  auto first = env.start();
  ASSERT_TRUE(wait_until(
      [&] {
        return env.read(env.root() / "desktop.owner").rfind(std::to_string(first.pid) + " ", 0) == 0 &&
               fs::exists(env.root() / ("desktop-wake-" + std::to_string(first.pid) + ".sock"));
      },
      60s))
      << env.read(first.err);
  env.write("a.md", "# a\n");
  // A paused process keeps its owner record and its socket but cannot take a connection, which
  // gives the busy window this test needs.
  ASSERT_TRUE(platform::pause_process(first.pid));
  // Started without waiting for its end, since the test still has to resume the first window while
  // this launch may be waiting for it.
  auto second = env.start({"a.md"});
  // Held past the later launch's two-second send limit.
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(platform::resume_process(first.pid));
  EXPECT_TRUE(wait_until(
      [&] { return env.read(first.err).find("另一次启动交来 1 个路径") != std::string::npos; }, 60s))
      << env.read(first.err) << env.read(second.err);
  // Checked after the paths have arrived: the later launch may wait for the window, but it must
  // end. Its exit code is not compared.
  auto exit = wait_exit(second.pid, 60s);
  ASSERT_TRUE(exit) << env.read(second.err);
  kill_hard(first.pid);
}

TEST(DesktopE2E, SignedInShellTakesHandedFilesIntoImport) {
  DesktopEnv env;
  env.env["ORAV_TOKEN"] = "test-token";  // the account counts as signed in
  // ... and has a library on this computer to take the files.
  const fs::path lib = env.dir() / "lib";
  fs::create_directories(lib / "docs");
  fs::create_directories(env.root() / "profiles/default");
  // The config names the library folder made above, and the stream closes at the end of the
  // statement, so the file is complete before the desktop starts.
  std::ofstream(env.root() / "profiles/default/config.toml")
      << "[auth]\naccess_token = \"tok\"\n[account]\nvault_dir = \"" << lib.string() << "\"\n";
  env.write("a.md", "# a\n");
  // Two paths are given and one does not exist. The import page has to report 1, so the missing
  // file is dropped by then.
  auto d = env.start({"a.md", (env.work() / "missing.md").string()});
  ASSERT_TRUE(wait_until([&] {
    return env.read(env.root() / "logs" / "desktop.log").find("导入页收下 1 个交给桌面的文件") !=
           std::string::npos;
  })) << env.read(d.err);
  EXPECT_TRUE(platform::process_alive(d.pid));
  kill_hard(d.pid);
}

// At start the browsers find varo as their native-messaging host: each
// browser's host entry names the manifest kept in the data root.
TEST(DesktopE2E, StartRegistersTheNativeMessagingHost) {
  DesktopEnv env;
  auto d = env.start();
  // Each pair holds the place where a browser looks and the manifest that place must lead to.
  // Firefox's entry lies under the home folder, the other two under the XDG config folder.
  const std::vector<std::pair<fs::path, fs::path>> entries = {
      {env.dir() / "xdg/config/google-chrome/NativeMessagingHosts/app.varo.clip.json",
       env.root() / "clip/native-host/chrome.json"},
      {env.dir() / "xdg/config/microsoft-edge/NativeMessagingHosts/app.varo.clip.json",
       env.root() / "clip/native-host/edge.json"},
      {env.home() / ".mozilla/native-messaging-hosts/app.varo.clip.json",
       env.root() / "clip/native-host/firefox.json"},
  };
  EXPECT_TRUE(wait_until([&] {
    for (const auto& [entry, manifest] : entries) {
      std::error_code ec;
      // The entry must be a symbolic link with exactly this target. A plain file or a missing
      // entry makes read_symlink fail, and the wait goes on.
      if (fs::read_symlink(entry, ec) != manifest || ec) return false;
      if (env.read(manifest).find("\"name\":\"app.varo.clip\"") == std::string::npos) return false;
    }
    return true;
  })) << env.read(d.err);
  kill_hard(d.pid);
}

TEST(DesktopE2E, TwoUnfinishedStartsPutTheThirdInSafeMode) {
  DesktopEnv env;
  fs::path record = env.root() / "startup.json";
  for (int i = 1; i <= 2; ++i) {
    auto d = env.start();
    // The counter is on disk before the start counts as finished. Waiting for it and then ending
    // the process leaves an unfinished start behind: 1 after the first round, 2 after the second.
    ASSERT_TRUE(wait_until([&] {
      return env.read(record).find("\"starts\":" + std::to_string(i)) != std::string::npos;
    })) << env.read(d.err);
    kill_hard(d.pid);
  }
  // The normal starts registered the links; safe mode must not.
  fs::remove(env.dir() / "xdg/data/applications/varo-desktop.desktop");
  // With this variable the desktop quits by itself after 1.5 seconds. That gives the normal exit
  // which resets the counter, unlike the kills above.
  auto third = env.start({}, {{"VARO_DESKTOP_QUIT_AFTER_MS", "1500"}});
  auto exit = wait_exit(third.pid, 30s);
  ASSERT_TRUE(exit) << env.read(third.err);
  EXPECT_EQ(exit->code, 0);
  EXPECT_NE(env.read(third.err).find("上次没能正常打开，这次进安全模式，这几样不起：[ClipService"),
            std::string::npos)
      << env.read(third.err);
  // It quit normally: the start counter is reset, safe mode stays.
  EXPECT_EQ(env.read(record), R"({"v":1,"starts":0,"safe_since":"1.2.6","version":"1.2.6"})");
  // The entry was removed just before this start, so finding it again would mean that safe mode
  // had written it.
  EXPECT_FALSE(fs::exists(env.dir() / "xdg/data/applications/varo-desktop.desktop"))
      << "safe mode registers no links";
}

// Prepares a saved list of unfinished work, then lets one start run to its normal end and looks at
// what it left on disk.
TEST(DesktopE2E, NormalStartRegistersLinksAndReplaysLeftovers) {
  DesktopEnv env;
  fs::path lib = env.dir() / "lib";
  fs::create_directories(lib);
  pending::AiSave a;
  a.root = env.root();
  a.library = lib;
  a.p.task = "cloud-task-1";
  a.p.kind = "summarize";
  a.p.body = (lib / "doc.md").string();
  a.p.at = static_cast<uint64_t>(std::time(nullptr));
  fs::path left = env.dir() / "varo-pending-left";  // TMPDIR is the test folder
  // Must be saved before the start, because the desktop takes up the list while it is starting.
  ASSERT_TRUE(pending::leftover_save(left, {a}));

  auto d = env.start({}, {{"VARO_DESKTOP_QUIT_AFTER_MS", "1500"}});
  auto exit = wait_exit(d.pid, 30s);
  ASSERT_TRUE(exit) << env.read(d.err);
  EXPECT_EQ(exit->code, 0);
  fs::path tickets = pending::ticket_file(env.root(), lib, "ai-pending");
  ASSERT_TRUE(fs::exists(tickets)) << env.read(d.err);
  EXPECT_NE(env.read(tickets).find("cloud-task-1"), std::string::npos);
  // The folder itself has to remain: fs::is_empty throws for a path that does not exist.
  EXPECT_TRUE(fs::is_empty(left)) << "the replayed list is gone";
  EXPECT_EQ(env.read(env.root() / "startup.json"),
            R"({"v":1,"starts":0,"safe_since":null,"version":"1.2.6"})");
  std::string entry = env.read(env.dir() / "xdg/data/applications/varo-desktop.desktop");
  // The program path is quoted so that a blank in it does not split the command. `%u` is the
  // desktop-entry field that receives one link.
  EXPECT_NE(entry.find("Exec=\"" + desktop_program().string() + "\" %u"), std::string::npos) << entry;
  // This line makes the entry the handler for `orav:` links.
  EXPECT_NE(
      env.read(env.dir() / "xdg/config/mimeapps.list").find("x-scheme-handler/orav=varo-desktop.desktop"),
      std::string::npos);
  // The socket name carries the process number, so a normal quit has to remove its own.
  EXPECT_FALSE(fs::exists(env.root() / ("desktop-wake-" + std::to_string(d.pid) + ".sock")));
}

// Two starts share one data root. The first must announce Chrome and save its pairing time, the
// second must announce Edge alone, and the clip service must run with each desktop and end with
// it.
TEST(DesktopE2E, APairedBrowserIsAnnouncedOnceAndGetsTheClipService) {
  DesktopEnv env;
  env.env["ORAV_TOKEN"] = "test-token";
  fs::create_directories(env.root() / "clip");
  const std::string key(64, 'a');
  auto browser = [&](const std::string& id, const std::string& kind, uint64_t at) {
    return R"({"id":")" + id + R"(","key":")" + key + R"(","origin":"chrome-extension://)" +
           std::string(32, 'a') + R"(","browser":")" + kind + R"(","protocol":1,"paired_at":)" +
           std::to_string(at) + R"(,"last_used":null,"via":"native-host","source":null})";
  };
  // Its time 1700000500 lies between Chrome's 1700000000 and Edge's 1700000600. At the second
  // start it is therefore later than the saved mark, and only the revocation keeps Firefox from
  // being announced.
  const std::string revoked =
      R"({"id":"fedcba9876543210","source":"firefox:x@y","browser":"firefox","origin":"",)"
      R"("via":"native-host","revoked_at":1700000500})";
  auto write_store = [&](const std::string& browsers) {
    // Opening the stream empties the file, so each call replaces the whole store. It closes at the
    // end of the statement, before the next start reads it.
    std::ofstream(env.root() / "clip" / "paired.json")
        << R"({"browsers":[)" << browsers << R"(],"revoked":[)" << revoked << "]}";
  };
  const fs::path log = env.root() / "logs" / "desktop.log";
  // Counts over the whole log, which both starts write to. This is why the service line is
  // expected once in the first run and twice in the second.
  auto count = [&](const std::string& what) {
    const std::string text = env.read(log);
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  auto told_until = [&](uint64_t v) {
    return env.read(env.root() / "desktop.toml").find("clip_told_until = " + std::to_string(v)) !=
           std::string::npos;
  };

  // The real clip service runs on the port of the preferences.
  const uint16_t port = [] {
    boost::asio::io_context io;
    // Port 0 lets the system choose a free port. The acceptor closes when the lambda returns, so
    // the service can then bind that number.
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
  }();
  std::ofstream(env.root() / "desktop.toml") << "clip_port = " << port << "\n";
  const fs::path service = env.root() / "clip" / "service.json";
  auto service_pid = [&]() -> int {
    // Parsing without exceptions turns an empty or half-written file into a discarded value, which
    // is no object. The result is then 0, read as "not running yet", as it is for a record with
    // another port.
    auto j = nlohmann::json::parse(env.read(service), nullptr, false);
    return j.is_object() && j.value("port", 0) == port ? j.value("pid", 0) : 0;
  };

  // A fresh install with Chrome paired: announced, remembered, served.
  write_store(browser("0123456789abcdef", "chrome", 1700000000));
  auto first = env.start();
  ASSERT_TRUE(wait_until([&] { return count("[收藏] 已连上 Chrome") == 1 && told_until(1700000000); }, 60s))
      << env.read(log) << env.read(first.err);
  EXPECT_TRUE(wait_until([&] { return count("[收藏] 收藏服务正在启动") > 0; }, 60s)) << env.read(log);
  const std::string running = "[收藏] 收藏服务在 127.0.0.1:" + std::to_string(port) + " 上运行";
  EXPECT_TRUE(wait_until([&] { return count(running) == 1 && service_pid() > 0; }, 60s))
      << env.read(log) << env.read(service);
  // Kept before the desktop is ended, so that the check below follows this very process whatever
  // the service file says later.
  const int served_by = service_pid();
  kill_hard(first.pid);
  // The service goes with the desktop that started it.
  EXPECT_TRUE(wait_until([&] { return served_by > 0 && !platform::process_alive(served_by); }, 30s));

  // Next start, Edge paired since: only Edge is new to the user; the
  // revoked Firefox is never announced.
  write_store(browser("0123456789abcdef", "chrome", 1700000000) + "," +
              browser("1123456789abcdef", "edge", 1700000600));
  auto second = env.start();
  ASSERT_TRUE(wait_until([&] { return count("[收藏] 已连上 Edge") == 1 && told_until(1700000600); }, 60s))
      << env.read(log) << env.read(second.err);
  // The service the killed desktop left takes no lock with it: a new one runs.
  EXPECT_TRUE(wait_until([&] { return count(running) == 2; }, 60s)) << env.read(log);
  const int second_service = service_pid();
  kill_hard(second.pid);
  EXPECT_TRUE(
      wait_until([&] { return second_service > 0 && !platform::process_alive(second_service); }, 30s));
  const std::string text = env.read(log);
  // The text ends with a blank and names no browser, so it matches each announcement. Two in all,
  // with one for Chrome, leave room for Edge alone.
  EXPECT_EQ(count("已连上 "), 2u) << text;
  EXPECT_EQ(count("已连上 Chrome"), 1u) << text;
  EXPECT_EQ(text.find("没问到已配对的浏览器"), std::string::npos) << text;
}

TEST(DesktopE2E, TheShellNotesWhetherTheEditorIsInstalled) {
  DesktopEnv env;
  env.env["ORAV_TOKEN"] = "test-token";
  // Points at a folder the test never creates, so an editor installed on the machine cannot make
  // the test pass. Only the entry written below can be found.
  env.env["XDG_DATA_DIRS"] = (env.dir() / "no-system-data").string();
  const fs::path entry = env.dir() / "xdg" / "data" / "applications" / "Scrivlet.md.desktop";
  fs::create_directories(entry.parent_path());
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=砚笺\nExec=/bin/true %f\n";
  auto d = env.start();
  EXPECT_TRUE(wait_until(
      [&] {
        return env.read(env.root() / "desktop.toml").find("writer_installed = true") != std::string::npos;
      },
      60s))
      << env.read(d.err);
  kill_hard(d.pid);
}

TEST(DesktopE2E, PreferencesOnlyWithAConfirmedRoot) {
  DesktopEnv env;
  fs::create_directories(env.root());
  // This is well-formed TOML, so the damage lies in the value and not in the syntax.
  std::string damaged = "appearance = \"purple\"\n";
  std::ofstream(env.root() / "desktop.toml") << damaged;
  auto d = env.start({}, {{"VARO_DESKTOP_QUIT_AFTER_MS", "1000"}});
  ASSERT_TRUE(wait_exit(d.pid, 30s)) << env.read(d.err);
  // Compared as whole text: neither the start nor the quit may rewrite the file or add a setting
  // to it.
  EXPECT_EQ(env.read(env.root() / "desktop.toml"), damaged) << "a damaged file stays until a change";
}

// Reads a binary PPM (P6, maxval 255).
bool read_ppm(const fs::path& p, int& w, int& h, std::string& pixels) {
  std::ifstream in(p, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> w >> h >> maxval;
  // `>>` stops in front of the single whitespace that ends the header. Left unread, it would
  // become the first pixel byte and shift each colour by one.
  in.get();
  // The sizes are tested before they are cast, since a negative one would become a huge size_t.
  if (magic != "P6" || maxval != 255 || w <= 0 || h <= 0) return false;
  // Three bytes for each pixel: 1440 x 900 needs 3,888,000. The count at the end refuses a file
  // that is cut short.
  pixels.resize(static_cast<size_t>(w) * h * 3);
  in.read(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  return in.gcount() == static_cast<std::streamsize>(pixels.size());
}

TEST(DesktopE2E, FirstWindowIsDrawnUnderXvfb) {
  auto xvfb = platform::find_program("xvfb-run");
  if (!xvfb) GTEST_SKIP() << "xvfb-run is not installed (Debian xvfb)";
  DesktopEnv env;
  // The offscreen setting of the test environment must go, or Qt would not draw on the display
  // that xvfb-run provides.
  env.env.erase("QT_QPA_PLATFORM");
  fs::path shot = env.dir() / "shot.ppm";
  env.env["VARO_DESKTOP_SCREENSHOT"] = shot.string();
  // `-a` picks a free display number, so parallel runs do not collide. The screen size is the
  // picture size expected below. No quit time is set, so the program has to end by itself after
  // the screenshot.
  auto r =
      varo::testing::run_process({*xvfb, "-a", "-s", "-screen 0 1440x900x24", desktop_program().string()},
                                 env.env, std::nullopt, env.work());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  int w = 0, h = 0;
  std::string px;
  ASSERT_TRUE(read_ppm(shot, w, h, px)) << r.err;
  EXPECT_EQ(w, 1440);
  EXPECT_EQ(h, 900);
  // The page background of the gate covers much of the screen, and darker
  // text and the accent mark stand on it.
  size_t page = 0, dark = 0, accent = 0, n = px.size() / 3;
  for (size_t i = 0; i < n; ++i) {
    // `char` may be signed, and 0xF5 would then be negative and never equal the constant. The
    // casts give values from 0 to 255.
    auto r8 = static_cast<unsigned char>(px[3 * i]), g8 = static_cast<unsigned char>(px[3 * i + 1]),
         b8 = static_cast<unsigned char>(px[3 * i + 2]);
    if (r8 == 0xF5 && g8 == 0xF2 && b8 == 0xEC) ++page;
    // Pure black is left out, so a screen that stayed black does not pass as text.
    if (r8 < 0x60 && g8 < 0x60 && b8 < 0x60 && !(r8 == 0 && g8 == 0 && b8 == 0)) ++dark;
    if (r8 == 0x2E && g8 == 0x80 && b8 == 0x79) ++accent;
  }
  // Of 1,296,000 pixels more than 324,000 must have exactly the page colour.
  EXPECT_GT(page, n / 4) << "the window is not blank";
  EXPECT_GT(dark, 200u) << "text is drawn";
  EXPECT_GT(accent, 1000u) << "the mark is drawn";
}

}  // namespace
}  // namespace varo_desktop
