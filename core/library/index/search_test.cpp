/*
 * Checks search, previews and index status against small libraries built on disk. The search tests
 * write documents first and then call open(), whose sync is what brings those files into the
 * index, so the order matters. Previews calls preview_build directly and needs no index. The
 * status tests edit the index's own tables and meta rows instead, to reach states that a finished
 * sync does not leave behind.
 */
#include "core/library/index/search.h"

#include <gtest/gtest.h>

#include "core/library/index/status.h"
#include "core/library/index/sync.h"
#include "core/library/test_library.h"
#include "libs/platform/file_lock.h"

namespace varo::library {
namespace {

using testing::TestLibrary;

// The handle is declared last so that it is destroyed first, while the library and cache folders
// it was opened on still exist.
struct SearchLib {
  TestLibrary lib;
  platform::TempDir cache;
  std::optional<IndexHandle> h;
  // The returned reference points into h, so a second call would replace the handle and leave the
  // earlier reference dangling.
  IndexHandle& open() {
    h.emplace(index_open(lib.root(), cache.path()));
    index_sync(*h, false);
    return *h;
  }
};

// Keeps the order of the hits, so comparing the result checks ranking as well as membership.
std::vector<std::string> titles(const SearchResult& r) {
  std::vector<std::string> out;
  for (const auto& i : r.items) out.push_back(i.title);
  return out;
}

// Only the record of "Cited" holds the DOI, and in upper case, while the other body repeats it in
// the query's own case. Word frequency alone would favour the wrong document.
TEST(Search, DoiQueryRanksItsDocumentFirst) {
  SearchLib l;
  l.lib.doc("2024-05-06", "Cited", "A paper body.",
            R"({"schema":"varo.item/1","id":"ABCD2345","type":"journalArticle",
                "csl":{"title":"Cited","DOI":"10.1234/ABC.5"}})");
  l.lib.doc("2024-05-06", "Mentions", "see 10.1234/abc.5 and 10.1234/abc.5 and 10.1234 abc 5 again");
  auto& h = l.open();
  auto r = index_search_tx(h, "10.1234/abc.5", SearchLayer::Item, 20);
  ASSERT_GE(r.items.size(), 1u);
  EXPECT_EQ(r.items[0].title, "Cited");
  // An identifier match gets a fixed score, and this value is exact in a double, so no tolerance
  // is needed.
  EXPECT_EQ(r.items[0].score, 1000000000.0);
}

// A listed document whose file cannot be read is named, rather than shown
// with an empty preview as if it held nothing.
TEST(Search, AListedDocumentThatCannotBeReadIsNamed) {
  SearchLib l;
  auto body = l.lib.doc("2024-05-06", "Gradient", "gradient descent notes");
  auto& h = l.open();
  // No sync follows, so the row still matches the query and only the read for the preview runs
  // into the folder.
  std::filesystem::remove(body);
  std::filesystem::create_directory(body);  // reading a folder fails
  auto r = index_search_tx(h, "Gradient", SearchLayer::Item, 20);
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_EQ(r.unreadable, std::vector<std::filesystem::path>{body});
}

TEST(Search, TitleMatchesComeFirstAndNegationExcludes) {
  SearchLib l;
  // The phrase stands three times in this body but not in its title, so it must still rank below
  // the document titled with it.
  l.lib.doc("2024-05-06", "Other", "neural networks neural networks neural networks");
  l.lib.doc("2024-05-06", "Neural Networks", "short");
  l.lib.doc("2024-05-07", "Survey", "neural networks survey");
  auto& h = l.open();
  auto r = index_search_tx(h, "neural networks", SearchLayer::Item, 20);
  ASSERT_EQ(r.items.size(), 3u);
  EXPECT_EQ(r.items[0].title, "Neural Networks");
  EXPECT_EQ(r.total_items, 3u);
  auto n = index_search_tx(h, "neural -survey", SearchLayer::Item, 20);
  EXPECT_EQ(titles(n), (std::vector<std::string>{"Neural Networks", "Other"}));
  for (const auto& hit : n.items)
    for (const auto& p : hit.preview) EXPECT_EQ(p.find("survey\""), std::string::npos);
  auto cjk = index_search_tx(h, "机器学习", SearchLayer::Item, 20);
  EXPECT_EQ(cjk.total, 0u);
}

TEST(Search, CjkPhrasesAndFieldsAndLayers) {
  SearchLib l;
  l.lib.doc("2024-05-06", "中文", "# 第一章\n## 方法\n这里讨论机器学习的方法。");
  l.lib.doc("2024-05-06", "综述", "机器学习综述");
  l.lib.file("cards/卡片.md", "---\ntitle: 机器学习卡片\n---\n卡片正文");
  l.lib.file("topics/书/_index.md", "---\ntitle: 一本书\n---\n序");
  l.lib.file("topics/书/01-第一章.md", "关于机器学习");
  auto& h = l.open();
  auto r = index_search_tx(h, "机器学习 -综述", SearchLayer::All, 20);
  // Negated terms stay in the parsed list beside the positive ones, marked by their flag.
  ASSERT_EQ(r.terms.size(), 2u);
  EXPECT_TRUE(r.terms[1].negated);
  EXPECT_EQ(titles(r), (std::vector<std::string>{"中文"}));
  // The path is the document title followed by the headings above the match, outermost first;
  // section is the innermost of them.
  EXPECT_EQ(r.items[0].path, "《中文》 > 第一章 > 方法");
  EXPECT_EQ(r.items[0].section, "方法");
  EXPECT_EQ(r.cards.size(), 1u);
  ASSERT_EQ(r.chapters.size(), 1u);
  EXPECT_EQ(r.chapters[0].book_title, "一本书");
  // The book's name comes from the front matter of _index.md, and the chapter's from its file name
  // without the "01-" prefix.
  EXPECT_EQ(r.chapters[0].chapter_path, "《一本书》 > 第一章");
  // One item, one card and one chapter: the total sums the three layers.
  EXPECT_EQ(r.total, 3u);
  auto cards = index_search_tx(h, "机器学习", SearchLayer::Card, 20);
  EXPECT_TRUE(cards.items.empty());
  // Documents here do contain the word; the count is zero because a search of the card layer
  // leaves the item layer out.
  EXPECT_EQ(cards.total_items, 0u);
  EXPECT_EQ(cards.total_cards, 1u);
  EXPECT_EQ(index_search_tx(h, "  \"\" ", SearchLayer::All, 20).total, 0u);
}

TEST(Search, FieldTermsUseTheRecord) {
  SearchLib l;
  const char* rec = R"({"schema":"varo.item/1","id":"ABCD2345","type":"book",
      "csl":{"title":"Book","author":[{"family":"Zhang","given":"San"}],"issued":{"date-parts":[[2020]]},
             "publisher":"Springer"},"tags":[{"tag":"待读"}]})";
  l.lib.doc("2024-05-06", "Book", "text", rec);
  // Holds the same words in its body but has no such record fields, so a field term that fell back
  // to full text would list it too.
  l.lib.doc("2024-05-06", "Plain", "Zhang Springer 待读");
  auto& h = l.open();
  // Field names are accepted in Chinese and English, and the year range 2019..2021 takes in the
  // record's 2020.
  for (const char* q : {"作者:Zhang", "出版社:Springer", "标签:待读", "year:2019..2021", "类型:图书"})
    EXPECT_EQ(titles(index_search_tx(h, q, SearchLayer::Item, 20)), std::vector<std::string>{"Book"}) << q;
  EXPECT_EQ(index_search_tx(h, "Zhang", SearchLayer::Item, 20).total_items, 2u);
}

TEST(Search, Previews) {
  std::string text = "start <b> word   and\n\nmore";
  auto p = preview_build(text, {"word"});
  ASSERT_EQ(p.size(), 1u);
  // The text is escaped but the highlight tag is not, and runs of spaces and line breaks shrink to
  // one space.
  EXPECT_EQ(p[0], "start &lt;b&gt; <span class=\"keyword\">word</span> and more");
  std::string far(300, 'x');
  std::string many = "alpha" + far + "alpha" + far + "alpha" + far + "alpha";
  // Four matches, each 300 characters from the next, give only three previews.
  EXPECT_EQ(preview_build(many, {"alpha"}).size(), 3u);
  auto two = preview_build("one alpha twenty characters beta end", {"alpha", "beta"});
  // Matches this close share one preview, with both words highlighted.
  ASSERT_EQ(two.size(), 1u);
  EXPECT_NE(two[0].find("<span class=\"keyword\">beta</span>"), std::string::npos);
  // Matching ignores the accent but the highlight keeps the original spelling. In UTF-8 "Café" is
  // a byte longer than "cafe", so ranges must refer to the original text.
  auto accent = preview_build("Le Café est ouvert", {"cafe"});
  ASSERT_EQ(accent.size(), 1u);
  EXPECT_NE(accent[0].find("<span class=\"keyword\">Café</span>"), std::string::npos);
  EXPECT_TRUE(preview_build("nothing here", {"absent"}).empty());
}

TEST(IndexStatus, StatesAndBodyProgress) {
  SearchLib l;
  auto& h = l.open();
  EXPECT_EQ(index_status(h).state, "ready");
  meta_int_set(h.db, "complete", 0);
  EXPECT_EQ(index_status(h).state, "stale");
  {
    // The held lock outranks the cleared complete flag, which alone would read as stale.
    auto held = platform::FileLock::acquire(*h.lock_path);
    EXPECT_EQ(index_status(h).state, "building");
  }
  meta_int_set(h.db, "body_total", 100);
  for (int i = 0; i < 30; ++i)
    h.db.exec(
        "INSERT INTO items(id, type, has_body, rel, folder, title, title_key, source, size, "
        "imported_at, mtime_ns, placeholder, sidecars) VALUES ('K" +
        std::to_string(i) + "', 'document', 1, 'r" + std::to_string(i) +
        "', '', 't', 't', 'markdown', 1, 1, 1, 0, '[]')");
  h.db.exec("INSERT INTO body_pending(seq) SELECT seq FROM items");
  h.db.exec("INSERT INTO body_pending(seq) VALUES (99999)");  // of an item that is gone
  // 30 of 100 still wait, so 70 are done; counting the orphan row would give 69.
  EXPECT_EQ(body_progress(h.db), (std::pair<uint64_t, uint64_t>{70, 100}));
  meta_delete(h.db, "body_total");
  // Without a stored total, the 30 waiting rows become the total and none counts as done.
  EXPECT_EQ(body_progress(h.db), (std::pair<uint64_t, uint64_t>{0, 30}));
  h.db.exec("DELETE FROM body_pending");
  EXPECT_EQ(body_progress(h.db), (std::pair<uint64_t, uint64_t>{0, 0}));
}

TEST(IndexStatus, SqlPlumbingChecksItsParameters) {
  SearchLib l;
  l.lib.doc("2024-05-06", "A", "x");
  auto& h = l.open();
  // SQLite reads an unbound parameter as NULL, so without the check this delete would quietly
  // match nothing.
  EXPECT_THROW(sql_exec_params(h.db, "DELETE FROM items WHERE seq = ?1 AND rel = ?2", {int64_t{1}}), Error);
  auto rows = sql_rows_key_count(h.db, "SELECT source, count(*) FROM items WHERE has_body = ?1 GROUP BY 1",
                                 {int64_t{1}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first, "markdown");
  sql_exec_one(h.db, "DELETE FROM items WHERE rel = ?1", std::string("2024-05-06/A/A.md"));
  EXPECT_EQ(h.db.query_i64("SELECT count(*) FROM items"), 0);
}

TEST(IndexStatus, RootGuardRefusesAMovedLibrary) {
  SearchLib l;
  auto& h = l.open();
  EXPECT_NO_THROW(index_root_guard(h));
  // Only the stored path changes here, which shows that a matching library identity is not enough
  // to pass.
  h.db.exec("UPDATE meta SET value = '/elsewhere' WHERE key = 'root'");
  EXPECT_THROW(index_root_guard(h), Error);
}

}  // namespace
}  // namespace varo::library
