// A conversion into the library whose earlier try failed fills the item that
// failure left, instead of adding a second one.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "core/items/item_record.h"
#include "core/upgrade/update.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varo::testing::json_lines;
using varo::testing::signed_in_env;

std::vector<std::string> outputs(const std::string& out) {
  std::vector<std::string> list;
  for (const auto& l : json_lines(out))
    if (l.contains("output")) list.push_back(l["output"]);
  return list;
}

TEST(FailedRetry, TheSameBytesFillTheFailedItem) {
  auto env = signed_in_env();
  env.write("seed.csv", "name,n\nx,1\n");
  auto seed = env.run({"seed.csv", "--json"});
  ASSERT_EQ(seed.exit_code, 0) << seed.err;
  fs::path lib = outputs(seed.out).at(0);
  while (lib.filename() != "docs" && lib != lib.parent_path()) lib = lib.parent_path();
  lib = lib.parent_path();

  const fs::path input = env.write("again.csv", "name,n\nretry,2\n");
  const fs::path other = env.write("other.csv", "name,n\nretrz,2\n");  // same size, other bytes
  const std::string key = "7KQ2M9XA";
  const fs::path folder = lib / "docs" / "2024-01-01" / "again";
  json record = varo::items::item_record_new(key, "journalArticle", "2024-01-01T00:00:00Z");
  record["convert_failed"] = {{"at", "2024-01-01T00:00:00Z"},
                              {"size", fs::file_size(input)},
                              {"sha256", varo::upgrade::file_sha256_hex(input)}};
  fs::create_directories(folder);
  platform::write_replace(folder / "item.json", record.dump());

  auto r = env.run({input.string(), other.string(), "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The two inputs run side by side: their lines come in either order.
  std::map<std::string, std::string> by_input;
  for (const auto& l : json_lines(r.out))
    if (l.contains("output") && l.contains("input"))
      by_input[fs::path(l["input"].get<std::string>()).filename()] = l["output"];
  ASSERT_EQ(by_input.size(), 2u) << r.out;
  EXPECT_EQ(by_input["again.csv"], (folder / "again.md").string()) << r.out;
  EXPECT_NE(fs::path(by_input["other.csv"]).parent_path(), folder) << r.out;
  EXPECT_TRUE(fs::exists(folder / "again.md"));
  EXPECT_EQ(json::parse(platform::read_file(folder / "item.json"))["id"], key);
}

}  // namespace
