// Markdown export speed and memory against pandoc on one generated book.
//
//   bench_export                  Google Benchmark timings of the in-process HTML, DOCX and EPUB exports
//   bench_export --compare DIR    writes a 200-page Markdown book (Chinese text, tables, 50 pictures,
//                                 200 formulas) into DIR, exports it to HTML, DOCX and EPUB once each in a
//                                 child run of this program and with pandoc, and prints time and peak
//                                 memory with the ratios (PDF: pandoc's typst route beside ours when both
//                                 are available)
//   bench_export --export MODE IN OUT
//                                 exports IN once (MODE html, docx, epub or pdf)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "core/error/error.h"
#include "core/export/images.h"
#include "core/export/tasks.h"

namespace {

namespace fs = std::filesystem;
namespace ex = varo::exporting;

// About 200 A4 pages: 40 chapters of five sections, each with prose, a table
// and formulas; a picture every fourth section.
std::string make_book(const fs::path& dir) {
  fs::create_directories(dir / "img");
  for (int i = 0; i < 50; ++i) {
    std::vector<uint8_t> px(320 * 200 * 3);
    for (size_t k = 0; k < px.size(); ++k) px[k] = static_cast<uint8_t>((k * (i + 3)) >> 3);
    std::ofstream(dir / "img" / ("p" + std::to_string(i) + ".png"), std::ios::binary)
        << *ex::png_encode(px.data(), 320, 200, false);
  }
  std::string md = "---\ntitle: 基准测试文档\nauthor: 测试\n---\n";
  const std::string para =
      "这是用于测量导出速度的中文段落，包含**粗体**、*斜体*、`行内代码`和[链接](https://example.org/doc)。"
      "中文排版需要处理标点、全角字符与英文单词 mixed with English words "
      "的混排，段落足够长才能占满一页的大部分。";
  int formulas = 0, pictures = 0;
  for (int ch = 1; ch <= 40; ++ch) {
    md += "# 第 " + std::to_string(ch) + " 章 概述\n\n";
    for (int sec = 1; sec <= 5; ++sec) {
      md += "## " + std::to_string(ch) + "." + std::to_string(sec) + " 小节\n\n";
      for (int p = 0; p < 6; ++p) md += para + "\n\n";
      md += "| 项目 | 数值 | 说明 |\n|---|---:|---|\n";
      for (int r = 0; r < 8; ++r)
        md += "| 第" + std::to_string(r) + "行 | " + std::to_string(r * 37 % 101) + " | 表格里的中文说明 |\n";
      md += "\n";
      if (formulas < 200) {
        md += "行内公式 $E = mc^2$ 与展示公式：\n\n$$\\int_0^1 x^{" + std::to_string(sec) +
              "}\\,dx = \\frac{1}{" + std::to_string(sec + 1) + "}$$\n\n";
        formulas += 1;
      }
      if ((ch * 5 + sec) % 4 == 0 && pictures < 50) {
        md += "![图 " + std::to_string(pictures) + "](img/p" + std::to_string(pictures) + ".png)\n\n";
        ++pictures;
      }
      md += "- 要点一[^n" + std::to_string(ch) + "_" + std::to_string(sec) + "]\n- 要点二\n\n";
      md += "[^n" + std::to_string(ch) + "_" + std::to_string(sec) + "]: 脚注说明文字。\n\n";
    }
  }
  fs::path book = dir / "book.md";
  std::ofstream(book, std::ios::binary) << md;
  return book.string();
}

ex::ExportMode mode_of(const std::string& m) {
  if (m == "html") return ex::ExportMode::Html;
  if (m == "docx") return ex::ExportMode::Docx;
  if (m == "epub") return ex::ExportMode::Epub;
  return ex::ExportMode::Pdf;
}

void BM_Export(benchmark::State& state, ex::ExportMode mode, const char* ext) {
  fs::path dir = fs::temp_directory_path() / "varo_bench_export";
  std::string book = make_book(dir);
  for (auto _ : state) {
    auto r = ex::export_markdown(mode, book, dir / (std::string("out.") + ext), {});
    benchmark::DoNotOptimize(r.size);
  }
  fs::remove_all(dir);
}
BENCHMARK_CAPTURE(BM_Export, html, ex::ExportMode::Html, "html")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Export, docx, ex::ExportMode::Docx, "docx")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Export, epub, ex::ExportMode::Epub, "epub")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Runs a command under GNU time and returns (seconds, peak KiB); a failed run gives -1 seconds.
std::pair<double, long> measure(const std::string& cmd) {
  std::string full = "/usr/bin/time -f '%e %M' -o /tmp/bench_export_time " + cmd + " > /dev/null 2>&1";
  if (std::system(full.c_str()) != 0) return {-1, 0};
  std::ifstream in("/tmp/bench_export_time");
  double s = 0;
  long kib = 0;
  in >> s >> kib;
  return {s, kib};
}

void print_row(const std::string& what, std::pair<double, long> ours, std::pair<double, long> theirs) {
  if (ours.first < 0 || theirs.first < 0) {
    std::printf("%-6s %s\n", what.c_str(),
                ours.first < 0 ? "varo: export failed or not built" : "pandoc: failed");
    return;
  }
  std::printf("%-6s varo %.2fs %ld KiB | pandoc %.2fs %ld KiB | time x%.2f memory x%.2f\n", what.c_str(),
              ours.first, ours.second, theirs.first, theirs.second,
              theirs.first > 0 ? ours.first / theirs.first : 0.0,
              theirs.second > 0 ? double(ours.second) / double(theirs.second) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--export") {
    try {
      ex::export_markdown(mode_of(argv[2]), argv[3], argv[4], {});
    } catch (const varo::Error& e) {
      std::cerr << e.alternate() << "\n";
      return 1;
    }
    return 0;
  }
  if (argc >= 3 && std::string(argv[1]) == "--compare") {
    fs::path dir = fs::absolute(argv[2]);
    std::string book = make_book(dir);
    std::string self = fs::absolute(argv[0]).string();
    std::printf("book: %s (%ju bytes)\n", book.c_str(), static_cast<uintmax_t>(fs::file_size(book)));
    for (std::string m : {"html", "docx", "epub", "pdf"}) {
      std::string ours_out = (dir / ("varo." + m)).string(), theirs_out = (dir / ("pandoc." + m)).string();
      auto ours = measure(self + " --export " + m + " " + book + " " + ours_out);
      // pandoc resolves the pictures against the book's folder.
      std::string peer =
          "pandoc -f markdown -s --resource-path=" + dir.string() + " " + book + " -o " + theirs_out;
      if (m == "pdf") peer += " --pdf-engine=typst";
      auto theirs = measure(peer);
      print_row(m, ours, theirs);
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
