// PDFs without a text layer, recognised through the cloud stand-in on
// loopback by the built program.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <sstream>

#include "cli/convert/cloud_e2e_env.h"
#include "libs/platform/files.h"
#include "libs/strata/test_pdf.h"
#include "testing/fake_cloud.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
using varo::testing::FakeCloud;
using varo::testing::json_lines;
using varo::testing::StubResponse;
using varo::testing::VaroEnv;

// A signed-in run against `cloud` with one page of scan to recognise.
VaroEnv scan_env(const FakeCloud& cloud) {
  VaroEnv env = varo::testing::cloud_env(cloud);
  env.write("scan.pdf", strata::testing::make_pdf({strata::testing::TestPage{}}));
  return env;
}

// Three runs share one environment and build on each other: the first recognises the scan, the
// second finds it done, and the third asks for a single page. The order matters, since the later
// runs rely on the output folder left by the first.
TEST(RecognitionEndToEnd, ScannedPdfThroughTheCloudGivesMarkdown) {
  FakeCloud cloud;
  cloud.markdown = "# 扫描稿\n\n识别出的正文\n";
  auto env = scan_env(cloud);
  auto r = env.run({"scan.pdf", "--ocr=force", "--engine", "cloud", "--yes", "-o", "out", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path md = env.work() / "out" / "scan.md";
  ASSERT_TRUE(fs::exists(md)) << r.err;
  const std::string text = platform::read_file(md);
  EXPECT_NE(text.find("识别出的正文"), std::string::npos) << text;
  EXPECT_EQ(cloud.of("POST", "/v1/tasks").at(0).headers.at("x-api-key"), "vk-e2e");
  // The checks in the loop run only for a matching line; this flag makes the test fail when there
  // is none.
  bool result = false;
  for (const auto& j : json_lines(r.out))
    if (j.value("input", "") == "scan.pdf" && j.contains("output")) {
      result = true;
      EXPECT_EQ(fs::path(j.value("output", "")).filename(), "scan.md") << j.dump();
      // The fallback is a value that fails the check, so a missing field is caught like a wrong
      // one.
      EXPECT_EQ(j.value("pages", 0), 1) << j.dump();
      // Recognition made this output: nothing more to suggest.
      EXPECT_TRUE(j.value("ocr_used", false)) << j.dump();
      // Here the failing fallback is true.
      EXPECT_FALSE(j.value("ocr_suggested", true)) << j.dump();
      // The reason may be absent or null. A JSON fallback keeps the comparison valid for both,
      // where a string fallback would throw on null.
      EXPECT_NE(j.value("reason", nlohmann::json()), "low_text") << j.dump();
    }
  EXPECT_TRUE(result) << r.out;
  EXPECT_EQ(r.err.find("还不可用"), std::string::npos) << r.err;
  // The match ends after the page count, so what follows on that line is free to vary.
  EXPECT_NE(r.err.find("  已保存: " + md.string() + "（1 页，"), std::string::npos) << r.err;

  // The ledger of the output folder takes the product over on a second run.
  auto again = env.run({"scan.pdf", "--ocr=force", "--engine", "cloud", "--yes", "-o", "out"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.err.find("续传：跳过 1 个已完成文件"), std::string::npos) << again.err;
  // Still one task in total: the second run created none.
  EXPECT_EQ(cloud.of("POST", "/v1/tasks").size(), 1u);

  // A page selection names the product after it.
  auto page = env.run({"scan.pdf", "--ocr=force", "--engine", "cloud", "--yes", "-o", "out", "--pages", "1"});
  EXPECT_EQ(page.exit_code, 0) << page.err;
  // The suffix gives the selection a product of its own, next to scan.md from the full run.
  EXPECT_TRUE(fs::exists(env.work() / "out" / "scan-p1.md")) << page.err;
}

// Every picture link of a Markdown file, relative to its folder.
std::vector<std::string> image_links(const std::string& md) {
  std::vector<std::string> out;
  // The search goes on just behind each "](", so an unclosed link is dropped without stopping the
  // scan. From "![图](images/p1.png)" it takes "images/p1.png".
  for (size_t at = md.find("]("); at != std::string::npos; at = md.find("](", at + 2)) {
    const size_t end = md.find(')', at);
    if (end != std::string::npos) out.push_back(md.substr(at + 2, end - at - 2));
  }
  return out;
}

TEST(RecognitionEndToEnd, BatchPicturesAreWhereTheirLinksPoint) {
  // Both documents get a picture of the same name: each must keep its own.
  for (const bool to_folder : {true, false}) {
    FakeCloud cloud;
    cloud.markdown = "# 扫描稿\n\n![图](images/p1.png)\n\n正文\n";
    cloud.images = {"p1.png"};
    auto env = scan_env(cloud);
    env.write("scan2.pdf", strata::testing::make_pdf({strata::testing::TestPage{}}));
    std::vector<std::string> args = {"batch", "scan.pdf", "scan2.pdf", "--ocr=force", "--engine", "cloud",
                                     "--yes", "-w",       "2"};
    if (to_folder) args.insert(args.end(), {"-o", "out"});
    auto r = env.run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Without a folder the products land in the library, each in its own item.
    std::vector<fs::path> products;
    // The search is recursive because library items lie in folders of their own. The "scan" prefix
    // matches both inputs and leaves out other Markdown files.
    for (const auto& e : fs::recursive_directory_iterator(to_folder ? env.work() / "out" : env.home()))
      if (e.path().extension() == ".md" && e.path().stem().string().rfind("scan", 0) == 0)
        products.push_back(e.path());
    ASSERT_EQ(products.size(), 2u) << r.err;
    for (const auto& md : products) {
      const auto links = image_links(platform::read_file(md));
      ASSERT_EQ(links.size(), 1u) << platform::read_file(md);
      // The link is resolved from the folder of the Markdown file that holds it, as a viewer would
      // do.
      EXPECT_TRUE(fs::is_regular_file(md.parent_path() / links[0])) << md << " -> " << links[0];
    }
  }
}

TEST(RecognitionEndToEnd, CloudRefusalGivesItsMessageAndExitCode) {
  struct Case {
    int status;
    std::string body;
    std::string message;  // on standard error
    std::string code;     // of the error line
    int exit_code;
  };
  // For 429 the user sees the message from the response body; for 401 the program's own wording
  // with the HTTP status.
  const std::vector<Case> cases = {
      {429, R"({"error":{"code":"QUOTA_EXCEEDED","message":"AI 点数用完了"}})", "AI 点数用完了", "quota", 1},
      {401, R"({"error":{"code":"unauthorized","message":"bad key"}})", "创建任务失败 (HTTP 401)", "", 1},
  };
  for (const auto& c : cases) {
    FakeCloud cloud;
    auto env = scan_env(cloud);
    cloud.create = [&c](const varo::testing::StubRequest&) { return StubResponse::json(c.body, c.status); };
    auto r = env.run({"scan.pdf", "--ocr=force", "--engine", "cloud", "--yes", "-o", "out", "--json"});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.status << r.err;
    EXPECT_NE(r.err.find("Error: " + c.message), std::string::npos) << r.err;
    const auto lines = json_lines(r.out);
    ASSERT_FALSE(lines.empty()) << r.out;
    // The error has to be the last line on standard output, where a reader of the stream finds the
    // outcome.
    EXPECT_EQ(lines.back().value("type", ""), "error") << r.out;
    EXPECT_EQ(lines.back().value("code", ""), c.code) << r.out;
    EXPECT_NE(lines.back().value("message", "").find(c.message), std::string::npos) << r.out;
    // A refused input leaves no Markdown behind, not even an empty file.
    EXPECT_FALSE(fs::exists(env.work() / "out" / "scan.md"));
  }
}

TEST(RecognitionEndToEnd, ABatchWhereEveryInputIsRefused) {
  FakeCloud cloud;
  auto env = scan_env(cloud);
  env.write("scan2.pdf", strata::testing::make_pdf({strata::testing::TestPage{}}));
  // Every create request is refused, whichever of the two workers sends it.
  cloud.create = [](const varo::testing::StubRequest&) {
    return StubResponse::json(R"({"error":{"code":"unauthorized","message":"bad key"}})", 401);
  };
  auto r = env.run({"batch", "scan.pdf", "scan2.pdf", "--ocr=force", "--engine", "cloud", "--yes", "-o",
                    "out", "-w", "2"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  // The heading is printed before the outcome is known, so it still counts both files as pending.
  EXPECT_NE(r.err.find("\n📄 AI 识别 2 个文件（2 路并发，2 待处理）\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Error: 全部 2 个文件识别失败（见上方逐条原因）"), std::string::npos) << r.err;
  // The overall error refers to reasons given above it; each failed file needs its own line with
  // the cause.
  EXPECT_NE(r.err.find("✗ scan.pdf — 创建任务失败 (HTTP 401)"), std::string::npos) << r.err;
}

TEST(RecognitionEndToEnd, ScansWithoutLocalEngineAreNotSentToTheCloud) {
  FakeCloud cloud;
  auto env = scan_env(cloud);
  env.write("scan2.pdf", strata::testing::make_pdf({strata::testing::TestPage{}}));
  // Neither --ocr nor --engine is given. Having a cloud set up in the environment must not be
  // enough to upload a scan.
  auto r = env.run({"scan.pdf", "scan2.pdf", "--progress", "ndjson", "-o", "out"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("2 个文件提取不出可用文本（扫描件 / 字体编码损坏）"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("还不能识别"), std::string::npos) << r.err;
  // A set makes the check independent of the order in which the two files are reported.
  std::set<std::string> warned;
  for (const auto& j : json_lines(r.out)) {
    if (j.value("type", "") == "warning" && j.value("reason", "") == "needs_ocr") warned.insert(j["input"]);
    if (j.value("type", "") == "summary") {
      EXPECT_EQ(j.value("failed", 0), 2) << j.dump();
    }
  }
  EXPECT_EQ(warned, (std::set<std::string>{"scan.pdf", "scan2.pdf"})) << r.out;
  // No request of any kind may arrive, which is stricter than finding no created task.
  EXPECT_TRUE(cloud.stub.requests().empty());
}

}  // namespace
