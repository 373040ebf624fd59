/*
 * Tests the folder name rules, path conversions, tidy map and file stamps. Path cases are plain
 * texts that need no files, while the archive and stamp tests build real files and links in a
 * temporary folder. Lib prepares an empty library for the archive test, which then adds one year
 * per condition.
 */
#include "core/schema/library_paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "libs/platform/files.h"

namespace varo::schema {
namespace {

// Only the shape counts, so 31 February passes. The full-width digits look right but take three
// bytes each, which makes the name longer than 10 bytes.
TEST(LibraryNames, DayAndYearNames) {
  struct C {
    const char* name;
    bool day, year;
  } cases[] = {
      {"2024-02-31", true, false},  {"0000-99-99", true, false},      {"2024-2-3", false, false},
      {"2024_02_03", false, false}, {"２０２４-01-01", false, false}, {"2024", false, true},
      {"202", false, false},        {"20245", false, false},          {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_day_name(c.name), c.day) << c.name;
    EXPECT_EQ(is_year4(c.name), c.year) << c.name;
  }
}

// The members are initialised in the order written, and each path is built from the one above it,
// so the order must stay.
struct Lib {
  platform::TempDir tmp;
  fs::path root = tmp.path() / "lib";
  fs::path docs = root / "docs";
  Lib() { fs::create_directories(docs); }
  void marker(const std::string& year) {
    fs::create_directories(root / ".varo/archive-years");
    // The temporary stream creates an empty file and closes it at the end of the statement. The
    // year folder under docs is left to the test.
    std::ofstream(root / ".varo/archive-years" / year);
  }
};

TEST(LibraryNames, ArchivedYearsNeedAPlainMarkerAndARealFolder) {
  Lib lib;
  EXPECT_EQ(archive_marker_path(lib.docs, "2024"), lib.root / ".varo/archive-years/2024");
  fs::create_directories(lib.docs / "2024");
  EXPECT_FALSE(is_archived_year(lib.docs, "2024"));  // no marker
  lib.marker("2024");
  EXPECT_TRUE(is_archived_year(lib.docs, "2024"));
  EXPECT_TRUE(is_dated_folder(lib.docs, "2024"));
  EXPECT_TRUE(is_dated_folder(lib.docs, "2024-01-01"));
  EXPECT_FALSE(is_dated_folder(lib.docs, "notes"));

  fs::create_directories(lib.root / ".varo/archive-years/2023");  // marker is a folder
  fs::create_directories(lib.docs / "2023");
  EXPECT_FALSE(is_archived_year(lib.docs, "2023"));

  lib.marker("2022");  // year folder is a link
  fs::create_directories(lib.root / "elsewhere");
  // The link points to an existing folder and the marker is in place, so the link alone makes the
  // year fail.
  fs::create_directory_symlink(lib.root / "elsewhere", lib.docs / "2022");
  EXPECT_FALSE(is_archived_year(lib.docs, "2022"));

  lib.marker("2021");  // no year folder at all
  EXPECT_FALSE(is_archived_year(lib.docs, "2021"));
}

TEST(LibraryNames, RelativeTextsAndJoins) {
  fs::path base = "/x/lib";
  EXPECT_EQ(rel_path_parts(base, "/x/lib"), "");
  EXPECT_EQ(rel_path_parts(base, "/x/lib/docs/a b/c.md"), "docs/a b/c.md");
  EXPECT_EQ(rel_path_parts("/x/lib/", "/x/lib/docs"), "docs");
  // Shares its first characters with the base but differs in a whole component, so it is not below
  // it.
  EXPECT_EQ(rel_path_parts(base, "/x/library/x"), std::nullopt);
  EXPECT_EQ(rel_path_parts(base, "/x"), std::nullopt);
  // The byte 0xFF never occurs in valid UTF-8, so the component is refused.
  EXPECT_EQ(rel_path_parts(base, fs::path("/x/lib/bad\xff")), std::nullopt);

  EXPECT_EQ(path_join_plain(base, "docs/a.md"), fs::path("/x/lib/docs/a.md"));
  EXPECT_EQ(path_join_plain(base, "./docs"), fs::path("/x/lib/./docs"));
  for (const char* bad : {"", "../x", "docs/../../x", "/etc/passwd"})
    EXPECT_EQ(path_join_plain(base, bad), std::nullopt) << bad;
}

// The second entry lies inside the first, so "docs/2024-01-01/B/B.md" must follow the longer one.
// "docs/2024-01-011/x" starts with a mapped text but not with a mapped component, and finds
// nothing.
TEST(LibraryNames, TidyMapFollowsTheLongestMovedPrefix) {
  TidyPathMap map;
  map.add("docs/2024-01-01", "docs/2024/2024-01/2024-01-01");
  map.add("docs/2024-01-01/B", "docs/other/B");
  struct C {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"./docs/2024-01-01/a/b.md", "docs/2024/2024-01/2024-01-01/a/b.md"},
      {"././docs/2024-01-01", "docs/2024/2024-01/2024-01-01"},
      {"docs/2024-01-01/B/B.md", "docs/other/B/B.md"},
      {"docs/2024-01-011/x", std::nullopt},
      {"cards/a.md", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tidy_map_lookup(map, c.in), c.out) << c.in;
  EXPECT_EQ(path_remap(map, "/lib", "/lib/docs/2024-01-01/a.md"),
            fs::path("/lib/docs/2024/2024-01/2024-01-01/a.md"));
  // The path is not below the base, so it fails before the map is asked.
  EXPECT_EQ(path_remap(map, "/lib", "/other/docs/2024-01-01/a.md"), std::nullopt);
}

TEST(LibraryNames, StampsAndSourceKinds) {
  platform::TempDir tmp;
  fs::path f = tmp.path() / "f";
  std::ofstream(f) << "hello";
  auto s = file_stamp(f);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size, 5);
  EXPECT_GT(s->mtime_ns, 0);
  // Eighty years back lies before 1970, where the time since the epoch is negative and must be
  // reported as 0.
  fs::last_write_time(f, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 80));
  EXPECT_EQ(file_stamp(f)->mtime_ns, 0);
  EXPECT_EQ(file_stamp(tmp.path() / "missing"), std::nullopt);

  // Spells the names out again, in number order, so that a reordering of the table is noticed.
  const char* names[] = {"pdf", "scan", "document", "web", "clip", "audio", "markdown"};
  for (uint8_t k = 0; k < 7; ++k) EXPECT_EQ(source_kind_name(k), names[k]);
}

}  // namespace
}  // namespace varo::schema
