// Web pages fetched from a loopback site and converted end to end: 200 pages
// (the saved real pages of the shared corpus, served in turn) through the
// guarded fetch (redirect loop, pinned resolution, retries), character-set
// decoding, readable-content extraction and Markdown.
//
//   bench_web_fetch [DIR]   DIR: the page corpus (default as bench_web_extract)
//
// Peer: curl fetching the same 200 addresses in one run (fetch only, no
// conversion), the floor of the transfer itself; the ratio is reported.
// Where Chromium is installed, the same 200 pages rendered in one headless
// browser, and the browser's start and close on its own.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/browser/browser.h"
#include "core/browser/browser_render.h"
#include "core/web/fetch_send.h"
#include "core/web/host_pace.h"
#include "core/web/page_extract.h"
#include "core/web/page_text.h"
#include "core/web/pre_block.h"
#include "libs/platform/files.h"
#include "testing/http_stub.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPages = 200;
std::vector<std::string> g_bodies;
std::unique_ptr<varo::testing::HttpStub> g_site;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string page_url(int i) { return g_site->base_url() + "/p/" + std::to_string(i); }

std::size_t to_markdown(const std::string& html, const std::string& url) {
  if (auto r = varo::default_extract(html, url)) return varo::pre_block_protect(r->html).size();
  return varo::pre_block_protect(html).size();
}

void BM_FetchAndConvert(benchmark::State& state) {
  // This run is the person running the program: loopback is granted here.
  varo::FetchContext context = varo::fetch_context_new(0, true);
  context.primary.direct = true;
  context.primary.proxy.reset();
  context.fallback.reset();
  std::size_t chars = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPages; ++i) {
      varo::host_slots_reset_for_tests();  // one loopback host: pacing would measure the sleep
      const varo::FetchedText page = varo::fetch_text(context, page_url(i), "varo-bot/1.2.6 (+bench)");
      chars += to_markdown(page.text, page.final_url);
    }
  }
  benchmark::DoNotOptimize(chars);
  state.counters["pages_per_s"] =
      benchmark::Counter(double(kPages) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CurlFetchOnly(benchmark::State& state, fs::path list) {
  for (auto _ : state) {
    const std::string cmd = "curl -s -o /dev/null --noproxy '*' -K '" + list.string() + "'";
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
  }
  state.counters["pages_per_s"] =
      benchmark::Counter(double(kPages) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_BrowserStartAndClose(benchmark::State& state) {
  for (auto _ : state) {
    auto b = varo::browser::Browser::launch({});
    b->close();
  }
}

void BM_BrowserRender(benchmark::State& state) {
  varo::browser::RenderOptions o;
  o.allow_loopback = true;  // this run is the person running the program
  o.settle = std::chrono::milliseconds(0);
  o.check_robots = false;
  o.lookup = [](const std::string&) { return std::vector<std::string>{}; };
  std::size_t chars = 0;
  for (auto _ : state) {
    auto session = varo::browser::browser_open_page(page_url(0), o);
    for (int i = 0; i < kPages; ++i) {
      const std::string url = page_url(i);
      session.browser->navigate(url);
      auto html = session.browser->evaluate("document.documentElement.outerHTML");
      chars += to_markdown(html.is_string() ? html.get<std::string>() : std::string(), url);
    }
    varo::browser::browser_close(session);
  }
  benchmark::DoNotOptimize(chars);
  state.counters["pages_per_s"] =
      benchmark::Counter(double(kPages) * double(state.iterations()), benchmark::Counter::kIsRate);
}

fs::path default_corpus() {
  if (const char* env = std::getenv("VARO_WEB_CORPUS"); env && *env) return env;
  return fs::path(VARO_SOURCE_DIR).parent_path() / "shared" / "corpus" / "web-pages";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  fs::path dir = argc > 1 ? fs::path(argv[1]) : default_corpus();
  if (!fs::is_directory(dir)) {
    std::fprintf(stderr, "no page corpus at %s\n", dir.string().c_str());
    return 1;
  }
  for (const auto& e : fs::directory_iterator(dir))
    if (fs::exists(e.path() / "source.html")) g_bodies.push_back(read_file(e.path() / "source.html"));
  if (g_bodies.empty()) return 1;
  g_site = std::make_unique<varo::testing::HttpStub>([](const varo::testing::StubRequest& r) {
    const int i = r.target.rfind("/p/", 0) == 0 ? std::atoi(r.target.c_str() + 3) : 0;
    return varo::testing::StubResponse{
        200, {{"Content-Type", "text/html"}}, g_bodies[static_cast<std::size_t>(i) % g_bodies.size()]};
  });
  const platform::TempDir scratch;
  const fs::path list = scratch.path() / "urls.txt";
  {
    std::ofstream out(list);
    for (int i = 0; i < kPages; ++i) out << "url = \"" << page_url(i) << "\"\noutput = \"/dev/null\"\n";
  }
  benchmark::RegisterBenchmark("WebFetch/ours_fetch_extract_markdown_200", BM_FetchAndConvert)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  if (std::system("curl --version >/dev/null 2>&1") == 0)
    benchmark::RegisterBenchmark("WebFetch/curl_fetch_only_200", BM_CurlFetchOnly, list)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  if (varo::browser::browser_executable_find()) {
    benchmark::RegisterBenchmark("Browser/start_and_close", BM_BrowserStartAndClose)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark("Browser/render_extract_markdown_200", BM_BrowserRender)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
  }
  benchmark::RunSpecifiedBenchmarks();
  g_site.reset();
  return 0;
}
