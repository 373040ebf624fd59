// Layout time per page: generated pages of text items (one column, two
// columns, and pages holding a drawn table) through reading order and the
// Markdown layout, for documents of 1, 50 and 500 pages.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "libs/strata/layout/page_layout.h"
#include "libs/strata/order/projection.h"

namespace {

strata::TextItem word_run(std::string text, float x, float y, float size = 10.0f) {
  strata::TextItem t;
  t.width = 0.5f * size * static_cast<float>(text.size());
  t.text = std::move(text);
  t.x = x;
  t.y = y;
  t.height = size;
  t.font_size = size;
  t.font_name = "Times-Roman";
  return t;
}

const char* kWords[] = {"layout", "of",   "the",     "page", "reads", "in",
                        "order",  "with", "columns", "and",  "tables"};

std::string sentence(int seed, int words) {
  std::string s;
  for (int i = 0; i < words; ++i) {
    if (i) s += ' ';
    s += kWords[(seed * 7 + i * 3) % 11];
  }
  return s;
}

enum Kind { kOneColumn = 0, kTwoColumns = 1, kTable = 2 };

strata::PageText make_page(int kind, uint32_t number) {
  strata::PageText p;
  p.width = 612;
  p.height = 792;
  p.page_number = number;
  p.items.push_back(word_run("Running header of the journal", 200, 30, 8));
  p.items.push_back(word_run("Section " + std::to_string(number), 72, 60, 18));
  float y = 100;
  if (kind == kTwoColumns) {
    for (int r = 0; r < 45; ++r, y += 13) {
      p.items.push_back(word_run(sentence(r, 7), 72, y));
      p.items.push_back(word_run(sentence(r + 3, 7), 320, y));
    }
  } else {
    for (int r = 0; r < 20; ++r, y += 13) p.items.push_back(word_run(sentence(r, 14), 72, y));
  }
  if (kind == kTable) {
    y += 20;
    float top = y;
    for (int r = 0; r < 8; ++r, y += 20)
      for (int c = 0; c < 4; ++c)
        p.items.push_back(word_run("cell " + std::to_string(r * 4 + c), 80.0f + c * 110, y + 5));
    for (int r = 0; r <= 8; ++r)
      p.graphics.push_back(strata::LineSegment{72, top + r * 20, 512, top + r * 20, 1});
    for (int c = 0; c <= 4; ++c)
      p.graphics.push_back(strata::LineSegment{72.0f + c * 110, top, 72.0f + c * 110, top + 160, 1});
    for (int r = 0; r < 10; ++r, y += 13) p.items.push_back(word_run(sentence(r, 14), 72, y));
  }
  p.items.push_back(word_run(std::to_string(number), 303, 760, 9));
  return p;
}

void BM_Layout(benchmark::State& state) {
  int kind = static_cast<int>(state.range(0));
  int pages = static_cast<int>(state.range(1));
  std::vector<strata::PageText> input;
  for (int i = 0; i < pages; ++i) input.push_back(make_page(kind, static_cast<uint32_t>(i + 1)));
  for (auto _ : state) {
    std::vector<strata::ProjectedPage> projected;
    strata::project_pages(input, projected);
    std::string md = strata::layout_document(projected, {}, false);
    benchmark::DoNotOptimize(md);
  }
  // Seconds per page (shown with its unit).
  state.counters["per_page"] =
      benchmark::Counter(static_cast<double>(pages),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(kind == kOneColumn ? "one column" : kind == kTwoColumns ? "two columns" : "table");
}
BENCHMARK(BM_Layout)
    ->ArgsProduct({{kOneColumn, kTwoColumns, kTable}, {1, 50, 500}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
