/*
 * Builds small libraries in temporary folders and checks how a path resolves to an item's record,
 * body and position below `docs`. `Library` provides the tree, `touch` fills it, and
 * `locate_error` turns a refusal into text that a test can search. The dated-folder tests ask
 * about positions as strings, the locate tests run on real files and folders, and the pairing
 * rules work on paths alone. Order matters inside a test, because several repeat one lookup after
 * adding a marker or a file and expect a different answer.
 */
#include "core/items/location.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/error/error.h"
#include "core/items/dated_folders.h"
#include "libs/platform/files.h"

namespace varo::items {
namespace {

namespace fs = std::filesystem;

// Opening the stream truncates, so touching an existing file replaces its text. The temporary
// stream closes at the end of its statement, so the file is complete before the next lookup.
void touch(const fs::path& p, const std::string& text = "") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Members initialise in declaration order, and `root` needs `tmp` just as `docs` needs `root`, so
// they can't be reordered. `docs` isn't created here; a test makes it by adding something below
// it.
struct Library {
  platform::TempDir tmp;
  fs::path root = tmp.path() / "lib";
  fs::path docs = root / "docs";
  Library() { fs::create_directories(root / ".varo"); }
  // The plain file under `archive-years` is what marks the year as archived; the year folder under
  // `docs` isn't enough.
  void archive(const std::string& year) {
    fs::create_directories(docs / year);
    touch(root / ".varo" / "archive-years" / year);
  }
};

// An empty result means the lookup succeeded, so a `find` on it gives npos and the caller's
// EXPECT_NE fails.
std::string locate_error(const fs::path& p) {
  try {
    item_store_locate(p);
  } catch (const Error& e) {
    return e.message();
  }
  return "";
}

TEST(DatedFolders, PositionTexts) {
  Library lib;
  struct Case {
    const char* pos;
    const char* day;  // nullptr: nothing
    int depth;
  };
  // With no year archived, a day counts only as the first component, and only its shape matters:
  // "2024-13-45" passes though no such date exists. Nested days give nothing, even when year and
  // month agree.
  const Case before[] = {
      {"2024-05-01", "2024-05-01", 1},
      {"2024-05-01/Paper", "2024-05-01", 1},
      {"2024-13-45", "2024-13-45", 1},
      {"2024/2024-13/2024-13-45", nullptr, 0},
      {"2024/2024-05/2024-05-01", nullptr, 0},
      {"2024/2024-06/2024-05-01", nullptr, 0},
      {"", nullptr, 0},
  };
  for (const auto& c : before) {
    auto r = dated_name_split(lib.docs, c.pos);
    if (!c.day)
      EXPECT_FALSE(r) << c.pos;
    else {
      ASSERT_TRUE(r) << c.pos;
      EXPECT_EQ(r->day, c.day);
      EXPECT_EQ(r->depth, c.depth);
    }
  }
  lib.archive("2024");
  auto r = dated_name_split(lib.docs, "2024/2024-05/2024-05-01/x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->day, "2024-05-01");
  // Year, month and day folders make three components; the trailing "x" isn't counted.
  EXPECT_EQ(r->depth, 3);
  // Archiving doesn't loosen the nesting: the month folder must still agree with the day, here
  // 2024-06 against 2024-05.
  EXPECT_FALSE(dated_name_split(lib.docs, "2024/2024-06/2024-05-01"));
  EXPECT_FALSE(dated_name_split(lib.docs, "2023/2024-05/2024-05-01"));
  fs::remove(lib.root / ".varo" / "archive-years" / "2024");
  fs::create_directories(lib.root / ".varo" / "archive-years" / "2024");
  EXPECT_FALSE(dated_name_split(lib.docs, "2024/2024-05/2024-05-01")) << "a marker folder is no marker";
}

TEST(DatedFolders, ItemFolderPositions) {
  Library lib;
  // Without the last argument, an item folder sits exactly one level below its day. With it,
  // undated positions pass too, but the empty one stays refused.
  EXPECT_TRUE(is_item_folder_position(lib.docs, "2024-05-01/Paper", false));
  EXPECT_FALSE(is_item_folder_position(lib.docs, "2024-05-01", false));
  EXPECT_FALSE(is_item_folder_position(lib.docs, "2024-05-01/a/b", false));
  EXPECT_TRUE(is_item_folder_position(lib.docs, "misc/deep/thing", true));
  EXPECT_FALSE(is_item_folder_position(lib.docs, "", true));
  EXPECT_EQ(split_count("", '/'), 1u);
  EXPECT_EQ(split_count("a/b", '/'), 2u);
}

TEST(ItemLocate, ItemFolders) {
  Library lib;
  fs::path day = lib.docs / "2024-05-01";
  fs::create_directories(day / "Paper");
  auto loc = item_store_locate(day / "Paper");
  // Results are compared with canonical paths, since the temporary folder may itself be reached
  // through a link.
  EXPECT_EQ(loc.record, fs::canonical(day / "Paper") / "item.json");
  EXPECT_FALSE(loc.body);
  EXPECT_EQ(loc.docs_rel, "2024-05-01/Paper");

  touch(day / "Paper" / "Paper.md", "# x");
  loc = item_store_locate(day / "Paper" / "Paper.md");
  EXPECT_EQ(loc.record.filename(), "item.json");
  EXPECT_EQ(loc.body, fs::canonical(day / "Paper" / "Paper.md"));

  // Archived-year layout counts only while the year is archived.
  fs::path deep = lib.docs / "2024" / "2024-05" / "2024-05-01" / "Deep";
  fs::create_directories(deep);
  EXPECT_NE(locate_error(deep).find("不是条目文件夹"), std::string::npos);
  lib.archive("2024");
  EXPECT_EQ(item_store_locate(deep).docs_rel, "2024/2024-05/2024-05-01/Deep");

  fs::path stray = lib.tmp.path() / "elsewhere" / "Stray";
  fs::create_directories(stray);
  EXPECT_NE(locate_error(stray).find("不是条目文件夹（给日期文件夹下的条目文件夹、正文 .md 或 item.json）"),
            std::string::npos);
  touch(stray / "item.json", "{}");
  loc = item_store_locate(stray);
  // 15 is the length of "elsewhere/Stray", so this compares just the tail and ignores where the
  // temporary folder lies.
  EXPECT_EQ(loc.docs_rel.substr(loc.docs_rel.size() - 15), "elsewhere/Stray");
  EXPECT_EQ(loc.docs_rel.rfind("/", 0), 0u) << "without docs the whole path, root included";
}

TEST(ItemLocate, SidecarsAndRefusals) {
  Library lib;
  fs::path day = lib.docs / "2024-05-01";
  touch(day / "notes.md");
  touch(day / "notes.item.json", "{}");
  // Body and sidecar must lead to the same location, and `docs_rel` names the body whichever of
  // the two was given.
  for (auto p : {day / "notes.md", day / "notes.item.json"}) {
    auto loc = item_store_locate(p);
    EXPECT_EQ(loc.record, fs::canonical(day) / "notes.item.json");
    EXPECT_EQ(loc.body, fs::canonical(day) / "notes.md");
    EXPECT_EQ(loc.docs_rel, "2024-05-01/notes.md");
  }
  // The ".md" ending is matched with its case, and a plain ".json" is no sidecar without ".item"
  // before it.
  touch(day / "upper.MD");
  touch(day / "data.json", "{}");
  EXPECT_NE(locate_error(day / "upper.MD").find("认不出条目："), std::string::npos);
  EXPECT_NE(locate_error(day / "data.json").find("认不出条目："), std::string::npos);
  EXPECT_EQ(locate_error("no/such/thing.md").rfind("找不到 no/such/thing.md", 0), 0u);

  fs::create_directories(day / "Real");
  touch(day / "Real" / "Real.md");
  fs::create_directory_symlink(day / "Real", day / "Link");
  EXPECT_NE(locate_error(day / "Link").find("是软链，不认"), std::string::npos);
  // The target itself resolves, so the refusal above comes from the link alone.
  EXPECT_NO_THROW(item_store_locate(day / "Real"));
}

TEST(ItemLocate, PairingRules) {
  EXPECT_EQ(body_path_of_record("/a/Paper/item.json"), fs::path("/a/Paper/Paper.md"));
  EXPECT_EQ(body_path_of_record("/a/x.item.json"), fs::path("/a/x.md"));
  EXPECT_EQ(body_path_of_record("/a/.item.json"), fs::path("/a/.md"));
  EXPECT_FALSE(body_path_of_record("/a/x.json"));
  EXPECT_EQ(record_path_of_body("/a/Paper/Paper.md"), fs::path("/a/Paper/item.json"));
  EXPECT_EQ(record_path_of_body("/a/Paper/notes.md"), fs::path("/a/Paper/notes.item.json"));
}

}  // namespace
}  // namespace varo::items

namespace varo::items {
namespace {

TEST(OptionContext, MissingValueBecomesError) {
  EXPECT_EQ(option_context(std::optional<int>(3), "x"), 3);
  try {
    option_context(std::optional<int>(), "没有值");
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "没有值");
  }
}

}  // namespace
}  // namespace varo::items
