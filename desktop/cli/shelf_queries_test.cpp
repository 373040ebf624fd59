/*
 * Checks the exact arguments of the shelf queries and how good and unfit answers are read. A shell
 * script takes the program's place, so the real path through process, parser and reader is used.
 */
#include "desktop/cli/shelf_queries.h"

#include <gtest/gtest.h>

#include <fstream>

#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"

namespace fs = std::filesystem;

namespace varo_desktop::cli {
namespace {

// A stand-in program that records its arguments and prints a fixed answer.
fs::path answering(const platform::TempDir& tmp, const std::string& answer) {
  fs::path prog = tmp.path() / "fake-varo";
  std::ofstream(tmp.path() / "answer.json") << answer;
  // One argument goes on each line, which shows that `/my lib` arrives as one argument despite its
  // blank. The script puts the folder's path in single quotes, so that path must not contain one.
  std::ofstream(prog) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                             (tmp.path() / "args").string() + "'\ncat '" +
                             (tmp.path() / "answer.json").string() + "'\n";
  platform::set_mode(prog, 0755);
  return prog;
}

TEST(ShelfQueries, ArgumentsAndAnswers) {
  platform::TempDir tmp;
  // The answer is valid JSON without `kind_name`, so the run and the parsing succeed and the error
  // comes from the record reader.
  auto prog = answering(tmp, R"({"path":"/c","title":"T","kind":"term","source_docs":[],"siblings":[]})");
  auto missing = library_card_query({"card", "/my lib", "/my lib/cards/卡.md"}, new_token(), prog);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, RunError::Kind::Shape);
  EXPECT_EQ(missing.error().text, "missing field `kind_name`");
  EXPECT_EQ(platform::read_file(tmp.path() / "args"),
            "library\ncard\n/my lib\n/my lib/cards/卡.md\n--json\n");

  // The script's file names are fixed, so each answer gets a folder of its own.
  platform::TempDir t2;
  auto arr = library_topic_query({"topic", "/t"}, new_token(), answering(t2, R"([[],[],[]])"));
  ASSERT_FALSE(arr.ok());
  EXPECT_EQ(arr.error().text, "invalid type: sequence, expected struct Toc");

  platform::TempDir t3;
  auto home = library_home_query(
      {"home", "/lib", "--cached"}, new_token(),
      answering(t3, R"({"totals":{"items":1,"cards":0,"topics":0},"recent":[],"interests":[]})"));
  ASSERT_TRUE(home.ok()) << run_error_detail(home.error());
  EXPECT_EQ(home.value().totals.items, 1u);
  EXPECT_EQ(platform::read_file(t3.path() / "args"), "library\nhome\n/lib\n--cached\n--json\n");
}

}  // namespace
}  // namespace varo_desktop::cli
