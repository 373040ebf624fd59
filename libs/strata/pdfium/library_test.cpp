#include "libs/strata/pdfium/library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

extern "C" {
#include <jpeglib.h>
}

#include "libs/platform/dynlib.h"
#include "libs/strata/test_pdf.h"

namespace strata {
namespace {

using strata::testing::make_pdf;
using strata::testing::TestOutline;
using strata::testing::TestPage;
using strata::testing::text_at;

// The build folder: the test program lives in its libs/strata/.
std::filesystem::path build_dir() { return platform::executable_dir().value().parent_path().parent_path(); }

TEST(PdfiumLoader, RefusesMissingFileAndIncompleteLibrary) {
  auto missing = pdfium_try_load("/nonexistent/libpdfium.so", true);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->rfind("failed to load pdfium from /nonexistent/libpdfium.so: ", 0), 0u) << *missing;
  auto incomplete = build_dir() / "libs/pdfium/incomplete/libpdfium.so";
  ASSERT_TRUE(std::filesystem::exists(incomplete)) << incomplete;
  auto err = pdfium_try_load(incomplete, true);
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "failed to resolve pdfium symbols: FPDF_StructElement_GetTitle: undefined symbol");
  auto err2 = pdfium_try_load(incomplete, false);
  ASSERT_TRUE(err2);
  EXPECT_NE(err2->find("failed to resolve pdfium symbols from " + incomplete.string()), std::string::npos);
}

TEST(PdfiumLoader, TwoThreadsLoadOnceAndTakeTurns) {
  int inside = 0, max_inside = 0;
  auto work = [&] {
    auto lock = pdfium_load();
    ++inside;
    max_inside = std::max(max_inside, inside);
    std::this_thread::yield();
    --inside;
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_TRUE(pdfium_loaded());
  EXPECT_EQ(max_inside, 1);
}

TEST(PdfiumBinding, OpensPagesTextOutlineAndRenders) {
  auto lock = pdfium_load();
  std::vector<TestPage> pages(2);
  pages[0].content = text_at("F1", 12, 72, 700, "Hello World");
  pages[1].content = text_at("F2", 20, 72, 700, "Second");
  std::string bytes = make_pdf(pages, {{"Intro", 0}, {"", 1}});
  auto doc = load_mem_document(bytes, std::nullopt);
  ASSERT_EQ(page_count(doc), 2);
  auto page = load_page(doc, 0);
  EXPECT_FLOAT_EQ(page_width(page), 612);
  EXPECT_FLOAT_EQ(page_height(page), 792);
  auto tp = load_text_page(page);
  int n = char_count(tp);
  ASSERT_GE(n, 11);
  std::u32string text;
  for (int i = 0; i < n; ++i) text += char32_t(pdfium().FPDFText_GetUnicode(tp.get(), i));
  EXPECT_EQ(text, U"Hello World");
  EXPECT_FALSE(char_at(tp, -1));
  EXPECT_FALSE(char_at(tp, n));
  EXPECT_TRUE(char_at(tp, n - 1));
  auto info = char_font_info(tp, 0);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->first, "Helvetica");
  EXPECT_TRUE(char_font_has_space(tp, 0));
  // WinAnsi code of 'H' is its ASCII value.
  EXPECT_EQ(pdfium().FPDFText_GetCharCode(tp.get(), 0), unsigned('H'));
  EXPECT_NEAR(pdfium().FPDFText_GetFontSize(tp.get(), 0), 12, 0.01);

  std::vector<OutlineEntry> entries;
  outline(doc, pdfium().FPDFBookmark_GetFirstChild(doc.get(), nullptr), 0, entries);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].title, "Intro");
  EXPECT_TRUE(entries[0].has_page);
  EXPECT_EQ(entries[0].page_index, 0);
  EXPECT_TRUE(entries[0].has_y);
  EXPECT_FLOAT_EQ(entries[0].y, 700);
  EXPECT_EQ(entries[1].title, "");
  EXPECT_EQ(entries[1].page_index, 1);

  auto bmp = render_page(page, 150);
  EXPECT_EQ(bmp.width(), 1275);
  EXPECT_EQ(bmp.height(), 1650);
  // Some pixel of the text is dark, the corner is white.
  const uint8_t* px = bmp.pixels();
  EXPECT_EQ(px[0], 255);
  bool dark = false;
  for (int y = 0; y < bmp.height() && !dark; ++y)
    for (int x = 0; x < bmp.width(); ++x)
      if (px[y * bmp.stride() + x * 4] < 100) {
        dark = true;
        break;
      }
  EXPECT_TRUE(dark);
}

// The engine drops its cached objects between pages of a long document:
// what it hands out for the document's lifetime (outline entries, their
// destinations) must stay readable across many pages, and pages read after
// the cache was emptied must read as before.
TEST(PdfiumBinding, OutlineHandlesAndPagesSurviveLongRuns) {
  auto lock = pdfium_load();
  constexpr int kPages = 60;
  std::vector<TestPage> pages(kPages);
  std::vector<TestOutline> marks;
  for (int i = 0; i < kPages; ++i) {
    pages[size_t(i)].content = text_at(i % 2 ? "F1" : "F2", 12, 72, 700, "Page " + std::to_string(i));
    marks.push_back({"Mark " + std::to_string(i), i});
  }
  std::string bytes = make_pdf(pages, marks);  // read again whenever the engine drops an object
  auto doc = load_mem_document(bytes, std::nullopt);
  auto page_text = [&](int index) {
    auto page = load_page(doc, index);
    auto tp = load_text_page(page);
    std::string text;
    for (int i = 0; i < char_count(tp); ++i) text += char(pdfium().FPDFText_GetUnicode(tp.get(), i));
    return text;
  };
  const auto& api = pdfium();
  FPDF_BOOKMARK item = api.FPDFBookmark_GetFirstChild(doc.get(), nullptr);
  FPDF_DEST first_dest = api.FPDFBookmark_GetDest(doc.get(), item);
  int seen = 0;
  for (; item; item = api.FPDFBookmark_GetNextSibling(doc.get(), item), ++seen) {
    // Every page of the document is read between taking a handle and using it.
    for (int i = 0; i < kPages; ++i)
      ASSERT_EQ(page_text((i + seen) % kPages), "Page " + std::to_string((i + seen) % kPages));
    auto title = utf16_text([&](void* b, unsigned long n) { return api.FPDFBookmark_GetTitle(item, b, n); });
    EXPECT_EQ(title.value_or(""), "Mark " + std::to_string(seen));
    EXPECT_EQ(api.FPDFDest_GetDestPageIndex(doc.get(), api.FPDFBookmark_GetDest(doc.get(), item)), seen);
    if (seen == 3) break;
  }
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(api.FPDFDest_GetDestPageIndex(doc.get(), first_dest), 0);
}

TEST(PdfiumBinding, OpenErrorsMapToKinds) {
  auto lock = pdfium_load();
  try {
    load_mem_document("hello", std::nullopt);
    FAIL() << "garbage opened";
  } catch (const StrataError& e) {
    EXPECT_EQ(e.pdfium(), PdfiumError::InvalidFormat);
  }
  try {
    load_document("/nonexistent/x.pdf", std::nullopt);
    FAIL();
  } catch (const StrataError& e) {
    EXPECT_EQ(e.pdfium(), PdfiumError::FileNotFound);
  }
  try {
    load_mem_document(make_pdf({TestPage{}}), std::string("a\0b", 3));
    FAIL();
  } catch (const StrataError& e) {
    EXPECT_EQ(e.pdfium(), PdfiumError::OperationFailed);
  }
}

// Found by fuzzing: a page whose loading fails half-way (resources that are
// no dictionary, in a file whose cross-reference table must be rebuilt) once
// kept the page, and with it the whole document, alive after the document
// was closed. The failure is plain here; the lost page shows only in an
// optimised sanitizer build (the fuzz preset's `pdf` harness on this input).
TEST(PdfiumBinding, APageThatFailsHalfWayIsReleased) {
  const std::string broken =
      "5 0 obj<< /Type /Catalog /Pages 2 1 R>>\n"
      "2 0 obj\n"
      "<< /Kids[3 0 R] /Count 1 >>j\n"
      "3 0 obj<</Parent 3 00 R/Resources 0 >>e";
  auto lock = pdfium_load();
  const PdfDocument doc = load_mem_document(broken, std::nullopt);
  const int pages = page_count(doc);
  ASSERT_GE(pages, 1);
  for (int i = 0; i < pages; ++i) EXPECT_THROW(load_page(doc, i), StrataError) << i;
}

// Two composite fonts on two pages map the same codes to swapped glyphs:
// each page reports the codes its own font was shown with, also when a
// page is read again after the other.
TEST(PdfiumBinding, CompositeFontCodesFollowEachPagesFont) {
  auto lock = pdfium_load();
  auto page_with = [](const std::string& gids) {
    TestPage p;
    p.extra_fonts = "/F9 @0";
    p.objects = {
        "<< /Type /Font /Subtype /Type0 /BaseFont /TestCID /Encoding /Identity-H /DescendantFonts [@1] >>",
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /TestCID /CIDSystemInfo << /Registry (Adobe)"
        " /Ordering (Identity) /Supplement 0 >> /FontDescriptor @2 /CIDToGIDMap @3 /DW 600 >>",
        "<< /Type /FontDescriptor /FontName /TestCID /Flags 32 /FontBBox [0 -200 1000 900] /ItalicAngle 0"
        " /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>",
        // Codes 0x41 and 0x42 to the glyphs given, every other code to none.
        "<< /Length " + std::to_string(0x41 * 4 + 9) + " /Filter /ASCIIHexDecode >>\nstream\n" +
            std::string(0x41 * 4, '0') + gids + ">\nendstream",
    };
    p.content = "BT /F9 12 Tf 72 700 Td <00410042> Tj ET\n";
    return p;
  };
  std::string bytes = make_pdf({page_with("00050006"), page_with("00060005")});
  auto doc = load_mem_document(bytes, std::nullopt);
  for (int index : {0, 1, 0}) {
    auto page = load_page(doc, index);
    auto tp = load_text_page(page);
    std::vector<unsigned> codes;
    for (int i = 0; i < char_count(tp); ++i)
      if (!pdfium().FPDFText_IsGenerated(tp.get(), i))
        codes.push_back(pdfium().FPDFText_GetCharCode(tp.get(), i));
    EXPECT_EQ(codes, (std::vector<unsigned>{0x41, 0x42})) << "page " << index;
  }
}

TEST(RenderExtent, RoundsAndSaturates) {
  EXPECT_EQ(render_extent(612, 150), 1275);
  EXPECT_EQ(render_extent(792, 150), 1650);
  EXPECT_EQ(render_extent(std::nanf(""), 150), 0);
  EXPECT_EQ(render_extent(1e30f, 150), std::numeric_limits<int32_t>::max());
}

// A square picture, its left half red and its right half blue, as JPEG bytes.
std::string two_colour_jpeg(int side) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = side;
  c.image_height = side;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::string row(static_cast<size_t>(side) * 3, '\0');
  for (int x = 0; x < side; ++x) row[x * 3 + (x < side / 2 ? 0 : 2)] = '\xff';
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = reinterpret_cast<JSAMPROW>(row.data());
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return bytes;
}

// A one-inch page the picture fills, with a correct cross-reference table.
std::string picture_pdf(const std::string& jpeg, int side) {
  const std::string content = "q 72 0 0 72 0 0 cm /Im0 Do Q";
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Resources << /XObject << /Im0 4 0 R >> >> "
      "/Contents 5 0 R >>",
      "<< /Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " +
          std::to_string(side) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length " +
          std::to_string(jpeg.size()) + " >>\nstream\n" + jpeg + "\nendstream",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> at;
  for (size_t i = 0; i < objs.size(); ++i) {
    at.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : at) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// The engine reaches its JPEG decoder through a library it loads on first use: the picture's colours
// come through where they were drawn.
TEST(PdfiumBinding, RendersAJpegPicture) {
  auto lock = pdfium_load();
  const int side = 64;
  const std::string bytes = picture_pdf(two_colour_jpeg(side), side);  // the document reads it in place
  auto doc = load_mem_document(bytes, std::nullopt);
  auto bmp = render_page(load_page(doc, 0), 144);
  ASSERT_EQ(bmp.width(), 144);
  ASSERT_EQ(bmp.height(), 144);
  const uint8_t* px = bmp.pixels();
  auto at = [&](int x, int y) { return px + y * bmp.stride() + x * 4; };  // B, G, R, A
  for (int y : {20, 72, 120}) {
    const uint8_t* left = at(30, y);
    EXPECT_GT(left[2], 200) << y;
    EXPECT_LT(left[0], 60) << y;
    const uint8_t* right = at(114, y);
    EXPECT_GT(right[0], 200) << y;
    EXPECT_LT(right[2], 60) << y;
  }
}

}  // namespace
}  // namespace strata
