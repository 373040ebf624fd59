// Damaged and hostile files found by fuzzing, converted by the program
// itself: each ends in a clear error or a correct conversion, quickly and
// without a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "libs/platform/files.h"
#include "libs/platform/process.h"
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
    std::string in_error;         // part of the error text (failures)
    std::string in_markdown;      // part of the Markdown (conversions)
    std::string in_warning = {};  // part of what a conversion warns of
  } cases[] = {
      // Directory entries whose sibling links form a cycle.
      {"cfb-sibling-cycle.doc", 1, "WordDocument stream 太短", ""},
      // A workbook whose compound-file structure points past its end:
      // refused by the bounded reader.
      {"freexl-iconv-overread.xls", 1, "打开 .xls 失败: 不是合法的 OLE 复合文档", ""},
      // A page tree that loops still gives its one real page.
      {"pdf-page-tree-cycle.pdf", 0, "", "Hello hostile world"},
      // A 65535 × 65535 picture is not rendered, leaves no link behind and
      // is named in the warnings.
      {"pdf-jpeg-65535sq-dangling-link.pdf", 0, "", "Hello hostile world",
       "PDF 里有 1 张图片无法解码，没有保存"},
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
    EXPECT_NE(r.err.find(c.in_warning), std::string::npos) << r.err;
    EXPECT_EQ(md.find("]("), std::string::npos) << "a link to nowhere: " << md;
    EXPECT_NE(md.find("pages: 1"), std::string::npos) << md;
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (e.is_regular_file()) {
        EXPECT_LT(e.file_size(), 1u << 20) << e.path();
      }
  }
}

// The outside corpus of hostile reproducers beside the project: each file
// ends in a clear error or its real text, in bounded memory.
TEST(HostileInputs, CorpusReproducersEndCleanlyInBoundedMemory) {
  const fs::path corpus = testing::source_dir().parent_path() / "shared" / "corpus" / "hostile";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no hostile corpus beside the project";
  struct Case {
    int exit_code;
    std::string in_error;     // part of the error text (failures)
    std::string in_markdown;  // part of the Markdown (conversions)
  };
  const std::map<std::string, Case> cases = {
      {"adoc-attribute-laughs.adoc", {1, "AsciiDoc 的属性展开超过 16 MB", ""}},
      // A library that does not parse is kept as its text.
      {"bib-string-laughs.bib", {0, "", "@string{a1 = a0 # a0}"}},
      {"cfb-sibling-cycle.doc", {1, "WordDocument stream 太短", ""}},
      {"epub-deep-div.epub", {0, "", "deep"}},
      {"freexl-iconv-overread.xls", {1, "打开 .xls 失败", ""}},
      {"ods-recovered-empty.ods", {1, "转换结果是空的", ""}},
      {"pdf-jpeg-65535sq-dangling-link.pdf", {0, "", "Hello hostile world"}},
      {"pdf-page-tree-cycle.pdf", {0, "", "Hello hostile world"}},
      {"webarchive-comment-orphan-picture.webarchive", {1, "转换结果是空的", ""}},
      {"xlsx-broken-workbook-rels.xlsx", {1, "", ""}},
  };
  std::size_t seen = 0;
  for (const auto& e : fs::directory_iterator(corpus)) {
    const std::string name = e.path().filename().string();
    if (name == "README.md" || !e.is_regular_file()) continue;
    SCOPED_TRACE(name);
    ++seen;
    const auto c = cases.find(name);
    ASSERT_NE(c, cases.end()) << "a reproducer without an expected outcome";
    testing::VaroEnv env = testing::signed_in_env();
    const fs::path out = env.work() / "out";
    const auto r = env.run({e.path().string(), "-o", out.string() + "/"});
    EXPECT_EQ(r.exit_code, c->second.exit_code) << r.err;
    if (c->second.exit_code != 0) {
      EXPECT_NE(r.err.find(c->second.in_error), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(out) && markdown_under(out) != "") << "a failure left a result";
      continue;
    }
    const std::string md = markdown_under(out);
    EXPECT_NE(md.find(c->second.in_markdown), std::string::npos) << md.substr(0, 500);
  }
  EXPECT_EQ(seen, cases.size());
  EXPECT_LT(platform::ended_children_peak_memory(), std::uint64_t{1} << 30);
}

}  // namespace
}  // namespace varo
