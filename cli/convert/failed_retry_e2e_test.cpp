// A conversion into the library whose earlier try failed fills the item that
// failure left, instead of adding a second one.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "cli/convert/cloud_e2e_env.h"
#include "core/items/item_record.h"
#include "core/upgrade/update.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"
#include "testing/fake_audio_cloud.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varo::testing::cloud_env;
using varo::testing::FakeAudioCloud;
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

// The item folders of the library below `dir`: those holding an item record.
std::vector<fs::path> entries_under(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename() == "item.json") out.push_back(e.path().parent_path());
  return out;
}

// The cloud's answer for a recording it refuses to transcribe.
varo::testing::StubResponse rejected_poll(int) {
  return varo::testing::StubResponse::json(
      R"({"data":{"id":"a1","status":"failed","error":{"code":"ASR_INPUT_REJECTED","message":"听不出内容"}}})");
}

// A conversion into the library that fails keeps its entry, marked as not
// converted, and still fails the run; the next conversion of the same file
// that succeeds fills that entry and the mark goes.
TEST(FailedRetry, AFailedConversionKeepsItsEntryForTheNextOneToFill) {
  FakeAudioCloud cloud;
  cloud.poll = rejected_poll;
  auto env = cloud_env(cloud);
  const fs::path wav = env.write("memo.wav", varo::testing::silent_wav(500));
  auto failed = env.run({wav.string(), "--engine", "cloud", "-y", "--json"});
  EXPECT_NE(failed.exit_code, 0);
  EXPECT_NE(failed.err.find("听不出内容"), std::string::npos) << failed.err;
  // The input's line reports the failure, with no output.
  bool reported = false;
  for (const auto& l : json_lines(failed.out))
    if (l.contains("input") && l.contains("output"))
      reported = l["output"].is_null() && l.value("error", "").find("听不出内容") != std::string::npos;
  EXPECT_TRUE(reported) << failed.out;

  auto found = entries_under(env.dir());
  ASSERT_EQ(found.size(), 1u) << failed.err;
  const fs::path entry = found[0];
  EXPECT_NE(failed.err.find("这份没转成，条目留在库里，可以再转一次：" + entry.string()), std::string::npos)
      << failed.err;
  const json record = json::parse(platform::read_file(entry / "item.json"));
  ASSERT_TRUE(record.contains("convert_failed")) << record.dump();
  EXPECT_EQ(record["convert_failed"]["name"], "memo.wav");
  EXPECT_EQ(record["convert_failed"]["sha256"], varo::upgrade::file_sha256_hex(wav));
  EXPECT_EQ(record["convert_failed"]["size"], fs::file_size(wav));
  EXPECT_FALSE(fs::exists(entry / "memo.md"));

  cloud.poll = [&cloud](int) { return FakeAudioCloud::completed(cloud.markdown); };
  auto ok = env.run({wav.string(), "--engine", "cloud", "-y", "--json"});
  ASSERT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(outputs(ok.out), std::vector<std::string>{(entry / "memo.md").string()}) << ok.out;
  EXPECT_EQ(entries_under(env.dir()), std::vector<fs::path>{entry});
  const json after = json::parse(platform::read_file(entry / "item.json"));
  EXPECT_FALSE(after.contains("convert_failed")) << after.dump();
  EXPECT_EQ(after["id"], record["id"]);
  EXPECT_EQ(ok.err.find("没能清掉"), std::string::npos) << ok.err;
  // The original the failed run copied in is this very file: it is kept, not refused as a clash.
  EXPECT_EQ(ok.err.find("原件没能复制进库"), std::string::npos) << ok.err;
  // The run that filled the entry leaves no registration behind for a later
  // run's recovery to act on.
  fs::path lib_root = entry;
  while (lib_root.has_parent_path() && lib_root.filename() != "docs") lib_root = lib_root.parent_path();
  lib_root = lib_root.parent_path();
  std::vector<std::string> left;
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(lib_root / ".varo" / "pending", ec))
    left.push_back(f.path().filename().string() + " " + platform::read_file(f.path()));
  EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

// When the entries that never converted cannot be looked up, the run says
// so and goes on: a busy index is read as last reconciled (the entry is
// still found); an index that cannot be opened lands the result anew.
TEST(FailedRetry, WhatTheLookupOfFailedEntriesCannotDoIsSaid) {
  struct Case {
    bool busy;
    std::string warning;
  } cases[] = {
      {true, "⚠️  库的索引正忙（"},
      {false, "没转成的条目查不了（"},
  };
  for (const auto& c : cases) {
    FakeAudioCloud cloud;
    cloud.poll = rejected_poll;
    auto env = cloud_env(cloud);
    const fs::path wav = env.write("memo.wav", varo::testing::silent_wav(500));
    auto failed = env.run({wav.string(), "--engine", "cloud", "-y", "--json"});
    ASSERT_NE(failed.exit_code, 0);
    const auto found = entries_under(env.dir());
    ASSERT_EQ(found.size(), 1u) << failed.err;
    const fs::path cache = env.root() / "profiles/default/cache/library";
    std::optional<platform::FileLock> held;
    if (c.busy) {
      for (const auto& e : fs::directory_iterator(cache))
        if (e.path().extension() == ".sqlite")
          held = platform::FileLock::try_acquire(fs::path(e.path()).replace_extension(".lock"));
      ASSERT_TRUE(held);
    } else {
      fs::remove_all(cache);
      platform::write_replace(cache, "not a folder");
    }
    cloud.poll = [&cloud](int) { return FakeAudioCloud::completed(cloud.markdown); };
    auto r = env.run({wav.string(), "--engine", "cloud", "-y", "--json"});
    held.reset();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    ASSERT_EQ(outputs(r.out).size(), 1u) << r.out;
    const fs::path body = outputs(r.out)[0];
    if (c.busy) {
      EXPECT_EQ(body.parent_path(), found[0]) << r.err;
      EXPECT_EQ(entries_under(env.dir()).size(), 1u);
    } else {
      EXPECT_NE(body.parent_path(), found[0]) << r.err;
      EXPECT_EQ(entries_under(env.dir()).size(), 2u);
    }
  }
}

}  // namespace
