// PDF text extraction against its peers. This program writes the test PDFs
// and runs our extraction on one file; bench_pdf.py runs it beside
// `pdftotext -layout` and `mutool draw -F stext` and reports the ratios.
//
//   bench_pdf gen <folder>     writes pages-N.pdf for N = 1, 50, 300, 500, 1000, 3000,
//                              cid-50.pdf, cid-500.pdf (the same pages in composite fonts)
//                              and drawn-50.pdf (50 of them over a drawing of 40,000 strokes each)
//   bench_pdf run <file.pdf>   converts to Markdown, prints "pages bytes"
//   bench_pdf md <file.pdf> [pages]  prints the Markdown the engine makes of
//                              it (of the selected pages only, as "1-3,5")
//
// The pages are those bench_layout scores for quality, the three kinds in turn.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "bench/bench_pdf_source.h"
#include "core/pdf/engine.h"
#include "libs/platform/dynlib.h"
#include "libs/strata/diagnostics.h"

namespace {

// The same pages shown through composite (CID) fonts with two-byte codes, as
// XeLaTeX, LuaLaTeX and most Chinese PDFs write them. The fonts are
// Helvetica and Helvetica-Bold, not embedded, with Helvetica's widths, so the
// glyphs stand where the simple fonts put them; a Unicode map keeps the text
// readable. The fonts are objects of the first page that
// every page refers to, as a real document shares its fonts.
std::vector<strata::testing::TestPage> composite_pages(std::vector<strata::testing::TestPage> pages) {
  // Objects 1 to 5 are the catalog, the page tree and the three simple fonts;
  // the first page's own objects follow.
  constexpr int kFirst = 6;
  // Helvetica's widths of codes 32 to 126, in thousandths of an em.
  const std::string kWidths =
      "278 278 355 556 556 889 667 191 333 333 389 584 278 333 278 278 556 556 556 556 556 556 556 556 556 "
      "556 278 278 584 584 584 556 1015 667 667 722 722 667 611 778 722 278 500 667 556 833 722 778 667 778 "
      "722 667 611 722 667 944 667 667 611 278 278 278 469 556 333 556 556 500 556 556 278 556 556 222 222 "
      "500 222 833 556 556 556 556 333 500 278 556 500 722 500 500 500 334 260 334 584";
  auto ref = [](int k) { return std::to_string(kFirst + k) + " 0 R"; };
  for (size_t i = 0; i < pages.size(); ++i) {
    auto& p = pages[i];
    std::string out;
    const std::string& c = p.content;
    for (size_t k = 0; k < c.size(); ++k) {
      if (c.compare(k, 4, "/F1 ") == 0 || c.compare(k, 4, "/F2 ") == 0) {
        out += c[k + 2] == '1' ? "/C1 " : "/C2 ";
        k += 3;
      } else if (c[k] == '(') {
        out += '<';
        char hex[8];
        for (++k; k < c.size() && c[k] != ')'; ++k) {
          if (c[k] == '\\') ++k;
          std::snprintf(hex, sizeof hex, "%04X", unsigned(static_cast<unsigned char>(c[k])));
          out += hex;
        }
        out += '>';
      } else {
        out += c[k];
      }
    }
    p.content = out;
    p.extra_fonts = "/C1 " + ref(0) + " /C2 " + ref(1);
    if (i == 0) {
      auto cid = [&](const char* name) {
        return std::string("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /") + name +
               " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor " +
               ref(4) + " /CIDToGIDMap /Identity /W [32 [" + kWidths + "]] >>";
      };
      const std::string to_unicode =
          "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Bench-UCS def "
          "/CMapType 2 def 1 begincodespacerange <0000> <FFFF> endcodespacerange "
          "1 beginbfrange <0020> <007E> <0020> endbfrange endcmap "
          "CMapName currentdict /CMap defineresource pop end end";
      p.objects = {
          "<< /Type /Font /Subtype /Type0 /BaseFont /Helvetica /Encoding /Identity-H /DescendantFonts [" +
              ref(2) + "] /ToUnicode " + ref(5) + " >>",
          "<< /Type /Font /Subtype /Type0 /BaseFont /Helvetica-Bold /Encoding /Identity-H /DescendantFonts "
          "[" +
              ref(3) + "] /ToUnicode " + ref(5) + " >>",
          cid("Helvetica"),
          cid("Helvetica-Bold"),
          "<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontBBox [-166 -225 1000 931] "
          "/ItalicAngle 0"
          " /Ascent 718 /Descent -207 /CapHeight 718 /StemV 88 >>",
          "<< /Length " + std::to_string(to_unicode.size()) + " >>\nstream\n" + to_unicode + "\nendstream",
      };
    }
  }
  return pages;
}

// The same pages, each with a drawing under its text: a wandering line of
// many short strokes, as a plotted curve or a fractal is drawn. Such a page
// holds a hundred thousand segments where a page of text holds a few rules.
std::vector<strata::testing::TestPage> drawn_pages(std::vector<strata::testing::TestPage> pages,
                                                   int strokes) {
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / float(1u << 24);
  };
  for (auto& p : pages) {
    std::string d = "q 0.3 w 1 J\n";
    float x = 306, y = 200;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.2f %.2f m\n", x, y);
    d += buf;
    for (int k = 0; k < strokes; ++k) {
      x = std::min(std::max(x + (next() - 0.5f) * 4, 156.0f), 456.0f);
      y = std::min(std::max(y + (next() - 0.5f) * 4, 60.0f), 340.0f);
      std::snprintf(buf, sizeof buf, "%.2f %.2f l\n", x, y);
      d += buf;
    }
    p.content += d + "S Q\n";
  }
  return pages;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::string(argv[1]) == "md")) {
    std::fprintf(
        stderr,
        "usage: bench_pdf gen <folder> | bench_pdf run <file.pdf> | bench_pdf md <file.pdf> [pages]\n");
    return 2;
  }
  std::string mode = argv[1];
  // The Markdown alone on standard output: the conversion's notes stay off it.
  spdlog::set_level(spdlog::level::warn);
  // The layout's debug lines (STRATA_DEBUG_*) go to standard error.
  strata::diagnostic_sink_set(
      [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); });
  // The engine library is built beside the program, in the build's cli/.
  if (!std::getenv("PDFIUM_LIB_PATH"))
    if (auto dir = platform::executable_dir())
      ::setenv("PDFIUM_LIB_PATH", (dir->parent_path() / "cli").c_str(), 1);
  if (mode == "gen") {
    std::filesystem::path dir = argv[2];
    std::filesystem::create_directories(dir);
    for (int n : {1, 50, 300, 500, 1000, 3000}) {
      auto doc = bench_pdf::SourceWriter().document(bench_pdf::PageKind::Mixed, n);
      std::ofstream(dir / ("pages-" + std::to_string(n) + ".pdf"), std::ios::binary)
          << strata::testing::make_pdf(doc.pages);
      if (n == 50)
        std::ofstream(dir / "drawn-50.pdf", std::ios::binary)
            << strata::testing::make_pdf(drawn_pages(doc.pages, 40000));
      if (n > 1 && n <= 500)
        std::ofstream(dir / ("cid-" + std::to_string(n) + ".pdf"), std::ios::binary)
            << strata::testing::make_pdf(composite_pages(std::move(doc.pages)));
    }
    return 0;
  }
  if (mode == "run") {
    // The conversion's own path (engine, extraction, layout, the document
    // tree), in this process rather than a child.
    varo::PdfTextOptions o;
    o.isolate = false;
    try {
      auto out = varo::pdf_text_extract(argv[2], o);
      std::printf("%llu %zu\n", (unsigned long long)out.parsed_pages, out.body.size());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    return 0;
  }
  if (mode == "md") {
    varo::PdfTextOptions o;
    o.isolate = false;
    if (argc == 4) o.pages = argv[3];
    try {
      auto out = varo::pdf_text_extract(argv[2], o);
      std::printf("%s\n", out.body.c_str());
      if (out.unmapped_glyphs)
        std::fprintf(stderr, "%llu glyphs without Unicode left out\n",
                     (unsigned long long)out.unmapped_glyphs);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    return 0;
  }
  return 2;
}
