// `--retry-entry`: the desktop's retry of one library entry lands the result
// in that entry only, never as a new one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/items/item_record.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varo::testing::json_lines;
using varo::testing::signed_in_env;
using varo::testing::VaroEnv;

// Collects the "output" values in line order; JSON lines without that key are passed over, so a
// run that landed nothing gives an empty list.
std::vector<std::string> outputs(const std::string& out) {
  std::vector<std::string> list;
  for (const auto& l : json_lines(out))
    if (l.contains("output")) list.push_back(l["output"]);
  return list;
}

// Every document folder below docs (folders holding an item.json).
size_t entry_count(const fs::path& lib) {
  size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(lib / "docs"))
    if (e.path().filename() == "item.json") ++n;
  return n;
}

// A signed-in environment whose library already exists: converting a small CSV creates it, and
// `root` is worked out from where that result landed, so no test hard-codes the library's
// location.
struct Library {
  VaroEnv env = signed_in_env();
  fs::path root;
  Library() {
    env.write("seed.csv", "name,n\nx,1\n");
    auto seed = env.run({"seed.csv", "--json"});
    EXPECT_EQ(seed.exit_code, 0) << seed.err;
    // `at` throws when the seed run printed no output, which stops the test here. The climb below
    // then goes up from the landed file to "docs", whose parent is the library; a file system root
    // is its own parent, which ends the loop if "docs" is never met.
    fs::path p = outputs(seed.out).at(0);
    while (p.filename() != "docs" && p != p.parent_path()) p = p.parent_path();
    root = p.parent_path();
  }
  // A metadata-only entry: a folder with its record and no body.
  fs::path entry(const std::string& name, const std::string& key) {
    const fs::path folder = root / "docs" / "2024-01-01" / name;
    fs::create_directories(folder);
    // The `key` given here becomes the record's "id", which lets a test check that a landing kept
    // the same entry.
    platform::write_replace(folder / "item.json",
                            varo::items::item_record_new(key, "book", "2024-01-01T00:00:00Z").dump());
    return folder;
  }
};

// The three runs share one library and build on each other: the entry count must stay at `before`,
// then reach `before + 1`, then `before + 2`.
TEST(RetryEntry, LandsInTheNamedEntryUntilItHasABody) {
  Library lib;
  const fs::path folder = lib.entry("Paper", "7KQ2M9XA");
  const fs::path input = lib.env.write("report.csv", "name,n\nfirst,1\n");
  // Taken after the entry was made, so "Paper" is already counted and a landing inside it must not
  // change the number.
  const size_t before = entry_count(lib.root);

  auto r = lib.env.run({input.string(), "--retry-entry", folder.string(), "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The body is named after the entry's folder, not after the input: report.csv lands as Paper.md.
  EXPECT_EQ(outputs(r.out), std::vector<std::string>{(folder / "Paper.md").string()}) << r.out;
  EXPECT_NE(platform::read_file(folder / "Paper.md").find("first"), std::string::npos);
  EXPECT_EQ(json::parse(platform::read_file(folder / "item.json"))["id"], "7KQ2M9XA");
  EXPECT_EQ(entry_count(lib.root), before);

  // Given by its body, an entry that has one keeps it: the result is a new
  // copy for the reconvert command to keep or swap in.
  const std::string kept = platform::read_file(folder / "Paper.md");
  const fs::path second = lib.env.write("report2.csv", "name,n\nsecond,2\n");
  auto again = lib.env.run({second.string(), "--retry-entry", (folder / "Paper.md").string(), "--json"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  // Asserted rather than expected, because the next check indexes the first element.
  ASSERT_EQ(outputs(again.out).size(), 1u) << again.out;
  EXPECT_NE(fs::path(outputs(again.out)[0]).parent_path(), folder) << again.out;
  EXPECT_EQ(platform::read_file(folder / "Paper.md"), kept);
  EXPECT_EQ(entry_count(lib.root), before + 1);

  // Without the option the same kind of input becomes a new entry.
  auto plain = lib.env.run({lib.env.write("report3.csv", "name,n\nthird,3\n").string(), "--json"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(entry_count(lib.root), before + 2);
}

// Each case must fail with its own message and change nothing, which is also why the cases can
// share one library and reuse the "Good" entry.
TEST(RetryEntry, RefusalsLeaveTheLibraryAsItWas) {
  Library lib;
  const fs::path good = lib.entry("Good", "8KQ2M9XA");
  const fs::path crowded = lib.entry("Crowded", "9KQ2M9XA");
  platform::write_replace(crowded / "notes.txt", "the user's own file");
  // A folder without item.json: `entry_count` does not see it, and `--retry-entry` must not accept
  // it as an entry.
  const fs::path bare = lib.root / "docs" / "2024-01-01" / "Bare";
  fs::create_directories(bare);
  const fs::path input = lib.env.write("in.csv", "name,n\nz,9\n");
  const fs::path input2 = lib.env.write("in2.csv", "name,n\ny,8\n");
  const size_t before = entry_count(lib.root);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{input.string(), "--retry-entry", lib.env.work().string()}, "不是本机库里的一条"},
      {{input.string(), "--retry-entry", bare.string()}, "没有条目信息（item.json）"},
      {{input.string(), input2.string(), "--retry-entry", good.string()}, "只配一个输入"},
      {{input.string(), "--retry-entry", crowded.string()}, "没能收进指定的那一条"},
      {{input.string(), "--retry-entry", good.string(), "-o", (lib.env.work() / "out").string()},
       "只在进本机库时能用"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    auto r = lib.env.run(args);
    EXPECT_NE(r.exit_code, 0) << c.message << "\n" << r.out;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Also holds for an input that fails only at landing, as with "Crowded": the runner records a
    // failed input's warning in the library only when `--retry-entry` is absent.
    EXPECT_EQ(entry_count(lib.root), before) << c.message;
    // "Good" is named by the two-input case and the `-o` case; a body here would mean that a
    // refused run had still landed something.
    EXPECT_FALSE(fs::exists(good / "Good.md")) << c.message;
    EXPECT_EQ(platform::read_file(crowded / "notes.txt"), "the user's own file");
  }
}

}  // namespace
