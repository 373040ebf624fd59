// Pictures no engine takes as they are, through the built program: HEIC and
// AVIF photographs read as the PNG the outside converter makes (or refused
// with the way to convert them), a multi-page TIFF as its stacked pages.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <regex>

#include "cli/convert/cloud_e2e_env.h"
#include "libs/platform/files.h"
#include "libs/strata/png.h"
#include "testing/fake_cloud.h"
#include "testing/run_varo.h"
#include "tools/kestrel/kestrel_standin.h"

namespace {

namespace fs = std::filesystem;
using varo::testing::cloud_env;
using varo::testing::FakeCloud;

// Makes the input with the outside encoder from a plain grey picture of 64×48 pixels, three bytes
// each. False means that the encoder is absent or failed; src.png stays in the folder either way.
bool heic_made(const fs::path& dir, const std::string& name) {
  std::vector<uint8_t> px(64 * 48 * 3, 180);
  platform::write_replace(dir / "src.png", strata::encode_png(px.data(), 64, 48, 3));
  // The shell splits a command at blanks, so both paths are quoted, and whatever the encoder
  // prints is dropped.
  const std::string cmd =
      "heif-enc '" + (dir / "src.png").string() + "' -o '" + (dir / name).string() + "' > /dev/null 2>&1";
  // The shell gives a non-zero status for a command it cannot find too, which is how a missing
  // encoder shows.
  return std::system(cmd.c_str()) == 0;
}

TEST(HeifEndToEnd, AHeicScanIsReadLocallyAsPng) {
  varo::kestrel::KestrelStandin engine({}, varo::kestrel::reply("照片里的字"));
  engine.set_abilities(R"([{"ability":"ocr","available":true}])");
  FakeCloud cloud;
  auto env = cloud_env(cloud);
  env.env["ORAV_LOCAL_ENGINE_URL"] = engine.url();
  if (!heic_made(env.work(), "scan.heic")) GTEST_SKIP() << "heif-enc (libheif-examples) is not installed";
  auto r = env.run({"scan.heic", "--engine", "local", "-o", "out"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(engine.ocr_requests(), 1u);
  // The engine may be asked for other things than recognition, so the body is looked at for that
  // one target. A PNG signature there shows that the picture was converted before it was sent.
  for (const auto& q : engine.requests()) {
    if (q.target == "/api/ocr") {
      EXPECT_NE(q.body.find("\x89PNG\r\n"), std::string::npos);
    }
  }
  const std::string md = platform::read_file(env.work() / "out" / "scan.md");
  std::smatch m;
  // The link bears the name of the converted picture, scan.png and not scan.heic. The captured
  // path is relative to the out folder and is used next to open the saved file.
  ASSERT_TRUE(
      std::regex_search(md, m, std::regex(R"(!\[scan\.png\]\((images/[^)]*scan\.png)\)\n\n照片里的字)")))
      << md;
  EXPECT_EQ(platform::read_file(env.work() / "out" / m[1].str()).substr(0, 4), "\x89PNG");
}

// The torn file is 24 bytes long, just what its first box states as 0x18. It needs an explicit
// length because it holds zero bytes, and its literal is split after the 18 because the f that
// follows would be read as one more hex digit.
TEST(HeifEndToEnd, AnUnreadableHeicIsRefusedWithAdvice) {
  varo::kestrel::KestrelStandin engine({}, varo::kestrel::reply("字"));
  engine.set_abilities(R"([{"ability":"ocr","available":true}])");
  FakeCloud cloud;
  auto env = cloud_env(cloud);
  env.env["ORAV_LOCAL_ENGINE_URL"] = engine.url();
  // A HEIF box header with nothing behind it.
  env.write("torn.heic", std::string("\0\0\0\x18"
                                     "ftypheic\0\0\0\0mif1heic",
                                     24));
  auto r = env.run({"torn.heic", "--engine", "local", "-o", "out"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("暂不支持 HEIC 格式。请转换为 PNG/JPG 后重传"), std::string::npos) << r.err;
  // The refusal comes before any recognition, and no document is left behind.
  EXPECT_EQ(engine.ocr_requests(), 0u);
  EXPECT_FALSE(fs::exists(env.work() / "out" / "torn.md"));
}

TEST(HeifEndToEnd, AMultiPageTiffIsReadAsOnePicture) {
  varo::kestrel::KestrelStandin engine({}, varo::kestrel::reply("三页的字"));
  engine.set_abilities(R"([{"ability":"ocr","available":true}])");
  FakeCloud cloud;
  auto env = cloud_env(cloud);
  env.env["ORAV_LOCAL_ENGINE_URL"] = engine.url();
  TIFF* t = TIFFOpen((env.work() / "scan.tif").string().c_str(), "w");
  // Fields belong to a single page, so they are set again each time round, and TIFFWriteDirectory
  // closes the page before the next one begins. The shades 0, 80 and 160 all fit a byte.
  for (int page = 0; page < 3; ++page) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 30u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 20u);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 20u);
    std::vector<uint8_t> row(30, static_cast<uint8_t>(page * 80));
    for (uint32_t y = 0; y < 20; ++y) TIFFWriteScanline(t, row.data(), y, 0);
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  auto r = env.run({"scan.tif", "--engine", "local", "-o", "out"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Three pages make one request, as they are stacked before sending.
  ASSERT_EQ(engine.ocr_requests(), 1u);
  // One PNG of 30×60 went to the engine: the IHDR holds the size.
  const std::string ihdr("IHDR\0\0\0\x1e\0\0\0\x3c", 12);
  // Width 0x1e is 30 and height 0x3c is 60, which is three pages of 20 rows.
  for (const auto& q : engine.requests()) {
    if (q.target == "/api/ocr") {
      EXPECT_NE(q.body.find(ihdr), std::string::npos);
    }
  }
  const std::string md = platform::read_file(env.work() / "out" / "scan.md");
  EXPECT_NE(md.find("](images/"), std::string::npos) << md;
  EXPECT_NE(md.find("scan.png)\n\n三页的字"), std::string::npos) << md;
}

}  // namespace
