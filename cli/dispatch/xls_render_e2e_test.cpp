// The hidden legacy-workbook render command, run as the program itself.
#include <gtest/gtest.h>

#include "core/convert/test_biff.h"
#include "libs/parchy/testing/cfb_builder.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace varo {
namespace {

using test_biff::Cell;

TEST(XlsRenderCommand, WritesPlainMarkdownOrExitsThree) {
  testing::VaroEnv env;
  const auto book = env.write(
      "book.xls", parchy::testing::make_cfb_streams(
                      {{"Workbook", test_biff::workbook(
                                        {{"Prices", 0, {{0, 0, Cell::Sst, 0, 0}, {1, 0, Cell::Number, 4.5}}}},
                                        {"cost"})}}));
  const auto out = env.work() / "book.md";
  const auto ok = env.run({"__internal-xls-render", book.string(), out.string()});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  // No front matter: only the sheets.
  EXPECT_EQ(platform::read_file(out), "## Prices\n\n| cost |\n|---|\n| 4.5 |\n");

  const auto junk = env.write("junk.xls", "not a workbook");
  const auto bad = env.run({"__internal-xls-render", junk.string(), (env.work() / "junk.md").string()});
  EXPECT_EQ(bad.exit_code, 3);
  EXPECT_NE(bad.err.find("打开 .xls 失败: "), std::string::npos) << bad.err;
  EXPECT_FALSE(std::filesystem::exists(env.work() / "junk.md"));
}

}  // namespace
}  // namespace varo
