// PDF text extraction against its peers. This program writes the test PDFs
// and runs our extraction on one file; bench_pdf.py runs it beside
// `pdftotext -layout` and `mutool draw -F stext` and reports the ratios.
//
//   bench_pdf gen <folder>     writes pages-1.pdf, pages-50.pdf, pages-500.pdf
//   bench_pdf run <file.pdf>   extracts to Markdown, prints "pages chars"
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "libs/strata/parser.h"
#include "libs/strata/test_pdf.h"

namespace {

using strata::testing::TestPage;
using strata::testing::text_at;

const char* kWords[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};

std::string sentence(int seed, int words) {
  std::string s;
  for (int i = 0; i < words; ++i) {
    if (i) s += ' ';
    s += kWords[(seed * 7 + i * 3) % 8];
  }
  return s;
}

// Page kinds in turn: one column of prose, two columns, a ruled table.
TestPage make_page(int n) {
  TestPage p;
  p.content = text_at("F2", 16, 72, 740, "Section " + std::to_string(n));
  switch (n % 3) {
    case 0:
      for (int l = 0; l < 45; ++l) p.content += text_at("F1", 10, 72, 710 - 14 * l, sentence(n + l, 12));
      break;
    case 1:
      for (int l = 0; l < 45; ++l) {
        p.content += text_at("F1", 10, 72, 710 - 14 * l, sentence(n + l, 6));
        p.content += text_at("F1", 10, 320, 710 - 14 * l, sentence(n + l + 1, 6));
      }
      break;
    default:
      for (int r = 0; r <= 20; ++r)
        p.content +=
            "0.5 w 72 " + std::to_string(712 - 20 * r) + " m 540 " + std::to_string(712 - 20 * r) + " l S\n";
      for (int c = 0; c <= 4; ++c)
        p.content +=
            "0.5 w " + std::to_string(72 + 117 * c) + " 712 m " + std::to_string(72 + 117 * c) + " 312 l S\n";
      for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 4; ++c)
          p.content += text_at("F1", 9, 76 + 117 * c, 698 - 20 * r,
                               c == 0 ? sentence(r, 2) : std::to_string(r * 100 + c * 7));
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_pdf gen <folder> | bench_pdf run <file.pdf>\n");
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "gen") {
    std::filesystem::path dir = argv[2];
    std::filesystem::create_directories(dir);
    for (int n : {1, 50, 500}) {
      std::vector<TestPage> pages;
      for (int i = 0; i < n; ++i) pages.push_back(make_page(i));
      std::ofstream(dir / ("pages-" + std::to_string(n) + ".pdf"), std::ios::binary)
          << strata::testing::make_pdf(pages);
    }
    return 0;
  }
  if (mode == "run") {
    strata::ParseOptions o;
    o.quiet = true;
    o.output_format = 2;
    o.image_mode = 0;
    o.max_pages = 50000;
    try {
      auto doc = strata::strata_parse(strata::ParseInput::path(argv[2]), o);
      std::printf("%zu %zu\n", doc.pages.size(), doc.text.size());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    return 0;
  }
  return 2;
}
