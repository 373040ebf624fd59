// A second run into the library finds what the first run landed for the
// same source through the output folder's ledger.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
using varo::testing::VaroEnv;

// The library's ledger, wherever the library is.
fs::path ledger_of(const VaroEnv& env) {
  for (const auto& e : fs::recursive_directory_iterator(env.home()))
    if (e.path().filename() == ".varo-batch.jsonl") return e.path();
  return {};
}

// Also when the ledger holds many earlier runs' lines about other sources.
TEST(LibraryPriorEndToEnd, AChangedSourceMeetsItsEarlierCopy) {
  for (const size_t other_lines : {size_t{0}, size_t{2000}}) {
    SCOPED_TRACE(other_lines);
    VaroEnv env;
    env.env["ORAV_TOKEN"] = "test-token";
    env.write("a.csv", "name,n\nx,1\n");
    env.write("b.csv", "name,n\ny,2\n");
    auto first = env.run({"batch", "a.csv", "b.csv"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.err.find("库里上次收的那份"), std::string::npos) << first.err;

    const fs::path ledger = ledger_of(env);
    ASSERT_FALSE(ledger.empty());
    const std::string own = platform::read_file(ledger);
    const std::string params = nlohmann::json::parse(own.substr(0, own.find('\n')))["params"];
    std::string others;
    for (size_t i = 0; i < other_lines; ++i)
      others += nlohmann::json{{"input", "/elsewhere/o" + std::to_string(i) + ".csv"},
                               {"size", 9},
                               {"mtime", 1700000000},
                               {"mtime_nanos", 0},
                               {"fp", 1},
                               {"output", "/elsewhere/o.md"},
                               {"output_size", 9},
                               {"image_count", 0},
                               {"params", params},
                               {"status", "done"}}
                    .dump() +
                "\n";
    platform::write_replace(ledger, others + own + others);

    env.write("a.csv", "name,n\nx,3\n");
    auto second = env.run({"batch", "a.csv", "b.csv"});
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_NE(second.err.find("↩️  续传：跳过 1 个已完成文件"), std::string::npos)
        << second.err;
    // The earlier copy of a.csv is considered, not silently passed by.
    EXPECT_NE(second.err.find("库里上次收的那份"), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("a/a.md"), std::string::npos) << second.err;
  }
}

}  // namespace
