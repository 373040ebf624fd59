/*
 * Covers the argument list, the reading of answers with its exact error texts, and the paging
 * search for one material. Nothing is run: answers are literal JSON, and the search gets
 * hand-written page listers that record or fail. The expected argument lists are compared whole,
 * so the order of the flags is fixed here too.
 */
#include "desktop/cli/library_list.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace varo_desktop::cli {
namespace {

using records::LibraryGroup;
using records::LibrarySort;
using V = std::vector<std::string>;

TEST(LibraryList, CommandLine) {
  LibraryQuery q;
  // Shows two replacements at once: relevance becomes "imported" as the search is empty, and page
  // 0 becomes 1.
  EXPECT_EQ(library_list_args("/lib", q, LibrarySort::Relevance, LibraryGroup::Month, 0, "9", true),
            (V{"library", "list", "/lib", "--json", "--sort", "imported", "--page", "1", "--per-page", "9",
               "--group", "month", "--cached", "--biblio-card"}));
  q.search = "机器 学习";
  q.source = records::SourceKind::Other;
  q.folder = "2026";
  q.saved = "k1";
  EXPECT_EQ(library_list_args("/lib", q, LibrarySort::Relevance, LibraryGroup::ItemType, 2, "500", false),
            (V{"library",   "list",       "/lib",     "--json",   "--sort",    "relevance", "--page",
               "2",         "--per-page", "500",      "--group",  "item-type", "--cached",  "--search",
               "机器 学习", "--source",   "document", "--folder", "2026",      "--saved",   "k1"}));
}

json doc(const std::string& path) {
  return json{
      {"path", path}, {"title", "T"}, {"source", "pdf"}, {"folder", "/lib"}, {"sidecars", json::array()},
      {"modified", 1}};
}

// An empty string means the answer was accepted. Exceptions other than ReadError pass through and
// fail the test.
std::string failure(const json& v) {
  try {
    library_read(v);
  } catch (const records::ReadError& e) {
    return e.what();
  }
  return "";
}

TEST(LibraryList, Answer) {
  // The "extra" member has no matching field and must be ignored; zip and rar are both unknown
  // kinds that compete for one count.
  std::string text =
      R"({"total":2,"docs":[{"path":"/lib/docs/a/a.md","title":"T","source":"pdf","folder":"/lib",
    "sidecars":[],"modified":1}],"sources":{"pdf":1,"zip":2,"rar":3},"folders":[],"extra":[1,2]})";
  json a = json::parse(text);
  Library l = library_read_text(text);
  EXPECT_EQ(l.pages, 1u) << "pages default to one";
  EXPECT_EQ(l.docs.size(), 1u);
  EXPECT_EQ(l.sources.at(records::SourceKind::Other), 3u) << "the later unknown word wins, in answer order";
  json no_docs = a;
  no_docs.erase("docs");
  // A total of 0 still counts as present, so the complaint is about docs until total is erased as
  // well.
  no_docs["total"] = 0;
  EXPECT_EQ(failure(no_docs), "missing field `docs`");
  no_docs.erase("total");
  EXPECT_EQ(failure(no_docs), "missing field `total`");
  json bad_row = a;
  bad_row["docs"] = {json{{"path", "/x"}}};
  EXPECT_EQ(failure(bad_row), "missing field `title`");
  // The number is where the first required member is missing (docs).
  EXPECT_EQ(failure(json::array({1})), "invalid length 3, expected struct Library with 13 elements");
  EXPECT_EQ(failure(json("x")), "invalid type: string \"x\", expected struct Library with 13 elements");
  json neg = a;
  // An integer by type, so it gets past the type check and is refused for its sign.
  neg["page"] = -1;
  EXPECT_EQ(failure(neg), "invalid value: integer `-1`, expected u32");
}

TEST(LibraryList, FindByPathPagesOn) {
  std::vector<std::pair<std::optional<std::string>, uint32_t>> asked;
  // Asking for page 2 is answered as page 3, so the search must go by the reported number.
  PageLister lister = [&](const LibraryQuery& q, uint32_t page) -> Result<Library> {
    asked.emplace_back(q.folder, page);
    Library l;
    l.page = page == 1 ? 1 : 3;  // a page past the end is clamped
    l.pages = 3;
    l.docs.push_back(records::doc_read(doc("/lib/docs/2026/x" + std::to_string(l.page) + "/x.md")));
    return l;
  };
  auto found = library_find_by_path("/lib/docs", "/lib/docs/2026/x3/x.md", lister);
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(found.value());
  // Page 1 holds x1 and the second answer holds x3, the wanted one, so two requests are enough.
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].first, "2026") << "the folder above the material's own";
  EXPECT_EQ(asked[1].second, 2u);

  asked.clear();
  // Relative to docs/ this path begins with "..", which leaves the folder filter unset.
  auto none = library_find_by_path("/lib/docs", "/elsewhere/y.md", lister);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value());
  EXPECT_FALSE(asked[0].first) << "outside docs/: the whole library";
  EXPECT_EQ(asked.size(), 2u) << "stops once the answer reports the last page";

  PageLister failing = [](const LibraryQuery&, uint32_t) -> Result<Library> {
    return RunError::simple(RunError::Kind::Cancelled);
  };
  // The lister's error has to come back unchanged, not as "not found".
  auto err = library_find_by_path("/lib/docs", "/lib/docs/a/b.md", failing);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().kind, RunError::Kind::Cancelled);
}

}  // namespace
}  // namespace varo_desktop::cli
