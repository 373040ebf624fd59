#include "core/landing/landing.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "core/landing/test_lib.h"
#include "core/library/item_record.h"
#include "core/library/landing.h"
#include "libs/platform/files.h"

namespace varo::landing {
namespace {

using nlohmann::json;

using Lib = testing::TestLib;

json read_json(const fs::path& p) { return json::parse(platform::read_file(p)); }

TEST(LandingRegistry, AddRemoveAndWarnings) {
  landing_registry_clear_for_tests();
  auto h = library::LibraryWriteHandle::outside();
  const fs::path body = "/lib/docs/d/a/a.md";
  landing_registry_add(h, body, {OriginalCopy::Kind::NotApplicable, {}, 0});
  landing_registry_add(h, body, {OriginalCopy::Kind::Referenced, "/x/a.csv", 3});
  auto e = landing_entry(body);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->original.kind, OriginalCopy::Kind::Referenced);
  EXPECT_EQ(landing_bodies_under("/lib").size(), 1u);
  EXPECT_TRUE(landing_bodies_under("/other").empty());

  // No registration and no target: no key, and the entry stays.
  EXPECT_FALSE(landing_registry_remove(body));
  EXPECT_FALSE(landing_registry_remove("/lib/none.md"));
  EXPECT_TRUE(landing_entry(body));

  // An empty input path records nothing.
  landing_warning_record("", "corrupt");
  EXPECT_FALSE(landing_entry(body)->input_warning);
  landing_registry_clear_for_tests();
}

TEST(LandingFinish, BodyCompletesTheItemAndNoBodyGivesTheFolderBack) {
  Lib lib;
  auto in = lib.input("a.csv", "x,y\n1,2\n");
  fs::path landed = lib.begin("a", in);
  fs::path failed = lib.begin("b", lib.input("b.csv", "1\n"));
  ASSERT_TRUE(fs::exists(landed.parent_path() / "item.json"));
  ASSERT_FALSE(lib.pending_empty());
  auto entry = landing_entry(failed);
  ASSERT_TRUE(entry);
  ASSERT_EQ(entry->original.kind, OriginalCopy::Kind::Copied);
  const fs::path copy = entry->original.path;
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_TRUE(fs::exists(landing_entry(landed)->original.path));

  platform::write_replace(landed, "---\ntitle: 表一\n---\n\n| x | y |\n");
  std::ostringstream err;
  auto finished = landings_finish(lib.root, err);
  EXPECT_EQ(finished, std::vector<fs::path>{landed}) << err.str();
  EXPECT_EQ(err.str(), "");

  json item = read_json(landed.parent_path() / "item.json");
  EXPECT_EQ(item["csl"]["title"], "表一");
  EXPECT_TRUE(library::is_item_key(item["id"].get<std::string>()));
  EXPECT_FALSE(fs::exists(failed.parent_path()));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(lib.pending_empty());
  EXPECT_TRUE(landing_bodies_under(lib.root).empty());
}

TEST(LandingFinish, FailedInputKeepsAMarkedItemUnlessTheReasonIsNoFailure) {
  struct Case {
    std::string reason;
    bool kept;
  };
  for (const Case& c : std::vector<Case>{{"corrupt", true},
                                         {"needs_ocr", false},
                                         {"paid_skipped", false},
                                         {"stopped", false},
                                         {"library_switched", false}}) {
    Lib lib;
    auto in = lib.input("c.docx", "bytes");
    fs::path body = lib.begin("c", in);
    landing_warning_record(in, c.reason);
    ASSERT_TRUE(landing_entry(body)->input_warning) << c.reason;
    EXPECT_EQ(landing_entry(body)->input_warning->sha256, library::sha256_hex("bytes"));
    std::ostringstream err;
    landings_finish(lib.root, err);
    EXPECT_EQ(fs::exists(body.parent_path()), c.kept) << c.reason;
    EXPECT_TRUE(lib.pending_empty()) << c.reason;
    if (c.kept) {
      json item = read_json(body.parent_path() / "item.json");
      ASSERT_TRUE(item.contains("convert_failed")) << item.dump();
      EXPECT_NE(err.str().find("这份没转成，条目留在库里，可以再转一次：" + body.parent_path().string()),
                std::string::npos)
          << err.str();
    } else {
      EXPECT_EQ(err.str(), "") << c.reason;
    }
  }
}

TEST(LandingFinish, RecordChangedElsewhereKeepsTheFolder) {
  Lib lib;
  fs::path body = lib.begin("d", std::nullopt);
  platform::write_replace(body.parent_path() / "item.json", "{\"edited\":true}\n");
  std::ostringstream err;
  landings_finish(lib.root, err);
  EXPECT_TRUE(fs::exists(body.parent_path()));
  EXPECT_NE(err.str().find("条目信息已被别处改过，文件夹原样留给你：" + body.parent_path().string()),
            std::string::npos)
      << err.str();
}

TEST(LandingRecovery, FoldersOfDeadRunsAreReclaimed) {
  Lib lib;
  std::ostringstream quiet;
  EXPECT_EQ(interrupted_landings_recover(lib.h, lib.docs, quiet).reclaimed, 0u);
  EXPECT_EQ(quiet.str(), "");

  fs::path body = lib.begin("e", std::nullopt);
  // The registration now names a process that is gone.
  fs::path entry_path = library::registration_entry_path(lib.docs, body);
  auto pe = library::pending_entry_read(entry_path);
  ASSERT_TRUE(pe);
  pe->pid = 0x7ffffffe;
  library::registration_entry_write(entry_path, *pe);
  landing_registry_clear_for_tests();

  std::ostringstream err;
  auto report = interrupted_landings_recover(lib.h, lib.docs, err);
  EXPECT_EQ(report.reclaimed, 1u);
  EXPECT_FALSE(fs::exists(body.parent_path()));
  EXPECT_EQ(err.str(), "🧹 收回了上次中断时留下的 1 个空文档文件夹\n");
}

}  // namespace
}  // namespace varo::landing
