/*
 * Checks how comic pages are named, ordered, planned, rechecked and cut, using small pictures and
 * ZIP archives built by the helpers here. Pixel rows carry their own number, so a strip's bytes
 * tell which source row they came from. Naming and strip planning are called directly with tables
 * of cases; the CbzArchives tests write an archive to a temporary folder, scan it and hand the
 * planned pages on to the recheck. Error messages are compared whole, so a changed wording fails
 * here too.
 */
#include "core/convert/cbz.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>

#include "core/error/error.h"
#include "core/export/images.h"
#include "libs/parchy/testing/zip_builder.h"
#include "libs/platform/files.h"

namespace varo {
namespace {

namespace fs = std::filesystem;

// A picture whose pixel rows are numbered: row y holds the value y % 256 in every channel.
std::string png(std::uint32_t w, std::uint32_t h) {
  // Three bytes a pixel. The cast comes first so that the product is formed in size_t and not in
  // 32 bits.
  std::vector<std::uint8_t> px(std::size_t(w) * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    std::fill(px.begin() + std::ptrdiff_t(std::size_t(y) * w * 3),
              px.begin() + std::ptrdiff_t(std::size_t(y + 1) * w * 3), std::uint8_t(y % 256));
  return *exporting::png_encode(px.data(), w, h, false);
}

// A JPEG-looking header with an EXIF orientation and a frame of the given size (enough for the probe).
std::string jpeg_header(std::uint16_t w, std::uint16_t h, std::uint16_t orientation) {
  // Big-endian, as JPEG segment fields are and as the "MM" mark declares for the TIFF block.
  auto be = [](std::uint16_t v) { return std::string{char(v >> 8), char(v & 0xFF)}; };
  // A TIFF block with one directory entry: tag 0x0112 (orientation), type 3 (16-bit), count 1. The
  // value sits in the first two bytes of a four-byte field, hence the two zero bytes after it; the
  // last four say that no directory follows. The explicit lengths keep the NUL bytes, at which a
  // plain literal would end.
  std::string tiff = std::string("MM\0\x2A", 4) + std::string("\0\0\0\x08", 4) + be(1) + be(0x0112) + be(3) +
                     std::string("\0\0\0\x01", 4) + be(orientation) + std::string(2, '\0') +
                     std::string(4, '\0');
  std::string app1 = std::string("Exif\0\0", 6) + tiff;
  // A frame header holds the sample precision, then the height before the width, then three
  // components of three bytes each.
  std::string sof = std::string{8} + be(h) + be(w) + std::string{3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0};
  // A segment's length counts its own two bytes but not the marker, hence the + 2.
  return std::string("\xFF\xD8", 2) + "\xFF\xE1" + be(std::uint16_t(app1.size() + 2)) + app1 + "\xFF\xC0" +
         be(std::uint16_t(sof.size() + 2)) + sof + "\xFF\xD9";
}

// The PNG with an EXIF orientation chunk after its header chunk.
std::string png_oriented(std::uint32_t w, std::uint32_t h, std::uint16_t orientation) {
  const std::string plain = png(w, h);
  auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)};
  };
  // The same one-entry block as in jpeg_header, without the "Exif" prefix, which a PNG chunk does
  // not carry. The six zero bytes are two of value padding and four for "no next directory".
  const std::string tiff = std::string("MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01", 18) +
                           std::string{char(orientation >> 8), char(orientation & 0xFF)} +
                           std::string(6, '\0');
  // The chunk's checksum covers the type and the data, while its length field counts the data
  // alone; so the type is joined to the data here and the length is taken from `tiff`.
  const std::string body = "eXIf" + tiff;
  const std::string chunk =
      be32(std::uint32_t(tiff.size())) + body +
      be32(std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  return plain.substr(0, 33) + chunk + plain.substr(33);  // signature and IHDR are 33 bytes
}

TEST(Cbz, PageNamesAndOrder) {
  struct Case {
    const char* name;
    bool page;
  };
  // "folder.png/" fails as a folder despite its ending, and "png" fails because without a dot it
  // has no extension.
  for (const Case& c :
       {Case{"p1.jpg", true}, Case{"dir/P2.JPEG", true}, Case{"a.webp", true}, Case{"b.bmp", true},
        Case{"c.gif", true}, Case{"__MACOSX/._page1.jpg", false}, Case{"x/__MACOSX/y.png", false},
        Case{"x/.hidden.png", false}, Case{"notes.txt", false}, Case{"folder.png/", false},
        Case{"scan.tif", false}, Case{"png", false}, Case{"", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cbz_page_name(c.name), c.page);
  }
  // "007.png" and "7.png" have equal value, as "Page3.png" and "page3.png" have equal letters;
  // byte order then puts '0' before '7' and 'P' before 'p'.
  std::vector<std::string> names = {"10.jpg",  "2.JPG", "1.jpg",     "page3.png", "Page3.png",
                                    "007.png", "7.png", "page2.png", "Page10.png"};
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return cbz_name_less(a, b); });
  EXPECT_EQ(names, (std::vector<std::string>{"1.jpg", "2.JPG", "007.png", "7.png", "10.jpg", "page2.png",
                                             "Page3.png", "page3.png", "Page10.png"}));
}

TEST(Cbz, StripPlans) {
  struct Case {
    std::uint64_t w, h;
    std::variant<std::uint64_t, std::string> want;
  };
  // 1000 x 5000 has an A4 height of about 1,414, and 5000 / 1414 = 3.5 gives 4 strips. 500 x 2200
  // has one of only 707, so the 1,100 minimum applies and gives 2. A width of 0 falls back on that
  // minimum as well. The last two cases each break one limit only: one row too many, then 120
  // million pixels at a permitted height.
  for (const Case& c : {Case{1000, 1414, 1u}, Case{1000, 5000, 4u}, Case{500, 2200, 2u}, Case{0, 3000, 3u},
                        Case{10, 10, 1u}, Case{100, 100001, "图片高度超限（100001px，最大 100000px）"},
                        Case{20000, 6000, "图片像素数超限（120M，最大 100M）"}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const StripPlan plan = image_strip_plan(c.w, c.h);
    if (const auto* n = std::get_if<std::uint64_t>(&c.want)) {
      ASSERT_TRUE(std::holds_alternative<std::uint64_t>(plan));
      EXPECT_EQ(std::get<std::uint64_t>(plan), *n);
    } else {
      ASSERT_TRUE(std::holds_alternative<StripLimit>(plan));
      EXPECT_EQ(std::get<StripLimit>(plan).message, std::get<std::string>(c.want));
    }
  }
  EXPECT_EQ(
      decoded_size_limit(480000000).message,
      "图片解码字节数超限（480MB，最大 400MB）。高 bit-depth 或 float 像素的图片，请先转换为 8-bit PNG/JPG");
}

class CbzArchives : public ::testing::Test {
 protected:
  platform::TempDir dir_;
  fs::path write(const std::string& name, const parchy::testing::Parts& parts) {
    const fs::path p = dir_.path() / name;
    platform::write_replace(p, parchy::testing::make_zip(parts));
    return p;
  }
  // Returns the message so that a table can compare it; a scan that succeeds gives "no error",
  // which matches no expected text. An exception of another type is not caught and fails the test.
  std::string scan_error(const fs::path& p) {
    try {
      cbz_scan(p);
    } catch (const Error& e) {
      return e.message();
    }
    return "no error";
  }
};

TEST_F(CbzArchives, ScanPlansPagesAndRefusesWhatItCannotUse) {
  const std::string tall = png(200, 3300);
  // The entries are stored out of reading order, and turned.jpg has headers but no image data, so
  // planning must manage with the headers alone.
  const fs::path book = write("book.cbz", {{"10.png", png(100, 141)},
                                           {"2.png", tall},
                                           {"__MACOSX/._2.png", "junk"},
                                           {"broken.png", "not a picture"},
                                           {"turned.jpg", jpeg_header(5000, 1000, 6)},
                                           {"notes.txt", "x"}});
  const CbzPlan plan = cbz_scan(book);
  ASSERT_EQ(plan.pages.size(), 3u);
  EXPECT_EQ(plan.pages[0].name, "2.png");
  EXPECT_EQ(plan.pages[0].strips, 3u);  // 200 x 3,300: 1,100 pixels a strip (the A4 bound would allow 12)
  EXPECT_TRUE(plan.pages[0].found);
  EXPECT_EQ(plan.pages[0].size, tall.size());
  EXPECT_EQ(plan.pages[1].name, "10.png");
  EXPECT_EQ(plan.pages[2].name, "turned.jpg");
  // An A4 page 1,000 wide is about 1,414 tall, which gives 4 strips; unturned, 5,000 x 1,000 would
  // give 1.
  EXPECT_EQ(plan.pages[2].strips, 4u);  // turned upright: 1,000 x 5,000
  // Only an entry named like a page can be reported as skipped; notes.txt and the __MACOSX entry
  // are passed over silently. The next archive leaves those two out and must still give the same
  // fingerprint.
  EXPECT_EQ(plan.skipped, std::vector<std::string>{"broken.png"});

  // The fingerprint follows the pages: the same archive gives the same one, a changed page another.
  EXPECT_EQ(cbz_scan(write("same.cbz", {{"10.png", png(100, 141)},
                                        {"2.png", tall},
                                        {"broken.png", "not a picture"},
                                        {"turned.jpg", jpeg_header(5000, 1000, 6)}}))
                .fingerprint,
            plan.fingerprint);
  // Only 10.png differs, by one row of pixels.
  EXPECT_NE(cbz_scan(write("other.cbz", {{"10.png", png(100, 142)},
                                         {"2.png", tall},
                                         {"broken.png", "not a picture"},
                                         {"turned.jpg", jpeg_header(5000, 1000, 6)}}))
                .fingerprint,
            plan.fingerprint);

  parchy::testing::Parts many;
  // One more than kCbzMaxPages. None of these entries is a picture, yet the count is what gets
  // reported.
  for (int i = 0; i < 2001; ++i) many.push_back({std::to_string(i) + ".png", "x"});
  struct Case {
    const char* name;
    fs::path file;
    std::string error;
  };
  // A file that does not exist gives the same message as one that is not a ZIP.
  const std::vector<Case> cases = {
      {"no zip", dir_.path() / "absent.cbz", "不是 CBZ 漫画包：打不开它的压缩包"},
      {"no pictures", write("mac.cbz", {{"__MACOSX/._page1.jpg", "x"}, {"notes.txt", "x"}}),
       "这个 CBZ 包里没有图片（只认 JPG、PNG、GIF、WebP、BMP）"},
      {"too many", write("many.cbz", many), "这个 CBZ 包有 2001 张图，超出 2000 张的上限。请拆成几本再转。"},
      {"nothing readable", write("bad.cbz", {{"a.png", "x"}, {"b.jpg", "y"}}),
       "这个 CBZ 包里的图片都无法读取，可能已经损坏"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan_error(c.file), c.error);
  }
}

TEST_F(CbzArchives, RecheckAndSplit) {
  const std::string page = png(200, 3300);
  const fs::path book = write("book.cbz", {{"p.png", page}});
  const CbzPlan plan = cbz_scan(book);
  ASSERT_EQ(plan.pages.size(), 1u);
  CbzArchive archive = cbz_open(book);
  EXPECT_EQ(cbz_page_recheck(archive, plan.pages[0]), page);

  // Strips cover the page top to bottom, 1,100 rows each.
  ASSERT_EQ(plan.pages[0].strips, 3u);
  const auto strips = cbz_split_page(page, "p.png", 3);
  ASSERT_EQ(strips.size(), 3u);
  for (const auto& s : strips) {
    EXPECT_EQ(s.height, 1100u);
    EXPECT_EQ(s.width, 200u);
  }
  // 1100 - 4 * 256 = 76, while the first strip starts with 0.
  EXPECT_EQ(strips[1].pixels[0], std::uint8_t(1100 % 256));  // the first row of the second strip is row 1,100
  // The last row must not be lost: 3299 - 12 * 256 = 227.
  EXPECT_EQ(strips[2].pixels.back(), std::uint8_t(3299 % 256));

  auto error_of = [](auto&& f) {
    try {
      f();
    } catch (const Error& e) {
      return e.message();
    }
    return std::string("no error");
  };
  // One message serves a different checksum, a vanished entry and a strip count that no longer
  // fits.
  const std::string changed = "这一份在估价之后变了，没有上传、没扣额度，请重新转一次。";
  CbzPage other = plan.pages[0];
  // Flipping one bit is certain to give a different checksum, while name and size still match.
  other.crc32 ^= 1;
  EXPECT_EQ(error_of([&] { cbz_page_recheck(archive, other); }), changed);
  CbzPage gone = plan.pages[0];
  gone.name = "missing.png";
  EXPECT_EQ(error_of([&] { cbz_page_recheck(archive, gone); }), changed);
  // With `found` false the plan itself had not seen the entry, so its absence means a damaged
  // archive and not a change since the estimate.
  gone.found = false;
  EXPECT_EQ(error_of([&] { cbz_page_recheck(archive, gone); }), "CBZ 包里少了一张图，可能已经损坏");
  // The page plans to 3 strips; an expected 2 must be refused and not cut to fit.
  EXPECT_EQ(error_of([&] { cbz_split_page(page, "p.png", 2); }), changed);
  EXPECT_EQ(error_of([&] { cbz_split_page("junk", "j.png", 1); }), "CBZ 包里的图片 j.png 解不开");

  // A page turned by its EXIF orientation (6: rotated a quarter clockwise) is planned and cut upright.
  const std::string turned = png_oriented(200, 3300, 6);
  EXPECT_EQ(image_exif_orientation(turned), 6);
  const CbzPlan turned_plan = cbz_scan(write("turned.cbz", {{"t.png", turned}}));
  ASSERT_EQ(turned_plan.pages.size(), 1u);
  EXPECT_EQ(turned_plan.pages[0].strips, 1u);  // 3,300 x 200 upright
  const auto upright = cbz_split_page(turned, "t.png", 1);
  ASSERT_EQ(upright.size(), 1u);
  EXPECT_EQ(upright[0].width, 3300u);
  EXPECT_EQ(upright[0].height, 200u);
  EXPECT_EQ(upright[0].pixels[0], std::uint8_t(3299 % 256));  // the top row runs up the source's first column
  // Three bytes on is the next pixel to the right, which comes from one source row higher up.
  EXPECT_EQ(upright[0].pixels[3], std::uint8_t(3298 % 256));
  // The same bytes named as a picture kind without orientation support stay as stored.
  EXPECT_EQ(cbz_split_page(turned, "t.bmp", 3).size(), 3u);
}

}  // namespace
}  // namespace varo
