// The image preparation route in process: pictures kept as they are,
// converted ones stored whole under unique names, and the refusals.
#include "core/serve/image_pages.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/assets/image_webp.h"
#include "core/assets/test_pictures.h"
#include "core/serve/multipart.h"
#include "core/serve/staging.h"
#include "libs/platform/files.h"

namespace varo::serve {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Builds an uncompressed 24-bit BMP: a 14-byte file header, a 40-byte info header, then grey
// pixels. Rows are padded to a multiple of 4 bytes, so 40 pixels take (120 + 3) & ~3 = 120 bytes
// and 10 pixels take 32. A 40 by 30 picture has 3600 pixel bytes and a file size of 3654.
std::string bmp(uint32_t w, uint32_t h) {
  const uint32_t row = (w * 3 + 3) & ~3u;
  std::string b = "BM";
  // BMP numbers are little-endian, so the lowest byte goes out first.
  auto u32 = [&](uint32_t v) {
    for (int s = 0; s < 32; s += 8) b += char((v >> s) & 0xFF);
  };
  auto u16 = [&](uint16_t v) { b += char(v & 0xFF), b += char(v >> 8); };
  u32(54 + row * h), u32(0), u32(54), u32(40), u32(w), u32(h), u16(1), u16(24), u32(0), u32(row * h),
      u32(2835), u32(2835), u32(0), u32(0);
  b += std::string(row * h, '\x7f');
  return b;
}

// Runs the real router against a state with one-permit gates. `post` sends a form and notes the
// path of each stored picture, and `TearDown` deletes those files, since they land in the real
// staging folder.
struct ImagePages : ::testing::Test {
  void SetUp() override {
    // The image route takes its permit from `heavy`, so the gate must exist before the first
    // dispatch.
    state.heavy = std::make_unique<Gate>(1);
    state.engine_pool = std::make_unique<Gate>(1);
  }
  void TearDown() override {
    std::error_code ec;
    for (const auto& p : stored) fs::remove(p, ec);
  }
  std::pair<int, json> post(const std::vector<FormField>& fields) {
    const FormBody f = multipart_form(fields);
    Request r;
    r.method = "POST";
    r.path = "/api/image-pages";
    r.headers["content-type"] = f.content_type;
    r.body = f.body;
    const Response out = router.dispatch(r, state);
    last_body = out.body;
    // Parsing without exceptions gives a discarded value for a body that is not JSON; `is_object`
    // is then false and the test still gets the status.
    json j = json::parse(out.body, nullptr, false);
    if (j.is_object() && j.contains("data") && j["data"].contains("output_path"))
      stored.push_back(j["data"]["output_path"].get<std::string>());
    return {out.status, j};
  }
  ServiceState state;
  Router router = router_build();
  std::vector<fs::path> stored;
  std::string last_body;
};

TEST_F(ImagePages, KeptPicturesAndStoredConversions) {
  auto [status, kept] = post({{"file", test_pictures::png(300, 200), std::string("scan.PNG")}});
  // Compared as raw text because `json` sorts its keys, which would hide a change of order.
  ASSERT_EQ(status, 200) << kept.dump();
  // The members in their documented order.
  EXPECT_EQ(last_body, R"({"success":true,"data":{"page_count":1,"transcoded":false,"output_ext":"png"}})");

  // A plain field comes before the file, so the reader has to pass over it. The two BMPs have the
  // same bytes and differ only in file name, so distinct paths show that names do not depend on
  // content.
  auto [s1, first] = post({{"note", "skip", std::nullopt}, {"file", bmp(40, 30), std::string("a.bmp")}});
  auto [s2, second] = post({{"file", bmp(40, 30), std::string("b.BMP")}});
  ASSERT_EQ(s1, 200) << first.dump();
  ASSERT_EQ(s2, 200) << second.dump();
  const fs::path a = first["data"]["output_path"].get<std::string>();
  const fs::path b = second["data"]["output_path"].get<std::string>();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), staging_root() / "ready" / "transcoded");
  EXPECT_EQ(first["data"]["output_ext"], "png");
  EXPECT_EQ(first["data"]["transcoded"], true);
  // The stored bytes are read back to show that the conversion kept the 40 by 30 size.
  EXPECT_EQ(image_dimensions(platform::read_file(a)),
            (std::optional<std::pair<uint32_t, uint32_t>>{{40, 30}}));
  // Nothing half-written is left beside it.
  for (const auto& e : fs::directory_iterator(a.parent_path()))
    EXPECT_EQ(e.path().string().find(".preprocessing."), std::string::npos) << e.path();
  // The stored file passes the other routes' check.
  EXPECT_EQ(staged_path_check(a.string()), fs::canonical(a));
}

TEST_F(ImagePages, Refusals) {
  struct Case {
    std::vector<FormField> fields;
    std::string message;
  };
  // The first case is a good PNG sent without a file name: its extension is empty, so the message
  // ends right after the colon and space. The second has a known extension but content that is no
  // picture. The third has no `file` field at all.
  const std::vector<Case> cases = {
      {{{"file", test_pictures::png(10, 10), std::nullopt}}, "不支持的图片格式: "},
      {{{"file", "not a picture", std::string("x.jpg")}}, "图片格式探测失败: 认不出图片格式"},
      {{{"other", "x", std::nullopt}}, "缺少 file 字段"},
  };
  for (const Case& c : cases) {
    auto [status, j] = post(c.fields);
    EXPECT_EQ(status, 400) << c.message;
    EXPECT_EQ(j["error"]["code"], "BAD_REQUEST") << c.message;
    EXPECT_EQ(j["error"]["message"], c.message);
  }
  // The name depends on its three arguments alone, so fixed values can check the format.
  EXPECT_EQ(transcoded_png_name(42, 1700000000000000000ull, 7), "42-1700000000000000000-7.png");
}

}  // namespace
}  // namespace varo::serve
