// Knowledge runs against the loopback cloud stand-in: `kb make-cards` over
// 200 library documents and `kb make-topic` landing a 30-chapter topic, as
// whole-program runs. The cloud side is the stand-in, so the figures are
// our own cost per document (upload, polling, card and chapter landing).
// The floor is writing the same notes straight to disk in this process.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "core/knowledge/curated_epub.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"
#include "tools/cloud_standin/service.h"

namespace {

namespace fs = std::filesystem;

// The number n * 100 + k keeps the body text distinct across documents as long as there are at
// most 100 sections: document 2, section 1 speaks of point 201.
std::string doc_text(int n, int sections) {
  std::string s = "---\ntitle: 文档 " + std::to_string(n) + "\n---\n";
  for (int k = 0; k < sections; ++k)
    s += "# 第 " + std::to_string(n) + " 篇第 " + std::to_string(k) + " 节\n\n这一节讲第 " +
         std::to_string(n * 100 + k) + " 个要点。它有两句话。还有第三句。\n\n";
  return s;
}

// The temporary folder lives as long as this object, so it must outlive the program run that reads
// the paths in docs.
struct Library {
  platform::TempDir dir;
  fs::path lib;
  std::vector<std::string> docs;
  Library(int count, int sections) {
    lib = dir.path() / "lib";
    fs::create_directories(lib / "docs");
    fs::create_directories(lib / ".varo");
    for (int n = 0; n < count; ++n) {
      const fs::path p = lib / "docs" / ("doc-" + std::to_string(n) + ".md");
      std::ofstream(p) << doc_text(n, sections);
      docs.push_back(p.string());
    }
  }
};

// Home, data root and XDG folders all point below the temporary folder, and the cloud address is
// the local stub's, so a run works on its own state.
std::map<std::string, std::string> env_for(const fs::path& home, const std::string& base) {
  return {{"HOME", (home / "home").string()},
          {"ORAV_ROOT", (home / "root").string()},
          {"XDG_CONFIG_HOME", (home / "xdg/config").string()},
          {"XDG_DATA_HOME", (home / "xdg/data").string()},
          {"XDG_CACHE_HOME", (home / "xdg/cache").string()},
          {"ORAV_CLOUD_URL", base},
          {"ORAV_TOKEN", "vk-standin-bench"},
          {"ORAV_NO_AUTO_UPDATE", "1"},
          {"PATH", "/usr/bin:/bin"}};
}

// The same number of card notes written straight to disk.
double floor_ms(const fs::path& folder, int notes) {
  fs::create_directories(folder);
  // The clock starts after the folder exists, so the floor covers only the notes. Each stream is a
  // temporary that closes at the end of its statement, so opening, writing and closing are all
  // counted.
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < notes; ++i)
    std::ofstream(folder / ("n" + std::to_string(i) + ".md")) << "---\nid: \"c\"\ntype: card\n---\n\n"
                                                              << doc_text(i, 1);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Cards use 200 documents of 3 sections, which makes 600 notes for the floor; a topic uses one
// document of 30 sections, which makes 30.
void run_kb(benchmark::State& state, bool topic) {
  const int docs = topic ? 1 : 200;
  const int sections = topic ? 30 : 3;
  for (auto _ : state) {
    state.PauseTiming();
    Library l(docs, sections);
    // The service needs the stub's address and the stub's handler needs the service, so the
    // pointer starts empty, is captured by reference and is filled once the stub is up. No request
    // arrives before that, as the program starts later. Declared before the stub, the service is
    // also destroyed after it, so the handler never outlives what it calls.
    std::unique_ptr<standin::Service> service;
    varo::testing::HttpStub stub{[&](const varo::testing::StubRequest& q) {
      standin::Response r = service->handle({q.method, q.target, q.headers, q.body});
      return varo::testing::StubResponse{r.status, r.headers, r.body};
    }};
    service = std::make_unique<standin::Service>(stub.base_url());
    std::vector<std::string> argv = {varo::testing::varo_program().string(), "kb",
                                     topic ? "make-topic" : "make-cards"};
    // All documents go into one command, so the start of the program is spread over them in
    // ms_per_doc.
    argv.insert(argv.end(), l.docs.begin(), l.docs.end());
    argv.push_back("--yes");
    argv.push_back("--json");
    state.ResumeTiming();
    const double ms =
        bench::time_once(argv, env_for(l.dir.path(), stub.base_url()), std::chrono::seconds(600));
    state.PauseTiming();
    // The floor is written with the timer paused and below the same temporary folder as the
    // library.
    const double fl = floor_ms(l.dir.path() / "floor", docs * sections);
    state.counters["ms"] = ms;
    state.counters["ms_per_doc"] = ms / docs;
    state.counters["ms_per_note"] = ms / (docs * sections);
    state.counters["floor_ms"] = fl;
    state.counters["ratio_to_floor"] = fl > 0 ? ms / fl : 0;
    state.counters["peak_mb"] = static_cast<double>(platform::ended_children_peak_memory()) / (1 << 20);
    // The timer has to be running again when the loop checks for its end, because the framework
    // stops it there itself.
    state.ResumeTiming();
  }
}

void BM_KbMakeCards200Docs(benchmark::State& s) { run_kb(s, false); }
void BM_KbMakeTopic30Chapters(benchmark::State& s) { run_kb(s, true); }
// One iteration is one whole run. The counters are assigned and not summed, so with more
// iterations they would show only the last.
BENCHMARK(BM_KbMakeCards200Docs)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_KbMakeTopic30Chapters)->Unit(benchmark::kMillisecond)->Iterations(1);

// A curated topic's chapter: headings, a quote, card references, a table
// and a footnote, about 4 KB.
std::string chapter_markdown(int n) {
  std::string s;
  for (int k = 0; k < 6; ++k) {
    // Sections start at level three, below the level-one chapter titles that the pandoc input
    // adds.
    s += "### 第 " + std::to_string(n) + " 章第 " + std::to_string(k) + " 节\n\n";
    s += "这一节讲[[卡片笔记法]]和[[间隔重复]]怎样一起用，**先写下来**，再回看。它有两句话。还有第三句。\n\n";
    s += "> 原文里的一句话，照录。\n>\n> —— 来自《文章 " + std::to_string(k) + "》(2024-01-01)\n\n";
    s += "| 做法 | 用处 |\n|---|---|\n| 记 | 不忘 |\n| 连 | 成网 |\n\n";
    // The label is the section number, so footnotes 0 to 5 are each defined once within a chapter.
    s += "- 第一条\n- 第二条，带脚注[^" + std::to_string(k) + "]\n\n[^" + std::to_string(k) + "]: 出处。\n\n";
  }
  return s;
}

// The curated e-book of 30 chapters built in this process, beside pandoc
// making an EPUB 3 of the same Markdown as a whole program.
void BM_CuratedEpub30Chapters(benchmark::State& state) {
  varo::knowledge::EpubRequest r;
  r.title = "卡片写作";
  std::string whole = "---\ntitle: 卡片写作\n---\n\n";
  for (int n = 1; n <= 30; ++n) {
    r.chapters.push_back({"第 " + std::to_string(n) + " 章", chapter_markdown(n)});
    // Both sides get the same chapter text; the title is a separate field for our builder and a
    // heading for pandoc.
    whole += "# 第 " + std::to_string(n) + " 章\n\n" + chapter_markdown(n) + "\n";
  }
  std::vector<double> ours;
  size_t bytes = 0;
  for (auto _ : state) {
    // Each build is also timed by hand, because the ratio below needs a median of single builds.
    auto t0 = std::chrono::steady_clock::now();
    bytes = varo::knowledge::curated_epub_build(r).size();
    ours.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  platform::TempDir dir;
  const fs::path in = dir.path() / "book.md";
  std::ofstream(in) << whole;
  std::vector<double> peer;
  // Pandoc runs after the benchmark loop, so its time stays out of the framework's figure. Its
  // samples include process start and file reading and writing, while ours cover only the build in
  // memory.
  for (int i = 0; i < 5; ++i)
    peer.push_back(bench::time_once(
        {"/usr/bin/pandoc", in.string(), "-t", "epub3", "-o", (dir.path() / "book.epub").string()},
        {{"PATH", "/usr/bin:/bin"}, {"HOME", dir.path().string()}}, std::chrono::seconds(120)));
  const double m = bench::median(ours), p = bench::median(peer);
  state.counters["ms"] = m;
  state.counters["ms_per_chapter"] = m / 30;
  state.counters["pandoc_ms"] = p;
  // A value below 1 means our build took less time than pandoc; 0 stands for a peer median that
  // was not positive.
  state.counters["ratio_to_pandoc"] = p > 0 ? m / p : 0;
  state.counters["epub_kb"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_CuratedEpub30Chapters)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
