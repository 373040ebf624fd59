// Citations from the command line against pandoc's citeproc (the peer), whole processes, in the same run.
//
//   bench_cite [--runs N] [--varo PATH] [--out DIR]
//
// The entries come from bench/cite_entries.py (one third Chinese, seven item types, one to five
// authors). Each row formats every entry as a bibliography: `varo item cite --style S --locale L` on
// the item records beside `pandoc --citeproc` with `nocite: "@*"` on the same entries as CSL-JSON and
// the same CSL file (APA from the installed styles; for GB/T 7714 our own file in both). The two run
// in turn, N times each (3 by default); each line shows the median wall times, the entries per second
// and varo's speed over pandoc's. `--out DIR` keeps varo's output of every row there, for comparing
// one build's bibliography with another's.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "libs/kiv-cite/cite.h"
#include "libs/platform/dynlib.h"
#include "libs/platform/files.h"

namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

struct Row {
  std::string style, locale;
  int entries;
};

std::size_t lines_of(const std::string& text) {
  std::size_t n = 0;
  bool content = false;
  for (char c : text) {
    if (c == '\n') {
      n += content;
      content = false;
    } else if (c != ' ' && c != '\r') {
      content = true;
    }
  }
  return n + content;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  fs::path varo, keep;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--varo") varo = argv[i + 1];
    if (a == "--out") keep = argv[i + 1];
  }
  if (varo.empty())
    if (auto dir = platform::executable_dir()) varo = dir->parent_path() / "cli" / "varo";
  const fs::path source = VARO_SOURCE_DIR;
  const fs::path csl_apa = kiv::cite::default_styles_dir() / "apa.csl";
  const fs::path csl_gbt = source / "libs" / "kiv-cite" / "styles" / "gbt7714-2025-numeric.csl";
  if (!fs::exists(csl_apa)) {
    std::fprintf(stderr, "no installed APA style at %s\n", csl_apa.c_str());
    return 1;
  }

  platform::TempDir tmp;
  const fs::path dir = tmp.path();
  for (const char* sub : {"home", "root", "config", "data", "cache"}) fs::create_directories(dir / sub);
  const std::map<std::string, std::string> env = {{"HOME", (dir / "home").string()},
                                                  {"ORAV_ROOT", (dir / "root").string()},
                                                  {"XDG_CONFIG_HOME", (dir / "config").string()},
                                                  {"XDG_DATA_HOME", (dir / "data").string()},
                                                  {"XDG_CACHE_HOME", (dir / "cache").string()}};
  const std::vector<Row> rows = {{"apa", "en-US", 1},
                                 {"apa", "en-US", 500},
                                 {"apa", "en-US", 2000},
                                 {"gbt7714-2025", "zh-CN", 500},
                                 {"gbt7714-2025", "zh-CN", 2000}};
  std::map<int, fs::path> sets;
  for (const auto& r : rows) {
    if (sets.count(r.entries)) continue;
    fs::path set = dir / ("entries-" + std::to_string(r.entries));
    double t = bench::time_once(
        {"python3", (source / "bench" / "cite_entries.py").string(), std::to_string(r.entries), set.string()},
        env, std::chrono::seconds(120));
    if (t < 0) return 1;
    sets[r.entries] = set;
  }

  std::printf("median wall time of %d runs each, taken in turn\n", runs);
  std::printf("%-13s %7s | %10s %8s | %10s %8s | %s\n", "style", "entries", "varo", "/s", "pandoc", "/s",
              "varo speed / pandoc speed");
  for (const auto& r : rows) {
    const fs::path set = sets[r.entries];
    Argv ours = {varo.string(), "item", "cite", "--style", r.style, "--locale", r.locale};
    std::vector<fs::path> records;
    for (const auto& e : fs::directory_iterator(set / "items")) records.push_back(e.path());
    std::sort(records.begin(), records.end());
    for (const auto& p : records) ours.push_back(p.string());
    const fs::path csl = r.style == "apa" ? csl_apa : csl_gbt;
    Argv peer = {"pandoc",
                 "--citeproc",
                 "-t",
                 "plain",
                 "--wrap=none",
                 "--csl=" + csl.string(),
                 "--bibliography=" + (set / "refs.json").string(),
                 (set / "nocite.md").string()};
    std::vector<double> a, b;
    std::string out_ours, out_peer;
    bool ok = true;
    for (int i = 0; i < runs && ok; ++i) {
      double t = bench::time_once(ours, env, std::chrono::seconds(900), &out_ours);
      double u = bench::time_once(peer, env, std::chrono::seconds(900), &out_peer);
      ok = t >= 0 && u >= 0;
      a.push_back(t);
      b.push_back(u);
    }
    if (!ok) {
      std::printf("%-13s %7d | failed\n", r.style.c_str(), r.entries);
      continue;
    }
    // Both must have formatted every entry, or the times compare different work (pandoc's output
    // also holds the text's one line).
    std::size_t n_ours = lines_of(out_ours), n_peer = lines_of(out_peer) - 1;
    double ma = bench::median(a) / 1000, mb = bench::median(b) / 1000;
    std::printf(
        "%-13s %7d | %9.2fs %8.1f | %9.2fs %8.1f | %.3f%s\n", r.style.c_str(), r.entries, ma, r.entries / ma,
        mb, r.entries / mb, mb / ma,
        n_ours == static_cast<std::size_t>(r.entries) && n_peer == n_ours ? "" : "  (entry counts differ)");
    if (!keep.empty()) {
      fs::create_directories(keep);
      std::ofstream(keep / (r.style + "-" + std::to_string(r.entries) + ".txt"), std::ios::binary)
          << out_ours;
    }
  }
  return 0;
}
