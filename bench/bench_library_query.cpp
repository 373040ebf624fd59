// Listing and searching a large library, all in this one call, taken in turn.
//
//   bench_library_query [--docs N] [--runs R] [--varo PATH] [--sqlite3 PATH]
//
// A library of N generated documents (default 100000) is synced once; then
// whole `varo` runs of `library list` (the first page), `library list --search`
// and `item show` are timed beside the `sqlite3` shell running the bare query
// each stands on over the same index file. Each line gives p50 and p95 of R
// runs (default 20) and the ratio of the medians. Then `library list --json`
// without `--cached` (the listing syncs the index with the folder first) on
// the library at rest, beside `--cached` and beside `find docs -name '*.md'`
// (the walk of the folder alone), with the peak memory of one run of each
// (GNU time); and once more after a body deep in the library was edited in
// place, which that listing must find.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/library_fixture.h"
#include "libs/platform/dynlib.h"
#include "libs/platform/files.h"

namespace {

using namespace bench;
using Argv = std::vector<std::string>;

// The index file of the profile's library: the one SQLite file under its data root.
fs::path index_file(const Profile& p) {
  fs::path found;
  for (const auto& e : fs::recursive_directory_iterator(p.dir / "root"))
    if (e.is_regular_file() && e.path().extension() == ".sqlite") found = e.path();
  return found;
}

struct Timed {
  double p50 = 0, p95 = 0;
  bool ok = true;
};

Timed runs_of(const Argv& argv, const Env& env, int runs) {
  std::vector<double> ms;
  Timed t;
  for (int r = 0; r < runs; ++r) {
    double m = run_ms(argv, env);
    if (m < 0) t.ok = false;
    ms.push_back(m);
  }
  t.p50 = percentile(ms, 50);
  t.p95 = percentile(ms, 95);
  return t;
}

void report(const char* what, const Timed& ours, const Timed& peer) {
  std::printf("%-34s varo p50 %8.1f ms  p95 %8.1f ms   sqlite3 p50 %7.1f ms  p95 %7.1f ms   ratio %.2f%s\n",
              what, ours.p50, ours.p95, peer.p50, peer.p95, peer.p50 > 0 ? ours.p50 / peer.p50 : 0.0,
              ours.ok && peer.ok ? "" : "   (a run failed)");
}

// Peak resident memory of one run in KiB (GNU time), or -1.
long peak_kib(const Argv& argv, const Env& env) {
  Argv timed = {"/usr/bin/time", "-f", "%M"};
  timed.insert(timed.end(), argv.begin(), argv.end());
  platform::ProgramRun r = platform::run_program(timed, std::chrono::minutes(30), env);
  if (!r.started || r.exit_code != 0) return -1;
  const auto nl = r.err.find_last_of('\n', r.err.size() >= 2 ? r.err.size() - 2 : 0);
  return std::atol(r.err.substr(nl == std::string::npos ? 0 : nl + 1).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  size_t docs_n = 100000;
  int runs = 20;
  fs::path varo;
  std::string sqlite = "sqlite3";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--docs") docs_n = static_cast<size_t>(std::max(1L, std::atol(argv[i + 1])));
    if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--varo") varo = argv[i + 1];
    if (a == "--sqlite3") sqlite = argv[i + 1];
  }
  if (varo.empty())
    if (auto dir = platform::executable_dir()) varo = dir->parent_path() / "cli" / "varo";
  const std::string v = varo.string();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  platform::TempDir tmp;
  Profile p(tmp.path() / "lib");
  const fs::path root = library_root(v, p);
  if (root.empty()) {
    std::fprintf(stderr, "could not find the library\n");
    return 1;
  }
  auto t0 = std::chrono::steady_clock::now();
  generate(root / "docs", docs_n);
  auto t1 = std::chrono::steady_clock::now();
  // The first listing syncs the whole index once; the timed ones read it as it is.
  double first = run_ms({v, "library", "list", root.string(), "--json"}, p.env);
  const fs::path db = index_file(p);
  if (first < 0 || db.empty()) {
    std::fprintf(stderr, "the first sync failed or left no index\n");
    return 1;
  }
  std::printf("library of %zu documents: generated in %.1f s, first (whole) sync %.1f s\n", docs_n,
              std::chrono::duration<double>(t1 - t0).count(), first / 1000);

  const std::string lib = root.string();
  const std::string needle = std::to_string(docs_n / 2 + 7);
  const fs::path item = root / "docs" / "2015-01-01" / "doc3";

  report(
      "library list (first 50)", runs_of({v, "library", "list", lib, "--cached", "--json"}, p.env, runs),
      runs_of({sqlite, "-readonly", db.string(),
               "SELECT rel, title, source, size, imported_at FROM items ORDER BY imported_at DESC LIMIT 50;"},
              p.env, runs));
  report("library list --search (relevance)",
         runs_of({v, "library", "list", lib, "--cached", "--search", needle, "--sort", "relevance", "--json"},
                 p.env, runs),
         runs_of({sqlite, "-readonly", db.string(),
                  "SELECT i.rel, i.title FROM items_fts f JOIN items i ON i.seq = f.rowid WHERE items_fts "
                  "MATCH '\"" +
                      needle + "\"' ORDER BY bm25(items_fts) LIMIT 50;"},
                 p.env, runs));
  report("item show (one record)", runs_of({v, "item", "show", item.string(), "--json"}, p.env, runs),
         runs_of(
             {sqlite, "-readonly", db.string(), "SELECT * FROM items WHERE rel = '2015-01-01/doc3/doc3.md';"},
             p.env, runs));
  const Argv synced = {v, "library", "list", lib, "--json"};
  const Argv cached = {v, "library", "list", lib, "--cached", "--json"};
  const Argv walk = {"find", (root / "docs").string(), "-name", "*.md"};
  std::string synced_out, cached_out;
  run_ms(synced, p.env, &synced_out);
  run_ms(cached, p.env, &cached_out);
  std::printf("library list with its sync and --cached give the same JSON: %s\n",
              synced_out == cached_out ? "yes" : "NO");
  const Timed sync_t = runs_of(synced, p.env, runs), cached_t = runs_of(cached, p.env, runs),
              walk_t = runs_of(walk, p.env, runs);
  std::printf(
      "%-34s varo p50 %8.1f ms  p95 %8.1f ms   --cached p50 %7.1f ms   find p50 %7.1f ms   ratio %.2f / "
      "%.2f\n",
      "library list (synced, at rest)", sync_t.p50, sync_t.p95, cached_t.p50, walk_t.p50,
      sync_t.p50 / std::max(0.001, cached_t.p50), sync_t.p50 / std::max(0.001, walk_t.p50));
  std::printf("%-34s varo %ld KiB   --cached %ld KiB   find %ld KiB\n", "peak memory",
              peak_kib(synced, p.env), peak_kib(cached, p.env), peak_kib(walk, p.env));
  // An edit in place deep in the library, its folders' times put back: no
  // folder stamp shows it, the listing must still find it.
  const fs::path body = root / "docs" / "2015-06-01" / "doc15100" / "doc15100.md";
  if (fs::exists(body)) {
    const auto item_t = fs::last_write_time(body.parent_path()),
               day_t = fs::last_write_time(body.parent_path().parent_path());
    std::ofstream(body) << "---\ntitle: Edited in place\nsource: csv\n---\n\nnewwordedited\n";
    fs::last_write_time(body.parent_path(), item_t);
    fs::last_write_time(body.parent_path().parent_path(), day_t);
    const double ms = run_ms(synced, p.env);
    std::string found;
    run_ms({v, "library", "list", lib, "--cached", "--search", "newwordedited", "--json"}, p.env, &found);
    std::printf("%-34s varo %8.1f ms   found by search: %s\n", "after an edit in place", ms,
                found.find("doc15100") != std::string::npos ? "yes" : "NO");
  }
  std::vector<double> start;
  for (int r = 0; r < runs; ++r) start.push_back(run_ms({v, "--version"}, p.env));
  std::printf("for scale: varo --version p50 %.1f ms\n", percentile(start, 50));
  return 0;
}
