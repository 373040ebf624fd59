/*
 * Checks the output functions against real files in temporary folders: record layout, product
 * names, the currency decision and the landing hook. An installed hook stays active between calls,
 * so the test that sets one clears it again before the locals its lambdas capture go away.
 */
#include "core/fs/markdown_output.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "libs/platform/files.h"

namespace varo {
namespace {
namespace fs = std::filesystem;

TEST(MarkdownOutput, ResultRecordsHaveSortedKeys) {
  // The optional keys are omitted, not written as null or false: the first record carries "lang"
  // and "skipped", the second neither.
  EXPECT_EQ(tool_result_record("a.md", "a_en.md", SidecarKind::Translation, "en", true).dump(),
            R"({"input":"a.md","kind":"translation","lang":"en","output":"a_en.md","skipped":true})");
  EXPECT_EQ(tool_result_record("a.md", "a_s.md", SidecarKind::Summary, std::nullopt, false).dump(),
            R"({"input":"a.md","kind":"summary","output":"a_s.md"})");
  EXPECT_EQ(tool_product_path("/d/报告.md", "improved"), fs::path("/d/报告_improved.md"));
  EXPECT_EQ(suffixed_product_path("/d/x.pdf", "_compressed", "pdf"), fs::path("/d/x_compressed.pdf"));
}

TEST(MarkdownOutput, ProductCurrency) {
  platform::TempDir dir;
  fs::path in = dir.path() / "in.md", out = dir.path() / "in_t.md";
  platform::write_replace(in, "x");
  EXPECT_FALSE(product_is_current(in, false, out, false));  // missing
  platform::write_replace(out, "");
  EXPECT_FALSE(product_is_current(in, false, out, false));  // empty, even if newer
  platform::write_replace(out, "y");
  // The times are made equal by hand, because two quick writes may or may not get the same time
  // stamp.
  fs::last_write_time(out, fs::last_write_time(in));
  EXPECT_TRUE(product_is_current(in, false, out, false));  // exactly as old
  EXPECT_FALSE(product_is_current(in, true, out, false));
  fs::last_write_time(out, fs::last_write_time(in) - std::chrono::seconds(5));
  EXPECT_FALSE(product_is_current(in, false, out, false));
  // A product whose input is gone still counts as current.
  EXPECT_TRUE(product_is_current(dir.path() / "gone.md", false, out, false));
}

TEST(MarkdownOutput, WritesAtomicallyAndThroughTheLandingHook) {
  platform::TempDir dir;
  fs::path target = dir.path() / "sub" / "doc.md";
  EXPECT_EQ(write_markdown_output("# a\n", target), "# a\n");
  EXPECT_EQ(platform::read_file(target), "# a\n");
  int commits = 0;
  // The commit callback must put the temporary file in place itself; without its rename the target
  // would keep "# a\n".
  set_markdown_landing_hook({[&](const fs::path& p) { return p == target; },
                             [](const std::string& c) { return "---\nstamp: 1\n---\n" + c; },
                             [&](const fs::path& tmp, const fs::path& t) {
                               ++commits;
                               fs::rename(tmp, t);
                             }});
  EXPECT_EQ(write_markdown_output("# b\n", target), "---\nstamp: 1\n---\n# b\n");
  EXPECT_EQ(commits, 1);
  write_markdown_output("# c\n", dir.path() / "other.md");
  EXPECT_EQ(commits, 1);
  set_markdown_landing_hook({});
  // A single entry shows that neither write into "sub" left a temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "sub"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace varo
