// Importing a Zotero library: items per second of `varo import zotero`
// beside the floor of copying the same attachment files with `cp -r`.
//
//   bench_zotero_import [--items N] [--runs R] [--varo PATH]
//
// A Zotero data folder of N journal articles (default 5000), each with a
// stored PDF, is generated once by testing/zotero/make_zotero_db.py. Each run
// imports it into a fresh library; the line gives the median wall time of R
// runs (default 3), items per second, and the ratio to the copy floor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "libs/platform/dynlib.h"
#include "libs/platform/files.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  long items = 5000;
  int runs = 3;
  fs::path varo;
  for (int i = 1; i + 1 < argc; ++i) {
    std::string a = argv[i];
    if (a == "--items") items = std::max(1L, std::atol(argv[i + 1]));
    if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--varo") varo = argv[i + 1];
  }
  if (varo.empty())
    if (auto dir = platform::executable_dir()) varo = dir->parent_path() / "cli" / "varo";
  const fs::path script = fs::path(VARO_SOURCE_DIR) / "testing" / "zotero" / "make_zotero_db.py";
  platform::TempDir tmp;
  const fs::path data = tmp.path() / "Zotero";
  std::map<std::string, std::string> env;
  for (const char* sub : {"home", "root", "config", "data", "cache"})
    fs::create_directories(tmp.path() / sub);
  env = {{"HOME", (tmp.path() / "home").string()},
         {"ORAV_ROOT", (tmp.path() / "root").string()},
         {"XDG_CONFIG_HOME", (tmp.path() / "config").string()},
         {"XDG_DATA_HOME", (tmp.path() / "data").string()},
         {"XDG_CACHE_HOME", (tmp.path() / "cache").string()},
         {"PATH", "/usr/bin:/bin"}};
  if (bench::time_once({"/usr/bin/python3", script.string(), data.string(), "--extra", std::to_string(items)},
                       env, std::chrono::minutes(10)) < 0)
    return 1;
  std::vector<double> imports, copies;
  for (int r = 0; r < runs; ++r) {
    const fs::path lib = tmp.path() / ("lib" + std::to_string(r));
    fs::create_directories(lib);
    imports.push_back(
        bench::time_once({varo.string(), "import", "zotero", data.string(), lib.string(), "--json"}, env,
                         std::chrono::minutes(30)));
    const fs::path copy = tmp.path() / ("copy" + std::to_string(r));
    copies.push_back(bench::time_once({"/bin/cp", "-r", (data / "storage").string(), copy.string()}, env,
                                      std::chrono::minutes(10)));
    if (imports.back() < 0 || copies.back() < 0) return 1;
  }
  const double imp = bench::median(imports), cp = bench::median(copies);
  std::printf(
      "zotero import of %ld items: %.0f ms (%.0f items/s); cp -r of the attachments: %.0f ms; ratio %.1f\n",
      items, imp, items * 1000.0 / imp, cp, imp / cp);
  return 0;
}
