// Batch conversion of many PDFs on several workers against the same files read by `mutool draw -F stext`
// under `xargs -P`, both run in this one call, turn about.
//
//   bench_batch [--runs N] [--workers W] [--varo PATH]
//   bench_batch gen DIR      writes the two input sets into DIR/long and DIR/short
//
// Two workloads: ten PDFs of 100 pages each, and 200 one-page PDFs (the mixed pages `bench_pdf gen`
// writes). Each case is the median wall time of N whole runs (default 5) of `varo batch IN -o OUT -w W`
// (default W = 8) with a fresh output folder, and of `xargs -P W mutool draw -F stext` over the same files;
// the ratio is ours over the peer's. Each workload is also run with half the workers, to show that more
// workers help both alike. The program runs in a temporary data root and home, as the tests do.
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

struct Workload {
  std::string name;
  int files = 0;
  int pages = 0;
};

const std::vector<Workload> kWorkloads = {{"long", 10, 100}, {"short", 200, 1}};

char name_buffer[32];
std::string file_name(int i) {
  std::snprintf(name_buffer, sizeof name_buffer, "doc-%03d.pdf", i);
  return name_buffer;
}

void write_inputs(const fs::path& dir) {
  for (const auto& w : kWorkloads) {
    const fs::path d = dir / w.name;
    fs::create_directories(d);
    auto doc = bench_pdf::SourceWriter().document(bench_pdf::PageKind::Mixed, w.pages);
    const std::string bytes = strata::testing::make_pdf(doc.pages);
    for (int i = 0; i < w.files; ++i) std::ofstream(d / file_name(i), std::ios::binary) << bytes;
  }
}

double time_once(const Argv& argv, const std::map<std::string, std::string>& env) {
  return bench::time_once(argv, env, std::chrono::seconds(600));
}

using bench::median;

void fresh(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "gen") {
    write_inputs(argv[2]);
    return 0;
  }
  int runs = 5, workers = 8;
  fs::path varo;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--workers") workers = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--varo") varo = argv[i + 1];
  }
  if (varo.empty())
    if (auto dir = platform::executable_dir()) varo = dir->parent_path() / "cli" / "varo";

  platform::TempDir tmp;
  const fs::path dir = tmp.path();
  for (const char* sub : {"home", "root", "config", "data", "cache", "in"}) fs::create_directories(dir / sub);
  const std::map<std::string, std::string> env = {{"HOME", (dir / "home").string()},
                                                  {"ORAV_ROOT", (dir / "root").string()},
                                                  {"XDG_CONFIG_HOME", (dir / "config").string()},
                                                  {"XDG_DATA_HOME", (dir / "data").string()},
                                                  {"XDG_CACHE_HOME", (dir / "cache").string()},
                                                  {"ORAV_TOKEN", "bench-token"}};
  write_inputs(dir / "in");

  std::printf("median wall time of %d runs each, taken in turn\n", runs);
  for (const auto& w : kWorkloads) {
    const fs::path in = dir / "in" / w.name, out = dir / "out", peer = dir / "peer";
    std::vector<int> counts = {workers};
    if (workers > 1) counts.push_back(workers / 2);
    for (int n : counts) {
      const std::string ns = std::to_string(n);
      const Argv ours = {varo.string(), "batch", in.string(), "-o", out.string(), "-w", ns};
      // One mutool per file, as many at once as we run workers; each writes its own text file.
      const Argv theirs = {"sh", "-c",
                           "cd '" + in.string() + "' && ls | xargs -P " + ns +
                               " -I{} mutool draw -q -F stext -o '" + peer.string() + "'/{}.xml {}"};
      std::vector<double> a, b;
      bool ok = true;
      for (int r = 0; r < runs + 1 && ok; ++r) {  // the first round warms the caches and is not counted
        fresh(out);
        double t = time_once(ours, env);
        fresh(peer);
        double u = time_once(theirs, env);
        ok = t >= 0 && u >= 0;
        if (r > 0) a.push_back(t), b.push_back(u);
      }
      const std::string what = std::to_string(w.files) + " x " + std::to_string(w.pages) + " pages, -w " + ns;
      if (!ok) {
        std::printf("%-24s failed\n", what.c_str());
        continue;
      }
      const double m = median(a), p = median(b);
      std::printf("%-24s varo %8.1f ms | xargs -P %d mutool %8.1f ms | x%.2f\n", what.c_str(), m, n, p,
                  p > 0 ? m / p : 0.0);
      std::fflush(stdout);
    }
  }
  return 0;
}
