// HEIC and AVIF photographs through the built program: read as the PNG the
// outside converter makes, or refused with the way to convert them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "cli/convert/cloud_e2e_env.h"
#include "core/pdf/test_cloud.h"
#include "libs/platform/files.h"
#include "libs/strata/png.h"
#include "testing/run_varo.h"
#include "tools/kestrel/kestrel_standin.h"

namespace {

namespace fs = std::filesystem;
using varo::testing::cloud_env;
using varo::testing::FakeCloud;

bool heic_made(const fs::path& dir, const std::string& name) {
  std::vector<uint8_t> px(64 * 48 * 3, 180);
  platform::write_replace(dir / "src.png", strata::encode_png(px.data(), 64, 48, 3));
  const std::string cmd =
      "heif-enc '" + (dir / "src.png").string() + "' -o '" + (dir / name).string() + "' > /dev/null 2>&1";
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
  for (const auto& q : engine.requests()) {
    if (q.target == "/api/ocr") EXPECT_NE(q.body.find("\x89PNG\r\n"), std::string::npos);
  }
  const std::string md = platform::read_file(env.work() / "out" / "scan.md");
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(md, m, std::regex(R"(!\[scan\.png\]\((images/[^)]*scan\.png)\)\n\n照片里的字)")))
      << md;
  EXPECT_EQ(platform::read_file(env.work() / "out" / m[1].str()).substr(0, 4), "\x89PNG");
}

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
  EXPECT_EQ(engine.ocr_requests(), 0u);
  EXPECT_FALSE(fs::exists(env.work() / "out" / "torn.md"));
}

}  // namespace
