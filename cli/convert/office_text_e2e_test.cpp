// OpenDocument text and RTF files made by a real writer (pandoc) convert
// through the built program, alone and in a batch, with their pictures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
using varo::testing::VaroEnv;

struct OfficeTextFixture {
  const char* file;               // under core/convert/testdata
  // Each string must occur somewhere in the converted text, in no fixed order. The last one is
  // also looked for in the batch result, so it has to hold for both ways of running.
  std::vector<std::string> want;  // in the Markdown
  bool picture;                   // a picture lands beside it
};

const std::vector<OfficeTextFixture>& office_text_fixtures() {
  static const std::vector<OfficeTextFixture> f = {
      {"odt/pandoc.odt",
       {"title: \"实验报告\"", "# 第一章 概述", "## 1.1 列表", "### 1.1.1 表格", "- 苹果\n  - 红富士",
        "| 名称 | 数量 |", "**加粗**", "[^1]: 脚注的内容。", "$E=mc^{2}$"},
       true},
      {"rtf/pandoc.rtf",
       {"title: \"pandoc\"", "# 第一章 概述", "## 1.1 列表", "### 1.1.1 表格", "- 苹果", "| 名称 | 数量 |",
        "**加粗**", "~~删除~~"},
       false},
  };
  return f;
}

fs::path fixture_path(const char* rel) { return varo::testing::source_dir() / "core/convert/testdata" / rel; }

TEST(OfficeTextEndToEnd, SingleFileAndBatch) {
  for (const auto& f : office_text_fixtures()) {
    SCOPED_TRACE(f.file);
    VaroEnv env;
    env.env["ORAV_TOKEN"] = "test-token";
    const std::string name = fs::path(f.file).filename().string();
    const std::string stem = fs::path(f.file).stem().string();
    fs::copy_file(fixture_path(f.file), env.work() / name);
    // The second copy has its own name, so that the batch input and its product, b-pandoc.md, stay
    // apart from those of the single run.
    fs::copy_file(fixture_path(f.file), env.work() / ("b-" + name));
    fs::create_directories(env.work() / "out");
    auto r = env.run({name, "-o", "out"});
    // A failed ASSERT leaves the whole test, so the fixtures after this one are then not tried.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto md = platform::read_file(env.work() / "out" / (stem + ".md"));
    for (const auto& w : f.want) EXPECT_NE(md.find(w), std::string::npos) << w << "\n---\n" << md;
    if (f.picture) {
      // For pandoc.odt the link has to begin with images/pandoc/, relative to the Markdown file.
      EXPECT_NE(md.find("](images/" + stem + "/"), std::string::npos) << md;
      // is_empty throws when the folder does not exist, so a missing folder fails the test just as
      // an empty one does.
      EXPECT_FALSE(fs::is_empty(env.work() / "out/images" / stem));
    }

    auto b = env.run({"batch", "b-" + name, "-o", "batch", "--json"});
    ASSERT_EQ(b.exit_code, 0) << b.err;
    const auto lines = varo::testing::json_lines(b.out);
    // One input gives exactly one JSON line on standard output.
    ASSERT_EQ(lines.size(), 1u) << b.out;
    const auto bmd = platform::read_file(env.work() / "batch" / ("b-" + stem + ".md"));
    EXPECT_NE(bmd.find(f.want.back()), std::string::npos) << bmd;
  }
}

}  // namespace
