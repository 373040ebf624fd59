// PDF text extraction against its peers. This program writes the test PDFs
// and runs our extraction on one file; bench_pdf.py runs it beside
// `pdftotext -layout` and `mutool draw -F stext` and reports the ratios.
//
//   bench_pdf gen <folder>     writes pages-1.pdf, pages-50.pdf, pages-500.pdf
//   bench_pdf run <file.pdf>   extracts to Markdown, prints "pages chars"
//   bench_pdf md <file.pdf>    prints the Markdown the engine makes of it
//
// The pages are those bench_layout scores for quality, the three kinds in turn.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_pdf_source.h"
#include "core/pdf/engine.h"
#include "libs/platform/dynlib.h"
#include "libs/strata/parser.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_pdf gen <folder> | bench_pdf run|md <file.pdf>\n");
    return 2;
  }
  std::string mode = argv[1];
  // The engine library is built beside the program, in the build's cli/.
  if (!std::getenv("PDFIUM_LIB_PATH"))
    if (auto dir = platform::executable_dir())
      ::setenv("PDFIUM_LIB_PATH", (dir->parent_path() / "cli").c_str(), 1);
  if (mode == "gen") {
    std::filesystem::path dir = argv[2];
    std::filesystem::create_directories(dir);
    for (int n : {1, 50, 500}) {
      auto doc = bench_pdf::SourceWriter().document(bench_pdf::PageKind::Mixed, n);
      std::ofstream(dir / ("pages-" + std::to_string(n) + ".pdf"), std::ios::binary)
          << strata::testing::make_pdf(doc.pages);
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
  if (mode == "md") {
    varo::PdfTextOptions o;
    o.isolate = false;
    try {
      std::printf("%s\n", varo::pdf_text_extract(argv[2], o).body.c_str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    return 0;
  }
  return 2;
}
