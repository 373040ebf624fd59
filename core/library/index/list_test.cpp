/*
 * Builds small libraries on disk, syncs them into an index kept in a separate temporary folder,
 * and compares the resulting listings with expected values. Documents must be written before the
 * sync that should see them; index_list then reads the rows from the index but records, originals
 * and landing states from the files. The cases cover facets, filters, paging, sorting, grouping,
 * cards, sidecars and the places an original may be.
 */
#include "core/library/index/list.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/library/index/sync.h"
#include "core/library/test_library.h"

namespace varo::library {
namespace {

using testing::TestLibrary;

// A temporary library with its index. `h` is empty until open() has run, so tests must call that
// before dereferencing it.
struct Lib {
  TestLibrary lib;
  platform::TempDir cache;
  std::optional<IndexHandle> h;
  void doc(const std::string& folder, const std::string& name, const std::string& created,
           const std::string& extra_fm = "", const std::string& record = "") {
    // The front matter is assembled by hand, so each line in `extra_fm` has to end with its own
    // newline, or it would run into the closing dashes. The body contains the word "text" and the
    // document's name, which the search tests look for.
    lib.doc(folder, name, "---\ncreated: " + created + "\n" + extra_fm + "---\ntext " + name, record);
  }
  // Syncs right after opening, so documents added later stay invisible until index_sync is called
  // again.
  IndexHandle& open() {
    h.emplace(index_open(lib.root(), cache.path()));
    index_sync(*h, false);
    return *h;
  }
};

std::vector<std::string> paths(const ListPage& p) {
  std::vector<std::string> out;
  for (const auto& d : p.docs) out.push_back(d.path);
  return out;
}

// A minimal record with the year 2020 and the title "T" plus the key. That title matters for the
// title sort: A is listed as "TAAAA2222", not as "A".
std::string rec(const char* key, const char* type) {
  return std::string(R"({"schema":"varo.item/1","id":")") + key + R"(","type":")" + type +
         R"(","csl":{"title":"T)" + key +
         R"(","author":[{"family":"Li","given":"Si"}],"issued":{"date-parts":[[2020]]}}})";
}

// Three documents in dated folders and three under "a". The folders a/b, a/b/c and a/bc tell a
// real subfolder from a name that merely starts the same. A alone has a record, and creation times
// rise from A to F.
struct Six : Lib {
  Six() {
    doc("2024-03-01", "A", "2024-03-01T10:00:00Z", "source: pdf\n", rec("AAAA2222", "book"));
    doc("2024-03-02", "B", "2024-03-02T10:00:00Z", "source: url\n");
    doc("2024-04-01", "C", "2024-04-01T10:00:00Z");
    doc("a/b", "D", "2024-05-01T10:00:00Z");
    doc("a/b/c", "E", "2024-05-02T10:00:00Z");
    doc("a/bc", "F", "2024-05-03T10:00:00Z");
    open();
  }
};

TEST(Listing, NoFiltersListsEverything) {
  Six l;
  auto p = index_list(*l.h, ListQuery{});
  EXPECT_EQ(p.total, 6u);
  // F has the latest creation time, and the default sort is newest first.
  EXPECT_EQ(paths(p).front(), "a/bc/F/F.md");
  // Without a search the listing must not leave a hits table behind.
  EXPECT_FALSE(l.h->db.table_exists("hits"));
  // D, E and F have creation times but lie outside dated folders, so they count as undated.
  EXPECT_EQ(p.undated, 3u);
  ASSERT_EQ(p.months.size(), 2u);
  EXPECT_EQ(p.months[0].month, "2024-04");
  EXPECT_EQ(p.months[1].count, 2u);
  EXPECT_EQ(p.status.state, "ready");
  EXPECT_EQ(p.sources.front(), (std::pair<std::string, uint64_t>{"pdf", 1}));
  ASSERT_EQ(p.folders.size(), 4u);
  EXPECT_EQ(p.folders[0].name, "2024-03-01");
  EXPECT_TRUE(p.folders[0].dated);
  // The nested folders are not listed separately: their three documents count towards the top
  // folder "a".
  EXPECT_EQ(p.folders[3].name, "a");
  EXPECT_EQ(p.folders[3].count, 3u);
  auto a =
      std::find_if(p.docs.begin(), p.docs.end(), [](const Doc& d) { return d.path == "2024-03-01/A/A.md"; });
  ASSERT_NE(a, p.docs.end());
  EXPECT_EQ(a->authors, std::vector<std::string>{"Si Li"});
  EXPECT_EQ(a->id, "AAAA2222");
}

// Where a document's original is: the library's copy under originals/<KEY>/
// or beside the body, the recorded file outside, or nowhere. PDFs, pictures
// and recordings record the file under `source` alone.
TEST(Listing, TheOriginalIsFoundWhereverTheLibraryKeepsIt) {
  Lib l;
  platform::TempDir outside;
  const fs::path copied = outside.path() / "copied.pdf", referenced = outside.path() / "ref.docx";
  platform::write_replace(copied, "%PDF-1.4\n");
  platform::write_replace(referenced, "PK");
  // Wraps a path in double quotes for use as a front matter value.
  const auto q = [](const fs::path& p) { return "\"" + p.string() + "\""; };
  l.doc("2024-03-01", "Kept", "2024-03-01T10:00:00Z", "source: " + q(copied) + "\n",
        rec("KEPT2222", "document"));
  fs::create_directories(l.lib.root() / "originals/KEPT2222");
  // The recorded file outside still exists as well, so this checks that the library's copy is
  // preferred.
  platform::write_replace(l.lib.root() / "originals/KEPT2222/copied.pdf", "%PDF-1.4\n");
  // The recorded path does not exist; the copy is found by its file name in the `source` folder
  // beside the body.
  l.doc("2024-03-02", "Beside", "2024-03-02T10:00:00Z", "source_file: \"/gone/beside.pdf\"\n");
  fs::create_directories(l.lib.docs() / "2024-03-02/Beside/source");
  platform::write_replace(l.lib.docs() / "2024-03-02/Beside/source/beside.pdf", "%PDF-1.4\n");
  l.doc("2024-03-03", "Ref", "2024-03-03T10:00:00Z",
        "source: document\nsource_file: " + q(referenced) + "\n");
  // Neither a copy nor the recorded file exists, so the state is "missing" while the path is still
  // reported.
  l.doc("2024-03-04", "Gone", "2024-03-04T10:00:00Z", "source: \"/no/such/gone.pdf\"\n");
  l.doc("2024-03-05", "Plain", "2024-03-05T10:00:00Z", "source: pdf\n");
  // An address ending in .pdf must not be taken for a file on disk, so no original is expected.
  l.doc("2024-03-06", "Web", "2024-03-06T10:00:00Z", "source: \"https://example.org/a.pdf\"\n");
  l.open();
  const ListPage p = index_list(*l.h, ListQuery{});
  struct Want {
    const char* path;
    std::optional<std::string> original;
    std::string state;
    std::optional<std::string> where;
    bool pages;
  };
  const Want wants[] = {
      {"2024-03-01/Kept/Kept.md", copied.string(), "in_library",
       (l.lib.root() / "originals/KEPT2222/copied.pdf").string(), true},
      {"2024-03-02/Beside/Beside.md", "/gone/beside.pdf", "in_library",
       (l.lib.docs() / "2024-03-02/Beside/source/beside.pdf").string(), true},
      {"2024-03-03/Ref/Ref.md", referenced.string(), "referenced", referenced.string(), false},
      {"2024-03-04/Gone/Gone.md", "/no/such/gone.pdf", "missing", "/no/such/gone.pdf", true},
      {"2024-03-05/Plain/Plain.md", std::nullopt, "none", std::nullopt, false},
      {"2024-03-06/Web/Web.md", std::nullopt, "none", std::nullopt, false},
  };
  for (const auto& w : wants) {
    auto d = std::find_if(p.docs.begin(), p.docs.end(), [&](const Doc& x) { return x.path == w.path; });
    ASSERT_NE(d, p.docs.end()) << w.path;
    EXPECT_EQ(d->original, w.original) << w.path;
    EXPECT_EQ(d->original_state, w.state) << w.path;
    EXPECT_EQ(d->original_path, w.where) << w.path;
    EXPECT_EQ(d->pages_viewable, w.pages) << w.path;
  }
}

TEST(Listing, CardsComeFromTheRecord) {
  Six l;
  ListQuery q;
  q.with_card = true;
  q.type = "book";
  auto p = index_list(*l.h, q);
  ASSERT_EQ(p.docs.size(), 1u);
  ASSERT_TRUE(p.docs[0].card);
  // The type appears both beside the CSL data and inside it. The test record's own csl has neither
  // a type nor an id, so these checks show that the card preparation adds them.
  EXPECT_EQ((*p.docs[0].card)["item"]["type"], "book");
  EXPECT_EQ((*p.docs[0].card)["item"]["csl"]["type"], "book");
  EXPECT_EQ((*p.docs[0].card)["item"]["csl"]["id"], "AAAA2222");
  // No document has this type, yet the filter in use must remain visible among the types with a
  // count of 0.
  ListQuery missing;
  missing.type = "thesis";
  auto m = index_list(*l.h, missing);
  EXPECT_EQ(m.total, 0u);
  EXPECT_NE(
      std::find(m.item_types.begin(), m.item_types.end(), std::pair<std::string, uint64_t>{"thesis", 0}),
      m.item_types.end());
}

TEST(Listing, RecordOnlyDocumentsShowTheirLandingState) {
  Lib l;
  l.lib.folder("docs/2024-05-06/Failed");
  l.lib.file("docs/2024-05-06/Failed/item.json",
             R"({"convert_failed":{"reason":"corrupt","at":"2026-01-01T00:00:00Z"}})");
  l.lib.folder("docs/2024-05-06/Live");
  l.lib.file("docs/2024-05-06/Live/item.json", "{}");
  l.lib.folder("docs/2024-05-06/Dead");
  l.lib.file("docs/2024-05-06/Dead/item.json", "{}");
  // The parent process is alive while the test runs, so its landing counts as in flight. The entry
  // for Dead names a process that is expected not to exist, which makes its landing stale.
  l.lib.file(".varo/pending/a.json",
             fmt::format(R"({{"pid":{},"rel":"2024-05-06/Live/Live.md"}})", getppid()));
  l.lib.file(".varo/pending/b.json", R"({"pid":999999,"rel":"2024-05-06/Dead/Dead.md"})");
  auto p = index_list(l.open(), ListQuery{});
  std::map<std::string, const Doc*> by;
  for (const auto& d : p.docs) by[d.path] = &d;
  ASSERT_EQ(by.size(), 3u);
  // Documents without a body are listed under their folder, so the keys have no file name.
  EXPECT_EQ((*by["2024-05-06/Failed"]->convert_failed)["reason"], "corrupt");
  EXPECT_TRUE(by["2024-05-06/Live"]->converting);
  EXPECT_FALSE(by["2024-05-06/Live"]->convert_failed);
  EXPECT_EQ((*by["2024-05-06/Dead"]->convert_failed)["reason"], "stopped");
}

TEST(Listing, FolderAndMonthFilters) {
  Six l;
  ListQuery q;
  q.folder = "a/b/";
  // The trailing slash is ignored, D matches as the folder itself and E as a subfolder, and a/bc
  // stays out. E comes first because it is newer.
  EXPECT_EQ(paths(index_list(*l.h, q)), (std::vector<std::string>{"a/b/c/E/E.md", "a/b/D/D.md"}));
  ListQuery m;
  m.day.kind = DayFilter::Kind::Month;
  m.day.month = "2024-03";
  auto p = index_list(*l.h, m);
  EXPECT_EQ(p.total, 2u);
  EXPECT_EQ(p.months.size(), 2u);     // the day facet ignores the day filter
  EXPECT_EQ(p.folders[3].count, 3u);  // folder counts ignore every filter
}

TEST(Listing, SearchTextUsesBothFacetPaths) {
  Six l;
  ListQuery q;
  // All six documents match, and 6 * 20 is not below 6.
  q.text = "text";  // every document: the one-pass facet query
  q.source = "pdf";
  auto p = index_list(*l.h, q);
  EXPECT_EQ(p.total, 1u);
  EXPECT_EQ(p.sources.size(), 3u);  // counted without the source filter
  ListQuery few;
  few.text = "B";  // a few hits: per-dimension queries
  // One hit among six items would still take the single walk, as 20 is not below 6. Thirty more
  // documents make it 20 < 36, which selects the separate queries.
  for (int i = 0; i < 30; ++i) l.doc("bulk", fmt::format("N{}", i), "2023-01-01T00:00:00Z");
  index_sync(*l.h, false);
  auto f = index_list(*l.h, few);
  EXPECT_EQ(paths(f), std::vector<std::string>{"2024-03-02/B/B.md"});
}

TEST(Listing, Paging) {
  Six l;
  struct Case {
    uint32_t page, per_page, want_page, want_pages;
    size_t rows;
  } cases[] = {{0, 4, 1, 2, 4}, {9, 4, 2, 2, 2}, {1, 0, 1, 1, 6}};
  for (const auto& c : cases) {
    ListQuery q;
    q.paged = true;
    q.page = c.page;
    q.per_page = c.per_page;
    auto p = index_list(*l.h, q);
    EXPECT_EQ(p.page, c.want_page);
    EXPECT_EQ(p.pages, c.want_pages);
    EXPECT_EQ(p.docs.size(), c.rows);
  }
}

TEST(Listing, SortsAndGroups) {
  Six l;
  ListQuery rel;
  // There is no text to rank, so this checks that the sort falls back to import order instead of
  // joining a ranks table. A is the one document with a year.
  rel.sort = SortKind::Relevance;
  rel.year = std::make_pair(std::optional<int32_t>(2020), std::optional<int32_t>(2020));
  EXPECT_EQ(paths(index_list(*l.h, rel)), std::vector<std::string>{"2024-03-01/A/A.md"});
  ListQuery g;
  g.group = GroupKind::Type;
  auto p = index_list(*l.h, g);
  // The groups follow the item type table, and the first document on the page belongs to the first
  // group.
  ASSERT_EQ(p.groups.size(), 3u);
  EXPECT_EQ(p.groups[0].label, "图书");
  EXPECT_EQ(p.groups[1].label, "文档");
  EXPECT_EQ(p.groups[2].label, "网页");
  EXPECT_EQ(p.docs.front().path, "2024-03-01/A/A.md");
  ListQuery month;
  month.group = GroupKind::Month;
  auto mp = index_list(*l.h, month);
  ASSERT_FALSE(mp.groups.empty());
  EXPECT_EQ(mp.groups[0].key, "2024-05");
  EXPECT_EQ(mp.groups[0].label, "2024 年 5 月");
  ListQuery title;
  title.sort = SortKind::Title;
  // A's record gives it a title starting with "T", which leaves "B" first in ascending order.
  EXPECT_EQ(index_list(*l.h, title).docs.front().title, "B");
}

TEST(Listing, OpenedSortPagesBothHalves) {
  Lib l;
  for (int i = 0; i < 25; ++i) {
    char created[32];
    // Day numbers 1 to 25 make the import order follow the document number, so D24 is the newest.
    std::snprintf(created, sizeof created, "2024-01-%02dT00:00:00Z", i + 1);
    l.doc("f", fmt::format("D{}", i), created);
  }
  auto& h = l.open();
  // Marks D0 to D14 as opened, at times 1000 to 1014, so D14 was opened last; D15 to D24 have no
  // entry.
  for (int i = 0; i < 15; ++i)
    h.db.exec("INSERT INTO opens(rel, opened_at) VALUES ('f/D" + std::to_string(i) + "/D" +
              std::to_string(i) + ".md', " + std::to_string(1000 + i) + ")");
  ListQuery q;
  q.sort = SortKind::Opened;
  q.paged = true;
  q.per_page = 10;
  // The page starts at offset 10 and crosses the border between the lists. The ten most recently
  // opened, D14 to D5, fill page 1, so D4 to D0 remain, followed by the five newest unopened
  // documents, D24 to D20.
  q.page = 2;
  auto p = index_list(h, q);
  std::vector<std::string> want;
  for (int i = 4; i >= 0; --i) want.push_back("f/D" + std::to_string(i) + "/D" + std::to_string(i) + ".md");
  for (int i = 24; i >= 20; --i) want.push_back("f/D" + std::to_string(i) + "/D" + std::to_string(i) + ".md");
  EXPECT_EQ(paths(p), want);
}

}  // namespace
}  // namespace varo::library

namespace varo::library {
namespace {

// The listing names each sidecar by its kind and its path beside the body.
TEST(Listing, SidecarsWithTheirPaths) {
  Lib l;
  l.doc("2024-06-01", "R", "2024-06-01T10:00:00Z");
  const fs::path folder = l.lib.docs() / "2024-06-01" / "R";
  l.lib.file("docs/2024-06-01/R/R_fr.md", "fr");
  l.lib.file("docs/2024-06-01/R/R.pdf", "%PDF");
  // This name looks like that of the French translation, but the file must appear as its own
  // document and not among R's sidecars.
  l.lib.file("docs/2024-06-01/R/R_it.md", "not a sidecar: a document of its own");
  l.open();
  auto p = index_list(*l.h, ListQuery{});
  ASSERT_EQ(paths(p), (std::vector<std::string>{"2024-06-01/R/R_it.md", "2024-06-01/R/R.md"}));
  // Comparing dumps of ordered JSON also checks the order of the keys and of the entries. Each
  // path goes through a JSON dump first, so it is quoted and escaped correctly inside the expected
  // text.
  EXPECT_EQ(
      p.docs[1].sidecars->dump(),
      nlohmann::ordered_json::parse(
          fmt::format(
              R"([{{"kind":"export","format":"pdf","path":{}}},{{"kind":"translation","lang":"fr","path":{}}}])",
              nlohmann::json((folder / "R.pdf").string()).dump(),
              nlohmann::json((folder / "R_fr.md").string()).dump()))
          .dump());
}

}  // namespace
}  // namespace varo::library
