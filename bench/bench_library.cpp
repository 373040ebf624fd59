// Library index: sync and search against their floors — a bare FTS5 insert
// of the same text, a bare directory walk, and a bare bm25 MATCH query.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/library/index/db.h"
#include "core/library/index/schema.h"
#include "core/library/index/search.h"
#include "core/library/index/sync.h"
#include "libs/platform/files.h"

namespace fs = std::filesystem;
using namespace varo::library;

namespace {

const char* kWords[] = {"neural",   "network", "learning", "model",   "data",    "analysis", "method",
                        "result",   "theory",  "system",   "process", "control", "signal",   "graph",
                        "language", "vision",  "robot",    "protein", "climate", "market",   "policy",
                        "history",  "culture", "energy",   "quantum", "matrix",  "vector",   "kernel",
                        "sample",   "error",   "bound",    "proof",   "design",  "survey",   "review"};
// Each character here must take exactly three bytes in UTF-8, because make_body cuts the string
// every three bytes. A space, ASCII letter or four-byte character would shift every cut after it
// and yield broken text.
const char* kCjk =
    "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可也你"
    "对生能而子那得于着下自之年过发后作里用道行所然家种事成方多经么去法学如都同现当"
    "没动面起看定天分还进好小部其些主样理心她本前开但因只从想实日军者意无力它与长把";

// bodies and titles run in parallel: entry i of both belongs to document i. A body is held without
// its front matter, while bytes counts the whole text written to the .md file.
struct Generated {
  platform::TempDir dir;
  fs::path root;
  std::vector<std::string> bodies, titles;
  uint64_t bytes = 0;
};

// Adds whole sentences until the target is reached, so the result may run slightly past it. Both
// kinds of sentence are near 60 bytes, so a 30% chance per sentence also gives about 30% of the
// bytes. With the phrase on, 30000 bytes hold about 500 sentences and, at 2% each, about ten
// mentions.
std::string make_body(std::mt19937& rng, size_t target, bool with_phrase) {
  std::string cjk = kCjk;
  std::vector<std::string> chars;
  for (size_t i = 0; i < cjk.size(); i += 3) chars.push_back(cjk.substr(i, 3));
  std::string out;
  out.reserve(target + 64);
  std::uniform_int_distribution<size_t> w(0, std::size(kWords) - 1), c(0, chars.size() - 1);
  std::uniform_int_distribution<int> pct(0, 99);
  while (out.size() < target) {
    if (pct(rng) < 30) {  // a CJK sentence, about 30% of the bytes
      for (int i = 0; i < 20; ++i) out += chars[c(rng)];
      out += "。";
    } else {
      for (int i = 0; i < 8; ++i) {
        out += kWords[w(rng)];
        out += ' ';
      }
      out += ".\n";
    }
    if (with_phrase && pct(rng) < 2) out += "机器学习";
  }
  return out;
}

// Documents 0..n-1 in day folders; every 20th mentions 机器学习, document 42
// carries a DOI in its record.
Generated& library_of(size_t n) {
  // One library per size serves every benchmark in the process. The unique_ptr keeps returned
  // references valid while other sizes are added.
  static std::map<size_t, std::unique_ptr<Generated>> cache;
  auto& g = cache[n];
  if (g) return *g;
  g = std::make_unique<Generated>();
  g->root = g->dir.path() / "lib";
  fs::create_directories(g->root / ".varo");
  // A fixed seed, started afresh for each size, makes a smaller library the exact beginning of a
  // larger one, so sizes differ only in their number of documents.
  std::mt19937 rng(12345);
  for (size_t i = 0; i < n; ++i) {
    // Month from i % 12, day from 10 to 18 by i % 9: document 42 gets month 07 and day 16, hence
    // 2024-07-16. The two cycles meet again after 36 documents, so there are at most 36 day
    // folders.
    std::string day = "2024-" + std::string(i % 12 < 9 ? "0" : "") + std::to_string(i % 12 + 1) + "-1" +
                      std::to_string(i % 9);
    // The number keeps titles, and so folders, unique although the words repeat: document 42 is
    // "result study 42".
    std::string title = std::string(kWords[i % std::size(kWords)]) + " study " + std::to_string(i);
    fs::path folder = g->root / "docs" / day / title;
    fs::create_directories(folder);
    std::string body = make_body(rng, 30000, i % 20 == 0);
    std::string text = "---\ntitle: " + title + "\nsource: pdf\ncreated: " + day + "T10:00:00Z\n---\n" + body;
    std::ofstream(folder / (title + ".md"), std::ios::binary) << text;
    // The DOI stands only in this record, not in the Markdown, so the DOI query can match only
    // through what the index takes from item.json.
    if (i == 42)
      std::ofstream(folder / "item.json")
          << R"({"schema":"varo.item/1","id":"BENCH234","type":"journalArticle","csl":{"title":")" << title
          << R"(","DOI":"10.5555/bench.42"}})";
    g->bytes += text.size();
    g->bodies.push_back(std::move(body));
    g->titles.push_back(title);
  }
  return *g;
}

// Call after the timing loop, when iterations() is final. The first argument must be the library
// size; paused time does not count towards the rate.
void docs_rate(benchmark::State& state) {
  state.counters["docs_per_s"] =
      benchmark::Counter(static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// Matching ".sqlite" anywhere in the path, not as the extension, also counts the -wal and -shm
// files SQLite keeps beside a database.
uint64_t index_bytes(const fs::path& cache) {
  uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(cache))
    if (e.is_regular_file() && e.path().string().find(".sqlite") != std::string::npos) total += e.file_size();
  return total;
}

void BM_SyncCold(benchmark::State& state) {
  auto& g = library_of(static_cast<size_t>(state.range(0)));
  uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new cache folder each time makes every sync start without an index. It is declared before
    // the handle, so the handle is destroyed first, while its folder still exists.
    platform::TempDir cache;
    state.ResumeTiming();
    auto h = index_open(g.root, cache.path());
    auto r = index_sync(h, false);
    benchmark::DoNotOptimize(r.summary.written);
    state.PauseTiming();
    bytes = index_bytes(cache.path());
    state.ResumeTiming();
  }
  docs_rate(state);
  state.counters["index_bytes_per_doc"] = static_cast<double>(bytes) / static_cast<double>(state.range(0));
}

void bare_fts_insert(benchmark::State& state, bool with_body) {
  auto& g = library_of(static_cast<size_t>(state.range(0)));
  uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    platform::TempDir cache;
    std::string path = (cache.path() / "bare.sqlite").string();
    state.ResumeTiming();
    {
      // The inner block ends the statement, transaction and database before timing pauses, so
      // closing is timed and the size is taken afterwards.
      Db db = Db::open(path);
      db.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
      db.exec("CREATE VIRTUAL TABLE f USING fts5(title, body, " + fts_table_options() + ")");
      // One transaction spans all rows; without it each insert would commit on its own and the
      // floor would measure commits.
      Tx tx(db);
      Stmt ins(db, "INSERT INTO f(rowid, title, body) VALUES (?1, ?2, ?3)");
      for (size_t i = 0; i < g.bodies.size(); ++i) {
        ins.reset();
        // The conditional makes a temporary string, which lives until the end of this whole
        // expression, so it must stay in one chain with run().
        ins.bind(1, static_cast<int64_t>(i + 1))
            .bind(2, g.titles[i])
            .bind(3, with_body ? g.bodies[i] : "")
            .run();
      }
      tx.commit();
    }
    state.PauseTiming();
    bytes = index_bytes(cache.path());
    state.ResumeTiming();
  }
  docs_rate(state);
  state.counters["index_bytes_per_doc"] = static_cast<double>(bytes) / static_cast<double>(state.range(0));
}
void BM_BareFtsInsertTitles(benchmark::State& s) { bare_fts_insert(s, false); }
void BM_BareFtsInsertBodies(benchmark::State& s) { bare_fts_insert(s, true); }

struct Synced {
  // Declared before h so that the handle is destroyed before its folder.
  platform::TempDir cache;
  std::unique_ptr<IndexHandle> h;
};

// An index whose bodies are in the full-text table: a first small sync, then
// the rest incrementally (incremental syncs do not defer bodies).
Synced& synced_of(size_t n) {
  static std::map<size_t, std::unique_ptr<Synced>> cache;
  auto& s = cache[n];
  if (s) return *s;
  auto& g = library_of(n);
  s = std::make_unique<Synced>();
  // Outside the library root, so the first sync cannot see the held folders, yet in the same
  // temporary folder, so moving them is a plain rename.
  fs::path hold = g.dir.path() / "hold";
  fs::create_directories(hold);
  std::vector<fs::path> days;
  for (const auto& e : fs::directory_iterator(g.root / "docs")) days.push_back(e.path());
  // Directory order is unspecified; sorting fixes which day stays for the first sync. That is
  // 2024-01-10, with 28 of 1000 documents.
  std::sort(days.begin(), days.end());
  for (size_t i = 1; i < days.size(); ++i) fs::rename(days[i], hold / days[i].filename());
  s->h = std::make_unique<IndexHandle>(index_open(g.root, s->cache.path()));
  index_sync(*s->h, false);
  // Everything goes back before the second sync, which also leaves the shared library whole for
  // the other benchmarks.
  for (size_t i = 1; i < days.size(); ++i) fs::rename(hold / days[i].filename(), days[i]);
  index_sync(*s->h, false);
  return *s;
}

void BM_SyncUnchanged(benchmark::State& state) {
  auto& s = synced_of(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = index_sync(*s.h, false);
    // Any change would mean the loop timed index writes instead of the check that finds nothing to
    // do.
    if (r.summary.changed) state.SkipWithError("an unchanged library changed the index");
  }
  docs_rate(state);
}

void BM_BareWalk(benchmark::State& state) {
  auto& g = library_of(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    size_t n = 0;
    // Asking each file for its size makes the walk read file metadata, not just names.
    for (const auto& e : fs::recursive_directory_iterator(g.root / "docs"))
      if (e.is_regular_file()) n += e.file_size() > 0;
    benchmark::DoNotOptimize(n);
  }
  docs_rate(state);
}

const char* kQueries[] = {"network", "\"机器学习\"", "10.5555/bench.42", "network -learning"};
// The same queries in FTS5 syntax, matched to kQueries by position, so edit both together. The
// four-character phrase becomes three overlapping pairs, the DOI splits at its punctuation, and
// the minus becomes NOT.
const char* kBareQueries[] = {"network", "\"机器 器学 学习\"", "\"10 5555 bench 42\"",
                              "network NOT learning"};

// Sorts the caller's samples in place. With 100 samples it reads indexes 50 and 95; with one, both
// give index 0. No samples means no counters.
void percentiles(benchmark::State& state, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  if (us.empty()) return;
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p95_us"] = us[std::min(us.size() - 1, us.size() * 95 / 100)];
}

void BM_Search(benchmark::State& state) {
  auto& s = synced_of(static_cast<size_t>(state.range(0)));
  const char* q = kQueries[state.range(1)];
  std::vector<double> us;
  for (auto _ : state) {
    // Each query is timed by itself because percentiles need single samples, which the framework's
    // mean does not give.
    auto t0 = std::chrono::steady_clock::now();
    auto r = index_search_tx(*s.h, q, SearchLayer::Item, 20);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(r.total);
  }
  percentiles(state, us);
  state.SetLabel(q);
}

void BM_BareMatch(benchmark::State& state) {
  auto& s = synced_of(static_cast<size_t>(state.range(0)));
  const char* q = kBareQueries[state.range(1)];
  std::vector<double> us;
  // Prepared once outside the loop, on the same index BM_Search uses and with the same limit of
  // 20. FTS5 gives better matches lower bm25 values, so ascending order puts the best first.
  Stmt st(s.h->db, "SELECT rowid FROM items_fts WHERE items_fts MATCH ?1 ORDER BY bm25(items_fts) LIMIT 20");
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    st.reset();
    st.bind(1, q);
    int n = 0;
    while (st.step()) ++n;
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(n);
  }
  percentiles(state, us);
  state.SetLabel(q);
}

}  // namespace

// 1k and 10k by default; VARO_BENCH_LARGE=1 adds 100k (about 3 GB of
// generated documents and a quarter of an hour).
std::vector<int64_t> sizes() {
  std::vector<int64_t> v{1000, 10000};
  if (const char* e = std::getenv("VARO_BENCH_LARGE"); e && std::string(e) == "1") v.push_back(100000);
  return v;
}
// Apply calls this at registration, before main runs, so VARO_BENCH_LARGE must be set before the
// program starts.
void by_size(benchmark::internal::Benchmark* b) {
  for (auto n : sizes()) b->Arg(n);
}
// Every size with every query index: 8 runs by default, 12 with the large size. The indexes must
// stay within both query arrays.
void by_size_and_query(benchmark::internal::Benchmark* b) { b->ArgsProduct({sizes(), {0, 1, 2, 3}}); }

BENCHMARK(BM_SyncCold)->Apply(by_size)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BareFtsInsertTitles)->Apply(by_size)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BareFtsInsertBodies)->Apply(by_size)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SyncUnchanged)->Apply(by_size)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareWalk)->Apply(by_size)->Unit(benchmark::kMillisecond)->Iterations(5);
// The fixed count is also the number of samples behind the percentiles; far fewer would make p95
// little more than the maximum.
BENCHMARK(BM_Search)->Apply(by_size_and_query)->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_BareMatch)->Apply(by_size_and_query)->Unit(benchmark::kMicrosecond)->Iterations(100);

BENCHMARK_MAIN();
