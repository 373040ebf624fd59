#include "core/records/record_file.h"

#include <gtest/gtest.h>

#include "libs/platform/files.h"

namespace varo::records {
namespace {

namespace fs = std::filesystem;

TEST(RecordFile, TellsEachWayAReadEnds) {
  platform::TempDir dir;
  const fs::path d = dir.path();
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: nothing written
    RecordState want;
  };
  const Case cases[] = {
      {"ok.json", R"({"id":"ABCD2345","csl":{"title":"论文"}})", RecordState::Ok},
      {"empty-object.json", "{}", RecordState::Ok},
      {"absent.json", std::nullopt, RecordState::Missing},
      {"not-json.json", R"({"id": )", RecordState::Corrupt},
      {"empty.json", "", RecordState::Corrupt},
      {"array.json", "[1, 2]", RecordState::Corrupt},
      {"text.json", R"("item")", RecordState::Corrupt},
      {"bad-utf8.json", "{\"id\": \"\xFF\xFE\"}", RecordState::Corrupt},
  };
  for (const auto& c : cases) {
    if (c.text) platform::write_replace_unsynced(d / c.name, *c.text);
    RecordRead r = record_file_read(d / c.name);
    EXPECT_EQ(r.state, c.want) << c.name;
    EXPECT_EQ(r.ok(), c.want == RecordState::Ok) << c.name;
    EXPECT_EQ(r.problem.empty(), c.want == RecordState::Ok || c.want == RecordState::Missing) << c.name;
    if (!r.ok()) {
      EXPECT_TRUE(r.record.is_null()) << c.name << ": a record that is not read is null";
    }
  }
  EXPECT_EQ(record_file_read(d / "ok.json").record["csl"]["title"], "论文");
  // A folder on the way that is missing is the same as a missing file.
  EXPECT_EQ(record_file_read(d / "no-folder" / "item.json").state, RecordState::Missing);
  // A folder where the file should be, or a file where a folder should be, cannot be read.
  fs::create_directory(d / "folder.json");
  EXPECT_EQ(record_file_read(d / "folder.json").state, RecordState::Unreadable);
  EXPECT_EQ(record_file_read(d / "ok.json" / "item.json").state, RecordState::Missing)
      << "a file on the way reads as ENOTDIR, which the platform layer counts as missing";
}

}  // namespace
}  // namespace varo::records
