/*
 * Runs the built program end to end on `classify`, checking one refused call, the plain text lanes
 * and the JSON form with a folder and a page scan.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

TEST(ClassifyCommandEndToEnd, LanesFoldersAndPdfScan) {
  testing::VaroEnv env;
  testing::use_built_pdf_engine();
  const fs::path pdf = testing::source_dir() / "libs/strata/testdata/tex/01-ligatures.pdf";
  ASSERT_TRUE(fs::exists(pdf));
  fs::create_directories(env.work() / "drop");
  fs::copy_file(pdf, env.work() / "drop" / "paper.pdf");
  env.write("drop/notes.md", "# hi\n");

  // The refusal has to come before any output: stdout stays empty, so a caller never reads half an
  // answer.
  auto refused = env.run({"classify", "--scan", "x.pdf"});
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.err.find("--scan 的页数只放在 JSON 里，请同时写 --json"), std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.out, "");

  auto text = env.run({"classify", "10.1000/182", "HTTPS://example.org/x"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out, "identifier\t10.1000/182\ndocument\tHTTPS://example.org/x\n");

  // Two arguments give three inputs, since the folder is replaced by its two files. notes.md comes
  // before paper.pdf, and the bare identifier, which has no folder, reports null there.
  auto j = env.run({"classify", "--json", "--scan", "drop", "10.1000/182"});
  ASSERT_EQ(j.exit_code, 0) << j.err;
  auto top = json::parse(j.out);
  ASSERT_EQ(top["inputs"].size(), 3u) << j.out;
  EXPECT_EQ(top["inputs"][0]["kind"], "markdown");
  EXPECT_EQ(top["inputs"][0]["folder"], "drop");
  EXPECT_FALSE(top["inputs"][0].contains("scan"));
  EXPECT_EQ(top["inputs"][1]["kind"], "document");
  EXPECT_EQ(top["inputs"][1]["scan"]["pages"], 1);
  EXPECT_EQ(top["inputs"][1]["scan"]["ocr_pages"], 0);
  EXPECT_TRUE(top["inputs"][2]["folder"].is_null());
  EXPECT_FALSE(top.contains("total"));
}

}  // namespace
}  // namespace varo::cli
