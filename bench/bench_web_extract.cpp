// Readable-content extraction of saved real web pages against the article a
// widely used reader view keeps for the same page.
//
//   bench_web_extract [DIR]     prints, per page and on average, the word-level
//                               recall and precision of our Markdown against
//                               the page's expected.html, then runs the timings
//   bench_web_extract --page NAME [DIR]   prints our Markdown of one page
//   bench_web_extract --fragment NAME [DIR]   prints the extracted HTML of one page
//   bench_web_extract --scaling [MB]   one long manual page (a side table of
//                               contents, then every chapter in <main>, about
//                               MB megabytes, default 4.4) cut to a quarter, a
//                               half and the whole, each converted by us and by
//                               pandoc; time must grow in step with the size
//
// DIR holds one folder per page with `source.html` and `expected.html`; it
// defaults to the shared corpus beside the project (`../shared/corpus/web-pages`
// from the project root) or to $VARO_WEB_CORPUS.
//
// Words: lower-cased runs of letters and digits; every CJK character is a word
// of its own. Link and image targets of the Markdown are left out, so only
// text is compared. Recall = words of the expected article found in ours
// (multiset intersection) / words of the expected article; precision = the
// same intersection / our words. The peer is pandoc converting the whole page
// to Markdown (no extraction), on the same bytes, in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/convert/html_local.h"
#include "core/error/error.h"
#include "core/items/text_util.h"
#include "core/meta/html_doc.h"
#include "core/web/page_extract.h"
#include "core/web/page_html.h"
#include "libs/platform/files.h"
#include "libs/textkit/utf8.h"

namespace fs = std::filesystem;

namespace {

struct Page {
  std::string name;
  std::string source;    // bytes
  std::string expected;  // expected article, as text
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

char32_t next_cp(std::string_view s, std::size_t& i) { return textkit::utf8_next(s, i); }

bool cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FFFF);
}

// Letters and digits beyond ASCII, roughly: everything that is not
// punctuation, a symbol block or white space.
bool word_char(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (c == 0xA0 || (c >= 0x2000 && c <= 0x2BFF) || (c >= 0x3000 && c <= 0x303F) ||
      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) ||
      (c >= 0xFF5B && c <= 0xFF65) || (c >= 0xA1 && c <= 0xBF) || c == 0xD7 || c == 0xF7 || c == 0xFFFD)
    return false;
  return true;
}

std::unordered_map<std::string, std::size_t> words(std::string_view text) {
  std::unordered_map<std::string, std::size_t> bag;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) ++bag[word];
    word.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = next_cp(text, i);
    if (cjk(c)) {
      flush();
      varo::items::utf8_append(word, c);
      flush();
    } else if (word_char(c)) {
      if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
      varo::items::utf8_append(word, c);
    } else {
      flush();
    }
  }
  flush();
  return bag;
}

// Markdown without link and image targets and without raw tags.
std::string markdown_text(const std::string& md) {
  std::string out;
  out.reserve(md.size());
  for (std::size_t i = 0; i < md.size(); ++i) {
    if (md[i] == ']' && i + 1 < md.size() && md[i + 1] == '(') {
      std::size_t depth = 0, j = i + 1;
      for (; j < md.size(); ++j) {
        if (md[j] == '(') ++depth;
        if (md[j] == ')' && --depth == 0) break;
        if (md[j] == '\n') break;
      }
      out += ' ';
      i = j;
      continue;
    }
    if (md[i] == '<') {
      const auto gt = md.find('>', i);
      const auto nl = md.find('\n', i);
      if (gt != std::string::npos && gt < nl) {
        out += ' ';
        i = gt;
        continue;
      }
    }
    out += md[i];
  }
  return out;
}

struct Score {
  std::size_t expected = 0, ours = 0, common = 0;
  double recall() const { return expected ? double(common) / double(expected) : 1; }
  double precision() const { return ours ? double(common) / double(ours) : 0; }
};

Score score(const std::string& expected_text, const std::string& our_text) {
  const auto e = words(expected_text), o = words(our_text);
  Score s;
  for (const auto& [w, n] : e) s.expected += n;
  for (const auto& [w, n] : o) {
    s.ours += n;
    if (auto it = e.find(w); it != e.end()) s.common += std::min(n, it->second);
  }
  return s;
}

std::string ours(const Page& p) {
  try {
    return markdown_text(varo::html_local_to_markdown(varo::html_bytes_decode(p.source)));
  } catch (const varo::Error&) {
    return {};
  }
}

std::string pandoc_markdown(const Page& p, const fs::path& scratch) {
  const fs::path in = scratch / "page.html", out = scratch / "page.md";
  {
    std::ofstream f(in, std::ios::binary);
    f << p.source;
  }
  const std::string cmd =
      "pandoc -f html -t gfm --wrap=none '" + in.string() + "' -o '" + out.string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  return markdown_text(read_file(out));
}

fs::path default_corpus() {
  if (const char* env = std::getenv("VARO_WEB_CORPUS"); env && *env) return env;
  return fs::path(VARO_SOURCE_DIR).parent_path() / "shared" / "corpus" / "web-pages";
}

std::vector<Page> load(const fs::path& dir) {
  std::vector<Page> pages;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!fs::exists(e.path() / "source.html") || !fs::exists(e.path() / "expected.html")) continue;
    Page p;
    p.name = e.path().filename().string();
    p.source = read_file(e.path() / "source.html");
    varo::meta::HtmlDoc doc(read_file(e.path() / "expected.html"));
    p.expected = varo::html_visible_text(doc.root());
    pages.push_back(std::move(p));
  }
  std::sort(pages.begin(), pages.end(), [](const Page& a, const Page& b) { return a.name < b.name; });
  return pages;
}

// A long manual printed as one page: a side table of contents, then every
// chapter in <main> as a section of headings, paragraphs, lists and code.
// The last chapter (the language's grammar, say) holds a fifth of the
// paragraphs, so that the scored extraction keeps it alone and the broad one
// (all of <main>) is compared with it, its text found only far into the page. `paragraphs` in all, about 330
// bytes each.
std::string long_manual_page(std::size_t paragraphs) {
  std::string toc, body;
  const std::size_t last = std::max<std::size_t>(paragraphs / 5, 1);
  std::size_t left = paragraphs - last;
  for (std::size_t c = 0;; ++c) {
    const std::string n = std::to_string(c + 1);
    std::size_t here = std::min<std::size_t>(left, 6);
    const bool final = here == 0;
    if (final) here = last;
    left -= final ? 0 : here;
    toc += "<li><a href=\"#ch" + n + "\">" + n + ". Chapter " + n + "</a></li>\n";
    body += "<section id=\"ch" + n + "\"><div class=\"chapter\"><h2>" + n + ". Chapter " + n +
            " of the reference</h2>\n<div class=\"text\">\n";
    for (std::size_t p = 0; p < here; ++p)
      body += "<p>Paragraph " + std::to_string(p) + " of chapter " + n + " explains how an item of kind " +
              std::to_string(p * 7 + c) +
              " is declared, which names it brings into scope, how its visibility is decided and what the "
              "compiler checks before it accepts it. See <a href=\"#ch" +
              std::to_string(c / 2 + 1) + "\">the related chapter</a> for the rules that apply.</p>\n";
    body += "</div>\n<ul><li>first rule of " + n + "</li><li>second rule of " + n + "</li></ul>\n";
    body += "<pre><code>fn item_" + n + "(x: u32) -> u32 {\n    x * " + n +
            "\n}\n</code></pre>\n</div></section>\n";
    if (final) break;
  }
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>The Reference</title></head><body>\n"
         "<nav class=\"sidebar\"><ol class=\"chapter\">\n" +
         toc + "</ol></nav>\n<main><h1>The Reference</h1>\n" + body + "</main></body></html>\n";
}

// Quarter, half and whole of the long page: our conversion (median of three)
// beside pandoc's (once) on the same bytes, and the time per megabyte.
int scaling_report(double megabytes, const fs::path& scratch) {
  const std::size_t whole = std::max<std::size_t>(20, static_cast<std::size_t>(megabytes * 1e6 / 330));
  const bool have_pandoc = std::system("pandoc --version >/dev/null 2>&1") == 0;
  std::printf("%-8s %9s %9s %9s %10s %10s %10s %7s\n", "part", "bytes", "scored", "broad", "ours ms",
              "ms per MB", "pandoc ms", "ratio");
  for (std::size_t div : {4, 2, 1}) {
    Page page{"long", long_manual_page(whole / div), {}};
    std::vector<double> times;
    for (int run = 0; run < 3; ++run) {
      auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(ours(page));
      times.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    double peer = 0;
    if (have_pandoc) {
      auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(pandoc_markdown(page, scratch));
      peer = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    // What the choice between the two extractions compares.
    const auto scored = varo::readability_extract(page.source, varo::kLocalPageBase);
    const auto broad = varo::broad_extract(page.source);
    const double mb = double(page.source.size()) / 1e6;
    std::printf("%-8s %9zu %9zu %9zu %10.0f %10.0f %10.0f %7.2f\n",
                div == 1   ? "whole"
                : div == 2 ? "half"
                           : "quarter",
                page.source.size(), scored ? scored->html.size() : 0, broad ? broad->raw_html.size() : 0,
                times[1], times[1] / mb, peer, peer > 0 ? times[1] / peer : 0.0);
  }
  return 0;
}

std::vector<Page> g_pages;

void report(const fs::path& scratch) {
  struct Row {
    std::string name;
    Score ours, pandoc;
  };
  std::vector<Row> rows;
  const bool have_pandoc = std::system("pandoc --version >/dev/null 2>&1") == 0;
  for (const Page& p : g_pages) {
    Row r{p.name, score(p.expected, ours(p)), {}};
    if (have_pandoc) r.pandoc = score(p.expected, pandoc_markdown(p, scratch));
    rows.push_back(r);
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return a.ours.recall() + a.ours.precision() < b.ours.recall() + b.ours.precision();
  });
  std::printf("%-44s %8s %8s %7s %7s %9s %9s\n", "page", "expected", "ours", "recall", "precis", "pd.recall",
              "pd.precis");
  double r = 0, pr = 0, pdr = 0, pdp = 0;
  for (const Row& row : rows) {
    std::printf("%-44s %8zu %8zu %7.3f %7.3f %9.3f %9.3f\n", row.name.c_str(), row.ours.expected,
                row.ours.ours, row.ours.recall(), row.ours.precision(), row.pandoc.recall(),
                row.pandoc.precision());
    r += row.ours.recall();
    pr += row.ours.precision();
    pdr += row.pandoc.recall();
    pdp += row.pandoc.precision();
  }
  const double n = rows.empty() ? 1 : double(rows.size());
  std::printf("%-44s %8s %8s %7.3f %7.3f %9.3f %9.3f\n", "average over pages", "", "", r / n, pr / n, pdr / n,
              pdp / n);
  std::size_t lost = 0, noisy = 0;
  double f1 = 0, pd_f1 = 0;
  auto f1_of = [](double a, double b) { return a + b > 0 ? 2 * a * b / (a + b) : 0.0; };
  for (const Row& row : rows) {
    if (row.ours.recall() < 0.5) ++lost;
    if (row.ours.precision() < 0.5) ++noisy;
    f1 += f1_of(row.ours.recall(), row.ours.precision());
    pd_f1 += f1_of(row.pandoc.recall(), row.pandoc.precision());
  }
  std::printf("mean word F1 over pages: %.3f (pandoc %.3f)\n", f1 / n, pd_f1 / n);
  std::printf("pages with recall < 0.5: %zu; with precision < 0.5: %zu (of %zu)\n\n", lost, noisy,
              rows.size());
}

void BM_ExtractAll(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const Page& p : g_pages) {
      std::string md = ours(p);
      benchmark::DoNotOptimize(md);
      bytes += p.source.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["pages_per_s"] =
      benchmark::Counter(double(g_pages.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PandocAll(benchmark::State& state, fs::path scratch) {
  for (auto _ : state)
    for (const Page& p : g_pages) benchmark::DoNotOptimize(pandoc_markdown(p, scratch));
  state.counters["pages_per_s"] =
      benchmark::Counter(double(g_pages.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string only;
  bool fragment = false;
  fs::path dir = default_corpus();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--scaling") {
      const platform::TempDir scratch_dir;
      return scaling_report(i + 1 < argc ? std::atof(argv[i + 1]) : 4.4, scratch_dir.path());
    }
    if ((a == "--page" || a == "--fragment") && i + 1 < argc) {
      fragment = a == "--fragment";
      only = argv[++i];
    } else
      dir = a;
  }
  if (!fs::is_directory(dir)) {
    std::fprintf(stderr, "no page corpus at %s\n", dir.string().c_str());
    return 1;
  }
  g_pages = load(dir);
  if (!only.empty()) {
    for (const Page& p : g_pages)
      if (p.name == only) {
        try {
          if (fragment) {
            auto r = varo::default_extract(varo::html_bytes_decode(p.source), varo::kLocalPageBase);
            std::cout << (r ? r->title + "\n----\n" + r->html : std::string("(nothing)")) << "\n";
            continue;
          }
          std::cout << varo::html_local_to_markdown(varo::html_bytes_decode(p.source));
        } catch (const varo::Error& e) {
          std::cout << "error: " << e.message() << "\n";
        }
      }
    return 0;
  }
  const platform::TempDir scratch_dir;
  const fs::path scratch = scratch_dir.path();
  report(scratch);
  benchmark::RegisterBenchmark("WebExtract/ours_all_pages", BM_ExtractAll)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  if (std::system("pandoc --version >/dev/null 2>&1") == 0)
    benchmark::RegisterBenchmark("WebExtract/pandoc_all_pages", BM_PandocAll, scratch)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
