// Landing cost against library size, all in this one call, taken in turn.
//
//   bench_library_landing [--docs N] [--batch M] [--runs R] [--varo PATH] [--keep DIR]
//
// One small CSV landed into a library of N generated documents (default 100000) beside the same
// landing into an empty library; then a batch of M small files (default 1000) landed into the big
// library beside the same batch written with `-o`. Each line gives the median wall time of R whole
// runs (default 5; 3 for batches) and the ratio. The big library is generated once into a temporary
// folder, one document in a hundred a failed conversion, and synced by one untimed landing first.
// First of all, the first conversion into a new library (a new data root and home each run, so the
// library and its index are made by that run) beside the same conversion with `-o` in a new profile;
// then one conversion into a library that was used and emptied again (its index there and synced;
// once with nothing left in its documents folder, once with the day folders left) beside the same
// conversion with `-o` in that profile.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bench/library_fixture.h"
#include "libs/platform/dynlib.h"
#include "libs/platform/files.h"
#include "libs/platform/run.h"

namespace {

using namespace bench;
using Argv = std::vector<std::string>;

void report(const char* what, double ours, const char* peer_label, double peer) {
  std::printf("%-44s %9.1f ms   %-24s %9.1f ms   ratio %.2f\n", what, ours, peer_label, peer,
              peer > 0 ? ours / peer : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  size_t docs_n = 100000, batch_n = 1000;
  int runs = 5;
  fs::path varo, keep;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--docs") docs_n = static_cast<size_t>(std::max(0L, std::atol(argv[i + 1])));
    if (a == "--batch") batch_n = static_cast<size_t>(std::max(1L, std::atol(argv[i + 1])));
    if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--varo") varo = argv[i + 1];
    if (a == "--keep") keep = argv[i + 1];
  }
  if (varo.empty())
    if (auto dir = platform::executable_dir()) varo = dir->parent_path() / "cli" / "varo";
  const std::string v = varo.string();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // long runs: each line as soon as it is known

  // --keep leaves both profiles in DIR (new and empty before), to profile single runs afterwards.
  std::optional<platform::TempDir> tmp;
  if (keep.empty()) tmp.emplace();
  const fs::path base = keep.empty() ? tmp->path() : keep;

  {
    std::vector<double> first_lib, first_o;
    for (int r = 0; r < std::max(runs, 7); ++r) {
      Profile lib(base / ("first-lib-" + std::to_string(r))), out(base / ("first-o-" + std::to_string(r)));
      first_lib.push_back(run_ms({v, small_csv(lib).string()}, lib.env));
      first_o.push_back(run_ms({v, small_csv(out).string(), "-o", (out.dir / "out").string()}, out.env));
    }
    report("first conversion into a new library", median(first_lib), "the same with -o", median(first_o));
  }

  // A library that was used and emptied again: its index is there, synced, its documents folder
  // holds only the run's bookkeeping (and, the second time, the day folders the documents were in).
  // Each run lands into it as it was, then what it landed goes and an untimed listing syncs the index.
  for (bool day_folders_left : {false, true}) {
    Profile used(base / (day_folders_left ? "used-days" : "used"));
    const fs::path used_root = library_root(v, used);
    if (used_root.empty()) {
      std::fprintf(stderr, "could not find the library\n");
      return 1;
    }
    auto empty_again = [&] {
      std::error_code ec;
      std::vector<fs::path> gone;
      if (day_folders_left) {
        for (auto it = fs::recursive_directory_iterator(used_root / "docs", ec);
             it != fs::recursive_directory_iterator(); it.increment(ec))
          if (it->is_regular_file(ec) && it.depth() > 0 && !it->path().filename().string().starts_with("."))
            gone.push_back(it->path().parent_path());
      } else {
        for (const auto& e : fs::directory_iterator(used_root / "docs", ec))
          if (!e.path().filename().string().starts_with(".")) gone.push_back(e.path());
      }
      for (const auto& e : fs::directory_iterator(used_root / "originals", ec)) gone.push_back(e.path());
      for (const auto& g : gone) fs::remove_all(g, ec);
      run_ms({v, "library", "list", used_root.string(), "--json"}, used.env);
    };
    std::vector<double> into, with_o;
    for (int r = 0; r < std::max(runs, 7); ++r) {
      empty_again();
      into.push_back(run_ms({v, small_csv(used).string()}, used.env));
      fs::remove_all(used.dir / "out");
      with_o.push_back(run_ms({v, small_csv(used).string(), "-o", (used.dir / "out").string()}, used.env));
    }
    report(day_folders_left ? "1 file into it, day folders left" : "1 file into a used, emptied library",
           median(into), "the same with -o", median(with_o));
  }

  Profile empty(base / "empty"), big(base / "big");
  const fs::path empty_root = library_root(v, empty), big_root = library_root(v, big);
  if (empty_root.empty() || big_root.empty()) {
    std::fprintf(stderr, "could not find the libraries\n");
    return 1;
  }
  auto t0 = std::chrono::steady_clock::now();
  generate(big_root / "docs", docs_n, 100);
  auto t1 = std::chrono::steady_clock::now();
  // The first landing after generation syncs the whole index once.
  double first = run_ms({v, small_csv(big).string()}, big.env);
  std::printf("library of %zu documents: generated in %.1f s, first (whole) sync landing %.1f s\n", docs_n,
              std::chrono::duration<double>(t1 - t0).count(), first / 1000);

  std::vector<double> one_big, one_empty;
  for (int r = 0; r < runs; ++r) {
    one_big.push_back(run_ms({v, small_csv(big).string()}, big.env));
    one_empty.push_back(run_ms({v, small_csv(empty).string()}, empty.env));
  }
  char label[64];
  std::snprintf(label, sizeof label, "1 file into %zu documents", docs_n);
  report(label, median(one_big), "into an empty library", median(one_empty));

  const fs::path out = big.dir / "out";
  std::vector<double> into, with_o;
  for (int r = 0; r < std::max(1, std::min(runs, 3)); ++r) {
    Argv lib_args{v, "batch"}, out_args{v, "batch"};
    for (size_t i = 0; i < batch_n; ++i) {
      lib_args.push_back(small_csv(big).string());
      out_args.push_back(small_csv(big).string());
    }
    out_args.insert(out_args.end(), {"-o", out.string()});
    fs::remove_all(out);
    into.push_back(run_ms(lib_args, big.env));
    with_o.push_back(run_ms(out_args, big.env));
  }
  std::snprintf(label, sizeof label, "batch of %zu into %zu documents", batch_n, docs_n);
  report(label, median(into), "the same batch with -o", median(with_o));
  return 0;
}
