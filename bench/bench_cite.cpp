// Citations: 1,000 library entries formatted as a bibliography in APA 7 and
// GB/T 7714 by our formatter, against pandoc's citeproc (the peer) on the
// same CSL-JSON items and the same CSL style in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "libs/kiv-cite/cite.h"
#include "libs/kiv-cite/engine/csl_engine.h"
#include "libs/platform/files.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr int kEntries = 1000;

json make_items() {
  std::mt19937 rng(7);
  const char* families[] = {"Smith", "Garcia", "Müller", "Okafor", "Tanaka", "Ivanova", "Brown", "Rossi"};
  const char* givens[] = {"John", "Maria", "Jürgen", "Ada", "Ken", "Olga", "Pat", "Luca"};
  const char* zh_family[] = {"张", "王", "李", "赵", "陈", "刘", "杨", "黄"};
  const char* zh_given[] = {"伟", "芳", "娜", "敏", "静", "磊", "强", "洋"};
  const char* types[] = {"article-journal", "book",   "chapter", "paper-conference",
                         "thesis",          "report", "webpage"};
  json items = json::array();
  for (int i = 0; i < kEntries; ++i) {
    bool zh = i % 3 == 0;
    json it;
    it["id"] = "item" + std::to_string(i);
    it["type"] = types[rng() % std::size(types)];
    json authors = json::array();
    int n = 1 + static_cast<int>(rng() % 5);
    for (int a = 0; a < n; ++a)
      authors.push_back(zh ? json{{"family", zh_family[rng() % 8]}, {"given", zh_given[rng() % 8]}}
                           : json{{"family", families[rng() % 8]}, {"given", givens[rng() % 8]}});
    it["author"] = authors;
    it["title"] =
        zh ? "关于第" + std::to_string(i) + "个问题的研究" : "A study of problem number " + std::to_string(i);
    it["container-title"] = zh ? "图书馆学刊" : "Journal of Examples";
    it["publisher"] = zh ? "科学出版社" : "Example Press";
    it["publisher-place"] = zh ? "北京" : "London";
    it["volume"] = std::to_string(1 + rng() % 40);
    it["issue"] = std::to_string(1 + rng() % 12);
    int p = 1 + static_cast<int>(rng() % 300);
    it["page"] = std::to_string(p) + "-" + std::to_string(p + 12);
    it["issued"] = json{{"date-parts", json::array({json::array({1990 + static_cast<int>(rng() % 35)})})}};
    if (i % 4 == 0) it["DOI"] = "10.1000/ex." + std::to_string(i);
    if (zh) it["language"] = "zh-CN";
    items.push_back(it);
  }
  return items;
}

kiv::cite::LoadedStyle style_for(const std::string& id) {
  return kiv::cite::style_load_builtin(*kiv::cite::builtin_style_by_name(id));
}

double pandoc_seconds(const json& items, const std::string& csl_text) {
  platform::TempDir dir;
  fs::path csl = dir.path() / "style.csl", bib = dir.path() / "items.json", md = dir.path() / "in.md";
  std::ofstream(csl) << csl_text;
  std::ofstream(bib) << items.dump();
  std::ofstream(md) << "---\nnocite: |\n  @*\n---\n\nText.\n";
  std::string cmd = "pandoc --citeproc -t plain --csl=" + csl.string() + " --bibliography=" + bib.string() +
                    " " + md.string() + " -o " + (dir.path() / "out.txt").string() + " 2>/dev/null";
  auto t0 = std::chrono::steady_clock::now();
  int rc = std::system(cmd.c_str());
  auto t1 = std::chrono::steady_clock::now();
  if (rc != 0) return -1;
  return std::chrono::duration<double>(t1 - t0).count();
}

void BM_Bibliography(benchmark::State& state, const std::string& style_id) {
  if (!kiv::cite::engine::engine_available()) {
    state.SkipWithError("built without the citation engine");
    return;
  }
  json items = make_items();
  kiv::cite::CiteLibrary lib = kiv::cite::csl_json_read(items.dump());
  kiv::cite::LoadedStyle style = style_for(style_id);
  kiv::cite::FormatOptions opts;
  opts.western = kiv::cite::western_ids(lib);
  std::vector<std::string> keys;
  for (const auto& it : lib.items) keys.push_back(it.id);
  // The first run builds the style's processor; it is kept for later runs.
  auto t0 = std::chrono::steady_clock::now();
  kiv::cite::bibliography_format(lib, style, keys, false, opts);
  double first = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double total = 0;
  std::size_t n = 0;
  for (auto _ : state) {
    auto a = std::chrono::steady_clock::now();
    auto out = kiv::cite::bibliography_format(lib, style, keys, false, opts);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
    n += out.bibliography.size();
    benchmark::DoNotOptimize(out);
  }
  double ours = static_cast<double>(n) / total;
  double peer = pandoc_seconds(items, style.text);
  state.counters["entries_per_s"] = ours;
  state.counters["first_run_s"] = first;
  if (peer > 0) {
    state.counters["pandoc_entries_per_s"] = kEntries / peer;
    state.counters["ratio_vs_pandoc"] = ours / (kEntries / peer);
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_Bibliography, apa, std::string("apa"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Bibliography, gbt7714, std::string("gbt7714-2025"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_MAIN();
