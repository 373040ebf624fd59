#include "core/convert/comic_pdf.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/convert/image_quote.h"
#include "core/error/error.h"
#include "libs/parchy/testing/zip_builder.h"
#include "libs/platform/files.h"
#include "libs/strata/png.h"
#include "testing/run_varo.h"

namespace varo {
namespace {

namespace fs = std::filesystem;
using varo::testing::run_process;

// A grey picture whose row y has the value `base + y / 16` (so strips can be told apart by shade).
std::string shaded(std::uint32_t w, std::uint32_t h, std::uint8_t base) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    std::fill_n(px.begin() + std::ptrdiff_t(std::size_t(y) * w * 3), std::size_t(w) * 3,
                std::uint8_t(base + y / 16));
  return strata::encode_png(px.data(), w, h, 3);
}

class ComicPdf : public ::testing::Test {
 protected:
  platform::TempDir dir_;
  fs::path write(const std::string& name, const parchy::testing::Parts& parts) {
    const fs::path p = dir_.path() / name;
    platform::write_replace(p, parchy::testing::make_zip(parts));
    return p;
  }
  std::string run(const std::vector<std::string>& argv) {
    const auto r = run_process(argv, {{"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
};

TEST_F(ComicPdf, OnePagePerStripInReadingOrder) {
  // "p1" comes first by its number although stored second; it is cut into three strips.
  const fs::path book =
      write("book.cbz", {{"p2.png", shaded(300, 400, 10)}, {"p1.png", shaded(200, 3300, 0)}});
  const CbzPlan plan = cbz_scan(book);
  ASSERT_EQ(plan.pages.size(), 2u);
  ASSERT_EQ(plan.pages[0].strips, 3u);
  ASSERT_EQ(plan.pages[1].strips, 1u);
  const fs::path pdf = dir_.path() / "book.pdf";
  EXPECT_EQ(cbz_to_pdf(book, pdf, plan), 4u);

  const std::string text = platform::read_file(pdf);
  EXPECT_EQ(text.substr(0, 15), std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", 15));
  EXPECT_NE(text.find("<< /Type /Pages /Kids [5 0 R 8 0 R 11 0 R 14 0 R] /Count 4 >>"), std::string::npos);
  EXPECT_NE(text.find("/MediaBox [0 0 200 1100] /Resources << /XObject << /Im0 3 0 R >> >> /Contents 4 0 R"),
            std::string::npos);
  EXPECT_NE(text.find("/MediaBox [0 0 300 400] /Resources << /XObject << /Im0 12 0 R >> >> /Contents 13 0 R"),
            std::string::npos);
  // Every cross-reference line points at its object; the first at 15, right after the header.
  const auto xref = text.rfind("xref\n0 15\n0000000000 65535 f \n");
  ASSERT_NE(xref, std::string::npos);
  for (int n = 1; n < 15; ++n) {
    const std::size_t offset = std::stoull(text.substr(xref + 30 + std::size_t(n - 1) * 20, 10));
    if (n == 1) {
      EXPECT_EQ(offset, 15u);
    }
    EXPECT_EQ(text.compare(offset, std::to_string(n).size() + 6, std::to_string(n) + " 0 obj"), 0) << n;
  }
  EXPECT_NE(
      text.find("trailer\n<< /Size 15 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n"),
      std::string::npos);

  // Other readers take it: four pages, the strips first and top to bottom, then the small page.
  EXPECT_NE(run({"/usr/bin/pdfinfo", pdf.string()}).find("Pages:           4"), std::string::npos);
  const std::string sizes = run({"/usr/bin/pdfinfo", "-f", "1", "-l", "4", pdf.string()});
  for (const char* want : {"Page    1 size:  200 x 1100 pts", "Page    3 size:  200 x 1100 pts",
                           "Page    4 size:  300 x 400 pts"})
    EXPECT_NE(sizes.find(want), std::string::npos) << want << "\n" << sizes;
  run({"/usr/bin/pdfimages", "-j", pdf.string(), (dir_.path() / "im").string()});
  const std::uint8_t tops[] = {0, 1100 / 16, 2200 / 16, 10};
  for (int i = 0; i < 4; ++i) {
    const auto img = image_decode(platform::read_file(dir_.path() / ("im-00" + std::to_string(i) + ".jpg")));
    ASSERT_TRUE(img) << i;
    EXPECT_NEAR(int(img->pixels[0]), int(tops[i]), 3) << i;
  }
}

TEST_F(ComicPdf, WidePicturesAreScaledTo2000PixelsAndErrorsStopTheWork) {
  const fs::path wide = write("wide.cbz", {{"w.png", shaded(3000, 1000, 0)}});
  const CbzPlan plan = cbz_scan(wide);
  const fs::path pdf = dir_.path() / "wide.pdf";
  ASSERT_EQ(cbz_to_pdf(wide, pdf, plan), 1u);
  EXPECT_NE(platform::read_file(pdf).find("/Width 2000 /Height 666 "), std::string::npos);
  EXPECT_NE(platform::read_file(pdf).find("/MediaBox [0 0 2000 666]"), std::string::npos);

  // A picture changed after the plan was made: nothing is composed from it.
  platform::write_replace(wide, parchy::testing::make_zip({{"w.png", shaded(3000, 1000, 50)}}));
  try {
    cbz_to_pdf(wide, pdf, plan);
    ADD_FAILURE() << "a changed picture was composed";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), std::optional<std::string>("quote_changed"));
  }
  try {
    cbz_to_pdf(wide, dir_.path() / "no-such-folder" / "x.pdf", cbz_scan(wide));
    ADD_FAILURE() << "wrote into a folder that does not exist";
  } catch (const Error& e) {
    EXPECT_EQ(e.message().rfind("写临时 PDF 失败: ", 0), 0u) << e.message();
  }
}

TEST_F(ComicPdf, StripJpegKeepsNarrowStripsAndScalesWideOnes) {
  struct Case {
    std::uint32_t w, h, want_w, want_h;
  };
  for (const Case c : {Case{2000, 10, 2000, 10}, Case{4001, 3, 2000, 1}, Case{2500, 1000, 2000, 800}}) {
    RasterImage img;
    img.width = c.w;
    img.height = c.h;
    img.alpha = true;
    img.pixels.assign(std::size_t(c.w) * c.h * 4, 128);
    const StripJpeg j = strip_jpeg_encode(img);
    EXPECT_EQ(j.width, c.want_w);
    EXPECT_EQ(j.height, c.want_h);
    const auto back = image_decode(j.bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, c.want_w);
    EXPECT_EQ(back->height, c.want_h);
    EXPECT_NEAR(int(back->pixels[0]), 128, 2);
  }
}

TEST_F(ComicPdf, QuoteIdentityFollowsTheInput) {
  // Pictures: strip plan pages and the size-and-digest fingerprint.
  const fs::path tall = dir_.path() / "tall.png";
  platform::write_replace(tall, shaded(800, 5000, 0));
  const auto id = image_quote_identity(tall, false);
  ASSERT_TRUE(id);
  EXPECT_TRUE(
      std::regex_match(*id, std::regex("v1:5:" + std::to_string(fs::file_size(tall)) + "-[0-9a-f]{64}")))
      << *id;
  // Same size, different bytes: a different identity.
  std::string other = platform::read_file(tall);
  other[other.size() - 20] ^= 1;
  const fs::path twin = dir_.path() / "twin.png";
  platform::write_replace(twin, other);
  EXPECT_NE(image_quote_identity(twin, false), id);
  // Too tall for the plan, or no picture: no identity, so no price can be confirmed for it.
  std::string huge("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\x02\xBC\0\x02\x49\xF0\x08\x02\0\0\0\0\0\0\0", 33);
  platform::write_replace(dir_.path() / "huge.png", huge);
  EXPECT_FALSE(image_quote_identity(dir_.path() / "huge.png", false));
  EXPECT_FALSE(image_quote_identity(dir_.path() / "absent.png", false));

  // Comics: the planned pages and the plan's content value in 16 hex digits.
  const fs::path book = write("book.cbz", {{"1.png", shaded(200, 3300, 0)}, {"2.png", shaded(300, 400, 0)}});
  const CbzPlan plan = cbz_scan(book);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(plan.fingerprint));
  EXPECT_EQ(image_quote_identity(book, true), "v1:4:" + std::string(hex));
  EXPECT_EQ(cbz_image_count_cached(book).pages, 4u);
  EXPECT_FALSE(image_quote_identity(dir_.path() / "absent.cbz", true));
  try {
    cbz_image_count_cached(dir_.path() / "absent.cbz");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message().rfind("读取 CBZ 失败: ", 0), 0u) << e.message();
  }

  // The count is read once while size and time stay: a same-sized change (one byte of a recorded
  // checksum) with the old time put back is not seen; a new modification time is.
  const auto stamp = fs::last_write_time(book);
  std::string bytes = platform::read_file(book);
  const auto central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  bytes[central + 16] ^= 1;
  platform::write_replace(book, bytes);
  fs::last_write_time(book, stamp);
  const std::uint64_t changed = cbz_scan(book).fingerprint;
  ASSERT_NE(changed, plan.fingerprint);
  EXPECT_EQ(cbz_image_count_cached(book).fingerprint, plan.fingerprint);
  fs::last_write_time(book, stamp + std::chrono::seconds(5));
  EXPECT_EQ(cbz_image_count_cached(book).fingerprint, changed);
}

}  // namespace
}  // namespace varo
