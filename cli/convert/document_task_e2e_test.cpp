// Documents converted by the built program get the Markdown lint pass.
#include <gtest/gtest.h>

#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
using varo::testing::VaroEnv;

TEST(DocumentTaskEndToEnd, TheMarkdownIsLintedSafely) {
  struct Case {
    std::string file, content;
    std::string expected;  // in the product
    std::string kept;      // left as written (code is never touched)
  };
  const std::vector<Case> cases = {
      {"mixed.html", "<html><body><p>中文English混排</p></body></html>", "中文 English 混排", ""},
      {"code.html", "<html><body><p>说明</p><pre><code>中文English</code></pre></body></html>", "说明",
       "中文English"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    VaroEnv env;
    env.env["ORAV_TOKEN"] = "test-token";
    env.write(c.file, c.content);
    fs::create_directories(env.work() / "out");
    auto r = env.run({c.file, "-o", "out"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto md = platform::read_file(env.work() / "out" / (fs::path(c.file).stem().string() + ".md"));
    EXPECT_NE(md.find(c.expected), std::string::npos) << md;
    if (!c.kept.empty()) {
      EXPECT_NE(md.find(c.kept), std::string::npos) << md;
    }
  }
}

}  // namespace
