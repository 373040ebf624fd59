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

#include <cstdio>
#include <string>

#include "bench/desktop_window.h"

using namespace bench_desktop;
using nlohmann::json;

namespace {

struct Run {
  json result;
  std::string error;
};

Run measure(size_t materials, int frames, double step) {
  varo_desktop::testing::TestLibrary t;
  if (!t.ready()) return {{}, "the library fixture did not build"};
  auto t0 = std::chrono::steady_clock::now();
  varo_desktop::testing::write_materials(t.lib, materials);
  if (t.env.run({"library", "index", t.lib.string(), "--json"}).exit_code != 0)
    return {{}, "library index failed"};
  auto made = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The list view is the remembered choice.
  Window w(t, "library_view = \"list\"\n");
  Run r;
  r.error = w.error;
  if (r.error.empty()) {
    w.ask("click nav-library");
    if (!w.shows("lib-row-title-0")) r.error = "the list did not show";
  }
  if (r.error.empty()) {
    auto answer = json::parse(
        w.ask("scrollbench materials-rows " + std::to_string(frames) + " " + std::to_string(step)), nullptr,
        false);
    if (answer.is_discarded())
      r.error = "no measurement";
    else
      r.result = answer;
    r.result["materials"] = materials;
    r.result["library_made_s"] = made;
  }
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
