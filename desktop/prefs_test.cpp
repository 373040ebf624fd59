/*
 * Checks how desktop preferences are read from and written to TOML, how the store saves them, and
 * the rules of the setters around it. Texts go through load_prefs and prefs_toml and the whole
 * records are compared, so a lost or half-read field shows up. The saver given to a store decides
 * when its background jobs run: kept in a vector they can be run out of order, while an inline
 * saver finishes each save before the click returns. Stores without a folder serve the tests that
 * look only at state in memory.
 */
#include "desktop/prefs.h"

#include <gtest/gtest.h>

#include <cmath>

#include "libs/platform/files.h"

namespace fs = std::filesystem;

namespace varo_desktop::prefs {
namespace {

// A single bad value must discard the whole record. Nearly all of the texts also carry a valid
// value that differs from its default, mostly stay_in_menubar = false, so a loader that kept the
// good half would fail the comparison.
TEST(Prefs, DefaultsWhenMissingOrBroken) {
  DesktopPrefs d;
  EXPECT_TRUE(d.stay_in_menubar);
  EXPECT_EQ(d.appearance, Appearance::System);
  EXPECT_EQ(d.library_sort, MaterialSort::Imported);
  EXPECT_TRUE(d.doc_aside);
  EXPECT_FALSE(d.window);
  for (const char* bad : {
           "appearance = \"purple\"\nstay_in_menubar = false",
           "doc_aside = \"yes\"\nstay_in_menubar = false",
           "stay_in_menubar = false\nstay_in_menubar = false",
           "window = [1, 2, 3]\nstay_in_menubar = false",
           "clip_port = 70000\nstay_in_menubar = false",
           "stay_in_menubar = false\n\xff",
           "not toml at all [",
           "library_group = \"item_type\"\ncards_view = \"list\"",
           "cards_view = {}\nstay_in_menubar = false",
           "cards_view = { card = {}, list = {} }\nstay_in_menubar = false",
           "topics_group = 1\nstay_in_menubar = false",
           "topics_group = \"kind\"\nstay_in_menubar = false",
           "appearance = \"Dark\"\nstay_in_menubar = false",
       }) {
    EXPECT_EQ(load_prefs(bad), DesktopPrefs{}) << bad;
  }
}

// The record mixes enums, a pair, numbers, a map and strings. The quotes in the style and the line
// break in ai_template check that text is escaped on the way out and restored on the way in.
TEST(Prefs, RoundTripAndWrittenKeys) {
  DesktopPrefs p;
  p.stay_in_menubar = false;
  p.appearance = Appearance::Dark;
  p.library_view = ShelfView::List;
  p.library_group = MaterialGroup::ItemType;
  p.cards_group = CardGroup::Kind;
  p.topics_group = TopicGroup::Month;
  p.window = std::pair<uint32_t, uint32_t>{1500, 900};
  p.clip_port = 42043;
  p.clip_told_until = 1700000000;
  p.set_lint_preset(5);
  p.remember_export(0, std::string("学术 \"A\""));
  p.ai_template = "line1\nline2";
  auto text = prefs_toml(p);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("safari_wanted"), std::string::npos) << "false is never written";
  // rfind with position 0 can match only at the start, so this is a starts-with test.
  EXPECT_EQ(text->rfind("stay_in_menubar = false", 0), 0u) << "the fixed keys come first";
  EXPECT_EQ(load_prefs(*text), p);

  p.safari_wanted = true;
  EXPECT_NE(prefs_toml(p)->find("safari_wanted = true"), std::string::npos);
  DesktopPrefs empty_styles;
  EXPECT_EQ(prefs_toml(empty_styles)->find("export_styles"), std::string::npos);

  // A byte-order mark is skipped; unknown keys are read past.
  EXPECT_EQ(load_prefs("\xEF\xBB\xBF" + *prefs_toml(p) + "future_key = 1\n"), p);

  // A retired word reads as its successor and is written back as that.
  auto sized = load_prefs("library_sort = \"size\"\ndoc_aside = false\n");
  // Imported is also the default, so this line alone could not tell a translated word from a
  // rejected file. The false doc_aside below proves that the record was really read.
  EXPECT_EQ(sized.library_sort, MaterialSort::Imported);
  EXPECT_FALSE(sized.doc_aside);
  EXPECT_NE(prefs_toml(sized)->find("library_sort = \"imported\""), std::string::npos);
  EXPECT_EQ(load_prefs("cards_view = { list = {} }").cards_view, ShelfView::List) << "the table form";
  DesktopPrefs zero;
  // The fields are set directly because clip_port_parse refuses 0. The file format itself must
  // keep a present 0 or empty text apart from an absent one.
  zero.clip_port = 0;
  zero.export_last = "";
  EXPECT_EQ(load_prefs(*prefs_toml(zero)), zero) << "a present 0 and an empty text are values";
  DesktopPrefs edge;
  // TOML integers are signed 64-bit, so this is the largest value that can be written.
  edge.clip_told_until = static_cast<uint64_t>(INT64_MAX);
  EXPECT_TRUE(prefs_toml(edge));

  DesktopPrefs huge;
  // One number out of range makes prefs_toml return none for the whole record; it neither drops
  // the key nor wraps the number.
  huge.clip_told_until = UINT64_MAX;
  EXPECT_FALSE(prefs_toml(huge));
}

TEST(Prefs, NamedChanges) {
  DesktopPrefs p;
  p.remember_export(1, std::string("style"));
  EXPECT_EQ(p.export_last, "md2docx");
  EXPECT_TRUE(p.export_styles.empty()) << "no style kept for docx";
  p.remember_export(3, std::string("s3"));
  EXPECT_EQ(p.export_styles.at("md2html"), "s3");
  // Format 6 leaves both fields alone, so the md2html from the call before is still the last
  // export.
  p.remember_export(6, std::string("x"));
  EXPECT_EQ(p.export_last, "md2html");
  p.set_lint_preset(2);
  EXPECT_EQ(p.lint_preset, "公众号");
}

TEST(Prefs, StoreSavesTheNewestSnapshot) {
  platform::TempDir tmp;
  std::vector<std::function<void()>> jobs;
  // The saver only collects the jobs, which lets the test choose their order. The vector is
  // declared before the store because the saver holds a reference to it.
  Store store(DesktopPrefs{}, tmp.path(), [&](std::function<void()> j) { jobs.push_back(std::move(j)); });
  int told = 0;
  store.observe([&] { ++told; });
  store.update_prefs([](DesktopPrefs& p) { p.appearance = Appearance::Light; });
  store.update_prefs([](DesktopPrefs& p) { p.appearance = Appearance::Dark; });
  store.update_prefs([](DesktopPrefs& p) { p.doc_aside = false; });
  EXPECT_EQ(store.revision(), 3u);
  EXPECT_EQ(told, 3);
  ASSERT_EQ(jobs.size(), 3u);
  // The newest runs first; the older ones then write nothing.
  jobs[2]();
  // Revision 3 is already on disk, so the jobs for revisions 1 and 2 must do nothing. Had job 1
  // written its snapshot last, doc_aside would read true again, since that change came only with
  // revision 3.
  jobs[0]();
  jobs[1]();
  auto saved = load_prefs(platform::read_file(tmp.path() / "desktop.toml"));
  EXPECT_EQ(saved.appearance, Appearance::Dark);
  EXPECT_FALSE(saved.doc_aside);
  for (auto& e : fs::directory_iterator(tmp.path()))
    EXPECT_EQ(e.path().filename(), "desktop.toml") << "no temporary file left";

  // Without a folder nothing is written.
  platform::TempDir other;
  // With no folder the saver must not even be called, yet the change still applies in memory.
  Store memory(DesktopPrefs{}, std::nullopt,
               [&](std::function<void()>) { ADD_FAILURE() << "no save expected"; });
  memory.update_prefs([](DesktopPrefs& p) { p.appearance = Appearance::Dark; });
  EXPECT_EQ(memory.prefs().appearance, Appearance::Dark);
}

TEST(Prefs, TwoMenubarClicksStartTwoSavesAndTheLaterOneWins) {
  platform::TempDir tmp;
  std::vector<std::function<void()>> jobs;
  Store store(DesktopPrefs{}, tmp.path(), [&](std::function<void()> j) { jobs.push_back(std::move(j)); });
  stay_in_menubar_switch(store, false);
  stay_in_menubar_switch(store, true);
  ASSERT_EQ(jobs.size(), 2u) << "each click starts its own save";
  EXPECT_EQ(store.revision(), 2u);
  EXPECT_TRUE(store.prefs().stay_in_menubar);
  // Reads the file afresh on each call, so it reports what is on disk and not what the store
  // holds.
  auto saved = [&] { return load_prefs(platform::read_file(tmp.path() / "desktop.toml")).stay_in_menubar; };
  // The later save lands first; the earlier one, carrying the lower count,
  // then writes nothing.
  jobs[1]();
  EXPECT_TRUE(saved());
  jobs[0]();
  EXPECT_TRUE(saved());
  // Another store's count starts over: its first save is written.
  platform::TempDir other;
  // This saver runs the job at once. The new store's written count starts at 0, so its revision 1
  // counts as newer, although the first store had already reached 2.
  Store second(DesktopPrefs{}, other.path(), [](std::function<void()> j) { j(); });
  stay_in_menubar_switch(second, false);
  EXPECT_FALSE(load_prefs(platform::read_file(other.path() / "desktop.toml")).stay_in_menubar);
}

TEST(WindowFit, Bounds) {
  struct Case {
    Rect display;
    std::optional<std::pair<uint32_t, uint32_t>> remembered;
    double x, y, w, h, min_w, min_h;
  };
  // Sizes are centred: 1280 by 800 on 1920 by 1080 gives x = (1920 - 1280) / 2 = 320 and y = 140.
  // When that size does not fit, 960 by 600 is used, and on the 1024 wide display the width drops
  // to 92 percent, 942.08, together with the minimum width. A remembered size is taken whole or
  // not at all: 1500 by 1000 is too tall and 800 by 500 is below the minimum, so both give 1280 by
  // 800.
  const Case cases[] = {
      {{0, 0, 1920, 1080}, std::nullopt, 320, 140, 1280, 800, 960, 600},
      {{0, 0, 1280, 720}, std::nullopt, 160, 60, 960, 600, 960, 600},
      {{0, 0, 1024, 768}, std::nullopt, 40.96, 84, 942.08, 600, 942.08, 600},
      {{0, 0, 1920, 1080}, std::pair<uint32_t, uint32_t>{1500, 900}, 210, 90, 1500, 900, 960, 600},
      {{0, 0, 1920, 1080}, std::pair<uint32_t, uint32_t>{1500, 1000}, 320, 140, 1280, 800, 960, 600},
      {{0, 0, 1920, 1080}, std::pair<uint32_t, uint32_t>{800, 500}, 320, 140, 1280, 800, 960, 600},
  };
  for (const auto& c : cases) {
    DesktopPrefs p;
    p.window = c.remembered;
    auto b = window_fit_bounds(c.display, std::nullopt, p);
    EXPECT_NEAR(b.x, c.x, 0.01);
    EXPECT_NEAR(b.y, c.y, 0.01);
    EXPECT_NEAR(b.w, c.w, 0.01);
    EXPECT_NEAR(b.h, c.h, 0.01);
    EXPECT_NEAR(b.min_w, c.min_w, 0.01);
    EXPECT_NEAR(b.min_h, c.min_h, 0.01);
  }
  auto none = window_fit_bounds(std::nullopt, std::nullopt, DesktopPrefs{});
  EXPECT_EQ(none.w, 1280);
  EXPECT_EQ(none.x, 0);
  // The first display has no positive size, so the second one is used. Its full 1000 by 700 is
  // taken, without the reduction seen for the 1024 wide display above.
  auto second = window_fit_bounds(Rect{0, 0, 0, 0}, Rect{0, 0, 1000, 700}, DesktopPrefs{});
  EXPECT_EQ(second.w, 1000);
  EXPECT_EQ(second.h, 700);
  // A negative width becomes 0, and the fraction is cut off, not rounded: 801.7 gives 801.
  EXPECT_EQ(window_size_to_remember(-5, 801.7), (std::pair<uint32_t, uint32_t>{0, 801}));
}

}  // namespace
}  // namespace varo_desktop::prefs

namespace varo_desktop::prefs {
namespace {

TEST(PrefSetters, Rules) {
  // The three escaped bytes are a full-width space, which is trimmed like an ordinary one. Its
  // literal is split because a hex escape would otherwise take in the digits that follow.
  const std::pair<const char*, std::optional<uint16_t>> ports[] = {{" 8080 ", 8080},
                                                                   {"+2048", 2048},
                                                                   {"65535", 65535},
                                                                   {"\xE3\x80\x80"
                                                                    "4000",
                                                                    4000},
                                                                   {"1023", std::nullopt},
                                                                   {"0", std::nullopt},
                                                                   {"-1", std::nullopt},
                                                                   {"70000", std::nullopt},
                                                                   {"80a", std::nullopt},
                                                                   {"", std::nullopt}};
  for (const auto& [text, port] : ports) EXPECT_EQ(clip_port_parse(text), port) << text;

  // An empty saver is enough here because a store without a folder never calls it.
  Store s(DesktopPrefs{}, std::nullopt, nullptr);
  EXPECT_FALSE(set_clip_port(s, "1023"));
  // A refused port must not reach update_prefs, which would raise the revision.
  EXPECT_EQ(s.revision(), 0u);
  EXPECT_TRUE(set_clip_port(s, "9000"));
  EXPECT_TRUE(set_clip_port(s, "9000")) << "the same port still stores (the service restarts)";
  EXPECT_EQ(s.prefs().clip_port, 9000);
  EXPECT_FALSE(set_shelf_view(s, &DesktopPrefs::library_view, ShelfView::Card));
  EXPECT_TRUE(set_shelf_view(s, &DesktopPrefs::library_view, ShelfView::List));
  uint64_t rev = s.revision();
  EXPECT_FALSE(set_writer_installed(s, true, 1, 2)) << "an old check's answer is dropped";
  EXPECT_TRUE(set_writer_installed(s, true, 2, 2));
  EXPECT_FALSE(set_writer_installed(s, true, 3, 3)) << "unchanged";
  EXPECT_FALSE(set_lint_preset(s, 255));
  // Of the four calls since rev was taken, only the current and differing answer stored anything;
  // the stale one, the unchanged one and index 255 left the revision alone.
  EXPECT_EQ(s.revision(), rev + 1);

  // Shelf 1 appears twice and not side by side, so this checks that both entries go and the others
  // keep their order.
  GroupHeadings h{{{0, "a"}, {1, "b"}, {2, "c"}, {1, "d"}}};
  h.forget_shelf(1);
  EXPECT_EQ(h.entries, (std::vector<std::pair<uint8_t, std::string>>{{0, "a"}, {2, "c"}}));
}

TEST(PrefsSetters, ShelvesReloadFromTheTop) {
  Store s(DesktopPrefs{}, std::nullopt, nullptr);
  ShelfReloads r;
  r.scroll = {{3, 120}, {5, 40}, {6, 80}};
  r.headings.entries = {{0, "2026-01"}, {1, "来源 A"}, {2, "2025-12"}};
  std::vector<std::string> calls;
  // Both hooks write into one list, so the comparisons below also fix the order: the shelf is
  // reloaded before the redraw.
  ShelfHooks h{[&](Shelf sh) { calls.push_back("reload " + std::to_string(shelf_page(sh))); },
               [&] { calls.push_back("redraw"); }};

  choose_card_group(s, r, CardGroup::Source, h);
  EXPECT_EQ(s.prefs().cards_group, CardGroup::Source);
  EXPECT_EQ(r.headings.entries,
            (std::vector<std::pair<uint8_t, std::string>>{{0, "2026-01"}, {2, "2025-12"}}))
      << "only the Cards headings are forgotten";
  EXPECT_TRUE(r.needs_reload[1]);
  EXPECT_FALSE(r.needs_reload[0]);
  // Only page 5, the Cards page, goes back to the top; the other shelves keep their offsets.
  EXPECT_EQ(r.scroll, (std::map<int, double>{{3, 120}, {5, 0}, {6, 80}}));
  EXPECT_EQ(calls, (std::vector<std::string>{"reload 5", "redraw"}));

  calls.clear();
  choose_shelf_sort(s, r, Shelf::Topics, ShelfSort::Title, h);
  EXPECT_EQ(s.prefs().topics_sort, ShelfSort::Title);
  EXPECT_EQ(r.headings.entries.size(), 2u) << "a sort keeps the headings";
  EXPECT_EQ(r.scroll[6], 0);
  choose_material_sort(s, r, MaterialSort::Title, h);
  choose_material_group(s, r, MaterialGroup::Month, h);
  choose_topic_group(s, r, TopicGroup::Month, h);
  EXPECT_EQ(s.prefs().library_sort, MaterialSort::Title);
  EXPECT_EQ(s.prefs().library_group, MaterialGroup::Month);
  EXPECT_EQ(s.prefs().topics_group, TopicGroup::Month);
  // Two headings were left, one for Materials and one for Topics. The two grouping changes above
  // removed one each, while the sorts removed none.
  EXPECT_TRUE(r.headings.entries.empty());
  EXPECT_EQ(calls, (std::vector<std::string>{"reload 6", "redraw", "reload 3", "redraw", "reload 3", "redraw",
                                             "reload 6", "redraw"}));
}

TEST(PrefsSetters, ExportStartRefusesATargetUnderWay) {
  Store s(DesktopPrefs{}, std::nullopt, nullptr);
  RunningExports e;
  std::vector<uint64_t> started;
  // Records the number of each started export and checks that its stop flag begins as false.
  auto start = [&](uint64_t n, std::shared_ptr<std::atomic<bool>> stop) {
    started.push_back(n);
    EXPECT_FALSE(*stop);
  };
  // The redraw callback may be empty. Format 0 is md2pdf, one of the formats whose style is kept.
  EXPECT_TRUE(export_start(s, e, 0, "/lib/a.md", std::string("学术"), true, start, nullptr));
  EXPECT_EQ(s.prefs().export_last, "md2pdf");
  EXPECT_EQ(s.prefs().export_styles.at("md2pdf"), "学术");
  uint64_t rev = s.revision();
  EXPECT_FALSE(export_start(s, e, 1, "/lib/a.md", std::nullopt, true, start, nullptr))
      << "the same target while its export runs";
  // The target is checked before anything is stored, so a refused start leaves the last format and
  // the revision as they were.
  EXPECT_EQ(s.revision(), rev) << "and nothing is remembered";
  EXPECT_TRUE(export_start(s, e, 2, "/lib/b.md", std::nullopt, false, start, nullptr));
  EXPECT_EQ(s.prefs().export_last, "md2pdf") << "the document page's exports are not remembered";
  // The refused start used up no number: the second accepted export gets 2.
  EXPECT_EQ(started, (std::vector<uint64_t>{1, 2}));
  // The target is held by export 1, so an end reported for number 7 must not free it. Otherwise a
  // late message could let two exports write to one target.
  export_finished(e, "/lib/a.md", 7);
  EXPECT_TRUE(e.running.count("/lib/a.md")) << "another export's end";
  export_finished(e, "/lib/a.md", 1);
  // Once number 1 has ended, the same target is accepted again.
  EXPECT_TRUE(export_start(s, e, 0, "/lib/a.md", std::nullopt, true, start, nullptr));
}

}  // namespace
}  // namespace varo_desktop::prefs
