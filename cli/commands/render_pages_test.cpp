/*
 * Tests the page export and size listing by calling the functions directly and by running the
 * whole command. Small PDFs are built in memory with known page sizes, written to a temporary
 * folder and rendered with the real engine, so expected pixel counts can be worked out by hand.
 * Further cases cover pictures, a rejected input kind, and the exact wording of error messages.
 */
#include "cli/commands/render_pages.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/assets/image_webp.h"
#include "core/error/error.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A PDF of blank pages of the given sizes in points, with a correct
// cross-reference table.
std::string blank_pdf(const std::vector<std::pair<int, int>>& sizes) {
  std::vector<std::string> objects;
  std::string kids;
  // Objects 1 and 2 are the catalog and the page tree, so pages start at 3; two sizes give "3 0 R
  // 4 0 R ". The order in which objects are appended below must match these numbers.
  for (size_t i = 0; i < sizes.size(); ++i) kids += std::to_string(3 + i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(sizes.size()) + " >>");
  for (const auto& [w, h] : sizes)
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " +
                      std::to_string(h) + "] >>");
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object's text is appended, because the cross-reference table needs the byte
    // position where each object starts.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // The table also holds the mandatory free entry for object 0, hence one more than the number of
  // objects.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[32];
    // A cross-reference entry must be exactly 20 bytes: ten digits, a space, five digits, a space,
    // "n", a space and a newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// Selects the PDF engine before any test body renders, and owns the temporary folder, so paths
// returned by pdf() are valid only while the fixture lives.
struct RenderPagesFixture {
  platform::TempDir tmp;
  RenderPagesFixture() { testing::use_built_pdf_engine(); }
  fs::path pdf(const std::string& name, const std::vector<std::pair<int, int>>& sizes) {
    platform::write_replace(tmp.path() / name, blank_pdf(sizes));
    return tmp.path() / name;
  }
};

TEST(RenderPages, SizesFollowTheDpi) {
  RenderPagesFixture f;
  const fs::path a4 = f.pdf("a4.pdf", {{595, 842}});
  // At 72 DPI one point is one pixel. At 200 DPI, 842 points is 2338.9, which rounds to 2339, so
  // truncation would fail this case.
  struct Case {
    uint32_t dpi, w, h;
  } cases[] = {{72, 595, 842}, {200, 1653, 2339}};
  for (const auto& c : cases) {
    auto r = render_pages_sizes(a4, c.dpi);
    ASSERT_EQ(r.pages.size(), 1u);
    EXPECT_EQ(r.pages[0].width, c.w);
    EXPECT_EQ(r.pages[0].height, c.h);
    EXPECT_EQ(r.total_pages, 1u);
    EXPECT_EQ(r.dpi, c.dpi);
  }
}

TEST(RenderPages, ExportWritesTheSelectionAndRefusesHugeBitmaps) {
  RenderPagesFixture f;
  // Only page 2 measures 300 by 150, so the size check below proves that the right page was
  // exported.
  const fs::path five = f.pdf("five.pdf", {{200, 100}, {300, 150}, {200, 100}, {200, 100}, {200, 100}});
  const fs::path out = f.tmp.path() / "out";
  platform::write_replace(f.tmp.path() / "keep.txt", "x");
  auto r = render_pages_export(five, out, std::string("2"), 72);
  ASSERT_EQ(r.pages.size(), 1u);
  // Stays at 5 although one page was exported.
  EXPECT_EQ(r.total_pages, 5u);
  EXPECT_EQ(r.pages[0].path, out / "page-0002-72dpi.png");
  EXPECT_EQ(r.pages[0].width, 300u);
  EXPECT_EQ(r.pages[0].height, 150u);
  // Skips the first byte of the PNG signature, which is not printable, and compares the three
  // letters after it.
  EXPECT_EQ(platform::read_file(out / "page-0002-72dpi.png").substr(1, 3), "PNG");

  try {
    render_pages_export(five, out, std::string("7"), 72);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "--pages '7' 超出文档范围（共 5 页）");
  }

  // 2384 by 3370 points at 400 DPI is 13244 by 18722 pixels; at four bytes each that is
  // 991,816,672 bytes, or 946 when divided by 1,048,576 and rounded.
  const fs::path a0 = f.pdf("a0.pdf", {{2384, 3370}});
  try {
    render_pages_export(a0, out, std::nullopt, 400);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              "此 PDF 第 1 页尺寸过大（400 DPI 渲染需约 946MB 内存，超上限 256MB）。请调低 DPI 重试。");
  }
  // The size is refused before rendering, so nothing may have been written for the page.
  EXPECT_FALSE(fs::exists(out / "page-0001-400dpi.png"));
}

TEST(RenderPages, PicturesAndOtherInputs) {
  RenderPagesFixture f;
  // The explicit length of 43 below is needed because the data contains zero bytes, at which a
  // string built from a plain literal would end.
  const fs::path gif = f.tmp.path() / "p.gif";
  // A 1×1 GIF.
  platform::write_replace(
      gif, std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01"
                       "\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                       43));
  auto sizes = render_pages_sizes(gif, 200);
  ASSERT_EQ(sizes.pages.size(), 1u);
  // A picture gets neither pixel size nor DPI in a listing, even though a DPI was passed in.
  EXPECT_FALSE(sizes.pages[0].width);
  EXPECT_FALSE(sizes.dpi);
  auto r = render_pages_export(gif, f.tmp.path() / "out", std::nullopt, 200);
  // The GIF keeps its format, and the name carries no DPI part.
  EXPECT_EQ(r.pages[0].path, f.tmp.path() / "out" / "page-0001.gif");

  platform::write_replace(f.tmp.path() / "a.docx", "x");
  try {
    render_pages_sizes(f.tmp.path() / "a.docx", 200);
    FAIL();
  } catch (const Error& e) {
    // A match at position 0 is a prefix test; the rest of the message is the temporary path, which
    // varies.
    EXPECT_EQ(e.message().rfind("只能导出 PDF 或图片的页面图像：", 0), 0u) << e.message();
  }
}

TEST(RenderPagesEndToEnd, TextAndJsonForms) {
  RenderPagesFixture f;
  const fs::path a4 = f.pdf("a4.pdf", {{595, 842}});
  auto env = testing::signed_in_env();
  auto text = env.run({"render-pages", a4.string(), "--sizes", "--dpi", "72"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out, "1 595x842\n");
  // No --dpi is given, so this also checks the default of 200, and the relative folder must land
  // in the run's working directory.
  auto j = env.run({"render-pages", a4.string(), "-o", "pages", "--json"});
  ASSERT_EQ(j.exit_code, 0) << j.err;
  auto o = json::parse(j.out);
  EXPECT_EQ(o["dpi"], 200);
  EXPECT_EQ(o["pages"][0]["width"], 1653);
  EXPECT_TRUE(fs::exists(env.work() / "pages" / "page-0001-200dpi.png"));
  EXPECT_NE(env.run({"render-pages", a4.string(), "--sizes", "--dpi", "500"}).exit_code, 0);
}

}  // namespace
}  // namespace varo::cli

namespace varo::cli {
namespace {

// A JPEG 2000 picture (from OpenJPEG's own encoder) is exported as PNG.
TEST(RenderPages, PicturesAViewCannotShowBecomePng) {
  // The PDF fixture is not needed, because a picture returns before the engine is required.
  platform::TempDir tmp;
  const fs::path jp2 = tmp.path() / "scan.jp2";
  fs::copy_file(varo::testing::source_dir() / "core/media/testdata/quarters.jp2", jp2);
  const auto r = render_pages_export(jp2, tmp.path() / "out", std::nullopt, 200);
  ASSERT_EQ(r.pages.size(), 1u);
  ASSERT_TRUE(r.pages[0].path);
  EXPECT_EQ(r.pages[0].path->filename(), "page-0001.png");
  // Reads the written file back, so the check covers the converted image itself and not just the
  // reported size.
  EXPECT_EQ(image_dimensions(platform::read_file(*r.pages[0].path)),
            (std::optional<std::pair<uint32_t, uint32_t>>{{64, 48}}));
}

}  // namespace
}  // namespace varo::cli
