// `varo postprocess --llm-proofread` end to end against the stand-in cloud:
// each cleaned page goes with its page image to the plain chat endpoint,
// corrected pages replace their files before the merge, a page without an
// image stays as it was, and a missing image folder or a library kept on
// this computer stops the proofreading before any call.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/library/identity.h"
#include "core/text/base64.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"
#include "tools/cloud_standin/test_standin.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool proofread_has(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

// The first bytes of a PNG file, enough for a page image the stand-in reads
// as bytes only.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR", 8) + "page";

struct Proofread : standin::testing::SignedIn {
  std::vector<varo::testing::StubRequest> calls() const {
    return standin.stub.requests_of("POST", "/v1/chat/completions");
  }
  std::string read(const std::string& name) const { return platform::read_file(env.work() / name); }
};

TEST(ProofreadEndToEnd, CorrectedPagesReplaceTheirFilesBeforeTheMerge) {
  Proofread p;
  p.env.write("ocr/page-1.md", "1\n\n这一页己经识別完了，句子没有写完");
  p.env.write("ocr/page-2.md", "2\n\n在第二页写完了。");
  p.env.write("ocr/page-3.md", "3\n\n第三页的0CR没有图片。");
  p.env.write("scans/page-001.png", kPng);
  p.env.write("scans/2.jpg", "not named by any candidate");
  p.env.write("scans/2.png", kPng + "2");
  auto r = p.env.run({"postprocess", "--input-dir", "ocr", "--output-dir", "clean", "--pages-dir", "scans",
                      "--llm-proofread", "--no-rumdl", "--no-detect-headers", "--workers", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(proofread_has(r.out, "  LLM 校对: 1 页修改 / 3 页\n")) << r.out;
  EXPECT_TRUE(proofread_has(r.err, "LLM 校对完成")) << r.err;
  EXPECT_TRUE(proofread_has(r.err, "page-003 校对失败: 找不到 page-003 的图片")) << r.err;

  // Page 3 has no image: never sent, left as cleaned.
  const auto calls = p.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(p.standin.service->proofread_pages(), 2u);
  std::map<std::string, json> by_image;
  for (const auto& c : calls) {
    EXPECT_EQ(c.headers.count("authorization"), 0u);  // this command sends no token
    const json body = json::parse(c.body);
    EXPECT_FALSE(body.contains("model"));
    EXPECT_EQ(body["max_tokens"], 3800);
    EXPECT_EQ(body["temperature"], 0.0);
    ASSERT_EQ(body["messages"].size(), 1u);
    const json& content = body["messages"][0]["content"];
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(content[0]["type"], "image_url");
    EXPECT_EQ(content[1]["type"], "text");
    EXPECT_EQ(content[1]["text"].get<std::string>().rfind(
                  "以下是 OCR 识别结果，请对照原图修正识别错误。仅修正错误，不要改变格式或添加内容。"
                  "直接输出修正后的文本。\n\n---\n\n",
                  0),
              0u);
    by_image[content[0]["image_url"]["url"].get<std::string>()] = content[1];
  }
  // Each page went with its own image, found through its candidate name.
  const std::string first = "data:image/png;base64," + varo::base64_encode(kPng);
  const std::string second = "data:image/png;base64," + varo::base64_encode(kPng + "2");
  ASSERT_TRUE(by_image.count(first));
  ASSERT_TRUE(by_image.count(second));
  EXPECT_TRUE(proofread_has(by_image[first]["text"], "这一页己经识別完了")) << by_image[first];
  EXPECT_TRUE(proofread_has(by_image[second]["text"], "在第二页写完了。")) << by_image[second];

  EXPECT_EQ(p.read("clean/page-001.md"), "这一页已经识别完了，句子没有写完\n");
  EXPECT_EQ(p.read("clean/page-002.md"), "在第二页写完了。\n");
  EXPECT_EQ(p.read("clean/page-003.md"), "第三页的0CR没有图片。\n");
  // The merge joins the corrected pages, the split sentence kept whole.
  const std::string merged = p.read("clean/_merged.md");
  EXPECT_TRUE(proofread_has(merged, "这一页已经识别完了，句子没有写完 <!-- page 2 --> 在第二页写完了。"))
      << merged;
  EXPECT_FALSE(proofread_has(merged, "己经")) << merged;
}

TEST(ProofreadEndToEnd, NothingIsSentWithoutImagesOrWhereTheLibraryIsLocalOnly) {
  Proofread p;
  p.env.write("ocr/page-1.md", "己经写好的一页。");
  // No --pages-dir: the images are looked for in "pages-800", which is not there.
  auto r = p.env.run({"postprocess", "--input-dir", "ocr", "--output-dir", "clean", "--llm-proofread",
                      "--no-rumdl", "--no-detect-headers"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(proofread_has(r.err, "页面图片目录不存在: pages-800")) << r.err;
  EXPECT_TRUE(p.calls().empty());
  // Layer 1 pages stay written; nothing was merged.
  EXPECT_EQ(p.read("clean/page-001.md"), "己经写好的一页。\n");
  EXPECT_FALSE(fs::exists(p.env.work() / "clean/_merged.md"));

  // Pages inside a library kept on this computer are never sent.
  p.env.write("pages-800/page-001.png", kPng);
  const fs::path lib = p.env.work() / "lib";
  fs::create_directories(lib / "docs");
  varo::library::library_identity_load(lib);
  platform::write_replace(lib / ".varo" / "policy.json", R"({"format":1,"processing":"local_only"})");
  auto local = p.env.run({"postprocess", "--input-dir", "ocr", "--output-dir", "lib/docs/clean",
                          "--llm-proofread", "--no-rumdl", "--no-detect-headers"});
  EXPECT_NE(local.exit_code, 0);
  EXPECT_TRUE(proofread_has(local.err, "仅本地处理")) << local.err;
  EXPECT_TRUE(p.calls().empty());
  EXPECT_EQ(p.read("lib/docs/clean/page-001.md"), "己经写好的一页。\n");

  // With the folder in its default place and outside the library the run goes through.
  auto ok = p.env.run({"postprocess", "--input-dir", "ocr", "--output-dir", "clean", "--llm-proofread",
                       "--no-rumdl", "--no-detect-headers"});
  ASSERT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_TRUE(proofread_has(ok.out, "  LLM 校对: 1 页修改 / 1 页\n")) << ok.out;
  EXPECT_EQ(p.read("clean/page-001.md"), "已经写好的一页。\n");
}

}  // namespace
