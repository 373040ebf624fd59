// Each input's final failure gets its own error line with the stable code,
// counted once in the closing summary.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "testing/run_varo.h"

namespace {

using varo::testing::VaroEnv;

TEST(RetryScopeEndToEnd, AFailedInputHasItsErrorLine) {
  VaroEnv env;
  env.env["ORAV_TOKEN"] = "test-token";
  env.write("ok.html", "<html><body><p>好</p></body></html>");
  // Begins with the ZIP signature that a .docx carries, but no archive follows; the run must
  // report this as "corrupt".
  env.write("bad.docx", std::string("PK\x03\x04", 4) + "not really a document");
  std::filesystem::create_directories(env.work() / "out");
  auto r = env.run({"batch", "ok.html", "bad.docx", "-o", "out", "--progress", "ndjson"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  std::vector<nlohmann::json> errors;
  std::optional<nlohmann::json> summary;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) {
    // The empty test comes first so that `l[0]` is a real character; lines that are not JSON
    // objects are skipped.
    if (l.empty() || l[0] != '{') continue;
    auto j = nlohmann::json::parse(l);
    if (j["type"] == "error") errors.push_back(j);
    if (j["type"] == "summary") summary = j;
  }
  ASSERT_EQ(errors.size(), 1u) << r.out;
  EXPECT_EQ(errors[0]["input"], "bad.docx");
  EXPECT_EQ(errors[0]["code"], "corrupt");
  ASSERT_TRUE(summary) << r.out;
  // Under ndjson the error line itself counts the failure and the runner's folding leaves it out;
  // counting in both places would give 2 here.
  EXPECT_EQ((*summary)["failed"], 1) << summary->dump();
  EXPECT_EQ((*summary)["ok"], 1) << summary->dump();
  EXPECT_EQ((*summary)["total"], 2) << summary->dump();
}

}  // namespace
