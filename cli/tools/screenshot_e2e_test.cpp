#include <gtest/gtest.h>

#include <fstream>

#include "cli/tools/screenshot_tool.h"
#include "core/browser/browser.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;
using testing::VaroEnv;

TEST(ScreenshotSizeText, KilobytesUpToOneMebibyte) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {800 * 1024, "800KB"}, {1048576, "1024KB"}, {2621440, "2.5MB"}, {0, "0KB"}, {1536, "2KB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(screenshot_size_text(bytes), text) << bytes;
}

std::string page_of(const std::string& body) {
  return "<html><head><title>截图页</title></head><body style='margin:0'>" + body + "</body></html>";
}

TEST(ScreenshotE2e, SavesTheWholePage) {
  if (!browser::browser_executable_find()) GTEST_SKIP() << "chromium is not installed";
  testing::HttpStub stub([](const testing::StubRequest& q) {
    if (q.target == "/page")
      return testing::StubResponse{200,
                                   {{"Content-Type", "text/html; charset=utf-8"}},
                                   page_of("<div style='height:2000px'>长</div>")};
    return testing::StubResponse::text("", 404);
  });
  VaroEnv v;
  v.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1";
  auto r = v.run({"tools", "screenshot", stub.base_url() + "/page", "-o", "shots/p.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path out = v.work() / "shots" / "p.png";
  ASSERT_TRUE(fs::exists(out)) << r.err;
  std::ifstream in(out, std::ios::binary);
  std::string magic(8, '\0');
  in.read(magic.data(), 8);
  EXPECT_EQ(magic, "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(r.err, "正在截图: " + stub.base_url() + "/page\n  标题: 截图页\n  已保存: shots/p.png (" +
                       screenshot_size_text(fs::file_size(out)) + ")\n");
  // Without -o the picture lands under _output/<time>/, named after the address.
  auto d = v.run({"tools", "ss", stub.base_url() + "/page"});
  ASSERT_EQ(d.exit_code, 0) << d.err;
  ASSERT_TRUE(fs::is_directory(v.work() / "_output"));
  auto tag_dir = fs::directory_iterator(v.work() / "_output")->path();
  EXPECT_TRUE(fs::exists(tag_dir / ("127.0.0.1_" + std::to_string(stub.port()) + "_page.png"))) << d.err;
}

TEST(ScreenshotE2e, RefusalsAndMissingBrowser) {
  VaroEnv v;
  // Loopback addresses are refused unless the person running the program allows them.
  auto local = v.run({"tools", "screenshot", "http://127.0.0.1:9/"});
  EXPECT_NE(local.exit_code, 0);
  EXPECT_EQ(local.err.find("已保存"), std::string::npos) << local.err;
  EXPECT_FALSE(fs::exists(v.work() / "_output"));
  v.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1";
  v.env["VARO_CHROMIUM"] = (v.dir() / "no-such-browser").string();
  auto missing = v.run({"tools", "screenshot", "http://127.0.0.1:9/", "-o", "x.png"});
  EXPECT_NE(missing.exit_code, 0);
  EXPECT_NE(missing.err.find("浏览器启动失败: 找不到 Chromium 浏览器"), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(v.work() / "x.png"));
}

}  // namespace
}  // namespace varo::cli
