// Damaged and hostile files found by fuzzing, converted by the program
// itself: each ends in a clear error or a correct conversion, quickly and
// without a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace varo {
namespace {

namespace fs = std::filesystem;

std::string markdown_under(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().extension() == ".md") return platform::read_file(e.path());
  return {};
}

TEST(HostileInputs, ReproducersEndCleanly) {
  struct Case {
    const char* file;
    int exit_code;
    std::string in_error;     // part of the error text (failures)
    std::string in_markdown;  // part of the Markdown (conversions)
  } cases[] = {
      // Directory entries whose sibling links form a cycle.
      {"cfb-sibling-cycle.doc", 1, "WordDocument stream 太短", ""},
      // A workbook whose compound-file structure points past its end:
      // refused by the bounded reader.
      {"freexl-iconv-overread.xls", 1, "打开 .xls 失败: 不是合法的 OLE 复合文档", ""},
      // A page tree that loops still gives its one real page.
      {"pdf-page-tree-cycle.pdf", 0, "", "Hello hostile world"},
      // A 65535 × 65535 picture is not rendered and leaves no link behind.
      {"pdf-jpeg-65535sq-dangling-link.pdf", 0, "", "Hello hostile world"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    testing::VaroEnv env = testing::signed_in_env();
    const fs::path input = env.work() / c.file;
    fs::copy_file(fs::path(VARO_CLI_TESTDATA) / "hostile" / c.file, input);
    const fs::path out = env.work() / "out";
    const auto r = env.run({input.string(), "-o", out.string() + "/"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (!c.in_error.empty()) {
      EXPECT_NE(r.err.find(c.in_error), std::string::npos) << r.err;
      continue;
    }
    const std::string md = markdown_under(out);
    EXPECT_NE(md.find(c.in_markdown), std::string::npos) << md;
    EXPECT_EQ(md.find("]("), std::string::npos) << "a link to nowhere: " << md;
    EXPECT_NE(md.find("pages: 1"), std::string::npos) << md;
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (e.is_regular_file()) {
        EXPECT_LT(e.file_size(), 1u << 20) << e.path();
      }
  }
}

}  // namespace
}  // namespace varo
