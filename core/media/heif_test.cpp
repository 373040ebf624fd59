#include "core/media/heif.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/assets/image_webp.h"
#include "libs/platform/clock.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"
#include "libs/strata/png.h"

namespace varo {
namespace {

namespace fs = std::filesystem;

// A 40×24 picture encoded by libheif's own encoder (HEIC, or AVIF with `avif`).
std::optional<std::string> encoded(const fs::path& dir, bool avif) {
  std::vector<uint8_t> px(40 * 24 * 3);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7);
  const fs::path png = dir / "in.png", out = dir / (avif ? "in.avif" : "in.heic");
  platform::write_replace(png, strata::encode_png(px.data(), 40, 24, 3));
  const std::string cmd = std::string("heif-enc ") + (avif ? "-A " : "") + "'" + png.string() + "' -o '" +
                          out.string() + "' > /dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  return platform::read_file(out);
}

TEST(HeifPictures, HeicAndAvifBecomePngOfTheSameSize) {
  platform::TempDir dir;
  for (bool avif : {false, true}) {
    auto bytes = encoded(dir.path(), avif);
    if (!bytes) GTEST_SKIP() << "heif-enc (libheif-examples) is not installed";
    // The converter really runs: its 15 s limit is measured on the real clock.
    const auto r = heif_to_png(*bytes, avif ? "avif" : "heic", platform::system_clock());
    ASSERT_TRUE(r.png) << r.reason;
    const auto size = image_dimensions(*r.png);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->first, 40u);
    EXPECT_EQ(size->second, 24u);
  }
}

TEST(HeifPictures, WhatCannotBeConvertedIsRefusedWithAdvice) {
  auto& clock = platform::system_clock();
  const auto heic = heif_to_png("not a picture", "heic", clock);
  EXPECT_FALSE(heic.png);
  EXPECT_EQ(heic.refusal.rfind("暂不支持 HEIC 格式。请转换为 PNG/JPG 后重传：\n1) macOS Photos", 0), 0u);
  const auto avif = heif_to_png("not a picture", "avif", clock);
  EXPECT_EQ(avif.refusal.rfind("暂不支持 AVIF 格式。", 0), 0u);
  EXPECT_NE(avif.refusal.find("magick photo.avif photo.png"), std::string::npos);
  EXPECT_NE(heic.reason.find("heif-convert 失败 (exit="), std::string::npos) << heic.reason;

  // No converter on the search path.
  platform::TempDir empty;
  const auto path = platform::get_env("PATH");
  platform::set_env("PATH", empty.path().string());
  const auto missing = heif_to_png("whatever", "heif", clock);
  platform::set_env("PATH", path.value_or(""));
  EXPECT_FALSE(missing.png);
  EXPECT_EQ(missing.reason, "heif-convert 二进制不可用");
  EXPECT_EQ(missing.refusal, heif_refusal_text("heic"));
  EXPECT_TRUE(heif_extension("avif"));
  EXPECT_FALSE(heif_extension("png"));
}

}  // namespace
}  // namespace varo
