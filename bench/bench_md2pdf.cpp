// Markdown to PDF speed and memory against pandoc on the same generated document.
//
//   bench_md2pdf --compare DIR   writes a Markdown document of about 200 pages (Chinese and English
//                                text, 200 formulas, 50 tables, 50 pictures) into DIR, converts it once
//                                in a child run of this program and once with pandoc (its LaTeX route
//                                through xelatex, as pandoc 2.17 has no typst writer), and prints time
//                                and peak memory with the ratios
//   bench_md2pdf --convert MD PDF
//                                converts MD once and prints "<seconds> <peak KiB> <PDF bytes>"
//   bench_md2pdf --short DIR [RUNS [VARO]]
//                                a one-page document (a heading, Chinese and English text, a formula):
//                                the whole `varo tools md2pdf` run beside `typst compile` of the same page
//                                written by hand, in turn, RUNS times each (default 9); medians and ratio
//                                (VARO: another build of the program to time)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "core/export/typst/engine.h"
#include "core/export/typst/md2pdf.h"
#include "core/text/base64.h"

namespace {

namespace fs = std::filesystem;

// A 1 x 1 PNG.
const char* kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

std::string make_markdown(const fs::path& dir) {
  std::string png = *varo::base64_text_decode(kPng);
  std::string md = "---\ntitle: 基准文档\nauthor: bench\n---\n\n";
  const std::string zh =
      "这是一段用于基准测试的中文正文，包含若干标点符号、数字 2026 以及 English words mixed in，"
      "用来检验排版引擎处理中西文混排时的速度与内存占用。";
  const std::string en =
      "The quick brown fox jumps over the lazy dog while the committee reviews the quarterly figures. ";
  for (int s = 1; s <= 200; ++s) {
    md += "## 第 " + std::to_string(s) + " 节 Section " + std::to_string(s) + "\n\n";
    for (int p = 0; p < 3; ++p) md += zh + zh + " " + en + en + "*强调* **加粗** `code`\n\n";
    md += "$$\\sum_{i=1}^{" + std::to_string(s) + "} i^2 = \\frac{n(n+1)(2n+1)}{6}$$\n\n";
    if (s % 4 == 0) {
      md += "| 名称 | 数值 | 说明 |\n|---|--:|:-:|\n";
      for (int r = 0; r < 5; ++r)
        md += "| 项目 " + std::to_string(r) + " | " + std::to_string(s * r) + " | 备注 |\n";
      md += "\n";
    }
    if (s % 4 == 2) {
      std::string name = "pic" + std::to_string(s) + ".png";
      std::ofstream(dir / name, std::ios::binary) << png;
      md += "![图 " + std::to_string(s) + "](" + name + ")\n\n";
    }
    md += "- 列表一\n- list two\n\n";
  }
  return md;
}

std::pair<double, long> measure(const std::string& cmd) {
  std::string full = "/usr/bin/time -f '%e %M' -o /tmp/bench_md2pdf_time " + cmd + " > /dev/null 2>&1";
  if (std::system(full.c_str()) != 0) {
    std::cerr << "command failed: " << cmd << "\n";
    return {0, 0};
  }
  std::ifstream in("/tmp/bench_md2pdf_time");
  double s = 0;
  long kib = 0;
  in >> s >> kib;
  return {s, kib};
}

long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// The built program beside this bench, and the typst it uses.
fs::path built_varo(const char* self) {
  return fs::absolute(self).parent_path().parent_path() / "cli" / "varo";
}

int short_page(const fs::path& dir, const fs::path& varo, int runs) {
  fs::create_directories(dir / "home");
  const fs::path md = dir / "short.md", typ = dir / "short.typ";
  std::ofstream(md) << "# 标题\n\n一段中文文字，and some English words.\n\n$$E = mc^2$$\n";
  std::ofstream(typ)
      << "#set text(font: \"Noto Serif CJK SC\")\n= 标题\n一段中文文字，and some English words.\n"
         "$ E = m c^2 $\n";
  const auto typst = varo::typst::typst_program();
  if (!typst) {
    std::fprintf(stderr, "typst is not installed\n");
    return 1;
  }
  const std::string env = "env HOME='" + (dir / "home").string() + "' ORAV_ROOT='" + (dir / "root").string() +
                          "' ORAV_TOKEN=bench-token VARO_TYPST='" + typst->string() + "' ";
  const std::string ours = env + "'" + varo.string() + "' tools md2pdf '" + md.string() + "' -o '" +
                           (dir / "varo.pdf").string() + "'";
  const std::string peer =
      "'" + typst->string() + "' compile '" + typ.string() + "' '" + (dir / "typst.pdf").string() + "'";
  std::vector<double> a, b;
  for (int r = 0; r < runs; ++r) {
    fs::remove(dir / "varo.pdf");
    a.push_back(measure(ours).first);
    b.push_back(measure(peer).first);
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  const double ma = a[a.size() / 2], mb = b[b.size() / 2];
  std::printf("one page, %d runs each: varo md2pdf %.3f s, typst compile %.3f s, ratio %.2f\n", runs, ma, mb,
              mb > 0 ? ma / mb : 0.0);
  return 0;
}

int compare(const fs::path& dir, const char* self) {
  fs::create_directories(dir);
  fs::path md = dir / "doc.md";
  std::ofstream(md) << make_markdown(dir);
  auto ours = measure(std::string(self) + " --convert " + md.string() + " " + (dir / "varo.pdf").string());
  std::printf(
      "varo md2pdf   %.2fs %ld KiB (%ju bytes)\n", ours.first, ours.second,
      static_cast<std::uintmax_t>(fs::exists(dir / "varo.pdf") ? fs::file_size(dir / "varo.pdf") : 0));
  if (std::system("pandoc --version > /dev/null 2>&1 && xelatex --version > /dev/null 2>&1") != 0) {
    std::printf("pandoc with xelatex is not installed: no peer run\n");
    return 0;
  }
  auto theirs =
      measure("sh -c 'cd " + dir.string() + " && pandoc doc.md -o pandoc.pdf --pdf-engine=xelatex -V " +
              "CJKmainfont=\"Noto Serif CJK SC\"'");
  std::printf("pandoc+xelatex %.2fs %ld KiB\n", theirs.first, theirs.second);
  if (theirs.first > 0 && theirs.second > 0)
    std::printf("ratio: time x%.2f, memory x%.2f\n", ours.first / theirs.first,
                double(ours.second) / double(theirs.second));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--convert") {
    varo::typst::Md2pdfInput in;
    in.input = argv[2];
    in.no_remote_images = true;
    auto t0 = std::chrono::steady_clock::now();
    auto r = varo::typst::md2pdf_write(in, argv[3]);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.3f %ld %ju\n", s, peak_kib(), static_cast<std::uintmax_t>(r.size));
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--compare") return compare(argv[2], argv[0]);
  if (argc >= 3 && argc <= 5 && std::string(argv[1]) == "--short")
    return short_page(argv[2], argc == 5 ? fs::path(argv[4]) : built_varo(argv[0]),
                      argc >= 4 ? std::max(1, std::atoi(argv[3])) : 9);
  std::fprintf(stderr, "usage: %s --compare DIR | --convert MD PDF | --short DIR [RUNS [VARO]]\n", argv[0]);
  return 2;
}
