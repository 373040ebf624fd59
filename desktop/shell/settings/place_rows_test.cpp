/*
 * Checks the place rows, notes and library line as pure values, without a window or a CLI. Most
 * tests walk a table of cases and stream the case's name or input into each failure, so a broken
 * row can be told from its neighbours. A new state or flag combination is best added as another
 * table entry.
 */
#include "desktop/shell/settings/place_rows.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::settings {
namespace {

// Flips one gear twice with the other in between, so a shared flag would show up. The ids of other
// buttons in the same rows must be refused and leave both flags as they were.
TEST(PlaceRows, GearsFlipTheirOwnRowOnly) {
  PlaceGears g;
  EXPECT_TRUE(place_gear_flip(g, "export-place-gear"));
  EXPECT_TRUE(g.exports);
  EXPECT_FALSE(g.library) << "the two rows keep separate flags";
  EXPECT_TRUE(place_gear_flip(g, "lib-place-gear"));
  EXPECT_TRUE(place_gear_flip(g, "export-place-gear"));
  EXPECT_FALSE(g.exports);
  EXPECT_TRUE(g.library);
  EXPECT_FALSE(place_gear_flip(g, "lib-place-pick"));
  EXPECT_FALSE(place_gear_flip(g, "export-place-home"));
  EXPECT_TRUE(g.library);
  EXPECT_FALSE(g.exports);
}

// The wanted values list path, is_default, is_library and pending in the order the struct declares
// them. The second case leaves out the last two flags and expects the defaults true and false; the
// later ones each break a required field or the outer shape.
TEST(PlaceRows, LocationAnswers) {
  struct Case {
    const char* answer;
    std::optional<LibraryLocation> want;
  } cases[] = {
      {R"({"path":"/lib","default":"/d","is_default":false,"pending":true,"is_library":false})",
       LibraryLocation{"/lib", false, false, true}},
      {R"({"path":"/lib","is_default":true})", LibraryLocation{"/lib", true, true, false}},
      {R"({"path":"/lib"})", std::nullopt},
      {R"({"path":3,"is_default":true})", std::nullopt},
      {R"({"path":"/lib","is_default":"yes"})", std::nullopt},
      {"[]", std::nullopt},
      {"不是 JSON", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = library_location_read(c.answer);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.answer;
    // Both sides are known to be empty here, and reading through either one would be undefined.
    if (!got) continue;
    EXPECT_EQ(got->path, c.want->path) << c.answer;
    EXPECT_EQ(got->is_default, c.want->is_default) << c.answer;
    EXPECT_EQ(got->is_library, c.want->is_library) << c.answer;
    EXPECT_EQ(got->pending, c.want->pending) << c.answer;
  }
}

// Locations built from two values keep the defaults for the rest: a library that is there and no
// unfinished move. The second argument, "/x", must not appear in the path, because a known
// location wins over the folder shown meanwhile.
TEST(PlaceRows, WhatEachRowOffers) {
  struct Case {
    const char* what;
    PlaceRow row;
    std::string path, tag;
    bool restore;
  } cases[] = {
      {"library in its default folder", library_place_row(LibraryLocation{"/d/lib", true}, "/x", true, true),
       "/d/lib", "默认", false},
      {"library in a chosen folder", library_place_row(LibraryLocation{"/c/lib", false}, "/x", true, false),
       "/c/lib", "自定义", true},
      {"library not read yet: no tag, no way back", library_place_row(std::nullopt, "/open/lib", true, true),
       "/open/lib", "", false},
      {"no location and no library", library_place_row(std::nullopt, "", false, false), "", "", false},
      {"exports to the desktop", export_place_row("/home/u/Desktop", true, true, true), "/home/u/Desktop",
       "桌面", false},
      {"exports elsewhere", export_place_row("/e", false, false, true), "/e", "自定义", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.row.path, c.path) << c.what;
    EXPECT_EQ(c.row.tag, c.tag) << c.what;
    EXPECT_EQ(c.row.restore, c.restore) << c.what;
  }
  // enabled and expanded get opposite values here and again for the export row, so swapping the
  // two arguments would be caught.
  auto lib = library_place_row(std::nullopt, "", false, true);
  EXPECT_EQ(lib.title, "库位置");
  EXPECT_EQ(lib.gear_id, "lib-place-gear");
  EXPECT_EQ(lib.home_id, "lib-place-home");
  EXPECT_FALSE(lib.enabled);
  EXPECT_TRUE(lib.expanded);
  auto ex = export_place_row("/e", false, true, false);
  EXPECT_EQ(ex.title, "导出位置");
  EXPECT_EQ(ex.open_id, "export-place-open");
  EXPECT_EQ(ex.pick_id, "export-place-pick");
  EXPECT_FALSE(ex.expanded);
}

TEST(PlaceRows, PickerAndNotes) {
  EXPECT_EQ(library_pick_accept(std::nullopt), "搬到这里");
  EXPECT_EQ(library_pick_accept(LibraryLocation{"/lib", true, true}), "搬到这里");
  EXPECT_EQ(library_pick_accept(LibraryLocation{"/lib", true, false}), "选择")
      << "a library gone from its folder";

  EXPECT_TRUE(place_notes(std::nullopt, std::nullopt).empty());
  EXPECT_TRUE(place_notes(LibraryLocation{"/lib", false, true, false}, std::nullopt).empty());
  auto gone_default = place_notes(LibraryLocation{"/lib", true, false, false}, std::nullopt);
  ASSERT_EQ(gone_default.size(), 1u);
  // The default folder's text must not offer to restore the default, since the library's location
  // is already set to it.
  EXPECT_EQ(gone_default[0].find("也可以恢复默认"), std::string::npos);
  auto all =
      place_notes(LibraryLocation{"/lib", false, false, true}, std::string("有任务在跑，等它们完成再搬。"));
  // A lost library, a blocked move and an unfinished move give three notes. No tidy reason is
  // passed, so its place in the order is simply skipped.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_NE(all[0].find("也可以恢复默认。两种都不会搬动或删除文件。"), std::string::npos);
  EXPECT_EQ(all[1], "有任务在跑，等它们完成再搬。");
  EXPECT_EQ(all[2], "上次换位置没做完，库照常可用。");
  auto both =
      place_notes(LibraryLocation{"/lib", true, true, true}, std::string("有任务在跑，等它们完成再搬。"),
                  std::string("还有任务在跑，跑完再整理。"));
  // Comparing whole vectors pins the order as well as the texts. The library is present in this
  // case, so the list starts with the blocked move.
  EXPECT_EQ(both, (std::vector<std::string>{"有任务在跑，等它们完成再搬。", "还有任务在跑，跑完再整理。",
                                            "上次换位置没做完，库照常可用。"}));
}

// Running and blocked each disable the row without hiding it. For example, needed 1 with running
// true is shown but not enabled, while needed 2 with kept true is not even shown.
TEST(PlaceRows, TidyRow) {
  struct Case {
    uint8_t needed;
    bool kept, running, blocked;
    bool shown, enabled;
  } cases[] = {
      {1, false, false, false, true, true},   {1, false, true, false, true, false},
      {1, false, false, true, true, false},   {0, false, false, false, false, false},
      {0, true, false, false, true, true},    {2, true, false, false, false, false},
      {2, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    auto r = tidy_row(c.needed, c.kept, c.running, c.blocked);
    // The cast to int matters: a uint8_t would be streamed as a character, and 0, 1 and 2 are not
    // printable.
    EXPECT_EQ(r.shown, c.shown) << int(c.needed) << c.kept << c.running << c.blocked;
    EXPECT_EQ(r.enabled, c.enabled) << int(c.needed) << c.kept << c.running << c.blocked;
  }
}

// What stands for the library while it is not open and known.
TEST(PlaceLine, OneLinePerLibraryState) {
  // This state gives no line at all, so it stays out of the table, whose loop requires a value.
  EXPECT_FALSE(place_line(LibraryOpen::Ready, true)) << "an open library shows its own content";
  struct Case {
    const char* name;
    LibraryOpen state;
    bool has_library;
    size_t parked;
    std::string text;
    bool error;
    std::optional<std::string> parked_line;
  } cases[] = {
      {"being read", LibraryOpen::Opening, true, 0, "正在读库…", false, std::nullopt},
      {"being read, none yet", LibraryOpen::Opening, false, 0, "正在读库…", false, std::nullopt},
      {"no library", LibraryOpen::Ready, false, 0, "还没有库", false, std::nullopt},
      {"unreadable", LibraryOpen::Unreadable, true, 0, "库无法读取：权限不够", true, std::nullopt},
      {"unreadable with drops", LibraryOpen::Unreadable, true, 3, "库无法读取：权限不够", true,
       "库无法读取，拖进来的 3 份先放着，库好了自动放进去。"},
  };
  for (const auto& c : cases) {
    // The same reason goes into every case, so the exact text comparison also proves that only the
    // unreadable state shows it.
    auto l = place_line(c.state, c.has_library, "权限不够", c.parked);
    ASSERT_TRUE(l) << c.name;
    EXPECT_EQ(l->text, c.text) << c.name;
    EXPECT_EQ(l->error, c.error) << c.name;
    EXPECT_EQ(l->retry_id, c.error ? "place-retry" : "") << c.name;
    // With 3 parked inputs the count must appear in the second line; with 0 the optional has to be
    // empty, not an empty string.
    EXPECT_EQ(l->parked, c.parked_line) << c.name;
  }
}

}  // namespace
}  // namespace varo_desktop::shell::settings
