// Frame times of the Materials list while it scrolls, under a virtual X
// display: the desktop over a library of 2,000 generated materials and
// over one of 100,000, in the same run. The list reads its rows a page at
// a time as they come into view, so the large library should scroll as
// smoothly as the small one; the ratio of the two is the figure.
//
//   build/bench/bench_desktop_scroll [frames] [px-per-frame]
//
// Needs Xvfb (Debian xvfb) and the built varo and varo_desktop.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "desktop/shell/test_library.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/process_ctl.h"
#include "testing/run_varo.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

template <class F>
bool wait_until(F f, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (f()) return true;
    std::this_thread::sleep_for(30ms);
  }
  return false;
}

std::string read_or_empty(const fs::path& p) { return platform::read_file_if_exists(p).value_or(""); }

struct Run {
  json result;
  std::string error;
};

Run measure(size_t materials, int frames, double step) {
  varo_desktop::testing::TestLibrary t;
  if (!t.ready()) return {{}, "the library fixture did not build"};
  auto t0 = std::chrono::steady_clock::now();
  varo_desktop::testing::write_materials(t.lib, materials);
  if (t.env.run({"library", "index", t.lib.string(), "--json"}).exit_code != 0) return {{}, "library index failed"};
  auto made = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  auto xvfb = platform::find_program("Xvfb");
  if (!xvfb) return {{}, "Xvfb is not installed"};
  platform::SpawnOptions xo;
  xo.stdout_path = (t.env.dir() / "xvfb.out").string();
  xo.stderr_path = (t.env.dir() / "xvfb.err").string();
  int xpid = platform::spawn_detached({*xvfb, "-displayfd", "1", "-screen", "0", "1440x900x24", "-nolisten", "tcp"}, xo);
  std::string display;
  wait_until(
      [&] {
        std::string n = read_or_empty(t.env.dir() / "xvfb.out");
        if (n.empty() || n.back() != '\n') return false;
        display = ":" + n.substr(0, n.size() - 1);
        return true;
      },
      20s);
  fs::path probe = t.env.dir() / "probe";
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
  // The list view is the remembered choice.
  std::ofstream(t.env.root() / "desktop.toml") << "library_view = \"list\"\n";
  int pid = platform::spawn_detached({(varo::testing::varo_program().parent_path() / "varo_desktop").string()}, o);
  int n = 0;
  auto ask = [&](const std::string& command, std::chrono::milliseconds limit = 180s) {
    std::string stem = std::to_string(1000 + ++n);
    platform::write_replace(probe / (stem + ".tmp"), command);
    fs::rename(probe / (stem + ".tmp"), probe / (stem + ".cmd"));
    wait_until([&] { return fs::exists(probe / (stem + ".out")); }, limit);
    std::string out = read_or_empty(probe / (stem + ".out"));
    fs::remove(probe / (stem + ".out"));
    return out;
  };
  auto shows = [&](const std::string& name) {
    return wait_until([&] { return ask("dump", 15s).find("\"name\":\"" + name + "\"") != std::string::npos; }, 60s);
  };
  Run r;
  if (!shows("home-page")) r.error = "the window did not show: " + read_or_empty(t.env.dir() / "desktop.err");
  if (r.error.empty()) {
    ask("click nav-library");
    if (!shows("lib-row-title-0")) r.error = "the list did not show";
  }
  if (r.error.empty()) {
    auto answer = json::parse(ask("scrollbench materials-rows " + std::to_string(frames) + " " + std::to_string(step)),
                              nullptr, false);
    if (answer.is_discarded())
      r.error = "no measurement";
    else
      r.result = answer;
    r.result["materials"] = materials;
    r.result["library_made_s"] = made;
  }
  ask("quit", 5s);
  wait_until([&] { return platform::child_try_wait(pid).has_value(); }, 10s);
  platform::terminate_process(xpid);
  wait_until([&] { return platform::child_try_wait(xpid).has_value(); }, 10s);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = argc > 1 ? std::atoi(argv[1]) : 600;
  double step = argc > 2 ? std::atof(argv[2]) : 40;
  auto small = measure(2000, frames, step);
  auto large = measure(100000, frames, step);
  for (const auto* r : {&small, &large}) {
    if (!r->error.empty()) {
      std::fprintf(stderr, "%s\n", r->error.c_str());
      return 1;
    }
    std::printf("%s\n", r->result.dump().c_str());
  }
  for (const char* k : {"mean_ms", "p95_ms", "max_ms"})
    std::printf("ratio %s (100,000 / 2,000): %.2f\n", k,
                large.result[k].get<double>() / std::max(0.001, small.result[k].get<double>()));
  return 0;
}
