// Start-up time of the `varo` program against peers, all run in this one call, turn about.
//
//   bench_startup [--runs N] [--varo PATH]
//
// Each line is one case: the median wall time of N whole runs (default 30) of our command and of each
// peer, and the ratio to each. The cases: `--version` beside `true` and `pandoc --version`, `--help`
// beside `pandoc --help`, a two-line CSV converted to Markdown beside `true` (the floor of starting any
// program), and a one-page PDF beside `pdftotext` on the same file. The program runs in a temporary
// data root and home, as the tests do; the output file is removed between runs, outside the timing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_pdf_source.h"
#include "bench/bench_timing.h"
#include "libs/platform/dynlib.h"
#include "libs/platform/files.h"
#include "libs/platform/run.h"

namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

struct Command {
  std::string label;
  Argv argv;
};

struct Case {
  std::string what;
  Command ours;
  std::vector<Command> peers;
  fs::path output;  // removed before each run of ours, when set
};

double time_once(const Argv& argv, const std::map<std::string, std::string>& env) {
  return bench::time_once(argv, env, std::chrono::seconds(60));
}

using bench::median;

}  // namespace

int main(int argc, char** argv) {
  int runs = 30;
  fs::path varo;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--varo") varo = argv[i + 1];
  }
  if (varo.empty())
    if (auto dir = platform::executable_dir()) varo = dir->parent_path() / "cli" / "varo";

  platform::TempDir tmp;
  const fs::path dir = tmp.path();
  for (const char* sub : {"home", "root", "config", "data", "cache", "work"})
    fs::create_directories(dir / sub);
  const std::map<std::string, std::string> env = {{"HOME", (dir / "home").string()},
                                                  {"ORAV_ROOT", (dir / "root").string()},
                                                  {"XDG_CONFIG_HOME", (dir / "config").string()},
                                                  {"XDG_DATA_HOME", (dir / "data").string()},
                                                  {"XDG_CACHE_HOME", (dir / "cache").string()},
                                                  {"ORAV_TOKEN", "bench-token"}};
  const fs::path csv = dir / "work" / "tiny.csv", pdf = dir / "work" / "page.pdf";
  std::ofstream(csv) << "name,amount\nAnn,3\n";
  {
    auto doc = bench_pdf::SourceWriter().document(bench_pdf::PageKind::Mixed, 1);
    std::ofstream(pdf, std::ios::binary) << strata::testing::make_pdf(doc.pages);
  }
  const fs::path md = dir / "work" / "out.md";
  const std::string v = varo.string();
  const std::vector<Case> cases = {
      {"--version",
       {"varo", {v, "--version"}},
       {{"true", {"true"}}, {"pandoc", {"pandoc", "--version"}}},
       {}},
      {"--help", {"varo", {v, "--help"}}, {{"pandoc", {"pandoc", "--help"}}}, {}},
      {"2-line CSV", {"varo", {v, csv.string(), "-o", md.string()}}, {{"true", {"true"}}}, md},
      {"1-page PDF",
       {"varo", {v, pdf.string(), "-o", md.string()}},
       {{"pdftotext", {"pdftotext", pdf.string(), (dir / "work" / "out.txt").string()}}},
       md},
  };
  std::printf("median wall time of %d runs each, taken in turn\n", runs);
  for (const auto& c : cases) {
    std::vector<double> ours;
    std::vector<std::vector<double>> theirs(c.peers.size());
    bool ok = true;
    for (int r = 0; r < runs + 1 && ok; ++r) {  // the first round warms the caches and is not counted
      if (!c.output.empty()) fs::remove(c.output);
      double t = time_once(c.ours.argv, env);
      ok = t >= 0;
      if (r > 0) ours.push_back(t);
      for (std::size_t p = 0; p < c.peers.size() && ok; ++p) {
        double u = time_once(c.peers[p].argv, env);
        ok = u >= 0;
        if (r > 0) theirs[p].push_back(u);
      }
    }
    if (!ok) {
      std::printf("%-11s failed\n", c.what.c_str());
      continue;
    }
    double m = median(ours);
    std::printf("%-11s varo %6.1f ms", c.what.c_str(), m);
    for (std::size_t p = 0; p < c.peers.size(); ++p) {
      double n = median(theirs[p]);
      std::printf(" | %s %6.1f ms x%.2f", c.peers[p].label.c_str(), n, n > 0 ? m / n : 0.0);
    }
    std::printf("\n");
  }
  return 0;
}
