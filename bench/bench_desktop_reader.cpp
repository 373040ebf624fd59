// The Document page's reader on a long book, under a virtual X display:
// time from the click on the material to the first frame showing its text,
// and frame times while the reader scrolls, for a book of 1,000 pages and
// one of 30 pages in the same run. The reader lays out only the segments
// near the view, so the long book should open and scroll like the short
// one; the ratios of the two are the figures.
//
//   build/bench/bench_desktop_reader [pages] [frames] [px-per-frame]
//
// The books are generated in the shape the PDF conversion writes (front
// matter, chapter headings, paragraphs, lists, tables, formulas).
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "bench/desktop_window.h"

using namespace bench_desktop;
using nlohmann::json;

namespace {

void write_book(const fs::path& lib, const std::string& title, size_t pages) {
  auto folder = lib / "docs/2024/2024-01/2024-01-01/book";
  fs::create_directories(folder);
  std::ofstream(folder / "item.json") << json{
      {"added", "2024-01-01T00:00:00Z"},
      {"modified", "2024-01-01T00:00:00Z"},
      {"schema", "varo.item/1"},
      {"type", "book"},
      {"csl", {{"title", title}}}}.dump();
  std::ofstream md(folder / "book.md");
  md << "---\ntitle: \"" << title << "\"\nsource: \"/in/book.pdf\"\nengine: \"local\"\npages: " << pages
     << "\nextract_method: \"pdf\"\n---\n\n# " << title << "\n\n";
  for (size_t p = 0; p < pages; ++p) {
    if (p % 20 == 0) md << "## 第 " << p / 20 + 1 << " 章 Quantum chapter\n\n";
    for (int k = 0; k < 8; ++k)
      md << "第 " << p + 1 << " 页第 " << k + 1
         << " 段：量子比特是量子信息的基本单位，它可以处于 0 和 1 的叠加态。A qubit holds a superposition of "
            "basis states; measuring it yields one of them with the probabilities the amplitudes give. "
            "这一段写得足够长，像一页书里的一段正文那样，换行由阅读器自己决定。\n\n";
    if (p % 5 == 0) md << "- 第一点：叠加\n- 第二点：纠缠\n- 第三点：测量\n\n";
    if (p % 10 == 0)
      md << "| 名称 | 数值 |\n|---|---|\n| alpha | " << p << " |\n| beta | " << p * 2 << " |\n\n";
    if (p % 7 == 0) md << "$$E = m c^2 + \\frac{a}{b}$$\n\n";
  }
}

struct Run {
  json result;
  std::string error;
};

Run measure(size_t pages, int frames, double step) {
  varo_desktop::testing::TestLibrary t;
  if (!t.ready()) return {{}, "the library fixture did not build"};
  std::string title = "长书" + std::to_string(pages);
  write_book(t.lib, title, pages);
  if (t.env.run({"library", "index", t.lib.string(), "--json"}).exit_code != 0)
    return {{}, "library index failed"};
  Window w(t);
  Run r;
  r.error = w.error;
  auto step_ok = [&](bool ok, const char* what) {
    if (r.error.empty() && !ok) r.error = what;
    return r.error.empty();
  };
  if (step_ok(true, "")) {
    w.ask("click nav-library");
    step_ok(w.shows("materials-filter"), "the Materials page did not show");
  }
  if (r.error.empty()) {
    w.ask("click materials-filter");
    w.ask("type " + title);
    step_ok(wait_until(
                [&] {
                  auto d = w.ask("dump", 15s);
                  return d.find("\"doc-tile-0\"") != std::string::npos &&
                         d.find("\"doc-tile-1\"") == std::string::npos;
                },
                60s),
            "the book's tile did not show alone");
  }
  if (r.error.empty()) {
    std::string ms = w.ask("clickpaint doc-tile-0 doc-seg-0");
    try {
      r.result["first_paint_ms"] = std::stod(ms);
    } catch (const std::exception&) {
      r.error = "no first paint: " + ms;
    }
  }
  if (r.error.empty()) {
    auto answer = json::parse(
        w.ask("scrollbench doc-body-scroll " + std::to_string(frames) + " " + std::to_string(step)), nullptr,
        false);
    if (answer.is_discarded() || !answer.contains("mean_ms"))
      r.error = "no measurement";
    else
      r.result.update(answer);
    r.result["pages"] = pages;
    r.result["bytes"] = fs::file_size(t.lib / "docs/2024/2024-01/2024-01-01/book/book.md");
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  size_t pages = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  int frames = argc > 2 ? std::atoi(argv[2]) : 500;
  double step = argc > 3 ? std::atof(argv[3]) : 80;
  auto small = measure(30, frames, step);
  auto large = measure(pages, frames, step);
  for (const auto* r : {&small, &large}) {
    if (!r->error.empty()) {
      std::fprintf(stderr, "%s\n", r->error.c_str());
      return 1;
    }
    std::printf("%s\n", r->result.dump().c_str());
  }
  for (const char* k : {"first_paint_ms", "mean_ms", "p95_ms", "max_ms"})
    std::printf("ratio %s (%zu pages / 30): %.2f\n", k, pages,
                large.result[k].get<double>() / std::max(0.001, small.result[k].get<double>()));
  return 0;
}
