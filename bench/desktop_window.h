// The built desktop under a virtual X display of its own, over a test
// library, driven through its probe folder: what the desktop benches share.
// Needs Xvfb (Debian xvfb) and the built varo and varo_desktop.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "desktop/shell/test_library.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/process_ctl.h"
#include "testing/run_varo.h"

namespace bench_desktop {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls f about every 30 ms on the steady clock, so a change of the system time does not move the
// deadline. The deadline is checked before each call only: a limit of zero returns false without
// calling f, and a slow f can overrun the limit.
template <class F>
bool wait_until(F f, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (f()) return true;
    std::this_thread::sleep_for(30ms);
  }
  return false;
}

inline std::string read_or_empty(const fs::path& p) { return platform::read_file_if_exists(p).value_or(""); }

// Owns two child processes, the X server and the desktop. The constructor reports failure through
// error instead of throwing, so callers look at it first. The library is held by reference and
// must outlive the window.
struct Window {
  varo_desktop::testing::TestLibrary& t;
  int xpid = -1, pid = -1, n = 0;
  fs::path probe;
  std::string error;
  // `desktop_toml`: the desktop's preferences before it starts.
  Window(varo_desktop::testing::TestLibrary& lib, const std::string& desktop_toml = "") : t(lib) {
    auto xvfb = platform::find_program("Xvfb");
    if (!xvfb) {
      error = "Xvfb is not installed";
      return;
    }
    platform::SpawnOptions xo;
    xo.stdout_path = (t.env.dir() / "xvfb.out").string();
    xo.stderr_path = (t.env.dir() / "xvfb.err").string();
    // With -displayfd 1 the server picks a free display number itself and writes it to stdout,
    // here the file xvfb.out.
    xpid = platform::spawn_detached(
        {*xvfb, "-displayfd", "1", "-screen", "0", "1440x900x24", "-nolisten", "tcp"}, xo);
    std::string display;
    wait_until(
        [&] {
          std::string d = read_or_empty(t.env.dir() / "xvfb.out");
          // The newline marks the number as complete: "99\n" gives ":99", while a half-written "9"
          // would name another display.
          if (d.empty() || d.back() != '\n') return false;
          display = ":" + d.substr(0, d.size() - 1);
          return true;
        },
        20s);
    probe = t.env.dir() / "probe";
    fs::create_directories(probe);
    fs::create_directories(t.env.dir() / "runtime");
    fs::permissions(t.env.dir() / "runtime", fs::perms::owner_all);
    platform::SpawnOptions o;
    o.env = t.env.env;
    o.env["DISPLAY"] = display;
    o.env["QT_QPA_PLATFORM"] = "xcb";
    o.env["XDG_RUNTIME_DIR"] = (t.env.dir() / "runtime").string();
    o.env["VARO_DESKTOP_PROBE_DIR"] = probe.string();
    o.stdout_path = (t.env.dir() / "desktop.out").string();
    o.stderr_path = (t.env.dir() / "desktop.err").string();
    o.cwd = t.env.work().string();
    if (!desktop_toml.empty()) std::ofstream(t.env.root() / "desktop.toml") << desktop_toml;
    pid = platform::spawn_detached({(varo::testing::varo_program().parent_path() / "varo_desktop").string()},
                                   o);
    if (!shows("home-page")) error = "the window did not show: " + read_or_empty(t.env.dir() / "desktop.err");
  }
  // The desktop goes first, while its display still exists. A pid still at -1 was never started
  // and is skipped.
  ~Window() {
    if (pid > 0) {
      ask("quit", 5s);
      wait_until([&] { return platform::child_try_wait(pid).has_value(); }, 10s);
    }
    if (xpid > 0) {
      platform::terminate_process(xpid);
      wait_until([&] { return platform::child_try_wait(xpid).has_value(); }, 10s);
    }
  }
  // Each command gets its own number, from 1001 up, so an answer that comes after the limit is not
  // taken for that of a later command. A timeout returns an empty string.
  std::string ask(const std::string& command, std::chrono::milliseconds limit = 180s) {
    std::string stem = std::to_string(1000 + ++n);
    // Written under another name and renamed, so the .cmd file appears with its whole content.
    platform::write_replace(probe / (stem + ".tmp"), command);
    fs::rename(probe / (stem + ".tmp"), probe / (stem + ".cmd"));
    wait_until([&] { return fs::exists(probe / (stem + ".out")); }, limit);
    std::string out = read_or_empty(probe / (stem + ".out"));
    fs::remove(probe / (stem + ".out"));
    return out;
  }
  // The closing quote is part of the search, so "home" does not match "home-page".
  bool shows(const std::string& name) {
    return wait_until([&] { return ask("dump", 15s).find("\"name\":\"" + name + "\"") != std::string::npos; },
                      60s);
  }
};

}  // namespace bench_desktop
