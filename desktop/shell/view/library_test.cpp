/*
 * Checks what the Materials page decides with literal inputs and exact expected texts, from the
 * arrange menu and filter bar to tiles, groups and the paged row store. Each test builds its own
 * records and calls the view functions directly, so no window or library on disk is involved. The
 * paged store is the stateful part: a reset gives a generation, a missed row or an explicit want
 * asks for a page, and a fetched page is then settled or failed under that generation. The time
 * test also changes the time zone of the whole process.
 */
#include "desktop/shell/view/library.h"

#include <gtest/gtest.h>

#include <string>

#include "desktop/shell/view/lib_slots.h"

namespace varo_desktop::shell::view {
namespace {

// Flattens each entry to its label plus "*" when chosen and "!" when it carries a reason, so one
// vector comparison covers order, choice and refusal together.
std::vector<std::string> labels(const std::vector<ArrangeEntry>& e) {
  std::vector<std::string> out;
  for (const auto& x : e) out.push_back(x.label + (x.chosen ? "*" : "") + (x.reason ? "!" : ""));
  return out;
}

TEST(MaterialsArrange, EntriesFollowTheSearchAndTheFormat) {
  // A saved relevance sort counts as imported while nothing is searched,
  // and relevance is not offered then; the saved value is not changed.
  EXPECT_EQ(labels(materials_sort_entries(3, "")),
            (std::vector<std::string>{"最近导入*", "最近打开", "标题"}));
  // With a search the same saved 3 is offered and marked, which shows the fallback above was only
  // for display.
  EXPECT_EQ(labels(materials_sort_entries(3, "量子")),
            (std::vector<std::string>{"最近导入", "最近打开", "标题", "相关度*"}));
  // Format 0 is chosen here, so the saved grouping 1 falls back to the first entry. The refused
  // entry stays in its place and the ones after it do not shift.
  EXPECT_EQ(labels(materials_group_entries(1, uint8_t{0})),
            (std::vector<std::string>{"不分组*", "按格式!", "按文献类型", "按文件夹", "按月份"}));
  EXPECT_EQ(labels(materials_group_entries(1, std::nullopt)),
            (std::vector<std::string>{"不分组", "按格式*", "按文献类型", "按文件夹", "按月份"}));
  EXPECT_EQ(*materials_group_entries(1, uint8_t{2})[1].reason,
            "只看一种格式时分不出组，点「全部」后再按格式分");
}

// The search "x" keeps relevance on offer in every case, so the cases differ in what is chosen and
// not in which entries exist.
TEST(MaterialsArrange, LabelAndAWidthThatNeverChanges) {
  struct Case {
    uint8_t sort, group;
    const char* label;
  } cases[] = {{0, 0, "最近导入"}, {2, 4, "标题 · 按月份"}, {1, 3, "最近打开 · 按文件夹"}};
  // -1 means no width has been measured yet: the first case only records one, and each later case
  // is held to the one before it.
  int width = -1;
  for (const auto& c : cases) {
    auto s = materials_sort_entries(c.sort, "x");
    auto g = materials_group_entries(c.group, std::nullopt);
    EXPECT_EQ(arrange_label(s, g), c.label);
    int w = arrange_width(s, g);
    if (width >= 0) {
      EXPECT_EQ(w, width);
    }
    width = w;
  }
  EXPECT_EQ(arrange_label({}, {}), "排列");
  // Four wide characters: 36 + 4 × 14 = 92.
  EXPECT_DOUBLE_EQ(text_width_estimate("最近导入"), 92);
  // Three ASCII characters weigh 3 × 0.6 = 1.8 wide ones, giving 61.2.
  EXPECT_DOUBLE_EQ(text_width_estimate("PDF"), 36 + 14 * 1.8);
}

// Windows of 800 and 300 px both lose 128 px, leaving 672 and 172, while 2000 px stops at the cap
// of 1200. Four tiles of 288 px take 1152 of those 1200, and a single column fills the whole
// usable width.
TEST(MaterialsGrid, MeasuresByWindowWidth) {
  struct Case {
    double window;
    int usable, columns, tile;
  } cases[] = {{800, 672, 2, 305}, {2000, 1200, 4, 288}, {300, 172, 1, 172}};
  for (const auto& c : cases) {
    auto g = grid_layout(c.window);
    EXPECT_EQ(g.usable, c.usable) << c.window;
    EXPECT_EQ(g.columns, c.columns) << c.window;
    EXPECT_EQ(g.tile, c.tile) << c.window;
    EXPECT_GE(g.nav_columns, 1);
  }
}

TEST(MaterialsFilterBar, FormatChipsKeepTheChosenOne) {
  std::map<records::SourceKind, uint64_t> counts{
      {records::SourceKind::Pdf, 3}, {records::SourceKind::Markdown, 2}, {records::SourceKind::Other, 4}};
  // Three chips come out of three counted kinds because 全部 takes one and Other gets none, yet the
  // total is 3 + 2 + 4 = 9.
  auto chips = format_chips(counts, std::nullopt);
  ASSERT_EQ(chips.size(), 3u);
  EXPECT_EQ(chips[0].label, "全部");
  EXPECT_EQ(chips[0].count, 9u);  // kinds without a chip count too
  EXPECT_TRUE(chips[0].chosen);
  EXPECT_EQ(chips[2].label, "Markdown");
  // PDF is chosen but missing from the counts. Its chip must still appear, with 0, or the active
  // filter would have no chip to show it.
  auto with_pdf = format_chips({{records::SourceKind::Markdown, 2}}, uint8_t{0});
  ASSERT_EQ(with_pdf.size(), 3u);
  EXPECT_EQ(with_pdf[1].label, "PDF");
  EXPECT_EQ(with_pdf[1].count, 0u);
  EXPECT_TRUE(with_pdf[1].chosen);
  EXPECT_FALSE(with_pdf[0].chosen);
}

TEST(MaterialsFilterBar, TypeDayAndFolderChoices) {
  std::vector<records::TypeCount> types{{"article-journal", "期刊文章", 4}};
  EXPECT_EQ(type_button_label(types, std::nullopt), "类型");
  EXPECT_EQ(type_button_label(types, std::string("article-journal")), "期刊文章");
  // A chosen type that the list lacks is shown by its raw key.
  EXPECT_EQ(type_button_label(types, std::string("book")), "book");
  auto tc = type_choices(types);
  ASSERT_EQ(tc.size(), 2u);
  EXPECT_EQ(tc[1].label, "期刊文章  4");

  std::vector<records::Month> dated{{"2026-12", 3, {{"2026-12-19", 3}}}};
  auto dc = day_choices(dated, 2, std::nullopt);
  // The four rows are the entry for all dates, the month, its day and the undated count.
  ASSERT_EQ(dc.size(), 4u);
  EXPECT_EQ(dc[1].label, "2026-12  3");
  // A day is indented under its month with an ideographic space (U+3000), which is part of the
  // label but not of the value.
  EXPECT_EQ(dc[2].label, "\u30002026-12-19  3");
  EXPECT_EQ(dc[3].label, "不在日期文件夹里  2");
  EXPECT_EQ(*dc[3].value, "none");
  // A chosen value the page no longer lists comes second with 0.
  auto gone = day_choices(dated, 0, std::string("2025-01"));
  // Still four rows: the missing month is added, and the undated row drops out because its count
  // is 0.
  ASSERT_EQ(gone.size(), 4u);
  EXPECT_EQ(gone[1].label, "2025-01  0");
  EXPECT_EQ(day_button_label(std::string("none")), "不在日期文件夹里");
  EXPECT_EQ(day_button_label(std::nullopt), "日期");

  std::vector<records::Folder> folders{{"2026", 3, true}, {"论文", 5, false}};
  auto fc = folder_choices(folders, std::nullopt);
  // The folder whose last field is true is left out of the choices unless it is the chosen one;
  // then it follows the others with its own count.
  ASSERT_EQ(fc.size(), 1u);
  EXPECT_EQ(fc[0].name, "论文");
  auto chosen_dated = folder_choices(folders, std::string("2026"));
  ASSERT_EQ(chosen_dated.size(), 2u);
  EXPECT_EQ(chosen_dated[1].count, 3u);
  EXPECT_EQ(folder_button_label(std::string("论文")), "论文");
}

TEST(MaterialsBody, EmptyLibraryAndNoMatches) {
  cli::Library l;
  // A folder that holds nothing does not stop the library from counting as empty, while an
  // unreadable file below does.
  l.folders = {{"2026", 0, true}};
  EXPECT_TRUE(library_is_empty({}, l));
  MaterialsFilter f;
  f.search = "量子";
  // Under a filter an empty answer may only mean that nothing matched, so the library is not
  // called empty.
  EXPECT_FALSE(library_is_empty(f, l));
  l.unreadable = {"x.md"};
  EXPECT_FALSE(library_is_empty({}, l));
  EXPECT_EQ(materials_none_text(f), "没有找到「量子」");
  EXPECT_EQ(materials_none_text({}), "这里还没有素材");
  MaterialsFilter k;
  // Kind 0 is a real choice, PDF, so the filter has to test whether a kind is set and not whether
  // it is nonzero.
  k.kind = 0;
  EXPECT_EQ(materials_none_text(k), "没有符合条件的素材");
  auto q = materials_query(k);
  ASSERT_TRUE(q.source);
  EXPECT_EQ(*q.source, records::SourceKind::Pdf);
}

TEST(MaterialTile, SummaryLines) {
  auto doc = [](records::SourceKind s) {
    records::Doc d;
    d.source = s;
    d.title = "t";
    return d;
  };
  struct Case {
    records::Doc d;
    const char* summary;
    bool pill;
  };
  // Each push copies the record, so a record such as `rec` can be changed and pushed again without
  // altering the earlier case.
  std::vector<Case> cases;
  auto pdf = doc(records::SourceKind::Pdf);
  pdf.pages = 12;
  cases.push_back({pdf, "PDF · 12 页", false});
  auto rec = doc(records::SourceKind::Audio);
  // 29 seconds must read as 1 minute and not 0, and the 90 seconds below as 2.
  rec.duration_secs = 29;
  cases.push_back({rec, "录音 · 1 分钟", false});
  rec.duration_secs = 90;
  cases.push_back({rec, "录音 · 2 分钟", false});
  auto md = doc(records::SourceKind::Markdown);
  md.body_chars = 12345;
  cases.push_back({md, "Markdown · 12,345 字", false});
  auto conv = doc(records::SourceKind::Pdf);
  conv.has_body = false;
  conv.converting = true;
  cases.push_back({conv, "PDF · 转换中", false});
  auto stopped = doc(records::SourceKind::Pdf);
  stopped.has_body = false;
  // An interruption is worded as such and raises no pill.
  stopped.convert_failed = records::Failed{"stopped"};
  cases.push_back({stopped, "PDF · 被打断", false});
  auto failed = doc(records::SourceKind::Pdf);
  failed.has_body = false;
  // An unknown reason code falls back to the general failure text, which replaces the format word
  // and raises the pill.
  failed.convert_failed = records::Failed{"no-such-reason-code"};
  cases.push_back({failed, "没有转换成功", true});
  auto partial = doc(records::SourceKind::Pdf);
  // A recorded failure without a reason, on a material not marked as lacking a body, reads as
  // partly converted and raises no pill.
  partial.convert_failed = records::Failed{};
  partial.full_text_missing = "abstract";
  cases.push_back({partial, "PDF · 没转全 · 只有摘要", false});
  for (const auto& c : cases) {
    auto t = tile_lines(c.d, std::nullopt, "");
    EXPECT_EQ(t.summary, c.summary);
    EXPECT_EQ(t.failed, c.pill) << c.summary;
  }
}

TEST(MaterialTile, BylineTimeAndVersions) {
  records::Doc d;
  d.title = "t";
  // Three authors are cut to two plus 等, while exactly two are listed in full.
  d.authors = {"张三", "李四", "王五"};
  d.year = 2024;
  d.imported_at = 100;
  d.modified = 200;
  EXPECT_EQ(tile_lines(d, std::nullopt, "").byline, "张三、李四 等 · 2024");
  EXPECT_EQ(byline_text({"张三", "李四"}, std::nullopt), "张三、李四");
  // The time shown follows the sort: 0 takes the import time, 1 the last opening, and 2 and 3 the
  // modification time.
  EXPECT_EQ(tile_lines(d, uint8_t{0}, "").time, 100u);
  EXPECT_EQ(tile_lines(d, uint8_t{1}, "").time, 0u);  // never opened
  EXPECT_EQ(tile_lines(d, uint8_t{2}, "").time, 200u);
  EXPECT_EQ(tile_lines(d, uint8_t{3}, "x").time, 200u);
  d.sidecars = {{"a.pdf", records::SidecarKind::Export, "", "pdf"},
                {"s.md", records::SidecarKind::Summary, "", ""},
                {"t.md", records::SidecarKind::Translation, "en", ""}};
  // The export does not count as a version. The translation takes the chip although the summary is
  // listed before it, which leaves one more version.
  auto t = tile_lines(d, std::nullopt, "");
  EXPECT_EQ(t.version_chip, "译文 · 英文");
  EXPECT_EQ(t.more_versions, 1u);
  d.sidecars = {{"a.pdf", records::SidecarKind::Export, "", "pdf"}};
  EXPECT_EQ(tile_lines(d, std::nullopt, "").version_chip, "");
}

TEST(MaterialTile, TimeLabels) {
  // The labels are in local time, so the zone is fixed and tzset applies it before any label is
  // made. Both stay in force for later tests in this process.
  setenv("TZ", "UTC", 1);
  tzset();
  const int64_t now = 1797692172;  // 2026-12-19
  // Thirty days earlier falls in the same year, so the label has a clock time; the 2024 time below
  // gets the full date instead.
  EXPECT_EQ(local_time_label(1797692172 - 86400 * 30, now), "11-19 14:56");
  EXPECT_EQ(local_time_label(1709647620, now), "2024-03-05");
  EXPECT_EQ(local_time_label(UINT64_MAX, now), "");
  // Nanoseconds of the same moment read as seconds.
  EXPECT_EQ(unix_seconds(1797692172593922331ull), 1797692172u);
  EXPECT_EQ(unix_seconds(1797692172u), 1797692172u);
}

TEST(MaterialsGroups, RunsOfTheSameKeyWithTheAnswersTitles) {
  cli::Library l;
  for (const char* k : {"pdf", "pdf", "markdown"}) {
    records::Doc d;
    d.group = std::string(k);
    l.docs.push_back(d);
  }
  l.groups = {{"pdf", "PDF", 7}, {"markdown", "Markdown", 1}};
  auto g = materials_groups(l, 1);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].title, "PDF");
  // 7 is the count the answer gives for the whole group, although only two of its rows are in this
  // listing.
  EXPECT_EQ(*g[0].count, 7u);
  EXPECT_EQ(g[0].rows.size(), 2u);
  // With grouping 0 the keys on the rows are ignored and all three rows form one group.
  auto none = materials_groups(l, 0);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].rows.size(), 3u);
}

TEST(PagedRows, FetchesWhatIsWantedAndForgetsWhatIsFar) {
  // Ten rows a page, at most three pages held and two fetches under way at once. Pages count from
  // 1, so row 45 is on page 45 / 10 + 1 = 5.
  PagedRows<int> p(10, 3, 2);
  auto gen = p.reset();
  // A miss returns null and also asks for the row's page, so these three reads queue pages 1, 3
  // and 5.
  EXPECT_EQ(p.row(5), nullptr);
  EXPECT_EQ(p.row(25), nullptr);
  EXPECT_EQ(p.row(45), nullptr);
  // The latest wish first, two at a time.
  EXPECT_EQ(p.next_fetch(), 5u);
  EXPECT_EQ(p.next_fetch(), 3u);
  EXPECT_EQ(p.next_fetch(), std::nullopt);
  // Settling page 5 frees one of the two slots, which lets page 1 go out next.
  EXPECT_TRUE(p.settle(gen, 5, std::vector<int>(10, 5), 1000));
  EXPECT_EQ(p.next_fetch(), 1u);
  ASSERT_NE(p.row(45), nullptr);
  EXPECT_EQ(*p.row(45), 5);
  EXPECT_EQ(p.total(), 1000u);
  // An answer to an older query is dropped.
  auto gen2 = p.reset();
  // The reset made `gen` stale, so this answer for page 3 is refused and neither its rows nor its
  // total are stored.
  EXPECT_FALSE(p.settle(gen, 3, std::vector<int>(10, 3), 1000));
  EXPECT_EQ(p.pages_held(), 0u);
  EXPECT_FALSE(p.total());
  // Only the most recent pages are kept.
  for (uint32_t page = 1; page <= 5; ++page) {
    p.want(page);
    auto f = p.next_fetch();
    ASSERT_TRUE(f);
    EXPECT_TRUE(p.settle(gen2, *f, std::vector<int>(10, int(*f)), 50));
  }
  EXPECT_EQ(p.pages_held(), 3u);
  EXPECT_FALSE(p.has_page(1));
  EXPECT_TRUE(p.has_page(5));
  // A held row is found by what it holds, at its place in the whole list.
  EXPECT_EQ(p.find([](int v) { return v == 4; }), 30u);
  EXPECT_EQ(p.find([](int v) { return v == 1; }), std::nullopt) << "its page is no longer held";
  // A failed page can be asked for again.
  p.want(1);
  auto f = p.next_fetch();
  // Reporting the failure ends the fetch, so the next want can send page 1 out again.
  p.failed(gen2, *f);
  p.want(1);
  EXPECT_EQ(p.next_fetch(), 1u);
}

}  // namespace
}  // namespace varo_desktop::shell::view
