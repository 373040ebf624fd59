// What the lanes of a batch print around their groups.
#include <gtest/gtest.h>

#include "testing/http_stub.h"
#include "testing/run_varo.h"

namespace {

using varo::testing::VaroEnv;

// Each call builds a separate environment whose `out` folder exists before the command runs, so
// the cases of a test share no output.
VaroEnv lane_env_with_out() {
  VaroEnv env;
  env.env["ORAV_TOKEN"] = "test-token";
  std::filesystem::create_directories(env.work() / "out");
  return env;
}

TEST(LaneTextsEndToEnd, GroupNoticesPrecedeTheLane) {
  // The handler drops the leading slash of the target, so `/one` is titled "Page one" and `/two`
  // "Page two": the two results differ in title.
  varo::testing::HttpStub stub([](const varo::testing::StubRequest& r) {
    return varo::testing::StubResponse{
        200,
        {{"Content-Type", "text/html; charset=utf-8"}},
        "<html><head><title>Page " + r.target.substr(1) +
            "</title></head><body><article><p>Lichens grow on bark, rock and "
            "soil in almost every climate on earth.</p></article></body></html>"};
  });
  // Two at once finish in either order: the notice comes before the
  // lane's first line, whichever item that is, and each item has its line.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // Ends inside the first item line, just before its number, so it matches whichever item
    // finishes first and fails if anything is printed in between.
    std::string notice;
    // Looked up one by one, so their order among themselves is left open.
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"documents",
       {"batch", "a.csv", "b.csv", "-o", "out", "-w", "2"},
       "\n📄 转换 2 个文档（2 路并发）\n  ✅ [",
       {"  ✅ [1/2] ", "  ✅ [2/2] "}},
      {"web pages",
       {"batch", stub.base_url() + "/one", stub.base_url() + "/two", "-o", "out", "-y"},
       "\n🌐 抓取 2 个网页（2 路并发）\n  ✅ [",
       {"  ✅ [1/2] 127.0.0.1\n", "  ✅ [2/2] 127.0.0.1\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = lane_env_with_out();
    env.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1";
    env.write("a.csv", "name,n\nx,1\n");
    env.write("b.csv", "name,n\ny,2\n");
    auto r = env.run(c.args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const size_t notice = r.err.find(c.notice);
    EXPECT_NE(notice, std::string::npos) << r.err;
    for (const auto& line : c.lines) {
      const size_t at = r.err.find(line);
      // The notice match begins before the first item line and runs into it, so that line's offset
      // is still greater. The npos checks matter because npos is the largest size_t: a missing
      // line would otherwise count as after the notice.
      EXPECT_TRUE(at != std::string::npos && notice != std::string::npos && at > notice) << line << "\n"
                                                                                         << r.err;
    }
  }
}

TEST(LaneTextsEndToEnd, FailedRecordingsFailTheirGroup) {
  auto env = lane_env_with_out();
  // A cloud nobody answers: every transcription fails.
  env.env["ORAV_CLOUD_URL"] = "http://127.0.0.1:9";
  // The explicit length keeps the zero bytes: without it the string would end after four bytes, at
  // the first `\0`.
  env.write("a.mp3", std::string("ID3\x03\0\0\0\0\0\0", 10) + std::string(2000, 'a'));
  env.write("b.mp3", std::string("ID3\x03\0\0\0\0\0\0", 10) + std::string(2000, 'b'));
  auto r = env.run({"batch", "a.mp3", "b.mp3", "-o", "out", "--engine", "cloud", "--yes", "--retry", "0"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("Error: 2 个音频转录失败"), std::string::npos) << r.err;
  // Every failure has its own line.
  size_t lines = 0;
  // Searching on from `p + 1` steps past the match just counted; from `p` the loop would never
  // end.
  for (auto p = r.err.find("  ❌ "); p != std::string::npos; p = r.err.find("  ❌ ", p + 1)) ++lines;
  EXPECT_EQ(lines, 2u) << r.err;
}

}  // namespace
